// The window's road to a real SSH host: a loopback sshd, the real SSH services and a host
// started on the fixture's account. The window connects through its dialog, prepares the
// host, opens the tunnel, closes the connection (the host keeps running) and kills the host.

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "remote/LocalApiClient.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/ssh/PortForwardDialog.h"
#include "ui/ssh/RemoteFolderPickerDialog.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/workbench/SidePanel.h"
#include "workspace/RemoteFileBackend.h"
#include "workspace/WorkspaceService.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextCursor>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// Logged once the connection is ready for a folder to be opened. The tests look for it in the log
// and in the panel of the window.
const QString kConnected = QStringLiteral("Connected. Use Open Remote Folder to pick a directory on the host.");

// Records the log lines that are added while it exists. Tests create it before the step they watch
// and join its lines into the failure messages.
struct LogTap
{
    QStringList lines;
    QMetaObject::Connection connection;
    LogTap()
    {
        // The connection has no receiver object and the lambda holds this, so nothing but the
        // destructor ends it. Without the disconnect, a later log line would write into a dead
        // object.
        connection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                      [this](const QString &, const QString &line) { lines << line; });
    }
    ~LogTap() { QObject::disconnect(connection); }
    // Looks for the text anywhere inside a single line, so text that runs over two lines is not
    // found.
    bool contains(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

void answerConnect(const QString &target);

// Returns the same empty array for a file that cannot be opened and for one that is empty; callers
// cannot tell the two apart.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A process that runs (neither gone nor a zombie).
bool hostAlive(int pid)
{
    // Signal 0 sends nothing and only asks whether the process can be signalled. Zero and negative
    // numbers must be refused first: kill() reads them as process groups, and 0 is what an
    // unreadable pid file yields.
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    const QByteArray stat = fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name stands in brackets and may itself hold brackets or spaces, so the last ")"
    // is the one that counts. In "12 (a) b) Z 1" it is at index 8, and the state letter is at
    // index 10.
    const qsizetype close = stat.lastIndexOf(')');
    // When the stat file could not be read, close is -1 and the process counts as running, as the
    // signal check above already found it.
    return !(close > 0 && stat.mid(close + 2, 1) == "Z");
}

// The end of the connect road the window drives: the host tunnel's own answer, or the step
// that failed. The window tells a failure in a message box, which is closed here with its
// text kept; only a question with a Yes button may be left to `question`, which answers it
// and returns true.
class ConnectWatch
{
public:
    // Must be created before the connection starts, because it learns the outcome only from
    // signals and boxes that appear while it exists. The optional question gets first say on boxes
    // with a Yes button.
    explicit ConnectWatch(std::function<bool(QMessageBox *)> question = {})
        : m_question(std::move(question))
    {
        SshSessionService *ssh = UiTestKit::app()->sshSessions();
        SshTunnelService *tunnel = UiTestKit::app()->sshTunnels();
        // Only a failure ends the wait here. A successful connection still has the host and the
        // tunnel ahead of it.
        QObject::connect(ssh, &SshSessionService::connectFinished, &m_scope,
                         [this](const SshExecResult &result) {
                             if (!result.ok)
                                 fail(QStringLiteral("connect failed: ") + result.message);
                         });
        // Success is merely noted, because the tunnel opens afterwards. The flag is what lets the
        // handler below accept a tunnel as the end of the road.
        QObject::connect(ssh, &SshSessionService::hostPrepareFinished, &m_scope,
                         [this](const SshHostInstallResult &result) {
                             if (!result.ok)
                                 fail(QStringLiteral("host install failed: ") + result.message);
                             else
                                 m_hostReady = true;
                         });
        // A refused tunnel may be followed by a fresh host start; the box tells the end.
        // Only the tunnel to the host this road prepared counts.
        QObject::connect(tunnel, &SshTunnelService::openFinished, &m_scope,
                         [this](const SshTunnelHandshake &handshake) {
                             if (handshake.ok && m_hostReady && !m_done) {
                                 m_done = true;
                                 m_ok = true;
                             }
                         });
        // The boxes are found by polling. The timer also fires inside the event loop of a modal
        // box, which is how a box that blocks the window gets closed.
        m_boxes.setInterval(20);
        QObject::connect(&m_boxes, &QTimer::timeout, &m_scope, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // A question that was answered is no failure and the road goes on. If the callback
            // returns false, the box is treated like any other one and ends the wait.
            if (m_question && box->button(QMessageBox::Yes) && m_question(box))
                return;
            // The reason is recorded before the box closes, since closing it lets the window go on
            // and produce further signals. The first failure is the one that is kept.
            fail(QStringLiteral("message box: ") + box->text());
            box->reject();
        });
        m_boxes.start();
    }

    // True once the road ended well; false on a failure, or when nothing came in time.
    bool wait(int timeoutMs = 180000)
    {
        // A timeout is no error by itself here: m_ok simply stays false, and why() then says that
        // there was no outcome.
        TestSupport::waitFor([this] { return m_done; }, timeoutMs);
        // From here on message boxes belong to the test again; a running timer would close them
        // before the test could answer.
        m_boxes.stop();
        return m_ok;
    }
    QString why() const { return m_done ? m_failure : QStringLiteral("the connection gave no outcome"); }

private:
    // Keeps the first outcome. A failure that comes after success or after another failure is
    // ignored, so why() names the cause and not its consequences.
    void fail(const QString &why)
    {
        if (m_done)
            return;
        m_done = true;
        m_failure = why;
    }

    std::function<bool(QMessageBox *)> m_question;
    // The receiver for the connections above. Destroying the watch destroys it as well, which cuts
    // the signals of services that live longer.
    QObject m_scope;
    QTimer m_boxes;
    bool m_hostReady = false;
    bool m_done = false;
    bool m_ok = false;
    QString m_failure;
};

// Connects the window to `target` through its dialog and waits for the road's outcome.
bool connectWindow(MainWindow &window, const QString &target, QString *why,
                   std::function<bool(QMessageBox *)> question = {})
{
    // The watch comes first so that signals sent during connectToHost() are not missed.
    ConnectWatch watch(std::move(question));
    // Armed before the call below, which shows the dialog: the timer answers it while the dialog's
    // own event loop is running.
    answerConnect(target);
    window.connectToHost();
    const bool ok = watch.wait();
    *why = watch.why();
    return ok;
}

// Accepts the next connect dialog with `target` typed and no password.
void answerConnect(const QString &target)
{
    // The timer has to outlive this function, because the dialog appears only later. It belongs to
    // the application and deletes itself once it has answered or given up.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, rounds, target] {
        auto *dialog = qobject_cast<ConnectHostDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            // Gives up after more than 1000 rounds of 10 ms, about 10 seconds, so a dialog that
            // never shows does not leave a timer to answer one in a later test.
            if (++*rounds > 1000)
                timer->deleteLater();
            return;
        }
        // Stopped before the click, because what the click starts may run events, and another tick
        // would then fill in the dialog a second time.
        timer->stop();
        timer->deleteLater();
        dialog->findChild<QComboBox *>()->setEditText(target);
        dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"))->click();
    });
    timer->start();
}

// Command lines of the processes of `uid` (any user for -1) that hold `needle`.
QStringList processesWith(const QString &needle, int uid = -1)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        // The process folders in /proc are those with a number for a name; everything else there
        // is skipped.
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        // A folder in /proc normally belongs to the user of its process, so its owner serves as
        // the filter. A process that ended since the folder was read fails the stat call and is
        // left out.
        struct stat info;
        if (uid >= 0 && (::stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &info) != 0
                         || int(info.st_uid) != uid))
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The arguments are separated by zero bytes, which become spaces: "a\0b\0" turns into "a b
        // ". A search text can then span several arguments.
        const QString line = QString::fromLocal8Bit(file.readAll()).replace(QChar(0), QLatin1Char(' '));
        if (line.contains(needle))
            found << line;
    }
    return found;
}

// Returns the text of the Remote tab at the bottom of the window, or an empty string when that tab
// does not hold a plain text editor.
QString remoteText(MainWindow &window)
{
    // The tabs build on first show; built here when the panel never showed.
    auto *panel = window.findChild<BottomPanel *>();
    panel->ensureBuilt();
    auto *tabs = panel->findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
    // The enum value doubles as the tab index, so this depends on the tabs keeping the order of
    // BottomPanel's enum.
    auto *edit = qobject_cast<QPlainTextEdit *>(tabs->widget(BottomPanel::Remote));
    return edit ? edit->toPlainText() : QString();
}

