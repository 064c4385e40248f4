#include "model/AgentV1Codec.h"
#include "model/ProtoWire.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

namespace {

// Length-delimited fields that hold messages, by their path from RequestContext.
const QSet<QString> kMessagePaths = {
    QStringLiteral("4"),      QStringLiteral("2"),      QStringLiteral("2.3"),
    QStringLiteral("2.3.1"),  QStringLiteral("2.3.2"),  QStringLiteral("2.3.3"),
    QStringLiteral("37"),     QStringLiteral("37.3"),   QStringLiteral("37.3.1"),
    QStringLiteral("37.3.2"), QStringLiteral("37.3.3"), QStringLiteral("29"),
    QStringLiteral("11"),     QStringLiteral("13"),
};

const QString kFlags = QStringLiteral(
    " 33:1 36:1 39:1 40:1 41:1 42:1 43:1 44:1 45:1 17:1 24:1 35:1 32:1");

// One line per message: "n:varint", n:"text", n{...}, fields in wire order.
QString render(const QByteArray &message, const QString &path = {})
{
    QStringList parts;
    for (const ProtoField &f : ProtoWire::parseFields(message)) {
        const QString key = QString::number(f.fieldNumber);
        const QString sub = path.isEmpty() ? key : path + QLatin1Char('.') + key;
        if (f.wireType == ProtoWire::Varint)
            parts << key + QLatin1Char(':') + QString::number(f.varint);
        else if (kMessagePaths.contains(sub))
            parts << key + QLatin1Char('{') + render(f.bytes, sub) + QLatin1Char('}');
        else
            parts << key + QStringLiteral(":\"") + QString::fromUtf8(f.bytes) + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}

QJsonObject envOf(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s: %s", json.constData(), qPrintable(error.errorString()));
    return doc.object();
}

// RequestContext out of RequestContextResult.success.requestContext, checking
// that the wrapping holds exactly one field at each level.
QByteArray contextOf(const QByteArray &result)
{
    const QList<ProtoField> outer = ProtoWire::parseFields(result);
    if (outer.size() != 1 || outer.first().fieldNumber != 1)
        return QByteArray("bad outer");
    const QList<ProtoField> success = ProtoWire::parseFields(outer.first().bytes);
    if (success.size() != 1 || success.first().fieldNumber != 1)
        return QByteArray("bad success");
    return success.first().bytes;
}

QString renderEnv(const QJsonObject &env)
{
    return render(contextOf(AgentV1Codec::encodeRequestContextResult(env)));
}

QList<ProtoField> gitRepoOf(const QJsonObject &env)
{
    const QList<ProtoField> context
        = ProtoWire::parseFields(contextOf(AgentV1Codec::encodeRequestContextResult(env)));
    return ProtoWire::parseFields(ProtoWire::fieldBytes(context, 11));
}

} // namespace

class TestRequestContext : public QObject
{
    Q_OBJECT

private slots:
    void encodes_data();
    void encodes();
    void gate_data();
    void gate();
    void cutsCountUtf16Units();
    void remoteUrlLosesUserInfo_data();
    void remoteUrlLosesUserInfo();
    void encodeEnvAlone();
    void decodeRaw_data();
    void decodeRaw();
};

void TestRequestContext::encodes_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected"); // without the fixed flags

