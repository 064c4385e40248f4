// ComputerUse against an X server of its own that goes away in the middle of a call: the
// process lives on and the tool answers an error. A server without XTEST refuses pointer
// actions instead of claiming them done.
#include "agent/tools/ComputerUseBackend.h"
#include "agent/tools/ComputerUseTool.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <memory>

#include <csignal>

namespace {

constexpr int kWaitMs = 20000;

// An Xvfb on a display number far above the ones other tests' servers pick (they take the
// lowest free one), so a number this server leaves free when it is killed is not taken again
// while the test still expects to find no server there. It does not reset when its last
// client leaves: each operation has its own connection, and one opened during a reset is
// refused.
class Xvfb
{
public:
    ~Xvfb()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QStringList &extra, QString *error)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            *error = QStringLiteral("Xvfb is not installed");
            return false;
        }
        // A number some other program holds makes the server exit at once; try the next.
        for (int number = kFirstDisplay; number < kFirstDisplay + 40; ++number) {
            const Start started = startOn(program, number, extra, error);
            if (started != Start::Taken)
                return started == Start::Started;
        }
        return false;
    }

    QString display() const { return m_display; }
    qint64 pid() const { return m_process.processId(); }

private:
    static constexpr int kFirstDisplay = 640;

    enum class Start { Started, Taken, Failed };

    Start startOn(const QString &program, int number, const QStringList &extra, QString *error)
    {
        m_process.setProgram(program);
        m_process.setArguments(QStringList{QStringLiteral(":%1").arg(number),
                                           QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                           QStringLiteral("-noreset"),
                                           QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("320x200x24")}
                               + extra);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            *error = m_process.errorString();
            return Start::Failed;
        }
        QByteArray out;
        const QDeadlineTimer deadline(kWaitMs);
        while (!out.contains('\n') && !deadline.hasExpired()
               && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(500);
            out += m_process.readAllStandardOutput();
        }
        bool told = false;
        const int display = out.trimmed().toInt(&told);
        if (told) {
            m_display = QStringLiteral(":%1").arg(display);
            return Start::Started;
        }
        if (m_process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("Xvfb could not take display :%1").arg(number);
            return Start::Taken;
        }
        m_process.kill();
        m_process.waitForFinished(5000);
        *error = QStringLiteral("Xvfb told no display: %1").arg(QString::fromLatin1(out));
        return Start::Failed;
    }

    QProcess m_process;
    QString m_display;
};

// The server to end from inside an X call, and the real entry points the wrappers go on to.
std::atomic<qint64> g_victim{0};
const X11EntryPoints *g_real = nullptr;

// Kills the server and waits until it is gone, so the call that follows meets a closed socket.
void killServer()
{
    const qint64 pid = g_victim.exchange(0);
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGKILL);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        QFile f(stat);
        if (!f.open(QIODevice::ReadOnly))
            return; // reaped
        const QByteArray line = f.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && line.mid(close + 2, 1) == "Z")
            return; // exited: its sockets are closed
        QThread::msleep(10);
    }
}

_XImage *killThenGetImage(_XDisplay *dpy, unsigned long drawable, int x, int y, unsigned int w,
                          unsigned int h, unsigned long planes, int format)
{
    killServer();
    return g_real->XGetImage(dpy, drawable, x, y, w, h, planes, format);
}

int killThenButton(_XDisplay *dpy, unsigned int button, int press, unsigned long delay)
{
    killServer();
    return g_real->XTestFakeButtonEvent(dpy, button, press, delay);
}

ToolResult callTool(const QJsonArray &actions)
{
    const QJsonObject args{{"actions", actions}, {"display_width_px", 320}, {"display_height_px", 200}};
    QFuture<ToolResult> future = QtConcurrent::run([args] {
        ComputerUseTool tool;
        return tool.execute(args, ToolExecutionContext());
    });
    const QDeadlineTimer deadline(kWaitMs * 2);
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(20);
    if (!future.isFinished()) {
        ToolResult hung;
        hung.errorCode = QStringLiteral("test_timeout");
        // The worker still runs; waiting here beats a crash on a dangling future.
        future.waitForFinished();
        return hung;
    }
    return future.result();
}

} // namespace

