// The window's port forwards and sshfs mounts: the forward dialog and what a start asks of
// the forward service, the detection of the host's listening ports under the wait cursor,
// opening a forwarded port in the browser, and the side mount with its mount-point dialog.

#include "core/HostRequestPool.h"
#include "RemoteWindowKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/WindowLaunch.h"
#include "fakes/FakeFileBackend.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/ssh/DetectPortsDialog.h"
#include "ui/ssh/PortForwardDialog.h"
#include "ui/workbench/CommandPalette.h"
#include "ui/workbench/MainWindow.h"
#include "ui/documents/DocumentPool.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <memory>
#include <optional>

using namespace RemoteWindowKit;
using namespace WindowTestKit;

namespace {

// One service for the whole application: a workspace left open by one test would still be open in
// the next, which is why init() closes it.
WorkspaceService *workspace() { return UiTestKit::app()->workspaceService(); }

// The same text is expected from all three commands that disconnected() runs; only the title of
// the box differs.
const QString kConnectFirst = QStringLiteral("Connect to an SSH host first.");
const QString kNoSshfs = QStringLiteral(
    "SSHFS was not found. Install sshfs or set VORLIX_SSHFS_BINARY.\n\nThe Vorlix remote workbench does not "
    "require SSHFS \u2014 explorer, terminal, and Git still run through the host Local API.");

// The forward service that notes the cursor the window shows while it lists the ports.
class CursorWatchingForwards : public FakeSshPortForwardService
{
public:
    explicit CursorWatchingForwards(QStringList *calls)
        : FakeSshPortForwardService(calls)
    {
    }
    // Called from within the window's detection command, so the cursor is read while the window is
    // still waiting. The answer itself is left to the base fake.
    QList<quint16> detectRemotePorts(const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort,
                                     QString *error) override
    {
        // Null when no override cursor is set. That becomes an empty optional, which detection()
        // can tell apart from a cursor of the wrong shape.
        const QCursor *cursor = QGuiApplication::overrideCursor();
        cursorDuringDetection = cursor ? std::optional<Qt::CursorShape>(cursor->shape()) : std::nullopt;
        return FakeSshPortForwardService::detectRemotePorts(host, acceptNewHostKey, hostApiPort, error);
    }
    std::optional<Qt::CursorShape> cursorDuringDetection;
};

// Fills the forward dialog as the user would and presses Forward.
std::shared_ptr<bool> answerForwardDialog(int mode, int remotePort, int localPort)
{
    // Has to be called before the window opens the dialog, since the command returns only once the
    // dialog is answered. The values are captured by copy because the lambda runs after this
    // function has returned. The flag handed back turns true when the dialog was met.
    return answerNextDialog<PortForwardDialog>([=](PortForwardDialog *dialog) {
        auto *combo = dialog->findChild<QComboBox *>();
        // Chosen by the stored mode, not by row, so the order of the entries does not matter.
        combo->setCurrentIndex(combo->findData(mode));
        const QList<QSpinBox *> boxes = dialog->findChildren<QSpinBox *>();
        // The boxes are told apart only by their order among the dialog's children: the remote
        // port first, the local one second. Swapping them in the dialog would swap the ports here.
        boxes.at(0)->setValue(remotePort);
        boxes.at(1)->setValue(localPort);
        // Pressing the button, instead of accepting the dialog, also runs whatever the dialog ties
        // to it.
        dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"))->click();
    });
}

// Keeps a folder of an SSH host open on a scripted backend for as long as the object lives. The
// service is given a pointer to the backend member, so the workspace has to be closed before this
// object is gone, which the destructor sees to.
struct RemoteWorkspace
{
    FakeFileBackend backend;
    bool ok = false;
    explicit RemoteWorkspace(const QString &uri)
    {
        const WorkspaceHandle handle = WorkspaceHandle::parse(uri);
        // The folder and the remote flag are set before the open, so the service meets a backend
        // that is already complete.
        backend.addEntry(handle.path, true);
        backend.setRemote(true);
        // Kept for the test to check: a QVERIFY here would leave only the constructor, and the
        // test would run on.
        ok = workspace()->openSsh(handle, &backend).ok;
    }
    ~RemoteWorkspace()
    {
        // Listings and documents' reads hold the backend, which dies with this object.
        DocumentPool::waitForDone(5000);
        // A wait covers a single pool, hence one for each. This one gives up after 5000 ms, so a
        // stuck read cannot hang the run.
        QThreadPool::globalInstance()->waitForDone(5000);
        HostRequestPool::pool()->waitForDone(5000);
        workspace()->close();
        // A second round, for work queued after the first one ended, up to and including the
        // close.
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        HostRequestPool::pool()->waitForDone(5000);
    }
};

// Runs a command the way the palette does: opens it, looks for the row whose stored id matches and
// activates that row. The id is compared, not the visible text, so a reworded title does not
// matter. False means that the list or the row was not found, and no command has run.
bool runPaletteRow(MainWindow &window, const QString &id)
{
    window.openCommandPalette();
    auto *palette = window.findChild<CommandPalette *>();
    auto *list = palette ? palette->findChild<QListWidget *>(QStringLiteral("commandPaletteList")) : nullptr;
    if (!list)
        return false;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == id) {
            // activateCurrent() takes no row, so the wanted one has to be made current first.
            list->setCurrentRow(i);
            palette->activateCurrent();
            return true;
        }
    }
    return false;
}

