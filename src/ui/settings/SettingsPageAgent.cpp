// The agents section's card and its run-time rows (model stall time-out, automatic apply,
// tool permissions, prompt dump, shell confinement, deny patterns, allowlist, sandbox,
// network rule, cloud protocol), and the MCP section's hooks card.

#include "ui/settings/SettingsPage.h"

#include "mcp/HooksService.h"
#include "settings/AppSettings.h"
#include "ui/settings/ChoiceBox.h"
#include "ui/workbench/WrappingCheckBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Builds, translates, loads and stores the agent settings rows, and shows the hooks service's
// status in a card of its own. The build methods create widgets with blank or untranslated text,
// retranslateAgentCards fills in the words, and loadAgentCard copies the stored values into the
// widgets. From then on each change handler writes its one value straight to m_settings, except
// for the two list editors, which first only update the dirty state and are stored by their own
// methods. The m_loading flag is shared by these handlers: while it is set they return early, so
// filling the widgets is not taken for a user's edit.
constexpr int kTimeoutMinMs = 1000;
constexpr int kTimeoutMaxMs = 600000;
constexpr int kTimeoutStepMs = 1000;
constexpr int kListEditorHeight = 72;

// One entry of a choice box: data is the language-independent value passed to the settings, text
// and toolTip are source strings that are translated only when shown. The pointers refer to string
// literals, so the tables need no construction at run time.
struct ItemText
{
    const char *data;
    const char *text;
    const char *toolTip; // null: the item has none
};

// QT_TRANSLATE_NOOP only marks the strings for translation under the SettingsPage context;
// retranslateItems looks them up later with SettingsPage::tr, so the two contexts must stay the
// same. "ask" has to stay first, because loadAgentCard uses index 0 as its last fallback.
constexpr ItemText kPermissionItems[] = {
    {"ask", QT_TRANSLATE_NOOP("SettingsPage", "Ask"),
     QT_TRANSLATE_NOOP("SettingsPage", "Confirm each tool before it runs.")},
    {"allow_safe", QT_TRANSLATE_NOOP("SettingsPage", "Allow safe"),
     QT_TRANSLATE_NOOP("SettingsPage",
                       "Auto-run reads and other low-risk tools; ask for writes, terminal, and network.")},
    {"allow_all", QT_TRANSLATE_NOOP("SettingsPage", "Allow all"),
     QT_TRANSLATE_NOOP("SettingsPage",
                       "Auto-run agent tools (Vorlix Auto-run). Default. Restrict below or switch to Ask.")},
};

// These entries have no tool tip, so retranslateItems sets only their texts. The data strings are
// what loadAgentCard searches for and what onShellSandboxChanged stores; renaming one would leave
// values stored earlier without a matching item.
constexpr ItemText kSandboxItems[] = {
    {"off", QT_TRANSLATE_NOOP("SettingsPage", "Off"), nullptr},
    {"soft", QT_TRANSLATE_NOOP("SettingsPage", "Soft (Job / rlimits)"), nullptr},
    {"restricted", QT_TRANSLATE_NOOP("SettingsPage", "Restricted (fail-closed Job + tighter caps)"), nullptr},
};

// The data strings are matched against agentProtocol() on load and handed to setAgentProtocol() on
// a change, so they must stay as they are even if the visible texts change.
constexpr ItemText kProtocolItems[] = {
    {"path_a", QT_TRANSLATE_NOOP("SettingsPage", "agent.v1 Connect"), nullptr},
    {"dudi_r", QT_TRANSLATE_NOOP("SettingsPage", "agent.v1 Connect (legacy label)"), nullptr},
};

// Taking the array by reference lets the compiler deduce N, so no separate length can drift from
// the table. Items get an empty text here and stay blank until retranslateItems runs.
template <size_t N>
void addItems(QComboBox *box, const ItemText (&items)[N])
{
    for (const ItemText &item : items)
        box->addItem(QString(), QString::fromLatin1(item.data));
}