// The button carries the connection state twice: as text for the user and in its "sshState"
// property, whose values "connected" and "local" the tests compare.
QToolButton *remoteButton(MainWindow &window)
{
    return window.findChild<QToolButton *>(QStringLiteral("remoteStatusButton"));
}

// The status line joins its parts with a middle dot between double spaces, and this returns the
// first part: "SSH: fixture  ·  x" gives "SSH: fixture". The spaces must match exactly, or the
// whole line comes back.
QString statusFirst(MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"))
        ->text()
        .section(QStringLiteral("  ·  "), 0, 0);
}


// Runs `answer` on the next modal dialog of class T while it shows; `answer` closes it.
template <class T>
void answerNextDialog(std::function<void(T *)> answer)
{
    // Works like answerConnect(): the call returns at once, and the timer answers later from
    // inside the event loop of the dialog. It must therefore be armed before the window opens that
    // dialog.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, rounds, answer] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog) {
            // The limit is 3000 rounds of 10 ms, about 30 seconds.
            if (++*rounds > 3000)
                timer->deleteLater();
            return;
        }
        // The callback may wait for listings and run events meanwhile. A timer still running would
        // start the same callback again from within.
        timer->stop();
        timer->deleteLater();
        answer(dialog);
        // A callback that returned early leaves the dialog open. Rejecting it here lets the
        // window's blocked call return, so the test fails on its checks and does not hang.
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start();
}

QString pickerStatus(RemoteFolderPickerDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("mutedLabel"))->text();
}

// True as soon as the status is anything but the listing text, so a failed listing counts too.
// Callers have to look at the status or the rows to learn which it was.
bool waitListed(RemoteFolderPickerDialog *dialog)
{
    return TestSupport::waitFor(
        [dialog] { return pickerStatus(dialog) != RemoteFolderPickerDialog::tr("Listing…"); }, 60000);
}

// Returns the names shown, in row order; after a failed listing these are still the rows of the
// folder before.
QStringList pickerFolders(RemoteFolderPickerDialog *dialog)
{
    QStringList names;
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("remoteFolderList"));
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// What the picker showed: the folder listed first, its sub-folders, and (when a folder was
// entered) the one it then listed.
struct PickerSeen
{
    QString home;
    QStringList folders;
    QString entered;
    // The status after the first listing, not after the folder was entered. Tests add it to their
    // failure messages.
    QString status;
};

// Lists the start folder, enters `folder` when given and opens it, else cancels.
// `beforeAccept`, when given, runs just before the folder is taken (to answer what comes next).
std::shared_ptr<PickerSeen> answerPicker(const QString &folder, std::function<void()> beforeAccept = {})
{
    // Shared, because the picker is answered only after this function has returned. Fields that
    // are still empty tell how far the answer got.
    auto seen = std::make_shared<PickerSeen>();
    answerNextDialog<RemoteFolderPickerDialog>([seen, folder, beforeAccept](RemoteFolderPickerDialog *dialog) {
        if (!waitListed(dialog))
            return;
        seen->home = dialog->findChild<QLineEdit *>()->text();
        seen->folders = pickerFolders(dialog);
        seen->status = pickerStatus(dialog);
        if (folder.isEmpty())
            return;
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("remoteFolderList"));
        // An exact match, so that "doc-proj" cannot pick a longer name that begins the same way.
        const QList<QListWidgetItem *> items = list->findItems(folder, Qt::MatchExactly);
        if (items.isEmpty())
            return;
        list->setCurrentItem(items.first());
        // Sets the status back to the listing text before it returns, so the wait below is for the
        // new folder and does not end at once on the old status.
        dialog->enterSelected();
        if (!waitListed(dialog))
            return;
        // Read after the second listing, so this is the folder the host reported and not the row
        // that was chosen.
        seen->entered = dialog->findChild<QLineEdit *>()->text();
        if (beforeAccept)
            beforeAccept();
        dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"))->click();
    });
    return seen;
}

// `size` bytes of short numbered lines.
QByteArray linesOf(qsizetype size)
{
    // The size must be at least 1. One line more than needed may be added, and the surplus is cut
    // off below.
    QByteArray bytes;
    bytes.reserve(size + 80);
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "line " + QByteArray::number(line) + " of text\n";
    bytes.truncate(size - 1);
    bytes += '\n';
    return bytes;
}

// Port 0 lets the system choose. The probe closes on return, so the port is free only at that
// moment and should be used right away.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Opens a real connection and drops it again, so a true answer means that something accepted it
// within 200 ms.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// A web server on the host's side (the fixture runs on this machine) serving one page.
class WebServer
{
public:
    // Nothing is reported when a step fails here. The test has to check with listens() that the
    // server is really up.
    WebServer()
    {
        QFile page(m_dir.filePath(QStringLiteral("page.txt")));
        if (page.open(QIODevice::WriteOnly))
            page.write(kPage);
        page.close();
        m_port = freePort();
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(m_port),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                         m_dir.path()});
        m_process.waitForStarted(5000);
        // A started process is not yet a listening one, hence this second wait for the port
        // itself.
        TestSupport::waitFor([this] { return listens(m_port); }, 10000);
    }
    // Asks the server to stop, and kills it if it has not ended after 3 seconds. The folder it
    // serves is a member and is removed only after this body has run.
    ~WebServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    quint16 port() const { return m_port; }
    // The exact bytes of the page; the test compares the output of curl with them, final newline
    // included.
    static inline const QByteArray kPage = "page from the host side\n";

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
} // namespace

// The tests share one sshd fixture and the host account on it, so installs and hosts still running
// carry over from one test to the next. Windows do not: each test makes its own. The fixture's
// files are on this machine, which lets tests check results directly on disk, without going
// through the host.
class TestSshRoadReal : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::SshdFixture> m_sshd;

    // A file in the key user's home with its folders, all of that user.
    bool prepareHostFile(const QString &path, const QByteArray &bytes)
    {
        // Cleaned so that the prefix test below also works when the fixture reports its home with
        // a trailing slash.
        const QString home = QDir::cleanPath(m_sshd->home());
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Walks from the folder of the file up to the home, which is left alone. For
        // "home/a/b/n.txt" it changes "home/a/b" and then "home/a", and stops because "home" does
        // not begin with "home/".
        for (QString dir = QFileInfo(path).absolutePath(); dir.startsWith(home + QLatin1Char('/'));
             dir = QFileInfo(dir).absolutePath()) {
            // The group value -1 leaves the group as it is. Folders made by this process would
            // otherwise belong to its own user, and the host could not write in them.
            if (::chown(QFile::encodeName(dir).constData(), m_sshd->keyUid(), gid_t(-1)) != 0)
                return false;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
        // Closed before the owner changes, so that the content is written out by the time the host
        // may read it.
        file.close();
        return ::chown(QFile::encodeName(path).constData(), m_sshd->keyUid(), gid_t(-1)) == 0;
    }

    // Connects the window to the fixture's host and opens `name` of its home folder there.
    bool connectAndOpen(MainWindow &window, const QString &name, QString *why)
    {
        // Collected only for the failure text: a broken connection is hard to understand from its
        // last message alone.
        LogTap log;
        if (!connectWindow(window, QStringLiteral("fixture"), why)) {
            *why += QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'));
            return false;
        }
        return openPickedFolder(window, name, why);
    }

    // Picks `name` in the home folder through the window's picker; true once it is open.
    bool openPickedFolder(MainWindow &window, const QString &name, QString *why)
    {
        // Armed before openRemoteFolder(), which shows the picker and returns after it has closed.
        auto seen = answerPicker(name);
        window.openRemoteFolder(QString());
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        const QString wanted = QDir::cleanPath(QDir(m_sshd->home()).filePath(name));
        const bool opened = TestSupport::waitFor(
            [&] {
                // The kind of workspace is checked together with the path, because a local folder
                // with the same path may be open already. A message box ends the wait early
                // instead of using up the full two minutes.
                return (workspace->handle().isSsh() && workspace->handle().path == wanted)
                       || qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            },
            120000);
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *why = QStringLiteral("open failed: ") + box->text();
            box->reject();
            return false;
        }
        // Nothing opened and no box either: the status of the picker is then the best hint, such
        // as a listing that failed or a name that was not there.
        if (!opened)
            *why = QStringLiteral("not opened: ") + seen->status;
        return opened;
    }

    // Opens a file and waits until its text has arrived. It serves for local files as well, since
    // it only looks at the page. After a timeout the result can be null or still loading, so
    // callers check the text.
    FileEditorWidget *openRemoteEditor(MainWindow &window, const QString &path)
    {
        auto *area = window.findChild<EditorArea *>();
        area->openFile(path);
        FileEditorWidget *page = nullptr;
        TestSupport::waitFor(
            [&] {
                // Looked up again in each round, because the page may not exist yet when the wait
                // begins.
                page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(path)).widget());
                return page && page->documentText() != QStringLiteral("// Loading\u2026");
            },
            60000);
        return page;
    }

    // Connects the window, opens `folderName` of the home folder through the picker and types
    // "typed " at the start of `note` ("remote text\n" on the host); false with why otherwise.
    bool openDirtyRemoteTab(MainWindow &window, const QString &folderName, const QString &note,
                            FileEditorWidget **page, QString *why)
    {
        // Leaves the page pointer untouched when the connection or the folder fails, so callers
        // start with it set to null.
        if (!connectAndOpen(window, folderName, why))
            return false;
        *page = openRemoteEditor(window, note);
        // The exact text is required, because the tests later expect "typed remote text\n" on the
        // host byte for byte.
        if (!*page || (*page)->documentText() != QStringLiteral("remote text\n")) {
            *why = QStringLiteral("the remote tab did not open with the host's text");
            return false;
        }
        // A newly opened document has its cursor at the start, so the word lands in front of the
        // host's text.
        QTest::keyClicks((*page)->findChild<CodeEditorView *>(), QStringLiteral("typed "));
        if (!(*page)->isDirty()) {
            *why = QStringLiteral("typing left the tab clean");
            return false;
        }
        return true;
    }

    // The added slash keeps a neighbour with a longer name out: a file in "doc-proj2" does not
    // count as one under "doc-proj".
    static QList<FileEditorWidget *> editorsUnder(MainWindow &window, const QString &folder)
    {
        QList<FileEditorWidget *> found;
        for (FileEditorWidget *editor : window.findChildren<FileEditorWidget *>())
            if (editor->path().startsWith(folder + QLatin1Char('/')))
                found.append(editor);
        return found;
    }

