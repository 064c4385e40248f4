// The inline permission card and its question form.

#include "ui/chat/ChatPermissionCard.h"

#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "ui/chat/PermissionCardContent.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shows one permission ask at a time, with its text, change preview or question form, and turns
// the clicked button into an answer for the permission engine. present() fills the card or queues
// the ask behind the one on show; resolve() builds the payload, posts it to the engine and calls
// clear(), which schedules the next queued ask. Asks resolved elsewhere arrive through the
// engine's askResolved signal and leave the card or the queue. An empty pendingAskId means that
// the card is free, and the methods rely on this.
bool isPendingInEngine(PermissionEngine *engine, const QString &askId)
{
    // With no engine to ask, a queued ask counts as still open, so it is shown rather than
    // dropped.
    if (!engine)
        return true;
    for (const PermissionAsk &ask : engine->pendingAsks()) {
        if (ask.askId == askId)
            return true;
    }
    return false;
}

} // namespace

using namespace ChatWidgetBuild;

ChatPermissionCard::ChatPermissionCard(PermissionEngine *permissionEngine, AppSettings *settings,
                                       AgentModeStore *modes, const QString &conversationId,
                                       QWidget *parent)
    : QWidget(parent)
    , permissionEngine(permissionEngine)
    , settings(settings)
    , modes(modes)
    , conversationId(conversationId)
{
    // The card is built once, hidden and without captions; present() fills it for each ask. The
    // buttons end up at the right edge in the order deny, always allow, allow.
    setObjectName(QStringLiteral("permissionCard"));
    // Styled like the plain widget it replaces.
    setAttribute(Qt::WA_StyledBackground);
    setVisible(false);
    auto *cardLayout = vbox(this, 10, 8, 10, 8, 8);
    permissionTitleLabel = named<QLabel>(this, "permissionCardTitle");
    permissionTitleLabel->setWordWrap(true);
    // What a write will change, as the transcript shows it afterwards: code, left to right.
    permissionDiffLabel = named<QLabel>(this, "permissionCardDiff");
    permissionDiffLabel->setTextFormat(Qt::PlainText);
    permissionDiffLabel->setLayoutDirection(Qt::LeftToRight);
    permissionDiffLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A fixed-width font keeps the columns of the changed code aligned.
    permissionDiffLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    permissionDiffLabel->setVisible(false);
    askQuestionHost = named<QWidget>(this, "askQuestionHost");
    askQuestionHost->setVisible(false);
    askQuestionLayout = vbox(askQuestionHost, 0, 0, 0, 0, 10);
    allowButton = pointingButton(this, "primaryButton");
    alwaysAllowButton = pointingButton(this, "ghostButton");
    alwaysAllowButton->setVisible(false);
    denyButton = pointingButton(this, "ghostButton");
    auto *cardButtons = new QHBoxLayout;
    cardButtons->addStretch(1);
    cardButtons->addWidget(denyButton);
    cardButtons->addWidget(alwaysAllowButton);
    cardButtons->addWidget(allowButton);
    cardLayout->addWidget(permissionTitleLabel);
    cardLayout->addWidget(permissionDiffLabel);
    cardLayout->addWidget(askQuestionHost);
    cardLayout->addLayout(cardButtons);

    connect(allowButton, &QPushButton::clicked, this, [this] { resolve(true, false); });
    connect(alwaysAllowButton, &QPushButton::clicked, this, [this] {
        // For an MCP sign-in this button only asks for the sign-in to begin. The ask is not
        // resolved here, so it stays pending on the card.
        const bool mcpSignIn = pendingAsk.context.value(QStringLiteral("interaction")).toString()
                                   == QLatin1String("mcp_auth")
                               || pendingAsk.tool == QLatin1String("McpAuth");
        if (mcpSignIn)
            emit mcpSignInRequested();
        else
            resolve(true, true);
    });
    connect(denyButton, &QPushButton::clicked, this, [this] { resolve(false, false); });
}

