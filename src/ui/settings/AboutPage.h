#pragma once

#include <QWidget>

// The about page of the editor area. Its content comes with the about page itself.
class AboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    void retranslateUi();
};
