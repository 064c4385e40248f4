// The model-facing editing tools Write, StrReplace and ApplyPatch: writing versus staging,
// the model's sentences, checkpoints, the file lock, and what a patch refuses to touch.
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"
#include "CheckpointCaptures.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/tools/AgentApplyPatchTool.h"
#include "agent/tools/AgentReadTool.h"
#include "agent/tools/AgentStrReplaceTool.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/AgentWriteTool.h"
#include "tools/ToolHost.h"
#include "tools/ToolRegistry.h"
#include "workspace/FileOperationLock.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// Starts with a blank because it is joined directly to the end of a sentence. The tests compare it
// exactly, including the dash, so a change of wording in the tools must be made here too.
const QString kNote = QStringLiteral(
    " (staged for Accept \u2014 NOT written to disk yet; Shell and other processes cannot see "
    "this file until the user clicks Accept)");
const QString kConversation = QStringLiteral("conv-1");

// A missing key gives an empty string, the same as an empty text. Tests that need to know whether
// the key is there ask data.contains() instead.
QString modelText(const ToolResult &result)
{
    return result.data.value(QStringLiteral("result_for_model")).toString();
}

// Builds a patch with one hunk that swaps a single line and has no context lines. The three values
// go through one arg() call, which fills the places in a single pass, so a "%2" inside a path
// would not be expanded again.
QString updatePatch(const QString &path, const QString &from, const QString &to)
{
    return QStringLiteral("*** Begin Patch\n*** Update File: %1\n@@\n-%2\n+%3\n*** End Patch")
        .arg(path, from, to);
}

// The added line is given without a newline; the file gets one, so "hello" ends up on disk as
// "hello\n".
QString addPatch(const QString &path, const QString &line)
{
    return QStringLiteral("*** Begin Patch\n*** Add File: %1\n+%2\n*** End Patch").arg(path, line);
}

// The same registry the application builds, without a permission engine.
struct RegistryFixture
{
    // The registry and the tools receive raw pointers from the fixture. Declare the
    // WorkspaceFixture before this object, so that it is destroyed after it. Sharing the fixture's
    // pending writes lets a test look up what a tool staged.
    explicit RegistryFixture(const WorkspaceFixture &fixture)
        : registry(nullptr, fixture.bus(), fixture.workspace())
    {
        AgentToolDeps deps;
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.pendingWrites = fixture.pendingWrites();
        registerAgentTools(&registry, deps);
    }
    ToolRegistry registry;
};

} // namespace

class TestAgentEditTools : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so a row may change the settings without
    // affecting the next.
    void init();
    void cleanup();
    void definitions_data();
    void definitions();

    void writeNewFile_data();
    void writeNewFile();
    void writeApplyThroughRegistryHasNoEffect_data();
    void writeApplyThroughRegistryHasNoEffect();
    void writeContentKeys_data();
    void writeContentKeys();
    void writeRefusals_data();
    void writeRefusals();
    void writePaddedFilePath();
    void writeFailedWrite();
    void writeCheckpointHoldsOldContent();
    void writesOfOneFileTakeTurns();

    void strReplaceSentence_data();
    void strReplaceSentence();
    void strReplaceResultText_data();
    void strReplaceResultText();
    void strReplaceStaging_data();
    void strReplaceStaging();
    void strReplaceFailures_data();
    void strReplaceFailures();
    void strReplaceWaitsForTheLock();
    void strReplaceThroughRegistry();

    void patchFormChoice_data();
    void patchFormChoice();
    void singleReplacement_data();
    void singleReplacement();
    void singleReplacementFollowsTheSetting();
    void listStopsAtTheFailingElement();
    void listAllSucceed();
    void listElementKeepsTheCallsConversation();
    void patchAddFile();
    void patchAddOnNonEmptyFile();
    void patchUnchanged();
    void patchStagedFile();
    void patchKeepsOtherBytes_data();
    void patchKeepsOtherBytes();
    void patchSizeCap_data();
    void patchSizeCap();
    void patchTextFailures_data();
    void patchTextFailures();
    void patchRefusesUndecodableBytes_data();
    void patchRefusesUndecodableBytes();
    void patchThroughRegistry();

private:
    // Usable only between init() and cleanup(), as m_settings is null outside them.
    void setAutoApply(bool on) { (*m_settings)->setAgentAutoApplyWrites(on); }

    // Held by pointer so that each test gets a new settings object, made in init() and destroyed
    // in cleanup().
    std::unique_ptr<FsTestSettings> m_settings;
};

void TestAgentEditTools::init()
{
    // Connects the tools' checkpoint captures to the store that the tests look into; several tests
    // depend on finding their captures there.
    ToolHost::installCheckpointSink(AgentCheckpointStore::instance());
    // Must come before setAutoApply(), which dereferences it. Writing to disk is the starting
    // point for each test, and those about staging switch it off themselves.
    m_settings = std::make_unique<FsTestSettings>();
    setAutoApply(true);
}

void TestAgentEditTools::cleanup()
{
    // The store is a process-wide singleton and tests check exact numbers of captures, so
    // leftovers from one test would break the next.
    AgentCheckpointStore::instance()->reset();
    m_settings.reset();
}

// Of the three tools only ApplyPatch declares the "write" capability; the two others are expected
// to have an empty list.
void TestAgentEditTools::definitions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("capabilities");
    QTest::newRow("Write") << "Write" << QStringList();
    QTest::newRow("StrReplace") << "StrReplace" << QStringList();
    QTest::newRow("ApplyPatch") << "ApplyPatch" << QStringList {"write"};
}