void ChatPermissionCard::retranslateUi()
{
    // These are general captions; present() replaces them with the wording of the ask it shows.
    allowButton->setText(tr("Allow"));
    alwaysAllowButton->setText(tr("Always Allow"));
    denyButton->setText(tr("Deny"));
}

// Takes a new ask or a newer copy of a known one. With ask "a" on the card, "b" is queued, a
// second "b" replaces the queued copy in its place, and a second "a" redraws the card. Each of
// these paths returns true.
bool ChatPermissionCard::present(const PermissionAsk &ask)
{
    followAskResolutions();
    if (!pendingAskId.isEmpty() && ask.askId != pendingAskId) {
        // One ask on the card at a time; the others wait their turn here.
        for (PermissionAsk &queued : askQueue) {
            if (queued.askId == ask.askId) {
                queued = ask;
                return true;
            }
        }
        askQueue.append(ask);
        return true;
    }

    // Set before the signals below are emitted, so a listener that calls currentAsk() or
    // hasPendingAsk() gets this ask.
    pendingAskId = ask.askId;
    pendingAsk = ask;
    clearAskQuestionUi();

    const PermissionCardContent content =
        PermissionCardContent::fromAsk(ask, modes ? modes->mode(conversationId) : QString());
    // Agent-chosen text: never read as markup.
    permissionTitleLabel->setTextFormat(Qt::PlainText);
    permissionTitleLabel->setText(content.text());
    permissionChangeLines = content.changeLines;
    permissionChangeCount = content.changeLineCount;
    permissionDiffLabel->setText(content.changePreview());
    // An ask without change lines hides the label, so no empty preview takes up room.
    permissionDiffLabel->setVisible(!permissionChangeLines.isEmpty());
    allowButton->setText(content.allowText);
    denyButton->setText(content.denyText);
    alwaysAllowButton->setText(content.alwaysText);
    alwaysAllowButton->setToolTip(content.alwaysTooltip);
    alwaysAllowButton->setVisible(content.alwaysVisible);

    if (content.kind == PermissionCardContent::Question) {
        // The form is rebuilt even for an ask that was already on the card, which sets each
        // question back to its first option.
        rebuildAskQuestionUi(ask.context.value(QStringLiteral("questions")).toArray());
        askQuestionHost->setVisible(true);
    } else {
        askQuestionHost->setVisible(false);
    }
    if (content.kind == PermissionCardContent::PlanConfirm)
        emit planConfirmShown();
    setVisible(true);
    emit contentChanged();
    return true;
}

// `always` matters only together with `allow`, and a question ignores it. A denial sends an empty
// payload.
void ChatPermissionCard::resolve(bool allow, bool always)
{
    if (pendingAskId.isEmpty()) {
        clear();
        return;
    }
    // Copied because clear() empties pendingAskId before the posted call below runs.
    const QString askId = pendingAskId;
    const PermissionCardContent content = PermissionCardContent::fromAsk(pendingAsk, QString());

    QJsonObject payload;
    if (allow) {
        // Tested before `always`, so a question is answered with the chosen options and records no
        // lasting permission.
        if (content.kind == PermissionCardContent::Question) {
            payload = collectAskAnswers();
        } else if (always) {
            if (content.kind == PermissionCardContent::ModeSwitch) {
                if (settings)
                    settings->setPreference(QStringLiteral("auto_approve_mode_transitions"), true);
            } else if (pendingAsk.permission == QLatin1String("network.access")
                       && content.kind != PermissionCardContent::McpAuth) {
                // For this session only; the account-wide preference stays with the settings page.
                if (permissionEngine)
                    permissionEngine->grant(QStringLiteral("network.access"), QStringLiteral("session"));
            } else {
                // Both the prefix and the whole trimmed command are recorded when present. For a
                // prefix "git" and a command " git status ", the payload carries "git", and
                // PrefRuntime is given "git" and then "git status". An ask with neither records
                // nothing here.
                if (!content.commandPrefix.isEmpty()) {
                    payload.insert(QStringLiteral("smart_always_prefix"), content.commandPrefix);
                    PrefRuntime::grantSmartCommandPrefixSession(content.commandPrefix);
                }
                const QString command = content.command.trimmed();
                if (!command.isEmpty())
                    PrefRuntime::grantSmartCommandSession(command);
            }
        }
        // Allow once answers this call and records nothing.
    }

    if (PermissionEngine *engine = permissionEngine) {
        // Posted, so the engines never run inside the click handler.
        QTimer::singleShot(0, this, [engine, askId, allow, payload] {
            engine->resolveAsk(askId, allow, nullptr, nullptr, payload);
        });
    }
    // Emitted while pendingAsk still holds the allowed ask, as clear() wipes it right after.
    if (allow
        && (content.kind == PermissionCardContent::ModeSwitch
            || content.kind == PermissionCardContent::PlanConfirm))
        emit modeAskAllowed(content.kind == PermissionCardContent::PlanConfirm);
    clear();
}

