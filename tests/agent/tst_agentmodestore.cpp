#include "agent/AgentModeStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "path:op;path:op" of a files-touched list, oldest first.
QString touched(const QString &conversationId)
{
    QStringList parts;
    for (const QJsonValue &v : AgentModeStore::instance()->filesTouched(conversationId)) {
        const QJsonObject o = v.toObject();
        parts.append(o.value(QLatin1String("path")).toString() + QLatin1Char(':')
                     + o.value(QLatin1String("op")).toString());
    }
    return parts.join(QLatin1Char(';'));
}

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Characters outside the BMP: two UTF-16 units each.
QString faces(int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("\U0001F600");
    return out;
}

} // namespace

class TstAgentModeStore : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        AgentModeStore::instance()->clearAll();
        AgentModeStore::instance()->setWorkspaceRoot(QString());
    }

    void mode_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("reminderStart"); // empty: no reminder
        const QString none;
        QTest::newRow("never set") << false << none << "agent" << none;
        QTest::newRow("empty") << true << "" << "agent" << none;
        QTest::newRow("agent") << true << "agent" << "agent" << none;
        QTest::newRow("chat is ask")
            << true << "chat" << "ask"
            << "<system_reminder>\nYou are now in ask mode (chat). You have EXITED your "
               "previous mode. Continue with the task in the new mode.\n\nAsk mode constraints:";
        QTest::newRow("ask") << true << "ask" << "ask" << "<system_reminder>\nYou are now in ask";
        QTest::newRow("plan")
            << true << "plan" << "plan" << "<system_reminder>\nPlan mode is still active.\n\nRules:";
        QTest::newRow("debug")
            << true << "debug" << "debug"
            << "<system_reminder>\nDebug mode is still active. You must debug with **runtime "
               "evidence**.";
        QTest::newRow("capital Chat kept") << true << "Chat" << "Chat" << none;
        QTest::newRow("padded plan kept") << true << " plan" << " plan" << none;
        QTest::newRow("unknown kept") << true << "review" << "review" << none;
    }

    void mode()
    {
        QFETCH(bool, set);
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(QString, reminderStart);
        AgentModeStore *store = AgentModeStore::instance();
        const QString id = QStringLiteral("mode-") + QTest::currentDataTag();
        if (set)
            store->setMode(id, given);
        QCOMPARE(store->mode(id), stored);
        const QString reminder = store->systemReminder(id);
        if (reminderStart.isEmpty()) {
            QCOMPARE(reminder, QString());
        } else {
            QVERIFY2(reminder.startsWith(reminderStart), qPrintable(reminder));
            QVERIFY(reminder.endsWith(QLatin1String("\n</system_reminder>")));
        }
    }

    void reminderTexts()
    {
        AgentModeStore *store = AgentModeStore::instance();
        store->setWorkspaceRoot(QStringLiteral("/w"));
        QCOMPARE(AgentModeStore::modeSwitchReminder(QStringLiteral("plan")),
                 QStringLiteral("<system_reminder>\nYou are now in plan mode. You have EXITED "
                                "your previous mode. Continue with the task in the new "
                                "mode.\n</system_reminder>"));
        store->setMode(QStringLiteral("t-plan"), QStringLiteral("plan"));
        store->setMode(QStringLiteral("t-ask"), QStringLiteral("ask"));
        store->setMode(QStringLiteral("t debug"), QStringLiteral("debug"));
        const QString plan = store->systemReminder(QStringLiteral("t-plan"));
        const QString ask = store->systemReminder(QStringLiteral("t-ask"));
        const QString debug = store->systemReminder(QStringLiteral("t debug"));
        const QString guardrails = store->planModeGuardrailsXml();
        for (const char *tool : {"AskQuestion", "CreatePlan"})
            QVERIFY(plan.contains(QLatin1String(tool)));
        for (const char *tool : {"SwitchMode", "target_mode_id=agent", "Read", "Grep", "Glob",
                                 "SemanticSearch", "WebSearch", "WebFetch"})
            QVERIFY(ask.contains(QLatin1String(tool)));
        QVERIFY(debug.contains(QLatin1String("`/w/.vorlix/debug/session-t-debug.log`")));
        for (const char *label :
             {"**Session log file (YOURS ONLY):**", "**Before each run:**", "**During fixes:**",
              "**Workflow:**", "**Testing:**", "**Reproduction steps (MANDATORY):**", "Delete",
              "<reproduction_steps>"})
            QVERIFY2(debug.contains(QLatin1String(label)), label);
        QVERIFY(guardrails.startsWith(QLatin1String("<section title=\"plan_mode_guardrails\">\n")));
        QVERIFY(guardrails.endsWith(QLatin1String("\n</section>")));
        QCOMPARE(guardrails.count(QLatin1String("\n- ")), 4);
        QVERIFY(guardrails.contains(QLatin1String("SwitchMode"))
                && guardrails.contains(QLatin1String("target_mode_id=agent")));
        // The history code finds user turns by this tag.
        for (const QString &text : {plan, ask, debug, guardrails})
            QVERIFY(!text.contains(QLatin1String("<user_query>")));
    }

    void latestPlanPath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("stored");
        QTest::newRow("padded is trimmed") << "p1" << "  plans/a.md \n" << "" << "plans/a.md";
        QTest::newRow("blank keeps old") << "p2" << "plans/a.md" << "   " << "plans/a.md";
        QTest::newRow("later replaces") << "p3" << "a.md" << "b.md" << "b.md";
        QTest::newRow("blank id records nothing") << "  " << "a.md" << "" << "";
    }

    void latestPlanPath()
    {
        QFETCH(QString, id);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, stored);
        AgentModeStore *store = AgentModeStore::instance();
        store->setLatestPlanPath(id, first);
        store->setLatestPlanPath(id, second);
        QCOMPARE(store->latestPlanPath(id), stored);
    }

    void noteFileTouch_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("touches"); // "path|op"
        QTest::addColumn<QString>("expected");
        const QString root = QStringLiteral("/home/u/proj");
        QTest::newRow("below root") << root << "n1" << QStringList{"/home/u/proj/src/a.cpp|write"}
                                    << "src/a.cpp:write";
        QTest::newRow("root with slash")
            << "/home/u/proj/" << "n2" << QStringList{"/home/u/proj/src/a.cpp|delete"}
            << "src/a.cpp:delete";
        QTest::newRow("other case is outside")
            << root << "n3" << QStringList{"/HOME/U/PROJ/src/a.cpp|write"}
            << "/HOME/U/PROJ/src/a.cpp:write";
        QTest::newRow("outside keeps slash")
            << root << "n4" << QStringList{"/tmp/x.txt|write"} << "/tmp/x.txt:write";
        QTest::newRow("sibling with root as prefix")
            << root << "n5" << QStringList{"/home/u/project/x|write"} << "/home/u/project/x:write";
        QTest::newRow("root itself") << root << "n6" << QStringList{"/home/u/proj|write"}
                                     << "proj:write";
        QTest::newRow("root and slash") << root << "n7" << QStringList{"/home/u/proj/|write"} << "";
        QTest::newRow("relative as given")
            << root << "n8" << QStringList{"  src/b.cpp |strreplace"} << "src/b.cpp:strreplace";
        QTest::newRow("no root keeps absolute")
            << "" << "n9" << QStringList{"/tmp/x.txt|write"} << "/tmp/x.txt:write";
        QTest::newRow("ApplyPatch op is write")
            << root << "n10" << QStringList{"a|ApplyPatch", "b| EditNotebook ", "c|createplan"}
            << "a:write;b:write;c:write";
        QTest::newRow("op case folded") << root << "n11" << QStringList{"a|StrReplace"}
                                        << "a:strreplace";
        QTest::newRow("read records nothing") << root << "n12" << QStringList{"a|read"} << "";
        QTest::newRow("blank id") << root << "  " << QStringList{"a|write"} << "";
        QTest::newRow("retouch moves to end")
            << root << "n14" << QStringList{"a|write", "b|write", "a|strreplace"}
            << "b:write;a:strreplace";
        QTest::newRow("absolute and relative are one")
            << root << "n15" << QStringList{"/home/u/proj/a|write", "a|delete"} << "a:delete";
        QTest::newRow("padded id shares the list")
            << root << " n16 " << QStringList{"a|write"} << "a:write";
    }

    void noteFileTouch()
    {
        QFETCH(QString, root);
        QFETCH(QString, id);
        QFETCH(QStringList, touches);
        QFETCH(QString, expected);
        AgentModeStore *store = AgentModeStore::instance();
        store->setWorkspaceRoot(root);
        for (const QString &touch : touches)
            store->noteFileTouch(id, touch.section(QLatin1Char('|'), 0, 0),
                                 touch.section(QLatin1Char('|'), 1));
        QCOMPARE(touched(id.trimmed()), expected);
    }

    void noteFileTouchFromTool_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Write absolute and relative")
            << "Write" << obj(R"({"path":"/home/u/proj/src/a.cpp"})") << obj(R"({"path":"src/a.cpp"})")
            << "src/a.cpp:write";
        QTest::newRow("lower-case write") << "write" << obj(R"({"path":"a"})") << QJsonObject()
                                          << "";
        QTest::newRow("Read") << "Read" << obj(R"({"path":"a"})") << QJsonObject() << "";
        QTest::newRow("StrReplace") << "StrReplace" << obj(R"({"path":"a"})") << QJsonObject()
                                    << "a:strreplace";
        QTest::newRow("Delete") << "Delete" << obj(R"({"path":" a "})") << QJsonObject()
                                << "a:delete";
        QTest::newRow("ApplyPatch patches")
            << "ApplyPatch" << obj(R"({"patches":[{"path":"a"},{"path":"b"},{"path":7}]})")
            << QJsonObject() << "a:write;b:write";
        QTest::newRow("EditNotebook") << "EditNotebook" << obj(R"({"target_notebook":"n.ipynb"})")
                                      << QJsonObject() << "n.ipynb:write";
        QTest::newRow("files in result")
            << "CreatePlan" << QJsonObject() << obj(R"({"files":["x",{"path":"y"},5,""]})")
            << "x:write;y:write";
        QTest::newRow("result path first")
            << "Write" << obj(R"({"path":"b"})") << obj(R"({"path":"a"})") << "a:write;b:write";
    }

    void noteFileTouchFromTool()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QJsonObject, data);
        QFETCH(QString, expected);
        AgentModeStore *store = AgentModeStore::instance();
        store->setWorkspaceRoot(QStringLiteral("/home/u/proj"));
        const QString id = QStringLiteral("tool-") + QTest::currentDataTag();
        store->noteFileTouchFromTool(id, tool, arguments, data);
        QCOMPARE(touched(id), expected);
    }

    void filesTouchedCap()
    {
        AgentModeStore *store = AgentModeStore::instance();
        for (int i = 0; i < 81; ++i)
            store->noteFileTouch(QStringLiteral("cap"), QStringLiteral("f%1").arg(i),
                                 QStringLiteral("write"));
        const QJsonArray list = store->filesTouched(QStringLiteral("cap"));
        QCOMPARE(list.size(), 80);
        QCOMPARE(list.first().toObject().value(QLatin1String("path")).toString(), QStringLiteral("f1"));
        QCOMPARE(list.last().toObject().value(QLatin1String("path")).toString(), QStringLiteral("f80"));
    }

    void setFilesTouched()
    {
        AgentModeStore *store = AgentModeStore::instance();
        const QJsonArray stored = QJsonDocument::fromJson(
            R"([5, {"path":"a","op":"write"}, "x"])").array();
        store->setFilesTouched(QStringLiteral(" s1 "), stored);
        QCOMPARE(store->filesTouched(QStringLiteral("s1")), stored); // kept as given
        store->noteFileTouch(QStringLiteral("s1"), QStringLiteral("b"), QStringLiteral("delete"));
        QCOMPARE(touched(QStringLiteral("s1")), QStringLiteral("a:write;b:delete"));
        QCOMPARE(store->filesTouched(QStringLiteral("s1")).size(), 2);
        store->setFilesTouched(QStringLiteral("s1"), QJsonArray());
        QVERIFY(store->filesTouched(QStringLiteral("s1")).isEmpty());
    }

    void debugLogPath_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unsafe runs") << "/w" << "a b/c" << "/w/.vorlix/debug/session-a-b-c.log";
        QTest::newRow("blank id") << "/w" << "   " << "/w/.vorlix/debug/session-session.log";
        QTest::newRow("kept characters") << "/w" << " id.1_-Z " << "/w/.vorlix/debug/session-id.1_-Z.log";
        QTest::newRow("root with slash") << "/w/" << "x" << "/w/.vorlix/debug/session-x.log";
        QTest::newRow("no root") << "" << "x" << ".vorlix/debug/session-x.log";
        QTest::newRow("no path climbing") << "/w" << "../../etc" << "/w/.vorlix/debug/session-..-..-etc.log";
    }

    void debugLogPath()
    {
        QFETCH(QString, root);
        QFETCH(QString, id);
        QFETCH(QString, expected);
        AgentModeStore::instance()->setWorkspaceRoot(root);
        QCOMPARE(AgentModeStore::instance()->debugLogPath(id), expected);
    }

    void currentPlanSidecarXml_data()
    {
        QTest::addColumn<QString>("stored");   // latest plan path
        QTest::addColumn<QString>("file");     // written below the root; empty: none
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // "%R" stands for the root
        QTest::newRow("no plan") << "" << "" << QByteArray() << "";
        QTest::newRow("missing file") << "plans/p.md" << "" << QByteArray()
                                      << "<current_plan path=\"plans/p.md\"/>";
        QTest::newRow("blank file") << "plans/p.md" << "plans/p.md" << QByteArray(" \n\t\n")
                                    << "<current_plan path=\"plans/p.md\"/>";
        QTest::newRow("text kept untrimmed")
            << "p.md" << "p.md" << QByteArray("\n# Plan\n") << "<current_plan path=\"p.md\">\n\n# Plan\n\n</current_plan>";
        QTest::newRow("escaped text")
            << "p.md" << "p.md" << QByteArray("a < b & \"c\" > d")
            << "<current_plan path=\"p.md\">\na &lt; b &amp; &quot;c&quot; &gt; d\n</current_plan>";
        QTest::newRow("escaped path") << "<p>.md" << "<p>.md" << QByteArray("x")
                                      << "<current_plan path=\"&lt;p&gt;.md\">\nx\n</current_plan>";
        QTest::newRow("absolute path")
            << "%R/abs.md" << "abs.md" << QByteArray("y")
            << "<current_plan path=\"%R/abs.md\">\ny\n</current_plan>";
        QTest::newRow("40000 characters cut")
            << "big.md" << "big.md" << QByteArray(40000, 'a')
            << "<current_plan path=\"big.md\">\n" + QString(32000, QLatin1Char('a'))
                   + "\n</current_plan>";
        // Counted in UTF-16 units: 16000 four-byte characters are the 32000 units kept.
        QTest::newRow("cut counts UTF-16 units")
            << "wide.md" << "wide.md" << faces(20000).toUtf8()
            << "<current_plan path=\"wide.md\">\n" + faces(16000) + "\n</current_plan>";
    }

    void currentPlanSidecarXml()
    {
        QFETCH(QString, stored);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!file.isEmpty()) {
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(file)).path()));
            QFile out(dir.filePath(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        AgentModeStore *store = AgentModeStore::instance();
        store->setWorkspaceRoot(dir.path());
        const QString id = QStringLiteral("plan-") + QTest::currentDataTag();
        store->setLatestPlanPath(id, QString(stored).replace(QLatin1String("%R"), dir.path()));
        QCOMPARE(store->currentPlanSidecarXml(id),
                 QString(expected).replace(QLatin1String("%R"), dir.path().toHtmlEscaped()));
    }

    void relativePlanWithoutRoot()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile out(dir.filePath(QStringLiteral("p.md")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("here");
        out.close();
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        AgentModeStore *store = AgentModeStore::instance();
        store->setLatestPlanPath(QStringLiteral("cwd"), QStringLiteral("p.md"));
        const QString xml = store->currentPlanSidecarXml(QStringLiteral("cwd"));
        QDir::setCurrent(before);
        QCOMPARE(xml, QStringLiteral("<current_plan path=\"p.md\">\nhere\n</current_plan>"));
    }

    void removeAndClearAll()
    {
        AgentModeStore *store = AgentModeStore::instance();
        store->setWorkspaceRoot(QStringLiteral("/w"));
        for (const QString &id : {QStringLiteral("r1"), QStringLiteral("r2")}) {
            store->setMode(id, QStringLiteral("plan"));
            store->setLatestPlanPath(id, QStringLiteral("p.md"));
            store->noteFileTouch(id, QStringLiteral("a"), QStringLiteral("write"));
        }
        store->remove(QStringLiteral("r1"));
        QCOMPARE(store->mode(QStringLiteral("r1")), QStringLiteral("agent"));
        QCOMPARE(store->latestPlanPath(QStringLiteral("r1")), QString());
        QVERIFY(store->filesTouched(QStringLiteral("r1")).isEmpty());
        QCOMPARE(store->mode(QStringLiteral("r2")), QStringLiteral("plan"));

        store->clearAll();
        QCOMPARE(store->mode(QStringLiteral("r2")), QStringLiteral("agent"));
        QCOMPARE(store->latestPlanPath(QStringLiteral("r2")), QString());
        QVERIFY(store->filesTouched(QStringLiteral("r2")).isEmpty());
        QCOMPARE(store->debugLogPath(QStringLiteral("r2")),
                 QStringLiteral("/w/.vorlix/debug/session-r2.log"));
    }
};

QTEST_GUILESS_MAIN(TstAgentModeStore)
#include "tst_agentmodestore.moc"
