// The MCP section's editor card for the user's own servers, and the rows through which the
// user approves the servers and hook files that the open project brings.

#include "ui/settings/SettingsPage.h"

#include "mcp/HooksService.h"
#include "mcp/McpManager.h"
#include "ui/settings/ChoiceBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Lets the user edit their own MCP servers and approve the servers and hook files of the open
// project. An edit reads the user configuration afresh from McpManager, changes the list, saves it
// and asks for a reload; refreshMcpList then redraws the rows, either at once or when
// reloadFinished arrives. Approval rows are not updated in place: each refresh removes them and
// builds new ones from what the services report. The status label is shared by validation errors,
// progress messages and the summary that refreshMcpList writes, so the last writer decides what is
// seen.
constexpr int kMcpListMinHeight = 120;
// Limits how much of a server's error text goes into a list row; mcpRowText cuts the rest off.
constexpr int kErrorPreviewChars = 60;

// The layout type is checked by the cast, and another type gives null. Callers use the result
// directly and so rely on the card having a QVBoxLayout.
QVBoxLayout *cardLayout(QWidget *card)
{
    return qobject_cast<QVBoxLayout *>(card->layout());
}

// Takes every row out of a rows layout; the widgets go later, since a refresh can run inside
// one of their own click handlers.
void clearRows(QVBoxLayout *layout)
{
    // takeAt hands over ownership of the layout item and gives null once the layout is empty,
    // which ends the loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deleting the item does not delete its widget, so the widget needs its own deleteLater.
        // It is hidden first because it still belongs to the container and would stay visible
        // until the event loop deletes it.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// The button is only created as a child of the row; the caller connects it and adds it to the
// row's layout.
QPushButton *rowButton(QWidget *row, const QString &text)
{
    auto *button = new QPushButton(text, row);
    button->setObjectName(QStringLiteral("ghostButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A row of outside text: a plain-text title and subtitle, then its buttons.
QWidget *approvalRow(QWidget *parent, const QString &title, const QString &subtitle)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("settingsApprovalRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setSpacing(8);
    auto *texts = new QWidget(row);
    auto *textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(1);
    auto *titleLabel = new QLabel(title, texts);
    titleLabel->setObjectName(QStringLiteral("settingsModelName"));
    titleLabel->setTextFormat(Qt::PlainText);
    auto *subtitleLabel = new QLabel(subtitle, texts);
    subtitleLabel->setObjectName(QStringLiteral("mutedLabel"));
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setWordWrap(true);
    textLayout->addWidget(titleLabel);
    textLayout->addWidget(subtitleLabel);
    layout->addWidget(texts, 1);
    return row;
}

// Describes what approving a server would start or contact: the URL for an HTTP server, otherwise
// the command followed by its arguments. Command "node" with arguments "server.js" and "--stdio"
// gives "node server.js --stdio".
QString commandLine(const McpServerConfig &config)
{
    if (config.usesHttp())
        return config.url;
    QStringList parts{config.command};
    parts += config.args;
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Lays out the card from top to bottom: server list, status, form, buttons, hint and the project's
// rows. The project rows start empty and are filled by refreshProjectMcpRows. Connections come
// last, so filling the transport box does not call onMcpTransportChanged while the card is being
// built.
void SettingsPage::buildMcpCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    QVBoxLayout *layout = cardLayout(card);

    m_mcpList = new QListWidget(card);
    m_mcpList->setObjectName(QStringLiteral("settingsMcpList"));
    m_mcpList->setMinimumHeight(kMcpListMinHeight);
    m_mcpStatus = new QLabel(card);
    m_mcpStatus->setObjectName(QStringLiteral("mutedLabel"));
    m_mcpStatus->setWordWrap(true);
    // Error texts come from the servers.
    m_mcpStatus->setTextFormat(Qt::PlainText);
    layout->addWidget(m_mcpList);
    layout->addWidget(m_mcpStatus);

    auto *form = new QFormLayout;
    m_mcpNameLabel = new QLabel(card);
    m_mcpNameEdit = new QLineEdit(card);
    m_mcpTransportLabel = new QLabel(card);
    m_mcpTransportBox = new ChoiceBox(card);
    // The item data, not the visible text, becomes the transport of a saved server and is compared
    // with "sse" in onMcpAdd and onMcpTransportChanged. The order matters too, since
    // retranslateMcpCard renames the item at index 1.
    m_mcpTransportBox->addItem(QStringLiteral("stdio"), QStringLiteral("stdio"));
    m_mcpTransportBox->addItem(QStringLiteral("SSE / HTTP"), QStringLiteral("sse"));
    m_mcpCommandLabel = new QLabel(card);
    m_mcpCommandEdit = new QLineEdit(card);
    m_mcpArgsLabel = new QLabel(card);
    m_mcpArgsEdit = new QLineEdit(card);
    m_mcpUrlLabel = new QLabel(card);
    m_mcpUrlEdit = new QLineEdit(card);
    form->addRow(m_mcpNameLabel, m_mcpNameEdit);
    form->addRow(m_mcpTransportLabel, m_mcpTransportBox);
    form->addRow(m_mcpCommandLabel, m_mcpCommandEdit);
    form->addRow(m_mcpArgsLabel, m_mcpArgsEdit);
    form->addRow(m_mcpUrlLabel, m_mcpUrlEdit);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout;
    m_mcpAddButton = new QPushButton(card);
    m_mcpAddButton->setObjectName(QStringLiteral("primaryButton"));
    m_mcpRemoveButton = new QPushButton(card);
    m_mcpRemoveButton->setObjectName(QStringLiteral("ghostButton"));
    m_mcpReloadButton = new QPushButton(card);
    m_mcpReloadButton->setObjectName(QStringLiteral("ghostButton"));
    buttons->addWidget(m_mcpAddButton);
    buttons->addWidget(m_mcpRemoveButton);
    buttons->addWidget(m_mcpReloadButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_mcpHint = new QLabel(card);
    m_mcpHint->setObjectName(QStringLiteral("mutedLabel"));
    m_mcpHint->setWordWrap(true);
    layout->addWidget(m_mcpHint);

    // The project's servers, each waiting for the user's approval or revocable.
    m_mcpProjectTitle = new QLabel(card);
    m_mcpProjectTitle->setObjectName(QStringLiteral("settingsFieldLabel"));
    layout->addWidget(m_mcpProjectTitle);
    // The rows get a container of their own, so clearRows can empty its layout without touching
    // the rest of the card.
    auto *projectRows = new QWidget(card);
    projectRows->setObjectName(QStringLiteral("settingsMcpProjectList"));
    m_mcpProjectLayout = new QVBoxLayout(projectRows);
    m_mcpProjectLayout->setContentsMargins(0, 0, 0, 0);
    m_mcpProjectLayout->setSpacing(2);
    layout->addWidget(projectRows);
    body->addWidget(card);

    connect(m_mcpTransportBox, &QComboBox::currentIndexChanged, this, &SettingsPage::onMcpTransportChanged);
    connect(m_mcpAddButton, &QAbstractButton::clicked, this, &SettingsPage::onMcpAdd);
    connect(m_mcpRemoveButton, &QAbstractButton::clicked, this, &SettingsPage::onMcpRemove);
    connect(m_mcpReloadButton, &QAbstractButton::clicked, this, &SettingsPage::onMcpReload);
}

// Needs the hooks card to exist already and does nothing without its status label. While
// m_hookFilesLayout is unset, refreshProjectHookRows returns early as well.
void SettingsPage::buildHookApprovalRows()
{
    if (!m_hooksStatus)
        return;
    QWidget *card = m_hooksStatus->parentWidget();
    QVBoxLayout *layout = cardLayout(card);
    auto *rows = new QWidget(card);
    rows->setObjectName(QStringLiteral("settingsHookFileList"));
    m_hookFilesLayout = new QVBoxLayout(rows);
    m_hookFilesLayout->setContentsMargins(0, 0, 0, 0);
    m_hookFilesLayout->setSpacing(2);
    // The position is looked up instead of fixed. With the title at 0 and the status label at 1,
    // the rows go in at 2 and the reload button moves to 3.
    layout->insertWidget(layout->indexOf(m_hooksStatus) + 1, rows);
}

void SettingsPage::retranslateMcpCard()
{
    m_mcpNameLabel->setText(tr("Server name"));
    m_mcpTransportLabel->setText(tr("Transport"));
    m_mcpTransportBox->setItemText(1, tr("SSE / HTTP"));
    m_mcpCommandLabel->setText(tr("Command (stdio)"));
    m_mcpArgsLabel->setText(tr("Args (space-separated)"));
    m_mcpUrlLabel->setText(tr("URL (SSE)"));
    m_mcpAddButton->setText(tr("Add / update"));
    m_mcpRemoveButton->setText(tr("Remove"));
    m_mcpReloadButton->setText(tr("Reload"));
    m_mcpHint->setText(tr("Project .vorlix/mcp.json still overrides user servers with the same name. "
                          "Reload reconnects stdio and SSE clients."));
    m_mcpProjectTitle->setText(tr("Project servers"));
    // Approval rows carry translated text set when they were created, so a language change has to
    // rebuild them. This is skipped until m_constructed is set.
    if (m_constructed) {
        refreshProjectMcpRows();
        refreshProjectHookRows();
    }
}

// Composes one list row from the configuration and, if there is one, the live state; state may be
// null for a server the manager has no snapshot of. A stdio server "files" that is ready with
// three tools gives "files · stdio · ready (3 tools)".
QString SettingsPage::mcpRowText(const McpServerConfig &entry, const McpServerSnapshot *state)
{
    const QString separator = QStringLiteral(" \u00B7 ");
    QString transport = entry.transport;
    // A configuration may leave the transport out; it is then inferred from the URL, where an
    // empty one means stdio.
    if (transport.isEmpty())
        transport = entry.url.isEmpty() ? QStringLiteral("stdio") : QStringLiteral("sse");
    QString text = entry.name + separator + transport;
    if (state && !state->status.isEmpty()) {
        text += separator + state->status;
        // An error is shown only for a status other than "ready", so a ready server's row has its
        // tool count instead.
        if (state->status == QLatin1String("ready"))
            text += tr(" (%1 tools)").arg(state->tools.size());
        else if (!state->error.isEmpty())
            text += QStringLiteral(" \u2014 ") + state->error.left(kErrorPreviewChars);
    }
    return text;
}

// Redraws the user's servers and then the project's. The run counter goes up before the checks, so
// it counts calls that return early too. The list is cleared before the manager is checked, so no
// old rows remain when there is no manager.
void SettingsPage::refreshMcpList()
{
    ++m_runs.mcpList;
    if (!m_mcpList)
        return;
    m_mcpList->clear();
    McpManager *manager = m_services.mcpManager;
    if (!manager)
        return;
    const QList<McpServerConfig> entries = manager->loadUserConfigs();
    // Indexes the snapshots by server name so that each configured server finds its state
    // directly. If two snapshots share a name, the later one wins.
    QHash<QString, McpServerSnapshot> states;
    for (const McpServerSnapshot &state : manager->snapshots())
        states.insert(state.name, state);

    for (const McpServerConfig &entry : entries) {
        const auto state = states.constFind(entry.name);
        // Passing the list as parent inserts the item and gives the list ownership. The state
        // pointer refers into the local hash and is used only during the call.
        auto *item = new QListWidgetItem(mcpRowText(entry, state == states.cend() ? nullptr : &*state), m_mcpList);
        // The bare name is kept beside the row text, which also holds transport and status;
        // onMcpRemove reads it from here to find the entry.
        item->setData(Qt::UserRole, entry.name);
    }
    // Replaces whatever message the label had, which is why onMcpReload writes its own text after
    // calling this method.
    m_mcpStatus->setText(tr("User config: %1 · %2 server(s)")
                             .arg(McpManager::userConfigPath(), QString::number(entries.size())));
    refreshProjectMcpRows();
}

// Rebuilds a row for each project server, approved or not, so that an approval can also be
// revoked. Without a manager the list is empty and the title is hidden with it.
void SettingsPage::refreshProjectMcpRows()
{
    if (!m_mcpProjectLayout)
        return;
    clearRows(m_mcpProjectLayout);
    const QList<McpProjectServer> servers
        = m_services.mcpManager ? m_services.mcpManager->projectServers() : QList<McpProjectServer>();
    m_mcpProjectTitle->setVisible(!servers.isEmpty());
    QWidget *container = m_mcpProjectLayout->parentWidget();
    for (const McpProjectServer &server : servers) {
        // The click handler outlives this loop and the server list, so it captures copies of the
        // name and the approval state instead of references.
        const QString name = server.config.name;
        const QString state = server.config.approved ? tr("Approved") : tr("Waiting for approval");
        QWidget *row = approvalRow(container, name + QStringLiteral(" \u00B7 ") + state,
                                   server.filePath + QStringLiteral("\n") + commandLine(server.config));
        QPushButton *button = rowButton(row, server.config.approved ? tr("Revoke") : tr("Approve"));
        button->setProperty("mcpServerName", name);
        const bool approved = server.config.approved;
        // The button does what its label said when the row was built: it revokes an approved
        // server and approves a waiting one. The rows are rebuilt right after the call to show the
        // new approval state, and again through refreshMcpList once the reload has finished.
        connect(button, &QAbstractButton::clicked, this, [this, name, approved] {
            McpManager *manager = m_services.mcpManager;
            // A change schedules a reload (never run inside the call): the rows follow once
            // the servers did.
            const bool changed = approved ? manager->revokeProjectServer(name) : manager->approveProjectServer(name);
            if (changed)
                connect(manager, &McpManager::reloadFinished, this, &SettingsPage::refreshMcpList,
                        Qt::SingleShotConnection);
            refreshProjectMcpRows();
        });
        qobject_cast<QHBoxLayout *>(row->layout())->addWidget(button, 0, Qt::AlignVCenter);
        m_mcpProjectLayout->addWidget(row);
    }
}

// Shows a row for each hook file still waiting for approval. Unlike project servers, approved
// files get no row here, so this list offers no way to revoke one.
void SettingsPage::refreshProjectHookRows()
{
    if (!m_hookFilesLayout)
        return;
    clearRows(m_hookFilesLayout);
    if (!m_services.hooksService)
        return;
    QWidget *container = m_hookFilesLayout->parentWidget();
    for (const QString &path : m_services.hooksService->pendingProjectHookFiles()) {
        QWidget *row = approvalRow(container, tr("Project hooks waiting for approval"), path);
        QPushButton *button = rowButton(row, tr("Approve"));
        // The path is captured by value because the handler runs after the loop has ended.
        // refreshHooksStatus calls this method again, which removes the clicked button's own row;
        // deletion is deferred in clearRows for that reason.
        connect(button, &QAbstractButton::clicked, this, [this, path] {
            // Reloads the hooks at once; the service announces nothing.
            m_services.hooksService->approveProjectHookFile(path);
            refreshHooksStatus();
        });
        qobject_cast<QHBoxLayout *>(row->layout())->addWidget(button, 0, Qt::AlignVCenter);
        m_hookFilesLayout->addWidget(row);
    }
}

// Adds a server or updates the one with the same name. Input is checked before anything is loaded
// or saved, so a missing name, command or URL only changes the status text.
void SettingsPage::onMcpAdd()
{
    McpManager *manager = m_services.mcpManager;
    if (!manager)
        return;
    const QString name = m_mcpNameEdit->text().trimmed();
    if (name.isEmpty()) {
        m_mcpStatus->setText(tr("Server name is required."));
        return;
    }
    McpServerConfig added;
    added.name = name;
    added.transport = m_mcpTransportBox->currentData().toString();
    // Only the fields of the chosen transport are read. The others stay empty in added, so
    // switching an existing server from SSE to stdio also clears its old URL.
    if (added.transport != QLatin1String("sse")) {
        added.command = m_mcpCommandEdit->text().trimmed();
        if (added.command.isEmpty()) {
            m_mcpStatus->setText(tr("stdio command is required."));
            return;
        }
        const QString args = m_mcpArgsEdit->text().trimmed();
        // Runs of white space count as one separator: "-y   server" gives "-y" and "server".
        // Quotes are not interpreted and stay part of the argument.
        if (!args.isEmpty())
            added.args = args.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    } else {
        added.url = m_mcpUrlEdit->text().trimmed();
        if (added.url.isEmpty()) {
            m_mcpStatus->setText(tr("SSE URL is required."));
            return;
        }
    }

    // The list is read again instead of being taken from the widget, which holds only names and
    // display texts.
    QList<McpServerConfig> entries = manager->loadUserConfigs();
    bool found = false;
    for (McpServerConfig &entry : entries) {
        // Names are compared exactly, including case, and only the first match is updated. Without
        // a match the new server goes to the end.
        if (entry.name == name) {
            // The form shows no environment: an update keeps the one the file gave.
            entry.name = added.name;
            entry.command = added.command;
            entry.args = added.args;
            entry.url = added.url;
            entry.transport = added.transport;
            found = true;
            break;
        }
    }
    if (!found)
        entries.append(added);
    QString error;
    // When saving fails, the error is shown and no reload is asked for, so the running servers are
    // left as they were.
    if (!manager->saveUserConfigs(entries, &error)) {
        m_mcpStatus->setText(error);
        return;
    }
    const bool pending = manager->reload();
    m_mcpStatus->setText(tr("Saved %1. Starting servers…").arg(name));
    // The result of reload() tells whether reloadFinished will follow. If not, waiting would never
    // end, so the list is refreshed at once. The single-shot connection keeps repeated edits from
    // piling up refreshes on later reloads.
    if (pending)
        connect(manager, &McpManager::reloadFinished, this, &SettingsPage::refreshMcpList, Qt::SingleShotConnection);
    else
        refreshMcpList();
}

// Removes the selected user server; without a selection nothing happens. The name is copied out
// first, because the refresh later deletes the list item it came from.
void SettingsPage::onMcpRemove()
{
    McpManager *manager = m_services.mcpManager;
    if (!manager || !m_mcpList->currentItem())
        return;
    const QString name = m_mcpList->currentItem()->data(Qt::UserRole).toString();
    QList<McpServerConfig> entries = manager->loadUserConfigs();
    // Drops each entry with this name, so duplicates in the file go together, whereas onMcpAdd
    // updates only the first.
    entries.removeIf([&](const McpServerConfig &entry) { return entry.name == name; });
    QString error;
    if (!manager->saveUserConfigs(entries, &error)) {
        m_mcpStatus->setText(error);
        return;
    }
    const bool pending = manager->reload();
    m_mcpStatus->setText(tr("Removed %1. Reloading…").arg(name));
    if (pending)
        connect(manager, &McpManager::reloadFinished, this, &SettingsPage::refreshMcpList, Qt::SingleShotConnection);
    else
        refreshMcpList();
}

// Asks for a reload without changing the configuration, and reports its end in the status label.
void SettingsPage::onMcpReload()
{
    McpManager *manager = m_services.mcpManager;
    if (!manager)
        return;
    m_mcpStatus->setText(tr("Reloading MCP servers…"));
    // The order matters: refreshMcpList writes its own summary to the status label, so the closing
    // message has to come after it.
    const auto finish = [this] {
        refreshMcpList();
        m_mcpStatus->setText(tr("Reloaded MCP servers."));
    };
    // Connected before reload() is called, so the signal cannot be missed. The handle is kept
    // because, when no reload starts, the connection must be removed; left in place, it would fire
    // on the next reload and show this message for an unrelated change.
    const QMetaObject::Connection connection
        = connect(manager, &McpManager::reloadFinished, this, finish, Qt::SingleShotConnection);
    if (!manager->reload()) {
        // Nothing changed and nothing will be announced: end here.
        disconnect(connection);
        finish();
    }
}

// Enables the fields that the chosen transport uses. Text in a disabled field is kept, so
// switching back restores it, and onMcpAdd ignores it meanwhile. The index argument is unused
// because the decision rests on the item's data.
void SettingsPage::onMcpTransportChanged(int)
{
    if (!m_mcpTransportBox)
        return;
    const bool sse = m_mcpTransportBox->currentData().toString() == QLatin1String("sse");
    m_mcpCommandEdit->setEnabled(!sse);
    m_mcpArgsEdit->setEnabled(!sse);
    m_mcpUrlEdit->setEnabled(sse);
}