void TestAgentEditTools::definitions()
{
    QFETCH(QString, name);
    QFETCH(QStringList, capabilities);
    WorkspaceFixture fixture;
    RegistryFixture registry(fixture);
    const std::shared_ptr<ITool> tool = registry.registry.find(name);
    // The lookup goes by registered name and may give a null pointer, so this check must come
    // before the definition is read.
    QVERIFY(tool);
    const ToolDefinition definition = tool->definition();
    QCOMPARE(definition.name, name);
    QCOMPARE(definition.requiredPermissions, QStringList {"fs.write"});
    QCOMPARE(definition.requiredWorkspaceCapabilities, QStringList {"fs"});
    QCOMPARE(definition.category, QStringLiteral("file"));
    QCOMPARE(definition.defaultTimeoutMs, 30000);
    QCOMPARE(definition.capabilities, capabilities);
    QVERIFY(!definition.description.isEmpty());
}

void TestAgentEditTools::writeNewFile_data()
{
    QTest::addColumn<bool>("autoApply");
    QTest::newRow("auto-apply on") << true;
    QTest::newRow("auto-apply off") << false;
}

// Runs the same call with the setting on and off. The missing parent folders a/b are created on
// disk in both cases, while the file itself appears only when writes are applied.
void TestAgentEditTools::writeNewFile()
{
    QFETCH(bool, autoApply);
    setAutoApply(autoApply);
    WorkspaceFixture fixture;
    AgentWriteTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"path", "a/b/c.txt"}, {"contents", "new text\n"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(QFileInfo(fixture.path("a/b")).isDir());
    QCOMPARE(fixture.exists("a/b/c.txt"), autoApply);
    QCOMPARE(modelText(result),
             QStringLiteral("Wrote contents to a/b/c.txt") + (autoApply ? QString() : kNote));
    QCOMPARE(result.data.value("staged").toBool(), !autoApply);
    if (autoApply) {
        QCOMPARE(fixture.read("a/b/c.txt"), QByteArray("new text\n"));
    } else {
        // The read tool shares the pending-writes store, so it finds a file that is not on disk.
        // Its lines carry a prefix ending in "|", which is why only the end of the content is
        // compared.
        AgentReadTool read(fixture.workspace(), fixture.pendingWrites());
        const ToolResult back = read.execute({{"path", "a/b/c.txt"}}, {});
        QVERIFY2(back.ok, qPrintable(back.errorMessage));
        QVERIFY(back.data.value("content").toString().endsWith("|new text"));
    }
}

// Each row passes an "apply" that contradicts the setting, so the outcome shows which of the two
// decides.
void TestAgentEditTools::writeApplyThroughRegistryHasNoEffect_data()
{
    QTest::addColumn<bool>("autoApply");
    QTest::addColumn<bool>("apply");
    QTest::newRow("on, apply false still writes") << true << false;
    QTest::newRow("off, apply true still stages") << false << true;
}

// Through the registry the user's setting decides, whatever the call says in "apply". The call
// also uses the keys "file_path" and "content", where other tests use "path" and "contents".
void TestAgentEditTools::writeApplyThroughRegistryHasNoEffect()
{
    QFETCH(bool, autoApply);
    QFETCH(bool, apply);
    setAutoApply(autoApply);
    WorkspaceFixture fixture;
    fixture.write("w.txt", "old\n");
    RegistryFixture registry(fixture);
    const ToolResult result = registry.registry.invoke(
        "Write", {{"file_path", "w.txt"}, {"content", "fresh\n"}, {"apply", apply}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("w.txt"), autoApply ? QByteArray("fresh\n") : QByteArray("old\n"));
    // Staged files are looked up by absolute path, not by the relative path given to the tool.
    QCOMPARE(fixture.pendingWrites()->has(fixture.path("w.txt")), !autoApply);
}

void TestAgentEditTools::writeContentKeys_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("content alone") << QJsonObject {{"path", "k.txt"}, {"content", "from content"}}
                                   << QByteArray("from content");
    // With both keys present "contents" is used and "content" is dropped; "content" counts only
    // when it stands alone.
    QTest::newRow("contents wins")
        << QJsonObject {{"path", "k.txt"}, {"content", "loses"}, {"contents", "wins"}}
        << QByteArray("wins");
}

void TestAgentEditTools::writeContentKeys()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QByteArray, written);
    WorkspaceFixture fixture;
    AgentWriteTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("k.txt"), written);
}

void TestAgentEditTools::writeRefusals_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("folder"); // exists afterwards; empty: none to check
    QTest::newRow("no path") << QJsonObject {{"contents", "x"}} << "path is required"
                             << "";
    // The parent folder is made before the content is checked, so p/q stays behind even though the
    // call is refused.
    QTest::newRow("no content") << QJsonObject {{"path", "p/q/r.txt"}} << "content is required"
                                << "p/q";
}

void TestAgentEditTools::writeRefusals()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, message);
    QFETCH(QString, folder);
    WorkspaceFixture fixture;
    AgentWriteTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorMessage, message);
    // These refusals carry no sentence for the model; the error message is all there is.
    QVERIFY(!result.data.contains("result_for_model"));
    if (!folder.isEmpty())
        QVERIFY(QFileInfo(fixture.path(folder)).isDir());
}

