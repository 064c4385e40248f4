// The window's remote folder picker: its refusals while the host is not ready, the folder it
// starts at, the listing that runs over ssh on a worker, the request that opens the chosen
// folder, and the entries of the window that lead there. A scripted `ssh` on PATH answers
// the listings and notes its arguments.

#include "core/HostRequestPool.h"
#include "RemoteWindowKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/WindowLaunch.h"
#include "fakes/FakeFileBackend.h"
#include "settings/AppSettings.h"
#include "ssh/SshCredentialStore.h"
#include "support/TestSupport.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/ssh/RemoteFolderPickerDialog.h"
#include "ui/workbench/CommandPalette.h"
#include "ui/workbench/MainWindow.h"
#include "ui/documents/DocumentPool.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

using namespace RemoteWindowKit;
using namespace WindowTestKit;

namespace {

// The app's one workspace service, which the cases share: init() closes whatever it holds, and
// RemoteWorkspace opens it on a fake backend.
WorkspaceService *workspace() { return UiTestKit::app()->workspaceService(); }

// The question when no host was named. An entry that carries its host gets a text with that name
// instead, which recentEntryDisconnected() checks.
const QString kAskConnect =
    QStringLiteral("Connect to an SSH host first, then pick a folder on that machine.\n\nConnect now?");
const QString kInstalling = QStringLiteral("Vorlix host is still installing. Watch the Remote SSH panel.");
const QString kNotReady =
    QStringLiteral("The remote Vorlix host is not ready. Reconnect to the host and check Remote SSH.");

// What the picker showed once its listing had answered.
struct PickerSeen
{
    // Written by notePicker() after a listing has ended, so an empty title tells that no picker
    // got that far; refusals() relies on this to show that none appeared.
    QString title;
    QString heading;
    QString path;
    QStringList folders;
    // Read before the wait for the listing, unlike the other fields, so it holds what the user
    // sees while ssh is still running.
    QString statusWhileListing;
};

// The status label is found by its object name, so the dialog must have a label called mutedLabel;
// the result is used without a null check.
QString pickerStatus(RemoteFolderPickerDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("mutedLabel"))->text();
}

bool waitListed(RemoteFolderPickerDialog *dialog)
{
    // Ends as soon as the status is something other than "Listing…", so a refusal ends the wait as
    // well as a list of folders. The listing must have begun before the call: if the status does
    // not yet read "Listing…", this returns true at once. False means that 10 seconds went by.
    return TestSupport::waitFor(
        [dialog] { return pickerStatus(dialog) != RemoteFolderPickerDialog::tr("Listing…"); }, 10000);
}

void notePicker(RemoteFolderPickerDialog *dialog, PickerSeen *seen)
{
    seen->title = dialog->windowTitle();
    seen->heading = dialog->findChild<QLabel *>(QStringLiteral("authTitle"))->text();
    seen->path = dialog->findChild<QLineEdit *>()->text();
    // Cleared first so that a record can be filled again without the folders of the earlier
    // listing staying in front.
    seen->folders.clear();
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("remoteFolderList"));
    for (int i = 0; i < list->count(); ++i)
        seen->folders << list->item(i)->text();
}

QPushButton *okButton(RemoteFolderPickerDialog *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"));
}

// Answers the next picker once its first listing is in: lists `typed` when given (as the
// user typing a path and Enter), then opens the listed folder or cancels.
// `beforeOpen` runs just before the folder is opened (to arm the answer of what follows).
std::shared_ptr<PickerSeen> answerPicker(bool open, const QString &typed = QString(),
                                         std::function<void()> beforeOpen = {})
{
    // Shared between the caller and the callback, because the callback runs later, when a dialog
    // shows up, or not at all. The caller can read the record in both cases.
    auto seen = std::make_shared<PickerSeen>();
    answerNextDialog<RemoteFolderPickerDialog>([seen, open, typed, beforeOpen](RemoteFolderPickerDialog *dialog) {
        seen->statusWhileListing = pickerStatus(dialog);
        // A listing that never ends leaves the record's title and path empty, so the comparisons
        // in the calling case fail rather than this callback.
        if (!waitListed(dialog))
            return;
        if (!typed.isEmpty()) {
            auto *edit = dialog->findChild<QLineEdit *>();
            edit->setText(typed);
            // setText() does not send returnPressed, so the signal is emitted by hand to start the
            // listing that Enter would start.
            emit edit->returnPressed();
            if (!waitListed(dialog))
                return;
        }
        // The fields are read before the click below, since accepting the dialog may take it away.
        notePicker(dialog, seen.get());
        // Has to come before the click: what the click sets off may show a modal box before
        // click() returns, and by then it is too late to arm an answer.
        if (open && beforeOpen)
            beforeOpen();
        if (open)
            okButton(dialog)->click();
    });
    return seen;
}

