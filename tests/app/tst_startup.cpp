/*
 * Starts the real program as a child process and judges it from outside, by its exit code, its two
 * output streams and the files it leaves. Each test gives its children a Sandbox, so that
 * settings, tokens and sockets stay in a temporary folder and children of the same test can find
 * each other there. Runs that should end by themselves go through runVorlix; windows that stay
 * open go through startWindow and must be closed with endWindow. An exit code of 2 stands for a
 * command line that could not be read, and 1 for a start or command that was understood but
 * failed.
 */
#include "app/CliParser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <unistd.h>

namespace {

const QString kVorlix = QStringLiteral(VORLIX_EXE);

// Private HOME and XDG folders for the children of one test row.
class Sandbox
{
public:
    // The environment is made from the path of m_dir, and the folder is deleted with the Sandbox.
    // It therefore has to outlive the children that use it.
    Sandbox() { m_environment = TestSupport::privateEnvironment(m_dir.path()); }

    QProcessEnvironment environment() const { return m_environment; }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

    // Every file the children left behind, relative to the sandbox.
    QStringList files() const
    {
        // Hidden and System widen the listing to dot files and to special files such as sockets,
        // so an empty list means that nothing of the kind was left.
        QStringList found;
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(m_dir.path()).relativeFilePath(it.next());
        return found;
    }

    // Where a listening window keeps its hand-off socket.
    QString guardSocket() const
    {
        // The name ends in the user id, for example VorlixGuiOpenUrl-1000 for user 1000. It has to
        // match the name the program builds, since startWindow waits for exactly this path.
        return m_dir.filePath(QStringLiteral("runtime/VorlixGuiOpenUrl-"))
               + QString::number(::getuid());
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

// The defaults describe a run that never ended. Check finished before the other fields, because
// after a timeout the exit code is that of a killed process.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end and collects both streams. A child that is still running after
// timeoutMs is killed and comes back with finished false, and so does one that could not start. A
// crash does count as finished, so the exit code needs a check of its own.
Run runVorlix(const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kVorlix, args);
    Run run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The status object with its tool catalog in name order: the registry lists tools in no
// fixed order, so two processes may differ there and nowhere else.
QJsonObject statusWithSortedTools(const QByteArray &out)
{
    // Output that is not JSON gives an empty object here, with an empty tools array added below.
    // Callers therefore need another check that there was something to compare.
    QJsonObject status = QJsonDocument::fromJson(out).object();
    QJsonArray tools = status.value(QStringLiteral("tools")).toArray();
    QList<QJsonValue> sorted(tools.cbegin(), tools.cend());
    std::sort(sorted.begin(), sorted.end(), [](const QJsonValue &a, const QJsonValue &b) {
        return a.toObject().value(QStringLiteral("name")).toString()
               < b.toObject().value(QStringLiteral("name")).toString();
    });
    tools = QJsonArray();
    for (const QJsonValue &tool : sorted)
        tools.append(tool);
    status.insert(QStringLiteral("tools"), tools);
    return status;
}

// The expected help comes from the same CliParser the program is built with, so a new option needs
// no change here. The line break is the one the program adds when it prints.
QByteArray helpOutput()
{
    return CliParser::helpText().toUtf8() + '\n';
}

// Starts a window process; it must get as far as listening for links.
bool startWindow(QProcess &process, const QStringList &args, const Sandbox &sandbox)
{
    process.setProcessEnvironment(sandbox.environment());
    process.start(kVorlix, args);
    if (!process.waitForStarted(10000))
        return false;
    // The wait ends when the socket appears or when the process has ended, so a failed start does
    // not cost the full 30 seconds. The state is read once more afterwards, because a socket file
    // alone does not show that its process still lives.
    return TestSupport::waitFor([&] { return QFileInfo::exists(sandbox.guardSocket())
                                             || process.state() == QProcess::NotRunning; },
                                30000)
           && process.state() == QProcess::Running;
}

// Kills the window outright, with no chance to clean up. The tests call this before their checks,
// since a failed check returns from the test at once, and they read the state they need from the
// window beforehand.
void endWindow(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void askpassMode_data()
    {
        QTest::addColumn<QString>("variable"); // set to "1" when not empty
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("askpass");

        QTest::newRow("ssh askpass variable") << QStringLiteral("VORLIX_SSH_ASKPASS")
                                              << QStringList() << true;
        QTest::newRow("git askpass variable") << QStringLiteral("VORLIX_GIT_ASKPASS")
                                              << QStringList() << true;
        // "-h" shows which mode ran: help only outside askpass mode.
        QTest::newRow("--git-askpass after another argument")
            << QString() << QStringList{"a", "--git-askpass", "-h"} << true;
        // The flag has to match as a whole word. With "=x" attached it is not taken as askpass,
        // and the -h beside it prints the help.
        QTest::newRow("--git-askpass=x is not the flag")
            << QString() << QStringList{"--git-askpass=x", "-h"} << false;
    }

    void askpassMode()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, args);
        QFETCH(bool, askpass);

        Sandbox sandbox;
        QProcessEnvironment env = sandbox.environment();
        if (!variable.isEmpty())
            env.insert(variable, QStringLiteral("1"));
        const Run run = runVorlix(args, env);
        QVERIFY(run.finished);
        if (askpass) {
            // Askpass mode is known by exit code 1 with nothing on standard output. The empty file
            // list shows that it ended before settings or a token were written.
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(sandbox.files(), QStringList());
        } else {
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.out, helpOutput());
        }
    }

