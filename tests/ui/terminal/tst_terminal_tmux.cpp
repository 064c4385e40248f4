// The terminal page against a reference terminal: the same keys typed into a page on a real
// shell and sent with tmux's send-keys to the same shell in an 80 x 24 tmux pane must make the
// shell run the same command lines with the same output (prompts aside).
#include "UiTestKit.h"

#include "terminal/TerminalTestSupport.h"
#include "support/WorkspaceFixture.h"

#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/terminal/TerminalView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <memory>

using TerminalTest::EnvGuard;
using TestSupport::WorkspaceFixture;

namespace {

constexpr int kWaitMs = 10000;

// One step of typing: literal text, or a key with modifiers and its tmux name.
struct Step
{
    QString text;
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString tmuxName;
};

Step text(const QString &t)
{
    return Step{t, 0, Qt::NoModifier, QString()};
}

Step key(int k, const char *tmuxName, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return Step{QString(), k, modifiers, QString::fromLatin1(tmuxName)};
}

struct Scenario
{
    QList<Step> steps;
    QString command; // the line the shell runs
    QString output;  // the line it prints
};

// A tmux server of its own on a private socket; killed with the object.
class Tmux
{
public:
    Tmux()
        : m_socket(QStringLiteral("vorlix-vt-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_count))
    {
    }
    ~Tmux() { run({QStringLiteral("kill-server")}); }

    bool start(const QString &command)
    {
        return run({QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
                    QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"),
                    QStringLiteral("24"), command});
    }
    bool type(const Step &step)
    {
        if (!step.text.isEmpty())
            return run({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-l"),
                        step.text});
        return run({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("0"), step.tmuxName});
    }
    QStringList lines()
    {
        QString out;
        run({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("0")}, &out);
        return out.split(QLatin1Char('\n'));
    }

private:
    bool run(QStringList args, QString *out = nullptr) const
    {
        args.prepend(m_socket);
        args.prepend(QStringLiteral("-L"));
        QProcess process;
        process.start(QStringLiteral("tmux"), args);
        if (!process.waitForFinished(kWaitMs))
            return false;
        if (out)
            *out = QString::fromUtf8(process.readAllStandardOutput());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString m_socket;
    static inline int s_count = 0;
};

QStringList screenLines(TerminalSession *session)
{
    return session->screen().visibleText().split(QLatin1Char('\n'));
}

// The output line that follows the last line ending in `command`, or a null string.
QString outputAfter(const QStringList &lines, const QString &command)
{
    for (qsizetype i = lines.size() - 2; i >= 0; --i) {
        if (lines.at(i).trimmed().endsWith(command))
            return lines.at(i + 1).trimmed();
    }
    return QString();
}

bool hasLine(const QStringList &lines, const QString &line)
{
    for (const QString &l : lines) {
        if (l.trimmed() == line)
            return true;
    }
    return false;
}

// Polls the pane (a separate program, so there is no event to wait for), bounded.
bool waitForTmux(Tmux &tmux, const std::function<bool(const QStringList &)> &done)
{
    QElapsedTimer timer;
    timer.start();
    for (int tries = 0; tries < 500 && timer.elapsed() < kWaitMs; ++tries) {
        if (done(tmux.lines()))
            return true;
        QTest::qWait(20);
    }
    return false;
}

void typeInto(TerminalView *view, const Step &step)
{
    if (!step.text.isEmpty())
        QTest::keyClicks(view, step.text);
    else
        QTest::keyClick(view, Qt::Key(step.key), step.modifiers);
}

} // namespace

class TestTerminalTmux : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
            QSKIP("tmux is not installed (./dev.sh deps installs it)");
        // tmux keeps its sockets in the test's private temporary folder.
        qputenv("TMUX_TMPDIR", QDir::tempPath().toLocal8Bit());
        // Both shells in their emacs key bindings.
        qunsetenv("EDITOR");
        qunsetenv("VISUAL");
    }

    void sameCommandsAsTmux_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("setup");
        QTest::newRow("bash") << "/bin/bash" << "bash --norc --noprofile" << QString();
        // zsh -f binds neither Home nor End: both shells get the same bindings first.
        QTest::newRow("zsh") << "/usr/bin/zsh" << "zsh -f"
                             << "bindkey -e '\\e[H' beginning-of-line '\\e[F' end-of-line '\\eOH' "
                                "beginning-of-line '\\eOF' end-of-line '\\e[1~' beginning-of-line '\\e[4~' end-of-line";
    }

