#include "ui/settings/AboutPage.h"

AboutPage::AboutPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aboutPage"));
}

void AboutPage::retranslateUi()
{
}