    QTest::newRow("minimal") << R"({"project_folder":"/p"})"
                             << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} 13{1:"/p" 4:0 6:0})";
    QTest::newRow("workspace paths skip empties")
        << R"({"project_folder":"/p","workspace_paths":["/a","","/b"]})"
        << R"(4{2:"/a" 2:"/b" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} 13{1:"/p" 4:0 6:0})";
    QTest::newRow("empty time zone")
        << R"({"project_folder":"/p","time_zone":"","project_folder_layout":""})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"})";
    QTest::newRow("every env member")
        << R"({"os_version":"linux 6.1","shell":"zsh","project_folder":"/p",)"
           R"("workspace_paths":["/p","/q"],"sandbox_enabled":true,"terminals_folder":"/t/terminals",)"
           R"("agent_transcripts_folder":"/t/agent-transcripts","time_zone":"Asia/Tehran",)"
           R"("is_working_dir_home_dir":true,"process_working_directory":"/w","project_folder_layout":"/p\n  src/"})"
        << R"(4{1:"linux 6.1" 2:"/p" 2:"/q" 3:"zsh" 5:1 7:"/t/terminals" 10:"Asia/Tehran" 11:"/p" )"
           R"(12:"/t/agent-transcripts" 20:1 21:"/w"} 13{1:"/p)" "\n" R"(  src/" 4:0 6:0})";
    QTest::newRow("mistyped members read as empty")
        << R"({"project_folder":"/p","shell":7,"workspace_paths":"/x","sandbox_enabled":"yes",)"
           R"("time_zone":null,"rules":{"full_path":"/r"},"agent_skills":5,"git_repo":[1]})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} 13{1:"/p" 4:0 6:0})";
    QTest::newRow("layout missing uses the trimmed folder")
        << R"({"project_folder":" /p "})"
        << R"(4{2:" /p " 5:0 10:"UTC" 11:" /p " 20:0 21:" /p "} 13{1:"/p" 4:0 6:0})";
    QTest::newRow("layout not a string uses the folder")
        << R"({"project_folder":"/p","project_folder_layout":3})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} 13{1:"/p" 4:0 6:0})";
    QTest::newRow("rules interleave in array order")
        << R"({"project_folder":"/p","project_folder_layout":"","rules":[)"
           R"({"full_path":"/r1","content":"one","kind":"always"},)"
           R"({"full_path":"/r2","content":"two","kind":"requestable","globs":["*.c","","*.h"],"description":"unsent"},)"
           R"({"full_path":"/r3","kind":"repo"},)"
           R"({"full_path":"/r4","content":"four","kind":"requestable","description":"/when asked"},)"
           R"({"full_path":"/r5","kind":"requestable","globs":[]},)"
           R"({"full_path":"/r6","kind":"Requestable","globs":["*.x"]},)"
           R"({"content":"no path"},)"
           R"({"full_path":"","content":"","kind":"requestable"},)"
           R"("not an object"]})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} )"
           R"(2{1:"/r1" 2:"one" 3{1{}}} )"
           R"(37{1:"/r2" 2:"two" 3{2{1:"*.c" 1:"" 1:"*.h"}}} )"
           R"(2{1:"/r3" 3{1{}}} )"
           R"(37{1:"/r4" 2:"four" 3{3{1:"/when asked"}}} )"
           R"(37{1:"/r5" 3{3{1:""}}} )"
           R"(2{1:"/r6" 3{1{}}} )"
           R"(2{1:"" 2:"no path" 3{1{}}})";
    QTest::newRow("skills")
        << R"({"project_folder":"/p","project_folder_layout":"","agent_skills":[)"
           R"({"full_path":"/s1","description":"/does things","disable_model_invocation":true,"globs":["*.md","","*.txt"]},)"
           R"({"full_path":"/s2","disable_model_invocation":false},)"
           R"({"full_path":"","description":"/dropped"},)"
           R"({"description":"/dropped too"}]})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} )"
           R"(29{1:"/s1" 3:"/does things" 8:1 13:"*.md" 13:"*.txt"} 29{1:"/s2"})";
    QTest::newRow("git repo")
        << R"({"project_folder":"/p","project_folder_layout":"","git_repo":)"
           R"({"path":"/p","status":"/M a.txt","branch_name":"main","remote_url":"/srv/r.git"}})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} )"
           R"(11{1:"/p" 2:"/M a.txt" 3:"main" 4:"/srv/r.git"})";
    QTest::newRow("git repo without path is left out")
        << R"({"project_folder":"/p","project_folder_layout":"","git_repo":{"status":"x","branch_name":"main"}})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"})";
    QTest::newRow("git repo with only a path")
        << R"({"project_folder":"/p","project_folder_layout":"","git_repo":{"path":"/p"}})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} 11{1:"/p"})";
    QTest::newRow("field order: env, rules, skills, git, layout")
        << R"({"project_folder":"/p","git_repo":{"path":"/g"},"agent_skills":[{"full_path":"/s"}],)"
           R"("rules":[{"full_path":"/r","kind":"always"}],"project_folder_layout":"/lay"})"
        << R"(4{2:"/p" 5:0 10:"UTC" 11:"/p" 20:0 21:"/p"} 2{1:"/r" 3{1{}}} 29{1:"/s"} )"
           R"(11{1:"/g"} 13{1:"/lay" 4:0 6:0})";
}

void TestRequestContext::encodes()
{
    QFETCH(QString, env);
    QFETCH(QString, expected);
    QCOMPARE(renderEnv(envOf(env.toUtf8())), expected + kFlags);
}

void TestRequestContext::gate_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("refused");

    QTest::newRow("empty object") << "{}" << true;
    QTest::newRow("missing folder") << R"({"shell":"bash","workspace_paths":["/a"]})" << true;
    QTest::newRow("empty folder") << R"({"project_folder":""})" << true;
    QTest::newRow("blank folder") << R"({"project_folder":"  \t "})" << true;
    QTest::newRow("folder not a string") << R"({"project_folder":42})" << true;
    // Generic folder names are real workspaces too.
    QTest::newRow("/workspace") << R"({"project_folder":"/workspace"})" << false;
    QTest::newRow("/workspace with blanks") << R"({"project_folder":" /workspace "})" << false;
    QTest::newRow("unknown") << R"({"project_folder":"unknown"})" << false;
}