// Empties the card but keeps askQueue, so closing one ask leads on to the next. The next ask is
// posted rather than shown here, so the caller and the listeners of contentChanged() finish with
// the old ask first.
void ChatPermissionCard::clear()
{
    pendingAskId.clear();
    pendingAsk = PermissionAsk();
    clearAskQuestionUi();
    askQuestionHost->setVisible(false);
    alwaysAllowButton->setVisible(false);
    permissionChangeLines.clear();
    permissionChangeCount = 0;
    permissionDiffLabel->setVisible(false);
    setVisible(false);
    emit contentChanged();
    if (!askQueue.isEmpty())
        QTimer::singleShot(0, this, [this] { presentNextQueuedAsk(); });
}

// Called from each present(), but connects once: a second connection would run forgetResolvedAsk()
// twice for one resolution.
void ChatPermissionCard::followAskResolutions()
{
    if (askResolutionsFollowed)
        return;
    PermissionEngine *engine = permissionEngine;
    if (!engine)
        return;
    askResolutionsFollowed = true;
    connect(engine, &PermissionEngine::askResolved, this,
            [this](const QString &askId, const QString &, bool) { forgetResolvedAsk(askId); });
}

void ChatPermissionCard::forgetResolvedAsk(const QString &askId)
{
    // The check for an empty id matters when the card is free: pendingAskId is then empty too, and
    // an empty id would match it and clear the card for nothing.
    if (!askId.isEmpty() && askId == pendingAskId) {
        clear();
        return;
    }
    // An ask that is waiting can be dropped without touching the card, because queued asks are not
    // visible.
    askQueue.removeIf([&askId](const PermissionAsk &ask) { return ask.askId == askId; });
}

void ChatPermissionCard::presentNextQueuedAsk()
{
    // An ask may have been presented between clear() and this posted call. The queue then waits
    // for the next clear().
    if (!pendingAskId.isEmpty())
        return;
    // Asks the engine no longer lists are discarded on the way. With "b" and "c" queued and "b"
    // already resolved, "b" is dropped and "c" is shown; whatever is behind "c" stays queued.
    while (!askQueue.isEmpty()) {
        const PermissionAsk next = askQueue.takeFirst();
        if (isPendingInEngine(permissionEngine, next.askId)) {
            present(next);
            return;
        }
    }
}

