#include "ui/chat/ChatPage.h"

#include "workspace/WorkspaceWatch.h"

#include "agent/AgentModeStore.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatCheckpoints.h"
#include "ui/chat/ChatFlowLayout.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatQueueStrip.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/MentionPopup.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ContextUsageRing.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace ChatWidgetBuild;

namespace {

using GlyphPainter = std::function<void(QPainter &, const QRectF &)>;

QIcon composerToolIcon(const GlyphPainter &glyph, const ThemeManager *theme)
{
    const QColor base = BrandPalette::of(theme).text;
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    const double ratio = gui ? gui->devicePixelRatio() : 1.0;
    const int side = ratio > 1 ? int(16 * ratio + 0.5) : 16;
    const double pixmapRatio = ratio > 1 ? ratio : 1.0;
    struct ModeAlpha
    {
        QIcon::Mode mode;
        int alpha;
    };
    const ModeAlpha modes[] = {{QIcon::Normal, 153}, {QIcon::Active, 230},
                               {QIcon::Selected, 230}, {QIcon::Disabled, 64}};
    QIcon icon;
    for (const ModeAlpha &m : modes) {
        QColor color = base;
        color.setAlpha(m.alpha);
        QPixmap pixmap(side, side);
        pixmap.setDevicePixelRatio(pixmapRatio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        glyph(painter, QRectF(1.5, 1.5, 13, 13));
        painter.end();
        icon.addPixmap(pixmap, m.mode, QIcon::Off);
    }
    return icon;
}

void styleComposerIconButton(QToolButton *button)
{
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(24, 24);
    button->setText(QString());
    button->setArrowType(Qt::NoArrow);
}

} // namespace

void ChatPage::buildUi()
{
    auto *pageLayout = vbox(this, 0, 0, 0, 0, 0);

    headerRow = named<QWidget>(this, "chatPageHeader");
    headerRow->setVisible(false);
    auto *headerLayout = hbox(headerRow, 16, 4, 16, 4, 8);
    titleLabel = named<QLabel>(headerRow, "chatPageTitle");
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
    auto *chipsRow = new QWidget(emptyPane);
    auto *chipsRowLayout = new QHBoxLayout(chipsRow);
    chipsRowLayout->setContentsMargins(0, 4, 0, 0);
    emptyChipsHost = named<QWidget>(chipsRow, "chatEmptyChips");
    emptyChipsHost->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    emptyChipsHost->setMinimumWidth(0);
    auto *chipsLayout = new ChatFlowLayout(emptyChipsHost, 0, 8, 8);
    for (const char *key : {"explain", "bugs", "tests"}) {
        auto *chip = pointingButton(emptyChipsHost, "chatEmptyChip");
        chip->setProperty("prompt", QString());
        chip->setProperty("labelKey", QString::fromLatin1(key));
        connect(chip, &QPushButton::clicked, this, [this, chip] {
            if (!promptEdit)
                return;
            promptEdit->setPlainText(chip->property("prompt").toString());
            focusComposer();
        });
        chipsLayout->addWidget(chip);
    }
    chipsRowLayout->addStretch(1);
    chipsRowLayout->addWidget(emptyChipsHost, 0, Qt::AlignTop);
    chipsRowLayout->addStretch(1);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptyTitleLabel);
    emptyLayout->addWidget(emptyHintLabel);
    emptyLayout->addWidget(chipsRow);
    emptyLayout->addStretch(2);

    transcriptArea = new QWidget(this);
    transcriptArea->setMinimumWidth(0);
    transcriptArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *areaLayout = vbox(transcriptArea, 0, 0, 0, 0, 0);
    areaLayout->addWidget(emptyPane, 1);
    areaLayout->addWidget(transcript, 1);

