/*
 * Builds the chat input box and keeps it in step with the page around it: attachment pills on top,
 * the prompt in the middle, two toolbar rows below. Clicks are passed on to the outside, while the
 * free height and whether a turn is running are asked of page. Document size changes and
 * scheduleHeightSync() start a zero-interval timer whose timeout fits the prompt's height to its
 * text. buildUi() leaves many texts blank, so retranslateUi() has to follow it. Draft saving runs
 * on a second timer and is held back by suppressDraftSave while code replaces the text.
 */
#include "ui/chat/ChatComposer.h"

#include "agent/AgentModeStore.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatFlowLayout.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "ui/chat/ComposerLayout.h"
#include "ui/chat/MentionPopup.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ContextUsageRing.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/WorkspaceService.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace ChatWidgetBuild;

namespace {

using GlyphPainter = std::function<void(QPainter &, const QRectF &)>;

// Draws the glyph once per icon mode on a canvas of 16 by 16 logical units. The pixmap gets as
// many device pixels as the screen ratio needs, so a ratio of 1.25 gives a side of 20, while the
// glyph's coordinates stay the same.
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
    // Alpha values out of 255 for the theme's text colour: 153 is 60 percent at rest, 230 about 90
    // percent when active or selected, and 64 about 25 percent when disabled.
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

// Pixels of the laid-out text. A plain-text document measures its height in lines, so its
// blocks are summed instead.
qreal documentPixelHeight(QTextDocument *document)
{
    auto *plain = qobject_cast<QPlainTextDocumentLayout *>(document->documentLayout());
    if (!plain)
        return document->size().height();
    qreal height = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        height += plain->blockBoundingRect(block).height();
    return height;
}

} // namespace