// Pairs item i of the box with entry i of the table, so the box must have been filled by addItems
// from the same table and not sorted or extended in front. Only text and tool tip change; the data
// and the selection survive a language change.
template <size_t N>
void retranslateItems(QComboBox *box, const ItemText (&items)[N])
{
    // The double bound keeps the loop inside both the box and the table if their lengths ever
    // differ.
    for (int i = 0; i < box->count() && i < int(N); ++i) {
        box->setItemText(i, SettingsPage::tr(items[i].text));
        if (items[i].toolTip)
            box->setItemData(i, SettingsPage::tr(items[i].toolTip), Qt::ToolTipRole);
    }
}

// Gives null when the card's layout is not a QVBoxLayout. Callers use the result unchecked, so
// they depend on makeCard installing that type.
QVBoxLayout *cardLayout(QWidget *card)
{
    return qobject_cast<QVBoxLayout *>(card->layout());
}

// Creates a multi-line editor of fixed height for lists that hold one entry per line. The caller
// still has to place it in a layout, connect it and install the event filter.
QPlainTextEdit *listEditor(QWidget *parent, const QString &placeholder)
{
    auto *editor = new QPlainTextEdit(parent);
    editor->setObjectName(QStringLiteral("settingsMultiline"));
    editor->setFixedHeight(kListEditorHeight);
    editor->setPlaceholderText(placeholder);
    // Tab leaves the editor, as in a form: the lists commit when the focus goes.
    editor->setTabChangesFocus(true);
    return editor;
}

// The current item's data when the index is one of the box's items; empty otherwise.
QString itemData(const QComboBox *box, int index)
{
    return index < 0 ? QString() : box->itemData(index).toString();
}

} // namespace

void SettingsPage::buildAgentsSection(QWidget *page, QVBoxLayout *body)
{
    addPanel(QStringLiteral("agents"), page, body);
    buildAgentCard(page, body);
}

// The three row groups share one card, and the order of the calls sets the order of the groups.
// The card joins the page only after they have been built.
void SettingsPage::buildAgentCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    buildAgentModelRows(card);
    buildAgentRunRows(card);
    buildOwnKeyRows(card);
    body->addWidget(card);
}

// Creates the run-time rows first and connects them last. The order matters: adding the first item
// to an empty combo box moves its index from -1 to 0, and setRange lifts the spin box from 0 to
// 1000, and both changes emit signals that would otherwise reach the storing handlers.
void SettingsPage::buildAgentRunRows(QWidget *card)
{
    m_aiTimeoutLabel = new QLabel(card);
    m_aiTimeoutSpin = new QSpinBox(card);
    m_aiTimeoutSpin->setRange(kTimeoutMinMs, kTimeoutMaxMs);
    m_aiTimeoutSpin->setSingleStep(kTimeoutStepMs);
    m_aiTimeoutSpin->setSuffix(QStringLiteral(" ms"));
    addField(card, m_aiTimeoutLabel, m_aiTimeoutSpin);

    m_autoApplyCheck = new WrappingCheckBox(card);
    cardLayout(card)->addWidget(m_autoApplyCheck);

    m_permissionLabel = new QLabel(card);
    m_permissionBox = new ChoiceBox(card);
    addItems(m_permissionBox, kPermissionItems);
    addField(card, m_permissionLabel, m_permissionBox);

    m_debugPromptCheck = new WrappingCheckBox(card);
    cardLayout(card)->addWidget(m_debugPromptCheck);
    m_shellConfineCheck = new WrappingCheckBox(card);
    cardLayout(card)->addWidget(m_shellConfineCheck);

    m_shellDenyLabel = new QLabel(card);
    m_shellDenyEdit = listEditor(card, QStringLiteral("one regex per line"));
    addField(card, m_shellDenyLabel, m_shellDenyEdit);
    m_shellAllowLabel = new QLabel(card);
    m_shellAllowEdit = listEditor(card, QStringLiteral("optional; one prefix per line"));
    addField(card, m_shellAllowLabel, m_shellAllowEdit);

    m_sandboxLabel = new QLabel(card);
    m_sandboxBox = new ChoiceBox(card);
    addItems(m_sandboxBox, kSandboxItems);
    addField(card, m_sandboxLabel, m_sandboxBox);

    m_denyNetworkCheck = new WrappingCheckBox(card);
    cardLayout(card)->addWidget(m_denyNetworkCheck);

    m_protocolLabel = new QLabel(card);
    m_protocolBox = new ChoiceBox(card);
    addItems(m_protocolBox, kProtocolItems);
    addField(card, m_protocolLabel, m_protocolBox);

    connect(m_aiTimeoutSpin, &QSpinBox::valueChanged, this, &SettingsPage::onAiTimeoutChanged);
    connect(m_autoApplyCheck, &QAbstractButton::toggled, this, &SettingsPage::onAgentAutoApplyChanged);
    connect(m_permissionBox, &QComboBox::currentIndexChanged, this, &SettingsPage::onAgentPermissionChanged);
    connect(m_debugPromptCheck, &QAbstractButton::toggled, this, &SettingsPage::onDebugPromptAssemblyChanged);
    connect(m_shellConfineCheck, &QAbstractButton::toggled, this, &SettingsPage::onShellConfineChanged);
    connect(m_sandboxBox, &QComboBox::currentIndexChanged, this, &SettingsPage::onShellSandboxChanged);
    connect(m_denyNetworkCheck, &QAbstractButton::toggled, this, &SettingsPage::onShellDenyNetworkChanged);
    connect(m_protocolBox, &QComboBox::currentIndexChanged, this, &SettingsPage::onAgentProtocolChanged);
    // Both editors emit textChanged on each keystroke and also when loadAgentCard calls
    // setPlainText. The first case only refreshes the dirty state, the second is filtered out by
    // m_loading.
    for (QPlainTextEdit *editor : {m_shellDenyEdit, m_shellAllowEdit}) {
        connect(editor, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_loading)
                updateDirtyState();
        });
        // The lists are stored when the focus leaves them (eventFilter).
        editor->installEventFilter(this);
    }
}