    composerDock = named<QWidget>(this, "chatComposerDock");
    composerDock->setMinimumWidth(0);
    composerDock->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    composerDockLayout = hbox(composerDock, 12, 4, 12, 12, 0);
    composerColumn = named<QWidget>(composerDock, "chatComposerColumn");
    composerColumn->setMinimumWidth(0);
    composerColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    composerDockLayout->addStretch(0);
    composerDockLayout->addWidget(composerColumn, 1);
    composerDockLayout->addStretch(0);
    auto *columnLayout = vbox(composerColumn, 0, 0, 0, 0, 8);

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
    debugLogTail->document()->setMaximumBlockCount(120);
    debugLogTail->setMaximumHeight(110);
    debugLogTail->setLineWrapMode(QPlainTextEdit::NoWrap);
    debugLogTail->setVisible(false);
    debugLayout->addLayout(debugHeader);
    debugLayout->addWidget(debugStepsLabel);
    debugLayout->addWidget(debugLogTail);
    debugLogWatch = services.workspaceWatch;

    permissionCard = new ChatPermissionCard(services.permissionEngine, services.settings,
                                            services.agentModes, conversationId, composerColumn);
    connect(permissionCard, &ChatPermissionCard::contentChanged, this, &ChatPage::relayoutComposer);
    connect(permissionCard, &ChatPermissionCard::mcpSignInRequested, this,
            &ChatPage::mcpSettingsRequested);
    connect(permissionCard, &ChatPermissionCard::planConfirmShown, this, [this] {
        planReady = true;
        refreshPlanPanel();
    });
    connect(permissionCard, &ChatPermissionCard::modeAskAllowed, this, [this](bool planConfirm) {
        if (planConfirm) {
            if (planStrip)
                planStrip->setVisible(false);
            planReady = false;
        }
        QTimer::singleShot(50, this, [this] { syncModeComboFromStore(); });
    });

    queueStrip = new ChatQueueStrip(services.agentSessions, conversationId,
                                    [this] { return busy; }, composerColumn);
    connect(queueStrip, &ChatQueueStrip::contentChanged, this, &ChatPage::relayoutComposer);
    connect(queueStrip, &ChatQueueStrip::drainRequested, this, &ChatPage::drainQueuedPrompt);
    connect(queueStrip, &ChatQueueStrip::editRequested, this, &ChatPage::beginEditQueuedAt);

    reviewStrip = new ChatReviewStrip(services, conversationId, composerColumn);
    connect(reviewStrip, &ChatReviewStrip::contentChanged, this, &ChatPage::relayoutComposer);
    connect(reviewStrip, &ChatReviewStrip::diffRequested, this, &ChatPage::diffRequested);
    connect(reviewStrip, &ChatReviewStrip::openRequested, this,
            [this](const QString &path) { emit openCitationRequested(path, 1); });

    checkpoints = new ChatCheckpoints(services, conversationId, transcript, reviewStrip,
                                      [this] { return busy; }, this);
    connect(checkpoints, &ChatCheckpoints::lineAppended, this, &ChatPage::appendLine);
    connect(checkpoints, &ChatCheckpoints::fileApplied, this, &ChatPage::fileAppliedRequested);
    connect(checkpoints, &ChatCheckpoints::diffRequested, this, &ChatPage::diffRequested);
    connect(checkpoints, &ChatCheckpoints::conversationForked, this, &ChatPage::conversationForked);

    composerShell = named<QWidget>(composerColumn, "chatComposerShell");
    composerShell->setAttribute(Qt::WA_StyledBackground);
    composerShell->setAttribute(Qt::WA_Hover);
    auto *shellLayout = vbox(composerShell, 0, 0, 0, 0, 0);
    attachPillsWrap = named<QWidget>(composerShell, "chatAttachPillsWrap");
    attachPillsWrap->setVisible(false);
    auto *wrapLayout = vbox(attachPillsWrap, 12, 8, 12, 0, 0);
    attachPills = named<QWidget>(attachPillsWrap, "chatAttachPills");
    attachPills->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    attachPills->setVisible(false);
    attachPillsLayout = new ChatFlowLayout(attachPills, 0, 4, 4);
    wrapLayout->addWidget(attachPills);

