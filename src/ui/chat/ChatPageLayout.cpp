// The page's widgets: the header, the banner, the transcript and the empty pane, and the
// dock at the bottom with the strips above the composer; their texts and the todo toggle.

#include "ui/chat/ChatPage.h"

#include "workspace/WorkspaceWatch.h"

#include "sessions/TaskManager.h"
#include "ui/chat/ChatCheckpoints.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatFlowLayout.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatQueueStrip.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ChatWidgetBuild;

// Creates the widgets from top to bottom, connects each as it is made, and stacks them in layouts
// near the end. Creation order matters where one part is handed to another: the checkpoints object
// takes the transcript and the review strip. Most fixed texts are left blank here and are filled
// in by retranslateUi.
void ChatPage::buildUi()
{
    auto *pageLayout = vbox(this, 0, 0, 0, 0, 0);

    headerRow = named<QWidget>(this, "chatPageHeader");
    headerRow->setVisible(false);
    auto *headerLayout = hbox(headerRow, 16, 4, 16, 4, 8);
    titleLabel = named<QLabel>(headerRow, "chatPageTitle");
    // With the Ignored policy a long title does not widen the page; the label takes what width the
    // layout has left.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusPill = named<QLabel>(headerRow, "chatStatusPill");
    statusPill->setAttribute(Qt::WA_StyledBackground);
    statusPill->setVisible(false);
    headerLayout->addWidget(titleLabel, 1);
    headerLayout->addWidget(statusPill, 0, Qt::AlignVCenter);

    bannerLabel = named<QLabel>(this, "chatBanner");
    bannerLabel->setWordWrap(true);
    bannerLabel->setVisible(false);
    transcript = new ChatTranscriptView(services, this);
    // A zero minimum lets the page become narrower than the transcript's content would ask for.
    transcript->setMinimumWidth(0);
    transcript->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(transcript, &ChatTranscriptView::citationClicked, this, &ChatPage::onCitationClicked);
    connect(transcript, &ChatTranscriptView::applyCodeRequested, this, &ChatPage::onApplyCode);
    connect(transcript, &ChatTranscriptView::restoreCheckpointRequested, this,
            &ChatPage::restoreCheckpointForTask);
    connect(transcript, &ChatTranscriptView::editUserMessageRequested, this,
            &ChatPage::editUserMessageAndResend);
    connect(transcript, &ChatTranscriptView::forkFromUserMessageRequested, this,
            &ChatPage::forkFromUserMessage);
    // Captures the task manager rather than the page, as cancelling a child task needs nothing
    // else from here. An empty id or a missing manager makes the click do nothing.
    connect(transcript, &ChatTranscriptView::cancelChildTaskRequested, this,
            [tasks = services.taskManager](const QString &taskId) {
                if (!taskId.isEmpty() && tasks)
                    tasks->cancelTask(taskId);
            });
    connect(transcript, &ChatTranscriptView::openChildAgentRequested, this,
            [this](const QString &id) {
                if (!id.isEmpty())
                    emit openAgentConversationRequested(id);
            });

    emptyPane = named<QWidget>(this, "chatEmptyPane");
    auto *emptyLayout = vbox(emptyPane, 24, 16, 24, 16, 8);
    emptyTitleLabel = named<QLabel>(emptyPane, "chatEmptyTitle");
    emptyTitleLabel->setAlignment(Qt::AlignHCenter);
    emptyTitleLabel->setWordWrap(true);
    emptyHintLabel = named<QLabel>(emptyPane, "chatEmptyHint");
    emptyHintLabel->setAlignment(Qt::AlignHCenter);
    emptyHintLabel->setWordWrap(true);
    // The chips sit in a row of their own with a stretch on each side, which centres the host. Its
    // Minimum size policy keeps it from shrinking below its size hint.
    auto *chipsRow = new QWidget(emptyPane);
    auto *chipsRowLayout = new QHBoxLayout(chipsRow);
    chipsRowLayout->setContentsMargins(0, 4, 0, 0);
    emptyChipsHost = named<QWidget>(chipsRow, "chatEmptyChips");
    emptyChipsHost->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    emptyChipsHost->setMinimumWidth(0);
    auto *chipsLayout = new ChatFlowLayout(emptyChipsHost, 0, 8, 8);
    // Each chip carries its key and its prompt as dynamic properties, so one loop and one handler
    // serve them all.
    for (const char *key : {"explain", "bugs", "tests"}) {
        auto *chip = pointingButton(emptyChipsHost, "chatEmptyChip");
        chip->setProperty("prompt", QString());
        chip->setProperty("labelKey", QString::fromLatin1(key));
        // The prompt is read at the click, not captured here, where it is still empty. The chip
        // only fills the composer and focuses it; sending is left to the user. The composer is
        // created further down, hence the check.
        connect(chip, &QPushButton::clicked, this, [this, chip] {
            if (!composer)
                return;
            composer->setPromptText(chip->property("prompt").toString());
            focusComposer();
        });
        chipsLayout->addWidget(chip);
    }
    chipsRowLayout->addStretch(1);
    chipsRowLayout->addWidget(emptyChipsHost, 0, Qt::AlignTop);
    chipsRowLayout->addStretch(1);
    // One part of stretch above and two below place the content above the middle: of 300 spare
    // pixels, 100 go above and 200 below.
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptyTitleLabel);
    emptyLayout->addWidget(emptyHintLabel);
    emptyLayout->addWidget(chipsRow);
    emptyLayout->addStretch(2);

    // The empty pane and the transcript share this area with equal stretch. If both were visible
    // they would split its height, so code that shows one has to hide the other.
    transcriptArea = new QWidget(this);
    transcriptArea->setMinimumWidth(0);
    transcriptArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *areaLayout = vbox(transcriptArea, 0, 0, 0, 0, 0);
    areaLayout->addWidget(emptyPane, 1);
    areaLayout->addWidget(transcript, 1);

    composerDock = named<QWidget>(this, "chatComposerDock");
    composerDock->setMinimumWidth(0);
    composerDock->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The side stretches have factor 0 and the column has factor 1, so the column takes the full
    // width for as long as nothing limits it.
    composerDockLayout = hbox(composerDock, 12, 4, 12, 12, 0);
    composerColumn = named<QWidget>(composerDock, "chatComposerColumn");
    composerColumn->setMinimumWidth(0);
    composerColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    composerDockLayout->addStretch(0);
    composerDockLayout->addWidget(composerColumn, 1);
    composerDockLayout->addStretch(0);
    auto *columnLayout = vbox(composerColumn, 0, 0, 0, 0, 8);

    // Starts hidden as a whole, with its list collapsed as well. The arrow set below matches that
    // collapsed state, and toggleTodoList keeps the two in step from then on.
    todoStrip = named<QWidget>(composerColumn, "chatTodoStrip");
    todoStrip->setAttribute(Qt::WA_StyledBackground);
    todoStrip->setVisible(false);
    auto *todoLayout = vbox(todoStrip, 8, 6, 8, 6, 2);
    auto *todoHeader = new QWidget(todoStrip);
    auto *todoHeaderLayout = hbox(todoHeader, 0, 0, 0, 0, 4);
    todoToggleButton = named<QToolButton>(todoHeader, "chatTodoToggle");
    todoToggleButton->setAutoRaise(true);
    todoToggleButton->setCursor(Qt::PointingHandCursor);
    todoToggleButton->setText(QStringLiteral("›"));
    todoTitleLabel = named<QLabel>(todoHeader, "chatTodoTitle");
    todoHeaderLayout->addWidget(todoToggleButton);
    todoHeaderLayout->addWidget(todoTitleLabel, 1);
    todoList = named<QListWidget>(todoStrip, "chatTodoList");
    // A longer list scrolls within this height instead of pushing the composer down. Without a
    // focus policy, a click on the list does not take the keyboard focus from the prompt.
    todoList->setMaximumHeight(88);
    todoList->setFocusPolicy(Qt::NoFocus);
    todoList->setVisible(false);
    todoLayout->addWidget(todoHeader);
    todoLayout->addWidget(todoList);

    planStrip = named<QWidget>(composerColumn, "chatPlanStrip");
    planStrip->setVisible(false);
    auto *planLayout = hbox(planStrip, 8, 6, 8, 6, 8);
    planTitleLabel = named<QLabel>(planStrip, "chatPlanTitle");
    planTitleLabel->setWordWrap(true);
    planOpenButton = pointingButton(planStrip, "ghostButton");
    planBuildButton = pointingButton(planStrip, "primaryButton");
    planLayout->addWidget(planTitleLabel, 1);
    planLayout->addWidget(planOpenButton);
    planLayout->addWidget(planBuildButton);

    debugStrip = named<QWidget>(composerColumn, "chatDebugStrip");
    debugStrip->setVisible(false);
    auto *debugLayout = vbox(debugStrip, 8, 6, 8, 6, 4);
    auto *debugHeader = new QHBoxLayout;
    debugHeader->setContentsMargins(0, 0, 0, 0);
    debugHeader->setSpacing(8);
    debugTitleLabel = named<QLabel>(debugStrip, "chatDebugTitle");
    debugTitleLabel->setWordWrap(true);
    debugOpenLogButton = pointingButton(debugStrip, "ghostButton");
    debugHeader->addWidget(debugTitleLabel, 1);
    debugHeader->addWidget(debugOpenLogButton);
    debugStepsLabel = named<QLabel>(debugStrip, "chatDebugSteps");
    debugStepsLabel->setWordWrap(true);
    debugStepsLabel->setVisible(false);
    debugLogTail = named<QPlainTextEdit>(debugStrip, "chatDebugLogTail");
    debugLogTail->setReadOnly(true);
    // Beyond 120 blocks the document drops its oldest ones, so a long debug session does not grow
    // the widget without limit. The limit also turns off the document's undo history, which a
    // read-only view does not need.
    debugLogTail->document()->setMaximumBlockCount(120);
    debugLogTail->setMaximumHeight(110);
    // Long log lines scroll sideways, so each block stays one row high.
    debugLogTail->setLineWrapMode(QPlainTextEdit::NoWrap);
    debugLogTail->setVisible(false);
    debugLayout->addLayout(debugHeader);
    debugLayout->addWidget(debugStepsLabel);
    debugLayout->addWidget(debugLogTail);
    debugLogWatch = services.workspaceWatch;

    // The strips that change their own content report it through contentChanged, and the page then
    // lays out the composer area again.
    permissionCard = new ChatPermissionCard(services.permissionEngine, services.settings,
                                            services.agentModes, conversationId, composerColumn);
    connect(permissionCard, &ChatPermissionCard::contentChanged, this, &ChatPage::relayoutComposer);
    connect(permissionCard, &ChatPermissionCard::mcpSignInRequested, this,
            &ChatPage::mcpSettingsRequested);
    // The card is asking about a plan, so the plan counts as ready and the plan panel is brought
    // up to date.
    connect(permissionCard, &ChatPermissionCard::planConfirmShown, this, [this] {
        planReady = true;
        refreshPlanPanel();
    });
    // For a plan confirmation the strip is hidden at once and the ready flag is cleared, so the
    // plan is not offered again after it was accepted.
    connect(permissionCard, &ChatPermissionCard::modeAskAllowed, this, [this](bool planConfirm) {
        if (planConfirm) {
            if (planStrip)
                planStrip->setVisible(false);
            planReady = false;
        }
        // Runs 50 ms later from the event loop, after the handlers of this signal have returned.
        // With the page as context, the call is dropped if the page is destroyed first.
        QTimer::singleShot(50, this, [this] { composer->syncModeFromStore(); });
    });

    // The busy state is passed as a function, so the strip reads the value of the moment and not
    // the one at construction.
    queueStrip = new ChatQueueStrip(services.agentSessions, conversationId,
                                    [this] { return busy; }, composerColumn);
    connect(queueStrip, &ChatQueueStrip::contentChanged, this, &ChatPage::relayoutComposer);
    connect(queueStrip, &ChatQueueStrip::drainRequested, this, &ChatPage::drainQueuedPrompt);
    connect(queueStrip, &ChatQueueStrip::editRequested, this, &ChatPage::beginEditQueuedAt);

    reviewStrip = new ChatReviewStrip(services, conversationId, composerColumn);
    connect(reviewStrip, &ChatReviewStrip::contentChanged, this, &ChatPage::relayoutComposer);
    connect(reviewStrip, &ChatReviewStrip::diffRequested, this, &ChatPage::diffRequested);
    // The strip names only a file, so it is opened at its first line.
    connect(reviewStrip, &ChatReviewStrip::openRequested, this,
            [this](const QString &path) { emit openCitationRequested(path, 1); });

    // Has to come after the transcript and the review strip, whose pointers it receives. Its
    // messages come back through lineAppended and land in the transcript by way of appendLine.
    checkpoints = new ChatCheckpoints(services, conversationId, transcript, reviewStrip,
                                      [this] { return busy; }, this);
    connect(checkpoints, &ChatCheckpoints::lineAppended, this, &ChatPage::appendLine);
    connect(checkpoints, &ChatCheckpoints::fileApplied, this, &ChatPage::fileAppliedRequested);
    connect(checkpoints, &ChatCheckpoints::diffRequested, this, &ChatPage::diffRequested);
    connect(checkpoints, &ChatCheckpoints::conversationForked, this, &ChatPage::conversationForked);

    // The composer asks the page for these values through callbacks. They read the page's state
    // when called, so the composer needs no copy that could go stale.
    ChatComposer::Page hooks;
    hooks.turnRunning = [this] { return busy; };
    hooks.columnWidth = [this] { return composerColumnWidth(); };
    hooks.shellRoom = [this] { return composerShellRoom(); };
    hooks.escape = [this] { return composerEscape(); };
    composer = new ChatComposer(services, conversationId, std::move(hooks), composerColumn);
    connect(composer, &ChatComposer::sendRequested, this, &ChatPage::sendPrompt);
    connect(composer, &ChatComposer::stopRequested, this, &ChatPage::cancelActive);
    connect(composer, &ChatComposer::continueRequested, this, &ChatPage::resumeAfterCancel);
    connect(composer, &ChatComposer::restoreCheckpointRequested, this, &ChatPage::undoLastAgentTurn);
    connect(composer, &ChatComposer::moreMenuWanted, this, &ChatPage::rebuildOverflowMenu);
    connect(composer, &ChatComposer::modeChanged, this, [this] {
        refreshDebugPanel();
        refreshChrome();
    });
    connect(composer, &ChatComposer::chromeChanged, this, &ChatPage::refreshChrome);
    connect(composer, &ChatComposer::modelsSettingsRequested, this, &ChatPage::modelsSettingsRequested);

    // This order is the one seen on screen, from top to bottom, whatever the order of creation
    // above. The composer goes last, so the strips stay above it.
    columnLayout->addWidget(todoStrip);
    columnLayout->addWidget(planStrip);
    columnLayout->addWidget(debugStrip);
    columnLayout->addWidget(permissionCard);
    columnLayout->addWidget(reviewStrip);
    columnLayout->addWidget(queueStrip);
    columnLayout->addWidget(composer);

    connect(todoToggleButton, &QToolButton::clicked, this, &ChatPage::toggleTodoList);
    connect(planOpenButton, &QPushButton::clicked, this, &ChatPage::openLatestPlan);
    connect(planBuildButton, &QPushButton::clicked, this, &ChatPage::buildLatestPlan);
    connect(debugOpenLogButton, &QPushButton::clicked, this, &ChatPage::openDebugLog);
    // Without a workspace watch the page simply gets no live updates of the log. The signal
    // reaches every connected page, so the owner is compared to react only to entries registered
    // by this one.
    if (WorkspaceWatch *watch = debugLogWatch) {
        connect(watch, &WorkspaceWatch::entryChanged, this, [this](const QObject *owner, const QString &) {
            if (owner == this)
                refreshDebugLogTail();
        });
        // The page's entries end with it, so a later object at its address never hears them.
        connect(this, &QObject::destroyed, watch, [watch, owner = static_cast<QObject *>(this)] {
            // The owner pointer serves only as a key here. It was converted while the page was
            // whole, because by the time destroyed is emitted the ChatPage part no longer exists.
            watch->unwatchEntries(owner);
        });
    }

    // Only the transcript area stretches. The banner and the dock keep the height they ask for,
    // and the conversation gets the rest.
    pageLayout->addWidget(bannerLabel, 0);
    pageLayout->addWidget(transcriptArea, 1);
    pageLayout->addWidget(composerDock, 0);

    // These passes need the finished widget tree, so they stay at the end. The prompt height is
    // synced before the composer area is laid out around it.
    applyModeChrome();
    composer->syncPromptHeight();
    relayoutComposer();
    syncEmptyComposerChrome();
}

