#include "settings/LocaleManager.h"

LocaleManager::LocaleManager(AppSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

void LocaleManager::applyCurrentLanguage()
{
}
