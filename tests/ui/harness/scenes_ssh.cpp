// Scenes of the SSH dialogs: connecting to a host, browsing its folders, and choosing port
// forwards.

#include "UiScene.h"

#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/ssh/DetectPortsDialog.h"
#include "ui/ssh/PortForwardDialog.h"
#include "ui/ssh/RemoteFolderPickerDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <functional>

namespace {

void fitToWidth(QWidget *dialog, int width)
{
    const int height = dialog->heightForWidth(width);
    dialog->resize(width, height > 0 ? height : dialog->sizeHint().height());
}

// Lets queued answers of the thread pool arrive until `done` holds (bounded).
void settle(const std::function<bool()> &done)
{
    for (QDeadlineTimer deadline(3000); !done() && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const char kSshConfig[] = "Host devbox\n"
                          "    HostName devbox.internal\n"
                          "    User dev\n"
                          "    ProxyJump jump1\n"
                          "Host staging\n"
                          "    HostName 10.0.4.17\n"
                          "    User deploy\n";

// Two aliases, the jump target chosen, with a saved password. The configuration lives in
// a home of its own and the password only while the hint is worked out, so a person's own
// files and keyring keep nothing of the scene.
QWidget *connectHostScene()
{
    static QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral(".ssh"));
    QFile config(home.filePath(QStringLiteral(".ssh/config")));
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        config.write(kSshConfig);
    config.close();

    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString identity =
        SshCredentialStore::identityFor(SshConfig::parseText(QString::fromLatin1(kSshConfig), home.path())
                                            .resolve(QStringLiteral("devbox")));
    SshCredentialStore::writePassword(identity, QStringLiteral("scene-password"));

    auto *dialog = new ConnectHostDialog({QStringLiteral("devbox"), QStringLiteral("staging")},
                                         QStringLiteral("devbox"));
    auto *hint = dialog->findChild<QLabel *>(QStringLiteral("mutedLabel"));
    settle([hint] { return !hint->text().isEmpty(); });

    SshCredentialStore::removePassword(identity);
    qputenv("HOME", realHome);
    fitToWidth(dialog, 460);
    return dialog;
}

SshRemoteDirList folders(const QString &directory, const QStringList &names)
{
    SshRemoteDirList list;
    list.ok = true;
    list.directory = directory;
    for (const QString &name : names)
        list.entries.append(SshRemoteDirEntry{name});
    return list;
}

RemoteFolderPickerDialog *picker(RemoteFolderPickerDialog::Lister lister)
{
    auto *dialog = new RemoteFolderPickerDialog(QStringLiteral("dev@devbox.internal"), QString(), std::move(lister));
    dialog->resize(560, 460);
    return dialog;
}

void settleListing(RemoteFolderPickerDialog *dialog)
{
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("mutedLabel"));
    settle([status] { return status->text() != RemoteFolderPickerDialog::tr("Listing…"); });
}

const QStringList kHomeFolders{QStringLiteral("api"), QStringLiteral("docs"), QStringLiteral("infra"),
                               QStringLiteral("vorlix"), QStringLiteral("web")};

// The home folder listed, one folder highlighted.
QWidget *remoteFolderPickerScene()
{
    RemoteFolderPickerDialog *dialog = picker([](const QString &) {
        return folders(QStringLiteral("/home/dev"), kHomeFolders);
    });
    settleListing(dialog);
    dialog->findChild<QListWidget *>()->setCurrentRow(3);
    return dialog;
}

// A folder the host refused to list: its message under the home folder's listing.
QWidget *remoteFolderPickerErrorScene()
{
    RemoteFolderPickerDialog *dialog = picker([](const QString &path) {
        if (path.isEmpty())
            return folders(QStringLiteral("/home/dev"), kHomeFolders);
        SshRemoteDirList refused;
        refused.errorCode = QStringLiteral("list_failed");
        refused.errorMessage = QStringLiteral("ls: cannot open directory '%1': Permission denied").arg(path);
        return refused;
    });
    settleListing(dialog);
    // Typed into the path field, as a person would.
    dialog->findChild<QLineEdit *>()->setText(QStringLiteral("/root"));
    dialog->loadPath(QStringLiteral("/root"));
    settleListing(dialog);
    return dialog;
}

QWidget *forwardScene()
{
    auto *dialog = new PortForwardDialog;
    dialog->findChild<QComboBox *>()->setCurrentIndex(1);
    fitToWidth(dialog, 460);
    return dialog;
}

QWidget *detectPortsScene()
{
    auto *dialog = new DetectPortsDialog({3000, 5173, 8080});
    dialog->resize(440, 340);
    return dialog;
}

} // namespace

VORLIX_UI_SCENE("connect-host-dialog", [] { return connectHostScene(); });
VORLIX_UI_SCENE("remote-folder-picker", [] { return remoteFolderPickerScene(); });
VORLIX_UI_SCENE("remote-folder-picker-error", [] { return remoteFolderPickerErrorScene(); });
VORLIX_UI_SCENE("forward-dialog", [] { return forwardScene(); });
VORLIX_UI_SCENE("detect-ports-dialog", [] { return detectPortsScene(); });
