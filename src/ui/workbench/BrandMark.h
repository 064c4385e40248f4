#pragma once

#include <QIcon>

// The product's painted marks.
class BrandMark
{
public:
    // Empty until the mark is drawn; the desktop then shows its default icon.
    static QIcon windowIcon();
};