// The parameters carry the members' names, so inside this body page means the parameter that has
// been moved from; the methods called from here see the member.
ChatComposer::ChatComposer(const ChatServices &services, const QString &conversationId, Page page,
                           QWidget *parent)
    : QWidget(parent), services(services), conversationId(conversationId), page(std::move(page))
{
    setObjectName(QStringLiteral("chatComposerShell"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);

    // Starting a running timer again pushes its timeout back, so persistDraft() runs 450 ms after
    // the last start and not once per start.
    draftSaveTimer = new QTimer(this);
    draftSaveTimer->setSingleShot(true);
    draftSaveTimer->setInterval(450);
    connect(draftSaveTimer, &QTimer::timeout, this, &ChatComposer::persistDraft);

    buildUi();

    if (services.themeManager)
        connect(services.themeManager, &ThemeManager::effectiveThemeChanged, this,
                &ChatComposer::applyToolIcons);
    if (services.settings)
        connect(services.settings, &AppSettings::preferenceChanged, this, [this](const QString &id) {
            if (id == QLatin1String("enabled_models") || id == QLatin1String("default_model")
                || id == QLatin1String("cloud_default_model"))
                refreshCloudCatalog();
        });
    if (services.workspaceService)
        connect(services.workspaceService, &WorkspaceService::workspaceChanged, this, [this] {
            ensureMentionPopup();
            scheduleMentionIndexRebuild();
        });
    ensureMentionPopup();
}

void ChatComposer::buildUi()
{
    auto *shellLayout = vbox(this, 0, 0, 0, 0, 0);
    attachPillsWrap = named<QWidget>(this, "chatAttachPillsWrap");
    // While hidden, the strip counts as empty in the shell layout, which keeps it out of the sum
    // in syncPromptHeight().
    attachPillsWrap->setVisible(false);
    auto *wrapLayout = vbox(attachPillsWrap, 12, 8, 12, 0, 0);
    attachPills = named<QWidget>(attachPillsWrap, "chatAttachPills");
    attachPills->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    attachPills->setVisible(false);
    attachPillsLayout = new ChatFlowLayout(attachPills, 0, 4, 4);
    wrapLayout->addWidget(attachPills);

    promptEdit = named<QPlainTextEdit>(this, "chatPrompt");
    promptEdit->setTabChangesFocus(true);
    promptEdit->setFrameShape(QFrame::NoFrame);
    promptEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    promptEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    promptEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    promptEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With no document margin, the padding around the text comes from the editor's contents
    // margins, which syncPromptHeight() adds to the text height.
    promptEdit->document()->setDocumentMargin(0);
    {
        QPalette palette = promptEdit->palette();
        const QColor placeholder(138, 137, 131);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::PlaceholderText, placeholder);
        promptEdit->setPalette(palette);
    }
    promptEdit->installEventFilter(this);
    installEventFilter(this);
    // A scroll area receives its mouse and drop events on the viewport, so a filter on the editor
    // alone would miss them.
    promptEdit->viewport()->installEventFilter(this);
    composerHeightTimer = new QTimer(this);
    composerHeightTimer->setSingleShot(true);
    // Fires once control is back in the event loop, so several starts in a row end in a single
    // syncPromptHeight().
    composerHeightTimer->setInterval(0);

    composerToolbar = named<QWidget>(this, "chatComposerToolbar");
    auto *toolbarLayout = vbox(composerToolbar, 12, 7, 12, 10, 5);
    toolbarTopRow = new QHBoxLayout;
    toolbarTopRow->setContentsMargins(0, 0, 0, 0);
    toolbarTopRow->setSpacing(6);
    toolbarBottomRow = new QHBoxLayout;
    toolbarBottomRow->setContentsMargins(0, 0, 0, 0);
    toolbarBottomRow->setSpacing(6);
    toolbarLayout->addLayout(toolbarTopRow);
    toolbarLayout->addLayout(toolbarBottomRow);

    modeCombo = named<QComboBox>(this, "chatModeCombo");
    modeCombo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    modeCombo->setMinimumWidth(0);
    modeCombo->setFrame(false);
    // The ids are kept as item data, and the texts stay blank until retranslateUi() sets them by
    // position. A new or moved mode therefore has to get the same index in both places.
    for (const char *id : {"agent", "plan", "ask", "debug"})
        modeCombo->addItem(QIcon(), QString(), QString::fromLatin1(id));
    {
        const QString stored = services.agentModes ? services.agentModes->mode(conversationId)
                                                   : QStringLiteral("agent");
        // A stored "chat" is shown as "ask". An id that is not in the list gives index -1 and
        // falls back to entry 0, "agent".
        const QString lookup = stored == QLatin1String("chat") ? QStringLiteral("ask") : stored;
        const int index = modeCombo->findData(lookup, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        modeCombo->setCurrentIndex(index >= 0 ? index : 0);
    }

    modelTrigger = new ModelPickerTrigger(services.modelCatalog, this);
    modelTrigger->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    modelTrigger->setMinimumWidth(0);
    // The conversation's own model wins; the one from the settings serves when there is no record
    // or the record's model is empty.
    if (services.settings && services.agentSessions) {
        modelTrigger->setSettings(services.settings);
        const ConversationRecord *record = services.agentSessions->session(conversationId);
        modelTrigger->setSelectedId(record && !record->model.isEmpty() ? record->model
                                                                       : services.settings->aiModel());
    }

    effortLabel = named<QLabel>(this, "chatModelEffortLabel");
    effortLabel->setText(tr("Reasoning"));
    effortCombo = named<QComboBox>(this, "chatModelEffortCombo");
    effortCombo->setToolTip(tr("Reasoning effort for the selected model"));
    effortCombo->setAccessibleName(tr("Reasoning effort"));
    // Filled before the connection below: adding the first item moves the current index from -1 to
    // 0, which would otherwise be stored as a choice.
    for (const QString &id : ModelSelection::effortIds())
        effortCombo->addItem(ModelSelection::effortLabel(id), id);
    fastButton = named<QToolButton>(this, "chatModelFastButton");
    fastButton->setCursor(Qt::PointingHandCursor);
    fastButton->setCheckable(true);
    // With the automatic model selected, the value is saved as what to optimize for, otherwise as
    // the effort of that one model. An index of -1 means no selection and is ignored.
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
    // Toggles are not stored for the automatic model, and refreshEnabledStates() disables the
    // button for it as well.
    connect(fastButton, &QToolButton::toggled, this, [this](bool on) {
        const QString model = selectedModelId();
        if (!ModelSelection::isAutoId(model) && services.settings)
            services.settings->setModelFast(model, on);
    });
    refreshModelControls();

    contextRing = new ContextUsageRing(services.themeManager, this);

    attachButton = named<QToolButton>(this, "chatAttachButton");
    styleComposerIconButton(attachButton);
    overflowButton = named<QToolButton>(this, "chatOverflowButton");
    styleComposerIconButton(overflowButton);
    overflowButton->setPopupMode(QToolButton::DelayedPopup);
    // The button owns the menu but is not given it with setMenu(), because popupOverflowMenu()
    // opens it from the click and works out the place itself.
    overflowMenu = new QMenu(overflowButton);
    applyToolIcons();

    sendButton = pointingButton(this, "chatSendButton");
    sendButton->setFixedSize(32, 32);
    sendButton->setFlat(true);
    stopButton = pointingButton(this, "chatStopButton");
    stopButton->setFixedSize(32, 32);
    stopButton->setFlat(true);
    stopButton->setVisible(false);
    continueButton = pointingButton(this, "ghostButton");
    continueButton->setVisible(false);
    restoreCheckpointButton = pointingButton(this, "ghostButton");
    restoreCheckpointButton->setVisible(false);

    modelControls = named<QWidget>(composerToolbar, "chatModelControls");
    modelControls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Records which toolbar row holds the controls. It must agree with the row they are added to
    // below, since applyWidthRules() moves them only when this value differs from its rule.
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
    // Send and stop are neighbours in the row, and syncTurnControls() shows exactly one of them,
    // so they look like one button that changes.
    toolbarBottomRow->addWidget(sendButton);
    toolbarBottomRow->addWidget(stopButton);

    shellLayout->addWidget(attachPillsWrap);
    shellLayout->addWidget(promptEdit);
    shellLayout->addWidget(composerToolbar);

    connect(promptEdit, &QPlainTextEdit::textChanged, this, &ChatComposer::onTextChanged);
    connect(composerHeightTimer, &QTimer::timeout, this, &ChatComposer::syncPromptHeight);
    // Deferred, so that the height does not change in the middle of the document's own layout.
    // syncPromptHeight() can raise this signal again by setting the text width; the next run finds
    // the width already set, so this does not go on forever.
    connect(promptEdit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, [this] { composerHeightTimer->start(); });
    connect(promptEdit, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (mentionPopup && mentionPopup->isOpen())
            updateMentionPopup();
    });
    if (services.settings)
        connect(services.settings, &AppSettings::aiSettingsChanged, this, &ChatComposer::refreshModelTrigger);
    connect(modelTrigger, &ModelPickerTrigger::pickerRequested, this, &ChatComposer::openModelPicker);
    if (services.modelCatalog)
        connect(services.modelCatalog, &ModelCatalog::changed, this, &ChatComposer::refreshModelTrigger);
    connect(sendButton, &QPushButton::clicked, this, &ChatComposer::sendRequested);
    connect(stopButton, &QPushButton::clicked, this, &ChatComposer::stopRequested);
    connect(continueButton, &QPushButton::clicked, this, &ChatComposer::continueRequested);
    connect(restoreCheckpointButton, &QPushButton::clicked, this,
            &ChatComposer::restoreCheckpointRequested);
    connect(attachButton, &QToolButton::clicked, this, &ChatComposer::pickAttachment);
    // On a click moreMenuWanted goes out twice, first from popupOverflowMenu() and again as the
    // menu opens, so whatever fills the menu must replace its actions and not add to them.
    connect(overflowMenu, &QMenu::aboutToShow, this, &ChatComposer::moreMenuWanted);
    connect(overflowButton, &QToolButton::clicked, this, &ChatComposer::popupOverflowMenu);
    // Connected last, so that filling the combo and restoring the stored mode above are not taken
    // for a user's choice.
    connect(modeCombo, &QComboBox::currentIndexChanged, this, &ChatComposer::onModeChanged);
}

