#pragma once

#include "ui/workbench/BrandPalette.h"

// The eighteen roles in their declared order, for tests that walk a whole palette.
inline const QColor BrandPalette::*const kAllRoles[] = {
    &BrandPalette::background, &BrandPalette::panel,      &BrandPalette::surface,
    &BrandPalette::border,     &BrandPalette::textStrong, &BrandPalette::textSecondary,
    &BrandPalette::textMuted,  &BrandPalette::accent,     &BrandPalette::accentHover,
    &BrandPalette::onAccent,   &BrandPalette::success,    &BrandPalette::danger,
    &BrandPalette::inset,      &BrandPalette::primary,    &BrandPalette::onPrimary,
    &BrandPalette::panelAlt,   &BrandPalette::accentSoft, &BrandPalette::text,
};
