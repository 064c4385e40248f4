#pragma once

#include <QWidget>

class QLabel;

// The side bar's Search view. Not built yet: it says so and offers nothing.
class FindInFilesWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FindInFilesWidget(QWidget *parent = nullptr);

    void focusQuery();
    void retranslateUi();

signals:
    void openFileAt(const QString &path, int line);
    void openFolderRequested();

private:
    QLabel *m_label = nullptr;
};