void ChatComposer::retranslateUi()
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
    promptEdit->setPlaceholderText(tr("Plan, search, build anything…"));
    modeCombo->setItemText(0, tr("Agent"));
    modeCombo->setItemText(1, tr("Plan"));
    modeCombo->setItemText(2, tr("Ask"));
    modeCombo->setItemText(3, tr("Debug"));
    fastButton->setText(tr("Fast"));
    fastButton->setAccessibleName(tr("Fast mode"));
    fastButton->setAccessibleDescription(tr("Toggle fast mode for the selected model"));
    // The model's name ("Auto"), the effort or goal choices and the fast button's tip.
    refreshModelTrigger();
    refreshAttachmentsLabel();
}

QString ChatComposer::promptText() const
{
    return promptEdit ? promptEdit->toPlainText() : QString();
}

void ChatComposer::focusPrompt()
{
    if (promptEdit)
        promptEdit->setFocus(Qt::OtherFocusReason);
}

void ChatComposer::setPromptText(const QString &text)
{
    promptEdit->setPlainText(text);
}

void ChatComposer::fillPrompt(const QString &text)
{
    // textChanged is emitted inside setPlainText(), so the flag is up while its handler runs. The
    // former value is put back, not false, so a call made while saving is already suppressed does
    // not end that suppression early.
    const bool suppressed = suppressDraftSave;
    suppressDraftSave = true;
    promptEdit->setPlainText(text);
    suppressDraftSave = suppressed;
    promptEdit->moveCursor(QTextCursor::End);
}