private slots:
    void initTestCase()
    {
#ifndef VORLIX_HOST_FROM_BUILD
        // A build without the host bundle names a stand-in host.
        const QString dir = QDir::tempPath() + QStringLiteral("/hostbin");
        QDir().mkpath(dir);
        // QFile::link() does not replace a file that exists, so a link left by an earlier run
        // stays in place and the result is not checked.
        QFile::link(QStringLiteral(VORLIX_EXE), dir + QStringLiteral("/vorlix-host"));
        qputenv("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + QStringLiteral("/vorlix-host")));
#endif
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    // A test that stopped midway leaves no connection to the next.
    void cleanup()
    {
        // QtTest calls this after each test, when the locals of the test are gone already. The app
        // may have gone with them, hence the null check.
        VorlixApp *app = UiTestKit::app();
        if (!app)
            return;
        // Taken down from the top: the folder first, then the tunnel it is reached through, and
        // the ssh connection last.
        if (app->sshRemoteFolders() && app->sshRemoteFolders()->isRemoteOpen())
            app->sshRemoteFolders()->closeRemote();
        if (app->sshTunnels())
            app->sshTunnels()->closeTunnel();
        if (app->sshSessions() && app->sshSessions()->isConnected())
            app->sshSessions()->disconnectFromHost();
    }

    void cleanupTestCase()
    {
        // The host outlives the windows by design, so it has to be ended here. This must come
        // before the fixture goes, because the kill travels over its sshd.
        if (m_sshd && m_sshd->canStartHosts())
            SshHostInstall::kill(m_sshd->keyTarget(), false, {});
        m_sshd.reset();
    }

    // Connect, close (the host keeps running and is reused), connect again and kill it.
    void connectCloseKill()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        SshSessionService *ssh = UiTestKit::app()->sshSessions();
        SshTunnelService *tunnel = UiTestKit::app()->sshTunnels();
        // Made before the connection, so that the search for the token below also covers the lines
        // written while connecting.
        LogTap log;

        QString why;
        QVERIFY2(connectWindow(window, QStringLiteral("fixture"), &why),
                 qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        QVERIFY2(log.contains(kConnected), qPrintable(log.lines.join(QLatin1Char('\n'))));
#ifdef VORLIX_HOST_FROM_BUILD
        // Installed from the build's own host archive, found where the program looks.
        QVERIFY(qEnvironmentVariableIsEmpty("VORLIX_HOST_LINUX_BINARY"));
        QVERIFY(qEnvironmentVariableIsEmpty("VORLIX_HOST_BINARY"));
        const QDir versions(m_sshd->home() + QStringLiteral("/.vorlix-server/bin"));
        const QStringList installed = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // One install folder for one version: connecting must not leave a second copy behind.
        QCOMPARE(installed.size(), 1);
        QVERIFY(QFileInfo::exists(versions.filePath(installed.first() + QStringLiteral("/lib/libQt6Core.so.6"))));
#endif
        QCOMPARE(statusFirst(window), QStringLiteral("SSH: fixture"));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("connected"));
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: fixture"));
        // Kept to prove that it never appears in the log or in the Remote tab. The check that it
        // is not empty matters, since every line contains the empty string.
        const QString token = ssh->hostRuntime().connectionToken;
        QVERIFY(!token.isEmpty());
        QTRY_VERIFY(remoteText(window).contains(kConnected));
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(token), qPrintable(line));
        QVERIFY(!remoteText(window).contains(token));
        const quint16 localPort = tunnel->localPort();
        QVERIFY(localPort != 0);
        // The tunnel's ssh process is recognised by the local port in its command line; the filter
        // drops other processes that happen to hold the same digits.
        QVERIFY(!processesWith(QString::number(localPort)).filter(QStringLiteral("ssh")).isEmpty());
        // The search is limited to the account of the host, so that programs of this side with the
        // same word in their command line are not counted.
        const int hostUid = int(m_sshd->keyUid());
        QVERIFY(!processesWith(QStringLiteral("vorlix"), hostUid).isEmpty());

        window.disconnectSshHost();
        QVERIFY(log.contains(QStringLiteral("Disconnected. The remote Vorlix host was left running.")));
        // The ssh process ends some time after the window has let go of it, so its end is waited
        // for and not checked at once.
        QVERIFY(TestSupport::waitFor(
            [&] { return processesWith(QString::number(localPort)).filter(QStringLiteral("ssh")).isEmpty(); }, 10000));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
        // The counterpart to the wait above: the tunnel is gone, but the host itself must still be
        // running for the next connection.
        QVERIFY(!processesWith(QStringLiteral("vorlix"), hostUid).isEmpty());

        // The host left running is found again.
        log.lines.clear();
        // The log was emptied just before, so the line about reuse must come from this second
        // connection.
        QVERIFY2(connectWindow(window, QStringLiteral("fixture"), &why),
                 qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        QVERIFY2(log.contains(QStringLiteral("Reusing the Vorlix host already running on the server")),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));

        // The spy and the answer are both set up before the kill: the question blocks the call,
        // and the result signal may come at any time afterwards.
        QSignalSpy killed(ssh, &SshSessionService::hostKillFinished);
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::Yes);
        window.killRemoteHost();
        QVERIFY(question->seen);
        QVERIFY(TestSupport::waitForSignals(killed, 1, 120000));
        QVERIFY2(log.contains(QStringLiteral("Remote Vorlix host was killed. Leftover versions were removed.")),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));
        // An override cursor still set here would leave the whole application with a busy pointer.
        QVERIFY(!QApplication::overrideCursor());
        // The signal reports the end of the kill command, but the processes may take a moment
        // longer to vanish from /proc.
        QVERIFY(TestSupport::waitFor([&] { return processesWith(QStringLiteral("vorlix"), hostUid).isEmpty(); },
                                     20000));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
        // The log was cleared after the first connection, so this covers the reconnection and the
        // kill.
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(token), qPrintable(line));
    }

    // A host missing from known_hosts: the question shows the SHA256 fingerprint of the key
    // the server has (as OpenSSH prints it), and Yes connects and records that key.
    void unknownHostKeyShownAndAccepted()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
            QSKIP("ssh-keygen is missing (Debian package openssh-client)");
        const QString knownHosts = QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
        QFile file(knownHosts);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read before the file is emptied. The guard below writes it back on any way out, failed
        // checks included, so that later tests still know the host.
        const QByteArray kept = file.readAll();
        file.close();
        const auto restore = qScopeGuard([&] {
            QFile back(knownHosts);
            if (back.open(QIODevice::WriteOnly | QIODevice::Truncate))
                back.write(kept);
        });
        // With -lf, ssh-keygen prints the fingerprints of the keys stored in the file, giving an
        // expected value that does not come from the program under test.
        const TestSupport::ProcessResult printed = TestSupport::runProcess(
            QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), knownHosts}, QByteArray(), 20000);
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("SHA256:[A-Za-z0-9+/=]+")).match(QString::fromUtf8(printed.out));
        QVERIFY2(match.hasMatch(), printed.out.constData());
        // The first fingerprint printed is the one the question has to show.
        const QString fingerprint = match.captured(0);
        // Emptied only after the fingerprint was read from it. From here on the server is unknown
        // to ssh.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.close();

        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        QString asked;
        QString why;
        // Answers the first question only. Should a second one come, the callback returns false,
        // and the watch closes that box and reports it as a failure.
        const bool connected = connectWindow(window, QStringLiteral("fixture"), &why, [&asked](QMessageBox *box) {
            if (!asked.isEmpty())
                return false;
            asked = box->text();
            box->button(QMessageBox::Yes)->click();
            return true;
        });
        // Checked before the connection result, so that a missing question or a wrong key is named
        // as such and not hidden behind a general failure.
        QVERIFY2(asked.contains(fingerprint), qPrintable(asked + QStringLiteral(" / ") + fingerprint));
        QVERIFY2(connected, qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        // Looks for the server under the form ssh uses for ports other than 22, an address in
        // brackets followed by the port. An exit code of 0 means that an entry was found.
        const TestSupport::ProcessResult found = TestSupport::runProcess(
            QStringLiteral("ssh-keygen"),
            {QStringLiteral("-F"), QStringLiteral("[127.0.0.1]:%1").arg(m_sshd->port()), QStringLiteral("-f"),
             knownHosts},
            QByteArray(), 20000);
        QCOMPARE(found.exitCode, 0);
        window.disconnectSshHost();
    }

    // Connecting a window with a remote folder open to a host known_hosts does not hold: the
    // questions that can still cancel (the open folder, its unsaved editors) come first, and
    // the new host's keys are written only for a connection that goes on.
    void newHostKeysWaitForTheLeaveQuestions_data()
    {
        QTest::addColumn<QString>("stop"); // where the user stops the connection
        QTest::newRow("cancel at the folder question") << "folder";
        QTest::newRow("cancel at its unsaved editors") << "editors";
        QTest::newRow("keys declined after leaving was agreed") << "keys";
    }
    // Runs the same connection attempt three times and stops it at a different question each time.
    // In all rows known_hosts and the first connection must come out unchanged.
    void newHostKeysWaitForTheLeaveQuestions()
    {
        QFETCH(QString, stop);
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString folder = QDir(m_sshd->home()).filePath(QStringLiteral("keys-proj"));
        const QString note = folder + QStringLiteral("/note.txt");
        QVERIFY(prepareHostFile(note, "remote text\n"));

        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        QString why;
        // Stays null except in the row about unsaved editors. The end of the test uses it to
        // decide whether a dirty tab is expected.
        FileEditorWidget *page = nullptr;
        if (stop == QLatin1String("editors"))
            QVERIFY2(openDirtyRemoteTab(window, QStringLiteral("keys-proj"), note, &page, &why), qPrintable(why));
        else
            QVERIFY2(connectAndOpen(window, QStringLiteral("keys-proj"), &why), qPrintable(why));

        // The same server under another name: known_hosts holds no key for it.
        const QString config = QDir::homePath() + QStringLiteral("/.ssh/config");
        const QString knownHosts = QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
        const QByteArray configBefore = fileBytes(config);
        const QByteArray keysBefore = fileBytes(knownHosts);
        // Only the config is restored. known_hosts needs no such guard, since the test itself
        // demands that it is not touched.
        const auto restore = qScopeGuard([&] { TestSupport::writeFile(config, configBefore); });
        // The port is filled in by itself, while user and key path go in together. With the
        // two-argument form, a percent sign in the user name cannot be taken for the next
        // placeholder.
        TestSupport::writeFile(config, configBefore
                                           + QStringLiteral("Host fixture-other\n  HostName localhost\n  Port %1\n"
                                                            "  User %2\n  IdentityFile %3\n  IdentitiesOnly yes\n")
                                                 .arg(m_sshd->port())
                                                 .arg(m_sshd->keyUser(), m_sshd->keyPath())
                                                 .toUtf8());

        // Every question in the order it came, answered as the row's user answers it.
        QStringList asked;
        // One timer answers every dialog, because all of them appear inside connectToHost().
        // ConnectWatch would not fit: it takes unexpected boxes for failures, while here the
        // sequence itself is the result.
        QTimer answers;
        answers.setInterval(10);
        QObject::connect(&answers, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<ConnectHostDialog *>(modal)) {
                dialog->findChild<QComboBox *>()->setEditText(QStringLiteral("fixture-other"));
                dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"))->click();
                return;
            }
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            const QString text = box->text();
            // This question is recognised by its text, the other two by their window titles. A
            // changed wording would land in the last branch and show up in the comparison.
            if (text.contains(QStringLiteral("A remote folder on"))) {
                asked << QStringLiteral("folder");
                box->button(stop == QLatin1String("folder") ? QMessageBox::Cancel : QMessageBox::Yes)->click();
            } else if (box->windowTitle() == QStringLiteral("Unsaved Changes")) {
                asked << QStringLiteral("editors");
                box->button(QMessageBox::Cancel)->click();
            } else if (box->windowTitle() == QStringLiteral("Unknown SSH host")) {
                asked << QStringLiteral("keys");
                box->button(stop == QLatin1String("keys") ? QMessageBox::No : QMessageBox::Yes)->click();
            } else {
                // Recorded and closed rather than ignored: an unknown box left open would block
                // connectToHost() for good.
                asked << QStringLiteral("other: ") + text;
                box->reject();
            }
        });
        answers.start();
        window.connectToHost();
        answers.stop();

        // The folder question comes first in each row. The editors are asked about only where a
        // tab is dirty, and the keys only once leaving was agreed.
        const QStringList expected = stop == QLatin1String("folder")    ? QStringList{"folder"}
                                     : stop == QLatin1String("editors") ? QStringList{"folder", "editors"}
                                                                        : QStringList{"folder", "keys"};
        // Compares order as well as content, so a question that came too early, twice or in
        // addition fails here.
        QCOMPARE(asked, expected);
        QCOMPARE(fileBytes(knownHosts), keysBefore);
        // The window stays where it was: connected, its folder open, the tab dirty.
        QVERIFY(UiTestKit::app()->sshSessions()->isConnected());
        // The alias shows that it is still the first connection and not one to the same server
        // under its new name.
        QCOMPARE(UiTestKit::app()->sshSessions()->currentHost().alias, QStringLiteral("fixture"));
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        QVERIFY(workspace->isOpen() && workspace->handle().isSsh());
        QCOMPARE(workspace->handle().path, QDir::cleanPath(folder));
        if (page) {
            QVERIFY(page->isDirty());
            // The tab is still dirty, so disconnecting will ask about it. The answer has to be
            // ready before the call below.
            kit.answerNextMessageBox(QMessageBox::Discard);
        }
        window.disconnectSshHost();
    }

    // Connected to the fixture, the picker lists the key user's home through the real
    // listing over ssh; a folder picked there opens as the workspace through the host.
    void pickAndOpenFolder()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString folder = QDir(m_sshd->home()).filePath(QStringLiteral("road-proj"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/src")));
        // A source file, a dot-file, one of 100 KB and one of exactly the editor's limit.
        const QByteArray small = linesOf(102400);
        // The size is 2 x 1024 x 1024 bytes. Editing must keep it exactly, since one more byte
        // would put the file over the limit.
        const QByteArray big = linesOf(2097152);
        const QList<QPair<QString, QByteArray>> files{{QStringLiteral("main.c"), "int main(void) { return 0; }\n"},
                                                     {QStringLiteral(".env"), "A=1\n"},
                                                     {QStringLiteral("small.txt"), small},
                                                     {QStringLiteral("big.txt"), big}};
        // This process made the folders, so they are handed to the account the host runs under;
        // saving from the window needs write access there.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), m_sshd->keyUid(), gid_t(-1)) == 0);
        QVERIFY(::chown(QFile::encodeName(folder + QStringLiteral("/src")).constData(), m_sshd->keyUid(), gid_t(-1)) == 0);
        for (const auto &[name, bytes] : files) {
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
            file.close();
            QVERIFY(::chown(QFile::encodeName(file.fileName()).constData(), m_sshd->keyUid(), gid_t(-1)) == 0);
        }

        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        LogTap log;
        QString why;
        QVERIFY2(connectWindow(window, QStringLiteral("fixture"), &why),
                 qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        QVERIFY2(log.contains(kConnected), qPrintable(log.lines.join(QLatin1Char('\n'))));

        // The picker is answered inside openRemoteFolder(), so the fields of the result may be
        // read once that call has returned.
        auto seen = answerPicker(QStringLiteral("road-proj"));
        window.openRemoteFolder(QString());
        // Both sides are cleaned because the home may be spelled with a trailing slash on one of
        // them.
        QCOMPARE(QDir::cleanPath(seen->home), QDir::cleanPath(m_sshd->home()));
        QVERIFY2(seen->folders.contains(QStringLiteral("road-proj")), qPrintable(seen->status));
        QCOMPARE(QDir::cleanPath(seen->entered), QDir::cleanPath(folder));

        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        // The open ends in the workspace, or in the window's message box telling why not.
        QVERIFY2(TestSupport::waitFor(
                     [&] {
                         return workspace->isOpen()
                                || qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                     },
                     120000),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            const QString text = box->text();
            // Closed before the test fails, since a modal box left open would get in the way of
            // what follows.
            box->reject();
            QFAIL(qPrintable(QStringLiteral("open failed: ") + text));
        }
        const QString uri = workspace->handle().uri();
        QCOMPARE(uri, QStringLiteral("ssh+fixture://") + QDir::cleanPath(folder));
        QTRY_COMPARE_WITH_TIMEOUT(statusFirst(window), QStringLiteral("Remote: ") + uri, 10000);
        auto *tree = window.findChild<SidePanel *>()->explorer()->findChild<QTreeView *>();
        // Reads the top-level rows the model holds at this moment. They arrive from the host bit
        // by bit, so the callers below repeat it until the name they need is there.
        const auto names = [tree] {
            QStringList shown;
            QAbstractItemModel *model = tree ? tree->model() : nullptr;
            for (int row = 0; model && row < model->rowCount(tree->rootIndex()); ++row)
                shown << model->index(row, 0, tree->rootIndex()).data().toString();
            return shown;
        };
        QVERIFY2(TestSupport::waitFor([&] { return names().contains(QStringLiteral("main.c")); }, 30000),
                 qPrintable(names().join(QLatin1Char(' '))));
        QVERIFY(names().contains(QStringLiteral("src")));
        // Dot-files show once the explorer is asked to show hidden files, as in a local folder.
        QVERIFY(!names().contains(QStringLiteral(".env")));
        QToolButton *hiddenButton = nullptr;
        // The button is found by its text ".*". If several matched, the last one would be used.
        for (QToolButton *button : window.findChild<SidePanel *>()->explorer()->findChildren<QToolButton *>()) {
            if (button->text() == QLatin1String(".*"))
                hiddenButton = button;
        }
        QVERIFY(hiddenButton && hiddenButton->isCheckable());
        hiddenButton->click();
        QVERIFY2(TestSupport::waitFor([&] { return names().contains(QStringLiteral(".env")); }, 30000),
                 qPrintable(names().join(QLatin1Char(' '))));

        // Each file opened from the explorer, its first word typed over and saved: the
        // host's copy holds the new text, of the same size.
        window.show();
        // The clicks below need a tree that is laid out on a visible window.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const QString &name : {QStringLiteral("small.txt"), QStringLiteral("big.txt")}) {
            const QString path = folder + QLatin1Char('/') + name;
            const QByteArray before = name == QLatin1String("big.txt") ? big : small;
            QModelIndex index;
            // The row is searched anew for each file, because an index kept from before may no
            // longer be valid once rows have been added.
            for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
                if (tree->model()->index(row, 0, tree->rootIndex()).data().toString() == name)
                    index = tree->model()->index(row, 0, tree->rootIndex());
            }
            QVERIFY(index.isValid());
            // Rows outside the visible part cannot be hit by a click, so the row is scrolled into
            // view before its rectangle is read.
            tree->scrollTo(index);
            const QPoint at = tree->visualRect(index).center();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            FileEditorWidget *page = nullptr;
            QVERIFY2(TestSupport::waitFor(
                         [&] {
                             // The size is part of the test so that a page still showing its
                             // loading text does not match. The files are plain ASCII, so
                             // characters and bytes count the same.
                             for (FileEditorWidget *candidate : window.findChildren<FileEditorWidget *>()) {
                                 if (candidate->path() == path
                                     && candidate->documentText().size() == before.size())
                                     page = candidate;
                             }
                             return page != nullptr;
                         },
                         60000),
                     qPrintable(name));
            auto *view = page->findChild<CodeEditorView *>();
            QVERIFY(view && !view->isReadOnly());
            QCOMPARE(page->documentText().toUtf8(), before);
            QTextCursor cursor(view->document());
            cursor.setPosition(6, QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
            QTest::keyClicks(view, QStringLiteral("EDITED"));
            QVERIFY(page->isDirty());
            // Created before save(), so that a fast answer is not missed.
            QSignalSpy saved(page, &FileEditorWidget::saved);
            // A true result only says that the save was begun. The signal, or a message box with
            // the reason, tells how it ended.
            QVERIFY(page->save());
            QVERIFY2(TestSupport::waitFor(
                         [&] {
                             return !saved.isEmpty()
                                    || qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                         },
                         60000),
                     qPrintable(name));
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                const QString text = box->text();
                box->reject();
                QFAIL(qPrintable(name + QStringLiteral(" was not saved: ") + text));
            }
            // Read straight from disk and not through the window, so this shows what the host
            // really wrote.
            QFile onHost(path);
            QVERIFY(onHost.open(QIODevice::ReadOnly));
            const QByteArray after = onHost.readAll();
            QCOMPARE(after.size(), before.size());
            // Everything after the first 6 bytes must be unchanged, which would reveal a large
            // file that was cut or joined wrongly on its way.
            QVERIFY2(after == QByteArray("EDITED") + before.mid(6), qPrintable(name));
        }

        window.disconnectSshHost();
        QTRY_VERIFY_WITH_TIMEOUT(!workspace->isOpen(), 10000);
    }

    // A dirty editor of a remote folder when the folder closes: the window asks as at
    // quitting, Save All writes through the host (the file is the host user's, so no copy was
    // made on this side), and no tab of the folder is left. For Close Remote Connection, Kill
    // Remote Host and opening another folder.
    void closingTheFolderAsksAboutItsEditors_data()
    {
        QTest::addColumn<QString>("how");
        // The button travels as an int through the data table and is turned back into a
        // StandardButton in the test.
        QTest::addColumn<int>("answer");
        QTest::newRow("close remote connection") << "close" << int(QMessageBox::SaveAll);
        QTest::newRow("kill remote host") << "kill" << int(QMessageBox::SaveAll);
        QTest::newRow("open another folder") << "another" << int(QMessageBox::SaveAll);
        QTest::newRow("close, discard") << "close" << int(QMessageBox::Discard);
        QTest::newRow("close, cancel") << "close" << int(QMessageBox::Cancel);
    }
    void closingTheFolderAsksAboutItsEditors()
    {
        QFETCH(QString, how);
        QFETCH(int, answer);
        const auto button = QMessageBox::StandardButton(answer);
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString folder = QDir(m_sshd->home()).filePath(QStringLiteral("doc-proj"));
        const QString other = QDir(m_sshd->home()).filePath(QStringLiteral("doc-other"));
        const QString note = folder + QStringLiteral("/sub/note.txt");
        QVERIFY(prepareHostFile(note, "remote text\n"));
        // Writing a file also creates the second folder, which has to exist for the picker to list
        // it.
        QVERIFY(prepareHostFile(other + QStringLiteral("/x.txt"), "x\n"));

        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        FileEditorWidget *page = nullptr;
        QString why;
        QVERIFY2(openDirtyRemoteTab(window, QStringLiteral("doc-proj"), note, &page, &why), qPrintable(why));

        ModalRecord *kill = nullptr;
        ModalRecord *question = nullptr;
        if (how == QLatin1String("kill")) {
            // Two boxes come one after the other: first the confirmation of the kill, then the
            // question about the editors. The second answer is armed from the first, so each goes
            // to its own box.
            kill = kit.answerNextMessageBox(QMessageBox::Yes,
                                            [&] { question = kit.answerNextMessageBox(QMessageBox::SaveAll); });
            QSignalSpy killed(UiTestKit::app()->sshSessions(), &SshSessionService::hostKillFinished);
            window.killRemoteHost();
            QVERIFY(kill->seen);
            QVERIFY(TestSupport::waitForSignals(killed, 1, 120000));
        } else if (how == QLatin1String("close")) {
            // Set up before the call, which asks at once and does not return until the box is
            // answered.
            question = kit.answerNextMessageBox(button);
            window.disconnectSshHost();
        } else {
            // The question comes once the other folder is picked.
            auto seen = answerPicker(QStringLiteral("doc-other"),
                                     [&] { question = kit.answerNextMessageBox(button); });
            window.openRemoteFolder(QString());
            WorkspaceService *workspace = UiTestKit::app()->workspaceService();
            // Only the path is compared; it changes after the old folder was left and the new one
            // has opened.
            QVERIFY2(TestSupport::waitFor([&] { return workspace->handle().path == QDir::cleanPath(other); }, 120000),
                     qPrintable(seen->status));
        }
        // Null when the question was never even armed, for instance because the other folder was
        // not found in the picker.
        QVERIFY(question && question->seen);
        QCOMPARE(question->title, QStringLiteral("Unsaved Changes"));
        QVERIFY2(question->text.contains(QStringLiteral("note.txt")), qPrintable(question->text));
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        // Opened after the folder has closed, so it reads the final file even if the save replaced
        // the earlier one.
        QFile onHost(note);
        QVERIFY(onHost.open(QIODevice::ReadOnly));
        if (button == QMessageBox::Cancel) {
            // The connection, the folder and the page stay as they were.
            QCOMPARE(onHost.readAll(), QByteArray("remote text\n"));
            QVERIFY(workspace->isOpen());
            QVERIFY(workspace->handle().isSsh());
            QVERIFY(UiTestKit::app()->sshSessions()->isConnected());
            QCOMPARE(editorsUnder(window, folder).size(), 1);
            QVERIFY(page->isDirty());
            // The tab was kept on Cancel and is still dirty, so the closing disconnect asks again
            // and is told to drop the text.
            kit.answerNextMessageBox(QMessageBox::Discard);
            window.disconnectSshHost();
            QTRY_VERIFY_WITH_TIMEOUT(editorsUnder(window, folder).isEmpty(), 10000);
            return;
        }
        // Discard must leave the host's file as it was, while Save All must have finished writing
        // before the connection went away.
        QCOMPARE(onHost.readAll(), button == QMessageBox::SaveAll ? QByteArray("typed remote text\n")
                                                                  : QByteArray("remote text\n"));
        // Written by the host's user through the host: no file of this side's user.
        QCOMPARE(QFileInfo(note).ownerId(), m_sshd->keyUid());
        // The pages may disappear a little after the call has returned, so this waits.
        QTRY_VERIFY_WITH_TIMEOUT(editorsUnder(window, folder).isEmpty(), 10000);
        if (how == QLatin1String("another"))
            window.disconnectSshHost();
        // After opening another folder a workspace is still meant to be open, so that row passes
        // without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(!workspace->isOpen() || how == QLatin1String("another"), 10000);
    }

    // The host dies under a dirty remote tab: the window notices it from the host's event
    // stream, says so, starts the host again and reconnects; the tab keeps its text and its
    // save lands on the host byte for byte, written by the host's user.
    void killedHostIsBroughtBack()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString folder = QDir(m_sshd->home()).filePath(QStringLiteral("lost-proj"));
        const QString note = folder + QStringLiteral("/note.txt");
        QVERIFY(prepareHostFile(note, "remote text\n"));
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        LogTap log;
        FileEditorWidget *page = nullptr;
        QString why;
        QVERIFY2(openDirtyRemoteTab(window, QStringLiteral("lost-proj"), note, &page, &why), qPrintable(why));

        // Every message box that shows is noted and closed: none is expected.
        QStringList boxes;
        // Runs from here to the end of the test. A box that nobody closed would block the
        // reconnection and turn a clear message into a timeout.
        QTimer boxWatch;
        boxWatch.setInterval(20);
        connect(&boxWatch, &QTimer::timeout, this, [&boxes] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->reject();
            }
        });
        boxWatch.start();

        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        // The run folder is kept per version, so this names the host of this program even when
        // another version runs one too.
        const QString run = m_sshd->home() + QStringLiteral("/.vorlix-server/run/")
                            + QCoreApplication::applicationVersion();
        // Reads the file anew on each call, because the restarted host writes a new number there.
        // Returns 0 when it cannot be opened.
        const auto pidOf = [&run] {
            QFile file(run + QStringLiteral("/host.pid"));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        };
        const int pid = pidOf();
        // A host must really be running here, or its death below would prove nothing.
        QVERIFY(pid > 0 && ::kill(pid, 0) == 0);
        // Kept to recognise the new workspace: after the restart a different token has to take its
        // place.
        const QString windowToken = workspace->tunneledApiToken();
        // SIGKILL cannot be caught, so the host gets no chance to say goodbye. The window has to
        // notice the loss by itself.
        QVERIFY(::kill(pid, SIGKILL) == 0);

        const QString lost = QStringLiteral("The Vorlix host on fixture stopped; starting it again\u2026");
        QVERIFY2(TestSupport::waitFor([&] { return log.contains(lost); }, 10000),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));
        QVERIFY2(TestSupport::waitFor([&] { return log.contains(QStringLiteral("Reconnected to fixture.")); }, 120000),
                 qPrintable(log.lines.join(QLatin1Char('\n')) + boxes.join(QLatin1Char('\n'))));
        // The number must differ from the first one; the same pid would mean an old file and no
        // new host.
        const int restarted = pidOf();
        QVERIFY(restarted > 0 && restarted != pid && ::kill(restarted, 0) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(remoteButton(window)->property("sshState").toString(), QStringLiteral("connected"),
                                  10000);
        // The folder opened again on the new host, in a workspace of this window's own.
        QVERIFY(TestSupport::waitFor(
            [&] {
                // Three things must hold: there is a token, it is not the one from before the
                // restart, and it is not the general connection token of the host, so the folder
                // has a workspace of its own.
                const QString token = workspace->tunneledApiToken();
                return !token.isEmpty() && token != windowToken
                       && token != UiTestKit::app()->sshSessions()->hostRuntime().connectionToken;
            },
            30000));
        QVERIFY(workspace->handle().isSsh());
        // Checked before saving, to show that the reconnection neither reloaded the document nor
        // marked it as saved.
        QVERIFY(page->isDirty());
        QCOMPARE(page->documentText(), QStringLiteral("typed remote text\n"));

        QSignalSpy saved(page, &FileEditorWidget::saved);
        QVERIFY(page->save());
        // Also ends when the watch above has closed a box, so that a refused save fails quickly
        // and with its text.
        QVERIFY2(TestSupport::waitFor([&] { return !saved.isEmpty() || !boxes.isEmpty(); }, 60000),
                 qPrintable(boxes.join(QLatin1Char('\n'))));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
        QFile onHost(note);
        QVERIFY(onHost.open(QIODevice::ReadOnly));
        QCOMPARE(onHost.readAll(), QByteArray("typed remote text\n"));
        // The owner shows who wrote the file: a save made by this process would normally leave its
        // own user here.
        QCOMPARE(QFileInfo(note).ownerId(), m_sshd->keyUid());
        QVERIFY(!page->isDirty());
        window.disconnectSshHost();
    }

    // A local file open while a remote folder of the same path opens is saved on this side,
    // by this user, never through the host.
    void localTabStaysLocalUnderARemoteFolder()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString folder = QDir(m_sshd->home()).filePath(QStringLiteral("same-path"));
        const QString note = folder + QStringLiteral("/note.txt");
        QVERIFY(prepareHostFile(note, "shared path\n"));
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        // The folder is opened locally first, so that the document belongs to this side before the
        // host comes into play.
        QVERIFY(workspace->open(folder).ok);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        // The helper works for a local file too; it just opens the page and waits for its text.
        // The check on the location below makes sure that it is local.
        FileEditorWidget *page = openRemoteEditor(window, note);
        QVERIFY(page);
        QVERIFY(!page->document()->location().isRemote());
        // Typed while the workspace is still local, so an unsaved change is carried into the time
        // when the remote folder is open.
        QTest::keyClicks(page->findChild<CodeEditorView *>(), QStringLiteral("local "));
        LogTap log;
        QString why;
        QVERIFY2(connectWindow(window, QStringLiteral("fixture"), &why),
                 qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        QVERIFY2(openPickedFolder(window, QStringLiteral("same-path"), &why), qPrintable(why));
        // From here on the same path exists on both sides, and the path alone no longer tells
        // where the tab has to be saved.
        QVERIFY(workspace->handle().isSsh());
        QVERIFY(page->document()->hasOrigin());
        QSignalSpy saved(page, &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(saved.wait(20000));
        QFile file(note);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("local shared path\n"));
        // prepareHostFile() gave the file to the key user, so finding this process's user as owner
        // shows that the save was made on this side.
        QCOMPARE(QFileInfo(note).ownerId(), uint(::geteuid()));
        // Closing the remote folder leaves the local tab alone.
        window.disconnectSshHost();
        QVERIFY(!editorsUnder(window, folder).isEmpty());
    }

    // A clean tab of a host's file follows a change made on the host, as a local tab follows
    // its disk: the host reports the watched file's change and the document reads it again.
    void cleanRemoteTabFollowsTheHost()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString folder = QDir(m_sshd->home()).filePath(QStringLiteral("follow-proj"));
        const QString note = folder + QStringLiteral("/note.txt");
        QVERIFY(prepareHostFile(note, "first line\n"));
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        QString why;
        QVERIFY2(connectAndOpen(window, QStringLiteral("follow-proj"), &why), qPrintable(why));
        // The cast gives null for any other kind of backend, so this also confirms that the
        // workspace reads its files through the host.
        auto *host = qobject_cast<RemoteFileBackend *>(UiTestKit::app()->workspaceService()->fileBackend());
        QVERIFY(host);
        // Created before the file is opened, because opening is what starts the watch and the
        // answer could otherwise come unseen.
        QSignalSpy watched(host, &RemoteFileBackend::watchAnswered);
        FileEditorWidget *page = openRemoteEditor(window, note);
        QVERIFY(page);
        QVERIFY(page->document()->location().isRemote());
        QCOMPARE(page->documentText(), QStringLiteral("first line\n"));
        // The host reports the file's changes once it answered its watch.
        QVERIFY(TestSupport::waitFor(
            [&] {
                // The first argument is the path and the second whether the watch was accepted.
                // Answers for other files, or refusals, do not count.
                for (const QList<QVariant> &answer : std::as_const(watched))
                    if (answer.at(0).toString() == note && answer.at(1).toBool())
                        return true;
                return false;
            },
            20000));
        // echo >> note.txt on the host's side.
        QElapsedTimer since;
        {
            // The block closes the file and so writes the line out before the clock starts. The
            // time measured is the way from the host to the tab.
            QFile file(note);
            QVERIFY(file.open(QIODevice::Append));
            file.write("second line\n");
        }
        since.start();
        // The wait is much longer than the limit checked below, so a slow tab fails with the time
        // it took and not just with the old text.
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), QStringLiteral("first line\nsecond line\n"), 20000);
        const qint64 followedMs = since.elapsed();
        std::printf("clean remote tab followed the host's change in %lld ms\n", followedMs);
        std::fflush(stdout);
        // A clean remote tab follows a change on the host within 3 s.
        QVERIFY2(followedMs <= TestSupport::scaledMs(3000), qPrintable(QStringLiteral("%1 ms").arg(followedMs)));
        QVERIFY(!page->isDirty());
        window.disconnectSshHost();
    }

    // A local forward of a web server on the host's side answers curl on the port the remote
    // log names.
    void forwardAnswersCurl()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is missing (Debian package curl)");
        WebServer web;
        // The constructor of the server reports nothing, so this separates a server that never
        // started from a forward that does not work.
        QVERIFY(listens(web.port()));
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        QString why;
        QVERIFY2(connectWindow(window, QStringLiteral("fixture"), &why),
                 qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        QVERIFY2(log.contains(kConnected), qPrintable(log.lines.join(QLatin1Char('\n'))));

        const quint16 remotePort = web.port();
        answerNextDialog<PortForwardDialog>([remotePort](PortForwardDialog *dialog) {
            const QList<QSpinBox *> boxes = dialog->findChildren<QSpinBox *>();
            // The first spin box is the port on the host, the second the local one. A local port
            // of 0 leaves the choice open, which is why the real number is read back below.
            boxes.at(0)->setValue(remotePort);
            boxes.at(1)->setValue(0);
            dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"))->click();
        });
        window.openPortForwardDialog();
        // The forward comes up without the window waiting: its own record, or the window's
        // message box, ends the wait.
        SshPortForwardService *forwards = UiTestKit::app()->sshPortForwards();
        quint16 localPort = 0;
        QVERIFY2(TestSupport::waitFor(
                     [&] {
                         // Looks for the forward by its remote port. The record may exist before
                         // its local port is known, so 0 does not count yet.
                         for (const SshPortForward &forward : forwards->forwards()) {
                             if (forward.remotePort == remotePort && forward.localPort != 0)
                                 localPort = forward.localPort;
                         }
                         return localPort != 0
                                || qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                     },
                     60000),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            const QString text = box->text();
            box->reject();
            QFAIL(qPrintable(QStringLiteral("forward failed: ") + text));
        }
        // The first number is the port on the host and the second the one on this machine. Both
        // must match the record, so the log names the address that really works.
        const QString forwarded = QStringLiteral("Remote SSH: Forwarded remote :%1 \u2192 http://127.0.0.1:%2")
                                      .arg(remotePort)
                                      .arg(localPort);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(forwarded), 10000);
        QTRY_VERIFY(remoteText(window).contains(QStringLiteral("127.0.0.1:%1").arg(localPort)));

        // The time limit of curl is 10 seconds, below the 20 given to the process, so a dead
        // forward ends with curl's own message.
        const TestSupport::ProcessResult curl = TestSupport::runProcess(
            QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"),
             QStringLiteral("http://127.0.0.1:%1/page.txt").arg(localPort)},
            QByteArray(), 20000);
        QCOMPARE(curl.out, WebServer::kPage);

        window.disconnectSshHost();
        // The process that held the forward is recognised by the local address and port in its
        // command line. None may be left after disconnecting.
        QVERIFY(TestSupport::waitFor(
            [&] { return processesWith(QStringLiteral("127.0.0.1:%1:").arg(localPort)).isEmpty(); }, 10000));
    }

    // Two desktops of two versions on one account, each with its own host: Kill Remote Host
    // from one stops its own host alone; the other goes on saving, its folders intact, and
    // the window says it was left running. A pid file of an older layout is not read.
    void killStopsOnlyThisVersionsHost()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString home = m_sshd->home();
        const QString state = home + QStringLiteral("/.vorlix-server");
        const QString version = QCoreApplication::applicationVersion();
        const QString otherVersion = version + QStringLiteral("-other");
        const SshHostConfig target = m_sshd->keyTarget();

        // The other desktop: its host, and a folder of its own it saves in.
        QCoreApplication::setApplicationVersion(otherVersion);
        // The install takes the version from the application, a setting of the whole process. It
        // is changed just for this call, so that a second host is set up next to the normal one.
        const SshHostInstallResult other = SshHostInstall::prepare(target, false, QString(), {}, false);
        // Put back before the result is checked, so that a failure here does not leave the wrong
        // version to the tests that follow.
        QCoreApplication::setApplicationVersion(version);
        QVERIFY2(other.ok, qPrintable(other.message));
        const int otherPid = fileBytes(state + QStringLiteral("/run/") + otherVersion + QStringLiteral("/host.pid"))
                                 .trimmed()
                                 .toInt();
        // Nothing else ends this host: the kill under test must spare it, and cleanupTestCase()
        // runs under the normal version.
        const auto stopOther = qScopeGuard([otherPid] { ::kill(otherPid, SIGTERM); });
        QVERIFY(hostAlive(otherPid));
        const QString otherFolder = home + QStringLiteral("/other-desk");
        QVERIFY(prepareHostFile(otherFolder + QStringLiteral("/a.txt"), "a\n"));
        // Opens the folder in a workspace of its own, using the connection token of the other
        // host. The answer carries the workspace token that the later writes are made with.
        const LocalApiResponse opened = LocalApiClient::request(
            QStringLiteral("127.0.0.1"), other.localApiPort, other.connectionToken, "POST",
            QStringLiteral("/v1/projects/open"), QJsonObject{{"path", otherFolder}, {"own_workspace", true}}, 20000);
        QVERIFY2(opened.ok, qPrintable(opened.errorMessage));
        const QString otherWindow = opened.json.value(QStringLiteral("workspace_token")).toString();
        // True only when the host reports success and the file on disk holds the same bytes. It is
        // used before and after the kill to show that the other desktop can still work.
        const auto otherSaves = [&](const QByteArray &bytes) {
            return LocalApiClient::request(QStringLiteral("127.0.0.1"), other.localApiPort, otherWindow,
                                           "POST", QStringLiteral("/v1/files/write"),
                                           QJsonObject{{"path", otherFolder + QStringLiteral("/a.txt")},
                                                       {"content", QString::fromUtf8(bytes)},
                                                       {"apply", true}},
                                           20000)
                       .ok
                   && fileBytes(otherFolder + QStringLiteral("/a.txt")) == bytes;
        };
        QVERIFY(otherSaves("before\n"));

        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        QString why;
        QVERIFY2(connectWindow(window, QStringLiteral("fixture"), &why),
                 qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        const int ownPid = fileBytes(state + QStringLiteral("/run/") + version + QStringLiteral("/host.pid")).trimmed().toInt();
        // Two different processes must be running, otherwise sparing the other host would mean
        // nothing.
        QVERIFY(ownPid != otherPid && hostAlive(ownPid));
        // What an older layout kept at the top of the state folder names the other host.
        QVERIFY(!TestSupport::writeFile(state + QStringLiteral("/host.pid"), QByteArray::number(otherPid) + '\n').isEmpty());

        QSignalSpy killed(UiTestKit::app()->sshSessions(), &SshSessionService::hostKillFinished);
        ModalRecord *told = nullptr;
        // The confirmation is followed by a notice about the host left running. The answer for the
        // notice is armed only when the confirmation is given.
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::Yes, [&] {
            told = kit.answerNextMessageBox(QMessageBox::Ok);
        });
        window.killRemoteHost();
        QVERIFY(question->seen);
        QVERIFY(TestSupport::waitForSignals(killed, 1, 120000));
        // The pointer is null until the first box has been answered, so both the pointer and its
        // flag are checked in each round.
        QVERIFY(TestSupport::waitFor([&] { return told && told->seen; }, 20000));
        QCOMPARE(told->title, QStringLiteral("Kill Remote Host"));
        QVERIFY2(told->text.contains(QStringLiteral("left running")) && told->text.contains(otherVersion),
                 qPrintable(told->text));
        // hostAlive() counts a zombie as ended, so this does not depend on how soon the dead
        // process is cleaned up.
        QVERIFY(TestSupport::waitFor([&] { return !hostAlive(ownPid); }, 20000));
        QVERIFY(hostAlive(otherPid));
        for (const QString &kept : {state + QStringLiteral("/bin/") + otherVersion, state + QStringLiteral("/run/") + otherVersion})
            QVERIFY2(QFileInfo(kept).isDir(), qPrintable(kept));
        // The token file is what clients of the other host identify themselves with, so its run
        // folder has to keep its content and not merely exist.
        QVERIFY(QFileInfo(state + QStringLiteral("/run/") + otherVersion + QStringLiteral("/host.token")).isFile());
        QVERIFY(otherSaves("after\n"));
    }

    // An install left half removed (its libraries gone, or a file cut short) is installed
    // again on the next connect, and the folder opens.
    void damagedInstallIsInstalledAgain_data()
    {
        QTest::addColumn<QString>("damage");
#ifdef VORLIX_HOST_FROM_BUILD
        // This row needs an install with a lib folder, so it is compiled only where the host comes
        // from the build.
        QTest::newRow("lib emptied") << "lib";
#endif
        QTest::newRow("a file truncated") << "truncated";
    }
    void damagedInstallIsInstalledAgain()
    {
        QFETCH(QString, damage);
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString folder = QDir(m_sshd->home()).filePath(QStringLiteral("mended-proj"));
        QVERIFY(prepareHostFile(folder + QStringLiteral("/x.txt"), "x\n"));
        const QString installDir = m_sshd->home() + QStringLiteral("/.vorlix-server/bin/")
                                   + QCoreApplication::applicationVersion();
        // Installed, and its host stopped.
        QVERIFY(SshHostInstall::prepare(m_sshd->keyTarget(), false, QString(), {}, false).ok);
        // Stopped but still installed: a host left running could be reused, and the damaged files
        // would then never be looked at.
        QVERIFY(SshHostInstall::kill(m_sshd->keyTarget(), false, {}).ok);
        const QString binary = installDir + QStringLiteral("/vorlix-host");
        // The size of the intact program, compared again at the end to show that the whole file is
        // back.
        const qint64 size = QFileInfo(binary).size();
        QVERIFY(size > 0);
        if (damage == QLatin1String("lib")) {
            QDir lib(installDir + QStringLiteral("/lib"));
            // Without this check a missing folder would make the loop below do nothing, and the
            // row would pass with no damage done.
            QVERIFY(lib.exists());
            for (const QString &name : lib.entryList(QDir::Files))
                QVERIFY(lib.remove(name));
        } else {
            // Half the file is still there under its name, so the damage is found only by looking
            // at its size or content and not by asking whether it exists.
            QVERIFY(QFile::resize(binary, size / 2));
        }

        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        LogTap log;
        QString why;
        QVERIFY2(connectAndOpen(window, QStringLiteral("mended-proj"), &why),
                 qPrintable(why + QLatin1Char('\n') + log.lines.join(QLatin1Char('\n'))));
        // Proves that the damage was noticed and named. A silent new install would pass the other
        // checks too.
        QVERIFY2(log.contains(QStringLiteral("incomplete or damaged; it is installed again")),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));
        QCOMPARE(QFileInfo(binary).size(), size);
