// The window's road to a real SSH host: a loopback sshd, the real SSH services and a host
// started on the fixture's account. The window connects through its dialog, prepares the
// host, opens the tunnel, closes the connection (the host keeps running) and kills the host.

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <memory>

namespace {

const QString kConnected = QStringLiteral("Connected. Use Open Remote Folder to pick a directory on the host.");

struct LogTap
{
    QStringList lines;
    QMetaObject::Connection connection;
    LogTap()
    {
        connection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                      [this](const QString &, const QString &line) { lines << line; });
    }
    ~LogTap() { QObject::disconnect(connection); }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

// Accepts the next connect dialog with `target` typed and no password.
void answerConnect(const QString &target)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, rounds, target] {
        auto *dialog = qobject_cast<ConnectHostDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*rounds > 1000)
                timer->deleteLater();
            return;
        }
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
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        struct stat info;
        if (uid >= 0 && (::stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &info) != 0
                         || int(info.st_uid) != uid))
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLocal8Bit(file.readAll()).replace(QChar(0), QLatin1Char(' '));
        if (line.contains(needle))
            found << line;
    }
    return found;
}

QString remoteText(MainWindow &window)
{
    auto *tabs = window.findChild<BottomPanel *>()->findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
    auto *edit = qobject_cast<QPlainTextEdit *>(tabs->widget(BottomPanel::Remote));
    return edit ? edit->toPlainText() : QString();
}

QToolButton *remoteButton(MainWindow &window)
{
    return window.findChild<QToolButton *>(QStringLiteral("remoteStatusButton"));
}

QString statusFirst(MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"))
        ->text()
        .section(QStringLiteral("  ·  "), 0, 0);
}

} // namespace

class TestSshRoadReal : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::SshdFixture> m_sshd;

private slots:
    void initTestCase()
    {
        const QString dir = QDir::tempPath() + QStringLiteral("/hostbin");
        QDir().mkpath(dir);
        QFile::link(QStringLiteral(VORLIX_EXE), dir + QStringLiteral("/vorlix-host"));
        qputenv("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + QStringLiteral("/vorlix-host")));
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    void cleanupTestCase()
    {
        if (m_sshd && m_sshd->canStartHosts())
            SshHostInstall::kill(m_sshd->keyTarget(), false, {});
        m_sshd.reset();
    }

    // Connect, close (the host keeps running and is reused), connect again and kill it.
    void connectCloseKill()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        UiTestKit kit;
        MainWindow window;
        window.resize(1180, 760);
        SshSessionService *ssh = UiTestKit::app()->sshSessions();
        SshTunnelService *tunnel = UiTestKit::app()->sshTunnels();
        LogTap log;

        answerConnect(QStringLiteral("fixture"));
        window.connectToHost();
        QVERIFY(TestSupport::waitFor([&] { return log.contains(kConnected) || log.contains(QStringLiteral("failed")); },
                                     120000));
        QVERIFY2(log.contains(kConnected), qPrintable(log.lines.join(QLatin1Char('\n'))));
        QCOMPARE(statusFirst(window), QStringLiteral("SSH: fixture"));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("connected"));
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: fixture"));
        const QString token = ssh->hostRuntime().connectionToken;
        QVERIFY(!token.isEmpty());
        QTRY_VERIFY(remoteText(window).contains(kConnected));
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(token), qPrintable(line));
        QVERIFY(!remoteText(window).contains(token));
        const quint16 localPort = tunnel->localPort();
        QVERIFY(localPort != 0);
        QVERIFY(!processesWith(QString::number(localPort)).filter(QStringLiteral("ssh")).isEmpty());
        const int hostUid = int(m_sshd->keyUid());
        QVERIFY(!processesWith(QStringLiteral("vorlix"), hostUid).isEmpty());

        window.disconnectSshHost();
        QVERIFY(log.contains(QStringLiteral("Disconnected. The remote Vorlix host was left running.")));
        QVERIFY(TestSupport::waitFor(
            [&] { return processesWith(QString::number(localPort)).filter(QStringLiteral("ssh")).isEmpty(); }, 10000));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
        QVERIFY(!processesWith(QStringLiteral("vorlix"), hostUid).isEmpty());

        // The host left running is found again.
        log.lines.clear();
        answerConnect(QStringLiteral("fixture"));
        window.connectToHost();
        QVERIFY(TestSupport::waitFor([&] { return log.contains(kConnected) || log.contains(QStringLiteral("failed")); },
                                     120000));
        QVERIFY2(log.contains(QStringLiteral("Reusing the Vorlix host already running on the server")),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));

        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::Yes);
        window.killRemoteHost();
        QVERIFY(question->seen);
        QVERIFY(TestSupport::waitFor(
            [&] { return log.contains(QStringLiteral("Remote Vorlix host was killed")) || !QApplication::overrideCursor(); },
            60000));
        QVERIFY2(log.contains(QStringLiteral("Remote Vorlix host was killed. Leftover versions were removed.")),
                 qPrintable(log.lines.join(QLatin1Char('\n'))));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(TestSupport::waitFor([&] { return processesWith(QStringLiteral("vorlix"), hostUid).isEmpty(); },
                                     20000));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(token), qPrintable(line));
    }
};

VORLIX_UI_TEST_MAIN(TestSshRoadReal)

#include "tst_ssh_road_real.moc"