    void sameCommandsAsTmux()
    {
        QFETCH(QString, shell);
        QFETCH(QString, reference);
        QFETCH(QString, setup);
        if (!QFileInfo(shell).isExecutable())
            QSKIP("the shell is not installed");
        const QList<Scenario> scenarios = {
            {{text("echo abc"), key(Qt::Key_Left, "Left"), key(Qt::Key_Left, "Left"),
              key(Qt::Key_Backspace, "BSpace"), text("Z"), key(Qt::Key_Return, "Enter")},
             QStringLiteral("echo Zbc"),
             QStringLiteral("Zbc")},
            {{text("cho x"), key(Qt::Key_Home, "Home"), text("e"), key(Qt::Key_End, "End"),
              key(Qt::Key_Return, "Enter")},
             QStringLiteral("echo x"),
             QStringLiteral("x")},
            {{text("junk words"), key(Qt::Key_U, "C-u", Qt::ControlModifier), text("cho hello world"),
              key(Qt::Key_A, "C-a", Qt::ControlModifier), text("e"), key(Qt::Key_E, "C-e", Qt::ControlModifier),
              text(" extra"), key(Qt::Key_W, "C-w", Qt::ControlModifier), text("end"), key(Qt::Key_Return, "Enter")},
             QStringLiteral("echo hello world end"),
             QStringLiteral("hello world end")},
            {{text("printf '\\e[31mred\\e[0m plain\\n'"), key(Qt::Key_Return, "Enter")},
             QStringLiteral("printf '\\e[31mred\\e[0m plain\\n'"),
             QStringLiteral("red plain")},
        };

        WorkspaceFixture ws;
        QVERIFY(ws.isValid());
        UiTestKit kit;
        TerminalSessionService *service =
            kit.replace(std::make_unique<TerminalSessionService>(ws.bus(), ws.workspace()));
        EnvGuard env("SHELL", shell.toLocal8Bit());
        QString error;
        TerminalSession *session = service->create(&error, 80, 24);
        QVERIFY2(session, qPrintable(error));
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        // The page keeps the session at 80 x 24, as the tmux pane.
        page.setResizeSyncEnabled(false);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, kWaitMs);
        QCOMPARE(page.view()->cols(), 80);
        QCOMPARE(page.view()->rows(), 24);

        Tmux tmux;
        QVERIFY(tmux.start(reference));
        // Each side's shell is ready once it has printed a marker.
        // A short prompt on both, so no command line wraps.
        const QString ready =
            QStringLiteral("PS1='$ '; ") + (setup.isEmpty() ? QString() : setup + QStringLiteral("; ")) + "echo ready";
        QVERIFY(tmux.type(text(ready)));
        QVERIFY(tmux.type(key(Qt::Key_Return, "Enter")));
        QVERIFY(waitForTmux(tmux, [](const QStringList &lines) { return hasLine(lines, QStringLiteral("ready")); }));
        typeInto(page.view(), text(ready));
        typeInto(page.view(), key(Qt::Key_Return, "Enter"));
        QTRY_VERIFY_WITH_TIMEOUT(hasLine(screenLines(session), QStringLiteral("ready")), kWaitMs);

        for (const Scenario &scenario : scenarios) {
            for (const Step &step : scenario.steps) {
                QVERIFY(tmux.type(step));
                typeInto(page.view(), step);
            }
            QVERIFY2(waitForTmux(tmux,
                                 [&scenario](const QStringList &lines) {
                                     return outputAfter(lines, scenario.command) == scenario.output;
                                 }),
                     qPrintable(tmux.lines().join('\n')));
            QTRY_VERIFY2_WITH_TIMEOUT(outputAfter(screenLines(session), scenario.command) == scenario.output,
                                      qPrintable(screenLines(session).join('\n')), kWaitMs);
            QCOMPARE(outputAfter(screenLines(session), scenario.command),
                     outputAfter(tmux.lines(), scenario.command));
        }
        service->closeAll();
    }
};

VORLIX_UI_TEST_MAIN(TestTerminalTmux)

#include "tst_terminal_tmux.moc"