// Blanks are bytes of a name: the file written is the one named, and the answer names it.
void TestAgentEditTools::writePaddedFilePath()
{
    WorkspaceFixture fixture;
    // A neighbour with the unpadded name exists beforehand. Were the path trimmed, this file would
    // be overwritten and the check of its content below would fail.
    fixture.write("sp/new3", "other");
    AgentWriteTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result
        = tool.execute({{"file_path", "sp/ new3 "}, {"contents", "padded"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("sp/ new3 "), QByteArray("padded"));
    QCOMPARE(fixture.read("sp/new3"), QByteArray("other"));
    QCOMPARE(modelText(result), QStringLiteral("Wrote contents to sp/ new3 "));
}

// A write that fails in the backend must come back as a failed result with its own code, and
// without the "Wrote contents" sentence, so the model is not told of a file that was never
// written.
void TestAgentEditTools::writeFailedWrite()
{
    WorkspaceFixture fixture;
    fixture.installFailingBackend()->failOn(FailingFileBackend::Op::Write, 0);
    AgentWriteTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"path", "f.txt"}, {"contents", "x"}}, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("io_error"));
    QVERIFY(!result.data.contains("result_for_model"));
}

// The capture must be taken before the new bytes go to disk, or it would hold "after\n" and the
// old text would be lost. The conversation and task ids come from the underscore keys of the
// arguments.
void TestAgentEditTools::writeCheckpointHoldsOldContent()
{
    WorkspaceFixture fixture;
    const QString file = fixture.write("c.txt", "before\n");
    AgentWriteTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"path", "c.txt"},
                                            {"contents", "after\n"},
                                            {"_conversation_id", kConversation},
                                            {"_task_id", "t-1"}},
                                           {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QList<AgentCheckpointCapture> captures = capturesOf(file);
    QCOMPARE(captures.size(), 1);
    QCOMPARE(captures.first().bytes, QByteArray("before\n"));
    QVERIFY(captures.first().existed);
    QCOMPARE(captures.first().conversationId, kConversation);
    QCOMPARE(captures.first().taskId, QStringLiteral("t-1"));
}

// Two threads write the same file through one tool object. Reading the old content, capturing it
// and writing must happen under one hold of the lock; otherwise both captures could contain
// "original" and one writer's text would vanish without a trace.
void TestAgentEditTools::writesOfOneFileTakeTurns()
{
    WorkspaceFixture fixture;
    const QString file = fixture.write("t.txt", "original");
    AgentWriteTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    QSemaphore started;
    // Atomic because both threads may add to it.
    std::atomic<int> succeeded {0};
    auto writer = [&](const char *text) {
        // "text" is a parameter of the outer lambda and is gone by the time the thread runs, so it
        // is copied. The other names refer to locals of the test, which is why both threads have
        // to end before it returns.
        return QThread::create([&, text] {
            started.release();
            const QJsonObject arguments {{"path", "t.txt"},
                                         {"contents", QString::fromLatin1(text)},
                                         {"_conversation_id", kConversation}};
            if (tool.execute(arguments, {}).ok)
                ++succeeded;
        });
    };
    // Both wait on the lock held here, then take it one after the other.
    auto guard = std::make_unique<FileOperationLock::Guard>(file);
    std::unique_ptr<QThread> first(writer("first"));
    std::unique_ptr<QThread> second(writer("second"));
    first->start();
    second->start();
    // Shows that both threads are running, not that they have reached the lock. The result does
    // not depend on it: neither can write before the guard is released, and a late one still has
    // to take its turn.
    QVERIFY(started.tryAcquire(2, 10000));
    guard.reset();
    // A time limit makes a deadlock show up as a failed check instead of a run that hangs.
    QVERIFY(first->wait(QDeadlineTimer(10000)));
    QVERIFY(second->wait(QDeadlineTimer(10000)));
    QCOMPARE(succeeded.load(), 2);
    const QList<AgentCheckpointCapture> captures = capturesOf(file);
    QCOMPARE(captures.size(), 2);
    QCOMPARE(captures.at(0).bytes, QByteArray("original"));
    // The later writer saw what the earlier one wrote, never the original again.
    const QByteArray last = fixture.read("t.txt");
    // Which thread gets the lock first is not fixed, so either text may be the last one.
    QVERIFY(last == "first" || last == "second");
    // If "first" is written before "second", the captures are "original" and "first" and the file
    // ends as "second". In the other order the two names swap.
    QCOMPARE(captures.at(1).bytes, last == "first" ? QByteArray("second") : QByteArray("first"));
}

void TestAgentEditTools::strReplaceSentence_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("target_directory")
        << QJsonObject {{"target_directory", "s.txt"}, {"old_string", "one"}, {"new_string", "1"}}
        << "The file s.txt has been updated." << QByteArray("1 two two\n");
    QTest::newRow("replace_all, one")
        << QJsonObject {{"path", "s.txt"},
                        {"old_string", "one"},
                        {"new_string", "1"},
                        {"replace_all", true}}
        << "1 occurrence in file s.txt has been updated." << QByteArray("1 two two\n");
    // With "replace_all" the sentence gives the number of replacements, and noun and verb follow
    // it: one "occurrence ... has", two "occurrences ... have".
    QTest::newRow("replace_all, two")
        << QJsonObject {{"path", "s.txt"},
                        {"old_string", "two"},
                        {"new_string", "2"},
                        {"replace_all", true}}
        << "2 occurrences in file s.txt have been updated." << QByteArray("one 2 2\n");
    // An "expected_count" of 2 allows both matches to be replaced without "replace_all", but the
    // sentence stays the plain one with no number.
    QTest::newRow("expected_count, no count said")
        << QJsonObject {{"path", "s.txt"},
                        {"old_string", "two"},
                        {"new_string", "2"},
                        {"expected_count", 2}}
        << "The file s.txt has been updated." << QByteArray("one 2 2\n");
}

