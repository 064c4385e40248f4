// Every tool that changes a file for the agent tells the change ledger, whichever road it
// takes (written at once or staged), and Undo then puts the workspace back byte for byte.
#include "support/LedgerVerdict.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/tools/AgentToolDeps.h"
#include "agent/tools/AgentTools.h"
#include "tools/ToolRegistry.h"
#include "tools/fs/FsTools.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using TestSupport::WorkspaceFixture;

namespace {

// Calls are made and changes looked up under this one id; a mismatch would leave the ledger's list
// empty.
const QString kConversation = QStringLiteral("conv-changes");
// Names that do not exist at the start are listed too, so a new.txt, moved.txt or copy.txt left
// behind by an undo shows up. The target of the fs.move row, sub/b.txt, is not here and is checked
// separately.
const QStringList kFiles{"a.txt", "b.txt", "new.txt", "moved.txt", "copy.txt", "nb.ipynb",
                         "sub/deep.txt"};

// An absent file gets a marker that no hex digest can equal, so a missing file and an empty one
// compare as different.
QMap<QString, QByteArray> hashes(const WorkspaceFixture &ws)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : kFiles)
        out.insert(name, ws.exists(name)
                             ? QCryptographicHash::hash(ws.read(name), QCryptographicHash::Sha256).toHex()
                             : QByteArray("<absent>"));
    return out;
}

// The order of the members matters: ws comes first because the others hold pointers from it, and
// it is destroyed last. The registry gets a null permission engine, so no grant is needed as in
// the shell tests' rig.
struct Kit
{
    WorkspaceFixture ws;
    AgentChangeLedger ledger{ws.workspace(), ws.pendingWrites(), ws.bus()};
    FileOperationsService operations{ws.workspace(), ws.bus()};
    ToolRegistry registry{nullptr, ws.bus(), ws.workspace()};

    Kit()
    {
        // Both tool families get the same ledger and file service, so fs.* and agent calls end up
        // in one list of changes.
        registerBuiltinFsTools(&registry, ws.workspace(), ws.bus(), ws.pendingWrites(),
                               &operations, &ledger);
        AgentToolDeps deps;
        deps.workspace = ws.workspace();
        deps.eventBus = ws.bus();
        deps.pendingWrites = ws.pendingWrites();
        deps.changeLedger = &ledger;
        deps.fileOperations = &operations;
        registerAgentTools(&registry, deps);
        // Written through the fixture and not through a tool, since the tests expect the ledger to
        // list only what the call under test did.
        ws.write("a.txt", "alpha\nbeta\ngamma\n");
        ws.write("b.txt", "# Title\nold line\n");
        // Kept on one line on purpose for the comparison by hash: an undo that gave back equal
        // JSON in another layout would still fail.
        ws.write("nb.ipynb", R"({"cells": [{"cell_type": "code", "metadata": {}, "source": ["x = 1\n"], "outputs": [], "execution_count": null}], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})");
        ws.write("sub/deep.txt", "deep\n");
    }

    // Runs on the calling thread. The user flag is all that sets a user's call apart from the
    // agent's; the conversation id is the same for both.
    ToolResult call(const QString &tool, const QJsonObject &arguments, bool user = false)
    {
        ToolInvokeOptions options;
        options.conversationId = kConversation;
        options.userStarted = user;
        return registry.invoke(tool, arguments, options);
    }

    // Passes on the changes listed at this moment, so the verdict covers everything the
    // conversation has done so far and nothing that comes later.
    AgentChangeLedger::Outcome verdict(AgentChangeLedger::Verdict verdict)
    {
        return TestSupport::runVerdict(ledger, verdict, ledger.changes(kConversation));
    }
};

} // namespace

