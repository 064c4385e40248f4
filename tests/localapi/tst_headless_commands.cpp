/*
 * Drives the built program as a child process in headless mode and checks its JSON output, exit
 * code, standard error and the files it leaves. Each test builds its own Sandbox, so rows share no
 * settings, token or workspace. One-shot commands mostly go through Sandbox::run and are judged
 * once finished; children that must be probed while alive are started with QProcess, read with
 * firstLine, called through curl and ended with a signal. The expectations are largely jq filters
 * kept in the data rows. initTestCase has to pass first, because the helpers need jq and curl and
 * the repositories need the prepared git environment.
 */
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::ProcessResult;

namespace {

// The path is fixed when the test is compiled: VORLIX_EXE must expand to a string literal, since
// QStringLiteral accepts nothing else.
const QString kVorlix = QStringLiteral(VORLIX_EXE);

// One child's private folders, and a workspace folder beside them.
class Sandbox
{
public:
    // The workspace folder has to exist before a child is pointed at it, because a missing one is
    // refused with workspace_open_failed.
    Sandbox()
    {
        QDir().mkpath(workspace());
        m_env = TestSupport::privateEnvironment(m_dir.path());
    }

    // This is the path as the temporary folder gives it, with symbolic links unresolved. Tests
    // that compare it with a path printed by the child take its canonicalPath first.
    QString workspace() const { return m_dir.filePath(QStringLiteral("ws")); }
    QString file(const QString &relative) const { return QDir(workspace()).filePath(relative); }
    // Handed out by reference so that a test can add or replace variables. Changes must come
    // before the child starts; a running child does not see them.
    QProcessEnvironment &env() { return m_env; }
    // The child asks before every tool call that is not read-only.
    bool askBeforeTools()
    {
        // The settings file lies beside the workspace, not in it, so commands that work on the
        // workspace do not meet it.
        const QString ini = m_dir.filePath(QStringLiteral("settings.ini"));
        m_env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), ini);
        // An empty result from writeFile means the file was not written. Callers check the
        // returned value, as otherwise a test could go on with a child that has no "ask" setting.
        return !TestSupport::writeFile(ini, "[ai]\nagentPermissionMode=ask\n").isEmpty();
    }
    // Only builds the path from the child's own environment and creates nothing, so hostBanner can
    // use it to check that no token file appeared.
    QString tokenFile() const
    {
        return m_env.value(QStringLiteral("XDG_DATA_HOME"))
               + QStringLiteral("/Vorlix/Vorlix/localapi.token");
    }

    // Port 0 lets the system pick a free port, so several children can listen at the same time.
    // The caller's arguments come last, and agentAskWithoutLocalApi relies on this: it passes a
    // second --api-port that has to win over the 0. The call blocks until the child ends or the
    // time runs out, so it suits only commands that end by themselves.
    ProcessResult run(const QStringList &args, int timeoutMs = 60000) const
    {
        return TestSupport::runProcess(kVorlix, QStringList{"--headless", "--api-port", "0"} + args,
                                       m_env, QByteArray(), timeoutMs);
    }

private:
    // The folder is deleted together with the Sandbox. Tests declare their QProcess after the
    // Sandbox, so when a failed check returns early the child is destroyed, and with that killed,
    // before its folders go.
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

// The line as an independent JSON reader sees it; false when it is not one JSON value.
bool jq(const QByteArray &line, const QString &filter = QStringLiteral("."))
{
    // With -e the exit status follows the last result of the filter: false or null gives a
    // failure, as does input that does not parse. Since the last result decides, tests that expect
    // exactly one line also count the line ends.
    const ProcessResult r = TestSupport::runProcess(QStringLiteral("jq"), {"-e", filter}, line);
    return r.started && r.exitCode == 0;
}

// Output that is not a JSON object gives an empty object here, so later look-ups yield empty
// strings and the comparison fails with a readable difference.
QJsonObject parsed(const ProcessResult &run)
{
    return QJsonDocument::fromJson(run.out).object();
}

// A run without an "error" member gives an empty object, whose code and message both read as empty
// strings.
QJsonObject errorOf(const ProcessResult &run)
{
    return parsed(run).value(QStringLiteral("error")).toObject();
}

// The first line a serving child prints, waited for at most 60 s.
QByteArray firstLine(QProcess &process)
{
    // The limit is 600 rounds of at most 100 ms, that is 60 s. The short rounds let the loop
    // notice a child that ended early, and canReadLine makes it wait for a whole line instead of
    // stopping at the first bytes.
    for (int i = 0; i < 600 && !process.canReadLine() && process.state() != QProcess::NotRunning;
         ++i)
        process.waitForReadyRead(100);
    // The line keeps its line end, which matters where it is compared byte for byte with the
    // --output file. If nothing arrived the result is empty, and the caller's check of the JSON
    // fails.
    return process.readLine();
}

// A GET with the token, if any, sent through curl's standard input, not its command line.
int curlStatus(quint16 port, const QString &path, const QString &token, QByteArray *body = nullptr)
{
    // The write-out setting adds a line break and the status code after the body, so a body of
    // {"ok":true} arrives as {"ok":true}, a line break and 200.
    QByteArray config = "url = \"http://127.0.0.1:" + QByteArray::number(port) + path.toUtf8()
                        + "\"\nsilent\nwrite-out = \"\\n%{http_code}\"\n";
    // An empty token leaves the header out altogether, which is a different request from one with
    // a wrong token. Both cases are tested and both must give 401.
    if (!token.isEmpty())
        config += "header = \"Authorization: Bearer " + token.toUtf8() + "\"\n";
    const ProcessResult r = TestSupport::runProcess(QStringLiteral("curl"), {"-K", "-"}, config);
    // -1 means there was no HTTP answer at all. A 401 does not end up here, because curl exits
    // with 0 for it unless told to fail on error codes.
    if (!r.started || r.exitCode != 0)
        return -1;
    // The search runs from the end because the body may hold line breaks of its own; the last one
    // is always the one write-out added.
    const qsizetype cut = r.out.lastIndexOf('\n');
    if (body)
        *body = r.out.left(cut);
    return r.out.mid(cut + 1).toInt();
}