void TestAgentEditTools::strReplaceSentence()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, sentence);
    QFETCH(QByteArray, after);
    WorkspaceFixture fixture;
    fixture.write("s.txt", "one two two\n");
    AgentStrReplaceTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("s.txt"), after);
    // Only the first line is compared, because a snippet of the file may follow it after a blank
    // line.
    QCOMPARE(modelText(result).section(QLatin1Char('\n'), 0, 0), sentence);
    // The result leaves out the keys "before" and "after"; what the model gets to see is in the
    // sentence and its snippet.
    QVERIFY(!result.data.contains("before"));
    QVERIFY(!result.data.contains("after"));
}

// A snippet of nothing but blanks is dropped along with its separator. Any other is added after an
// empty line exactly as it is, with its leading blanks and last newline. The staging note belongs
// to the sentence and so comes before the snippet.
void TestAgentEditTools::strReplaceResultText_data()
{
    QTest::addColumn<bool>("staged");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<QString>("expected");
    const QString sentence = QStringLiteral("The file a.cpp has been updated.");
    QTest::newRow("empty snippet") << false << "" << sentence;
    QTest::newRow("blank snippet") << false << " \n\t " << sentence;
    QTest::newRow("snippet untrimmed") << false << "  12|x\n" << sentence + "\n\n  12|x\n";
    QTest::newRow("staged") << true << "s" << sentence + kNote + "\n\ns";
}

void TestAgentEditTools::strReplaceResultText()
{
    QFETCH(bool, staged);
    QFETCH(QString, snippet);
    QFETCH(QString, expected);
    // Calls the formatting function directly, without a workspace. The 3 does not appear in any
    // expected text here.
    QCOMPARE(strReplaceResultForModel("a.cpp", 3, false, staged, snippet), expected);
}

void TestAgentEditTools::strReplaceStaging_data()
{
    QTest::addColumn<QJsonValue>("apply");
    QTest::newRow("no apply") << QJsonValue();
    QTest::newRow("apply true") << QJsonValue(true);
}

void TestAgentEditTools::strReplaceStaging()
{
    QFETCH(QJsonValue, apply);
    setAutoApply(false);
    WorkspaceFixture fixture;
    fixture.write("s.txt", "alpha\nbeta\n");
    AgentStrReplaceTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    QJsonObject arguments {{"path", "s.txt"}, {"old_string", "beta"}, {"new_string", "gamma"}};
    if (!apply.isUndefined())
        arguments.insert("apply", apply);
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // With auto-apply off the disk keeps "beta", even when the call asks for "apply": true.
    QCOMPARE(fixture.read("s.txt"), QByteArray("alpha\nbeta\n"));
    // The store holds the whole new text of the file, not just the replaced part.
    QCOMPARE(fixture.pendingWrites()->contentIfStaged(fixture.path("s.txt")),
             QStringLiteral("alpha\ngamma\n"));
    QCOMPARE(modelText(result).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("The file s.txt has been updated.") + kNote);
}

void TestAgentEditTools::strReplaceFailures_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // start of it
    QTest::addColumn<bool>("forModel");
    // "done" does occur in "done line", but so does the replacement text. The edit is taken as
    // already made and refused with 409; carrying it out again would give "done line line".
    QTest::newRow("already applied")
        << QJsonObject {{"path", "s.txt"}, {"old_string", "done"}, {"new_string", "done line"}}
        << 409 << "already_applied"
        << "This edit is already present in the file." << true;
    // Called directly, the tool does not know "old_text" and sees an empty old string. The
    // registry renames that key first, which strReplaceThroughRegistry() relies on.
    QTest::newRow("old_text is not old_string")
        << QJsonObject {{"path", "s.txt"}, {"old_text", "done"}, {"new_string", "x"}} << 400
        << "invalid_input"
        << "old_string is empty" << true;
    QTest::newRow("not found") << QJsonObject {{"path", "s.txt"},
                                               {"old_string", "absent"},
                                               {"new_string", "x"}}
                               << 404 << "text_not_found"
                               << "The string to replace was not found" << true;
    // The one failure here without a sentence for the model; the other rows repeat the error
    // message in "result_for_model".
    QTest::newRow("no path") << QJsonObject {{"old_string", "done"}, {"new_string", "x"}} << 400
                             << "invalid_input"
                             << "path is required" << false;
}

void TestAgentEditTools::strReplaceFailures()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, forModel);
    WorkspaceFixture fixture;
    fixture.write("s.txt", "done line\n");
    AgentStrReplaceTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QVERIFY2(result.errorMessage.startsWith(message), qPrintable(result.errorMessage));
    QCOMPARE(result.data.contains("result_for_model"), forModel);
    if (forModel)
        QCOMPARE(modelText(result), result.errorMessage);
    // None of the failures may touch the file.
    QCOMPARE(fixture.read("s.txt"), QByteArray("done line\n"));
}

