/*
 * Compares the system prompt text that SystemPromptAssembler builds with the pieces
 * SystemPromptHarness returns and with fixed strings. Qt Test runs a slot whose name ends in _data
 * first, then calls the slot of the same name once per row, where QFETCH reads the columns. The
 * first tests look at the whole message and its ten rules, the later ones at separate XML blocks.
 * No state passes from one test to the next, so they can run singly and in any order.
 */
#include "agent/SystemPromptAssembler.h"
#include "agent/SystemPromptHarness.h"

#include <QTest>

namespace {

// The message must carry this tag as its third line, character for character, so a change of
// wording in the harness has to be made here too.
const QString kHarnessTag = QStringLiteral(
    "<agent_harness description=\"Vorlix product agent harness (tool bridges). Distinct from "
    "workspace <rules> / AGENTS.md authored by the user.\">");

// The bodies between "<harness_rule>" and "</harness_rule>" lines, in order.
QStringList harnessRuleBodies(const QString &message)
{
    // A small state machine over whole lines: a tag counts only when it is the entire line, so an
    // indented one would not open or close a block. Lines outside a block are ignored, and a block
    // that is never closed adds nothing. An opening tag, the lines a and b, and a closing tag give
    // one entry, a and b joined by a line feed.
    QStringList bodies;
    const QStringList lines = message.split(QLatin1Char('\n'));
    QStringList current;
    bool inside = false;
    for (const QString &line : lines) {
        if (line == QLatin1String("<harness_rule>")) {
            inside = true;
            // Without this reset a second rule would start with the lines of the first.
            current.clear();
        } else if (line == QLatin1String("</harness_rule>")) {
            inside = false;
            bodies << current.join(QLatin1Char('\n'));
        } else if (inside) {
            current << line;
        }
    }
    return bodies;
}

} // namespace

class TestSystemPrompt : public QObject
{
    Q_OBJECT
private slots:
    void systemMessageOverride_data()
    {
        // An override that holds only white space counts as no override, and the harness message
        // is built instead. One with other characters replaces the whole message and isn't
        // trimmed, which is why the last two rows keep their outer blanks and line feeds.
        QTest::addColumn<QString>("systemOverride");
        QTest::addColumn<bool>("harness");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("blanks and line feeds") << QStringLiteral("  \n\n \t \n") << true;
        QTest::newRow("own text keeps its blanks") << QStringLiteral("  own  ") << false;
        QTest::newRow("own text with line feeds") << QStringLiteral("\nBe brief.\n") << false;
    }
    void systemMessageOverride()
    {
        QFETCH(QString, systemOverride);
        QFETCH(bool, harness);
        const QString message = SystemPromptAssembler().buildSystemMessage(systemOverride);
        if (harness)
            QVERIFY(message.startsWith(SystemPromptHarness::productIdentity() + "\n\n"));
        else
            QCOMPARE(message, systemOverride);
    }

    void harnessMessageFrame()
    {
        const QString message = SystemPromptAssembler().buildSystemMessage(QString());
        const QStringList lines = message.split(QLatin1Char('\n'));
        // QVERIFY leaves the function on failure, so the fixed indexes below are reached only when
        // those lines exist.
        QVERIFY(lines.size() > 4);
        QCOMPARE(lines.at(0),
                 QStringLiteral("You are Vorlix, a coding agent running inside the Vorlix desktop "
                                "app. Use tools when helpful. Prefer concise actions. Stay inside "
                                "the opened workspace."));
        QCOMPARE(lines.at(1), QString());
        QCOMPARE(lines.at(2), kHarnessTag);
        QCOMPARE(lines.at(3), QStringLiteral("<harness_rule>"));
        QCOMPARE(lines.last(), QStringLiteral("</agent_harness>"));
        // The slash keeps the opening tag from matching inside a closing tag, so the two counts
        // are independent.
        QCOMPARE(message.count(QStringLiteral("<harness_rule>")), 10);
        QCOMPARE(message.count(QStringLiteral("</harness_rule>")), 10);
        // Nothing stands between one rule's closing tag and the next one's opening tag.
        QCOMPARE(message.count(QStringLiteral("</harness_rule>\n<harness_rule>")), 9);
        QVERIFY(message.endsWith(QStringLiteral("</harness_rule>\n</agent_harness>")));
    }