// Sets the texts that buildUi left out and passes the request on to the parts that hold their own.
// It uses the widgets without checks, so buildUi must have run. It can be run again at any time,
// since it only replaces texts and refreshes panels.
void ChatPage::retranslateUi()
{
    composer->retranslateUi();
    permissionCard->retranslateUi();
    reviewStrip->retranslateUi();
    emptyTitleLabel->setText(tr("New agent"));
    emptyHintLabel->setText(
        tr("Ask Vorlix to edit, explain, or run something. @ files, folders, terminals, chats, or git."));
    refreshEmptyChips();
    todoTitleLabel->setText(tr("Plan todos"));
    planOpenButton->setText(tr("Open"));
    planBuildButton->setText(tr("Build"));
    debugOpenLogButton->setText(tr("Open log"));
    debugLogTail->setPlaceholderText(tr("Live debug log…"));
    // Rows that already exist in the transcript hold translated text too and would otherwise keep
    // the old language.
    transcript->retranslateRows();
    refreshChrome();
    refreshDebugPanel();
}

// Below 48 pixels the composer layout is left as it was: a resize to 47 changes nothing, one to 48
// lays it out again. The base class handles the event in either case.
void ChatPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (width() >= 48)
        relayoutComposer();
}

// Flips the flag, then derives both the list's visibility and the arrow from it, so the two cannot
// disagree.
void ChatPage::toggleTodoList()
{
    todosExpanded = !todosExpanded;
    todoList->setVisible(todosExpanded);
    todoToggleButton->setText(todosExpanded ? QStringLiteral("⌄") : QStringLiteral("›"));
}
