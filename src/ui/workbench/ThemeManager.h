#pragma once

#include <QObject>

class AppSettings;

// Resolves the theme from the settings and applies it to the application.
class ThemeManager : public QObject
{
    Q_OBJECT
public:
    explicit ThemeManager(AppSettings *settings, QObject *parent = nullptr);

    // The workbench has no style sheets yet, so there is nothing to apply.
    void applyCurrentTheme();

private:
    AppSettings *m_settings = nullptr;
};
