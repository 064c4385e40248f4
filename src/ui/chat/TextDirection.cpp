/*
 * Scans a text up to its first strong character and turns the outcome into HTML attributes,
 * left-to-right when none is found.
 */
#include "ui/chat/TextDirection.h"

bool TextDirection::firstStrongIsRtl(const QString &text)
{
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        case QChar::DirL:
            return false;
        // Digits and spaces decide nothing: "12 abc" is settled by the a.
        default:
            break;
        }
    }
    return false;
}

QString TextDirection::htmlBlockAttributes(const QString &text)
{
    return firstStrongIsRtl(text) ? QStringLiteral("dir=\"rtl\" align=\"right\"")
                                  : QStringLiteral("dir=\"ltr\" align=\"left\"");
}