// Whether a serving child still runs, and, once ended by SIGTERM, printed nothing after its
// first line on either stream.
bool stillServingQuietly(QProcess &process)
{
    // The state is taken before terminate, since afterwards a child that had ended by itself could
    // not be told from one ended here.
    const bool running = process.state() == QProcess::Running;
    process.terminate();
    // Both streams are read only after the child has ended, so anything it writes while shutting
    // down counts too. The caller must already have taken the first line, or that line would count
    // as noise.
    const bool ended = process.waitForFinished(30000);
    return running && ended && process.readAllStandardOutput().isEmpty()
           && process.readAllStandardError().isEmpty();
}

// A missing file and an empty one both give an empty array. This lets waitFor poll for a file that
// does not exist yet by comparing with the non-empty text expected.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt reports the rights of the owner and those of the current user as separate flags. A 0600 file
// owned by the user running the test carries all four, so an exact comparison needs all four here.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadUser | QFileDevice::WriteUser;

} // namespace

// Qt Test runs the slots in the order they are declared. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row, each time with a new Sandbox. A
// failed check returns from the function at once, so clean-up is left to destructors.
class TestHeadlessCommands : public QObject
{
    Q_OBJECT

private slots:
    // When a check fails here, Qt Test skips the test functions that follow. Without jq or curl
    // they would all fail with messages that point at the program instead of the missing tool.
    void initTestCase()
    {
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("jq")).isEmpty());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty());
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
    }

    // Both rows go through the same checks, so running without a command must behave exactly like
    // an explicit serve.
    void serveServesUntilEnded_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("serve") << QStringList{"serve"};
        QTest::newRow("serve is the default") << QStringList{};
    }

    // Keeps one serving child alive while it is called with and without its token, while a second
    // process uses the same private folders, and while the --output copy is compared with the
    // printed line.
    void serveServesUntilEnded()
    {
        QFETCH(QStringList, args);
        Sandbox sandbox;
        QTemporaryDir out;
        const QString copy = out.filePath(QStringLiteral("serve.json"));
        QProcess serve;
        serve.setProcessEnvironment(sandbox.env());
        serve.start(kVorlix, QStringList{"--headless", "--api-port", "0", "--output", copy} + args);
        const QByteArray line = firstLine(serve);
        QVERIFY2(jq(line, QStringLiteral(".ok and .message==\"Vorlix headless serving Local API\""
                                         " and .status.local_api.listening"
                                         " and .status.local_api.token_required")),
                 line.constData());

        // The first line shows that the child is listening, so the token file is read only after
        // it. The content is trimmed because the length check counts the token's characters alone.
        const QByteArray token = readFile(sandbox.tokenFile()).trimmed();
        QCOMPARE(token.size(), 64);
        // The line may say that a token is required but must not contain it; clients get it from
        // the file.
        QVERIFY(!line.contains(token));
        // The child was started with port 0, so the port it really got is known only from this
        // line. A missing key at any level reads as 0, which the next check catches.
        const quint16 port = quint16(QJsonDocument::fromJson(line)
                                         .object()
                                         .value(QStringLiteral("status"))
                                         .toObject()
                                         .value(QStringLiteral("local_api"))
                                         .toObject()
                                         .value(QStringLiteral("port"))
                                         .toInt());
        QVERIFY(port != 0);
        // The same path is asked twice, so the token is the only difference between the 200 and
        // the 401.
        QCOMPARE(curlStatus(port, QStringLiteral("/v1/status"), QString::fromLatin1(token)), 200);
        QCOMPARE(curlStatus(port, QStringLiteral("/v1/status"), QString()), 401);

        // A one-shot run meanwhile shares the token file and leaves it as it is.
        const QByteArray before = readFile(sandbox.tokenFile());
        // This second process has the same environment and runs while the first still serves. If
        // it wrote a new token, clients reading the file afterwards would hold one that the
        // serving child did not put there.
        const ProcessResult status = sandbox.run({"status"});
        QCOMPARE(status.exitCode, 0);
        QCOMPARE(readFile(sandbox.tokenFile()), before);

        // The file is polled for up to 30 s because seeing the line on standard output does not
        // prove that the copy is complete.
        QVERIFY(TestSupport::waitFor([&] { return readFile(copy) == line; }, 30000));
        // Not a token-bearing object, so the copy keeps the mode a new file gets.
        QFile reference(out.filePath(QStringLiteral("reference")));
        // The reference file is created under the umask that the child inherited, so both modes
        // come out alike whatever it is: with umask 022 both are 0644.
        QVERIFY(reference.open(QIODevice::WriteOnly));
        QCOMPARE(QFileInfo(copy).permissions(), reference.permissions());

        QVERIFY(stillServingQuietly(serve));
    }

    // The holder keeps the port for the whole test, so the child cannot listen on it and must end
    // with an error instead of serving.
    void servePortTaken()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        Sandbox sandbox;
        // Started without Sandbox::run, so the taken port is the only --api-port on the command
        // line.
        const ProcessResult run = TestSupport::runProcess(
            kVorlix, {"--headless", "--api-port", QString::number(holder.serverPort()), "serve"},
            sandbox.env());
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 1);
        // jq returns keys in sorted order, so comparing with ["error","ok"] proves there is no
        // further member, such as a status for a server that is not running.
        QVERIFY2(jq(run.out, QStringLiteral(".ok==false and .error.code==\"local_api_not_listening\""
                                            " and (.error.message|length>0) and (keys==[\"error\",\"ok\"])")),
                 run.out.constData());
        // Exactly one line end means the error is the whole output, with no serving line before
        // it.
        QCOMPARE(run.out.count('\n'), 1);
    }

    // The given token has two blanks on each side, while the test later presents a bare "abc". The
    // row therefore also checks that the blanks around the value are dropped.
    void hostBanner_data()
    {
        QTest::addColumn<QString>("token"); // the variable's value; null leaves it unset
        QTest::newRow("given token") << QStringLiteral("  abc  ");
        QTest::newRow("generated token") << QString();
    }

    // Checks the banner's exact set of keys for a given and for a generated token, then uses the
    // fitting token against the running host.
    void hostBanner()
    {
        QFETCH(QString, token);
        Sandbox sandbox;
        // isNull separates "leave the variable unset" from "set it to an empty string"; isEmpty
        // would treat the two alike.
        if (!token.isNull())
            sandbox.env().insert(QStringLiteral("VORLIX_CONNECTION_TOKEN"), token);
        QProcess host;
        host.setProcessEnvironment(sandbox.env());
        host.start(kVorlix, {"--headless", "--host", "--api-port", "0"});
        const QByteArray line = firstLine(host);
        // A token it was given is not printed: the banner goes to the host's log, and the
        // one who gave it knows it. One it made is printed for the one who started it.
        const QString keys = token.isNull() ? QStringLiteral("[\"host\",\"mode\",\"ok\",\"port\",\"token\",\"version\"]")
                                            : QStringLiteral("[\"host\",\"mode\",\"ok\",\"port\",\"version\"]");
        // The keys are compared as a whole, so a new banner member fails this check until it is
        // listed. The version is spelled out too and has to change together with the program's.
        QVERIFY2(jq(line, QStringLiteral("(keys==%1)"
                                         " and .host==\"127.0.0.1\" and .mode==\"host\" and .ok"
                                         " and .port>0 and .version==\"3.1.2\"").arg(keys)),
                 line.constData());
        const QJsonObject banner = QJsonDocument::fromJson(line).object();
        // If the banner has no token this is an empty string, which the pattern for the generated
        // case rejects.
        const QString printed = banner.value(QStringLiteral("token")).toString();
        if (token.isNull())
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(printed).hasMatch());
        else
            QVERIFY(!line.contains("abc"));
        // From here on both rows run the same calls, with the token a real client would hold in
        // each case.
        const QString presented = token.isNull() ? printed : QStringLiteral("abc");

        QByteArray body;
        const quint16 port = quint16(banner.value(QStringLiteral("port")).toInt());
        QCOMPARE(curlStatus(port, QStringLiteral("/v1/status"), presented, &body), 200);
        QVERIFY2(jq(body, QStringLiteral(".mode==\"host\"")), body.constData());
        QCOMPARE(curlStatus(port, QStringLiteral("/v1/status"), QStringLiteral("wrong")), 401);
        // Unlike serve, a host must leave no token file behind, whether the token was given or
        // generated.
        QVERIFY(!QFileInfo::exists(sandbox.tokenFile()));

        QVERIFY(stillServingQuietly(host));
    }

    // No token is given in these rows, so the banner holds a generated one and its copy must be
    // readable by the owner alone.
    void hostOutputIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::newRow("new file") << false;
        QTest::newRow("file that was 0644") << true;
    }

    void hostOutputIsOwnerOnly()
    {
        QFETCH(bool, existed);
        Sandbox sandbox;
        QTemporaryDir out;
        const QString copy = out.filePath(QStringLiteral("banner.json"));
        // Opening an existing file for writing keeps its mode, so this row fails if the program
        // relies on the mode given at creation. Owner read and write plus read for group and
        // others makes 0644.
        if (existed) {
            QVERIFY(!TestSupport::writeFile(copy, "old\n").isEmpty());
            QVERIFY(QFile::setPermissions(copy, kOwnerOnly | QFileDevice::ReadGroup
                                                    | QFileDevice::ReadOther));
        }
        QProcess host;
        host.setProcessEnvironment(sandbox.env());
        host.start(kVorlix, {"--headless", "--host", "--api-port", "0", "--output", copy});
        const QByteArray line = firstLine(host);
        QVERIFY(jq(line, QStringLiteral(".mode==\"host\"")));
        // Standard output gets the line first, the file right after.
        QVERIFY(TestSupport::waitFor([&] { return readFile(copy) == line; }, 30000));
        // The host is stopped before the mode is read, so the check sees the state the file is
        // left in.
        TestSupport::stopProcess(&host);
        QCOMPARE(QFileInfo(copy).permissions(), kOwnerOnly);
    }

    // These rows fail while the global options are handled, before the command itself does any
    // work. Two of them use status, which needs no workspace, to show that a bad option alone is
    // enough to stop a run.
    void beforeEveryCommand_data()
    {
        QTest::addColumn<QStringList>("args"); // "WS" stands for the workspace folder
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("missing workspace")
            << QStringList{"--workspace", "WS/missing", "fs", "list"}
            << "workspace_open_failed" << "Path must be an existing directory";
        // The first permission is a known one, so the message has to name the one that failed and
        // not simply the first in the list.
        QTest::newRow("unknown permission")
            << QStringList{"--permission", "fs.read", "--permission", "bogus", "status"}
            << "unknown_permission" << "Unknown permission 'bogus'";
        QTest::newRow("ssh workspace")
            << QStringList{"--workspace", "ssh+dev:///x", "status"} << "workspace_open_failed"
            << "Remote SSH workspaces require an open tunnel and host connection token";
    }

    void beforeEveryCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, code);
        QFETCH(QString, message);
        Sandbox sandbox;
        // The rows are built before any Sandbox exists, so they carry a placeholder. Each
        // occurrence within an argument is replaced, as in WS/missing, so WS must not appear in a
        // row with another meaning.
        args.replaceInStrings(QStringLiteral("WS"), sandbox.workspace());
        const ProcessResult run = sandbox.run(args);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(jq(run.out));
        QCOMPARE(errorOf(run).value(QStringLiteral("code")).toString(), code);
        QCOMPARE(errorOf(run).value(QStringLiteral("message")).toString(), message);
        // Errors are reported as JSON on standard output; standard error has to stay empty even
        // when the run fails.
        QCOMPARE(run.err, QByteArray());
    }

    void openCloseGrant_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("filter");

        QTest::newRow("open a folder") << QStringList{"open", "--path", "WS"} << 0
                                       << ".ok and .workspace.open and .workspace.root==\"WS\"";
        QTest::newRow("open an ssh folder")
            << QStringList{"open", "--path", "ssh+dev:///x", "--remote-port", "1"} << 1
            << ".ok==false and .error.code==\"ssh_missing\"";
        QTest::newRow("close with nothing open")
            << QStringList{"close"} << 0 << ".ok and .workspace.open==false";
        // The select picks the entries for the two ids, and comparing with [true,true] demands
        // exactly two matches, both granted. A missing or repeated entry would change the length
        // and fail.
        QTest::newRow("grant")
            << QStringList{"grant", "--permission", "fs.read", "--permission", "git.read"} << 0
            << ".ok and .granted==[\"fs.read\",\"git.read\"] and ([.permissions[]"
               " | select(.id==\"fs.read\" or .id==\"git.read\") | .session_grant] == [true,true])";
        // A valid id comes before the bad one, so the command must fail as a whole although its
        // first permission could be granted.
        QTest::newRow("grant stops at an unknown id")
            << QStringList{"grant", "--permission", "fs.read", "--permission", "nope"} << 1
            << ".error.code==\"unknown_permission\" and .error.message==\"Unknown permission 'nope'\"";
    }

    void openCloseGrant()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, filter);
        Sandbox sandbox;
        // The token of an ssh+ open comes from the environment, never the command line.
        sandbox.env().insert(QStringLiteral("VORLIX_CONNECTION_TOKEN"), QStringLiteral("t"));
        // No ssh to find: the remote open fails at once, before any network.
        if (args.contains(QStringLiteral("--remote-port")))
            sandbox.env().insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
        // The row compares the root as text, and a temporary folder may be reached through a
        // symbolic link. Passing and expecting the resolved path keeps such a link from causing a
        // false difference.
        const QString root = QDir(sandbox.workspace()).canonicalPath();
        args.replaceInStrings(QStringLiteral("WS"), root);
        filter.replace(QStringLiteral("WS"), root);
        const ProcessResult run = sandbox.run(args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(jq(run.out, filter), run.out.constData());
        QCOMPARE(run.err, QByteArray());
    }

    void git_data()
    {
        QTest::addColumn<QString>("repo"); // "commit", "empty", or "none" for no workspace
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("filter");

        // contains accepts further keys, so the snapshot can grow without breaking the rows. The
        // status and branch commands are both held to this one filter.
        const QString snapshot = QStringLiteral(
            ".ok and .is_repo and .branch==\"main\" and (keys|contains([\"workspace_open\","
            "\"git_available\",\"upstream\",\"remote\",\"remote_url\",\"ahead\",\"behind\","
            "\"local_branches\",\"remote_branches\",\"staged\",\"unstaged\",\"untracked\","
            "\"conflicts\",\"incoming\",\"outgoing\",\"recent\",\"last_error\"]))");
        QTest::newRow("no workspace") << "none" << QStringList{"git", "status"} << 1
                                      << ".error.code==\"workspace_required\" and .error.message"
                                         "==\"Open a workspace first (--workspace or open)\"";
        QTest::newRow("status") << "commit" << QStringList{"git", "status"} << 0 << snapshot;
        QTest::newRow("branch") << "commit" << QStringList{"git", "branch"} << 0 << snapshot;
        // Two lines are expected: the commit made by git() and the one that init leaves. The
        // trailing line break is cut first, because splitting "x\ny\n" would give three parts, the
        // last of them empty. Each line must then have five fields separated by tabs.
        QTest::newRow("log") << "commit" << QStringList{"git", "log"} << 0
                             << ".ok and (.log|rtrimstr(\"\\n\")|split(\"\\n\")|length)==2 and"
                                " ([.log|rtrimstr(\"\\n\")|split(\"\\n\")[]|split(\"\\t\")|length]"
                                "|all(.==5))";
        // This is the diff without --staged, so it has to show the README change, which git()
        // writes but does not add.
        QTest::newRow("diff") << "commit" << QStringList{"git", "diff"} << 0
                              << ".ok and (.diff|contains(\"+changed\"))";
        // The change to f is in the index only, so it appears here because of --staged.
        QTest::newRow("staged diff of a file")
            << "commit" << QStringList{"git", "diff", "--staged", "--path", "f"} << 0
            << ".ok and (.diff|contains(\"+staged\"))";
        // In a repository without commits git log itself fails, and the message has to carry git's
        // own words through to the user.
        QTest::newRow("log without commits")
            << "empty" << QStringList{"git", "log"} << 1
            << ".error.code==\"git_failed\" and (.error.message|test(\"does not have any commits\"))";
    }

    // The repo column selects the starting state, and all rows then share the same run and the
    // same three checks.
    void git()
    {
        QFETCH(QString, repo);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, filter);
        Sandbox sandbox;
        const QString ws = sandbox.workspace();
        if (repo == QLatin1String("commit")) {
            // After these steps f is committed as "one" and staged as "staged", while README is
            // changed only in the working tree. Each kind of diff thus has a change of its own to
            // find.
            QVERIFY(TestSupport::GitTestRepo::init(ws));
            QVERIFY(TestSupport::GitTestRepo::commit(ws, QStringLiteral("f"), "one\n",
                                                     QStringLiteral("second")));
            QVERIFY(!TestSupport::writeFile(sandbox.file(QStringLiteral("f")), "staged\n").isEmpty());
            QCOMPARE(TestSupport::GitTestRepo::git(ws, {"add", "f"}).exitCode, 0);
            QVERIFY(!TestSupport::writeFile(sandbox.file(QStringLiteral("README")), "changed\n")
                         .isEmpty());
        } else if (repo == QLatin1String("empty")) {
            // A plain git init is used because GitTestRepo::init leaves a commit, and this row
            // needs a repository with none.
            QCOMPARE(TestSupport::GitTestRepo::git(ws, {"init", "-q"}).exitCode, 0);
        }
        // The option goes in front of the command. For "none" it is left out, which leads to
        // workspace_required.
        if (repo != QLatin1String("none"))
            args = QStringList{"--workspace", ws} + args;
        const ProcessResult run = sandbox.run(args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(jq(run.out, filter), run.out.constData());
        QCOMPARE(run.err, QByteArray());
    }

    // The call column is the tail of the git command line expected for these arguments. A path of
    // one blank counts as no path, so neither "--" nor a file name may follow.
    void gitDiffArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("call");
        QTest::newRow("staged file") << QStringList{"--staged", "--path", "f"}
                                     << QStringList{"diff", "--no-color", "--no-ext-diff",
                                                    "--cached", "--", "f"};
        QTest::newRow("blank path") << QStringList{"--path", " "}
                                    << QStringList{"diff", "--no-color", "--no-ext-diff"};
    }

    void gitDiffArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, call);
        Sandbox sandbox;
        QVERIFY(TestSupport::GitTestRepo::init(sandbox.workspace()));
        QTemporaryDir logDir;
        const TestSupport::GitCallLog log(logDir.filePath(QStringLiteral("git.log")));
        QVERIFY(log.isValid());
        // The sandbox's environment was built before the call log existed, so a new one is made
        // here, after it, and only the workspace is taken from the sandbox.
        const QProcessEnvironment env = TestSupport::privateEnvironment(logDir.path());
        const ProcessResult run = TestSupport::runProcess(
            kVorlix,
            QStringList{"--headless", "--api-port", "0", "--workspace", sandbox.workspace(), "git",
                        "diff"}
                + args,
            env);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(jq(run.out, QStringLiteral(".ok")));
        const QList<QStringList> diffs = log.callsOf(QStringLiteral("diff"));
        // Exactly one diff may run; with more, looking at the first alone would not prove which
        // call the command made. If a recorded call has ten words and six are expected, the
        // comparison below starts at word index 4.
        QCOMPARE(diffs.size(), 1);
        // The service's own options come first; the command's arguments end the list.
        QCOMPARE(diffs.first().mid(diffs.first().size() - call.size()), call);
    }

    // A git that fails saying so only on standard output.
    void gitFailureOnStandardOutput()
    {
        Sandbox sandbox;
        QVERIFY(TestSupport::GitTestRepo::init(sandbox.workspace()));
        QTemporaryDir bin;
        const QString real = QStandardPaths::findExecutable(QStringLiteral("git"));
        // The script searches all its arguments for the word log because options may stand before
        // the subcommand. On a match it writes to standard output and exits with 3; every other
        // call is replaced by the real git, so opening the workspace still works.
        QVERIFY(!TestSupport::writeFakeGit(
                     bin.path(),
                     "for a in \"$@\"; do [ \"$a\" = log ] && { echo 'only on stdout'; exit 3; }; done\n"
                     "exec " + real.toUtf8() + " \"$@\"\n")
                     .isEmpty());
        // The script's folder goes in front of the old PATH and only in the child's environment.
        // The repository above was therefore made with the real git.
        sandbox.env().insert(QStringLiteral("PATH"),
                             bin.path() + u':' + sandbox.env().value(QStringLiteral("PATH")));
        const ProcessResult run = sandbox.run({"--workspace", sandbox.workspace(), "git", "log"});
        QCOMPARE(run.exitCode, 1);
        // With nothing useful on git's standard error, the message has to begin with the text git
        // put on standard output.
        QVERIFY2(jq(run.out, QStringLiteral(".error.code==\"git_failed\""
                                            " and (.error.message|test(\"^only on stdout\"))")),
                 run.out.constData());
    }

    void files_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("present"); // workspace paths that exist afterwards
        QTest::addColumn<QStringList>("absent");

        // The expression ".. | strings" gathers the strings at every depth, so the row does not
        // fix the shape of the listing. index needs an element equal to a.txt, while the read row
        // accepts text that merely contains "alpha".
        QTest::newRow("list the root")
            << QStringList{"fs", "list"} << 0
            << ".ok and ([.. | strings] | index(\"a.txt\") != null)" << QStringList{"a.txt"}
            << QStringList{};
        QTest::newRow("read") << QStringList{"fs", "read", "--path", "a.txt"} << 0
                              << ".ok and ([.. | strings] | any(contains(\"alpha\")))"
                              << QStringList{"a.txt"} << QStringList{};
        QTest::newRow("new") << QStringList{"fs", "new", "--path", "n.txt"} << 0
                             << ".ok and .created" << QStringList{"n.txt"} << QStringList{};
        // Neither d nor d/e exists beforehand, so the command has to create the parent folder as
        // well.
        QTest::newRow("mkdir") << QStringList{"fs", "mkdir", "--path", "d/e"} << 0 << ".ok"
                               << QStringList{"d/e"} << QStringList{};
        QTest::newRow("rename") << QStringList{"fs", "rename", "--path", "a.txt", "--to", "r.txt"}
                                << 0 << ".ok" << QStringList{"r.txt"} << QStringList{"a.txt"};
        // The folder sub is made by files() before the run, so this row tests the move alone and
        // not the creation of a folder.
        QTest::newRow("move") << QStringList{"fs", "move", "--path", "a.txt", "--to", "sub/a.txt"}
                              << 0 << ".ok" << QStringList{"sub/a.txt"} << QStringList{"a.txt"};
        // The copy must be refused, not overwrite its target; files() also checks the content of
        // b.txt for this row.
        QTest::newRow("copy onto an existing file")
            << QStringList{"fs", "copy", "--path", "a.txt", "--to", "b.txt"} << 1
            << ".error.code==\"already_exists\"" << QStringList{"a.txt", "b.txt"}
            << QStringList{};
        // The file must leave the workspace and turn up in the trash, so a plain deletion would
        // fail this row.
        QTest::newRow("delete to the trash")
            << QStringList{"fs", "delete", "--path", "a.txt"} << 0 << ".ok and .to_trash"
            << QStringList{"TRASH/a.txt"} << QStringList{"a.txt"};
        // The file must be missing from the trash too, which tells a permanent deletion from a
        // move there.
        QTest::newRow("delete for good")
            << QStringList{"fs", "delete", "--path", "a.txt", "--permanent"} << 0
            << ".ok and (.to_trash|not)" << QStringList{} << QStringList{"a.txt", "TRASH/a.txt"};
        QTest::newRow("without a workspace")
            << QStringList{"fs", "list"} << 1 << ".error.code==\"workspace_required\""
            << QStringList{} << QStringList{};
    }

    // Starts each row from the same workspace of a.txt, b.txt and an empty folder sub, then checks
    // both the printed result and the files on disk.
    void files()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, filter);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        Sandbox sandbox;
        QVERIFY(!TestSupport::writeFile(sandbox.file(QStringLiteral("a.txt")), "alpha\n").isEmpty());
        QVERIFY(!TestSupport::writeFile(sandbox.file(QStringLiteral("b.txt")), "beta\n").isEmpty());
        QVERIFY(QDir().mkpath(sandbox.file(QStringLiteral("sub"))));
        // The row is recognised by its tag, as is the copy row at the end. Renaming either row
        // means changing the text here as well, or its special handling is silently lost.
        if (QString(QTest::currentDataTag()) != QLatin1String("without a workspace"))
            args = QStringList{"--workspace", sandbox.workspace()} + args;
        const ProcessResult run = sandbox.run(args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(jq(run.out, filter), run.out.constData());
        QCOMPARE(run.err, QByteArray());

        // This is the home trash of the desktop trash layout, found below the child's own data
        // folder, so these tests do not fill the trash of the user running them.
        const QString trash = sandbox.env().value(QStringLiteral("XDG_DATA_HOME"))
                              + QStringLiteral("/Trash/files");
        // Turns a row's path into a real one. mid(5) drops the five letters of TRASH but keeps the
        // slash, so TRASH/a.txt becomes the trash folder followed by /a.txt.
        const auto where = [&](QString path) {
            return path.startsWith(QLatin1String("TRASH/")) ? trash + path.mid(5)
                                                            : sandbox.file(path);
        };
        for (const QString &path : present)
            QVERIFY2(QFileInfo::exists(where(path)), qPrintable(path));
        for (const QString &path : absent)
            QVERIFY2(!QFileInfo::exists(where(path)), qPrintable(path));
        // That b.txt exists does not show it was left alone, so its old content is compared as
        // well.
        if (QString(QTest::currentDataTag()) == QLatin1String("copy onto an existing file"))
            QCOMPARE(readFile(sandbox.file(QStringLiteral("b.txt"))), QByteArray("beta\n"));
    }

    void agent_data()
    {
        QTest::addColumn<QStringList>("args"); // "PLANFILE" names a file holding `planFile`
        QTest::addColumn<QByteArray>("planFile");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("filter");

        // What a run without a usable plan must do: one fs.list call on the workspace root, with
        // the scripted provider although no provider was named.
        const QString defaultPlan = QStringLiteral(
            ".ok and .task.status==\"completed\" and .task.input.provider==\"scripted\""
            " and .task.input.plan==[{\"tool\":\"fs.list\",\"input\":{\"path\":\".\"}}]"
            " and .task.input.max_iterations==512");
        QTest::newRow("prompt only") << QStringList{"--prompt", "x"} << QByteArray() << 0
                                     << defaultPlan;
        // A file of blanks only counts as no plan and leads to the default; it is not an error
        // like the broken JSON below.
        QTest::newRow("plan file of blanks")
            << QStringList{"--prompt", "x", "--plan-file", "PLANFILE"} << QByteArray(" \n\t ")
            << 0 << defaultPlan;
        QTest::newRow("plan that is an object")
            << QStringList{"--prompt", "x", "--plan", "{}"} << QByteArray() << 1
            << ".error.code==\"invalid_plan\" and .error.message==\"--plan/--plan-file must be a"
               " JSON array\"";
        QTest::newRow("plan that is no JSON")
            << QStringList{"--prompt", "x", "--plan", "[oops"} << QByteArray() << 1
            << ".error.code==\"invalid_plan\"";
        // The plan "[]" is a valid array, so the error can only come from the file. It shows that
        // the program does not fall back to --plan when the file cannot be read.
        QTest::newRow("missing plan file wins over --plan")
            << QStringList{"--prompt", "x", "--plan", "[]", "--plan-file", "NOFILE"} << QByteArray()
            << 1
            << ".error.code==\"plan_file_unreadable\" and .error.message==\"Cannot read --plan-file\"";
        // The permission is granted up front so that the command starts and is not held for
        // approval. It sleeps 5 s against a limit of 1000 ms, so the task is still running when
        // the result is printed.
        QTest::newRow("still running at the time-out")
            << QStringList{"--prompt", "x", "--provider", "scripted", "--permission",
                           "terminal.execute", "--timeout-ms", "1000", "--plan",
                           "[{\"tool\":\"Shell\",\"input\":{\"command\":\"sleep 5\"}}]"}
            << QByteArray() << 1 << ".ok==false and .task.status==\"running\"";
        // The process ends with the command still running, well before it would finish.
        QTest::newRow("still running at the time-out, long command")
            << QStringList{"--prompt", "x", "--provider", "scripted", "--permission",
                           "terminal.execute", "--timeout-ms", "1000", "--plan",
                           "[{\"tool\":\"Shell\",\"input\":{\"command\":\"sleep 300\"}}]"}
            << QByteArray() << 1 << ".ok==false and .task.status==\"running\"";
    }

    void agent()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, planFile);
        QFETCH(int, exitCode);
        QFETCH(QString, filter);
        Sandbox sandbox;
        QTemporaryDir dir;
        const QString plan = dir.filePath(QStringLiteral("plan.json"));
        // A row with an empty planFile gets no file at all, so only rows that name PLANFILE need
        // content here.
        if (!planFile.isEmpty())
            QVERIFY(!TestSupport::writeFile(plan, planFile).isEmpty());
        args.replaceInStrings(QStringLiteral("NOFILE"), dir.filePath(QStringLiteral("none.json")));
        args.replaceInStrings(QStringLiteral("PLANFILE"), plan);
        QProcess process;
        process.setProcessEnvironment(sandbox.env());
        process.start(kVorlix, QStringList{"--headless", "--api-port", "0", "--workspace",
                                           sandbox.workspace(), "agent"}
                                   + args);
        // This limit is part of the test: the row that sleeps 300 s passes only if the process
        // ends without waiting for its shell, since 60 s is far less.
        QVERIFY(process.waitForFinished(60000));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray out = process.readAllStandardOutput();
        QCOMPARE(out.count('\n'), 1);
        QVERIFY2(jq(out, filter), out.constData());
        // A shell still running when the process ends makes the toolkit warn there.
        if (!QByteArray(QTest::currentDataTag()).startsWith("still running at the time-out"))
            QCOMPARE(process.readAllStandardError(), QByteArray());
    }

    // Under "ask" a shell command of the plan waits for the user instead of being turned
    // back to the model: nothing runs, and the result names the question.
    void agentAsksUnderAsk()
    {
        Sandbox sandbox;
        // This file is what the planned "rm -rf x" would delete, so finding it afterwards proves
        // that the command did not run.
        QVERIFY(!TestSupport::writeFile(sandbox.file(QStringLiteral("x/keep.txt")), "keep").isEmpty());
        QVERIFY(sandbox.askBeforeTools());
        // No --permission is passed, so the command has to wait for an answer. None comes, and the
        // run must end by itself after 3000 ms.
        const ProcessResult run = sandbox.run(
            {"--workspace", sandbox.workspace(), "agent", "--prompt", "clean up", "--provider", "scripted",
             "--timeout-ms", "3000", "--plan", "[{\"tool\":\"Shell\",\"input\":{\"command\":\"rm -rf x\"}}]"});
        QCOMPARE(run.exitCode, 1);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        // One line announces the question while the run waits and one gives the result at the end.
        // They are checked separately because jq judges by its last result.
        QCOMPARE(lines.size(), 2);
        // First, while it waits: which ask, and how to answer it.
        QVERIFY2(jq(lines.first(),
                    ".pending_ask.permission==\"terminal.execute\" and .pending_ask.tool==\"Shell\""
                    " and .answer.permission_option==\"--permission terminal.execute\""
                    " and .answer.local_api.method==\"POST\""
                    " and (.answer.local_api.url|test(\"^http://127[.]0[.]0[.]1:[0-9]+/v1/permissions/resolve$\"))"
                    " and .answer.local_api.body=={\"ask_id\":.pending_ask.ask_id,\"allow\":true}"
                    " and (.answer.local_api.token_file|endswith(\"/localapi.token\"))"
                    " and .timeout_ms==3000 and (.message|contains(\"--permission terminal.execute\"))"),
                 lines.first().constData());
        // Then, nothing having answered, a clear end.
        QVERIFY2(jq(lines.last(),
                    ".ok==false and .task.status==\"running\" and (.pending_asks|length)==1"
                    " and .pending_asks[0].permission==\"terminal.execute\""
                    " and .error.code==\"approval_timeout\""
                    " and (.error.message|contains(\"within 3000 ms\") and contains(\"--permission terminal.execute\"))"),
                 lines.last().constData());
        QVERIFY(QFileInfo::exists(sandbox.file(QStringLiteral("x/keep.txt"))));
    }

    // A run whose Local API cannot listen (a window holds the port) offers only the option
    // that grants the ask, in its ask line and in its end.
    void agentAskWithoutLocalApi()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.askBeforeTools());
        // The listener stands in for the window that holds the port and has to stay alive until
        // the run has ended.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        // Sandbox::run has already put --api-port 0 in front, and this later value has to take its
        // place. Unlike serve, the agent command goes on when it cannot listen.
        const ProcessResult run = sandbox.run(
            {"--api-port", QString::number(holder.serverPort()), "--workspace", sandbox.workspace(), "agent",
             "--prompt", "list", "--provider", "scripted",
             "--timeout-ms", "1000", "--plan", "[{\"tool\":\"Shell\",\"input\":{\"command\":\"rm -rf x\"}}]"});
        QCOMPARE(run.exitCode, 1);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        // The question and the result are both printed as usual; only the way to answer through
        // the Local API is missing from them.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(jq(lines.first(), ".answer.local_api==null and (.message|contains(\"Local API\")|not)"),
                 lines.first().constData());
        QVERIFY2(jq(lines.last(), ".error.code==\"approval_timeout\" and (.error.message|contains(\"Local API\")|not)"
                                  " and (.error.message|contains(\"--permission terminal.execute\"))"),
                 lines.last().constData());
    }

    // The ask line is enough to answer: its call, with the token from its file, lets the one
    // command run and the run finish.
    void agentAskAnsweredThroughLocalApi()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.askBeforeTools());
        // The child has to be answered while it waits, so it is started directly; Sandbox::run
        // would return only after it had ended.
        QProcess process;
        process.setProcessEnvironment(sandbox.env());
        process.start(kVorlix, {"--headless", "--api-port", "0", "--workspace", sandbox.workspace(),
                                "agent", "--prompt", "make it", "--provider", "scripted",
                                "--timeout-ms", "60000", "--plan",
                                "[{\"tool\":\"Shell\",\"input\":{\"command\":\"touch made.txt\"}}]"});
        // The first line is the question. Everything needed for the answer is taken from it, so
        // the test fails if the line lacks a part that a real client needs.
        const QJsonObject ask = QJsonDocument::fromJson(firstLine(process)).object();
        const QJsonObject call = ask.value(QStringLiteral("answer")).toObject()
                                     .value(QStringLiteral("local_api")).toObject();
        QVERIFY2(!call.isEmpty(), QJsonDocument(ask).toJson().constData());
        // The token file is found through the path in the question and not through
        // Sandbox::tokenFile, so that path has to be right as well.
        const QByteArray token = readFile(call.value(QStringLiteral("token_file")).toString()).trimmed();
        QVERIFY(!token.isEmpty());
        // The body is sent as the question gave it, with its ask_id, so the answer applies to this
        // one request.
        const QByteArray body = QJsonDocument(call.value(QStringLiteral("body")).toObject()).toJson(QJsonDocument::Compact);
        // The settings reach curl through standard input, which keeps the token off its command
        // line.
        QByteArray config = "url = \"" + call.value(QStringLiteral("url")).toString().toUtf8()
                            + "\"\nsilent\nrequest = \"POST\"\nheader = \"Content-Type: application/json\"\n"
                              "header = \"Authorization: Bearer " + token + "\"\n";
        // The body goes through a file because its quotation marks would have to be escaped inside
        // a quoted curl setting.
        QTemporaryDir bodyDir;
        const QString bodyFile = bodyDir.filePath(QStringLiteral("body.json"));
        QVERIFY(!TestSupport::writeFile(bodyFile, body).isEmpty());
        config += "data-binary = \"@" + bodyFile.toUtf8() + "\"\nwrite-out = \"\\n%{http_code}\"\n";
        const ProcessResult answered = TestSupport::runProcess(QStringLiteral("curl"), {"-K", "-"}, config);
        // write-out puts the status code after a line break at the very end, so this holds for
        // status 200 whatever the body says.
        QVERIFY2(answered.out.endsWith("\n200"), answered.out.constData());
        QVERIFY(process.waitForFinished(60000));
        // firstLine has already taken the question, so only the final result is left to read.
        const QByteArray rest = process.readAllStandardOutput();
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(jq(rest, ".ok and .task.status==\"completed\" and (has(\"error\")|not)"), rest.constData());
        // A completed status alone does not show that the command ran. The file does, and its
        // place shows that the command ran in the workspace.
        QVERIFY(QFileInfo::exists(sandbox.file(QStringLiteral("made.txt"))));
    }

    void terminal_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("filter");

        // No size or folder is given, so this row fixes the defaults: 80 columns, 24 rows and the
        // workspace root as working folder.
        QTest::newRow("new") << QStringList{"terminal", "new"} << 0
                             << ".ok and .terminal.cols==80 and .terminal.rows==24"
                                " and .terminal.cwd==\"WS\"";
        // Each run is a new process, so the terminal opened by the row above must not appear in
        // this list.
        QTest::newRow("list with none") << QStringList{"terminal", "list"} << 0
                                        << ".ok and .terminals==[]";
        // The messages for read and close differ by a final full stop and are compared as exact
        // text, so a change to either wording fails its row.
        QTest::newRow("read unknown") << QStringList{"terminal", "read", "--id", "term-9"} << 1
                                      << ".error.code==\"terminal_not_found\""
                                         " and .error.message==\"Terminal not found.\"";
        QTest::newRow("close unknown") << QStringList{"terminal", "close", "--id", "term-9"} << 1
                                       << ".error.code==\"terminal_not_found\""
                                          " and .error.message==\"Terminal not found\"";
        QTest::newRow("write unknown")
            << QStringList{"terminal", "write", "--id", "term-9", "--text", "ls"} << 1
            << ".error.code==\"terminal_not_found\"";
    }

    void terminal()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, filter);
        Sandbox sandbox;
        // As in openCloseGrant, the resolved path is both passed and expected, because cwd is
        // compared as text.
        const QString root = QDir(sandbox.workspace()).canonicalPath();
        filter.replace(QStringLiteral("WS"), root);
        const ProcessResult run = sandbox.run(QStringList{"--workspace", root} + args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(jq(run.out, filter), run.out.constData());
        QCOMPARE(run.err, QByteArray());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHeadlessCommands)
#include "tst_headless_commands.moc"