// Each test sets the auto-apply option itself, because the settings are shared and keep the value
// of the row before.
class TestAgentChanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_settings = std::make_unique<FsTestSettings>(); }

    // One call per row; each row runs with writes applied at once and with review first.
    void everyToolReportsAndUndoRestores_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("autoApply");
        // Each entry holds the row name, the tool, its arguments and the path the ledger must
        // list. For a rename or move that is the destination: b.txt moved to "sub" is listed as
        // sub/b.txt.
        const QList<std::tuple<const char *, const char *, QJsonObject, const char *>> calls{
            {"StrReplace", "StrReplace",
             {{"path", "a.txt"}, {"old_string", "beta"}, {"new_string", "BETA"}}, "a.txt"},
            {"Write over a file", "Write", {{"path", "b.txt"}, {"contents", "# Title\nnew line\n"}},
             "b.txt"},
            {"Write of a new file", "Write", {{"path", "new.txt"}, {"contents", "fresh\n"}},
             "new.txt"},
            {"ApplyPatch text", "ApplyPatch",
             {{"patch", "*** Begin Patch\n*** Update File: a.txt\n@@\n-gamma\n+GAMMA\n*** End Patch"}},
             "a.txt"},
            {"ApplyPatch list", "ApplyPatch",
             {{"patches", QJsonArray{QJsonObject{{"path", "b.txt"}, {"old_string", "old"},
                                                 {"new_string", "older"}}}}},
             "b.txt"},
            {"EditNotebook", "EditNotebook",
             {{"target_notebook", "nb.ipynb"}, {"is_new_cell", false}, {"cell_idx", 0},
              {"old_string", "x = 1"}, {"new_string", "x = 2"}, {"cell_language", "python"}},
             "nb.ipynb"},
            {"Delete", "Delete", {{"path", "b.txt"}}, "b.txt"},
            {"fs.write", "fs.write", {{"path", "a.txt"}, {"content", "whole\n"}}, "a.txt"},
            {"fs.write_atomic", "fs.write_atomic", {{"path", "a.txt"}, {"content", "atomic\n"}},
             "a.txt"},
            {"fs.replace_text", "fs.replace_text",
             {{"path", "a.txt"}, {"old_text", "alpha"}, {"new_text", "ALPHA"}}, "a.txt"},
            {"fs.apply_patch", "fs.apply_patch",
             {{"patches", QJsonArray{QJsonObject{{"path", "a.txt"}, {"old_text", "alpha"},
                                                 {"new_text", "A"}}}}},
             "a.txt"},
            {"fs.create", "fs.create", {{"path", "new.txt"}}, "new.txt"},
            {"fs.delete to the trash", "fs.delete", {{"path", "b.txt"}}, "b.txt"},
            {"fs.delete for good", "fs.delete", {{"path", "sub/deep.txt"}, {"permanent", true}},
             "sub/deep.txt"},
            {"fs.rename", "fs.rename", {{"path", "a.txt"}, {"to", "moved.txt"}}, "moved.txt"},
            {"fs.move into a folder", "fs.move", {{"path", "b.txt"}, {"to", "sub"}}, "sub/b.txt"},
            {"fs.copy", "fs.copy", {{"path", "a.txt"}, {"to", "copy.txt"}}, "copy.txt"},
        };
        // The 17 calls run twice, which makes 34 rows, with names such as "Delete, applied" and
        // "Delete, for review".
        for (const bool autoApply : {true, false}) {
            for (const auto &[row, tool, arguments, listed] : calls) {
                QTest::addRow("%s, %s", row, autoApply ? "applied" : "for review")
                    << QString::fromLatin1(tool) << arguments << QString::fromLatin1(listed)
                    << autoApply;
            }
        }
    }

    void everyToolReportsAndUndoRestores()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, listed);
        QFETCH(bool, autoApply);
        (*m_settings)->setAgentAutoApplyWrites(autoApply);
        // Built after the option is set and anew for each row, so every call starts from the same
        // four files.
        Kit k;
        QVERIFY(k.ws.isValid());
        // Taken before the call; the undo is measured against this state, not against the texts in
        // Kit.
        const QMap<QString, QByteArray> before = hashes(k.ws);
        // Covers the one path that kFiles leaves out. Kit does not create it, so this is empty at
        // the start and has to be empty again after the undo.
        const QByteArray movedBefore = k.ws.exists("sub/b.txt") ? k.ws.read("sub/b.txt") : QByteArray();

        const ToolResult result = k.call(tool, arguments);
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.errorMessage));
        // Delivers what the call may have queued for this thread before the ledger is read.
        QCoreApplication::processEvents();
        const QList<FileChangeRecord> changes = k.ledger.changes(kConversation);
        // Exactly one change, even where two paths are touched: renaming a.txt to moved.txt counts
        // once. The check also guards first() below, which needs a list that is not empty.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().path, listed);
        // The call names the file it changed, for its change card.
        const QJsonArray fileChanges = result.data.value("file_changes").toArray();
        // The result and the ledger must agree on the absolute path, or the card and the recorded
        // change would point at different files.
        QCOMPARE(fileChanges.size(), 1);
        QCOMPARE(fileChanges.first().toObject().value("absolute_path").toString(),
                 changes.first().absolutePath);

        // The same undo serves both roads, whether the call wrote the file or staged it. Nothing
        // else touched the file in between, so no conflict may be reported.
        const AgentChangeLedger::Outcome outcome = k.verdict(AgentChangeLedger::Verdict::Undo);
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        QVERIFY(outcome.conflicts.isEmpty());
        // Compares all seven names and not just the listed one. For fs.copy, copy.txt has to go
        // back to absent while a.txt keeps its hash.
        QCOMPARE(hashes(k.ws), before);
        QCOMPARE(k.ws.exists("sub/b.txt") ? k.ws.read("sub/b.txt") : QByteArray(), movedBefore);
        // In the review rows a staged write that outlived the undo could still be applied later,
        // so none may remain.
        QVERIFY(k.ws.pendingWrites()->all().isEmpty());
        // Polls, as the ledger may need events served before its list is empty, and asks for all
        // conversations, not only this one.
        QTRY_VERIFY(k.ledger.allChanges().isEmpty());
    }

    // What the user starts is the user's own: nothing waits for review.
    void theUsersOwnCallsAreNotRecorded()
    {
        (*m_settings)->setAgentAutoApplyWrites(true);
        Kit k;
        // The same tool and conversation as in the rows above, where the call is recorded; here
        // only the last argument differs.
        QVERIFY(k.call("fs.write", {{"path", "a.txt"}, {"content", "mine\n"}}, true).ok);
        QVERIFY(k.call("fs.delete", {{"path", "b.txt"}, {"permanent", true}}, true).ok);
        // Without this, a change reported through a queued event would come too late for the check
        // to notice.
        QCoreApplication::processEvents();
        QVERIFY(k.ledger.allChanges().isEmpty());
    }

    // A card shows the diff of the file: a Write over an existing file changes its lines, a
    // replacement in the middle of a file ending in a newline says nothing of a missing one.
    void cardsGetTheDiffOfTheFile_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("diff");
        // The tool is given the whole new text, yet "# Title" appears as context: the diff is
        // taken against the old file. Both sides have two lines, hence "1,2" twice.
        QTest::newRow("Write over a file") << "Write"
            << QJsonObject{{"path", "b.txt"}, {"contents", "# Title\nnew line\n"}}
            << "--- a/b.txt\n+++ b/b.txt\n@@ -1,2 +1,2 @@\n # Title\n-old line\n+new line\n";
        // One line of three changes, and its neighbours fill the hunk, so both ranges read "1,3".
        // The file header names the path relative to the workspace.
        QTest::newRow("StrReplace in the middle") << "StrReplace"
            << QJsonObject{{"path", "a.txt"}, {"old_string", "beta"}, {"new_string", "BETA"}}
            << "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n alpha\n-beta\n+BETA\n gamma\n";
    }

    void cardsGetTheDiffOfTheFile()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, diff);
        (*m_settings)->setAgentAutoApplyWrites(true);
        Kit k;
        const ToolResult result = k.call(tool, arguments);
        QVERIFY(result.ok);
        // With an empty array this becomes an empty object, and the comparison of kind then fails.
        const QJsonObject change = result.data.value("file_changes").toArray().first().toObject();
        QCOMPARE(change.value("kind").toString(), QStringLiteral("modified"));
        QCOMPARE(change.value("diff").toString(), diff);
    }

private:
    // Created in initTestCase and kept for all rows. Uses read (*m_settings)-> because the fixture
    // has an arrow operator of its own that leads to the settings object.
    std::unique_ptr<FsTestSettings> m_settings;
};

// Runs the tests with a QCoreApplication, which processEvents and QTRY_VERIFY rely on. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAgentChanges)
#include "tst_agent_changes.moc"
