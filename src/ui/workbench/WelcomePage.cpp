#include "ui/workbench/WelcomePage.h"

WelcomePage::WelcomePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("welcomePage"));
}

void WelcomePage::setLoggedIn(bool loggedIn, const QString &name)
{
    m_loggedIn = loggedIn;
    m_name = name;
}

void WelcomePage::retranslateUi()
{
}
