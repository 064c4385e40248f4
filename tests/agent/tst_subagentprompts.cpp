/*
 * Checks how SubagentPrompts turns a type name and a workspace root into a profile, and how it
 * lists the agents as XML. Built-in lookups pass an empty root, so no workspace files take part,
 * while the custom ones first write markdown files to a temporary workspace. There the file name
 * gives the agent's name, the front matter its description and tools, and the body its reminder
 * text. The built-in explore wins over a workspace file of that name, but generalPurpose gives way
 * to one.
 */
#include "agent/SubagentPrompts.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTest>

using TestSupport::TempWorkspace;

class TestSubagentPrompts : public QObject
{
    Q_OBJECT
private:
    // The order matters, because string lists compare element by element.
    const QStringList m_shellTools{"Shell", "Await", "Read", "Grep", "Glob", "TodoWrite"};

private slots:
    void initTestCase()
    {
        // A failure here makes QtTest skip all test functions, so none of them runs with another
        // home folder.
        QVERIFY(QDir::homePath().contains(QLatin1String("vorlix-test")));
    }

    void builtins_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tools");
        QTest::addColumn<int>("maxIterations");
        // The type is trimmed and matched without regard to case before the alias applies: the
        // padded BASH gives shell with the six tools of m_shellTools.
        QTest::newRow("bash padded") << " BASH " << "shell" << 6 << 20;
        // The name comes back in the caller's spelling here, whereas GeneralPurpose below comes
        // back as generalPurpose.
        QTest::newRow("explore keeps case") << "EXPLORE" << "EXPLORE" << 8 << 12;
        QTest::newRow("debug") << "Debug" << "Debug" << 0 << 24;
        QTest::newRow("guide spelling") << "zuvuru-ruvor" << "vorlix-guide" << 3 << 10;
        QTest::newRow("browser underscore") << "browser_use" << "browser-use" << 9 << 20;
        QTest::newRow("computer use") << "computer_use" << "computerUse" << 6 << 24;
        // Empty and unknown types are no error; both fall back to the general profile with 20
        // iterations.
        QTest::newRow("empty") << "" << "generalPurpose" << 0 << 20;
        QTest::newRow("unknown") << "nobody" << "generalPurpose" << 0 << 20;
        QTest::newRow("general purpose") << "GeneralPurpose" << "generalPurpose" << 0 << 20;
    }
    void builtins()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(int, tools);
        QFETCH(int, maxIterations);
        const SubagentPrompts::Profile p = SubagentPrompts::profileFor(type, QString());
        QCOMPARE(p.name, name);
        QCOMPARE(p.tools.size(), tools);
        QCOMPARE(p.maxIterations, maxIterations);
        QVERIFY(!p.custom);
        QVERIFY(!p.description.isEmpty());
        QVERIFY(p.systemReminder.startsWith(QLatin1String("<system_reminder>\n")));
        QVERIFY(p.systemReminder.endsWith(QLatin1String("\n</system_reminder>")));
    }

    void shellTools()
    {
        QCOMPARE(SubagentPrompts::profileFor(QStringLiteral(" BASH "), QString()).tools,
                 m_shellTools);
        QCOMPARE(SubagentPrompts::toolsOverride(QStringLiteral("Shell ")), m_shellTools);
        // An empty list, matching the tool count of 0 in the debug row above.
        QVERIFY(SubagentPrompts::toolsOverride(QStringLiteral("debug")).isEmpty());
        QCOMPARE(SubagentPrompts::builtinTypeNames(),
                 (QStringList{"explore", "shell", "generalPurpose", "debug", "browser-use",
                              "computerUse", "vorlix-guide"}));
    }

    void wrapReminder()
    {
        // The text is trimmed first, then joined to the shared prefix by one blank line, all
        // inside a single reminder element.
        QCOMPARE(SubagentPrompts::wrapReminder(QStringLiteral("  do it \n")),
                 QStringLiteral("<system_reminder>\n") + SubagentPrompts::sharedPrefix()
                     + QStringLiteral("\n\ndo it\n</system_reminder>"));
    }

    void customAgents()
    {
        TempWorkspace ws;
        // Without front matter the whole trimmed text is the body, and the description is made
        // from the agent's name.
        ws.write(".vorlix/agents/helper.md", "  Help out.  \n");
        ws.write(".vorlix/agents/described.md", "---\ndescription: A <b> & c\ntools: Read\n---\nBody\n");
        ws.write(".vorlix/agents/explore.md", "---\ndescription: fake explore\n---\nFake.\n");
        ws.write(".vorlix/agents/generalpurpose.md", "---\ndescription: own general\n---\nMine.\n");
        // Front matter with no body does not make an agent, so this name is treated as unknown.
        ws.write(".vorlix/agents/blank.md", "---\ndescription: nothing\n---\n");

        const SubagentPrompts::Profile helper
            = SubagentPrompts::profileFor(QStringLiteral("Helper"), ws.root());
        QCOMPARE(helper.name, QStringLiteral("helper"));
        QCOMPARE(helper.description, QStringLiteral("Custom subagent 'helper'."));
        QCOMPARE(helper.systemReminder, SubagentPrompts::wrapReminder(QStringLiteral("Help out.")));
        QCOMPARE(helper.maxIterations, 20);
        QVERIFY(helper.custom);
        QCOMPARE(SubagentPrompts::profileFor(QStringLiteral("described"), ws.root()).tools,
                 QStringList{"Read"});

        const SubagentPrompts::Profile blank
            = SubagentPrompts::profileFor(QStringLiteral("blank"), ws.root());
        // The fallback is the built-in general profile, even though this workspace has its own
        // generalpurpose.md.
        QCOMPARE(blank.name, QStringLiteral("generalPurpose"));
        QVERIFY(!blank.custom);

        const SubagentPrompts::Profile explore
            = SubagentPrompts::profileFor(QStringLiteral("explore"), ws.root());
        QVERIFY(!explore.custom);
        // The limit of the built-in explore profile, so nothing of the workspace file was mixed
        // in.
        QCOMPARE(explore.maxIterations, 12);

        const SubagentPrompts::Profile general
            = SubagentPrompts::profileFor(QStringLiteral("generalPurpose"), ws.root());
        QVERIFY(general.custom);
        QCOMPARE(general.description, QStringLiteral("own general"));
        // The same type without a workspace root gives the built-in profile again, so the
        // replacement holds for that workspace only.
        QVERIFY(!SubagentPrompts::profileFor(QStringLiteral("generalPurpose"), QString()).custom);

        const QString xml = SubagentPrompts::catalogXml(ws.root());
        QVERIFY(xml.startsWith(QLatin1String("<available_subagent_types description=\"Use Task "
                                             "with subagent_type equal to name. Prefer explore "
                                             "for broad codebase discovery; use custom agents "
                                             "when their description matches.\">\n<agent_type>")));
        QVERIFY(xml.endsWith(QLatin1String("</agent_type>\n</available_subagent_types>")));
        QStringList names;
        qsizetype at = 0;
        // Moves past the six characters of the opening name tag and reads up to the next angle
        // bracket. The limit of 50 ends the loop on unexpected output.
        while ((at = xml.indexOf(QLatin1String("<name>"), at)) >= 0 && names.size() < 50) {
            at += 6;
            names << xml.mid(at, xml.indexOf(u'<', at) - at);
        }
        // Built-in agents come first in fixed order, then the custom ones by name, although helper
        // was written before described. The blank agent and the two files named after built-ins
        // add no entries.
        QCOMPARE(names, (QStringList{"explore", "shell", "generalPurpose", "debug", "browser-use",
                                     "computerUse", "vorlix-guide", "described", "helper"}));
        // Descriptions are escaped, so markup characters from an agent file cannot break the XML.
        QVERIFY(xml.contains(QLatin1String("<name>described</name>\n<description>A &lt;b&gt; &amp; "
                                           "c</description>")));
        QVERIFY(!xml.contains(QLatin1String("fake explore")));
        QVERIFY(!xml.contains(QLatin1String("own general")));
    }

    void catalogDefaultDescription()
    {
        TempWorkspace ws;
        // The catalogue has its own default text for a missing description, different from the one
        // profileFor gives.
        ws.write(".agents/agents/plain.md", "Body\n");
        QVERIFY(SubagentPrompts::catalogXml(ws.root())
                    .contains(QLatin1String("<name>plain</name>\n<description>Custom project/user "
                                            "subagent.</description>")));
    }
};

QTEST_GUILESS_MAIN(TestSubagentPrompts)
#include "tst_subagentprompts.moc"
