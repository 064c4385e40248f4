// The window's road to an SSH host: the connect dialog, credentials, the known-hosts
// question, the probe, the host preparation, the tunnel and the answers of each step,
// against the scripted SSH services.

#include "SshWindowKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "settings/AppSettings.h"
#include "workspace/WorkspaceService.h"
#include "ssh/SshCredentialStore.h"
#include "support/TestSupport.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/WorkspaceHandle.h"

#include "../../fakes/FakeFileBackend.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace SshWindowKit;
using namespace WindowTestKit;

namespace {

// The name the credential store files a password under: user, host and port. It belongs to the
// target "devbox", so the cases can seed and read back the credentials the window uses.
const QString kIdentity = QStringLiteral("dev@devbox:22");
// Logged at the end of the road when no folder is waiting to be opened. The cases wait for it as
// the sign of a finished connect, or check that it is absent when a folder opens instead.
const QString kConnected = QStringLiteral("Connected. Use Open Remote Folder to pick a directory on the host.");

// A successful host preparation. Port and token are what the window must hand on to the tunnel,
// and the version is the one that appears in the "updated" line; the two flags choose which line
// is logged.
SshHostInstallResult prepared(const QString &token, bool reused = false, bool updated = false)
{
    SshHostInstallResult result;
    result.ok = true;
    result.reused = reused;
    result.updated = updated;
    result.localApiPort = 45001;
    result.connectionToken = token;
    result.hostVersion = QStringLiteral("2.4.1");
    return result;
}

// The code decides what follows: "token_required" makes the window prepare the host again, while
// "tunnel_failed" is reported at once with the message.
SshTunnelHandshake failedTunnel(const QString &code, const QString &message)
{
    SshTunnelHandshake handshake;
    handshake.errorCode = code;
    handshake.message = message;
    return handshake;
}

// Runs "Connect to Host…" with the dialog answered; `then` arms what follows the dialog.
std::shared_ptr<ConnectRecord> connectThroughDialog(MainWindow &window, const QString &target,
                                                    const QString &password = QString(), bool remember = true,
                                                    std::function<void()> then = {})
{
    // The answer is armed first because connectToHost() blocks while its dialog is open. The
    // record is shared, so it can be read after the call has returned, and `then` can arm the box
    // that follows the dialog.
    auto record = answerConnectDialog(target, password, remember, std::move(then));
    window.connectToHost();
    return record;
}

// A password can sit in the store and as a session secret. Both are cleared, as either one left
// over would change what the next case finds.
void forgetStored()
{
    SshCredentialStore::removePassword(kIdentity);
    SshCredentialStore::clearSessionSecret();
}

// PATH set for the life of the object.
struct PathGuard
{
    // Read by the member initialiser, which runs before the constructor's body, so the old value
    // is kept before PATH is overwritten.
    QByteArray saved = qgetenv("PATH");
    explicit PathGuard(const QByteArray &path) { qputenv("PATH", path); }
    ~PathGuard() { qputenv("PATH", saved); }
};

SshHostConfig otherbox()
{
    return host(QStringLiteral("otherbox"), QStringLiteral("otherbox"), QStringLiteral("dev"));
}

// A remote workspace open on a scripted backend, as the remote-folder service leaves it.
// The workspace service owns the backend: the index's walk of it may outlive the case.
bool openRemoteWorkspace(const QString &uri)
{
    const WorkspaceHandle handle = WorkspaceHandle::parse(uri);
    auto *backend = new FakeFileBackend;
    // The root is added as a directory (true), so the folder exists on the backend when openSsh()
    // is called.
    backend->addEntry(handle.path, true);
    backend->setRemote(true);
    return UiTestKit::app()->workspaceService()->openSsh(handle, backend).ok;
}

} // namespace

