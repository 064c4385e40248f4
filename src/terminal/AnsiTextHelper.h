#pragma once

#include <QByteArray>
#include <QtGlobal>

// Text helpers for terminal output.
class AnsiTextHelper
{
public:
    // The length of the leading bytes of `bytes` that hold only whole UTF-8 sequences; an
    // incomplete trailing sequence (what a pipe read may cut off) is not counted.
    static qsizetype completeUtf8Length(const QByteArray &bytes);
};