void TestRequestContext::gate()
{
    QFETCH(QString, env);
    QFETCH(bool, refused);
    const QByteArray result = AgentV1Codec::encodeRequestContextResult(envOf(env.toUtf8()));
    QCOMPARE(result.isEmpty(), refused);
    if (!refused)
        QVERIFY(renderEnv(envOf(env.toUtf8())).endsWith(kFlags));
}

void TestRequestContext::cutsCountUtf16Units()
{
    // "é" is one UTF-16 unit and two UTF-8 bytes: a cut by bytes would keep half.
    const QString longRule = QString(24001, QChar(0xe9));
    const QString longStatus = QString(10001, QChar(0xe9));
    const QString exactRule = QString(24000, QLatin1Char('r'));
    QJsonObject env{{"project_folder", "/p"}};
    env.insert("rules", QJsonArray{QJsonObject{{"full_path", "/r1"}, {"content", longRule}},
                                   QJsonObject{{"full_path", "/r2"}, {"content", exactRule}}});
    env.insert("git_repo", QJsonObject{{"path", "/p"}, {"status", longStatus}});

    const QList<ProtoField> context
        = ProtoWire::parseFields(contextOf(AgentV1Codec::encodeRequestContextResult(env)));
    QStringList contents;
    for (const ProtoField &f : context) {
        if (f.fieldNumber == 2)
            contents << ProtoWire::fieldString(ProtoWire::parseFields(f.bytes), 2);
    }
    QCOMPARE(contents.size(), 2);
    QCOMPARE(contents.at(0), longRule.left(24000));
    QCOMPARE(contents.at(1), exactRule);
    const QList<ProtoField> repo = ProtoWire::parseFields(ProtoWire::fieldBytes(context, 11));
    QCOMPARE(ProtoWire::fieldString(repo, 2), longStatus.left(10000));
}

void TestRequestContext::remoteUrlLosesUserInfo_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("sent"); // empty: field 4 absent

    QTest::newRow("https user and token")
        << "https://user:tok@example.com/r.git" << "https://example.com/r.git";
    QTest::newRow("ssh user") << "ssh://git@example.com/r.git" << "ssh://example.com/r.git";
    QTest::newRow("scp form") << "git@example.com:org/r.git" << "example.com:org/r.git";
    QTest::newRow("plain https") << "https://example.com/r.git" << "https://example.com/r.git";
    QTest::newRow("at in the path stays")
        << "https://example.com/org/r@v2.git" << "https://example.com/org/r@v2.git";
    QTest::newRow("at in the password")
        << "https://u:p@ss@example.com:8443/r.git?x=1" << "https://example.com:8443/r.git?x=1";
    QTest::newRow("local path with at") << "/srv/me@host:r.git" << "/srv/me@host:r.git";
    QTest::newRow("scp without user") << "example.com:org/r.git" << "example.com:org/r.git";
    QTest::newRow("empty") << "" << "";
}

void TestRequestContext::remoteUrlLosesUserInfo()
{
    QFETCH(QString, remote);
    QFETCH(QString, sent);
    const QJsonObject env{{"project_folder", "/p"},
                          {"git_repo", QJsonObject{{"path", "/p"}, {"remote_url", remote}}}};
    const QList<ProtoField> repo = gitRepoOf(env);
    QCOMPARE(ProtoWire::hasField(repo, 4), !sent.isEmpty());
    QCOMPARE(ProtoWire::fieldString(repo, 4), sent);
}

void TestRequestContext::encodeEnvAlone()
{
    // The environment part answers even where the whole context is refused.
    QCOMPARE(render(AgentV1Codec::encodeEnv(QJsonObject()), QStringLiteral("x")),
             QStringLiteral(R"(5:0 10:"UTC" 20:0)"));
}