void ChatComposer::clearPrompt()
{
    promptEdit->clear();
}

// Spaces and line breaks alone do not count as text, but an attachment counts without any.
// Mentions by themselves are not content. refreshEnabledStates() relies on this to enable the send
// button.
bool ChatComposer::hasContent() const
{
    return !promptText().trimmed().isEmpty() || !attachments.isEmpty();
}

void ChatComposer::clearQueued()
{
    // No draft on the queue paths: the prompt lives in the queue now.
    draftSaveTimer->stop();
    const bool suppressed = suppressDraftSave;
    suppressDraftSave = true;
    promptEdit->clear();
    suppressDraftSave = suppressed;
    attachments.clear();
    mentions.clear();
    refreshAttachmentsLabel();
    syncPromptHeight();
}

void ChatComposer::clearSent()
{
    promptEdit->clear();
    attachments.clear();
    // A chosen terminal or chat would otherwise ride along, unseen, with every later prompt.
    mentions.clear();
    refreshAttachmentsLabel();
    // Saved at once and last, when the text, the attachments and the mentions are already empty.
    // clearQueued() leaves this step out.
    persistDraft();
}

void ChatComposer::applyWidthRules(int c)
{
    const ComposerLayout::ControlRules rules =
        ComposerLayout::controlRules(c, ModelSelection::isAutoId(selectedModelId()));
    setMaximumWidthIfChanged(modelTrigger, rules.triggerMaxWidth);
    setMaximumWidthIfChanged(modeCombo, rules.modeMaxWidth);
    setTextIfChanged(effortLabel, rules.effortLabelText);
    setShownIfChanged(effortLabel, rules.effortLabelVisible);
    setMaximumWidthIfChanged(effortCombo, rules.effortComboMaxWidth);
    if (effortCombo) {
        // The item is found by its id, as its text varies with the rules. The id itself stays, so
        // the effort that gets stored is not affected.
        for (int i = 0; i < effortCombo->count(); ++i) {
            if (effortCombo->itemData(i).toString() == QLatin1String("xhigh")
                && effortCombo->itemText(i) != rules.xhighText)
                effortCombo->setItemText(i, rules.xhighText);
        }
    }
    setMaximumWidthIfChanged(fastButton, rules.fastMaxWidth);
    setShownIfChanged(overflowButton, true);
    setShownIfChanged(continueButton, false);
    setShownIfChanged(restoreCheckpointButton, false);

    // The controls move only when the rule differs from the recorded row, so repeated calls with
    // the same outcome leave both rows alone.
    if (modelControls && toolbarTopRow && toolbarBottomRow
        && modelControls->property("besideModel").toBool() != rules.besideModel) {
        for (QHBoxLayout *row : {toolbarTopRow, toolbarBottomRow}) {
            const int at = row->indexOf(modelControls);
            // takeAt() hands over the layout item, which is deleted here; modelControls itself
            // stays alive and is inserted again below.
            if (at >= 0)
                delete row->takeAt(at);
        }
        // Index 2 is the place right after the mode combo and the model trigger, where buildUi()
        // put the controls; std::min() covers a shorter row.
        if (rules.besideModel)
            toolbarTopRow->insertWidget(std::min(2, toolbarTopRow->count()), modelControls, 0,
                                        Qt::AlignVCenter);
        else
            toolbarBottomRow->insertWidget(0, modelControls, 0, Qt::AlignVCenter);
        modelControls->setProperty("besideModel", rules.besideModel);
        repolish(modelControls);
    }
    setShownIfChanged(contextRing, rules.contextRingVisible);
}