    void harnessRuleOrder_data()
    {
        // The index is the rule's zero-based place in the message, and the word must stand in that
        // rule's first line, so swapping two rules fails even when their text is unchanged.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("word");
        QTest::newRow("skills and MCP") << 0 << QStringLiteral("skill");
        QTest::newRow("parallel calls") << 1 << QStringLiteral("parallel");
        QTest::newRow("date authority") << 2 << QStringLiteral("\"Today's date:\"");
        QTest::newRow("conversation history") << 3 << QStringLiteral("conversation history");
        QTest::newRow("style mirror") << 4 << QStringLiteral("Mirror");
        QTest::newRow("local IDE context") << 5 << QStringLiteral("IDE context");
        QTest::newRow("shell") << 6 << QStringLiteral("When using Shell:");
        QTest::newRow("grep") << 7 << QStringLiteral("When using Grep:");
        QTest::newRow("await") << 8 << QStringLiteral("When using Await:");
        QTest::newRow("edit follow-up") << 9 << QStringLiteral("follow-up");
    }
    void harnessRuleOrder()
    {
        QFETCH(int, index);
        QFETCH(QString, word);
        const QStringList bodies =
            harnessRuleBodies(SystemPromptAssembler().buildSystemMessage(QString()));
        QCOMPARE(bodies.size(), 10);
        const QString body = bodies.at(index);
        // The body must already be trimmed, while the raw rule in composer2CustomRules() may carry
        // outer white space; that is why only the right-hand side is trimmed below.
        QCOMPARE(body, body.trimmed());
        QVERIFY2(body.section(QLatin1Char('\n'), 0, 0).contains(word), qPrintable(body));
        QCOMPARE(body, SystemPromptHarness::composer2CustomRules().at(index).trimmed());
    }

    void composerRulesAreTheHarnessRules()
    {
        const QStringList rules = SystemPromptAssembler().buildComposer2CustomRules();
        QCOMPARE(rules, SystemPromptHarness::composer2CustomRules());
        QCOMPARE(rules.size(), 10);
    }

