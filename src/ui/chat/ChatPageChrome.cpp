// The page chrome (title, banner, enabled controls, the conversation's display preferences)
// and the dock the composer sits in: its margins, the column's width, the room the strips
// leave the composer and the docked cards that give up lines first.

#include "ui/chat/ChatPage.h"

#include "account/SessionManager.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatQueueStrip.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "ui/chat/ComposerLayout.h"
#include "ui/chat/PermissionCardContent.h"
#include "workspace/WorkspaceService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace ChatWidgetBuild;

namespace {

// The width rule for a page of this width, with the preference in effect.
ComposerLayout::DockGeometry dockGeometryOf(int pageWidth, const ChatTranscriptView *transcript,
                                           AppSettings *settings)
{
    // Without settings the limit is 0. A missing transcript does not count as an empty one; only
    // an existing transcript with no items does.
    const int limit = settings ? settings->intPref(QStringLiteral("chat_max_width")) : 0;
    const bool empty = transcript && transcript->itemCount() == 0;
    return ComposerLayout::dockGeometry(pageWidth, limit, empty);
}

} // namespace

// Uses the same rule as relayoutComposer, so the answer fits the current page width even before
// the layout has been applied. Where the rule does not apply, the column's actual width is
// returned, or 0 without a column.
int ChatPage::composerColumnWidth() const
{
    const ComposerLayout::DockGeometry g = dockGeometryOf(width(), transcript, services.settings);
    if (g.applies)
        return g.columnWidth;
    return composerColumn ? composerColumn->width() : 0;
}

void ChatPage::relayoutComposer()
{
    // Changes made below can lead back here through resize or layout events; the flag makes such a
    // nested call return at once.
    if (relayoutInProgress || !composerColumn || !composerDock || !composerDockLayout)
        return;
    const ComposerLayout::DockGeometry g = dockGeometryOf(width(), transcript, services.settings);
    if (!g.applies)
        return;
    // Set only after the early returns and cleared on the last line. A return added in between
    // would leave the flag set and block every later relayout.
    relayoutInProgress = true;

    const QMargins margins(g.sideMargin, 4, g.sideMargin, g.bottomMargin);
    // Written only when different, as are the stretches and the policy below, so an unchanged
    // layout is not invalidated again.
    if (composerDockLayout->contentsMargins() != margins)
        composerDockLayout->setContentsMargins(margins);

    // The column fills the dock up to the limit and the two stretches share what is left, so a
    // limited column is centred. A fixed width would become the page's minimum width and keep
    // the panel holding the page from narrowing below the limit.
    const int stretches[3] = {0, 1, 0};
    for (int i = 0; i < 3 && i < composerDockLayout->count(); ++i) {
        if (composerDockLayout->stretch(i) != stretches[i])
            composerDockLayout->setStretch(i, stretches[i]);
    }
    if (composerColumn->minimumWidth() != 0)
        composerColumn->setMinimumWidth(0);
    // A column that is not centred gets the Qt maximum, which lifts a cap left by an earlier pass.
    setMaximumWidthIfChanged(composerColumn, g.centred ? g.columnWidth : QWIDGETSIZE_MAX);
    const QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (composerColumn->sizePolicy() != policy)
        composerColumn->setSizePolicy(policy);

    // The width rules come before fitDockedCards, which measures the dock's size hint, and the
    // composer's height is synced after the cards have settled.
    if (composer)
        composer->applyWidthRules(g.columnWidth);
    fitDockedCards();

    if (composer)
        composer->scheduleHeightSync();
    relayoutInProgress = false;
}