// Each case scripts the SSH services, builds a window on them and drives it by the connect dialog,
// a recent folder or a direct signal. The fakes record calls and arguments, so the cases can check
// which steps ran, with what values, and which steps were never reached.
class TestSshConnect : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Credentials, last target, recent folders and the open workspace belong to the
        // application and outlive a window. Without this, a folder or password from one case would
        // change the road the next one takes.
        forgetStored();
        UiTestKit::settings()->setLastSshTarget(QString());
        UiTestKit::settings()->clearRecentWorkspaces();
        UiTestKit::app()->workspaceService()->close();
    }
    void cleanup() { forgetStored(); }

    // The preparation can start a host, reuse a running one or update it. The tunnel step is the
    // same for all three; only the logged line differs, and the version in the third row comes
    // from prepared().
    void road_data()
    {
        QTest::addColumn<bool>("reused");
        QTest::addColumn<bool>("updated");
        QTest::addColumn<QString>("hostLine");
        QTest::newRow("started") << false << false << "Opening SSH tunnel to the host Local API…";
        QTest::newRow("reused") << true << false << "Reusing the Vorlix host already running on the server…";
        QTest::newRow("updated") << false << true << "Updated remote Vorlix host to client version 2.4.1…";
    }

    // Walks the whole connect one step at a time: dialog, known-hosts question, probe, host
    // preparation, tunnel. The fakes hold their answers, so the window can be examined while each
    // step is still pending, and release() then lets it go on.
    void road()
    {
        QFETCH(bool, reused);
        QFETCH(bool, updated);
        QFETCH(QString, hostLine);
        UiTestKit kit;
        SshFakes fakes(kit);
        // The dialog starts with the last target filled in, which is checked through initialTarget
        // below.
        UiTestKit::settings()->setLastSshTarget(QStringLiteral("devbox"));
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        fakes.ssh->setHoldAnswers(true);
        fakes.tunnel->setHoldAnswers(true);
        fakes.ssh->setUnknownHostNames({QStringLiteral("devbox")});
        SshExecResult probe;
        probe.ok = true;
        // The leading blanks and the line break are deliberate: the log line expected later holds
        // the text without them.
        probe.probeOutput = QStringLiteral("  Linux devbox 6.1.0 x86_64\n");
        fakes.ssh->queueConnectResult(probe);
        fakes.ssh->queuePrepareResult(prepared(QStringLiteral("tok-road-77"), reused, updated));

        ModalRecord *question = nullptr;
        auto dialog = connectThroughDialog(window, QStringLiteral("devbox"), QStringLiteral("pw-road-1"), true,
                                           [&] { question = kit.answerNextMessageBox(QMessageBox::Yes); });
        QVERIFY(dialog->seen);
        QCOMPARE(dialog->title, QStringLiteral("Connect to Host"));
        QCOMPARE(dialog->initialTarget, QStringLiteral("devbox"));
        QCOMPARE(SshCredentialStore::storeKey(kIdentity), QStringLiteral("ssh/password/dev@devbox:22"));
        // The password is already stored here, although the held connect has not been answered.
        // Keeping it does not wait for proof that it works; an authentication failure removes it
        // again, as probeFailures() checks.
        QCOMPARE(SshCredentialStore::readPassword(kIdentity), QStringLiteral("pw-road-1"));
        QCOMPARE(SshCredentialStore::sessionSecret(kIdentity), QStringLiteral("pw-road-1"));
        QCOMPARE(UiTestKit::settings()->lastSshTarget(), QStringLiteral("devbox"));
        // The pointer stays null if the callback after the dialog never ran, so it is tested
        // before it is used.
        QVERIFY(question && question->seen);
        QCOMPARE(question->title, QStringLiteral("Unknown SSH host"));
        QCOMPARE(question->text,
                 QStringLiteral("The authenticity of these SSH hosts cannot be established because they are not "
                                "in known_hosts:\n\ndevbox\n    ED25519 SHA256:fake-devbox\n\nConnect and add the host "
                                "keys? Changed keys are never overwritten."));
        // With No as the default button, pressing Enter without reading does not accept an unknown
        // key.
        QCOMPARE(question->defaultButton, QMessageBox::No);

        // Connecting.
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 1);
        const FakeSshCall connect = fakes.ssh->last(QStringLiteral("connectToAsync"));
        QCOMPARE(connect.args.at(0).value<SshHostConfig>().alias, QStringLiteral("devbox"));
        // The key the user saw is recorded; the connection then checks strictly against it.
        QCOMPARE(fakes.ssh->acceptedHostKeys().size(), 1);
        QCOMPARE(fakes.ssh->acceptedHostKeys().first().fingerprint, QStringLiteral("SHA256:fake-devbox"));
        QCOMPARE(connect.args.at(1).toBool(), false);
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("connecting"));
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: connecting…"));

        fakes.ssh->release();
        // The release is answered through the event loop, so the window's next state is waited
        // for. Once this text is there, the preparation has been requested and can be checked
        // directly.
        QTRY_VERIFY(remoteText(window).contains(QStringLiteral("Authenticated to devbox")));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Authenticated to devbox")));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Linux devbox 6.1.0 x86_64")));
        QVERIFY(!log.contains(QStringLiteral("Reached through jump host")));
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 1);
        // The first argument stays false on a normal connect: the window does not ask for a
        // running host to be restarted.
        QCOMPARE(fakes.ssh->last(QStringLiteral("prepareHostAsync")).args.at(0).toBool(), false);
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: installing host…"));

        fakes.ssh->release();
        QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: ") + hostLine));
        QVERIFY(!overlay(window)->isHidden());
        // The overlay covers the window while the tunnel is opening and must be gone once the
        // tunnel has answered, on success here and on failure in tunnelFailure().
        QCOMPARE(overlayText(window), QStringLiteral("Opening SSH tunnel…"));
        QCOMPARE(fakes.tunnel->count(QStringLiteral("openAsync")), 1);
        const FakeSshCall open = fakes.tunnel->last(QStringLiteral("openAsync"));
        QCOMPARE(open.args.at(0).value<SshHostConfig>().alias, QStringLiteral("devbox"));
        // Port 45001 and the token are those from prepared(), so this checks that the
        // preparation's result reaches the tunnel unchanged.
        QCOMPARE(open.args.at(1).value<quint16>(), quint16(45001));
        QCOMPARE(open.args.at(2).toString(), QStringLiteral("tok-road-77"));
        QCOMPARE(open.args.at(3).value<quint16>(), quint16(0));
        QCOMPARE(open.args.at(4).toBool(), false);

        fakes.tunnel->release();
        QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: ") + kConnected));
        QVERIFY(overlay(window)->isHidden());
        // The label can carry further parts after the separator; only the first one, the host, is
        // compared.
        QCOMPARE(statusLabel(window)->text().section(QStringLiteral("  ·  "), 0, 0), QStringLiteral("SSH: devbox"));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("connected"));
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: devbox"));
        // No recent folder was chosen before this connect, so the road ends with the hint to pick
        // one and nothing is opened.
        QCOMPARE(fakes.folders->count(QStringLiteral("openAsync")), 0);
        QTRY_VERIFY(remoteText(window).contains(kConnected));
        // The token and the password both went through the steps above, and neither may appear in
        // a line of the log.
        for (const QString &line : std::as_const(log.lines)) {
            QVERIFY2(!line.contains(QStringLiteral("tok-road-77")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("pw-road-1")), qPrintable(line));
        }
    }

    // No answers the known-hosts question: nothing connects, the choices made are kept.
    void unknownHostDeclined()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // Two unknown hosts are listed in one question, one after the other, so a single No turns
        // down both.
        fakes.ssh->setUnknownHostNames({QStringLiteral("devbox"), QStringLiteral("jump1")});
        ModalRecord *question = nullptr;
        connectThroughDialog(window, QStringLiteral("devbox"), QStringLiteral("pw"), false,
                             [&] { question = kit.answerNextMessageBox(QMessageBox::No); });
        QVERIFY(question && question->seen);
        QVERIFY(question->text.contains(QStringLiteral("\n\ndevbox\n    ED25519 SHA256:fake-devbox\n"
                                                       "jump1\n    ED25519 SHA256:fake-jump1\n\n")));
        // Declining records no key and starts no connection, yet the target typed in the dialog is
        // still remembered for the next try.
        QVERIFY(fakes.ssh->acceptedHostKeys().isEmpty());
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 0);
        QCOMPARE(UiTestKit::settings()->lastSshTarget(), QStringLiteral("devbox"));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
    }

    // A host behind an unknown jump host: the jump host's key is asked about first, then
    // the key of the host behind it, read once the route is known; both are recorded.
    void unknownHostBehindJumpHost()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        fakes.ssh->setUnknownHostNames({QStringLiteral("jump1")});
        // The key of devbox cannot be read at first, since the way to it leads through jump1. The
        // first question therefore names jump1 only and announces that devbox follows.
        fakes.ssh->setUnreadableHostNames({QStringLiteral("devbox")});
        ModalRecord *first = nullptr;
        ModalRecord *second = nullptr;
        connectThroughDialog(window, QStringLiteral("devbox"), QString(), false, [&] {
            // Two answers are armed in the order in which the questions come. With one alone the
            // second box would have no answer waiting.
            first = kit.answerNextMessageBox(QMessageBox::Yes);
            second = kit.answerNextMessageBox(QMessageBox::Yes);
        });
        QVERIFY(first && first->seen && second && second->seen);
        QCOMPARE(first->text,
                 QStringLiteral("The authenticity of these SSH hosts cannot be established because they are not "
                                "in known_hosts:\n\njump1\n    ED25519 SHA256:fake-jump1\n\nConnect and add the host "
                                "keys? Changed keys are never overwritten.\n\nThe keys of devbox are read and shown "
                                "next, through these hosts."));
        QVERIFY(second->text.contains(QStringLiteral("\n\ndevbox\n    ED25519 SHA256:fake-devbox\n\n")));
        // The second question is about the new key only; a host the user has already accepted is
        // not asked about again.
        QVERIFY(!second->text.contains(QStringLiteral("jump1")));
        QCOMPARE(fakes.ssh->acceptedHostKeys().size(), 2);
        // Both questions come before the single connect. A connect between them would have reached
        // for devbox before its key was accepted.
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 1);
        QCOMPARE(fakes.ssh->last(QStringLiteral("connectToAsync")).args.at(1).toBool(), false);
    }

    // A key that cannot be read is never accepted: the window says so and connects nowhere.
    void unreadableHostKeyRefused()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        fakes.ssh->setUnreadableHostNames({QStringLiteral("devbox")});
        ModalRecord *box = nullptr;
        connectThroughDialog(window, QStringLiteral("devbox"), QString(), false,
                             [&] { box = kit.answerNextMessageBox(QMessageBox::Ok); });
        QVERIFY(box && box->seen);
        QCOMPARE(box->title, QStringLiteral("Unknown SSH host"));
        QVERIFY(box->text.contains(QStringLiteral("could not be read")));
        QVERIFY(box->text.contains(QStringLiteral("\n\ndevbox\n\n")));
        // Ok is the only button, so the user has no way to go on with a key that nobody has seen.
        QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 0);
        QVERIFY(fakes.ssh->acceptedHostKeys().isEmpty());
    }

    // A typed password without "Remember password" removes the stored one; an empty one
    // leaves it and the session secret as they are.
    void passwordChoices_data()
    {
        // Each row starts from a stored "pw-old" and no session secret. A typed "pw-new" becomes
        // the session secret either way, but is stored only when remembered; otherwise the old one
        // is removed. An empty field changes neither, hence "pw-old" and "".
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("session");
        QTest::newRow("typed, not remembered") << "pw-new" << false << "" << "pw-new";
        QTest::newRow("typed, remembered") << "pw-new" << true << "pw-new" << "pw-new";
        QTest::newRow("empty") << "" << false << "pw-old" << "";
    }

    void passwordChoices()
    {
        QFETCH(QString, typed);
        QFETCH(bool, remember);
        QFETCH(QString, stored);
        QFETCH(QString, session);
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // Written before the dialog opens, so that the case can tell a kept password from a
        // removed one.
        QVERIFY(SshCredentialStore::writePassword(kIdentity, QStringLiteral("pw-old")));
        // The connect stays unanswered, so what is compared is the work of the dialog alone and
        // not of a later success or failure.
        fakes.ssh->setHoldAnswers(true);
        connectThroughDialog(window, QStringLiteral("devbox"), typed, remember);
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 1);
        QCOMPARE(SshCredentialStore::readPassword(kIdentity), stored);
        QCOMPARE(SshCredentialStore::sessionSecret(kIdentity), session);
    }

    // Every row ends in a message box and no connection. The setup column names the state that
    // causes the refusal; where it is empty, the target itself is the reason.
    void refusals_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        const QString enter = QStringLiteral("Enter a host alias or user@host:port.");
        QTest::newRow("already in progress") << "devbox" << "connecting" << "A connection is already in progress.";
        QTest::newRow("names nothing") << "nowhere" << "" << enter;
        // A target that starts with a dash would be read by ssh as an option and not as a host, so
        // it is refused like any other invalid name.
        QTest::newRow("option") << "-oProxyCommand=x" << "" << enter;
        QTest::newRow("blank") << "a b" << "" << enter;
        QTest::newRow("tab") << "a\tb" << "" << enter;
        QTest::newRow("ssh missing") << "devbox" << "no ssh"
                                     << "OpenSSH client (ssh) was not found. Install system OpenSSH and try again.";
    }

    // Beyond the message, this checks that a refusal leaves nothing behind: no stored password, no
    // session secret and no last target. The window must therefore finish its checks before it
    // saves what was typed.
    void refusals()
    {
        QFETCH(QString, target);
        QFETCH(QString, setup);
        QFETCH(QString, text);
        UiTestKit kit;
        SshFakes fakes(kit);
        // An empty configuration stands for a name that resolves to no host at all.
        fakes.ssh->setResolvedTarget(QStringLiteral("nowhere"), SshHostConfig());
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        QTemporaryDir empty;
        std::unique_ptr<PathGuard> path;
        // PATH then points to an empty directory, so no ssh can be found in it. The guard puts the
        // old value back when the case ends, even when a failed check returns early.
        if (setup == QLatin1String("no ssh"))
            path = std::make_unique<PathGuard>(empty.path().toLocal8Bit());
        ModalRecord *box = nullptr;
        std::shared_ptr<ConnectRecord> dialog;
        // With a connect under way the window refuses before it shows the dialog, so the box is
        // armed directly, no dialog record exists and the row's target is not used.
        if (setup == QLatin1String("connecting")) {
            fakes.ssh->setConnecting(true);
            box = kit.answerNextMessageBox(QMessageBox::Ok);
            window.connectToHost();
        } else {
            dialog = connectThroughDialog(window, target, QStringLiteral("pw-refused"), true,
                                          [&] { box = kit.answerNextMessageBox(QMessageBox::Ok); });
            QVERIFY(dialog->seen);
        }
        QVERIFY(box && box->seen);
        QCOMPARE(box->title, QStringLiteral("Connect to Host"));
        QCOMPARE(box->text, text);
        QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 0);
        QVERIFY(!SshCredentialStore::hasPassword(kIdentity));
        QCOMPARE(SshCredentialStore::sessionSecret(kIdentity), QString());
        QCOMPARE(UiTestKit::settings()->lastSshTarget(), QString());
    }

    // Three error codes, each from the dialog and during a restore. The texts are the same on both
    // ways. A changed key puts its own sentence before the service's message, an authentication
    // failure replaces the message, and any other code shows it as it is.
    void probeFailures_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("restoring");
        QTest::addColumn<QString>("text");
        const QString changed = QStringLiteral("Remote host identification has changed. The stored host key was "
                                               "not overwritten.\n\nkey mismatch");
        const QString auth = QStringLiteral("SSH authentication failed. Saved password was forgotten; enter it "
                                            "again.");
        QTest::newRow("host key changed") << "host_key_changed" << false << changed;
        QTest::newRow("auth failed") << "auth_failed" << false << auth;
        QTest::newRow("other") << "connect_failed" << false << "key mismatch";
        QTest::newRow("host key changed, restoring") << "host_key_changed" << true << changed;
        QTest::newRow("auth failed, restoring") << "auth_failed" << true << auth;
        QTest::newRow("other, restoring") << "connect_failed" << true << "key mismatch";
    }

    // Fails the first connect and checks where the message goes, a box after the dialog or the
    // remote output during a restore, and what becomes of the credentials. A second connect then
    // shows that the failed one left no folder waiting.
    void probeFailures()
    {
        QFETCH(QString, code);
        QFETCH(bool, restoring);
        QFETCH(QString, text);
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        SshExecResult failure;
        failure.errorCode = code;
        failure.message = QStringLiteral("key mismatch");
        // Answers are used in the order they are queued: this failure meets the first connect, and
        // the success queued after it serves the second connect at the end of the case.
        fakes.ssh->queueConnectResult(failure);
        SshExecResult success;
        success.ok = true;
        fakes.ssh->queueConnectResult(success);
        QVERIFY(SshCredentialStore::writePassword(kIdentity, QStringLiteral("pw-stored")));
        if (restoring) {
            // A restore runs without the user having asked for it, so its failure must not open a
            // box. The watch covers this block only, and the short wait at its end gives a late
            // box time to show.
            BoxWatch boxes;
            UiTestKit::settings()->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/app"));
            window.restoreLastWorkspace();
            QTRY_VERIFY(remoteText(window).contains(QStringLiteral("Reopening last remote folder on devbox…")));
            QTRY_VERIFY(remoteText(window).contains(text));
            QTest::qWait(50);
            QCOMPARE(boxes.texts, QStringList());
        } else {
            ModalRecord *box = nullptr;
            connectThroughDialog(window, QStringLiteral("devbox"), QStringLiteral("pw-typed"), true,
                                 [&] { box = kit.answerNextMessageBox(QMessageBox::Ok); });
            QTRY_VERIFY(box && box->seen);
            QCOMPARE(box->title, QStringLiteral("Connect to Host"));
            QCOMPARE(box->text, text);
        }
        // A probe that failed must stop the road there, with no attempt to install or start
        // anything on the host.
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 0);
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
        const bool auth = code == QLatin1String("auth_failed");
        // Only an authentication failure says something about the password, so only then is it
        // dropped. After a changed key or another error the user need not type it again.
        QCOMPARE(SshCredentialStore::hasPassword(kIdentity), !auth);
        if (auth)
            QCOMPARE(SshCredentialStore::sessionSecret(kIdentity), QString());
        // The failed connect's folder is forgotten: a later connect opens nothing.
        LogTap log;
        connectThroughDialog(window, QStringLiteral("devbox"));
        // This line appears only when nothing is waiting to be opened. After the restore rows it
        // shows that /srv/app was forgotten together with the failed connect.
        QTRY_VERIFY(log.contains(kConnected));
        QCOMPARE(fakes.folders->count(QStringLiteral("openAsync")), 0);
    }

    void hostInstallFailure_data()
    {
        QTest::addColumn<bool>("restoring");
        QTest::addColumn<QString>("code");
        QTest::newRow("from the dialog") << false << "install_failed";
        QTest::newRow("during a restore") << true << "install_failed";
        QTest::newRow("authentication") << false << "auth_failed";
    }

    // Here the probe succeeds and the preparation fails. Unlike a failed probe, this opens a box
    // during a restore as well, and the tunnel is never tried.
    void hostInstallFailure()
    {
        QFETCH(bool, restoring);
        QFETCH(QString, code);
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        SshHostInstallResult failure;
        failure.errorCode = code;
        failure.message = QStringLiteral("no space left on device");
        fakes.ssh->queuePrepareResult(failure);
        QVERIFY(SshCredentialStore::writePassword(kIdentity, QStringLiteral("pw-stored")));
        LogTap log;
        ModalRecord *box = nullptr;
        // The restore shows no connect dialog, so there is no callback to arm the box and it has
        // to be armed before the restore starts.
        if (restoring) {
            box = kit.answerNextMessageBox(QMessageBox::Ok);
            UiTestKit::settings()->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/app"));
            window.restoreLastWorkspace();
        } else {
            connectThroughDialog(window, QStringLiteral("devbox"), QString(), true,
                                 [&] { box = kit.answerNextMessageBox(QMessageBox::Ok); });
        }
        QTRY_VERIFY(box && box->seen);
        QCOMPARE(box->title, QStringLiteral("Connect to Host"));
        QCOMPARE(box->text, QStringLiteral("SSH authenticated, but Vorlix host could not be installed or "
                                           "started.\n\nno space left on device"));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Host install failed: no space left on device")));
        QCOMPARE(fakes.tunnel->count(QStringLiteral("openAsync")), 0);
        // A refused login found at this later step removes the stored password just as it does in
        // the probe; a plain install failure keeps it.
        QCOMPARE(SshCredentialStore::hasPassword(kIdentity), code != QLatin1String("auth_failed"));
        QCOMPARE(fakes.folders->count(QStringLiteral("openAsync")), 0);
    }

    // The last step fails with a code other than "token_required", so the window reports the
    // message as it is and does not start over.
    void tunnelFailure()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        fakes.tunnel->queueOpenResult(failedTunnel(QStringLiteral("tunnel_failed"), QStringLiteral("port busy")));
        LogTap log;
        ModalRecord *box = nullptr;
        connectThroughDialog(window, QStringLiteral("devbox"), QString(), true,
                             [&] { box = kit.answerNextMessageBox(QMessageBox::Ok); });
        QTRY_VERIFY(box && box->seen);
        QCOMPARE(box->title, QStringLiteral("Connect to Host"));
        QCOMPARE(box->text, QStringLiteral("port busy"));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Tunnel failed: port busy")));
        QVERIFY(overlay(window)->isHidden());
        // One preparation means that there was no second round. Only a rejected token is a reason
        // to prepare the host again.
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 1);
    }

    // A rejected token restarts the host once with a new token; a second rejection fails.
    void staleToken_data()
    {
        QTest::addColumn<bool>("secondStale");
        QTest::newRow("rotates once") << false;
        QTest::newRow("second rejection fails") << true;
    }

    void staleToken()
    {
        QFETCH(bool, secondStale);
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // The two tokens differ, so the second tunnel request shows whether the window used the
        // fresh one or sent the rejected one again.
        fakes.ssh->queuePrepareResult(prepared(QStringLiteral("tok-first")));
        fakes.ssh->queuePrepareResult(prepared(QStringLiteral("tok-second")));
        fakes.tunnel->queueOpenResult(failedTunnel(QStringLiteral("token_required"), QStringLiteral("stale token")));
        if (secondStale)
            fakes.tunnel->queueOpenResult(failedTunnel(QStringLiteral("token_required"),
                                                        QStringLiteral("stale token")));
        else
            fakes.tunnel->queueOpenResult(SshTunnelHandshake{true, 51000, 45001, {}, {}, {}, {}, {}});
        LogTap log;
        ModalRecord *box = nullptr;
        connectThroughDialog(window, QStringLiteral("devbox"), QString(), true,
                             [&] { box = kit.answerNextMessageBox(QMessageBox::Ok); });
        // Waits for the second tunnel request, which comes only after the rejection and a new
        // preparation. From then on the recorded calls can be compared without further waiting.
        QTRY_COMPARE(fakes.tunnel->count(QStringLiteral("openAsync")), 2);
        const QList<FakeSshCall> prepares = fakes.ssh->callsNamed(QStringLiteral("prepareHostAsync"));
        QCOMPARE(prepares.size(), 2);
        // The host may serve another desktop: its token is read again, it is not restarted.
        QCOMPARE(prepares.at(1).args.at(0).toBool(), false);
        QCOMPARE(fakes.tunnel->last(QStringLiteral("openAsync")).args.at(2).toString(), QStringLiteral("tok-second"));
        QVERIFY(log.contains(
            QStringLiteral("Remote SSH: Host rejected the connection token. Preparing the host again…")));
        if (secondStale) {
            QTRY_VERIFY(box && box->seen);
            QCOMPARE(box->text, QStringLiteral("stale token"));
            QVERIFY(log.contains(QStringLiteral("Remote SSH: Tunnel failed: stale token")));
            // Still two after the second rejection: the retry is spent, so a host that goes on
            // refusing cannot keep the window in a loop.
            QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 2);
        } else {
            QTRY_VERIFY(log.contains(kConnected));
            // The box answer was armed after the dialog, so a record exists even on success; what
            // counts is that no box used it.
            QVERIFY(!box || !box->seen);
        }
        // The shared prefix covers both tokens, the rejected one and its replacement.
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(QStringLiteral("tok-")), qPrintable(line));
    }

    // A tunnel answer the window did not ask for belongs to someone else.
    void unaskedTunnelAnswer_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("success") << true;
        QTest::newRow("failure") << false;
    }

    // The window is already connected and has asked for no tunnel, so it must ignore the signal:
    // no box, no log line, no preparation and no change to an open folder.
    void unaskedTunnelAnswer()
    {
        QFETCH(bool, ok);
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        // The failure uses the code that would start a new preparation if the window took the
        // answer as its own, so ignoring it is a real test.
        SshTunnelHandshake handshake = ok ? SshTunnelHandshake{true, 51000, 45001, {}, {}, {}, {}, {}}
                                          : failedTunnel(QStringLiteral("token_required"), QStringLiteral("stale"));
        emit fakes.tunnel->openFinished(handshake);
        QTest::qWait(50);
        QVERIFY(!box->seen);
        QVERIFY(log.lines.isEmpty());
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 0);
        QCOMPARE(fakes.folders->count(QStringLiteral("retargetTunneledApi")), 0);
    }

    // An empty text means that no box may appear, which is the case for "busy". A changed host key
    // gets the same opening sentence as in the connect road, followed by the service's message.
    void folderOpenFailure_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("busy") << "busy" << "";
        QTest::newRow("invalid path") << "invalid_path" << "The folder does not exist.";
        QTest::newRow("host key changed")
            << "host_key_changed"
            << "Remote host identification has changed. The stored host key was not overwritten.\n\n"
               "The folder does not exist.";
    }

    // Sends the folder service's answer directly to a connected window and checks the title and
    // text of the box.
    void folderOpenFailure()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        WorkspaceOpenResult result;
        result.errorCode = code;
        result.errorMessage = QStringLiteral("The folder does not exist.");
        emit fakes.folders->openFinished(result);
        if (text.isEmpty()) {
            // No box is expected, so the case waits a moment instead of for a signal, and then
            // checks that the armed answer was not used.
            QTest::qWait(50);
            QVERIFY(!box->seen);
        } else {
            QTRY_VERIFY(box->seen);
            QCOMPARE(box->title, QStringLiteral("Open Remote Folder"));
            QCOMPARE(box->text, text);
        }
        QVERIFY(overlay(window)->isHidden());
    }

    // The label takes the alias first and otherwise user and host, and adds "via" with the jump
    // host when there is one. For the first row that gives "devbox via jump1", and for the second,
    // which has no alias, "dev@devbox".
    void hostLabel_data()
    {
        QTest::addColumn<SshHostConfig>("target");
        QTest::addColumn<SshHostConfig>("connected");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("jumpLine");
        SshHostConfig jumped = devbox();
        jumped.jumpHops = {host(QStringLiteral("jump1"), QStringLiteral("jump1.example"))};
        const SshHostConfig noAlias = host(QString(), QStringLiteral("devbox"), QStringLiteral("dev"));
        const SshHostConfig bare = host(QString(), QStringLiteral("10.0.0.9"));
        QTest::newRow("alias and jump host") << jumped << jumped << "devbox via jump1"
                                             << "Reached through jump host: jump1";
        QTest::newRow("user and host") << noAlias << noAlias << "dev@devbox" << "";
        // The connection reports only a bare address here. The label must still read "box", the
        // alias the target was resolved to, and not 10.0.0.9.
        QTest::newRow("neither alias nor user")
            << host(QStringLiteral("box"), QStringLiteral("10.0.0.9")) << bare << "box" << "";
    }

    void hostLabel()
    {
        QFETCH(SshHostConfig, target);
        QFETCH(SshHostConfig, connected);
        QFETCH(QString, label);
        QFETCH(QString, jumpLine);
        UiTestKit kit;
        SshFakes fakes(kit);
        // The dialog's text "target" is mapped to the row's configuration, so any kind of host can
        // be tried without its name appearing in what was typed.
        fakes.ssh->setResolvedTarget(QStringLiteral("target"), target);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        connectThroughDialog(window, QStringLiteral("target"));
        QTRY_VERIFY(log.contains(kConnected));
        // The jump line must be there exactly when the row has one, so a direct connection must
        // not mention a jump host at all.
        QCOMPARE(log.contains(QStringLiteral("Reached through jump host")), !jumpLine.isEmpty());
        if (!jumpLine.isEmpty())
            QVERIFY(log.contains(QStringLiteral("Remote SSH: ") + jumpLine));
        // Replaces the host the service reports and then emits a change of the forwards, which
        // makes the window write both labels again from the new values.
        fakes.ssh->setHost(connected);
        emit fakes.forwards->changed();
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: ") + label);
        QCOMPARE(statusLabel(window)->text().section(QStringLiteral("  ·  "), 0, 0), QStringLiteral("SSH: ") + label);
    }

    // A folder picked from host A's recent entry is opened only by a connect to host A.
    // Connect to Host while connected: the same host keeps the connection; another one is
    // reached only after this host's folder is closed, or in a new window.
    void connectWhileConnected_data()
    {
        // The last three columns are the expected outcome: whether a question is asked, whether
        // this window reconnects and whether a new one starts. Only another host together with an
        // open folder leads to the question; rows without it carry NoButton, which is never used.
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("folderOpen");
        QTest::addColumn<int>("answer"); // to the question about the open folder
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("reconnects");
        QTest::addColumn<bool>("newWindow");
        QTest::newRow("same host, folder open") << "devbox" << true << int(QMessageBox::NoButton) << false << false
                                                << false;
        QTest::newRow("same host, no folder") << "devbox" << false << int(QMessageBox::NoButton) << false << false
                                              << false;
        QTest::newRow("another host, no folder") << "otherbox" << false << int(QMessageBox::NoButton) << false
                                                 << true << false;
        QTest::newRow("another host, folder, cancelled") << "otherbox" << true << int(QMessageBox::Cancel) << true
                                                         << false << false;
        QTest::newRow("another host, folder closed") << "otherbox" << true << int(QMessageBox::Yes) << true << true
                                                     << false;
        QTest::newRow("another host, new window") << "otherbox" << true << int(QMessageBox::Open) << true << false
                                                  << true;
    }

    // Connects a second time from a window that already has devbox, and follows the three
    // outcomes: keep the connection, move this window to the other host, or leave it alone and
    // start a new window.
    void connectWhileConnected()
    {
        QFETCH(QString, target);
        QFETCH(bool, folderOpen);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, reconnects);
        QFETCH(bool, newWindow);
        // The report's existence is later taken as proof that a new window was launched, so one
        // left by an earlier row has to go first.
        QFile::remove(UiTestKit::launchReport());
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.ssh->setResolvedTarget(QStringLiteral("otherbox"), otherbox());
        fakes.setConnected();
        // The folder has to be open in two places: in the workspace service, which gives its
        // address, and in the folders fake, which tells the window that a remote folder is open.
        if (folderOpen) {
            QVERIFY(openRemoteWorkspace(QStringLiteral("ssh+dev@devbox:///srv/app")));
            fakes.folders->setRemoteOpen(true);
        }
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        // Calls made while the window came up are dropped, so the order and the counts below
        // concern this connect only.
        fakes.calls.clear();
        ModalRecord *question = nullptr;
        connectThroughDialog(window, target, QString(), false, [&] {
            // An answer is armed only when the row expects a question, so an unexpected box is not
            // quietly answered.
            if (asked)
                question = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        });
        if (asked) {
            QVERIFY(question && question->seen);
            QCOMPARE(question->title, QStringLiteral("Connect to Host"));
            QCOMPARE(question->text,
                     QStringLiteral("A remote folder on devbox is open in this window.\n\nClose it and connect this "
                                    "window to otherbox, or connect to otherbox in a new window?"));
            // Enter alone cancels, which leaves both the folder and the connection as they were.
            QCOMPARE(question->defaultButton, QMessageBox::Cancel);
        }
        const int connects = fakes.ssh->count(QStringLiteral("connectToAsync"));
        QCOMPARE(connects, reconnects ? 1 : 0);
        if (reconnects) {
            QCOMPARE(fakes.ssh->last(QStringLiteral("connectToAsync")).args.at(0).value<SshHostConfig>().alias,
                     QStringLiteral("otherbox"));
            // The old connection ends before the new one begins.
            QVERIFY(fakes.calls.indexOf(QStringLiteral("disconnectFromHost"))
                    < fakes.calls.indexOf(QStringLiteral("connectToAsync")));
            // Expected in every row that reconnects, also in the one with no folder open: the
            // window closes the remote side either way before it moves on.
            QCOMPARE(fakes.folders->count(QStringLiteral("closeRemote")), 1);
            QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: ") + kConnected));
            QCOMPARE(fakes.tunnel->last(QStringLiteral("openAsync")).args.at(0).value<SshHostConfig>().alias,
                     QStringLiteral("otherbox"));
        } else {
            // Nothing of the old connection may be touched here. Cancel and the new window both
            // leave devbox connected and its folder open under the same address.
            QCOMPARE(fakes.ssh->count(QStringLiteral("disconnectFromHost")), 0);
            QCOMPARE(fakes.folders->count(QStringLiteral("closeRemote")), 0);
            QCOMPARE(fakes.ssh->currentHost().alias, QStringLiteral("devbox"));
            if (folderOpen)
                QCOMPARE(UiTestKit::app()->workspaceService()->handle().uri(), QStringLiteral("ssh+dev@devbox:///srv/app"));
        }
        if (target == QLatin1String("devbox"))
            QVERIFY(log.contains(QStringLiteral("Remote SSH: Already connected to devbox.")));
        QCOMPARE(fakes.folders->count(QStringLiteral("retargetTunneledApi")), 0);
        if (newWindow) {
            // The target is passed to the new window on its command line, which is how that window
            // learns where to connect.
            const QStringList args = UiTestKit::readLaunchReport();
            QVERIFY2(args.contains(QStringLiteral("otherbox")), qPrintable(args.join(' ')));
        } else {
            QVERIFY(!QFileInfo::exists(UiTestKit::launchReport()));
        }
    }

    // A tunnel answer while a folder of another host is open: that folder is closed, never
    // moved onto this host's tunnel.
    void tunnelOfAnotherHostNeverRetargets()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        // The folder's address names dev@devbox, so this has to resolve to the same host as devbox
        // for the window to see that the folder is not on otherbox.
        fakes.ssh->setResolvedTarget(QStringLiteral("dev@devbox"), devbox());
        fakes.setConnected(otherbox());
        QVERIFY(openRemoteWorkspace(QStringLiteral("ssh+dev@devbox:///srv/app")));
        fakes.folders->setRemoteOpen(true);
        // With no tunnel open, the finished preparation leads to a new tunnel request, whose
        // answer arrives while the foreign folder is still open.
        fakes.tunnel->setOpen(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        // Called directly, as if the preparation on otherbox had just finished, so neither a
        // dialog nor a probe is needed to reach this point.
        window.onHostPrepareFinished(prepared(QStringLiteral("tok-other")));
        QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: The open remote folder belongs to another host; it was "
                                                "closed.")));
        // Moving the folder onto this tunnel would send requests for devbox's files to otherbox,
        // so closing it is the only accepted outcome.
        QCOMPARE(fakes.folders->count(QStringLiteral("retargetTunneledApi")), 0);
        QVERIFY(!UiTestKit::app()->workspaceService()->isOpen());
        QVERIFY(overlay(window)->isHidden());
    }

    // The same road with an unsaved editor of that folder: the question comes first, as on
    // every road out of a folder. Cancel keeps the folder and the editor with its text;
    // Discard closes the folder.
    void tunnelOfAnotherHostAsksAboutUnsavedEditors_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("cancel keeps the folder") << int(QMessageBox::Cancel);
        QTest::newRow("discard closes it") << int(QMessageBox::Discard);
    }

    // Builds its own backend because it needs a file with content to edit. The window must ask
    // before it closes the foreign folder, and the two rows check that the answer is obeyed.
    void tunnelOfAnotherHostAsksAboutUnsavedEditors()
    {
        QFETCH(int, answer);
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.ssh->setResolvedTarget(QStringLiteral("dev@devbox"), devbox());
        fakes.setConnected(otherbox());
        const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+dev@devbox:///srv/app"));
        auto *backend = new FakeFileBackend;
        backend->addEntry(handle.path, true);
        backend->addEntry(QStringLiteral("/srv/app/note.txt"), false);
        backend->setFileContent(QStringLiteral("/srv/app/note.txt"), "remote text\n");
        backend->setRemote(true);
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        QVERIFY(workspace->openSsh(handle, backend).ok);
        fakes.folders->setRemoteOpen(true);
        fakes.tunnel->setOpen(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        auto *area = window.findChild<EditorArea *>();
        area->openFile(QStringLiteral("/srv/app/note.txt"));
        FileEditorWidget *page = nullptr;
        // The editor page and its text arrive later, so the condition looks the page up again on
        // every try and compares the text only once a page exists. The pointer left by the last
        // try is used below.
        QTRY_VERIFY((page = window.findChild<FileEditorWidget *>()) && page->documentText() == QStringLiteral("remote text\n"));
        // Real key presses make the document dirty; without unsaved text there would be no
        // question to test.
        QTest::keyClicks(page->findChild<CodeEditorView *>(), QStringLiteral("typed "));
        QVERIFY(page->isDirty());
        LogTap log;
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        window.onHostPrepareFinished(prepared(QStringLiteral("tok-other")));
        QTRY_VERIFY(question->seen);
        QCOMPARE(question->title, QStringLiteral("Unsaved Changes"));
        // The question names the file, so the user can tell which text would be lost.
        QVERIFY2(question->text.contains(QStringLiteral("note.txt")), qPrintable(question->text));
        QCOMPARE(fakes.folders->count(QStringLiteral("retargetTunneledApi")), 0);
        // After Cancel the workspace is still the same folder and the typed text is still unsaved.
        // The folder is kept but not moved to the new tunnel, and the log says that saving has to
        // wait for its own host.
        if (answer == QMessageBox::Cancel) {
            QVERIFY(workspace->isOpen());
            QCOMPARE(workspace->handle().uri(), handle.uri());
            QVERIFY(page->isDirty());
            QVERIFY(log.contains(QStringLiteral("Remote SSH: The open remote folder belongs to another host; it stays "
                                                "open and saves once this window is connected to its host again.")));
        } else {
            // Closing may take a few turns of the event loop, so it is waited for. The page
            // pointer is not read again here, since closing the folder can take the editor with
            // it.
            QTRY_VERIFY(!workspace->isOpen());
            QVERIFY(log.contains(QStringLiteral("Remote SSH: The open remote folder belongs to another host; it was "
                                                "closed.")));
        }
        // Whichever answer was given, the overlay must be gone, or it would cover a window that
        // has nothing left to wait for.
        QVERIFY(overlay(window)->isHidden());
    }

    void pendingFolderOfAnotherHost_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opened");
        QTest::newRow("same host") << "devbox" << true;
        QTest::newRow("another host") << "otherbox" << false;
    }

    // Choosing the recent entry while disconnected leaves its folder waiting, even though the
    // offer to connect is declined. The connect that follows may open that folder only if it goes
    // to the host the entry belongs to.
    void pendingFolderOfAnotherHost()
    {
        QFETCH(QString, target);
        QFETCH(bool, opened);
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.ssh->setResolvedTarget(QStringLiteral("otherbox"),
                                     host(QStringLiteral("otherbox"), QStringLiteral("otherbox"), QStringLiteral("dev")));
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // Disconnected and without a stored password the entry asks to connect first.
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::No);
        window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/app"));
        QVERIFY(offer->seen);
        LogTap log;
        connectThroughDialog(window, target);
        // Waits until the tunnel was asked for once, no answer is held back and the tunnel is
        // open, so what the window does next is its reaction to a finished connect.
        QTRY_VERIFY(fakes.tunnel->count(QStringLiteral("openAsync")) == 1 && !fakes.tunnel->heldAnswers()
                    && fakes.tunnel->isOpen());
        if (opened) {
            QTRY_COMPARE(fakes.folders->count(QStringLiteral("openAsync")), 1);
            QCOMPARE(fakes.folders->openRequests().first().remotePath, QStringLiteral("/srv/app"));
            // Opening the waiting folder takes the place of the hint to pick one, so the two never
            // appear together.
            QVERIFY(!log.contains(kConnected));
        } else {
            QTRY_VERIFY(log.contains(kConnected));
            // The connect to otherbox finished with the hint, so the folder of devbox was dropped
            // and not looked for on the wrong host.
            QCOMPARE(fakes.folders->count(QStringLiteral("openAsync")), 0);
        }
    }
};

VORLIX_UI_TEST_MAIN(TestSshConnect)

#include "tst_ssh_connect.moc"