// Must run before buildHookApprovalRows, which finds this card through m_hooksStatus and inserts
// the approval rows between the status label and the reload button.
void SettingsPage::buildHooksCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_hooksTitle = new QLabel(card);
    m_hooksTitle->setObjectName(QStringLiteral("settingsPlanTitle"));
    m_hooksStatus = new QLabel(card);
    m_hooksStatus->setObjectName(QStringLiteral("mutedLabel"));
    m_hooksStatus->setWordWrap(true);
    // Event names come from files in the repository.
    m_hooksStatus->setTextFormat(Qt::PlainText);
    m_hooksReloadButton = new QPushButton(card);
    m_hooksReloadButton->setObjectName(QStringLiteral("ghostButton"));
    m_hooksReloadButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cardLayout(card)->addWidget(m_hooksTitle);
    cardLayout(card)->addWidget(m_hooksStatus);
    cardLayout(card)->addWidget(m_hooksReloadButton, 0, Qt::AlignLeft);
    body->addWidget(card);
    connect(m_hooksReloadButton, &QAbstractButton::clicked, this, &SettingsPage::onHooksReload);
}

// Can be called again on each language change, since it only replaces texts. It uses the widgets
// of both the agent card and the hooks card without null checks, so both must have been built
// before.
void SettingsPage::retranslateAgentCards()
{
    m_aiTimeoutLabel->setText(tr("Timeout"));
    m_aiTimeoutSpin->setSuffix(tr(" ms"));
    // In the interface language's digits, as the preference fields write theirs.
    m_aiTimeoutSpin->setLocale(QLocale());
    m_shellDenyEdit->setPlaceholderText(tr("one regex per line"));
    m_shellAllowEdit->setPlaceholderText(tr("optional; one prefix per line"));
    m_aiTimeoutSpin->setToolTip(tr("Stall timeout. The timer restarts whenever the model stream sends data, so "
                                   "long replies are not cut off while tokens are still arriving."));
    m_autoApplyCheck->setText(
        tr("Auto-apply agent file writes (on by default; disable to Accept before disk write)"));
    m_permissionLabel->setText(tr("Tool permissions"));
    m_permissionBox->setToolTip(tr("Ask confirms each tool. Allow safe auto-runs reads. Allow all auto-runs tools "
                                   "(default). Network, web search, and terminal checks are extra toggles in "
                                   "Agents."));
    retranslateItems(m_permissionBox, kPermissionItems);
    m_debugPromptCheck->setText(tr("Debug: dump assembled prompt to .vorlix/debug/last-assembled-prompt.md"));
    m_shellConfineCheck->setText(tr("Confine Shell cwd to workspace roots (policy, not OS sandbox)"));
    m_shellDenyLabel->setText(tr("Extra Shell deny patterns"));
    m_shellAllowLabel->setText(tr("Shell allowlist prefixes (optional)"));
    m_sandboxLabel->setText(tr("Shell OS sandbox"));
    retranslateItems(m_sandboxBox, kSandboxItems);
    m_denyNetworkCheck->setText(tr("Deny network-looking Shell commands unless escalated"));
    m_protocolLabel->setText(tr("Cloud protocol"));
    m_protocolBox->setToolTip(tr("Both options use the same Connect agent.v1 wire. Pool vs own-model routing is "
                                 "decided on the server from the selected model’s provider_type."));
    retranslateItems(m_protocolBox, kProtocolItems);

    m_hooksTitle->setText(tr("Hooks"));
    m_hooksReloadButton->setText(tr("Reload hooks"));
}