// Builds an answer to queue in the fake forward service. The ok flag also decides whether the
// forward counts as running and whether there is an error code: forwardResult(false, local, 22, 0,
// "Port 22 is reserved for SSH.") gives a forward that is not running, with the code
// forward_failed and that message.
SshPortForwardResult forwardResult(bool ok, int mode, int remotePort, int localPort, const QString &message = {})
{
    SshPortForwardResult result;
    result.ok = ok;
    result.forward.mode = SshCommand::ForwardMode(mode);
    // Ports are plain ints in the test tables and 16 bits wide in the result, so a row must stay
    // within 0 to 65535.
    result.forward.remotePort = quint16(remotePort);
    result.forward.localPort = quint16(localPort);
    result.forward.running = ok;
    result.errorCode = ok ? QString() : QStringLiteral("forward_failed");
    result.message = message;
    return result;
}

} // namespace

// Lets the result travel in a QVariant, which a test table column needs. The macro has to stand
// outside any namespace and before the first addColumn() with this type.
Q_DECLARE_METATYPE(SshPortForwardResult)

class TestPortForwards : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the stub program, set once in initTestCase() and put into the environment by init()
    // before each test.
    QString m_sshfs;
    // Filled by recordUrl() and emptied by init(), so it holds the addresses of the current data
    // row only.
    QList<QUrl> m_opened;

