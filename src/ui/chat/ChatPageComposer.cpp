// The composer's size and shell flags, and the page chrome.

#include "ui/chat/ChatPage.h"

#include "account/SessionManager.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatQueueStrip.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ComposerLayout.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "ui/chat/PermissionCardContent.h"
#include "ui/workbench/ContextUsageRing.h"
#include "workspace/WorkspaceService.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace ComposerLayout {

namespace {

// The three width bands of the page: ≤ 399, ≤ 639, wider.
int band(int pageWidth)
{
    // The result indexes the three-entry tables of dockGeometry, so a new band needs a new entry
    // in each of them. A width of 399 gives 0, 400 gives 1 and 640 gives 2.
    return pageWidth <= 399 ? 0 : pageWidth <= 639 ? 1 : 2;
}

// A free function has no tr(), so the lookup names the ChatPage context itself. Callers wrap the
// literal in QT_TRANSLATE_NOOP with the same context, which is how the extraction tool finds it.
QString chatText(const char *text)
{
    return QCoreApplication::translate("ChatPage", text);
}

} // namespace

// Derives the margins from the page's band and the column from what the margins leave. A page 800
// wide with a preference of 600 has sides of 16, so 768 are available and the column is a centred
// 600. At a page width of 500 the sides are 12 and the available 476 are below the limit, so the
// column fills them and is not centred.
DockGeometry dockGeometry(int pageWidth, int maxWidthPref, bool emptyTranscript)
{
    DockGeometry g;
    // Such a page leaves before applies is set. Callers must test applies before they use the
    // other fields.
    if (pageWidth <= 47)
        return g;
    g.applies = true;
    static const int sides[] = {8, 12, 16};
    static const int emptyBottoms[] = {14, 18, 22};
    g.sideMargin = sides[band(pageWidth)];
    // An empty transcript gets a deeper bottom margin, 22 instead of 16 in the widest band.
    g.bottomMargin = emptyTranscript ? emptyBottoms[band(pageWidth)] : g.sideMargin;
    const int available = pageWidth - 2 * g.sideMargin;
    // 760 is the largest step of the preference's control and means "no limit".
    const int limit = maxWidthPref > 0 && maxWidthPref != 760 ? maxWidthPref : 0;
    // The comparison is strict: a limit equal to the available width changes nothing, so the
    // column counts as filling the dock.
    g.centred = limit > 0 && limit < available;
    g.columnWidth = g.centred ? limit : available;
    return g;
}

// The automatic model's label ignores the width. For other models 380 is the first column width
// that gets "Reasoning".
QString effortLabelText(int columnWidth, bool autoModel)
{
    if (autoModel)
        return chatText(QT_TRANSLATE_NOOP("ChatPage", "Optimize"));
    return columnWidth > 379 ? chatText(QT_TRANSLATE_NOOP("ChatPage", "Reasoning")) : chatText(QT_TRANSLATE_NOOP("ChatPage", "Effort"));
}

// relayoutComposer writes this text into the combo entry whose data is "xhigh", so the shown text
// may change with the width while the entry's id does not.
QString xhighText(int columnWidth)
{
    return columnWidth > 379 ? ModelSelection::effortLabel(QStringLiteral("xhigh")) : chatText(QT_TRANSLATE_NOOP("ChatPage", "XHigh"));
}

// Takes the width of the column, not of the page. Each threshold is the last width of its narrower
// side: at 519 a column is not wide yet, at 520 it is. A column of 476 is neither narrow nor wide,
// so the trigger gets 168, the mode and effort combos 96 and the fast button 56. The effort label
// and the context ring show, and besideModel stays false.
ControlRules controlRules(int c, bool autoModel)
{
    const bool narrow = c <= 379;
    const bool wide = c > 519;
    ControlRules r;
    r.triggerMaxWidth = narrow ? 128 : wide ? 240 : 168;
    r.modeMaxWidth = narrow ? 72 : wide ? 120 : 96;
    r.effortLabelText = effortLabelText(c, autoModel);
    r.effortLabelVisible = c > 339;
    // The order of the tests matters: a column of 339 or less is narrow as well, so its own case
    // has to come first. The cap grows through 80, 92, 96 and 112 as the column widens.
    r.effortComboMaxWidth = c <= 339 ? 80 : narrow ? 92 : wide ? 112 : 96;
    r.xhighText = xhighText(c);
    r.fastMaxWidth = narrow ? 44 : 56;
    r.besideModel = c > 839;
    r.contextRingVisible = c > 439;
    return r;
}

} // namespace ComposerLayout

