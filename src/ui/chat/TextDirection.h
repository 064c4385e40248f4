#pragma once

#include <QString>

// Direction of a block of text, decided by its first character of strong direction.
class TextDirection
{
public:
    // True when the first strong character is right-to-left (R or AL); false when it is
    // left-to-right or the text has none.
    static bool firstStrongIsRtl(const QString &text);
    // `dir="rtl" align="right"` or `dir="ltr" align="left"` for an HTML block of `text`.
    static QString htmlBlockAttributes(const QString &text);
};
