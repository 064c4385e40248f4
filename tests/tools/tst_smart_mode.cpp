/*
 * Checks the texts and results used when smart mode blocks a tool call. A block first gives a
 * hidden result whose text tells the model how to retry with an approval flag and the same reason;
 * wantsSmartModeNativeCard then decides whether a retry fits that block, and
 * smartModeApprovalAskResult builds the result that asks for permission.
 * normalizeSmartModeBlockReason supplies the reason clean-up whose effects the retry rows also
 * show. The functions are called directly with plain values, and only the reminder test reads
 * files.
 */
#include "tools/SmartModeResults.h"
#include "tools/ToolUtils.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

Q_DECLARE_METATYPE(ToolLifecycle)

namespace {

// A file that cannot be opened gives an empty array, which the caller must rule out before
// comparing. The bytes are read without text mode, so line endings count.
QByteArray readGolden(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Two lines on purpose: the reminder must carry the whole reason, whereas matching a retry uses
// only its first line.
const QString kShellReason = QStringLiteral(
    "Uploads the workspace archive to a public paste site.\n"
    "The destination is not an approved host.");

// Holds what both kinds of block share: a 403 permission failure that is not retryable, with the
// reason as its message. A failed check here returns from this helper only, so callers have to
// test currentTestFailed() before they go on.
void checkPermissionFailure(const ToolResult &result, const QString &code, const QString &reason)
{
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 403);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, reason);
    QCOMPARE(result.error.code, code);
    QCOMPARE(result.error.category, QStringLiteral("permission"));
    QVERIFY(!result.error.retryable);
    QCOMPARE(result.metadata.lifecycle, ToolLifecycle::Failed);
}

} // namespace