namespace {

// Each setter writes only a value that differs, so that a relayout at an unchanged width
// posts no layout request and repolishes nothing.
void setMaximumWidthIfChanged(QWidget *w, int width)
{
    // The null test here and in the setters below lets relayoutComposer pass its controls without
    // checking each one.
    if (w && w->maximumWidth() != width)
        w->setMaximumWidth(width);
}

void setMaximumHeightIfChanged(QWidget *w, int height)
{
    if (w && w->maximumHeight() != height)
        w->setMaximumHeight(height);
}

void setShownIfChanged(QWidget *w, bool shown)
{
    // isHidden reads the widget's own flag. isVisible would also be false under a hidden parent,
    // and a relayout of a page not on screen would then call setVisible every time.
    if (w && w->isHidden() == shown)
        w->setVisible(shown);
}

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label && label->text() != text)
        label->setText(text);
}

// Style sheet rules that select on a dynamic property are matched when a widget is polished, so a
// changed property shows only after this pair of calls.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

// Pixels of the laid-out text. A plain-text document measures its height in lines, so its
// blocks are summed instead.
qreal documentPixelHeight(QTextDocument *document)
{
    auto *plain = qobject_cast<QPlainTextDocumentLayout *>(document->documentLayout());
    // Other document layouts give their size in pixels already, so it can be used as it stands.
    if (!plain)
        return document->size().height();
    qreal height = 0;
    // Visits every block, so the cost grows with the number of paragraphs. The heights hold for
    // the document's current text width, which the caller has to set beforehand.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        height += plain->blockBoundingRect(block).height();
    return height;
}

// The width rule for a page of this width, with the preference in effect.
ComposerLayout::DockGeometry dockGeometryOf(int pageWidth, const ChatTranscriptView *transcript,
                                           AppSettings *settings)
{
    // Without settings there is no limit, and without a transcript the page does not count as
    // empty, so it gets the ordinary bottom margin.
    const int limit = settings ? settings->intPref(QStringLiteral("chat_max_width")) : 0;
    const bool empty = transcript && transcript->itemCount() == 0;
    return ComposerLayout::dockGeometry(pageWidth, limit, empty);
}

} // namespace

void ChatPage::focusComposer()
{
    if (promptEdit)
        promptEdit->setFocus(Qt::OtherFocusReason);
}

// Uses the same rule as relayoutComposer, so the answer is the width the layout aims for even
// before the layout has run. The widget's real width serves only for a page too narrow for the
// rule, and 0 stands for no column.
int ChatPage::composerColumnWidth() const
{
    const ComposerLayout::DockGeometry g = dockGeometryOf(width(), transcript, services.settings);
    if (g.applies)
        return g.columnWidth;
    return composerColumn ? composerColumn->width() : 0;
}

