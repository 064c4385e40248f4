#pragma once

#include <QMainWindow>
#include <QString>

// The workbench window. For now an empty frame titled "Vorlix".
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

public slots:
    // App links come from outside and may carry sign-in codes: until the window has
    // actions for them they are dropped unread and never logged.
    void handleOpenUrl(const QString &url);
};