// Holds the lock of the file while a worker tries to edit it, and checks that nothing is written
// until the lock is released. The guard has to be taken before the worker starts, or the edit
// could be over already.
void TestAgentEditTools::strReplaceWaitsForTheLock()
{
    WorkspaceFixture fixture;
    const QString file = fixture.write("l.txt", "locked\n");
    AgentStrReplaceTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    QSemaphore started;
    std::atomic<bool> ok {false};
    auto guard = std::make_unique<FileOperationLock::Guard>(file);
    std::unique_ptr<QThread> worker(QThread::create([&] {
        started.release();
        ok = tool.execute({{"path", "l.txt"}, {"old_string", "locked"}, {"new_string", "free"}}, {})
                 .ok;
    }));
    worker->start();
    // Without this the wait below could run out merely because the thread had not started yet.
    QVERIFY(started.tryAcquire(1, 10000));
    // Bounded: the worker must still be waiting on the lock we hold.
    QVERIFY(!worker->wait(QDeadlineTimer(300)));
    QCOMPARE(fixture.read("l.txt"), QByteArray("locked\n"));
    // Lets the worker go on. Its "ok" is read only after the thread has ended, so the value is
    // final by then.
    guard.reset();
    QVERIFY(worker->wait(QDeadlineTimer(10000)));
    QVERIFY(ok);
    QCOMPARE(fixture.read("l.txt"), QByteArray("free\n"));
}

void TestAgentEditTools::strReplaceThroughRegistry()
{
    WorkspaceFixture fixture;
    fixture.write("r.txt", "from\n");
    RegistryFixture registry(fixture);
    // The registry moves "old_text" to "old_string" before the tool reads it.
    const ToolResult result = registry.registry.invoke(
        "StrReplace", {{"path", "r.txt"}, {"old_text", "from"}, {"new_string", "to"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("r.txt"), QByteArray("to\n"));
}

void TestAgentEditTools::patchFormChoice_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QByteArray>("after"); // of f.txt
    QTest::addColumn<bool>("added"); // n.txt was created by the patch text
    const QString add = addPatch("n.txt", "added");
    QTest::newRow("single replacement beats a patch text") << QJsonObject {{"path", "f.txt"},
                                                                           {"old_string", "alpha"},
                                                                           {"new_string", "omega"},
                                                                           {"patch", add}}
                                                           << QByteArray("omega\n") << false;
    QTest::newRow("empty patches fall to the text")
        << QJsonObject {{"patches", QJsonArray()}, {"patch", add}} << QByteArray("alpha\n") << true;
    // A "patches" value of the wrong type is passed over rather than refused, as long as there is
    // a patch text to use.
    QTest::newRow("patches not an array")
        << QJsonObject {{"patches", "f.txt"}, {"input", add}} << QByteArray("alpha\n") << true;
    // An empty old string does not make a single replacement, even with a path and a new string
    // next to it.
    QTest::newRow("blank old string falls to the text")
        << QJsonObject {{"path", "f.txt"}, {"old_string", ""}, {"new_string", "x"}, {"diff", add}}
        << QByteArray("alpha\n") << true;
}

void TestAgentEditTools::patchFormChoice()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QByteArray, after);
    QFETCH(bool, added);
    WorkspaceFixture fixture;
    fixture.write("f.txt", "alpha\n");
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("f.txt"), after);
    QCOMPARE(fixture.exists("n.txt"), added);
}

void TestAgentEditTools::singleReplacement_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QByteArray>("after");
    // An empty new string is a value and not a missing one: removing " drop" from "keep drop keep"
    // leaves "keep keep".
    QTest::newRow("empty new_string deletes")
        << QByteArray("keep drop keep\n")
        << QJsonObject {{"path", "f.txt"}, {"old_string", " drop"}, {"new_string", ""}}
        << QByteArray("keep keep\n");
    // Unlike StrReplace, this tool accepts "old_text" and "new_text" itself, without the registry
    // renaming them.
    QTest::newRow("old_text and new_text")
        << QByteArray("a\n")
        << QJsonObject {{"path", "f.txt"}, {"old_text", "a"}, {"new_text", "b"}}
        << QByteArray("b\n");
    // Trimmed, the old string would be "x = 1;" and match both lines. With its two leading blanks
    // it matches just the second, so the first must stay as it is.
    QTest::newRow("leading blanks are kept")
        << QByteArray("x = 1;\n  x = 1;\n")
        << QJsonObject {{"path", "f.txt"}, {"old_string", "  x = 1;"}, {"new_string", "  x = 2;"}}
        << QByteArray("x = 1;\n  x = 2;\n");
    // The word "none" is ordinary text to look for and must not be taken as a missing argument.
    QTest::newRow("a literal none")
        << QByteArray("value = none\n")
        << QJsonObject {{"path", "f.txt"}, {"old_string", "none"}, {"new_string", "some"}}
        << QByteArray("value = some\n");
}

void TestAgentEditTools::singleReplacement()
{
    QFETCH(QByteArray, before);
    QFETCH(QJsonObject, arguments);
    QFETCH(QByteArray, after);
    WorkspaceFixture fixture;
    fixture.write("f.txt", before);
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("f.txt"), after);
    QVERIFY(modelText(result).startsWith("The file f.txt has been updated."));
    QVERIFY(!result.data.contains("before"));
}

