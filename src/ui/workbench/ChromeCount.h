#pragma once

#include <QLocale>
#include <QString>

// How the chrome writes a count (badges, tab titles, toggles): 1 to 99 as the number,
// 100 or more as "99+", nothing for 0 or less; in the interface language's digits.
inline QString chromeCountText(int count)
{
    if (count <= 0)
        return QString();
    return count < 100 ? QLocale().toString(count) : QLocale().toString(99) + QLatin1Char('+');
}
