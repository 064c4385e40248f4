#include "ui/workbench/AccountLabel.h"

#include "settings/AppSettings.h"

QString AccountLabel::display(const QString &label, const QString &email, const AppSettings *settings)
{
    // Without settings the preference reads as its default, which is off.
    if (label != email || !settings || !settings->boolPref(QStringLiteral("email_privacy_enabled")))
        return label;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 0)
        return label;
    return email.left(1) + QStringLiteral("***") + email.mid(at);
}