// Builds one block per question: a numbered prompt and a row with a letter and a radio button for
// each option. The ids are stored as properties on the radio buttons, where collectAskAnswers()
// reads them back.
void ChatPermissionCard::rebuildAskQuestionUi(const QJsonArray &questions)
{
    clearAskQuestionUi();
    int position = 0;
    for (const QJsonValue &value : questions) {
        ++position;
        const QJsonObject question = value.toObject();
        const QString questionId = question.value(QStringLiteral("id")).toString();

        auto *block = new QWidget(askQuestionHost);
        block->setObjectName(QStringLiteral("askQuestionBlock"));
        auto *blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(4);

        auto *prompt = new QLabel(block);
        prompt->setObjectName(QStringLiteral("askQuestionPrompt"));
        prompt->setWordWrap(true);
        prompt->setTextFormat(Qt::PlainText);
        // The number goes in first and the agent's text last, so a "%1" inside the prompt is not
        // taken for a placeholder.
        prompt->setText(QStringLiteral("%1. %2").arg(position).arg(PermissionCardContent::showDirectionControls(
            question.value(QStringLiteral("prompt")).toString())));
        blockLayout->addWidget(prompt);

        // Radio buttons exclude each other by themselves only under the same parent. Here each one
        // sits in its own row widget, so the group is what allows a single choice per question.
        auto *group = new QButtonGroup(block);
        group->setExclusive(true);
        askQuestionGroups.append(group);

        const QJsonArray options = question.value(QStringLiteral("options")).toArray();
        for (int j = 0; j < options.size(); ++j) {
            const QJsonObject option = options.at(j).toObject();
            auto *row = new QWidget(block);
            row->setObjectName(QStringLiteral("askQuestionOptionRow"));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(8);

            // Options are lettered by position: j = 0 gives "A" and j = 2 gives "C".
            auto *letter = new QLabel(QString(QChar(char16_t(u'A' + j))), row);
            letter->setObjectName(QStringLiteral("askQuestionLetter"));
            letter->setAlignment(Qt::AlignCenter);
            letter->setFixedSize(22, 22);
            letter->setAttribute(Qt::WA_StyledBackground);
            letter->setProperty("selected", j == 0);

            auto *radio = new QRadioButton(row);
            radio->setObjectName(QStringLiteral("askQuestionOption"));
            radio->setText(PermissionCardContent::showDirectionControls(option.value(QStringLiteral("label")).toString()));
            radio->setProperty("optionId", option.value(QStringLiteral("id")).toString());
            radio->setProperty("questionId", questionId);
            // The first option starts out checked, so a question with options has an answer even
            // if the user only clicks allow. The toggled signal is connected after this, which is
            // why the letter's "selected" property is set by hand above.
            radio->setChecked(j == 0);
            group->addButton(radio, j);
            connect(radio, &QRadioButton::toggled, letter, [letter](bool checked) {
                letter->setProperty("selected", checked);
                // A style sheet rule that depends on a property is not evaluated again when the
                // property changes; unpolish and polish force it.
                letter->style()->unpolish(letter);
                letter->style()->polish(letter);
            });

            rowLayout->addWidget(letter, 0);
            rowLayout->addWidget(radio, 1);
            blockLayout->addWidget(row);
        }
        askQuestionLayout->addWidget(block);
    }
}

// Returns one entry per question with a checked option, for example {"answers": [{"id": "q1",
// "selected_option_ids": ["b"]}]}. A question without options has no checked button and is left
// out.
QJsonObject ChatPermissionCard::collectAskAnswers() const
{
    QJsonArray answers;
    for (QButtonGroup *group : askQuestionGroups) {
        if (!group)
            continue;
        QAbstractButton *checked = group->checkedButton();
        if (!checked)
            continue;
        answers.append(QJsonObject{
            {QStringLiteral("id"), checked->property("questionId").toString()},
            {QStringLiteral("selected_option_ids"), QJsonArray{checked->property("optionId").toString()}},
        });
    }
    return QJsonObject{{QStringLiteral("answers"), answers}};
}

void ChatPermissionCard::clearAskQuestionUi()
{
    // The groups are deleted at once and the list emptied, so collectAskAnswers() cannot meet a
    // group of an earlier ask. Each group also leaves its parent block here, so the block does not
    // delete it again.
    for (QButtonGroup *group : std::as_const(askQuestionGroups))
        delete group;
    askQuestionGroups.clear();
    if (!askQuestionLayout)
        return;
    while (QLayoutItem *item = askQuestionLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}
