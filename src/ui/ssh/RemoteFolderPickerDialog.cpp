/*
 * Lets the user walk the folders of a remote host and pick one, without blocking the window. Every
 * move (start path, Enter, Up, double-click, OK on a typed path) goes through loadPath(), which
 * numbers the request and runs the lister through AsyncWork; the answer comes back to
 * applyListing(), which updates the dialog or drops an outdated result. m_currentPath changes
 * there alone, after a successful listing, and is what selectedPath() returns. OK either accepts
 * that folder or first lists the typed one.
 */
#include "ui/ssh/RemoteFolderPickerDialog.h"

#include "core/AsyncWork.h"
#include "workspace/IFileBackend.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

RemoteFolderPickerDialog::RemoteFolderPickerDialog(const QString &hostLabel, const QString &startPath,
                                                   Lister lister, QWidget *parent)
    : QDialog(parent)
    , m_lister(std::move(lister))
{
    setObjectName(QStringLiteral("remoteFolderPickerDialog"));
    setWindowTitle(tr("Open Folder"));
    setModal(true);
    setMinimumSize(520, 420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    // The host label, paths and the host's messages are shown as plain text: the remote
    // side and the user's configuration choose them.
    m_title = new QLabel(tr("Open a folder on %1").arg(hostLabel), this);
    m_title->setObjectName(QStringLiteral("authTitle"));
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);

    auto *hint = new QLabel(tr("Folders are listed from the remote filesystem. No local copy is created."), this);
    hint->setObjectName(QStringLiteral("sectionHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *pathRow = new QHBoxLayout;
    m_up = new QPushButton(tr("Up"), this);
    pathRow->addWidget(m_up);
    m_path = new QLineEdit(this);
    m_path->setPlaceholderText(tr("/home/user/project"));
    pathRow->addWidget(m_path, 1);
    layout->addLayout(pathRow);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("remoteFolderList"));
    m_list->setAlternatingRowColors(true);
    layout->addWidget(m_list, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("mutedLabel"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(cancel);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("authPrimaryButton"));
    m_ok->setDefault(true);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &RemoteFolderPickerDialog::tryOpen);
    connect(m_up, &QPushButton::clicked, this, &RemoteFolderPickerDialog::goUp);
    // loadPath() disables OK at once, so the same Enter press cannot also click it as the default
    // button.
    connect(m_path, &QLineEdit::returnPressed, this, [this] { loadPath(m_path->text().trimmed()); });
    // textEdited fires for the user's typing but not for setText(), so applyListing() calls
    // syncOpenEnabled() itself after filling the field.
    connect(m_path, &QLineEdit::textEdited, this, &RemoteFolderPickerDialog::syncOpenEnabled);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &RemoteFolderPickerDialog::enterSelected);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &RemoteFolderPickerDialog::syncOpenEnabled);

    // The first listing starts here; selectedPath() stays empty until one has succeeded.
    loadPath(startPath);
}

QString RemoteFolderPickerDialog::selectedPath() const
{
    return m_currentPath;
}

void RemoteFolderPickerDialog::loadPath(const QString &path)
{
    if (!m_lister) {
        m_status->setText(tr("Remote listing is unavailable."));
        m_ok->setEnabled(false);
        return;
    }
    // With request 1 still running, a new path typed and entered becomes request 2; the late
    // answer to 1 then fails the comparison in applyListing() and changes nothing.
    const quint64 request = ++m_request;
    // Only the listing OK asked for opens once it is shown.
    m_openWhenListed = false;
    m_status->setText(tr("Listing…"));
    // The list and buttons that depend on the current folder are locked while the listing runs.
    // The path field and Cancel stay usable, so a slow listing can be replaced or abandoned.
    m_list->setEnabled(false);
    m_up->setEnabled(false);
    m_ok->setEnabled(false);
    // The worker gets its own copy of the function and never sees the dialog.
    AsyncWork::runHostRequest(
        this, [lister = m_lister, path] { return lister(path); },
        [this, request](const SshRemoteDirList &listing) { applyListing(request, listing); });
}

void RemoteFolderPickerDialog::goUp()
{
    const QString parent = remoteParent(m_currentPath);
    // An empty parent, as for a bare relative name such as "src", leads to the root.
    if (parent.isEmpty() || parent == m_currentPath)
        loadPath(QStringLiteral("/"));
    else
        loadPath(parent);
}

void RemoteFolderPickerDialog::enterSelected()
{
    if (QListWidgetItem *item = m_list->currentItem())
        loadPath(item->data(Qt::UserRole).toString());
}

void RemoteFolderPickerDialog::applyListing(quint64 requestId, const SshRemoteDirList &listing)
{
    if (requestId != m_request)
        return;
    m_list->setEnabled(true);
    if (listing.ok) {
        // The folder comes from the answer, not from the path asked for, and the entries below are
        // joined to it. On failure this block is skipped, so the last good folder, its rows and
        // the typed text remain.
        m_currentPath = listing.directory;
        m_path->setText(m_currentPath);
        m_list->clear();
        for (const SshRemoteDirEntry &entry : listing.entries) {
            auto *item = new QListWidgetItem(entry.name, m_list);
            item->setData(Qt::UserRole, fileBackendJoin(m_currentPath, entry.name));
        }
        m_status->setText(tr("%1 folders").arg(listing.entries.size()));
        // The flag is cleared as it is read, and m_currentPath is already set, so selectedPath()
        // is right when accept() runs.
        if (std::exchange(m_openWhenListed, false)) {
            accept();
            return;
        }
    } else {
        m_openWhenListed = false;
        const QString message = listing.errorMessage.trimmed();
        m_status->setText(message.isEmpty() ? tr("Could not list that remote folder.") : listing.errorMessage);
    }
    // Runs after a failure too, to unlock the dialog. If nothing has been listed yet,
    // m_currentPath is empty, Up is enabled and goUp() goes to "/".
    m_up->setEnabled(m_currentPath != QLatin1String("/") && m_currentPath != QLatin1String("~"));
    syncOpenEnabled();
}

void RemoteFolderPickerDialog::syncOpenEnabled()
{
    m_ok->setEnabled(!m_currentPath.trimmed().isEmpty() || !m_path->text().trimmed().isEmpty());
}

QString RemoteFolderPickerDialog::remoteParent(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return fileBackendParent(path);
    // "~/src", a path relative to the remote home or a Windows path: resolving it against this
    // computer's working folder would name a folder the host does not have.
    QString cleaned = QDir::cleanPath(path);
    while (cleaned.size() > 1 && (cleaned.endsWith(QLatin1Char('/')) || cleaned.endsWith(QLatin1Char('\\'))))
        cleaned.chop(1);
    // Both separators count. "~/src/app" has its last one at 5 and gives "~/src"; "~/src" gives
    // "~"; "src" has none and gives an empty string.
    const qsizetype cut = std::max(cleaned.lastIndexOf(QLatin1Char('/')), cleaned.lastIndexOf(QLatin1Char('\\')));
    return cut > 0 ? cleaned.left(cut) : QString();
}

void RemoteFolderPickerDialog::tryOpen()
{
    // A folder typed into the field and not listed yet is what OK opens: it is listed first
    // (so a path that is no folder is told, not opened), then taken.
    const QString typed = m_path->text().trimmed();
    if (!typed.isEmpty() && typed != m_currentPath) {
        // The order matters: loadPath() clears m_openWhenListed, so the flag must be set after it.
        // Without a lister no listing will come, and the flag stays false.
        loadPath(typed);
        m_openWhenListed = bool(m_lister);
        return;
    }
    if (!m_currentPath.trimmed().isEmpty())
        accept();
}