// The "apply" key is overruled by the setting here too, though the tool is called directly and not
// through the registry.
void TestAgentEditTools::singleReplacementFollowsTheSetting()
{
    setAutoApply(false);
    WorkspaceFixture fixture;
    fixture.write("f.txt", "old\n");
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(
        {{"path", "f.txt"}, {"old_string", "old"}, {"new_string", "new"}, {"apply", true}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("f.txt"), QByteArray("old\n"));
    QCOMPARE(fixture.pendingWrites()->contentIfStaged(fixture.path("f.txt")),
             QStringLiteral("new\n"));
    QVERIFY(modelText(result).contains(kNote));
}

// The elements are applied in order and there is no rollback: a.txt keeps its edit, b.txt fails,
// and c.txt is not tried although its element is valid. The answer must therefore tell the model
// what has been done already, or it would send the first edit again.
void TestAgentEditTools::listStopsAtTheFailingElement()
{
    WorkspaceFixture fixture;
    fixture.write("a.txt", "first\n");
    fixture.write("b.txt", "second\n");
    fixture.write("c.txt", "third\n");
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const QJsonArray patches {
        QJsonObject {{"path", "a.txt"}, {"old_string", "first"}, {"new_string", "1st"}},
        QJsonObject {{"path", "b.txt"}, {"old_string", "absent"}, {"new_string", "x"}},
        QJsonObject {{"path", "c.txt"}, {"old_text", "third"}, {"new_text", "3rd"}},
    };
    const ToolResult result = tool.execute({{"patches", patches}}, {});
    QVERIFY(!result.ok);
    // Status and code are those of the element that failed.
    QCOMPARE(result.status, 404);
    QCOMPARE(result.errorCode, QStringLiteral("text_not_found"));
    QCOMPARE(fixture.read("a.txt"), QByteArray("1st\n"));
    QCOMPARE(fixture.read("b.txt"), QByteArray("second\n"));
    QCOMPARE(fixture.read("c.txt"), QByteArray("third\n"));
    QCOMPARE(result.data.value("patches_applied").toInt(), 1);
    // The index counts from zero while the sentence counts from one, so index 1 is "Patch 2 of 3".
    QCOMPARE(result.data.value("failed_index").toInt(), 1);
    QCOMPARE(modelText(result),
             QStringLiteral("Patch 2 of 3 failed: %1 Patches before it were already applied; do "
                            "not send them again.")
                 .arg(result.errorMessage));
}

void TestAgentEditTools::listAllSucceed()
{
    setAutoApply(false);
    WorkspaceFixture fixture;
    fixture.write("a.txt", "one two\n");
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    // Both elements edit the same file while nothing reaches the disk, so the second has to work
    // on the text staged by the first: "one two" becomes "1 two" and then "1 ", with the newline
    // kept. The "apply" inside an element changes nothing.
    const QJsonArray patches {
        QJsonObject {
            {"path", "a.txt"}, {"old_string", "one"}, {"new_string", "1"}, {"apply", true}},
        QJsonObject {{"path", "a.txt"}, {"old_string", "two"}, {"new_string", ""}},
    };
    const ToolResult result = tool.execute({{"patches", patches}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("count").toInt(), 2);
    QCOMPARE(result.data.value("patches").toArray().size(), 2);
    QCOMPARE(result.data.value("staged").toBool(), true);
    QCOMPARE(result.data.value("applied").toBool(), false);
    QCOMPARE(fixture.read("a.txt"), QByteArray("one two\n"));
    QCOMPARE(fixture.pendingWrites()->contentIfStaged(fixture.path("a.txt")),
             QStringLiteral("1 \n"));
}

// An element cannot move its checkpoint to another conversation: the id inside it is dropped in
// favour of the one from the call.
void TestAgentEditTools::listElementKeepsTheCallsConversation()
{
    WorkspaceFixture fixture;
    const QString file = fixture.write("a.txt", "old\n");
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const QJsonArray patches {QJsonObject {{"path", "a.txt"},
                                           {"old_string", "old"},
                                           {"new_string", "new"},
                                           {"_conversation_id", "other"}}};
    ToolExecutionContext context;
    // The id comes from the context here and not from an argument, so this covers that source as
    // well.
    context.conversationId = kConversation;
    const ToolResult result = tool.execute({{"patches", patches}}, context);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QList<AgentCheckpointCapture> captures = capturesOf(file);
    QCOMPARE(captures.size(), 1);
    QCOMPARE(captures.first().conversationId, kConversation);
    QCOMPARE(captures.first().bytes, QByteArray("old\n"));
}

void TestAgentEditTools::patchAddFile()
{
    WorkspaceFixture fixture;
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(
        {{"patch", addPatch("new.txt", "hello")}, {"_conversation_id", kConversation}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // Files added by a patch are listed with an "A", which differs from the sentence used for an
    // update.
    QCOMPARE(modelText(result), QStringLiteral("Success. Updated the following files:\nA new.txt"));
    QCOMPARE(result.data.value("path").toString(), QStringLiteral("new.txt"));
    QCOMPARE(fixture.read("new.txt"), QByteArray("hello\n"));
    const QList<AgentCheckpointCapture> captures = capturesOf(fixture.path("new.txt"));
    QCOMPARE(captures.size(), 1);
    // The capture records that there was no file before the call, which is not the same as an
    // empty one.
    QVERIFY(!captures.first().existed);
}

// Adding a file must not overwrite content that is already there. The refusal names the file, and
// the model gets the same text as the error message.
void TestAgentEditTools::patchAddOnNonEmptyFile()
{
    WorkspaceFixture fixture;
    fixture.write("e.txt", "taken\n");
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"patch", addPatch("e.txt", "other")}}, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("invalid_patch"));
    QVERIFY2(result.errorMessage.contains("e.txt"), qPrintable(result.errorMessage));
    QCOMPARE(modelText(result), result.errorMessage);
    QCOMPARE(fixture.read("e.txt"), QByteArray("taken\n"));
}

// An update header with no hunk below it changes nothing. On an existing file this succeeds
// without a write or a checkpoint.
void TestAgentEditTools::patchUnchanged()
{
    WorkspaceFixture fixture;
    fixture.write("u.txt", "keep\n");
    // Used here for its count of write operations; no failure is set up.
    FailingFileBackend *backend = fixture.installFailingBackend();
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const QString patch = QStringLiteral("*** Begin Patch\n*** Update File: %1\n*** End Patch");
    const ToolResult same
        = tool.execute({{"patch", patch.arg("u.txt")}, {"_conversation_id", kConversation}}, {});
    QVERIFY2(same.ok, qPrintable(same.errorMessage));
    QCOMPARE(same.data.value("unchanged").toBool(), true);
    QCOMPARE(modelText(same), QStringLiteral("No changes to the file were made."));
    QCOMPARE(backend->count(FailingFileBackend::Op::Write), 0);
    QVERIFY(capturesOf(fixture.path("u.txt")).isEmpty());

    // The same empty update on a path that does not exist succeeds as well, but here the file is
    // created.
    const ToolResult missing = tool.execute({{"patch", patch.arg("m.txt")}}, {});
    QVERIFY2(missing.ok, qPrintable(missing.errorMessage));
    QVERIFY(fixture.exists("m.txt"));
}

void TestAgentEditTools::patchStagedFile()
{
    setAutoApply(false);
    WorkspaceFixture fixture;
    const QString file = fixture.write("s.txt", "disk\n");
    // Staged by hand with a text that differs from the disk. The word "staged" occurs only in the
    // pending text, so the patch can find its line only if it is applied to that and not to the
    // file.
    PendingWrite staged;
    staged.absolutePath = file;
    staged.path = QStringLiteral("s.txt");
    staged.beforeText = QStringLiteral("disk\n");
    staged.stagedText = QStringLiteral("staged\n");
    fixture.pendingWrites()->stage(staged);
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(
        {{"patch", updatePatch("s.txt", "staged", "patched")}, {"_conversation_id", kConversation}},
        {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("s.txt"), QByteArray("disk\n"));
    QCOMPARE(fixture.pendingWrites()->contentIfStaged(file), QStringLiteral("patched\n"));
    QCOMPARE(modelText(result), QStringLiteral("The file s.txt has been updated.") + kNote);
    const QList<AgentCheckpointCapture> captures = capturesOf(file);
    QCOMPARE(captures.size(), 1);
    // The checkpoint holds what is on disk, not the pending text that the patch started from.
    QCOMPARE(captures.first().bytes, QByteArray("disk\n"));
}

// Only the patched line may differ afterwards. The patch text itself has plain "\n" line ends, so
// in the CRLF row the new line has to take over the "\r\n" of the file. The other rows cover a
// last line without a newline, and blanks at line ends.
void TestAgentEditTools::patchKeepsOtherBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("CRLF") << QByteArray("für\r\nold\r\n→ end\r\n")
                          << QByteArray("für\r\nnew\r\n→ end\r\n");
    QTest::newRow("no final newline") << QByteArray("a\nold\nz") << QByteArray("a\nnew\nz");
    QTest::newRow("trailing blanks")
        << QByteArray("a  \nold\n\tz \n") << QByteArray("a  \nnew\n\tz \n");
}

void TestAgentEditTools::patchKeepsOtherBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    WorkspaceFixture fixture;
    fixture.write("k.txt", before);
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"patch", updatePatch("k.txt", "old", "new")}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(fixture.read("k.txt"), after);
}

