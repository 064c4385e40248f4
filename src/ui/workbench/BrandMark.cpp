#include "ui/workbench/BrandMark.h"

QIcon BrandMark::windowIcon()
{
    return QIcon();
}