// Applies the width rule in a fixed order: dock margins and column first, then the controls, then
// the docked cards, and the prompt's height last. Each later step depends on the room the earlier
// ones leave. The setters skip unchanged values, so calling this often is cheap.
void ChatPage::relayoutComposer()
{
    if (relayoutInProgress || !composerColumn || !composerDock || !composerDockLayout)
        return;
    const ComposerLayout::DockGeometry g = dockGeometryOf(width(), transcript, services.settings);
    if (!g.applies)
        return;
    // Turns away a nested call made while the widgets below are changing. The flag is cleared on
    // the last line only, so a return added in between would block later relayouts for good.
    relayoutInProgress = true;

    const QMargins margins(g.sideMargin, 4, g.sideMargin, g.bottomMargin);
    if (composerDockLayout->contentsMargins() != margins)
        composerDockLayout->setContentsMargins(margins);

    // The column fills the dock up to the limit and the two stretches share what is left, so a
    // limited column is centred. A fixed width would become the page's minimum width and keep
    // the panel holding the page from narrowing below the limit.
    const int stretches[3] = {0, 1, 0};
    // Items 0 and 2 are the side stretches and item 1 is the column. The test against count()
    // keeps a dock with fewer items from being indexed past its end.
    for (int i = 0; i < 3 && i < composerDockLayout->count(); ++i) {
        if (composerDockLayout->stretch(i) != stretches[i])
            composerDockLayout->setStretch(i, stretches[i]);
    }
    if (composerColumn->minimumWidth() != 0)
        composerColumn->setMinimumWidth(0);
    // An uncentred column gets Qt's largest size, which lifts a limit set earlier, as when a page
    // with a limit of 600 shrinks to 500.
    setMaximumWidthIfChanged(composerColumn, g.centred ? g.columnWidth : QWIDGETSIZE_MAX);
    const QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (composerColumn->sizePolicy() != policy)
        composerColumn->setSizePolicy(policy);

    // From here on the column's width decides, not the page's: a page of 1000 with a limit of 600
    // arranges its controls for 600.
    const int c = g.columnWidth;
    const ComposerLayout::ControlRules rules =
        ComposerLayout::controlRules(c, ModelSelection::isAutoId(selectedModelId()));
    setMaximumWidthIfChanged(modelTrigger, rules.triggerMaxWidth);
    setMaximumWidthIfChanged(modeCombo, rules.modeMaxWidth);
    setTextIfChanged(effortLabel, rules.effortLabelText);
    setShownIfChanged(effortLabel, rules.effortLabelVisible);
    setMaximumWidthIfChanged(effortCombo, rules.effortComboMaxWidth);
    if (effortCombo) {
        for (int i = 0; i < effortCombo->count(); ++i) {
            // The entry is found by its data, because its text is the very thing that changes
            // here.
            if (effortCombo->itemData(i).toString() == QLatin1String("xhigh")
                && effortCombo->itemText(i) != rules.xhighText)
                effortCombo->setItemText(i, rules.xhighText);
        }
    }
    setMaximumWidthIfChanged(fastButton, rules.fastMaxWidth);
    // The overflow button stays shown at every width and the two buttons after it stay hidden;
    // rebuildOverflowMenu offers both actions as menu entries.
    setShownIfChanged(overflowButton, true);
    setShownIfChanged(continueButton, false);
    setShownIfChanged(restoreCheckpointButton, false);

    // The property records which row holds the controls. Unset it reads as false, so the controls
    // stay where they were built until the column first exceeds 839.
    if (modelControls && toolbarTopRow && toolbarBottomRow
        && modelControls->property("besideModel").toBool() != rules.besideModel) {
        for (QHBoxLayout *row : {toolbarTopRow, toolbarBottomRow}) {
            const int at = row->indexOf(modelControls);
            // takeAt hands over the layout item, which must be deleted here. The widget itself
            // survives and is inserted again below.
            if (at >= 0)
                delete row->takeAt(at);
        }
        // Index 2 is used when the row has at least two items, otherwise the end of the row.
        if (rules.besideModel)
            toolbarTopRow->insertWidget(std::min(2, toolbarTopRow->count()), modelControls, 0,
                                        Qt::AlignVCenter);
        else
            toolbarBottomRow->insertWidget(0, modelControls, 0, Qt::AlignVCenter);
        modelControls->setProperty("besideModel", rules.besideModel);
        repolish(modelControls);
    }
    setShownIfChanged(contextRing, rules.contextRingVisible);
    // Runs after the margins and the control changes, because it reads the dock's size hint, which
    // those affect.
    fitDockedCards();

    if (promptEdit) {
        // Starting a timer that is already running restarts it, so a burst of relayouts pushes
        // back one timeout instead of adding more. Without a timer the height is set at once.
        if (composerHeightTimer)
            composerHeightTimer->start();
        else
            syncComposerHeight();
    }
    relayoutInProgress = false;
}