class TestSmartMode : public QObject
{
    Q_OBJECT
private slots:
    void reminderMatchesGolden_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("golden");
        QTest::newRow("Shell, two-line reason")
            << "Shell" << kShellReason << QFINDTESTDATA("data/smart_mode_reminder_shell.txt");
        // Uses the same golden file as Shell, so an empty name must give exactly the same bytes.
        QTest::newRow("empty name reads as Shell")
            << "" << kShellReason << QFINDTESTDATA("data/smart_mode_reminder_shell.txt");
        QTest::newRow("fs.write")
            << "fs.write" << "Overwrites a file outside the task's scope."
            << QFINDTESTDATA("data/smart_mode_reminder_fs_write.txt");
    }

    void reminderMatchesGolden()
    {
        QFETCH(QString, tool);
        QFETCH(QString, reason);
        QFETCH(QString, golden);
        const QByteArray expected = readGolden(golden);
        // Catches a golden file that is missing or unreadable, with a clearer failure than a
        // mismatch against nothing.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(autoReviewBlockTextForModel(tool, reason).toUtf8(), expected);
    }

    // The tool name picks the spelling of the argument names: an empty name, bash and shell in any
    // case get snake case, the other names here camel case. The name itself is repeated as given,
    // so SHELL stays SHELL; only an empty one becomes Shell.
    void wording_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("instruction");
        const QString snake = QStringLiteral(
            "immediately retry the exact same %1 call with request_smart_mode_approval set to true "
            "AND smart_mode_block_reason set to the exact block reason text above");
        const QString camel = QStringLiteral(
            "immediately retry the exact same %1 call with requestSmartModeApproval set to true AND "
            "smartModeBlockReason set to the exact block reason text above");
        QTest::newRow("empty") << "" << snake.arg("Shell");
        QTest::newRow("bash") << "bash" << snake.arg("bash");
        QTest::newRow("SHELL") << "SHELL" << snake.arg("SHELL");
        QTest::newRow("fs.write") << "fs.write" << camel.arg("fs.write");
        // The whole name has to match; containing "shell" is not enough.
        QTest::newRow("run_shell is not Shell") << "run_shell" << camel.arg("run_shell");
    }

    void wording()
    {
        QFETCH(QString, tool);
        QFETCH(QString, instruction);
        const QString text = autoReviewBlockTextForModel(tool, "r");
        // The text on either side pins the sentence down, so extra words at its start or end would
        // fail too.
        QVERIFY2(text.contains(", " + instruction + ". That retry"), qPrintable(text));
        QVERIFY(text.startsWith("Rejected: r\n\n<system_reminder>\n"));
        // The reason appears again as the last thing before the closing tag, where the model can
        // copy it for the retry.
        QVERIFY(text.endsWith("value:\nr\n</system_reminder>"));
    }

    // The reason is trimmed, loses one leading "Rejected:" in any case, and is cut to its first
    // line. So " Rejected: first  \nsecond\nthird" ends as "first", with the blanks before the
    // line break gone as well.
    void normalizeReason_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain, trimmed") << "  too risky \t" << "too risky";
        QTest::newRow("prefix alone") << "Rejected:" << "";
        // The prefix is removed once, not in a loop, so a reason that itself begins with the word
        // keeps it.
        QTest::newRow("prefix twice keeps the second") << "Rejected: Rejected: x" << "Rejected: x";
        QTest::newRow("lower-case prefix") << "rejected:  x" << "x";
        QTest::newRow("prefix in the middle stays") << "Not Rejected: x" << "Not Rejected: x";
        QTest::newRow("extra lines dropped") << " Rejected: first  \nsecond\nthird" << "first";
        // Trimming has to come before the cut to one line; the other way round the first line
        // would be empty and the text lost.
        QTest::newRow("leading blank line leaves nothing after trim") << "\n\nonly" << "only";
    }

    void normalizeReason()
    {
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QCOMPARE(normalizeSmartModeBlockReason(reason), expected);
    }

    // A retry counts only if it has an approval flag that reads as true and a reason equal to the
    // blocked one after both are normalised. Each row changes one side of that rule.
    void retryTest_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("blockReason");
        QTest::addColumn<bool>("wanted");
        const QString reason = QStringLiteral("Sends data to an unknown host");
        QTest::newRow("snake-case keys")
            << QJsonObject{{"request_smart_mode_approval", true}, {"smart_mode_block_reason", reason}}
            << reason << true;
        // The flag may be the string "yes", and a reason copied with its prefix and further lines
        // still matches, since both are stripped first.
        QTest::newRow("camel-case keys, yes, prefix and trailing lines")
            << QJsonObject{{"requestSmartModeApproval", "yes"},
                           {"smartModeBlockReason", "Rejected: " + reason + "\nmore detail"}}
            << reason << true;
        // A false flag in one spelling does not settle the matter; the other spelling is still
        // looked at.
        QTest::newRow("snake false, camel true")
            << QJsonObject{{"request_smart_mode_approval", false},
                           {"requestSmartModeApproval", true},
                           {"smart_mode_block_reason", reason}}
            << reason << true;
        // A reason of blanks counts as absent, so the other spelling is used.
        QTest::newRow("blank snake reason falls to camel")
            << QJsonObject{{"request_smart_mode_approval", true},
                           {"smart_mode_block_reason", "   "},
                           {"smartModeBlockReason", reason}}
            << reason << true;
        // The number 1 is accepted as true, and the expected reason loses its prefix and second
        // line just like the one in the arguments.
        QTest::newRow("expected reason normalised too")
            << QJsonObject{{"request_smart_mode_approval", 1}, {"smart_mode_block_reason", reason}}
            << "Rejected: " + reason + "\n(details)" << true;
        QTest::newRow("no approval flag")
            << QJsonObject{{"smart_mode_block_reason", reason}} << reason << false;
        QTest::newRow("approval flag false")
            << QJsonObject{{"request_smart_mode_approval", "no"}, {"smart_mode_block_reason", reason}}
            << reason << false;
        // Letter case is ignored for the prefix only; the reason itself must match exactly.
        QTest::newRow("differs only in case")
            << QJsonObject{{"request_smart_mode_approval", true},
                           {"smart_mode_block_reason", reason.toLower()}}
            << reason << false;
        // Both reasons are empty after trimming and so would be equal, but an empty reason must
        // never match, or a retry could pass without naming any block.
        QTest::newRow("blank expected reason")
            << QJsonObject{{"request_smart_mode_approval", true}, {"smart_mode_block_reason", ""}}
            << "  " << false;
        // The same rule after normalising: the bare prefix leaves nothing on either side.
        QTest::newRow("reason only the prefix")
            << QJsonObject{{"request_smart_mode_approval", true},
                           {"smart_mode_block_reason", "Rejected:"}}
            << "Rejected:" << false;
        // The number 5 is not turned into the string "5".
        QTest::newRow("non-string reason")
            << QJsonObject{{"request_smart_mode_approval", true}, {"smart_mode_block_reason", 5}}
            << "5" << false;
    }

    void retryTest()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, blockReason);
        QFETCH(bool, wanted);
        QCOMPARE(wantsSmartModeNativeCard(arguments, blockReason), wanted);
    }

    // Extra members are merged into the result's data. An interaction given there wins over the
    // default smart_mode, while the hide flag, the model text and the block reason are always set
    // by the function, whatever extra holds.
    void hiddenBlock_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("interaction");
        QTest::newRow("empty extra") << QJsonObject() << "smart_mode";
        QTest::newRow("existing interaction kept, forced members replaced")
            << QJsonObject{{"interaction", "shell"},
                           {"hide_from_client", false},
                           {"result_for_model", "old"},
                           {"smart_mode_block_reason", "old"},
                           {"command", "curl"}}
            << "shell";
    }

    void hiddenBlock()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, interaction);
        // Prefix and second line are there to show that the result stores the reason as given; it
        // is normalised only when a retry is compared.
        const QString reason = QStringLiteral("Rejected: exfiltration\nsecond line");
        const ToolResult result = autoReviewHiddenBlockResult("Bash", reason, extra);

        checkPermissionFailure(result, "smart_mode_blocked", reason);
        // Without this return the test would run on after a failure inside the helper and report
        // follow-up errors.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(isSmartModeHiddenBlock(result.errorCode));

        QCOMPARE(result.data.value("hide_from_client"), QJsonValue(true));
        QCOMPARE(result.data.value("result_for_model").toString(),
                 autoReviewBlockTextForModel("Bash", reason));
        QCOMPARE(result.data.value("smart_mode_block_reason").toString(), reason);
        QCOMPARE(result.data.value("interaction").toString(), interaction);
        // With an empty extra both sides are undefined values, which compare equal, so the line
        // holds for both rows.
        QCOMPARE(result.data.value("command"), extra.value("command")); // other members kept
    }

    // A title and an interaction in extra replace the defaults, but permission is always the tool
    // name passed in: fs.read gives way to terminal.execute.
    void approvalAsk_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("interaction");
        QTest::newRow("defaults") << QJsonObject() << "Needs approval" << "smart_mode";
        QTest::newRow("title and interaction kept, permission replaced")
            << QJsonObject{{"title", "Run command?"},
                           {"interaction", "terminal"},
                           {"permission", "fs.read"},
                           {"smart_mode_block_reason", "old"}}
            << "Run command?" << "terminal";
    }

    void approvalAsk()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, title);
        QFETCH(QString, interaction);
        const QString reason = QStringLiteral("Deletes files outside the task");
        const ToolResult result = smartModeApprovalAskResult("terminal.execute", reason, extra);

        checkPermissionFailure(result, "permission_requires_ask", reason);
        if (QTest::currentTestFailed())
            return;
        // The code must be one that isPermissionAskError accepts, so that the result is recognised
        // as a question to the user.
        QVERIFY(isPermissionAskError(result.errorCode));

        QCOMPARE(result.data.value("permission").toString(), QStringLiteral("terminal.execute"));
        QCOMPARE(result.data.value("title").toString(), title);
        QCOMPARE(result.data.value("interaction").toString(), interaction);
        QCOMPARE(result.data.value("smart_mode_block_reason").toString(), reason);
        // Unlike the hidden block, this result is meant to be seen, so it must not carry the flag
        // that hides it from the client.
        QVERIFY(!result.data.contains("hide_from_client"));
    }
};

// No application object is created; these tests need no event loop.
QTEST_APPLESS_MAIN(TestSmartMode)
#include "tst_smart_mode.moc"