    void helpAndParseErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("help") << QStringList{"--headless", "-h"} << 0 << helpOutput() << QByteArray();
        // The -h is not swallowed as the folder's name. The missing value is an error with exit
        // code 2, yet the help still goes to standard output and the reason to standard error.
        QTest::newRow("help line with a value that is an option")
            << QStringList{"--workspace", "-h"} << 2 << helpOutput()
            << QByteArray("\nError: --workspace requires a value\n");
    }

    void helpAndParseErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        Sandbox sandbox;
        const Run run = runVorlix(args, sandbox.environment());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, err);
    }

    // A script reads one JSON line whatever it got wrong; the person reading the terminal
    // gets the reason on standard error.
    void unreadableHeadlessLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        QTest::newRow("missing required option") << QStringList{"--headless", "fs", "read"}
                                                 << QStringLiteral("fs read requires --path");
        // An empty word is not skipped: the "status" after it does not run.
        QTest::newRow("empty command word") << QStringList{"--headless", "", "status"}
                                            << QStringLiteral("Unknown command ''");
        QTest::newRow("unknown command") << QStringList{"--headless", "deploy"}
                                         << QStringLiteral("Unknown command 'deploy'");
        // Here the option is named without its dashes and the sentence ends in a full stop. The
        // window's message for the same mistake, further down, keeps the dashes.
        QTest::newRow("unknown option") << QStringList{"--headless", "status", "--frobnicate"}
                                        << QStringLiteral("Unknown option 'frobnicate'.");
        QTest::newRow("option without its value") << QStringList{"--headless", "status", "--workspace"}
                                                  << QStringLiteral("Missing value after '--workspace'.");
        // The value 5 is a number and is refused all the same, so reading it as an integer is not
        // enough to accept it.
        QTest::newRow("bad number") << QStringList{"--headless", "agent", "--prompt", "x", "--timeout-ms", "5"}
                                    << QStringLiteral("Invalid --timeout-ms");
        QTest::newRow("host mode, bad port") << QStringList{"--host", "--api-port", "x"}
                                             << QStringLiteral("Invalid --api-port");
        QTest::newRow("missing subcommand") << QStringList{"--headless", "git"}
            << QStringLiteral("git requires subcommand status|log|diff|branch");
    }

    void unreadableHeadlessLines()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);

        Sandbox sandbox;
        const Run run = runVorlix(args, sandbox.environment());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
        // Exactly one line break, and that at the end, means one complete JSON line, which a
        // script can read without looking for its end.
        QVERIFY2(run.out.endsWith('\n') && run.out.count('\n') == 1, run.out.constData());
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(run.out, &parseError).object();
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        // Compared as a JSON value because a missing key would turn into false with toBool and
        // pass unseen.
        QCOMPARE(object.value("ok"), QJsonValue(false));
        const QJsonObject error = object.value("error").toObject();
        QCOMPARE(error.value("code").toString(), QStringLiteral("invalid_command_line"));
        QCOMPARE(error.value("message").toString(), message);
        // Only the start is compared, so more help may follow the reason on standard error.
        QVERIFY2(run.err.startsWith("Error: " + message.toUtf8() + '\n'), run.err.constData());
    }

    // Outside --headless an option the window does not take ends the start, as it does with
    // --headless, instead of opening a window that ignored it.
    void unknownWindowOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"}
                                        << QByteArray("Error: Unknown option '--frobnicate'\n");
        // The valid option and the folder before it do not save the start, and the message repeats
        // the whole argument, "=1" included.
        QTest::newRow("beside a folder") << QStringList{"--new-window", ".", "--bogus=1"}
                                         << QByteArray("Error: Unknown option '--bogus=1'\n");
        // Port numbers end at 65535, so 70000 is a number but not a port.
        QTest::newRow("bad port") << QStringList{"--api-port", "70000"}
                                  << QByteArray("Error: Invalid --api-port\n");
    }

    void unknownWindowOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, error);

        Sandbox sandbox;
        const Run run = runVorlix(args, sandbox.environment());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
        // Unlike the headless lines above, a window start prints no JSON; the reason goes to
        // standard error alone.
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.startsWith(error), run.err.constData());
        // Nothing started: no hand-off socket, no Local API token.
        QVERIFY(!QFileInfo::exists(sandbox.guardSocket()));
        QVERIFY(!sandbox.files().contains(QStringLiteral("data/Vorlix/Vorlix/localapi.token")));
    }

    // A settings file the store cannot read is set aside before anything else opens it, in
    // main's own order, and the security choices start from their strictest.
    void unreadableSettingsFileAtStart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("status") << QStringList{"--headless", "--api-port", "0", "status"};
        // Asking for help has to set the file aside as well, so this step cannot wait until a
        // command needs the settings.
        QTest::newRow("help") << QStringList{"--help"};
    }

    void unreadableSettingsFileAtStart()
    {
        QFETCH(QStringList, args);
        Sandbox sandbox;
        const QString folder = sandbox.filePath(QStringLiteral("config/Vorlix"));
        const QString conf = folder + QStringLiteral("/Vorlix.conf");
        QVERIFY(QDir().mkpath(folder));
        const QString text = QStringLiteral("[ai]\nagentPermissionMode=ask\nagentAutoApplyWrites=false\n");
        // The two bytes FF FE mark UTF-16 in little-endian order, and each unit of the QString
        // adds two bytes, so "[" is stored as 5B 00 on a little-endian machine. The length is
        // given as size() * 2 because append counts bytes.
        QByteArray utf16("\xFF\xFE", 2);
        utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        {
            // The block closes the file, and so writes it out, before the first child reads it.
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(utf16), utf16.size());
        }

        // The first pass moves the file away. The second starts with the file the first one left,
        // and the count of one below fails if that file is set aside too.
        for (int pass = 0; pass < 2; ++pass) {
            const Run run = runVorlix(args, sandbox.environment(), 60000);
            QVERIFY(run.finished);
            QCOMPARE(run.exitCode, 0);
            // Set aside once, as it was; the second start finds an ordinary file.
            const QStringList aside = QDir(folder).entryList({QStringLiteral("Vorlix.conf.unreadable-*")},
                                                             QDir::Files | QDir::Hidden);
            QCOMPARE(aside.size(), 1);
            QFile kept(folder + QLatin1Char('/') + aside.first());
            QVERIFY(kept.open(QIODevice::ReadOnly));
            // The copy must hold the same bytes as before, so that the user's old settings can
            // still be recovered from it.
            QCOMPARE(kept.readAll(), utf16);
            QVERIFY(QFileInfo::exists(conf));
            QSettings store(conf, QSettings::IniFormat);
            QCOMPARE(store.status(), QSettings::NoError);
            QCOMPARE(store.value(QStringLiteral("ai/agentPermissionMode")).toString(), QStringLiteral("ask"));
            // Neither start may have put an install id into the new file.
            QVERIFY(!store.contains(QStringLiteral("crash/install_id")));
        }
    }

    // The token is still taken from the command line, with a word that others can read it there.
    void connectionTokenOnCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("warned");
        // The two spellings of the option must both give the warning. The --help beside them makes
        // the program end by itself.
        QTest::newRow("option") << QStringList{"--connection-token", "tok-Zq81", "--help"} << QString() << true;
        QTest::newRow("option with =") << QStringList{"--connection-token=tok-Zq81", "--help"} << QString() << true;
        QTest::newRow("environment") << QStringList{"--help"} << QStringLiteral("tok-Zq81") << false;
    }

    void connectionTokenOnCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, variable);
        QFETCH(bool, warned);
        Sandbox sandbox;
        QProcessEnvironment env = sandbox.environment();
        if (!variable.isEmpty())
            env.insert(QStringLiteral("VORLIX_CONNECTION_TOKEN"), variable);
        const Run run = runVorlix(args, env);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The warning must not get into standard output, which stays the plain help text.
        QCOMPARE(run.out, helpOutput());
        QCOMPARE(run.err.contains("Warning: --connection-token puts the token on the command line"), warned);
        // The warning names the variable to use instead, and a token that came through the
        // variable causes no mention of it.
        QCOMPARE(run.err.contains("VORLIX_CONNECTION_TOKEN"), warned);
        // The warning itself must not repeat the token, since standard error often ends up in
        // logs.
        QVERIFY(!run.err.contains("tok-Zq81"));
    }

    void headlessResults_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("line");

        // The line is compared byte for byte. QJsonObject writes its keys in sorted order, so
        // "error" comes before "ok" and "code" before "message".
        QTest::newRow("refused bind host")
            << QStringList{"--headless", "--api-host", "0.0.0.0", "--api-port", "0", "serve"}
            << QByteArray(R"({"error":{"code":"local_api_not_listening",)"
                          R"("message":"Local API may only bind to localhost in v0."},"ok":false})");
    }

    void headlessResults()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, line);

        Sandbox sandbox;
        const Run run = runVorlix(args, sandbox.environment());
        QVERIFY(run.finished);
        QCOMPARE(run.out, line + '\n');
        // The command line was readable and the command failed, so the code is 1 and not 2. The
        // reason is only in the JSON, and standard error stays empty.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QByteArray());
    }

    void outputFileGetsACopy()
    {
        Sandbox sandbox;
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("result.json"));
        const Run run = runVorlix({"--headless", "--api-port", "0", "status", "--output", copy},
                                  sandbox.environment());
        QVERIFY(run.finished);
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The copy matches standard output to the last byte, its closing line break included.
        QCOMPARE(file.readAll(), run.out);

        // An output file that cannot be written costs only the copy.
        const Run missing = runVorlix({"--headless", "--api-port", "0", "status", "--output",
                                       dir.filePath(QStringLiteral("no/such/x.json"))},
                                      sandbox.environment());
        // The folder "no/such" does not exist, so the copy cannot be written. The result still
        // arrives on standard output, and the exit code stays 0.
        QVERIFY(!missing.out.isEmpty());
        // Each run listens on a port of its own.
        QJsonObject first = statusWithSortedTools(run.out);
        QJsonObject second = statusWithSortedTools(missing.out);
        // Checked before local_api is taken out, because the comparison below no longer covers it.
        QVERIFY(first.value(QStringLiteral("local_api")).toObject().value(QStringLiteral("listening")).toBool());
        first.remove(QStringLiteral("local_api"));
        second.remove(QStringLiteral("local_api"));
        QCOMPARE(second, first);
        QCOMPARE(missing.exitCode, 0);
    }

    // A base URL edited by hand with credentials in it: status shows it without them.
    // A bare `--headless status` answers with the catalog the build wrote; with any other
    // word on the command line the tools are registered first. Both list the same tools.
    void builtinCatalogMatchesRegisteredTools()
    {
        Sandbox sandbox;
        const QString folder = sandbox.filePath(QStringLiteral("config/Vorlix"));
        QVERIFY(QDir().mkpath(folder));
        {
            // Port 0, so the bare form can listen whatever else runs here.
            QSettings store(folder + QStringLiteral("/Vorlix.conf"), QSettings::IniFormat);
            // The port has to come from the settings file, because --api-port would be another
            // word on the command line and would send this run down the registering path too. The
            // store writes the file when the block ends, before the child starts.
            store.setValue(QStringLiteral("localApi/port"), 0);
        }
        const Run prebuilt = runVorlix({"--headless", "status"}, sandbox.environment());
        const Run registered
            = runVorlix({"--headless", "--api-port", "0", "status"}, sandbox.environment());
        QVERIFY(prebuilt.finished && registered.finished);
        QCOMPARE(prebuilt.exitCode, 0);
        QCOMPARE(registered.exitCode, 0);
        const QJsonArray tools
            = statusWithSortedTools(prebuilt.out).value(QStringLiteral("tools")).toArray();
        // Two empty lists would be equal as well, so the size shows first that there is a real
        // catalog to compare.
        QVERIFY(tools.size() > 50);
        QCOMPARE(tools,
                 statusWithSortedTools(registered.out).value(QStringLiteral("tools")).toArray());
    }

    void statusHidesUrlCredentials()
    {
        Sandbox sandbox;
        const QString ini = sandbox.environment().value(QStringLiteral("XDG_CONFIG_HOME"))
                            + QStringLiteral("/Vorlix/Vorlix.conf");
        QDir().mkpath(QFileInfo(ini).path());
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[network]\ncustomApiBaseUrlEnabled=true\napiBaseUrl=https://u:pw@api.example\n");
        file.close();
        const Run run = runVorlix({"--headless", "--api-port", "0", "status"}, sandbox.environment());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The host must still be shown, which proves that the address was read and only its
        // credentials were dropped, not that the status fell back to another address.
        QVERIFY2(run.out.contains("https://api.example"), run.out.constData());
        QVERIFY(!run.out.contains("pw@"));
        QVERIFY(!run.err.contains("pw@"));
    }

    void installHostWithoutDisplay()
    {
        Sandbox sandbox;
        QProcessEnvironment env = sandbox.environment();
        // Without these three variables the child has neither an X nor a Wayland display to
        // connect to, and no Qt platform chosen for it. The installation must manage without a
        // window system.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const Run run = runVorlix({"--install-host"}, env);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QJsonObject result = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(result.value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(result.value(QStringLiteral("code")), QJsonValue(QStringLiteral("installed")));
    }

    // From an ssh session without X the window cannot show: one line on standard error says
    // what runs instead, where, and that Ctrl+C ends it; it does.
    void windowWithoutDisplaySaysWhatItServes()
    {
        Sandbox sandbox;
        QProcessEnvironment env = sandbox.environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(kVorlix, {"--api-port", "0"});
        QVERIFY(process.waitForStarted(10000));
        QByteArray err;
        QVERIFY(TestSupport::waitFor([&] {
            // Each read empties the buffer, so the pieces are collected in err until a whole line
            // is there. The wait also ends when the process does, and the match below then shows
            // what it printed.
            err += process.readAllStandardError();
            return err.contains('\n') || process.state() == QProcess::NotRunning;
        }, 60000));
        // The first group takes the port and the second the path of the token file. The anchors at
        // both ends allow nothing before or after this one line in what has been read.
        const QRegularExpression line(QStringLiteral(
            "^No display: Vorlix runs without its window and serves the Local API on "
            "127\\.0\\.0\\.1:(\\d+) \\(token in (/\\S+/localapi\\.token)\\); press Ctrl\\+C to stop\\.\n$"));
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(err));
        QVERIFY2(match.hasMatch(), err.constData());
        // Whoever reads the line may use the path at once, so the file must already exist when the
        // line is printed.
        QVERIFY(QFileInfo::exists(match.captured(2)));
        QTcpSocket socket;
        // Port 0 asked the system for a free port, so the line is the only place to learn the real
        // one. Connecting shows that the number is true and that the server is already listening.
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(match.captured(1).toUInt()));
        QVERIFY(socket.waitForConnected(10000));
        socket.abort();

        ::kill(pid_t(process.processId()), SIGINT);
        // SIGINT is the signal that Ctrl+C sends. QProcess reports a process that dies from a
        // signal as a crash, so NormalExit with code 0 means that the program caught it and shut
        // down in order.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    void windowWithoutDisplayOrLocalApiEnds()
    {
        Sandbox sandbox;
        const QString ini = sandbox.filePath(QStringLiteral("config/Vorlix/Vorlix.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(ini).path()));
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // With the API off and no display there is nothing left to run, so the start has to
            // end with an error instead of waiting for ever. The --api-port given below does not
            // turn the API on again.
            file.write("[localApi]\nenabled=false\n");
        }
        QProcessEnvironment env = sandbox.environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const Run run = runVorlix({"--api-port", "0"}, env, 60000);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // The whole text is compared, so a change to the wording has to be made here too.
        QCOMPARE(run.err, QByteArray("Error: no display to show the window on, and the Local API is not "
                                     "serving (it is turned off in the settings); use `vorlix --headless "
                                     "serve` or start from a desktop.\n"));
    }

    void linkGoesToTheRunningWindow()
    {
        Sandbox sandbox;
        QProcess first;
        QVERIFY(startWindow(first, {}, sandbox));
        // The same sandbox gives the second start the same runtime folder, where it finds the
        // first window's socket. It must end by itself with code 0; a start that opened its own
        // window would keep running until the timeout and leave finished false.
        const Run second = runVorlix({"vorlix://x"}, sandbox.environment());
        endWindow(first);
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 0);
    }

    void overlongLinkIsRefusedNotSent()
    {
        Sandbox sandbox;
        QProcess first;
        QVERIFY(startWindow(first, {}, sandbox));
        // The link is 9 + 70 * 1024 = 71689 characters long, above the limit of 64 * 1024 = 65536.
        const QString link = QStringLiteral("vorlix://") + QString(70 * 1024, u'a');
        const Run second = runVorlix({link}, sandbox.environment());
        // Read before endWindow kills the process. The window that was already open must not be
        // brought down by a link that another start refused.
        const bool firstStillRuns = first.state() == QProcess::Running;
        endWindow(first);
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 1);
        QCOMPARE(second.err, QByteArray("Error: the link is longer than 64 KiB and was not opened\n"));
        QVERIFY(firstStillRuns);
    }

    void linkWithoutRunningWindowOpensOne()
    {
        Sandbox sandbox;
        QProcess window;
        // No window runs in this sandbox yet, so the start that brings the link has to become the
        // window itself, with a socket of its own, and stay open.
        const bool listening = startWindow(window, {"vorlix://x"}, sandbox);
        const bool stillRunning = window.state() == QProcess::Running;
        endWindow(window);
        QVERIFY(listening);
        QVERIFY(stillRunning);
    }
};

// The test needs no display of its own, since the windows belong to the child processes.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