    void toolRules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("heading");
        QTest::newRow("shell") << SystemPromptHarness::shellBackgroundRule("Shell")
                               << QStringLiteral("When using Shell:");
        QTest::newRow("grep") << SystemPromptHarness::grepBroadGlobRule("Grep")
                              << QStringLiteral("When using Grep:");
        QTest::newRow("await") << SystemPromptHarness::awaitPollingRule("Await")
                               << QStringLiteral("When using Await:");
        // Every "%1" of a rule takes the name, not only the heading's.
        QTest::newRow("await under another name")
            << SystemPromptHarness::awaitPollingRule("Wait") << QStringLiteral("When using Wait:");
    }
    void toolRules()
    {
        QFETCH(QString, rule);
        QFETCH(QString, heading);
        QCOMPARE(rule.trimmed().section(QLatin1Char('\n'), 0, 0), heading);
        QVERIFY(!rule.contains(QStringLiteral("%1")));
        QVERIFY(rule.trimmed().section(QLatin1Char('\n'), 1, 1).startsWith(QStringLiteral("- ")));
    }

    void inlineLineNumbers_data()
    {
        // The first two columns are the arguments, the last two what the text must show. A patch
        // sample appears only when both arguments are true: the third row asks for it with the
        // padded style and gets none.
        QTest::addColumn<bool>("prefixStyle");
        QTest::addColumn<bool>("patchExample");
        QTest::addColumn<bool>("prefixForm");
        QTest::addColumn<bool>("patch");
        QTest::newRow("prefix with patch") << true << true << true << true;
        QTest::newRow("prefix without patch") << true << false << true << false;
        QTest::newRow("padded, patch asked") << false << true << false << false;
        QTest::newRow("padded") << false << false << false << false;
    }
    void inlineLineNumbers()
    {
        QFETCH(bool, prefixStyle);
        QFETCH(bool, patchExample);
        QFETCH(bool, prefixForm);
        QFETCH(bool, patch);
        const QString xml = SystemPromptHarness::inlineLineNumbersXml(prefixStyle, patchExample);
        QVERIFY(xml.startsWith(QStringLiteral("<inline_line_numbers>\n")));
        QVERIFY(xml.endsWith(QStringLiteral("\n</inline_line_numbers>")));
        QCOMPARE(xml.contains(QStringLiteral("Lxxx:")), prefixForm);
        QCOMPARE(xml.contains(QStringLiteral("L123:LINE_CONTENT")), prefixForm);
        QCOMPARE(xml.contains(QStringLiteral("LINE_NUMBER|")), !prefixForm);
        QCOMPARE(xml.contains(QStringLiteral("ApplyPatch")), patch);
        QCOMPARE(xml.contains(QStringLiteral("\n-    const x = 5\n+    const x = 6\n")), patch);
        QCOMPARE(xml.contains(QStringLiteral("\n-32:    const x = 5\n+32:    const x = 6\n")),
                 patch);
        // A blank line is allowed only in the patch variant, so the other texts must be one
        // unbroken block.
        QCOMPARE(xml.contains(QStringLiteral("\n\n")), patch);
        if (!prefixForm)
            QVERIFY(xml.contains(QStringLiteral("6 characters")));
    }
    void paddedFormIgnoresPatchFlag()
    {
        QCOMPARE(SystemPromptHarness::inlineLineNumbersXml(false, true),
                 SystemPromptHarness::inlineLineNumbersXml(false, false));
    }

    void makingCodeChanges_data()
    {
        QTest::addColumn<bool>("gpt5");
        QTest::newRow("gpt-5 family") << true;
        QTest::newRow("other models") << false;
    }
    void makingCodeChanges()
    {
        QFETCH(bool, gpt5);
        const QString xml = SystemPromptHarness::makingCodeChangesXml(gpt5);
        QVERIFY(xml.startsWith(QStringLiteral("<making_code_changes>\n")));
        QVERIFY(xml.endsWith(QStringLiteral("\n</making_code_changes>")));
        const QStringList lines = xml.split(QLatin1Char('\n'));
        QStringList items;
        // Items are gathered by number, so items.at(n - 1) is item n whatever text stands between
        // them. The mark includes the dot and the blank: "1. " can't match a line that starts with
        // "10. ".
        for (int n = 1; n <= 9; ++n) {
            const QString mark = QString::number(n) + QStringLiteral(". ");
            for (const QString &line : lines)
                if (line.startsWith(mark))
                    items << line;
        }
        // Nine numbers must give nine lines; this also keeps the indexes up to 8 below in range.
        QCOMPARE(items.size(), 9);
        // The re-read-before-patch item belongs to the GPT-5 list, the linter item to the
        // other one, which opens with reading before editing.
        QCOMPARE(items.at(5).contains(QStringLiteral("ApplyPatch")), gpt5);
        QCOMPARE(items.at(4).contains(QStringLiteral("linter")), !gpt5);
        QCOMPARE(xml.contains(QStringLiteral("ApplyPatch")), gpt5);
        if (!gpt5) {
            QVERIFY(items.at(0).contains(QStringLiteral("Read")));
            QVERIFY(items.at(0).contains(QStringLiteral("before editing")));
        }
        QVERIFY(items.at(1).contains(QStringLiteral("requirements.txt")));
        QVERIFY(items.at(6).contains(QStringLiteral("old_string")));
        QVERIFY(items.at(7).contains(QStringLiteral("files_touched")));
        QVERIFY(items.at(8).contains(QStringLiteral("CreatePlan")));
    }
    void codeChangeVariantsDiffer()
    {
        QVERIFY(SystemPromptHarness::makingCodeChangesXml(true)
                != SystemPromptHarness::makingCodeChangesXml(false));
    }

    void editingConstraints()
    {
        const QString xml = SystemPromptHarness::editingConstraintsXml();
        QVERIFY(xml.startsWith(QStringLiteral("<editing_constraints>\n")));
        QVERIFY(xml.endsWith(QStringLiteral("\n</editing_constraints>")));
        QVERIFY(xml.contains(QStringLiteral("git reset --hard")));
        QVERIFY(xml.contains(QStringLiteral("git checkout --")));
        // A bullet directly under the opening tag is counted too, because that tag's line ends
        // with the line feed the pattern needs.
        QCOMPARE(xml.count(QStringLiteral("\n- ")), 2);
    }

    void noUserQueryTagInHarness()
    {
        // The tag marks the user's own words in a turn, so these fixed prompt texts must not
        // contain it. On failure qPrintable shows the offending text, since the loop has no row
        // name to report.
        QStringList texts = SystemPromptHarness::composer2CustomRules();
        texts << SystemPromptAssembler().buildSystemMessage(QString())
              << SystemPromptHarness::inlineLineNumbersXml(true, true)
              << SystemPromptHarness::inlineLineNumbersXml(false, false)
              << SystemPromptHarness::makingCodeChangesXml(true)
              << SystemPromptHarness::makingCodeChangesXml(false)
              << SystemPromptHarness::editingConstraintsXml();
        for (const QString &text : texts)
            QVERIFY2(!text.contains(QStringLiteral("<user_query>")), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestSystemPrompt)
#include "tst_systemprompt.moc"