void TestAgentEditTools::patchSizeCap_data()
{
    QTest::addColumn<qint64>("extra");
    QTest::newRow("at the cap") << qint64(0);
    QTest::newRow("one byte over") << qint64(1);
}

void TestAgentEditTools::patchSizeCap()
{
    QFETCH(qint64, extra);
    WorkspaceFixture fixture;
    // The cap is 32 * 1024 * 1024 bytes and belongs to the allowed range: a file of exactly that
    // size is patched, one byte more is refused.
    const qint64 size = 33554432 + extra;
    QByteArray bytes("head\n");
    const QByteArray line(63, 'x');
    // Adds lines of 64 bytes, 63 characters and a newline, as long as a whole one fits. After the
    // 5 bytes of "head\n" that makes 524287 lines and 33554373 bytes.
    while (bytes.size() + 64 <= size)
        bytes += line + '\n';
    // Fills up to the exact size with a last line that has no newline: 59 bytes at the cap, 60 for
    // one byte over.
    bytes += QByteArray(size - bytes.size(), 'y');
    QCOMPARE(bytes.size(), size);
    fixture.write("big.txt", bytes);
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"patch", updatePatch("big.txt", "head", "HEAD")}}, {});
    if (extra == 0) {
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        const QByteArray after = fixture.read("big.txt");
        QCOMPARE(after.size(), size);
        QVERIFY(after.startsWith("HEAD\n"));
        // "HEAD" is as long as "head", so the size stays the same and everything after the first 5
        // bytes must match the original.
        QVERIFY(after.sliced(5) == bytes.sliced(5));
    } else {
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QStringLiteral("too_large"));
        QCOMPARE(result.errorMessage, QStringLiteral("Target file exceeds the edit size cap"));
    }
}