// Runs a command through the palette as a user would, choosing the row by the id in its user data
// and not by its visible text. Returns false if the palette, its list or the row is not there.
bool runPaletteRow(MainWindow &window, const QString &id)
{
    window.openCommandPalette();
    auto *palette = window.findChild<CommandPalette *>();
    auto *list = palette ? palette->findChild<QListWidget *>(QStringLiteral("commandPaletteList")) : nullptr;
    if (!list)
        return false;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == id) {
            list->setCurrentRow(i);
            palette->activateCurrent();
            return true;
        }
    }
    return false;
}

// A remote workspace on a scripted backend, as the remote-folder service leaves it open.
struct RemoteWorkspace
{
    FakeFileBackend backend;
    bool ok = false;
    explicit RemoteWorkspace(const QString &uri)
    {
        const WorkspaceHandle handle = WorkspaceHandle::parse(uri);
        // The folder and the remote flag are set before openSsh(), so the service finds the
        // backend complete from its first use of it.
        backend.addEntry(handle.path, true);
        backend.setRemote(true);
        // A constructor cannot return the result, so it is kept here; a case must check ok before
        // it relies on the workspace.
        ok = workspace()->openSsh(handle, &backend).ok;
    }
    ~RemoteWorkspace()
    {
        // Listings and documents' reads hold the backend, which dies with this object.
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        HostRequestPool::pool()->waitForDone(5000);
        workspace()->close();
        // The pools are drained a second time because closing can itself start work or let waiting
        // work go on. The backend is a member and is destroyed right after this body, so nothing
        // may still be using it then.
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        HostRequestPool::pool()->waitForDone(5000);
    }
};

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each case and each data row.
// The cases share one scripted ssh and its three files, so they depend on init() deleting those
// files and on cleanup() waiting for running listings. Most cases arm the answers to dialogs
// first, then call the window, then check what the fakes and the ssh log recorded.
class TestRemoteFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The three paths are written into the ssh script as text, so they must be set before the
    // script is made and stay the same afterwards. The script appends to the log; while the hold
    // file exists it waits for the release file.
    QString m_log;
    QString m_hold;
    QString m_release;

    // Each listing the scripted ssh ran: its arguments.
    QList<QStringList> sshCalls() const
    {
        QFile file(m_log);
        QList<QStringList> calls;
        // No log file means that ssh was not run since init() deleted it, which is a valid answer:
        // an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        QStringList current;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // A call is added only at its end mark, so the empty piece after the last newline is
            // dropped. For example "-p\n22\n== end\n" splits into "-p", "22", "== end" and "", and
            // gives one call of two arguments. An argument with a newline in it would come back as
            // several entries.
            if (line == QLatin1String("== end")) {
                calls << current;
                current.clear();
            } else {
                current << line;
            }
        }
        return calls;
    }

    // The host argument (after "--") and the listed path of a call.
    static QString hostOf(const QStringList &args)
    {
        // The host is the entry right after the first "--". Without a "--", or with nothing after
        // it, the result is an empty string.
        const qsizetype dashes = args.indexOf(QStringLiteral("--"));
        return dashes >= 0 ? args.value(dashes + 1) : QString();
    }
    static QString pathOf(const QStringList &args)
    {
        static const QRegularExpression re(QStringLiteral("^path='([^']*)';"));
        const QRegularExpressionMatch match = re.match(args.value(args.size() - 1));
        return match.hasMatch() ? match.captured(1) : QStringLiteral("<none>");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        m_log = m_dir.filePath(QStringLiteral("ssh.log"));
        m_hold = m_dir.filePath(QStringLiteral("hold"));
        m_release = m_dir.filePath(QStringLiteral("release"));
        // Notes its arguments, waits while the test holds it (at most 10 s), then answers the
        // folder listing for the path it was asked: two folders, or the refusal of "/missing".
        const QString script = QStringLiteral(
            "#!/bin/sh\n"
            "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '== end\\n'; } >> '%1'\n"
            "eval \"cmd=\\${$#}\"\n"
            "path=$(printf '%s\\n' \"$cmd\" | sed -n \"s/^path='\\([^']*\\)';.*/\\1/p\")\n"
            "if [ -e '%2' ]; then i=0; while [ ! -e '%3' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; fi\n"
            "[ -z \"$path\" ] && path=/home/dev\n"
            "case \"$path\" in /missing*) printf 'ERR not_a_directory\\n'; exit 1;; esac\n"
            "printf 'HOME /home/dev\\nDIR %s\\nd app\\nd lib\\n' \"$path\"\n")
                                   .arg(m_log, m_hold, m_release);
        // The file must be called ssh to be found on PATH. The script takes the command from its
        // last argument: with five arguments the eval runs cmd=${5}. The sed line then cuts the
        // path out in the same form that pathOf() reads. An empty path is answered as /home/dev,
        // the home folder that the cases expect when nothing was asked for.
        QFile ssh(bin + QStringLiteral("/ssh"));
        QVERIFY(ssh.open(QIODevice::WriteOnly));
        ssh.write(script.toUtf8());
        // Closed before use so that the whole text is on disk; a file still open for writing
        // cannot be executed on Linux.
        ssh.close();
        QVERIFY(ssh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Put in front so that this ssh is found before a real one. The rest of PATH stays,
        // because the script itself needs sed and sleep.
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
    }

    void init()
    {
        // The cases count the calls in the log, so it must start out missing. A hold file left by
        // listing() would make the next ssh wait, and a leftover release file would stop a new
        // hold from working.
        QFile::remove(m_log);
        QFile::remove(m_hold);
        QFile::remove(m_release);
        QFile::remove(UiTestKit::launchReport());
        UiTestKit::settings()->clearRecentWorkspaces();
        UiTestKit::app()->setWindowLaunch(WindowLaunch{true, false, {}, {}, {}, {}});
        workspace()->close();
    }

    void cleanup()
    {
        // Several cases arm answers for dialogs that must not appear. Those are dropped here, or
        // they would answer a dialog of the next case.
        cancelDialogAnswers();
        // Listings still running end before the next case reads the log.
        QThreadPool::globalInstance()->waitForDone(10000);
        HostRequestPool::pool()->waitForDone(10000);
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("preparing");
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<bool>("tunnelOpen");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<bool>("connectDialog");

        const int yesNo = int(QMessageBox::Yes | QMessageBox::No);
        // In the disconnected rows the runtime and the tunnel are missing too, yet the text is the
        // question to connect: the connection is checked before the host's readiness.
        QTest::newRow("disconnected, No") << false << false << false << false << int(QMessageBox::No)
                                          << kAskConnect << yesNo << int(QMessageBox::Yes) << false;
        QTest::newRow("disconnected, Yes connects") << false << false << false << false << int(QMessageBox::Yes)
                                                    << kAskConnect << yesNo << int(QMessageBox::Yes) << true;
        // Everything but the preparing flag is in order here, so that flag alone must cause the
        // refusal.
        QTest::newRow("host installing") << true << true << true << true << int(QMessageBox::Ok) << kInstalling
                                         << int(QMessageBox::Ok) << int(QMessageBox::NoButton) << false;
        QTest::newRow("no host runtime") << true << false << false << true << int(QMessageBox::Ok) << kNotReady
                                         << int(QMessageBox::Ok) << int(QMessageBox::NoButton) << false;
        // The session still knows the host, but the tunnel is down.
        QTest::newRow("tunnel not open") << true << false << true << false << int(QMessageBox::Ok) << kNotReady
                                         << int(QMessageBox::Ok) << int(QMessageBox::NoButton) << false;
    }

    void refusals()
    {
        QFETCH(bool, connected);
        QFETCH(bool, preparing);
        QFETCH(bool, runtime);
        QFETCH(bool, tunnelOpen);
        QFETCH(int, answer);
        QFETCH(QString, text);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(bool, connectDialog);

        UiTestKit kit;
        RemoteFakes fakes(kit);
        // Starts from a host that is fully ready, then the setters below take away what the row
        // says is missing.
        fakes.connectReady();
        fakes.session->setConnected(connected);
        fakes.session->setPreparingHost(preparing);
        if (!runtime)
            fakes.session->setHostRuntime(SshHostInstallResult());
        fakes.tunnel->setOpen(tunnelOpen);
        MainWindow window(VorlixApp::instance()->windowServices());

        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        // Both dialog answers are armed even in rows that expect neither dialog, so that an
        // unwanted one is noticed and closed instead of blocking the test.
        auto connectSeen = answerNextDialog<ConnectHostDialog>([](ConnectHostDialog *dialog) { dialog->reject(); });
        auto picker = answerPicker(false);
        window.openRemoteFolder(QString());
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Open Remote Folder"));
        QCOMPARE(record->text, text);
        QCOMPARE(int(record->buttons), buttons);
        // NoButton in the data means that the row makes no claim about the default button.
        if (defaultButton != int(QMessageBox::NoButton))
            QCOMPARE(int(record->defaultButton), defaultButton);
        // The connect dialog may come after the call has returned, so it is waited for. Where none
        // is expected there is nothing to wait for, and a short fixed pause gives a late one the
        // time to show.
        if (connectDialog)
            QTRY_VERIFY_WITH_TIMEOUT(*connectSeen, 10000);
        else
            QTest::qWait(100);
        QCOMPARE(*connectSeen, connectDialog);
        // Nothing more: no picker, no listing, no open, no connect.
        QVERIFY(picker->title.isEmpty());
        QVERIFY(sshCalls().isEmpty());
        QVERIFY(fakes.folders->openRequests().isEmpty());
        QCOMPARE(fakes.session->count(QStringLiteral("connectToAsync")), 0);
    }

    // A recent remote entry opened while disconnected asks first, then offers its own host,
    // not the last one typed.
    void recentEntryConnectsToItsOwnHost()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.session->setConnected(false);
        // A different name from the entry's host, so a dialog filled from this setting would offer
        // rbox2 and fail the comparison below.
        UiTestKit::settings()->setLastSshTarget(QStringLiteral("rbox2"));
        MainWindow window(VorlixApp::instance()->windowServices());
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Yes);
        auto offered = std::make_shared<QString>();
        auto connectSeen = answerNextDialog<ConnectHostDialog>([offered](ConnectHostDialog *dialog) {
            *offered = dialog->target();
            dialog->reject();
        });
        window.openRecentFolder(QStringLiteral("ssh+rbox:///srv/api"));
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Open Remote Folder"));
        QTRY_VERIFY_WITH_TIMEOUT(*connectSeen, 10000);
        QCOMPARE(*offered, QStringLiteral("rbox"));
        QCOMPARE(fakes.session->count(QStringLiteral("connectToAsync")), 0);
    }

    void startFolder_data()
    {
        QTest::addColumn<QString>("prefill");
        // Empty where the prefill gives no usable remote path: ssh is then asked for an empty
        // path, and the answer supplies /home/dev as the folder shown.
        QTest::addColumn<QString>("listed"); // the path the first listing asks for
        QTest::addColumn<QString>("shown");  // the folder the picker then shows
        QTest::newRow("no prefill") << QString() << QString() << "/home/dev";
        QTest::newRow("blank") << "  " << QString() << "/home/dev";
        QTest::newRow("local path") << "/srv/app" << QString() << "/home/dev";
        QTest::newRow("local uri") << "local:///srv/app" << QString() << "/home/dev";
        QTest::newRow("invalid uri") << "ssh+ :::bad" << QString() << "/home/dev";
        QTest::newRow("this host") << "ssh+devbox:///srv/app" << "/srv/app" << "/srv/app";
        // Only the path of the URI is taken: the folder is listed although the URI names a host
        // other than the connected devbox.
        QTest::newRow("another host") << "ssh+other:///srv/app" << "/srv/app" << "/srv/app";
    }

    void startFolder()
    {
        QFETCH(QString, prefill);
        QFETCH(QString, listed);
        QFETCH(QString, shown);
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        auto seen = answerPicker(false);
        window.openRemoteFolder(prefill);
        QCOMPARE(seen->path, shown);
        const QList<QStringList> calls = sshCalls();
        // Exactly one listing: putting the answered folder into the path field must not start
        // another.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(pathOf(calls.first()), listed);
        // Cancelled: nothing opens.
        QTest::qWait(20);
        QVERIFY(fakes.folders->openRequests().isEmpty());
        QVERIFY(overlay(window)->isHidden());
    }

    // The listing runs on a worker: the dialog is up and answering while ssh still runs, and
    // the host, key choice and platform are those of the moment the dialog opened.
    void listing()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        // The hold file must exist before the picker opens, since the script looks for it once,
        // after noting its arguments.
        QFile hold(m_hold);
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();

        auto seen = std::make_shared<PickerSeen>();
        auto second = std::make_shared<PickerSeen>();
        answerNextDialog<RemoteFolderPickerDialog>([&, seen, second](RemoteFolderPickerDialog *dialog) {
            // Read before the release file is made, so ssh is still waiting at this point; that
            // the callback runs at all shows that the listing does not block the window.
            seen->statusWhileListing = pickerStatus(dialog);
            // Another host takes the session's place while the first listing runs.
            fakes.session->setHost(host(QStringLiteral("other"), QStringLiteral("other.internal")));
            fakes.session->setAcceptNewHostKey(false);
            QFile release(m_release);
            if (!release.open(QIODevice::WriteOnly))
                return;
            // From here the script goes on. The hold file stays, but the second listing does not
            // wait either, because the release file is already there.
            release.close();
            if (!waitListed(dialog))
                return;
            notePicker(dialog, seen.get());
            // Started after the session was given another host and key choice, so this call shows
            // whether the dialog kept the values it opened with.
            dialog->loadPath(QStringLiteral("/srv"));
            if (!waitListed(dialog))
                return;
            notePicker(dialog, second.get());
        });
        window.openRemoteFolder(QString());

        QCOMPARE(seen->statusWhileListing, QStringLiteral("Listing…"));
        QCOMPARE(seen->title, QStringLiteral("Open Folder"));
        QCOMPARE(seen->heading, QStringLiteral("Open a folder on devbox"));
        QCOMPARE(seen->path, QStringLiteral("/home/dev"));
        QCOMPARE(seen->folders, (QStringList{"app", "lib"}));
        QCOMPARE(second->path, QStringLiteral("/srv"));
        const QList<QStringList> calls = sshCalls();
        QCOMPARE(calls.size(), 2);
        // Both calls must go to devbox with accept-new, the second one too, though the session had
        // already changed to other.internal by then.
        for (const QStringList &call : calls) {
            QCOMPARE(hostOf(call), QStringLiteral("devbox.internal"));
            QVERIFY2(call.contains(QStringLiteral("StrictHostKeyChecking=accept-new")), qPrintable(call.join(' ')));
        }
        QCOMPARE(pathOf(calls.at(1)), QStringLiteral("/srv"));
    }

    void request()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        // The fake keeps its answer until release(), which leaves time to check the overlay, the
        // log and the Remote tab while the folder is still being opened.
        fakes.folders->setHoldAnswers(true);
        auto seen = answerPicker(true);
        window.openRemoteFolder(QStringLiteral("ssh+devbox:///srv/app"));
        QCOMPARE(seen->path, QStringLiteral("/srv/app"));

        const QList<SshRemoteFolderRequest> requests = fakes.folders->openRequests();
        QCOMPARE(requests.size(), 1);
        const SshRemoteFolderRequest &sent = requests.first();
        QCOMPARE(sent.host.alias, QStringLiteral("devbox"));
        QCOMPARE(sent.host.hostName, QStringLiteral("devbox.internal"));
        QCOMPARE(sent.target, QStringLiteral("devbox"));
        QCOMPARE(sent.remotePath, QStringLiteral("/srv/app"));
        QCOMPARE(sent.remotePort, kHostApiPort);
        QCOMPARE(sent.token, hostToken());
        QCOMPARE(sent.localPort, kTunnelPort);
        QCOMPARE(sent.acceptNewHostKey, true);
        QVERIFY(!overlay(window)->isHidden());
        QCOMPARE(overlayText(window), QStringLiteral("Opening remote folder…"));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Opening remote folder…")));
        QTRY_VERIFY(remoteTabText(window).contains(QStringLiteral("Opening remote folder…")));

        // The service opened the folder; its answer applies it.
        RemoteWorkspace remote(QStringLiteral("ssh+devbox:///srv/app"));
        // Being declared after the window and the fakes, this workspace is destroyed before them,
        // so it closes and drains the pools while they still exist.
        QVERIFY(remote.ok);
        fakes.folders->release();
        QTRY_VERIFY(overlay(window)->isHidden());
        QTRY_VERIFY2(statusLine(window).startsWith(QStringLiteral("Remote: ssh+devbox:///srv/app")),
                     qPrintable(statusLine(window)));
        QCOMPARE(UiTestKit::settings()->recentWorkspaces().value(0), QStringLiteral("ssh+devbox:///srv/app"));
    }

    // A folder asked for before the connection is opened once the tunnel is up.
    void pendingPathOpensWithTunnel()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        const SshHostConfig target = devbox();
        fakes.session->setResolvedTarget(QStringLiteral("devbox"), target);
        fakes.session->setSshBinary(QStringLiteral("/usr/bin/ssh"));
        SshHostInstallResult prepared;
        prepared.ok = true;
        prepared.localApiPort = kHostApiPort;
        prepared.connectionToken = hostToken();
        fakes.session->queuePrepareResult(prepared);
        const QString identity = SshCredentialStore::identityFor(target);
        // No dialog answer is armed in this case, so the password is stored beforehand for the
        // connection to find.
        QVERIFY(SshCredentialStore::writePassword(identity, QStringLiteral("pw")));
        MainWindow window(VorlixApp::instance()->windowServices());
        window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/app"));
        // Connecting, preparing the host and opening the tunnel go on after openRecentFolder()
        // returns, hence the wait for the one request.
        QTRY_COMPARE_WITH_TIMEOUT(fakes.folders->openRequests().size(), 1, 10000);
        const SshRemoteFolderRequest sent = fakes.folders->openRequests().first();
        QCOMPARE(sent.remotePath, QStringLiteral("/srv/app"));
        QCOMPARE(sent.remotePort, kHostApiPort);
        QCOMPARE(sent.token, hostToken());
        QCOMPARE(sent.target, QStringLiteral("devbox"));
        QVERIFY(sent.localPort != 0);
        // The request must carry the port the tunnel really listens on, not a fixed number as in
        // request().
        QCOMPARE(sent.localPort, fakes.tunnel->localPort());
        // The store is not tied to this case's objects, so the password is taken out again for the
        // cases that follow.
        SshCredentialStore::removePassword(identity);
    }

    // A folder remembered for the connection outlives a picker cancelled meanwhile: it is
    // still the one opened once the tunnel is up.
    void cancelledPickerKeepsPendingPath()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.session->setResolvedTarget(QStringLiteral("devbox"), devbox());
        MainWindow window(VorlixApp::instance()->windowServices());
        // Answering No does not drop the folder: /srv/api stays remembered, and the rest of the
        // case depends on that.
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::No);
        window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/api"));
        QVERIFY(record->seen);

        fakes.connectReady();
        auto seen = answerPicker(false);
        window.openRemoteFolder(QString());
        QCOMPARE(seen->title, QStringLiteral("Open Folder"));
        QVERIFY(fakes.folders->openRequests().isEmpty());

        // The host is (re)started; its tunnel opens and takes the remembered folder.
        fakes.tunnel->setOpen(false);
        SshHostInstallResult prepared;
        prepared.ok = true;
        prepared.localApiPort = kHostApiPort;
        prepared.connectionToken = hostToken();
        // The window's handler is called directly in place of a new connection. connectReady() had
        // left the tunnel open, so it was closed above to let it open again, which is the moment
        // the remembered folder is used.
        window.onHostPrepareFinished(prepared);
        QTRY_COMPARE_WITH_TIMEOUT(fakes.folders->openRequests().size(), 1, 10000);
        QCOMPARE(fakes.folders->openRequests().first().remotePath, QStringLiteral("/srv/api"));
    }

    void entries_data()
    {
        QTest::addColumn<QString>("entry"); // "recent", "open folder", "palette"
        QTest::addColumn<QString>("shown");
        // The recent entry brings its own path along; the other two entries have none and start at
        // the home folder.
        QTest::newRow("recent ssh entry") << "recent" << "/srv/app";
        QTest::newRow("Open Folder") << "open folder" << "/home/dev";
        QTest::newRow("palette") << "palette" << "/home/dev";
    }

    // While connected, each entry opens the picker.
    void entries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, shown);
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        auto seen = answerPicker(false);
        if (entry == QLatin1String("recent"))
            window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/app"));
        else if (entry == QLatin1String("open folder"))
            topBarAction(window, QStringLiteral("Open &Folder..."))->trigger();
        else
            QVERIFY(runPaletteRow(window, QStringLiteral("openRemoteFolder")));
        // An entry may open the picker after its call has returned, so the title is waited for.
        // notePicker() fills the path in the same run as the title, so the path can be compared at
        // once.
        QTRY_COMPARE(seen->title, QStringLiteral("Open Folder"));
        QCOMPARE(seen->path, shown);
        QVERIFY(fakes.folders->openRequests().isEmpty());
    }

    void recentEntryDisconnected()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        // The host can be resolved, so it is the answer No, not an unknown name, that keeps
        // connectToAsync at zero.
        fakes.session->setResolvedTarget(QStringLiteral("devbox"), devbox());
        MainWindow window(VorlixApp::instance()->windowServices());
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::No);
        window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/app"));
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Open Remote Folder"));
        // It names the entry's host, which Yes would connect to.
        QCOMPARE(record->text, QStringLiteral("Connect to devbox first, then pick a folder on that machine."
                                              "\n\nConnect now?"));
        QCOMPARE(fakes.session->count(QStringLiteral("connectToAsync")), 0);
        QVERIFY(sshCalls().isEmpty());
    }

    void newWindow_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("uri"); // empty: the URI cannot be built
        QTest::newRow("absolute") << "/srv/app" << "ssh+devbox:///srv/app";
        // The picker keeps the path as typed, srv/app; the slash is added only in the URI.
        QTest::newRow("relative gets a slash") << "srv/app" << "ssh+devbox:///srv/app";
        // A percent sign in a folder name is written as %25, so bad%zz becomes bad%25zz and reads
        // back as the same name.
        QTest::newRow("percent sign kept") << "/srv/bad%zz" << "ssh+devbox:///srv/bad%25zz";
    }

    void newWindow()
    {
        QFETCH(QString, typed);
        QFETCH(QString, uri);
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        ModalRecord *record = nullptr;
        auto seen = answerPicker(true, typed, [&] {
            if (uri.isEmpty())
                record = kit.answerNextMessageBox(QMessageBox::Ok);
        });
        topBarAction(window, QStringLiteral("Open Folder in New &Window..."))->trigger();
        // The scripted ssh answers with the path it was asked for, so the field shows the typed
        // text unchanged.
        QCOMPARE(seen->path, typed);
        if (uri.isEmpty()) {
            QVERIFY(record && record->seen);
            QCOMPARE(record->title, QStringLiteral("Open Folder"));
            QCOMPARE(record->text, QStringLiteral("Could not build a remote workspace URI for %1.").arg(typed));
            QTest::qWait(200);
            QVERIFY(!QFileInfo::exists(UiTestKit::launchReport()));
        } else {
            // init() deleted the report, so what is read here comes from this row. The URI must
            // arrive as a single argument after --open-folder.
            QCOMPARE(UiTestKit::readLaunchReport(), (QStringList{"--new-window", "--open-folder", uri}));
        }
        // This window opened nothing itself.
        QVERIFY(fakes.folders->openRequests().isEmpty());
    }
};

VORLIX_UI_TEST_MAIN(TestRemoteFolders)

#include "tst_remote_folders.moc"
