// The composer's width rules: where the column sits in the dock and how the toolbar's
// controls shorten, for one width.

#include "ui/chat/ComposerLayout.h"

#include "model/ModelSelection.h"

#include <QCoreApplication>

namespace ComposerLayout {

namespace {

// The three width bands of the page: ≤ 399, ≤ 639, wider.
int band(int pageWidth)
{
    return pageWidth <= 399 ? 0 : pageWidth <= 639 ? 1 : 2;
}

QString composerText(const char *text)
{
    return QCoreApplication::translate("ChatComposer", text);
}

} // namespace

DockGeometry dockGeometry(int pageWidth, int maxWidthPref, bool emptyTranscript)
{
    DockGeometry g;
    if (pageWidth <= 47)
        return g;
    g.applies = true;
    static const int sides[] = {8, 12, 16};
    static const int emptyBottoms[] = {14, 18, 22};
    g.sideMargin = sides[band(pageWidth)];
    g.bottomMargin = emptyTranscript ? emptyBottoms[band(pageWidth)] : g.sideMargin;
    const int available = pageWidth - 2 * g.sideMargin;
    // 760 is the largest step of the preference's control and means "no limit".
    const int limit = maxWidthPref > 0 && maxWidthPref != 760 ? maxWidthPref : 0;
    g.centred = limit > 0 && limit < available;
    g.columnWidth = g.centred ? limit : available;
    return g;
}

QString effortLabelText(int columnWidth, bool autoModel)
{
    if (autoModel)
        return composerText(QT_TRANSLATE_NOOP("ChatComposer", "Optimize"));
    return columnWidth > 379 ? composerText(QT_TRANSLATE_NOOP("ChatComposer", "Reasoning"))
                             : composerText(QT_TRANSLATE_NOOP("ChatComposer", "Effort"));
}

QString xhighText(int columnWidth)
{
    return columnWidth > 379 ? ModelSelection::effortLabel(QStringLiteral("xhigh"))
                             : composerText(QT_TRANSLATE_NOOP("ChatComposer", "XHigh"));
}

ControlRules controlRules(int c, bool autoModel)
{
    const bool narrow = c <= 379;
    const bool wide = c > 519;
    ControlRules r;
    r.triggerMaxWidth = narrow ? 128 : wide ? 240 : 168;
    r.modeMaxWidth = narrow ? 72 : wide ? 120 : 96;
    r.effortLabelText = effortLabelText(c, autoModel);
    r.effortLabelVisible = c > 339;
    r.effortComboMaxWidth = c <= 339 ? 80 : narrow ? 92 : wide ? 112 : 96;
    r.xhighText = xhighText(c);
    r.fastMaxWidth = narrow ? 44 : 56;
    r.besideModel = c > 839;
    r.contextRingVisible = c > 439;
    return r;
}

} // namespace ComposerLayout