public slots:
    // A slot, because QDesktopServices calls its handler by name. It is public because Qt Test
    // would run a private slot as a test.
    void recordUrl(const QUrl &url) { m_opened << url; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Only found, never run: the mount service is scripted.
        m_sshfs = m_dir.filePath(QStringLiteral("sshfs"));
        QFile sshfs(m_sshfs);
        QVERIFY(sshfs.open(QIODevice::WriteOnly));
        sshfs.write("#!/bin/sh\nexit 1\n");
        sshfs.close();
        // Without the execute permission the file could not pass for a program when the window
        // looks for sshfs.
        QVERIFY(sshfs.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // sshfsMount() expects the mount point chooser to start in this folder.
        QVERIFY(QDir().mkpath(QDir(QDir::homePath()).filePath(QStringLiteral("mnt"))));
    }

    // Runs before every data row, not just once for each test, and resets what the rows share
    // through the application and the environment.
    void init()
    {
        UiTestKit::app()->setWindowLaunch(WindowLaunch{true, false, {}, {}, {}});
        UiTestKit::settings()->clearRecentWorkspaces();
        workspace()->close();
        // Set again each time, since cleanup() takes it away and sshfsMissing() removes it in the
        // middle of its run.
        qputenv("VORLIX_SSHFS_BINARY", m_sshfs.toLocal8Bit());
        m_opened.clear();
    }

    void cleanup()
    {
        // A test that stops at a failed check can leave an answer waiting, which would otherwise
        // be given to a dialog of the next test.
        cancelDialogAnswers();
        qunsetenv("VORLIX_SSHFS_BINARY");
    }

    void disconnected_data()
    {
        QTest::addColumn<QString>("command");
        // The commands are methods looked up by name at run time, so a renamed one fails in the
        // test and not in the build.
        QTest::addColumn<QString>("title");
        QTest::newRow("forward") << "openPortForwardDialog" << "Forward a Port";
        QTest::newRow("detect") << "detectRemoteListenPorts" << "Detect Listen Ports";
        QTest::newRow("sshfs") << "mountRemoteWithSshfs" << "Mount with SSHFS";
    }

    void disconnected()
    {
        QFETCH(QString, command);
        QFETCH(QString, title);
        UiTestKit kit;
        // Unlike in the other tests, connectReady() is not called, so the window has no host to
        // work with.
        RemoteFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        // Arranged before the command, because the box blocks the command until somebody answers
        // it.
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        // A direct call returns after the box is closed, so the record can be read on the next
        // line. The result is false when the window has no such method.
        QVERIFY(QMetaObject::invokeMethod(&window, qPrintable(command), Qt::DirectConnection));
        QVERIFY(record->seen);
        QCOMPARE(record->title, title);
        QCOMPARE(record->text, kConnectFirst);
        QCOMPARE(record->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The refusal has to come before any service is asked, not as an answer from one.
        QVERIFY(fakes.forwards->starts().isEmpty());
        QVERIFY(fakes.forwards->detections().isEmpty());
        QVERIFY(fakes.mounts->mountCalls().isEmpty());
    }

    void forwardDialog_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("remotePort");
        QTest::addColumn<int>("localPort");
        QTest::addColumn<bool>("scripted"); // else the fake's own answer
        QTest::addColumn<SshPortForwardResult>("result");
        // Whether the service is asked at all. A row can start and still warn, as the last one
        // does.
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("logLine");

        // The table holds the modes as ints, the form in which the dialog's combo box is searched
        // too.
        const int local = int(SshCommand::ForwardMode::Local);
        const int remote = int(SshCommand::ForwardMode::Remote);
        const int dynamic = int(SshCommand::ForwardMode::Dynamic);
        // The fake binds automatic local ports from 51001 up.
        QTest::newRow("local, automatic port") << local << 8080 << 0 << false << SshPortForwardResult() << true
                                               << QString() << "Forwarded remote :8080 \u2192 http://127.0.0.1:51001";
        // A success with local port 0 leaves no address to print, so neither a warning nor a log
        // line is expected.
        QTest::newRow("local, result without a port")
            << local << 8080 << 0 << true << forwardResult(true, local, 8080, 0) << true << QString() << QString();
        // Here the local port is the target on this side: connections to 9000 on the host end at
        // 3000 on the laptop.
        QTest::newRow("remote") << remote << 9000 << 3000 << false << SshPortForwardResult() << true << QString()
                                << "Remote forward host :9000 \u2192 laptop :3000";
        // The log line names only the local port 1080; the 8080 from the dialog is still passed to
        // the service.
        QTest::newRow("socks") << dynamic << 8080 << 1080 << false << SshPortForwardResult() << true << QString()
                               << "SOCKS proxy on 127.0.0.1:1080";
        // Port 0 means automatic for a local forward, but a remote one needs a real target, so
        // this is refused without asking the service.
        QTest::newRow("remote without a local port") << remote << 9000 << 0 << false << SshPortForwardResult()
                                                     << false << "Remote forward requires a local target port."
                                                     << QString();
        // The service is asked once and its message is shown word for word.
        QTest::newRow("start fails") << local << 22 << 0 << true
                                     << forwardResult(false, local, 22, 0, "Port 22 is reserved for SSH.") << true
                                     << "Port 22 is reserved for SSH." << QString();
    }

    void forwardDialog()
    {
        QFETCH(int, mode);
        QFETCH(int, remotePort);
        QFETCH(int, localPort);
        QFETCH(bool, scripted);
        QFETCH(SshPortForwardResult, result);
        QFETCH(bool, starts);
        QFETCH(QString, warning);
        QFETCH(QString, logLine);
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        if (scripted)
            fakes.forwards->queueStartResult(result);
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        auto seen = answerForwardDialog(mode, remotePort, localPort);
        // Armed together with the dialog's answer, because the dialog and the warning both appear
        // within the one call below. Rows without a warning leave it null, and the checks on the
        // box are skipped.
        ModalRecord *record = warning.isEmpty() ? nullptr : kit.answerNextMessageBox(QMessageBox::Ok);
        window.openPortForwardDialog();
        QVERIFY(*seen);

        const QList<FakeSshPortForwardService::StartCall> calls = fakes.forwards->starts();
        QCOMPARE(calls.size(), starts ? 1 : 0);
        if (starts) {
            const FakeSshPortForwardService::StartCall &call = calls.first();
            QCOMPARE(call.host.alias, QStringLiteral("devbox"));
            QCOMPARE(int(call.mode), mode);
            QCOMPARE(int(call.remotePort), remotePort);
            // The port as entered: an automatic 0 reaches the service as 0, and the service picks
            // the number, 51001 in the first row.
            QCOMPARE(int(call.localPort), localPort);
            QCOMPARE(call.acceptNewHostKey, true);
            // A forward made by hand carries no label and is not marked as detected, in contrast
            // to those that detection() starts.
            QVERIFY(call.label.isEmpty());
            QCOMPARE(call.autoDetected, false);
            QCOMPARE(call.reservedPort, kHostApiPort);
        }
        if (record) {
            QVERIFY(record->seen);
            QCOMPARE(record->title, QStringLiteral("Forward a Port"));
            QCOMPARE(record->text, warning);
            // The text can come from the service, and a message box left to guess the format would
            // render markup in it.
            QCOMPARE(record->textFormat, Qt::PlainText);
        }
        // Looks for the opening words of all three modes, so a row without a log line proves that
        // no forward of any kind was reported.
        const bool logged = log.contains(QStringLiteral("Remote SSH: Forward"))
                            || log.contains(QStringLiteral("Remote SSH: Remote forward"))
                            || log.contains(QStringLiteral("Remote SSH: SOCKS"));
        if (logLine.isEmpty()) {
            QVERIFY(!logged);
        } else {
            QVERIFY2(log.contains(QStringLiteral("Remote SSH: ") + logLine), qPrintable(log.lines.join('\n')));
            // Retried, as the tab may be filled a little after the line is logged.
            QTRY_VERIFY(remoteTabText(window).contains(logLine));
        }
        // Holds for the result without a port too: the forward counts as one although it has no
        // address to show.
        if (starts && warning.isEmpty())
            QVERIFY2(statusLine(window).contains(QStringLiteral("Ports: 1")), qPrintable(statusLine(window)));
    }

    void cancelledForwardDialog()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        // Rejected without touching the fields, so the defaults of the dialog must not reach the
        // service either.
        auto seen = answerNextDialog<PortForwardDialog>([](PortForwardDialog *dialog) { dialog->reject(); });
        window.openPortForwardDialog();
        QVERIFY(*seen);
        QVERIFY(fakes.forwards->starts().isEmpty());
    }

    void detection_data()
    {
        QTest::addColumn<QList<int>>("ports");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("info");    // the box when nothing is found
        QTest::addColumn<bool>("untickAll"); // else the dialog's own ticks (8080, 3000)
        QTest::addColumn<QList<int>>("started");

        // The service's own error is shown, so the same text stands in both columns.
        QTest::newRow("listing failed") << QList<int>{} << "Unable to list remote listen ports."
                                        << "Unable to list remote listen ports." << false << QList<int>{};
        // An empty list without an error is not a failure and gets a text of its own.
        QTest::newRow("nothing found") << QList<int>{} << QString()
                                       << "No forwardable listen ports were found on the remote host." << false
                                       << QList<int>{};
        // All three ports are listed, but 9229 is not ticked by the dialog itself, so accepting it
        // as it stands starts two.
        QTest::newRow("two of three ticked") << QList<int>{8080, 3000, 9229} << QString() << QString() << false
                                             << QList<int>{8080, 3000};
        // Accepting with nothing ticked has to end quietly, with no start.
        QTest::newRow("none ticked") << QList<int>{8080, 3000, 9229} << QString() << QString() << true
                                     << QList<int>{};
    }

    void detection()
    {
        QFETCH(QList<int>, ports);
        QFETCH(QString, error);
        QFETCH(QString, info);
        QFETCH(bool, untickAll);
        QFETCH(QList<int>, started);
        UiTestKit kit;
        // The factory puts the cursor-watching service in the place of the plain fake, which is
        // what makes the static_cast on the next line valid.
        RemoteFakes fakes(kit, [](QStringList *calls) { return std::make_unique<CursorWatchingForwards>(calls); });
        auto *forwards = static_cast<CursorWatchingForwards *>(fakes.forwards);
        fakes.connectReady();
        QList<quint16> detected;
        for (int port : ports)
            detected << quint16(port);
        forwards->setDetectedPorts(detected, error);
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;

        ModalRecord *record = info.isEmpty() ? nullptr : kit.answerNextMessageBox(QMessageBox::Ok);
        QStringList listed;
        // Only one of the two answers is armed: the list dialog when ports are expected, else the
        // message box above. In the other case a ready false flag stands in, so that *seen can be
        // read either way. The list of texts may be captured by reference because the dialog is
        // answered before this function ends.
        auto seen = info.isEmpty() ? answerNextDialog<DetectPortsDialog>([&listed, untickAll](DetectPortsDialog *dialog) {
            auto *list = dialog->findChild<QListWidget *>();
            for (int i = 0; i < list->count(); ++i) {
                listed << list->item(i)->text();
                if (untickAll)
                    list->item(i)->setCheckState(Qt::Unchecked);
            }
            dialog->accept();
        })
                                   : std::make_shared<bool>(false);
        window.detectRemoteListenPorts();

        const QList<FakeSshPortForwardService::DetectCall> detections = forwards->detections();
        // One listing for each command, also when it fails or finds nothing.
        QCOMPARE(detections.size(), 1);
        QCOMPARE(detections.first().host.alias, QStringLiteral("devbox"));
        QCOMPARE(detections.first().acceptNewHostKey, true);
        QCOMPARE(detections.first().reservedPort, kHostApiPort);
        // An empty optional differs from any shape, so this also fails if no override cursor was
        // set during the listing.
        QCOMPARE(forwards->cursorDuringDetection, std::optional<Qt::CursorShape>(Qt::WaitCursor));
        // The cursor has to be given back in every row, the failed listing included.
        QVERIFY(!QGuiApplication::overrideCursor());
        if (record) {
            QVERIFY(record->seen);
            QCOMPARE(record->title, QStringLiteral("Detect Listen Ports"));
            QCOMPARE(record->text, info);
            QVERIFY(!*seen);
        } else {
            QVERIFY(*seen);
            QCOMPARE(listed, (QStringList{"8080", "3000", "9229"}));
        }
        const QList<FakeSshPortForwardService::StartCall> starts = forwards->starts();
        // Checked before the loop, which uses the same index for both lists. The order counts as
        // well: 8080 is started before 3000.
        QCOMPARE(starts.size(), started.size());
        for (int i = 0; i < starts.size(); ++i) {
            QCOMPARE(int(starts.at(i).mode), int(SshCommand::ForwardMode::Local));
            QCOMPARE(int(starts.at(i).remotePort), started.at(i));
            // The service chooses the local port, which is why the log check below stops before
            // the number.
            QCOMPARE(int(starts.at(i).localPort), 0);
            QCOMPARE(starts.at(i).autoDetected, true);
            QCOMPARE(starts.at(i).reservedPort, kHostApiPort);
            QVERIFY(log.contains(QStringLiteral("Remote SSH: Forwarded remote :%1 \u2192 http://127.0.0.1:").arg(started.at(i))));
        }
    }

    void browser_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("forwarded port") << 51001 << QStringList{"http://127.0.0.1:51001"};
        // Without a local port there is no address, so nothing may be opened.
        QTest::newRow("no local port") << 0 << QStringList{};
    }

    void browser()
    {
        QFETCH(int, port);
        QFETCH(QStringList, opened);
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        // Sends http addresses to recordUrl() instead of the desktop's browser. The handler holds
        // for the whole process, so it is removed right after the call.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "recordUrl");
        // The port is passed in directly; no forward has been started in this test.
        window.openForwardedInBrowser(quint16(port));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QStringList urls;
        for (const QUrl &url : m_opened)
            urls << url.toString();
        QCOMPARE(urls, opened);
    }

    void sshfsMissing()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        // init() has pointed the variable at the stub, which would be found if it stayed.
        qunsetenv("VORLIX_SSHFS_BINARY");
        // No sshfs on this PATH either.
        const QByteArray path = qgetenv("PATH");
        // This folder is not created by the tests, so a search along the path has nowhere to look.
        qputenv("PATH", m_dir.filePath(QStringLiteral("empty")).toLocal8Bit());
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        window.mountRemoteWithSshfs();
        // Put back before the checks, because a failed one leaves the test at once and the later
        // tests would run without a path.
        qputenv("PATH", path);
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Mount with SSHFS"));
        QCOMPARE(record->text, kNoSshfs);
        QVERIFY(fakes.mounts->mountCalls().isEmpty());
    }

    void sshfsMount_data()
    {
        QTest::addColumn<QString>("open"); // "none", "local" or an ssh+ URI
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("failure"); // a scripted failure's message
        QTest::newRow("no workspace") << "none" << "/home" << QString();
        QTest::newRow("local workspace") << "local" << "/home" << QString();
        QTest::newRow("ssh workspace") << "ssh+devbox:///srv/app" << "/srv/app" << QString();
        QTest::newRow("mount fails") << "none" << "/home" << "The mount point is already in use.";
    }

    void sshfsMount()
    {
        QFETCH(QString, open);
        QFETCH(QString, remotePath);
        QFETCH(QString, failure);
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        // Rows without a failure queue nothing and get the fake's own answer.
        if (!failure.isEmpty()) {
            SshFsMountResult refused;
            refused.errorCode = QStringLiteral("already_mounted");
            refused.message = failure;
            fakes.mounts->queueMountResult(refused);
        }
        // Declared before the window, so that the window is destroyed first and the workspace is
        // closed after it, also when a check fails halfway.
        std::unique_ptr<OpenWorkspace> local;
        std::unique_ptr<RemoteWorkspace> remote;
        if (open == QLatin1String("local")) {
            local = std::make_unique<OpenWorkspace>();
            QVERIFY(local->ok);
        } else if (open != QLatin1String("none")) {
            remote = std::make_unique<RemoteWorkspace>(open);
            QVERIFY(remote->ok);
        }
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        const QString mountPoint = m_dir.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(mountPoint));
        // The chooser and, in the failing row, the warning both come up during the one call below,
        // so both answers are arranged beforehand.
        ModalRecord *chooser = kit.answerNextFileDialog(mountPoint);
        ModalRecord *box = failure.isEmpty() ? nullptr : kit.answerNextMessageBox(QMessageBox::Ok);
        window.mountRemoteWithSshfs();

        QVERIFY(chooser->seen);
        QCOMPARE(chooser->title, QStringLiteral("Choose mount point"));
        // For a file dialog the record's text is compared with the folder it starts in.
        QCOMPARE(chooser->text, QDir(QDir::homePath()).filePath(QStringLiteral("mnt")));
        const QList<FakeSshFsMountService::MountCall> calls = fakes.mounts->mountCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().host.alias, QStringLiteral("devbox"));
        QCOMPARE(calls.first().remotePath, remotePath);
        // Cleaned on both sides, so a trailing or doubled slash makes no difference.
        QCOMPARE(QDir::cleanPath(calls.first().mountPoint), QDir::cleanPath(mountPoint));
        QCOMPARE(calls.first().acceptNewHostKey, true);
        if (box) {
            QVERIFY(box->seen);
            QCOMPARE(box->title, QStringLiteral("Mount with SSHFS"));
            QCOMPARE(box->text, failure);
            // A refused mount must not be reported as mounted.
            QVERIFY(!log.contains(QStringLiteral("SSHFS mounted")));
        } else {
            // Uses the mount point as the service received it, since only the cleaned forms are
            // known to be equal.
            const QString line = QStringLiteral("SSHFS mounted %1 at %2 (optional side mount; workbench still uses host API)")
                                     .arg(remotePath, calls.first().mountPoint);
            QVERIFY2(log.contains(QStringLiteral("Remote SSH: ") + line), qPrintable(log.lines.join('\n')));
        }
    }

    void sshfsMountPointCancelled()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        // An empty answer stands for a cancelled chooser; the command has to stop there and mount
        // nothing.
        ModalRecord *chooser = kit.answerNextFileDialog(QString());
        window.mountRemoteWithSshfs();
        QVERIFY(chooser->seen);
        QVERIFY(fakes.mounts->mountCalls().isEmpty());
    }

    // The palette's rows reach the commands.
    void palette()
    {
        UiTestKit kit;
        RemoteFakes fakes(kit);
        fakes.connectReady();
        MainWindow window(VorlixApp::instance()->windowServices());
        auto seen = answerNextDialog<PortForwardDialog>([](PortForwardDialog *dialog) { dialog->reject(); });
        QVERIFY(runPaletteRow(window, QStringLiteral("forwardPort")));
        // Waited for, because activating a row may run its command later from the event loop.
        QTRY_VERIFY(*seen);

        // No ports were set in the fake, so the detection ends in a message box and not in the
        // list dialog.
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        QVERIFY(runPaletteRow(window, QStringLiteral("detectListenPorts")));
        QTRY_VERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Detect Listen Ports"));
        // Exactly one: the forward row run before it must not have started a detection.
        QCOMPARE(fakes.forwards->detections().size(), 1);
    }
};

VORLIX_UI_TEST_MAIN(TestPortForwards)

#include "tst_port_forwards.moc"