class TstComputerUseLost : public QObject
{
    Q_OBJECT

    X11EntryPoints m_table;

private slots:
    void initTestCase()
    {
        g_real = ComputerUseBackend::systemEntryPoints();
        if (!g_real->loaded)
            QSKIP("libX11 or libXtst cannot be loaded");
    }

    void cleanup()
    {
        ComputerUseBackend::setEntryPointsForTesting(nullptr);
        g_victim = 0;
    }

    void serverLostMidCall_data()
    {
        QTest::addColumn<QJsonArray>("actions");
        QTest::addColumn<bool>("duringCapture");
        QTest::newRow("screenshot") << QJsonArray{QJsonObject{{"type", "screenshot"}}} << true;
        QTest::newRow("click")
            << QJsonArray{QJsonObject{{"type", "left_click"}, {"x", 10}, {"y", 10}},
                          QJsonObject{{"type", "screenshot"}}}
            << false;
    }
    void serverLostMidCall()
    {
        QFETCH(QJsonArray, actions);
        QFETCH(bool, duringCapture);
        Xvfb server;
        QString error;
        QVERIFY2(server.start({}, &error), qPrintable(error));
        qputenv("DISPLAY", server.display().toLatin1());

        m_table = *g_real;
        if (duringCapture)
            m_table.XGetImage = killThenGetImage;
        else
            m_table.XTestFakeButtonEvent = killThenButton;
        ComputerUseBackend::setEntryPointsForTesting(&m_table);
        g_victim = server.pid();

        const ToolResult r = callTool(actions);
        QCOMPARE(g_victim.load(), qint64(0)); // the server was ended inside the call
        QVERIFY(!r.ok);
        QCOMPARE(r.errorCode, QStringLiteral("display_lost"));
        QVERIFY2(r.errorMessage.contains(duringCapture ? u"screenshot" : u"click"),
                 qPrintable(r.errorMessage));

        // Still alive, and the next call finds no server and says so without ending us.
        const ToolResult after = callTool(QJsonArray{QJsonObject{{"type", "screenshot"}}});
        QVERIFY(after.ok);
        QCOMPARE(after.data.value("actions_results").toArray().at(0).toObject().value("ok").toBool(true),
                 false);
    }

    void withoutXTest_data()
    {
        QTest::addColumn<QJsonArray>("actions");
        QTest::addColumn<bool>("ok");
        QTest::newRow("click") << QJsonArray{QJsonObject{{"type", "click"}, {"x", 5}, {"y", 5}}} << false;
        QTest::newRow("move") << QJsonArray{QJsonObject{{"type", "move"}, {"x", 5}, {"y", 5}}} << false;
        QTest::newRow("screenshot still works") << QJsonArray{QJsonObject{{"type", "screenshot"}}} << true;
    }
    void withoutXTest()
    {
        QFETCH(QJsonArray, actions);
        QFETCH(bool, ok);
        Xvfb server;
        QString error;
        QVERIFY2(server.start({QStringLiteral("-extension"), QStringLiteral("XTEST")}, &error),
                 qPrintable(error));
        qputenv("DISPLAY", server.display().toLatin1());
        const ToolResult r = callTool(actions);
        QCOMPARE(r.ok, ok);
        if (!ok) {
            QCOMPARE(r.errorCode, QStringLiteral("computer_use_unavailable"));
            QVERIFY2(r.errorMessage.contains(u"XTEST"), qPrintable(r.errorMessage));
        } else {
            QVERIFY(!r.data.value("screenshot_png_base64").toString().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TstComputerUseLost)
#include "tst_computeruse_lost.moc"
