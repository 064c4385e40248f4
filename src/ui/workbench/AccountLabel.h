#pragma once

#include <QString>

class AppSettings;

// How the signed-in account is named in the chrome: the e-mail address is masked wherever
// it stands for the account while the user asked for it to be hidden.
class AccountLabel
{
public:
    // `label` unchanged unless it is the address itself, the privacy preference is on and the
    // address holds "@": then its first character, "***" and the address from the "@" on.
    static QString display(const QString &label, const QString &email, const AppSettings *settings);
};
