#include "ui/settings/SettingsPage.h"

SettingsPage::SettingsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPage"));
}

void SettingsPage::showSection(const QString &section)
{
    m_section = section == QLatin1String("ai") ? QStringLiteral("agents") : section;
}

void SettingsPage::setAccountInfo(bool loggedIn, const QString &, const QString &)
{
    m_loggedIn = loggedIn;
}

void SettingsPage::retranslateUi()
{
}