    promptEdit = named<QPlainTextEdit>(composerShell, "chatPrompt");
    promptEdit->setTabChangesFocus(true);
    promptEdit->setFrameShape(QFrame::NoFrame);
    promptEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    promptEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    promptEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    promptEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    promptEdit->document()->setDocumentMargin(0);
    {
        QPalette palette = promptEdit->palette();
        const QColor placeholder(138, 137, 131);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::PlaceholderText, placeholder);
        promptEdit->setPalette(palette);
    }
    promptEdit->installEventFilter(this);
    composerShell->installEventFilter(this);
    promptEdit->viewport()->installEventFilter(this);
    composerHeightTimer = new QTimer(this);
    composerHeightTimer->setSingleShot(true);
    composerHeightTimer->setInterval(0);

    composerToolbar = named<QWidget>(composerShell, "chatComposerToolbar");
    auto *toolbarLayout = vbox(composerToolbar, 12, 7, 12, 10, 5);
    toolbarTopRow = new QHBoxLayout;
    toolbarTopRow->setContentsMargins(0, 0, 0, 0);
    toolbarTopRow->setSpacing(6);
    toolbarBottomRow = new QHBoxLayout;
    toolbarBottomRow->setContentsMargins(0, 0, 0, 0);
    toolbarBottomRow->setSpacing(6);
    toolbarLayout->addLayout(toolbarTopRow);
    toolbarLayout->addLayout(toolbarBottomRow);

    modeCombo = named<QComboBox>(composerShell, "chatModeCombo");
    modeCombo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    modeCombo->setMinimumWidth(0);
    modeCombo->setFrame(false);
    for (const char *id : {"agent", "plan", "ask", "debug"})
        modeCombo->addItem(QIcon(), QString(), QString::fromLatin1(id));
    {
        const QString stored = services.agentModes ? services.agentModes->mode(conversationId)
                                                   : QStringLiteral("agent");
        const QString lookup = stored == QLatin1String("chat") ? QStringLiteral("ask") : stored;
        const int index = modeCombo->findData(lookup, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        modeCombo->setCurrentIndex(index >= 0 ? index : 0);
    }

    modelTrigger = new ModelPickerTrigger(services.modelCatalog, composerShell);
    modelTrigger->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    modelTrigger->setMinimumWidth(0);
    if (services.settings && services.agentSessions) {
        modelTrigger->setSettings(services.settings);
        const ConversationRecord *record = services.agentSessions->session(conversationId);
        modelTrigger->setSelectedId(record && !record->model.isEmpty() ? record->model
                                                                       : services.settings->aiModel());
    }

    effortLabel = named<QLabel>(composerShell, "chatModelEffortLabel");
    effortLabel->setText(tr("Reasoning"));
    effortCombo = named<QComboBox>(composerShell, "chatModelEffortCombo");
    effortCombo->setToolTip(tr("Reasoning effort for the selected model"));
    effortCombo->setAccessibleName(tr("Reasoning effort"));
    for (const QString &id : ModelSelection::effortIds())
        effortCombo->addItem(ModelSelection::effortLabel(id), id);
    fastButton = named<QToolButton>(composerShell, "chatModelFastButton");
    fastButton->setCursor(Qt::PointingHandCursor);
    fastButton->setCheckable(true);
    connect(effortCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i < 0 || !services.settings)
            return;
        const QString model = selectedModelId();
        const QString value = effortCombo->itemData(i).toString();
        if (ModelSelection::isAutoId(model))
            services.settings->setAutoOptimizeFor(value);
        else
            services.settings->setModelEffort(model, value);
    });
    connect(fastButton, &QToolButton::toggled, this, [this](bool on) {
        const QString model = selectedModelId();
        if (!ModelSelection::isAutoId(model) && services.settings)
            services.settings->setModelFast(model, on);
    });
    refreshComposerModelControls();

    contextRing = new ContextUsageRing(services.themeManager, composerShell);

    attachButton = named<QToolButton>(composerShell, "chatAttachButton");
    styleComposerIconButton(attachButton);
    overflowButton = named<QToolButton>(composerShell, "chatOverflowButton");
    styleComposerIconButton(overflowButton);
    overflowButton->setPopupMode(QToolButton::DelayedPopup);
    overflowMenu = new QMenu(overflowButton);
    applyComposerToolIcons();

    sendButton = pointingButton(composerShell, "chatSendButton");
    sendButton->setFixedSize(32, 32);
    sendButton->setFlat(true);
    stopButton = pointingButton(composerShell, "chatStopButton");
    stopButton->setFixedSize(32, 32);
    stopButton->setFlat(true);
    stopButton->setVisible(false);
    continueButton = pointingButton(composerShell, "ghostButton");
    continueButton->setVisible(false);
    restoreCheckpointButton = pointingButton(composerShell, "ghostButton");
    restoreCheckpointButton->setVisible(false);

    modelControls = named<QWidget>(composerToolbar, "chatModelControls");
    modelControls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    modelControls->setProperty("besideModel", true);
    auto *controlsLayout = hbox(modelControls, 0, 0, 0, 0, 5);
    for (QWidget *w : {static_cast<QWidget *>(effortLabel), static_cast<QWidget *>(effortCombo),
                       static_cast<QWidget *>(fastButton)}) {
        w->setParent(modelControls);
        controlsLayout->addWidget(w, 0, Qt::AlignVCenter);
    }

    toolbarTopRow->addWidget(modeCombo);
    toolbarTopRow->addWidget(modelTrigger);
    toolbarTopRow->addWidget(modelControls, 0, Qt::AlignVCenter);
    toolbarTopRow->addStretch(1);
    toolbarTopRow->addWidget(contextRing, 0, Qt::AlignVCenter);
    auto *iconCluster = named<QWidget>(composerToolbar, "chatComposerIconCluster");
    iconCluster->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *clusterLayout = hbox(iconCluster, 0, 0, 0, 0, 2);
    clusterLayout->addWidget(attachButton);
    clusterLayout->addWidget(overflowButton);
    toolbarBottomRow->addStretch(1);
    toolbarBottomRow->addWidget(iconCluster, 0, Qt::AlignVCenter);
    toolbarBottomRow->addWidget(sendButton);
    toolbarBottomRow->addWidget(stopButton);

    shellLayout->addWidget(attachPillsWrap);
    shellLayout->addWidget(promptEdit);
    shellLayout->addWidget(composerToolbar);

    columnLayout->addWidget(todoStrip);
    columnLayout->addWidget(planStrip);
    columnLayout->addWidget(debugStrip);
    columnLayout->addWidget(permissionCard);
    columnLayout->addWidget(reviewStrip);
    columnLayout->addWidget(queueStrip);
    columnLayout->addWidget(composerShell);

    connect(todoToggleButton, &QToolButton::clicked, this, &ChatPage::toggleTodoList);
    connect(planOpenButton, &QPushButton::clicked, this, &ChatPage::openLatestPlan);
    connect(planBuildButton, &QPushButton::clicked, this, &ChatPage::buildLatestPlan);
    connect(debugOpenLogButton, &QPushButton::clicked, this, &ChatPage::openDebugLog);
    if (WorkspaceWatch *watch = debugLogWatch) {
        connect(watch, &WorkspaceWatch::entryChanged, this, [this](const QObject *owner, const QString &) {
            if (owner == this)
                refreshDebugLogTail();
        });
        // The page's entries end with it, so a later object at its address never hears them.
        connect(this, &QObject::destroyed, watch, [watch, owner = static_cast<QObject *>(this)] {
            watch->unwatchEntries(owner);
        });
    }
    connect(promptEdit, &QPlainTextEdit::textChanged, this, &ChatPage::onComposerTextChanged);
    connect(composerHeightTimer, &QTimer::timeout, this, &ChatPage::syncComposerHeight);
    connect(promptEdit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, [this] { composerHeightTimer->start(); });
    connect(promptEdit, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (mentionPopup && mentionPopup->isOpen())
            updateMentionPopup();
    });
    if (services.settings)
        connect(services.settings, &AppSettings::aiSettingsChanged, this, &ChatPage::refreshModelTrigger);
    connect(modelTrigger, &ModelPickerTrigger::pickerRequested, this, &ChatPage::openModelPicker);
    if (services.modelCatalog)
        connect(services.modelCatalog, &ModelCatalog::changed, this, &ChatPage::refreshModelTrigger);
    connect(sendButton, &QPushButton::clicked, this, &ChatPage::sendPrompt);
    connect(stopButton, &QPushButton::clicked, this, &ChatPage::cancelActive);
    connect(continueButton, &QPushButton::clicked, this, &ChatPage::resumeAfterCancel);
    connect(restoreCheckpointButton, &QPushButton::clicked, this, &ChatPage::undoLastAgentTurn);
    connect(attachButton, &QToolButton::clicked, this, &ChatPage::pickAttachment);
    connect(overflowMenu, &QMenu::aboutToShow, this, &ChatPage::rebuildOverflowMenu);
    connect(overflowButton, &QToolButton::clicked, this, &ChatPage::popupOverflowMenu);
    connect(modeCombo, &QComboBox::currentIndexChanged, this, &ChatPage::onModeChanged);

    pageLayout->addWidget(bannerLabel, 0);
    pageLayout->addWidget(transcriptArea, 1);
    pageLayout->addWidget(composerDock, 0);

    applyModeChrome();
    syncComposerHeight();
    relayoutComposer();
    syncEmptyComposerChrome();
}