void TestAgentEditTools::patchTextFailures_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // exact; empty: the engine's, also for the model
    QTest::newRow("blank patch") << QJsonObject {{"patch", " "}} << "invalid_input"
                                 << "Provide path+old_string+new_string, patches[], or a *** "
                                    "Begin Patch string";
    QTest::newRow("no header") << QJsonObject {{"patch",
                                                "*** Begin Patch\n@@\n-a\n+b\n*** End Patch"}}
                               << "invalid_patch"
                               << "Missing *** Add/Update File header.";
    QTest::newRow("context not found")
        << QJsonObject {{"patch", updatePatch("f.txt", "absent", "x")}} << "invalid_patch"
        << "";
    // One step up from the root is refused by its path. For this row just the status and the code
    // are checked, not the wording.
    QTest::newRow("outside the workspace")
        << QJsonObject {{"patch", updatePatch("../out.txt", "a", "b")}} << "path_outside_workspace"
        << "";
}

void TestAgentEditTools::patchTextFailures()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, code);
    QFETCH(QString, message);
    WorkspaceFixture fixture;
    fixture.write("f.txt", "present\n");
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, code);
    // A message given in the row must match exactly and comes without a sentence for the model. An
    // empty one with "invalid_patch" means that the patch could not be applied; then the message
    // has a fixed beginning and the model gets all of it.
    if (!message.isEmpty()) {
        QCOMPARE(result.errorMessage, message);
        QVERIFY(!result.data.contains("result_for_model"));
    } else if (code == QLatin1String("invalid_patch")) {
        QVERIFY(result.errorMessage.startsWith("There was an error applying the patch"));
        QCOMPARE(modelText(result), result.errorMessage);
    }
    QCOMPARE(fixture.read("f.txt"), QByteArray("present\n"));
}

void TestAgentEditTools::patchRefusesUndecodableBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("code");
    // The bytes E9 and EF stand alone here, without the following bytes that UTF-8 requires, so
    // the text cannot be decoded and written back unchanged.
    QTest::newRow("Latin-1") << QByteArray("caf\xE9\na\nna\xEFve\n") << "encoding_error";
    // The length is given because the bytes include zeros, at which a plain C string would end.
    // The literal is split after \xFE since the "a" would otherwise be read as another hex digit.
    // Despite its zero bytes this file must report an encoding error and not count as binary.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE"
                                          "a\0\n\0",
                                          6)
                            << "encoding_error";
    // The zero byte in the middle makes the file binary. The length of 6 is again needed to keep
    // what follows it.
    QTest::newRow("zero byte") << QByteArray("a\nb\0c\n", 6) << "is_binary";
}

void TestAgentEditTools::patchRefusesUndecodableBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, code);
    WorkspaceFixture fixture;
    const QString file = fixture.write("enc.txt", bytes);
    const QString copy = fixture.outsidePath("enc.copy");
    // Copied before the call and outside the workspace, so there is an untouched version to
    // compare with.
    QVERIFY(QFile::copy(file, copy));
    AgentApplyPatchTool tool(fixture.workspace(), fixture.bus(), fixture.pendingWrites());
    const ToolResult result = tool.execute(
        {{"patch", updatePatch("enc.txt", "a", "A")}, {"_conversation_id", kConversation}}, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(modelText(result), result.errorMessage);
    // Exit code 0 from cmp means that the files match byte for byte. The program has to be on the
    // PATH; if it cannot be started, execute() returns a negative value and the check fails.
    QCOMPARE(QProcess::execute("cmp", {"-s", file, copy}), 0);
    // The refusal must come before a checkpoint is taken, so the store has no captures at all, for
    // this file or another.
    QVERIFY(AgentCheckpointStore::instance()->captures().isEmpty());
}

// Checks both outcomes through the registry: a call with no usable edit must give the tool's own
// explanation of its three forms, and an ordinary patch text must arrive unchanged and be applied.
void TestAgentEditTools::patchThroughRegistry()
{
    WorkspaceFixture fixture;
    fixture.write("f.txt", "a\n");
    RegistryFixture registry(fixture);
    // A call with edit keys but no patch text reaches the tool with "patch" " ".
    const ToolResult blank = registry.registry.invoke("ApplyPatch", {{"path", "f.txt"}});
    QVERIFY(!blank.ok);
    QCOMPARE(blank.errorMessage,
             QStringLiteral("Provide path+old_string+new_string, patches[], "
                            "or a *** Begin Patch string"));
    const ToolResult patched
        = registry.registry.invoke("ApplyPatch", {{"patch", updatePatch("f.txt", "a", "b")}});
    QVERIFY2(patched.ok, qPrintable(patched.errorMessage));
    QCOMPARE(fixture.read("f.txt"), QByteArray("b\n"));
}

// Uses QCoreApplication, so the threads and the process call work without a display. The moc
// include has to follow the class, which is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestAgentEditTools)
#include "tst_agent_edit_tools.moc"
