#pragma once

#include <QString>

// The width rules of the chat composer as plain data, so that they can be checked without a
// page; ChatPage::relayoutComposer and ChatComposer::applyWidthRules apply them.
namespace ComposerLayout {

// Where the composer column sits in the dock for one page width.
struct DockGeometry
{
    // False for a page 47 pixels wide or less: nothing is relaid then.
    bool applies = false;
    int sideMargin = 0;
    int bottomMargin = 0;
    // True when the width limit is below the room there is: the column is centred at the
    // limit; otherwise it fills the dock.
    bool centred = false;
    // The column width c that the control rules take.
    int columnWidth = 0;
};

// `maxWidthPref` is the chat_max_width preference: above 0 and not 760 it is a limit.
DockGeometry dockGeometry(int pageWidth, int maxWidthPref, bool emptyTranscript);

// The toolbar for one column width.
struct ControlRules
{
    int triggerMaxWidth = 0;
    int modeMaxWidth = 0;
    QString effortLabelText;
    bool effortLabelVisible = false;
    int effortComboMaxWidth = 0;
    // The text of the "xhigh" effort item.
    QString xhighText;
    int fastMaxWidth = 0;
    // The model controls sit in the top row beside the model trigger, else first in the
    // bottom row.
    bool besideModel = false;
    bool contextRingVisible = false;
};

ControlRules controlRules(int columnWidth, bool autoModel);

// The effort label and the "xhigh" item: one rule for the relayout and for a model change.
QString effortLabelText(int columnWidth, bool autoModel);
QString xhighText(int columnWidth);

} // namespace ComposerLayout