// Copies the stored values into the widgets. Most of these calls emit change signals when the
// value differs, so m_loading has to be set around the call; otherwise the handlers would write
// the values back, for example a stored time-out of 700000 as the clamped 600000.
void SettingsPage::loadAgentCard()
{
    // The box clamps a stored value above its maximum; nothing is written back.
    m_aiTimeoutSpin->setValue(m_settings->aiTimeoutMs());
    m_autoApplyCheck->setChecked(m_settings->agentAutoApplyWrites());
    // An unknown stored mode reads as "ask", the strictest, and the box falls back to it too.
    int permission = m_permissionBox->findData(m_settings->agentPermissionMode(), Qt::UserRole, Qt::MatchExactly);
    // findData gives -1 when no item carries the stored value, for instance for a mode name that
    // is not in kPermissionItems.
    if (permission < 0)
        permission = m_permissionBox->findData(QStringLiteral("ask"), Qt::UserRole, Qt::MatchExactly);
    // Index 0 is "ask" as well, so even a failed second search ends on the strictest mode. Passing
    // -1 would leave the box without a selection.
    m_permissionBox->setCurrentIndex(permission < 0 ? 0 : permission);
    m_debugPromptCheck->setChecked(m_settings->debugPromptAssembly());
    m_shellConfineCheck->setChecked(m_settings->shellConfineToWorkspace());
    // Joining with line breaks is the reverse of the split in onShellDenyEditingFinished: two
    // patterns "a" and "b" become the text "a\nb" and split into the same two again.
    m_shellDenyEdit->setPlainText(m_settings->shellExtraDenyPatterns().join(QLatin1Char('\n')));
    m_shellAllowEdit->setPlainText(m_settings->shellAllowPrefixes().join(QLatin1Char('\n')));
    // A level that is not in the table gives -1, and the box then keeps its present item instead
    // of being emptied.
    const int sandbox = m_sandboxBox->findData(m_settings->shellSandboxLevel(), Qt::UserRole, Qt::MatchExactly);
    if (sandbox >= 0)
        m_sandboxBox->setCurrentIndex(sandbox);
    m_denyNetworkCheck->setChecked(m_settings->shellDenyNetworkByDefault());
    const int protocol = m_protocolBox->findData(m_settings->agentProtocol(), Qt::UserRole, Qt::MatchExactly);
    if (protocol >= 0)
        m_protocolBox->setCurrentIndex(protocol);
}

// Stores each valid value at once, also while the user types: entering 30000 digit by digit passes
// through 3000, which is already in range and is stored before the final number.
void SettingsPage::onAiTimeoutChanged(int ms)
{
    if (m_loading)
        return;
    m_settings->setAiTimeoutMs(ms);
}