// Shortens the permission diff and the review list so that the dock keeps to about two thirds of
// the page, less the banner. Each pass starts from the full heights, so the cards grow back when
// there is room again.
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

    // At least 1, because the number of lines to give up is found by dividing by it.
    const int line = std::max(1, permissionDiffLabel->fontMetrics().lineSpacing());
    const int wantedDiffLines = diffShown ? std::min(12, permissionCard->changeCount()) : 0;
    const int listWanted = listShown && reviewList ? reviewList->sizeHint().height() : 0;
    // An average over the layout's items: a list 200 high with 5 items gives rows of 40.
    const int rowHeight = listShown && reviewListLayout && reviewListLayout->count() > 0
                              ? std::max(1, listWanted / reviewListLayout->count())
                              : 0;

    // The dock as it is with the diff and the list at their full heights.
    if (diffShown)
        setTextIfChanged(permissionDiffLabel,
                         PermissionCardContent::previewText(permissionCard->changeLines(),
                                                            permissionCard->changeCount(),
                                                            wantedDiffLines));
    // Has to be set before the dock is measured, or the size hint would still reflect the
    // previous, shortened list.
    setMaximumHeightIfChanged(reviewListScroll, listShown ? listWanted : QWIDGETSIZE_MAX);
    const int banner = shown(bannerLabel) ? bannerLabel->sizeHint().height() : 0;
    // A page 900 high with a banner of 30 has a budget of 900 - 300 - 30 = 570. A dock that wants
    // 700 is then 130 over.
    const int budget = height() - height() / 3 - banner;
    int excess = composerDock->sizeHint().height() - budget;
    if (excess <= 0)
        return;

    // The list gives up rows down to two, then the diff lines down to three, then the list
    // down to one row.
    int listHeight = listWanted;
    // Call it only while excess is above zero, since std::clamp needs its upper bound to be no
    // lower than its lower one.
    const auto takeFromList = [&](int floor) {
        const int give = std::clamp(listHeight - floor, 0, excess);
        listHeight -= give;
        excess -= give;
    };
    // With 5 rows of 40 and an excess of 130, the floor is 80: the list gives 120 and the diff
    // still has to find 10.
    if (listShown)
        takeFromList(std::min(listWanted, 2 * rowHeight));
    int diffLines = wantedDiffLines;
    if (diffShown && excess > 0) {
        const int floor = std::min(3, wantedDiffLines);
        // Rounded up to whole lines: an excess of 10 with lines of 16 costs one line. The excess
        // can end below zero, which is why the next step tests for more than zero.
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

// The height left for the composer: the page less its visible strips, the banner and fixed
// allowances. It is not clamped, so a short page with many open strips can give zero or less.
int ChatPage::composerShellRoom() const
{
    int chrome = 0;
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
    return height() - chrome - 20;
}

void ChatPage::syncEmptyComposerChrome()
{
    // Without a transcript the chat is not treated as empty.
    if (composer)
        composer->setEmptyChat(transcript && transcript->itemCount() == 0);
}

void ChatPage::refreshChrome()
{
    QString title;
    if (services.agentSessions) {
        // The record may be missing; the title then stays empty.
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

    // Only the first unmet condition is named, in the order sign-in, open folder, capacity.
    // Capacity is no obstacle to a page that is busy, as its own turn is already running.
    const bool atCapacity = services.agentSessions && services.agentSessions->atCapacity();
    QString banner;
    if (!services.sessionManager || !services.sessionManager->isLoggedIn())
        banner = tr("Sign in to use cloud agents.");
    else if (!services.workspaceService || !services.workspaceService->isOpen())
        banner = tr("Open a folder before sending — the agent works inside your workspace.");
    else if (atCapacity && !busy)
        banner = tr("Too many agents are running at once (max %1). Wait for one to finish.")
                     .arg(AgentSessionService::maxConcurrentConversations());
    if (bannerLabel) {
        setTextIfChanged(bannerLabel, banner);
        // The text is set even while busy, but the banner is shown only when the page is idle.
        setShownIfChanged(bannerLabel, !banner.isEmpty() && !busy);
    }
    setShownIfChanged(statusPill, false);

    if (composer)
        composer->refreshEnabledStates(atCapacity && !busy);

    // Comes last because fitDockedCards takes the banner's height off its budget, so the banner's
    // text and visibility must be settled first.
    relayoutComposer();
}

// Applies the display preferences to the transcript. It needs both settings and transcript, and
// does nothing if either is missing.
void ChatPage::applyConversationChrome()
{
    if (!services.settings || !transcript)
        return;
    AppSettings *settings = services.settings;

    // Plan mode has a text size of its own, so the result depends on the composer's current mode
    // at the time of the call.
    const QString scaleId = composer && composer->currentModeId() == QLatin1String("plan")
                                ? QStringLiteral("plan_text_size_scale")
                                : QStringLiteral("text_size_scale");
    // A stored scale of 2.0 is held to 1.6 and gives 17.6 points; 0.5 is raised to 0.8 and gives
    // 8.8.
    const double scale = std::clamp(settings->doublePref(scaleId), 0.8, 1.6);
    QFont font = transcript->font();
    // Qt reports -1 for a font sized in pixels, and such a font keeps its size.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(11 * scale);
    transcript->setFont(font);

    const int limit = settings->intPref(QStringLiteral("chat_max_width"));
    // The transcript widget itself stays unlimited; the width limit goes to the column inside it.
    setMaximumWidthIfChanged(transcript, QWIDGETSIZE_MAX);
    transcript->setColumnMaxWidth(limit == 760 || limit < 0 ? 0 : limit);
    relayoutComposer();

    const QString density = settings->stringPref(embeddedInEditor
                                                     ? QStringLiteral("editor_conversation_density")
                                                     : QStringLiteral("conversation_density"));
    const bool compact = density == QLatin1String("compact");
    const QVariant current = transcript->property("compactConversation");
    // An invalid value means the property was never set, so the first pass writes it even when
    // compact is false. After that the style is refreshed only when the density changes.
    if (!current.isValid() || current.toBool() != compact) {
        transcript->setProperty("compactConversation", compact);
        repolish(transcript);
    }

    transcript->setCodeWordWrap(settings->boolPref(QStringLiteral("code_block_word_wrap")));

    if (composer)
        composer->keepPromptWrapped();
}

void ChatPage::setEmbeddedInEditor(bool embedded)
{
    // The flag chooses which density preference is read, so it must be set before the preferences
    // are applied again.
    embeddedInEditor = embedded;
    applyConversationChrome();
}
