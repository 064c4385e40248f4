#include "ui/workbench/ThemeManager.h"

ThemeManager::ThemeManager(AppSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

void ThemeManager::applyCurrentTheme()
{
}
