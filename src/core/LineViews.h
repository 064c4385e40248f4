#pragma once

#include <QStringView>

#include <vector>

// The parts of `text` between line feeds, empty parts kept: always one more part than
// there are line feeds, as QString::split gives them, but as views and without a copy.
// `carriageReturn`, when given, tells whether the text holds a carriage return;
// `asciiLines`, when given, gets one entry per part: 1 when it is all ASCII, else 0.
std::vector<QStringView> splitLineViews(QStringView text, bool *carriageReturn = nullptr,
                                        std::vector<char> *asciiLines = nullptr);