// Fits the diff and the review list into the dock's share of the page. Take a page of 900 without
// a banner and a dock that wants 760: the budget is 600 and the excess 160. A list of five rows of
// 30 drops to two rows and gives 90. The remaining 70 cost a 12-line diff with 16-pixel lines five
// lines, so seven stay. Both the strip and the card must exist, even when only one is shown.
void ChatPage::fitDockedCards()
{
    QScrollArea *reviewListScroll = reviewStrip ? reviewStrip->listScroll() : nullptr;
    QLabel *permissionDiffLabel = permissionCard ? permissionCard->diffLabel() : nullptr;
    if (!composerDock || !permissionDiffLabel || !reviewListScroll || height() <= 0)
        return;
    QWidget *reviewList = reviewStrip->list();
    QVBoxLayout *reviewListLayout = reviewStrip->listLayout();
    const auto shown = [this](QWidget *w) { return w && w->isVisibleTo(this); };
    const bool diffShown = shown(permissionDiffLabel);
    const bool listShown = shown(reviewListScroll);
    if (!diffShown && !listShown)
        return;

    // At least 1, because the excess is divided by it further down.
    const int line = std::max(1, permissionDiffLabel->fontMetrics().lineSpacing());
    const int wantedDiffLines = diffShown ? std::min(12, permissionCard->changeCount()) : 0;
    const int listWanted = listShown && reviewList ? reviewList->sizeHint().height() : 0;
    // An average row: the list's whole hint, with its spacing and margins, over the number of
    // layout items. An empty list gives 0, which also makes its floors 0.
    const int rowHeight = listShown && reviewListLayout && reviewListLayout->count() > 0
                              ? std::max(1, listWanted / reviewListLayout->count())
                              : 0;

    // The dock as it is with the diff and the list at their full heights.
    if (diffShown)
        setTextIfChanged(permissionDiffLabel,
                         PermissionCardContent::previewText(permissionCard->changeLines(),
                                                            permissionCard->changeCount(),
                                                            wantedDiffLines));
    // The cap is raised before the dock is measured. One left from an earlier, tighter pass would
    // shrink the hint and hide part of the excess. A list that is not shown loses its cap
    // altogether.
    setMaximumHeightIfChanged(reviewListScroll, listShown ? listWanted : QWIDGETSIZE_MAX);
    const int banner = shown(bannerLabel) ? bannerLabel->sizeHint().height() : 0;
    // The dock may take two thirds of the page, less the banner. The division is whole, so a
    // height of 1000 leaves 667.
    const int budget = height() - height() / 3 - banner;
    int excess = composerDock->sizeHint().height() - budget;
    if (excess <= 0)
        return;

    // The list gives up rows down to two, then the diff lines down to three, then the list
    // down to one row.
    int listHeight = listWanted;
    // Gives up no more than the list has above the floor and no more than is still needed. The
    // upper bound of clamp must not be below 0, so excess has to be positive on each call.
    const auto takeFromList = [&](int floor) {
        const int give = std::clamp(listHeight - floor, 0, excess);
        listHeight -= give;
        excess -= give;
    };
    if (listShown)
        takeFromList(std::min(listWanted, 2 * rowHeight));
    int diffLines = wantedDiffLines;
    if (diffShown && excess > 0) {
        const int floor = std::min(3, wantedDiffLines);
        // Lines go whole, so the division rounds up and excess may end below zero: 70 at 16 a line
        // takes five lines and leaves -10. The following test for a positive excess treats that as
        // done.
        const int give = std::clamp((excess + line - 1) / line, 0, diffLines - floor);
        diffLines -= give;
        excess -= give * line;
    }
    if (listShown && excess > 0)
        takeFromList(std::min(listWanted, rowHeight));
    if (diffShown)
        setTextIfChanged(permissionDiffLabel,
                         PermissionCardContent::previewText(permissionCard->changeLines(),
                                                            permissionCard->changeCount(),
                                                            diffLines));
    if (listShown)
        setMaximumHeightIfChanged(reviewListScroll, listHeight);
}