void ChatComposer::scheduleHeightSync()
{
    if (!promptEdit)
        return;
    if (composerHeightTimer)
        composerHeightTimer->start();
    else
        syncPromptHeight();
}

void ChatComposer::syncPromptHeight()
{
    if (!promptEdit)
        return;
    // A line spacing of 17 gives a minimum of 39; a font with lines lower than 16 gives 38.
    const int minimum = std::max(16, promptEdit->fontMetrics().lineSpacing()) + 22;

    // What the shell holds besides the prompt, from the items' size hints: the shell's
    // current height shrinks with the page, and a limit taken from a squeezed shell would let
    // the prompt grow over its own toolbar.
    int chrome = 44;
    if (layout() && promptEdit->height() > 0) {
        QLayout *shellLayout = layout();
        const QMargins m = shellLayout->contentsMargins();
        chrome = m.top() + m.bottom();
        int items = 0;
        for (int i = 0; i < shellLayout->count(); ++i) {
            QLayoutItem *item = shellLayout->itemAt(i);
            if (item->isEmpty())
                continue;
            ++items;
            if (item->widget() != promptEdit)
                chrome += item->sizeHint().height();
        }
        chrome += std::max(0, items - 1) * std::max(0, shellLayout->spacing());
    }
    // With 300 of room and 90 of chrome the limit is 210. With only 150 of room 60 would remain,
    // so the lower bound of 96 applies, and a very tall page stops at 420.
    const int maximum = std::clamp(page.shellRoom() - chrome, 96, 420);

    QTextDocument *document = promptEdit->document();
    const int viewportWidth = promptEdit->viewport()->width();
    // Only a new width: setting the same one would lay the text out again for nothing.
    if (viewportWidth > 0 && document->textWidth() != viewportWidth)
        document->setTextWidth(viewportWidth);
    // The text and the prompt's padding, which the style sheet gives as its contents margins,
    // and one pixel: the editor shows its scroll bar unless its viewport is taller than the text.
    const QMargins margins = promptEdit->contentsMargins();
    const int wanted = int(std::ceil(documentPixelHeight(document))) + margins.top()
                       + margins.bottom() + 1;

    // With a minimum of 39 and a maximum of 210, wanted heights of 34, 68 and 917 give 39, 68 and
    // 210; text beyond the maximum scrolls. The minimum is applied last, so it wins if a large
    // font lifts it above the maximum.
    const int h = std::max(std::min(wanted, maximum), minimum);
    // All three have to agree: the height alone could match while the limits still let the layout
    // change it.
    if (promptEdit->height() != h || promptEdit->minimumHeight() != h
        || promptEdit->maximumHeight() != h)
        promptEdit->setFixedHeight(h);
}

void ChatComposer::setEmptyChat(bool empty)
{
    const QVariant current = property("emptyChat");
    // A property that was never set counts as a change, so the first call sets it and repolishes
    // even for false.
    if (current.isValid() && current.toBool() == empty)
        return;
    setProperty("emptyChat", empty);
    repolish(this);
}

void ChatComposer::setShellFlag(const char *name, bool on)
{
    if (!name)
        return;
    // Unlike in setEmptyChat(), an unset flag reads as false here, so switching off a flag that
    // was never set does nothing. Style sheet rules on a property are not applied again by
    // themselves, hence the repolish after a change.
    if (property(name).toBool() == on)
        return;
    setProperty(name, on);
    repolish(this);
}

