#pragma once

#include <QStringView>

#include <vector>

// The parts of `text` between line feeds, empty parts kept: always one more part than
// there are line feeds, as QString::split gives them, but as views and without a copy.
// `carriageReturn`, when given, tells whether the text holds a carriage return.
std::vector<QStringView> splitLineViews(QStringView text, bool *carriageReturn = nullptr);