// Fixes the prompt at the height of its text, held between one line and what the page can spare.
// The sum of everything else is chrome. With a chrome of 180, a page of 700 leaves 500, capped to
// 420, and a page of 300 leaves 100. A text that wants 250 gets 250 on the first page and 100 on
// the second.
void ChatPage::syncComposerHeight()
{
    if (!promptEdit)
        return;
    // The line counts as at least 16, so the prompt is never lower than 38; a line of 20 makes it
    // 42.
    const int minimum = std::max(16, promptEdit->fontMetrics().lineSpacing()) + 22;

    // What the shell holds besides the prompt, from the items' size hints: the shell's
    // current height shrinks with the page, and a limit taken from a squeezed shell would let
    // the prompt grow over its own toolbar.
    int chrome = 44;
    // Until the prompt has a height, or when the shell has no layout, the 44 set above stands in
    // for this sum.
    if (composerShell && composerShell->layout() && promptEdit->height() > 0) {
        QLayout *shellLayout = composerShell->layout();
        const QMargins m = shellLayout->contentsMargins();
        chrome = m.top() + m.bottom();
        int items = 0;
        for (int i = 0; i < shellLayout->count(); ++i) {
            QLayoutItem *item = shellLayout->itemAt(i);
            // Spacers and hidden widgets report themselves empty, so neither their size nor a gap
            // for them is counted.
            if (item->isEmpty())
                continue;
            ++items;
            // The prompt counts as an item, since it has a gap beside it, but its height is the
            // unknown here and stays out of the sum.
            if (item->widget() != promptEdit)
                chrome += item->sizeHint().height();
        }
        // Three items have two gaps. The outer max covers a shell with no items, the inner one a
        // layout that reports its spacing as -1.
        chrome += std::max(0, items - 1) * std::max(0, shellLayout->spacing());
    }
    // Visible to the page: a page that is not shown yet still counts its open strips.
    const auto shown = [this](QWidget *w) { return w && w->isVisibleTo(this); };
    for (QWidget *strip : std::initializer_list<QWidget *>{todoStrip, planStrip, debugStrip, permissionCard}) {
        if (shown(strip))
            chrome += strip->height() + 6;
    }
    for (QWidget *strip : std::initializer_list<QWidget *>{queueStrip, reviewStrip}) {
        if (shown(strip))
            chrome += strip->height() + 8;
    }
    if (shown(bannerLabel))
        chrome += bannerLabel->height();
    // The lower bound holds even when the room is missing: a page of 250 with a chrome of 180
    // leaves 50, yet the maximum is 96.
    const int maximum = std::clamp(height() - chrome - 20, 96, 420);

    QTextDocument *document = promptEdit->document();
    // The width has to be right before the text is measured, because the wrapping, and so the
    // number of lines, depends on it.
    const int viewportWidth = promptEdit->viewport()->width();
    // Only a new width: setting the same one would lay the text out again for nothing.
    if (viewportWidth > 0 && document->textWidth() != viewportWidth)
        document->setTextWidth(viewportWidth);
    // The text and the prompt's padding, which the style sheet gives as its contents margins,
    // and one pixel: the editor shows its scroll bar unless its viewport is taller than the text.
    const QMargins margins = promptEdit->contentsMargins();
    // Rounded up: a fraction cut off here would make the viewport shorter than the text.
    const int wanted = int(std::ceil(documentPixelHeight(document))) + margins.top()
                       + margins.bottom() + 1;

    // The minimum is applied last and so beats the maximum. A line of 80 gives a minimum of 102,
    // which holds even where the maximum is 96.
    const int h = std::max(std::min(wanted, maximum), minimum);
    // All three are compared, since the height may match while the limits still let the layout
    // change it.
    if (promptEdit->height() != h || promptEdit->minimumHeight() != h
        || promptEdit->maximumHeight() != h)
        promptEdit->setFixedHeight(h);
}

void ChatPage::syncEmptyComposerChrome()
{
    if (!composerShell)
        return;
    const bool empty = transcript && transcript->itemCount() == 0;
    const QVariant current = composerShell->property("emptyChat");
    // A property never set is not the same as false here: the first call has to write the value
    // and repolish even for a page with items.
    if (current.isValid() && current.toBool() == empty)
        return;
    composerShell->setProperty("emptyChat", empty);
    repolish(composerShell);
}

void ChatPage::setComposerShellFlag(const char *name, bool on)
{
    if (!name || !composerShell)
        return;
    // An unset flag reads as false, so switching off a flag that was never on writes nothing.
    if (composerShell->property(name).toBool() == on)
        return;
    composerShell->setProperty(name, on);
    repolish(composerShell);
}