void ChatPage::retranslateUi()
{
    sendButton->setText(QStringLiteral("↑"));
    sendButton->setToolTip(tr("Send (Enter) · New line (Shift+Enter)"));
    stopButton->setText(QStringLiteral("■"));
    stopButton->setToolTip(tr("Stop"));
    continueButton->setText(tr("Continue"));
    restoreCheckpointButton->setText(tr("Restore Checkpoint"));
    restoreCheckpointButton->setToolTip(
        tr("Undo the latest agent file changes (same as restoring the last checkpoint)"));
    attachButton->setToolTip(tr("Attach file"));
    overflowButton->setToolTip(tr("More"));
    permissionCard->retranslateUi();
    promptEdit->setPlaceholderText(tr("Plan, search, build anything…"));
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
    modeCombo->setItemText(0, tr("Agent"));
    modeCombo->setItemText(1, tr("Plan"));
    modeCombo->setItemText(2, tr("Ask"));
    modeCombo->setItemText(3, tr("Debug"));
    fastButton->setText(tr("Fast"));
    fastButton->setAccessibleName(tr("Fast mode"));
    fastButton->setAccessibleDescription(tr("Toggle fast mode for the selected model"));
    // The model's name ("Auto"), the effort or goal choices and the fast button's tip.
    refreshModelTrigger();
    transcript->retranslateRows();
    refreshAttachmentsLabel();
    refreshChrome();
    refreshDebugPanel();
}

void ChatPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (width() >= 48)
        relayoutComposer();
}

void ChatPage::applyComposerToolIcons()
{
    if (attachButton)
        attachButton->setIcon(composerToolIcon(&ChatPage::paintAttachIcon, services.themeManager));
    if (overflowButton)
        overflowButton->setIcon(composerToolIcon(&ChatPage::paintMoreIcon, services.themeManager));
}

void ChatPage::paintAttachIcon(QPainter &painter, const QRectF &r)
{
    const double cx = r.x() + r.width() / 2;
    const double cy = r.y() + r.height() / 2;
    painter.drawLine(QPointF(cx, r.y() + 0.16 * r.height()),
                     QPointF(cx, r.y() + r.height() - 0.16 * r.height()));
    painter.drawLine(QPointF(r.x() + 0.16 * r.width(), cy),
                     QPointF(r.x() + r.width() - 0.16 * r.width(), cy));
}

void ChatPage::paintMoreIcon(QPainter &painter, const QRectF &r)
{
    const double d = 2.7;
    const double cx = r.x() + r.width() / 2;
    const double cy = r.y() + r.height() / 2;
    const QColor color = painter.pen().color();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (double x : {cx - 0.28 * r.width(), cx, cx + 0.28 * r.width()})
        painter.drawEllipse(QRectF(x - d / 2, cy - d / 2, d, d));
    painter.restore();
}

void ChatPage::toggleTodoList()
{
    todosExpanded = !todosExpanded;
    todoList->setVisible(todosExpanded);
    todoToggleButton->setText(todosExpanded ? QStringLiteral("⌄") : QStringLiteral("›"));
}

QPoint ChatPage::overflowMenuPoint(int buttonWidth, const QSize &menuSize)
{
    return QPoint(buttonWidth - std::max(buttonWidth, menuSize.width()), -menuSize.height() - 4);
}

void ChatPage::popupOverflowMenu()
{
    if (!overflowMenu || !overflowButton)
        return;
    rebuildOverflowMenu();
    const QPoint local = overflowMenuPoint(overflowButton->width(), overflowMenu->sizeHint());
    overflowMenu->popup(overflowButton->mapToGlobal(local));
}