void SettingsPage::onAgentAutoApplyChanged(bool on)
{
    if (m_loading)
        return;
    m_settings->setAgentAutoApplyWrites(on);
}

// The index is -1 when the box has no current item. Returning then keeps an empty mode string out
// of the settings.
void SettingsPage::onAgentPermissionChanged(int index)
{
    if (m_loading || index < 0)
        return;
    m_settings->setAgentPermissionMode(itemData(m_permissionBox, index));
}

void SettingsPage::onDebugPromptAssemblyChanged(bool on)
{
    if (m_loading)
        return;
    m_settings->setDebugPromptAssembly(on);
}

void SettingsPage::onShellConfineChanged(bool on)
{
    if (m_loading)
        return;
    m_settings->setShellConfineToWorkspace(on);
}

void SettingsPage::onShellSandboxChanged(int index)
{
    if (m_loading || index < 0)
        return;
    m_settings->setShellSandboxLevel(itemData(m_sandboxBox, index));
}

void SettingsPage::onShellDenyNetworkChanged(bool on)
{
    if (m_loading)
        return;
    m_settings->setShellDenyNetworkByDefault(on);
}

void SettingsPage::onAgentProtocolChanged(int index)
{
    if (m_loading || index < 0)
        return;
    m_settings->setAgentProtocol(itemData(m_protocolBox, index));
}

// Splitting an empty editor gives one empty part, not an empty list; since the setter drops empty
// parts, clearing the editor clears the stored patterns.
void SettingsPage::onShellDenyEditingFinished()
{
    if (m_loading || !m_shellDenyEdit)
        return;
    // Empty parts are kept here; the setter trims and drops them, and stores only a change.
    m_settings->setShellExtraDenyPatterns(m_shellDenyEdit->toPlainText().split(QLatin1Char('\n')));
}

void SettingsPage::onShellAllowEditingFinished()
{
    if (m_loading || !m_shellAllowEdit)
        return;
    m_settings->setShellAllowPrefixes(m_shellAllowEdit->toPlainText().split(QLatin1Char('\n')));
}

// Brings the check box in line when the same preference was changed somewhere other than this
// card.
void SettingsPage::syncAutoApplyFromPreferences()
{
    if (m_loading || !m_autoApplyCheck)
        return;
    // Without the blocker, setChecked would emit toggled and onAgentAutoApplyChanged would store
    // the value that was just read. The blocker ends with this scope, so later clicks are reported
    // again.
    const QSignalBlocker blocker(m_autoApplyCheck);
    m_autoApplyCheck->setChecked(m_settings->agentAutoApplyWrites());
}

// Rebuilds the status text from the service's present state, then the approval rows. The run
// counter goes up even when the method returns early for lack of a service or label; in that case
// the old text stays.
void SettingsPage::refreshHooksStatus()
{
    ++m_runs.hooks;
    const HooksService *hooks = m_services.hooksService;
    if (!hooks || !m_hooksStatus)
        return;
    const QStringList events = hooks->registeredEvents();
    const int count = hooks->commandCount();
    QString text = tr("Loaded from ~/.vorlix/hooks.json (and project .vorlix/.agents overlays).\n"
                      "Events: sessionStart, sessionEnd, before/after tool hooks.\n");
    // With two events "a" and "b" and three commands in total, the added line reads "2 event(s), 3
    // command(s): a, b".
    if (!events.isEmpty()) {
        // One multi-argument call: a "%" in an event name is never read as a marker.
        text += tr("%1 event(s), %2 command(s): %3")
                    .arg(QString::number(events.size()), QString::number(count), events.join(QStringLiteral(", ")));
    } else {
        text += tr("No hooks registered yet.");
    }
    m_hooksStatus->setText(text);
    refreshProjectHookRows();
}

// The reload has to come before the refresh, because refreshHooksStatus only reads what the
// service currently holds and does not load files itself.
void SettingsPage::onHooksReload()
{
    if (!m_services.hooksService)
        return;
    // A few small files, read as the application itself reads them at start.
    m_services.hooksService->reload();
    refreshHooksStatus();
}