// Derives the title, the banner and the enabled states afresh from the services and the page's
// state, so a caller need not say what changed.
void ChatPage::refreshChrome()
{
    QString title;
    if (services.agentSessions) {
        if (const ConversationRecord *record = services.agentSessions->session(conversationId))
            title = record->title;
    }
    if (ConversationStore::isDefaultTitle(title))
        title = tr("New agent");
    if (titleLabel) {
        setTextIfChanged(titleLabel, title);
        if (titleLabel->toolTip() != title)
            titleLabel->setToolTip(title);
    }

    const bool atCapacity = services.agentSessions && services.agentSessions->atCapacity();
    QString banner;
    // The first obstacle in this order wins: someone signed out with no folder open reads only
    // about signing in. The capacity notice comes last and not on a page that is busy itself.
    if (!services.sessionManager || !services.sessionManager->isLoggedIn())
        banner = tr("Sign in to use cloud agents.");
    else if (!services.workspaceService || !services.workspaceService->isOpen())
        banner = tr("Open a folder before sending — the agent works inside your workspace.");
    else if (atCapacity && !busy)
        banner = tr("Too many agents are running at once (max %1). Wait for one to finish.")
                     .arg(AgentSessionService::maxConcurrentConversations());
    if (bannerLabel) {
        setTextIfChanged(bannerLabel, banner);
        // A busy page hides the banner even when there is a text for it, for example when the
        // folder closes during a turn.
        setShownIfChanged(bannerLabel, !banner.isEmpty() && !busy);
    }
    setShownIfChanged(statusPill, false);

    // Attachments alone are enough to send, while a prompt of blanks is not content.
    const bool content = (promptEdit && !promptEdit->toPlainText().trimmed().isEmpty())
                         || !attachments.isEmpty();
    const bool capacityBlock = atCapacity && !busy;
    // Only missing content or the capacity limit disables sending; the sign-in and folder notices
    // do not. A busy page is exempt from the capacity limit.
    if (sendButton)
        sendButton->setEnabled(content && !capacityBlock);
    if (promptEdit)
        promptEdit->setEnabled(true);
    if (modelTrigger)
        modelTrigger->setEnabled(!busy);
    if (effortCombo)
        effortCombo->setEnabled(!busy);
    if (modeCombo)
        modeCombo->setEnabled(!busy);
    if (fastButton)
        fastButton->setEnabled(!busy && !ModelSelection::isAutoId(selectedModelId()));

    // Comes last because the cards and the prompt are fitted around the banner, whose text and
    // visibility were set above.
    relayoutComposer();
}

// Carries the stored preferences over to the transcript and the prompt. setEmbeddedInEditor calls
// it again because the density preference depends on where the page sits.
void ChatPage::applyConversationChrome()
{
    if (!services.settings || !transcript)
        return;
    AppSettings *settings = services.settings;

    const QString scaleId = currentModeId() == QLatin1String("plan")
                                ? QStringLiteral("plan_text_size_scale")
                                : QStringLiteral("text_size_scale");
    // A stored scale outside the range is pulled in: 3.0 acts as 1.6 and gives 17.6 points, 0.5
    // acts as 0.8 and gives 8.8.
    const double scale = std::clamp(settings->doublePref(scaleId), 0.8, 1.6);
    QFont font = transcript->font();
    // A font sized in pixels reports a point size of -1 and keeps its size.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(11 * scale);
    transcript->setFont(font);

    const int limit = settings->intPref(QStringLiteral("chat_max_width"));
    setMaximumWidthIfChanged(transcript, QWIDGETSIZE_MAX);
    // The limit goes to the transcript's column while the widget itself stays unlimited. 760 and
    // negative values become 0, the same reading as in dockGeometry; if the two differed, messages
    // and composer would have different widths.
    transcript->setColumnMaxWidth(limit == 760 || limit < 0 ? 0 : limit);
    relayoutComposer();

    const QString density = settings->stringPref(embeddedInEditor
                                                     ? QStringLiteral("editor_conversation_density")
                                                     : QStringLiteral("conversation_density"));
    const bool compact = density == QLatin1String("compact");
    const QVariant current = transcript->property("compactConversation");
    if (!current.isValid() || current.toBool() != compact) {
        transcript->setProperty("compactConversation", compact);
        repolish(transcript);
    }

    transcript->setCodeWordWrap(settings->boolPref(QStringLiteral("code_block_word_wrap")));

    // Wrapping at the widget's width keeps lines inside the viewport, which is also the width
    // syncComposerHeight measures the text at.
    if (promptEdit) {
        if (promptEdit->lineWrapMode() != QPlainTextEdit::WidgetWidth)
            promptEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        if (promptEdit->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            promptEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (composerHeightTimer)
            composerHeightTimer->start();
    }
}

void ChatPage::setEmbeddedInEditor(bool embedded)
{
    embeddedInEditor = embedded;
    applyConversationChrome();
}