#ifdef VORLIX_HOST_FROM_BUILD
        QVERIFY(QFileInfo(installDir + QStringLiteral("/lib/libQt6Core.so.6")).isFile());
#endif
        window.disconnectSshHost();
    }

    // A host that cannot start says why in the window's box, in its own first words.
    void hostThatCannotStartSaysWhy()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        // A host still running would be reused, and the failing program below would never be
        // started.
        QVERIFY(SshHostInstall::kill(m_sshd->keyTarget(), false, {}).ok);
        // This version's folder holds, as installed and recorded, a program that fails at once.
        const QString installDir = m_sshd->home() + QStringLiteral("/.vorlix-server/bin/")
                                   + QCoreApplication::applicationVersion();
        QDir(installDir).removeRecursively();
        // Removes the fake install when the test ends, however it ends, so that the next
        // connection puts a real one in its place.
        const auto reinstall = qScopeGuard([installDir] { QDir(installDir).removeRecursively(); });
        // Writes one line to the standard output and the reason to the error output, then fails.
        // The box must show the reason and not the word "starting".
        const QByteArray program = "#!/bin/sh\necho starting\n"
                                   "echo 'vorlix-host: cannot open the state folder: Permission denied' >&2\nexit 1\n";
        QVERIFY(prepareHostFile(installDir + QStringLiteral("/vorlix-host"), program));
        // A newly written file is not executable. Without these rights the start would fail for
        // another reason than the one the script gives.
        QVERIFY(QFile::setPermissions(installDir + QStringLiteral("/vorlix-host"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        // The manifest line holds the SHA-256 digest, the size and the name. With matching values
        // the folder passes as a complete install; otherwise it would be replaced and the script
        // never run.
        const QByteArray digest = QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex();
        QVERIFY(prepareHostFile(installDir + QStringLiteral("/manifest"),
                                digest + ' ' + QByteArray::number(program.size()) + " vorlix-host\n"));

        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QString told;
        QTimer answers;
        answers.setInterval(10);
        // Handles both dialogs of the road: it fills in the connect dialog, then keeps the text of
        // the box that follows. The last box wins if there is more than one.
        QObject::connect(&answers, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<ConnectHostDialog *>(modal)) {
                dialog->findChild<QComboBox *>()->setEditText(QStringLiteral("fixture"));
                dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"))->click();
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                told = box->text();
                box->accept();
            }
        });
        answers.start();
        window.connectToHost();
        // The host fails only after the window has connected and checked the install, so the box
        // may come long after connectToHost() has returned.
        QVERIFY(TestSupport::waitFor([&] { return !told.isEmpty(); }, 120000));
        answers.stop();
        // The text is compared across the join of the window's own sentence and the line of the
        // script, so both must be there and in this order.
        QVERIFY2(told.contains(QStringLiteral("Vorlix host process aborted while starting: vorlix-host: cannot open the "
                                              "state folder: Permission denied")),
                 qPrintable(told));
        window.disconnectSshHost();
    }
};

VORLIX_UI_TEST_MAIN(TestSshRoadReal)

#include "tst_ssh_road_real.moc"