void ChatComposer::keepPromptWrapped()
{
    if (!promptEdit)
        return;
    if (promptEdit->lineWrapMode() != QPlainTextEdit::WidgetWidth)
        promptEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    if (promptEdit->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        promptEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (composerHeightTimer)
        composerHeightTimer->start();
}

void ChatComposer::syncTurnControls()
{
    const bool running = page.turnRunning();
    sendButton->setVisible(!running);
    stopButton->setVisible(running);
    stopButton->setEnabled(running);
    if (running)
        continueButton->hide();
}

// The prompt stays usable during a turn, while model, effort, mode and fast are locked. Sending
// depends on content and capacity and not on the running turn; syncTurnControls() swaps that
// button for stop instead.
void ChatComposer::refreshEnabledStates(bool capacityBlock)
{
    const bool running = page.turnRunning();
    if (sendButton)
        sendButton->setEnabled(hasContent() && !capacityBlock);
    if (promptEdit)
        promptEdit->setEnabled(true);
    if (modelTrigger)
        modelTrigger->setEnabled(!running);
    if (effortCombo)
        effortCombo->setEnabled(!running);
    if (modeCombo)
        modeCombo->setEnabled(!running);
    if (fastButton)
        fastButton->setEnabled(!running && !ModelSelection::isAutoId(selectedModelId()));
}

// The colours are baked into the pixmaps, so the icons have to be drawn again when the theme
// changes; the constructor connects this method to the theme manager for that.
void ChatComposer::applyToolIcons()
{
    if (attachButton)
        attachButton->setIcon(composerToolIcon(&ChatComposer::paintAttachIcon, services.themeManager));
    if (overflowButton)
        overflowButton->setIcon(composerToolIcon(&ChatComposer::paintMoreIcon, services.themeManager));
}

// Draws a plus sign. In the 13 unit box that starts at 1.5, the inset of 16 percent is 2.08, so
// both strokes run from 3.58 to 12.42 and cross at 8.
void ChatComposer::paintAttachIcon(QPainter &painter, const QRectF &r)
{
    const double cx = r.x() + r.width() / 2;
    const double cy = r.y() + r.height() / 2;
    painter.drawLine(QPointF(cx, r.y() + 0.16 * r.height()),
                     QPointF(cx, r.y() + r.height() - 0.16 * r.height()));
    painter.drawLine(QPointF(r.x() + 0.16 * r.width(), cy),
                     QPointF(r.x() + r.width() - 0.16 * r.width(), cy));
}

void ChatComposer::paintMoreIcon(QPainter &painter, const QRectF &r)
{
    const double d = 2.7;
    const double cx = r.x() + r.width() / 2;
    const double cy = r.y() + r.height() / 2;
    // Read before the pen is switched off: the dots are filled with the pen's colour, including
    // the alpha of the icon mode.
    const QColor color = painter.pen().color();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // In the same 13 unit box the centres are 4.36, 8 and 11.64, which leaves 0.94 between
    // neighbouring dots.
    for (double x : {cx - 0.28 * r.width(), cx, cx + 0.28 * r.width()})
        painter.drawEllipse(QRectF(x - d / 2, cy - d / 2, d, d));
    painter.restore();
}

// The point is relative to the button's top left corner. A button 24 wide and a menu of 180 by 200
// give (-156, -204): the right edges line up and 4 pixels stay free above the button. A menu
// narrower than the button gets x 0 and lines up on the left.
QPoint ChatComposer::overflowMenuPoint(int buttonWidth, const QSize &menuSize)
{
    return QPoint(buttonWidth - std::max(buttonWidth, menuSize.width()), -menuSize.height() - 4);
}

void ChatComposer::popupOverflowMenu()
{
    if (!overflowMenu || !overflowButton)
        return;
    // Filled first: the menu's size places it.
    emit moreMenuWanted();
    const QPoint local = overflowMenuPoint(overflowButton->width(), overflowMenu->sizeHint());
    overflowMenu->popup(overflowButton->mapToGlobal(local));
}