void TestRequestContext::decodeRaw_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected");

    const QString flags = QStringLiteral(
        "    33: 1\n    36: 1\n    39: 1\n    40: 1\n    41: 1\n    42: 1\n    43: 1\n"
        "    44: 1\n    45: 1\n    17: 1\n    24: 1\n    35: 1\n    32: 1\n  }\n}\n");

    QTest::newRow("minimal") << R"({"project_folder":"/home/u/proj"})"
                             << QStringLiteral("1 {\n"
                                               "  1 {\n"
                                               "    4 {\n"
                                               "      2: \"/home/u/proj\"\n"
                                               "      5: 0\n"
                                               "      10: \"UTC\"\n"
                                               "      11: \"/home/u/proj\"\n"
                                               "      20: 0\n"
                                               "      21: \"/home/u/proj\"\n"
                                               "    }\n"
                                               "    13 {\n"
                                               "      1: \"/home/u/proj\"\n"
                                               "      4: 0\n"
                                               "      6: 0\n"
                                               "    }\n")
            + flags;
    QTest::newRow("full")
        << R"({"os_version":"/linux 6.1","shell":"/bin/zsh","project_folder":"/home/u/proj",)"
           R"("workspace_paths":["/home/u/proj","/home/u/lib"],"sandbox_enabled":true,)"
           R"("terminals_folder":"/home/u/.vorlix/terminals","agent_transcripts_folder":"/home/u/.vorlix/agent-transcripts",)"
           R"("time_zone":"/Europe/Berlin","is_working_dir_home_dir":true,"process_working_directory":"/home/u/proj/src",)"
           R"("rules":[{"full_path":"/home/u/proj/.vorlix/rules/a.md","content":"/use tabs","kind":"always"},)"
           R"({"full_path":"/home/u/proj/.vorlix/rules/b.md","content":"/c style","kind":"requestable","globs":["/src/*.c"]},)"
           R"({"full_path":"/home/u/proj/.vorlix/rules/c.md","content":"/ask me","kind":"requestable","description":"/style"}],)"
           R"("agent_skills":[{"full_path":"/home/u/.vorlix/skills/s/SKILL.md","description":"/does s",)"
           R"("disable_model_invocation":true,"globs":["/docs/*"]}],)"
           R"("git_repo":{"path":"/home/u/proj","status":"/M a.txt","branch_name":"/main",)"
           R"("remote_url":"https://user:tok@example.com/r.git"},"project_folder_layout":"/home/u/proj/"})"
        << QStringLiteral("1 {\n"
                          "  1 {\n"
                          "    4 {\n"
                          "      1: \"/linux 6.1\"\n"
                          "      2: \"/home/u/proj\"\n"
                          "      2: \"/home/u/lib\"\n"
                          "      3: \"/bin/zsh\"\n"
                          "      5: 1\n"
                          "      7: \"/home/u/.vorlix/terminals\"\n"
                          "      10: \"/Europe/Berlin\"\n"
                          "      11: \"/home/u/proj\"\n"
                          "      12: \"/home/u/.vorlix/agent-transcripts\"\n"
                          "      20: 1\n"
                          "      21: \"/home/u/proj/src\"\n"
                          "    }\n"
                          "    2 {\n"
                          "      1: \"/home/u/proj/.vorlix/rules/a.md\"\n"
                          "      2: \"/use tabs\"\n"
                          "      3 {\n"
                          "        1: \"\"\n"
                          "      }\n"
                          "    }\n"
                          "    37 {\n"
                          "      1: \"/home/u/proj/.vorlix/rules/b.md\"\n"
                          "      2: \"/c style\"\n"
                          "      3 {\n"
                          "        2 {\n"
                          "          1: \"/src/*.c\"\n"
                          "        }\n"
                          "      }\n"
                          "    }\n"
                          "    37 {\n"
                          "      1: \"/home/u/proj/.vorlix/rules/c.md\"\n"
                          "      2: \"/ask me\"\n"
                          "      3 {\n"
                          "        3 {\n"
                          "          1: \"/style\"\n"
                          "        }\n"
                          "      }\n"
                          "    }\n"
                          "    29 {\n"
                          "      1: \"/home/u/.vorlix/skills/s/SKILL.md\"\n"
                          "      3: \"/does s\"\n"
                          "      8: 1\n"
                          "      13: \"/docs/*\"\n"
                          "    }\n"
                          "    11 {\n"
                          "      1: \"/home/u/proj\"\n"
                          "      2: \"/M a.txt\"\n"
                          "      3: \"/main\"\n"
                          "      4: \"https://example.com/r.git\"\n"
                          "    }\n"
                          "    13 {\n"
                          "      1: \"/home/u/proj/\"\n"
                          "      4: 0\n"
                          "      6: 0\n"
                          "    }\n")
            + flags;
}

void TestRequestContext::decodeRaw()
{
    QFETCH(QString, env);
    QFETCH(QString, expected);
    const QString protoc = QStandardPaths::findExecutable(QStringLiteral("protoc"));
    QVERIFY2(!protoc.isEmpty(), "protoc not found (./dev.sh deps installs it)");
    const QByteArray bytes = AgentV1Codec::encodeRequestContextResult(envOf(env.toUtf8()));
    const TestSupport::ProcessResult r
        = TestSupport::runProcess(protoc, {QStringLiteral("--decode_raw")}, bytes, 60000);
    QVERIFY2(r.started && !r.timedOut && r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromUtf8(r.out), expected);
}

QTEST_GUILESS_MAIN(TestRequestContext)
#include "tst_requestcontext.moc"
