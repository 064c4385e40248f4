#include "agent/AgentModeStore.h"
#include "agent/TodoStore.h"
#include "core/AppLog.h"
#include "sessions/ConversationStore.h"
#include "ConversationTestKit.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <sys/stat.h>

using namespace ConversationTestKit;

namespace {

// Messages are numbered from m0, so a test can look for one by its text. With a count of 0 the
// conversation is empty, the kind that pruning removes first.
ConversationRecord record(const QString &id, int messages = 0)
{
    ConversationRecord r;
    r.id = id;
    r.title = id;
    for (int i = 0; i < messages; ++i) {
        ChatHistoryMessage m;
        m.role = QStringLiteral("user");
        m.content = QStringLiteral("m%1").arg(i);
        r.messages.append(m);
    }
    return r;
}

// A file holding `records` as the store writes it.
QByteArray fileWith(const QList<ConversationRecord> &records, const QString &activeId = {},
                    const QJsonArray &openIds = {})
{
    QJsonArray list;
    for (const ConversationRecord &r : records)
        list.append(r.toJson());
    // interrupted_ids has no parameter here; the prune test that needs it parses the result again
    // and adds it.
    return QJsonDocument(QJsonObject{{"version", 7},
                                     {"active_id", activeId},
                                     {"open_ids", openIds},
                                     {"conversations", list}})
        .toJson(QJsonDocument::Compact);
}

// A store knows its file path as soon as a switch has begun, before anything is loaded. The
// throwaway store is used just for that, so a test can put a file in place before the store under
// test opens the workspace.
QString workspaceFile(const QString &uri)
{
    ConversationStore probe;
    probe.beginAsyncSwitch(uri);
    return probe.filePath();
}

// The golden files of this folder.
QString goldenPath(const QString &name)
{
    // VORLIX_SOURCE_DIR must name the source folder. If it is unset, the path starts at /tests,
    // and the golden test stops at its check for empty input.
    return qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/sessions/data/")
           + name;
}

// The file `store` wrote, with its fresh ids as "<fresh0>", "<fresh1>", ... (in list order)
// and without the time of writing.
QJsonObject maskedSaved(const ConversationStore &store, const QByteArray &input)
{
    QByteArray text = readBytes(store.filePath());
    int fresh = 0;
    for (const ConversationRecord &r : store.conversations()) {
        // An id that doesn't occur in the input was made up during the load and differs on each
        // run. It is replaced in the raw text, before parsing, so that places that refer to it,
        // such as active_id, change along with the conversation itself.
        if (!input.contains(r.id.toUtf8()))
            text.replace(r.id.toUtf8(), QStringLiteral("<fresh%1>").arg(fresh++).toUtf8());
    }
    QJsonObject o = QJsonDocument::fromJson(text).object();
    o.remove(QStringLiteral("updated_at"));
    return o;
}

} // namespace

class TstConversationStore : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        AgentModeStore::instance()->clearAll();
        TodoStore::instance()->clearAll();
        ConversationStore::setAsideClock(nullptr);
        QDir(ConversationStore::appDataRoot()).removeRecursively();
    }

    void storageId_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("file") << "file:///home/u/proj";
        QTest::newRow("padded") << "  file:///home/u/proj \n";
        // The address is hashed as it is spelled, without decoding, so this row and the next have
        // different ids.
        QTest::newRow("percent-encoded non-ASCII") << "file:///home/u/%C3%A9t%C3%A9";
        QTest::newRow("raw non-ASCII") << "file:///home/u/\u00e9t\u00e9";
        QTest::newRow("ssh") << "ssh+vorlix://user@host:22/srv/app";
    }

    void storageId()
    {
        QFETCH(QString, uri);
        // Python works the id out independently: SHA-256 over the trimmed address in UTF-8, cut to
        // the first 16 hex digits. The id names the place where a workspace is stored, so a change
        // in this recipe would leave existing histories unfound.
        const TestSupport::ProcessResult py = TestSupport::runProcess(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import hashlib,sys; "
                            "print(hashlib.sha256(sys.stdin.buffer.read().decode().strip()"
                            ".encode()).hexdigest()[:16])")},
            uri.toUtf8());
        QCOMPARE(py.exitCode, 0);
        const QString id = ConversationStore::storageIdForUri(uri);
        QCOMPARE(id, QString::fromLatin1(py.out.trimmed()));
        QCOMPARE(id.size(), 16);
        // White space around the address must not lead to a second history for the same workspace.
        QCOMPARE(id, ConversationStore::storageIdForUri(uri.trimmed()));
    }

    // No address and a blank one share the fixed id "_none", which can't clash with a hash of 16
    // hex digits.
    void storageIdNone()
    {
        QCOMPARE(ConversationStore::storageIdForUri(QString()), QStringLiteral("_none"));
        QCOMPARE(ConversationStore::storageIdForUri(QStringLiteral(" \t ")), QStringLiteral("_none"));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("active"); // "#0": the first conversation's id
        QTest::addColumn<QStringList>("openIds");
        // Empty content means that no file is written at all. A missing file is a normal first
        // start, so loading succeeds with nothing in it, whereas a file that can't be understood
        // reports failure.
        QTest::newRow("missing file") << QByteArray() << true << 0 << "" << QStringList{};
        QTest::newRow("invalid JSON") << QByteArray("{\"version\":7,") << false << 0 << ""
                                      << QStringList{};
        QTest::newRow("top-level array") << QByteArray("[]") << false << 0 << "" << QStringList{};
        // Without a conversations list the top-level messages become one conversation with a fresh
        // id, which also becomes the active one. With no messages none is made.
        QTest::newRow("version 7 without conversations, with messages")
            << QByteArray(R"({"version":7,"messages":[{"role":"user","content":"hi"},3]})") << true
            << 1 << "#0" << QStringList{};
        QTest::newRow("version 7 without conversations, empty")
            << QByteArray(R"({"version":7,"messages":[]})") << true << 0 << "" << QStringList{};
        // A version that is not a whole number is not taken as a newer form: the conversations
        // list is passed over and the messages are read instead.
        QTest::newRow("version 2.5 is the flat form")
            << QByteArray(R"({"version":2.5,"conversations":[{"id":"a"}],"messages":[{"role":"user"}]})")
            << true << 1 << "#0" << QStringList{};
        // Ids with no conversation ("zz"), empty ones and values that are not strings (4) are
        // dropped. Repeats are kept, so "a" stays twice.
        QTest::newRow("open ids cleaned")
            << QByteArray(R"({"version":7,"active_id":"a","open_ids":["zz","","a","a",4],"conversations":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})")
            << true << 2 << "a" << QStringList{"a", "a"};
        // An active id that matches nothing falls back to the first conversation, but one that is
        // empty or absent stays empty, as the next two rows show.
        QTest::newRow("unknown active id")
            << QByteArray(R"({"version":7,"active_id":"zz","conversations":[{"id":"a","title":"A"}]})")
            << true << 1 << "a" << QStringList{};
        QTest::newRow("empty active id stays")
            << QByteArray(R"({"version":7,"active_id":"","conversations":[{"id":"a","title":"A"}]})")
            << true << 1 << "" << QStringList{};
        QTest::newRow("future version read")
            << QByteArray(R"({"version":9,"conversations":[{"id":"a","title":"A"},5]})") << true
            << 1 << "" << QStringList{};
    }

    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(int, count);
        QFETCH(QString, active);
        QFETCH(QStringList, openIds);
        const QString path = ConversationStore::appDataRoot() + QStringLiteral("/f.json");
        if (!content.isEmpty())
            QVERIFY(writeBytes(path, content));
        ConversationStore store;
        QCOMPARE(store.loadFromFile(path), ok);
        QCOMPARE(store.conversations().size(), count);
        // The id is made during the load, so the row can't name it. The size check above has
        // already returned if the list is empty, which makes first() valid here.
        if (active == QLatin1String("#0"))
            active = store.conversations().first().id;
        QCOMPARE(store.activeId(), active);
        QCOMPARE(store.openIds(), openIds);
        // Fixture ids are a single letter, so a length of 36 marks a conversation built from flat
        // messages; it gets the title "Chat".
        if (count == 1 && store.conversations().first().id.size() == 36)
            QCOMPARE(store.conversations().first().title, QStringLiteral("Chat"));
    }

    // Each name stands for a pair of files, such as v7.json and v7.expected.json.
    void golden_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("version 7") << "v7";
        QTest::newRow("legacy flat form") << "legacy-flat";
        QTest::newRow("version 2 without the newer keys") << "v2";
        QTest::newRow("summary_archive fallback") << "summary-archive";
        QTest::newRow("non-object entries") << "non-object-entries";
    }

    // Each older form loads and saves as the version 7 file beside it; that file loads and
    // saves as itself.
    void golden()
    {
        QFETCH(QString, name);
        const QString uri = QStringLiteral("file:///golden");
        const QByteArray input = readBytes(goldenPath(name + QStringLiteral(".json")));
        const QByteArray expectedBytes = readBytes(goldenPath(name + QStringLiteral(".expected.json")));
        QVERIFY(!input.isEmpty() && !expectedBytes.isEmpty());
        QJsonObject expected = QJsonDocument::fromJson(expectedBytes).object();
        expected.remove(QStringLiteral("updated_at"));

        // The first pass shows that the older form is converted as expected; the second feeds the
        // expected file back in and shows that a converted file no longer changes.
        for (const QByteArray &content : {input, expectedBytes}) {
            QVERIFY(writeBytes(workspaceFile(uri), content));
            ConversationStore store;
            openWorkspace(store, uri);
            QVERIFY(store.save());
            // The text is the document route's text of the same values, byte for byte.
            const QByteArray savedBytes = readBytes(store.filePath());
            QCOMPARE(savedBytes, QJsonDocument::fromJson(savedBytes).toJson(QJsonDocument::Compact));
            // In the second pass, placeholders such as "<fresh0>" are ids in the input itself, so
            // they are left as they are and still match.
            const QJsonObject saved = maskedSaved(store, content);
            if (saved != expected)
                qWarning().noquote() << QJsonDocument(saved).toJson(QJsonDocument::Compact);
            QCOMPARE(saved, expected);
            init();
        }
    }

    void repairedAndSaved()
    {
        const QString uri = QStringLiteral("file:///repair");
        // The three entries each need one repair: a missing id, an empty title, and a subagent
        // flag on a conversation that nothing else marks as a subagent. The empty interrupted id
        // is dropped.
        QVERIFY(writeBytes(workspaceFile(uri),
                           R"({"version":7,"conversations":[{"title":"kept"},{"id":"b","title":""},)"
                           R"({"id":"s","title":"S","is_subagent":true}],"interrupted_ids":["x",""]})"));
        ConversationStore loaded;
        QVERIFY(ConversationStore::loadWorkspaceInto(&loaded, uri));
        QVERIFY(loaded.isDirty()); // the mis-tagged subagent was healed
        QCOMPARE(loaded.interruptedIds(), QStringList{"x"});
        const QString freshId = loaded.conversations().first().id;
        QCOMPARE(freshId.size(), 36);
        QCOMPARE(loaded.conversations().at(1).title, QStringLiteral("New agent"));
        QVERIFY(!loaded.conversations().at(2).isSubagent);
        QVERIFY(loaded.save());
        const QJsonObject saved = readJson(loaded.filePath());
        const QJsonArray list = saved.value("conversations").toArray();
        // The fresh id must be saved as it was handed out on load, or whatever already refers to
        // the conversation by that id would lose it.
        QCOMPARE(list.at(0).toObject().value("id").toString(), freshId);
        QCOMPARE(list.at(1).toObject().value("title").toString(), QStringLiteral("New agent"));
        QCOMPARE(list.at(2).toObject().value("is_subagent").toBool(), false);
        // Never set: saved as the default mode.
        QCOMPARE(list.at(0).toObject().value("mode").toString(), QStringLiteral("agent"));
        QCOMPARE(saved.value("workspace_uri").toString(), uri);

        // A parser other than Qt's confirms the file. With -e, jq exits with a nonzero code when
        // the expression gives false or null, so the exit code carries the answer.
        const TestSupport::ProcessResult jq = TestSupport::runProcess(
            QStringLiteral("jq"),
            {QStringLiteral("-e"),
             QStringLiteral(".version == 7 and (.conversations | type == \"array\")"),
             loaded.filePath()});
        QCOMPARE(jq.exitCode, 0);
    }

    void sidecarsTravel()
    {
        const QString uri = QStringLiteral("file:///sidecars");
        ConversationRecord r = record(QStringLiteral("c1"), 1);
        r.mode = QStringLiteral("plan");
        r.planPath = QStringLiteral("p.md");
        r.todos = QJsonArray{QJsonObject{{"id", "1"}}};
        r.filesTouched = QJsonArray{QJsonObject{{"path", "a"}, {"op", "write"}}};
        QVERIFY(writeBytes(workspaceFile(uri), fileWith({r})));
        // Stands for a mode left over from an earlier workspace. Opening must clear it, after
        // which the unknown id reads as the default "agent".
        AgentModeStore::instance()->setMode(QStringLiteral("stale"), QStringLiteral("debug"));
        ConversationStore store;
        openWorkspace(store, uri);
        QCOMPARE(AgentModeStore::instance()->mode(QStringLiteral("stale")), QStringLiteral("agent"));
        QCOMPARE(AgentModeStore::instance()->mode(QStringLiteral("c1")), QStringLiteral("plan"));
        QCOMPARE(AgentModeStore::instance()->latestPlanPath(QStringLiteral("c1")), QStringLiteral("p.md"));
        QCOMPARE(TodoStore::instance()->todos(QStringLiteral("c1")).size(), 1);
        // While a workspace is open, the mode store holds the current mode, not the loaded record.
        // A save must collect it from there: "ask" reaches the file although "plan" was loaded.
        AgentModeStore::instance()->setMode(QStringLiteral("c1"), QStringLiteral("ask"));
        QVERIFY(store.save());
        const QJsonObject saved =
            readJson(store.filePath()).value("conversations").toArray().first().toObject();
        QCOMPARE(saved.value("mode").toString(), QStringLiteral("ask"));
        QCOMPARE(saved.value("files_touched").toArray().size(), 1);
    }

    // Each row starts with 251 conversations, c0 to c250, one more than pruning leaves, so one has
    // to go unless all are protected. An empty conversation goes before a later one that has
    // messages; if none is empty, the last unprotected one goes.
    void prune_data()
    {
        QTest::addColumn<QString>("protection"); // how the last conversation is protected
        QTest::addColumn<QString>("removed");
        QTest::newRow("empty before the last goes") << "none" << "c249";
        QTest::newRow("all protected") << "all" << "";
        QTest::newRow("open last survives") << "open" << "c249";
        QTest::newRow("interrupted last survives") << "interrupted" << "c249";
        QTest::newRow("running last survives") << "predicate" << "c249";
        QTest::newRow("no empty one: the last unprotected") << "full" << "c250";
    }

    void prune()
    {
        QFETCH(QString, protection);
        QFETCH(QString, removed);
        QList<ConversationRecord> records;
        for (int i = 0; i < 251; ++i) {
            ConversationRecord r = record(QStringLiteral("c%1").arg(i), 1);
            // Even numbers are pinned and odd ones archived, so each conversation has one kind of
            // protection. c249 is archived and has its messages cleared below, yet it stays:
            // protection outweighs being empty.
            if (protection == QLatin1String("all"))
                r.pinned = i % 2 == 0, r.archived = i % 2 == 1;
            records.append(r);
        }
        if (protection != QLatin1String("full"))
            records[249].messages.clear();
        QJsonArray open;
        if (protection == QLatin1String("open"))
            open.append(QStringLiteral("c250"));
        QByteArray content = fileWith(records, QString(), open);
        if (protection == QLatin1String("interrupted")) {
            QJsonObject o = QJsonDocument::fromJson(content).object();
            o.insert("interrupted_ids", QJsonArray{"c250"});
            content = QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
        const QString path = ConversationStore::appDataRoot() + QStringLiteral("/p.json");
        QVERIFY(writeBytes(path, content));
        ConversationStore store;
        QVERIFY(store.loadFromFile(path));
        // The store can't tell by itself which conversations are running, so the caller supplies a
        // function that answers for an id.
        if (protection == QLatin1String("predicate"))
            store.setPruneProtection([](const QString &id) { return id == QLatin1String("c250"); });
        TodoStore::instance()->write(QStringLiteral("c249"), QJsonArray{QJsonObject{{"id", "1"}}}, false);
        store.pruneOverflow();
        const QStringList left = ids(store);
        if (removed.isEmpty()) {
            QCOMPARE(left.size(), 251);
            return;
        }
        QCOMPARE(left.size(), 250);
        QVERIFY(!left.contains(removed));
        // The last conversation must survive in each row except the one that expects it to go.
        QVERIFY(left.contains(QStringLiteral("c250")) || removed == QLatin1String("c250"));
        if (removed == QLatin1String("c249"))
            QVERIFY(TodoStore::instance()->todos(QStringLiteral("c249")).isEmpty());
    }

    // Conversations made with no workspace open move to the first workspace opened afterwards.
    // They are in that workspace's file by the time opening ends, and the old file is renamed to
    // .moved, so a second workspace finds nothing to take over.
    void noneAdoption()
    {
        const QString none = ConversationStore::noneFilePath();
        QVERIFY(writeBytes(none, fileWith({record(QStringLiteral("n1"), 1)})));
        ConversationStore store;
        openWorkspace(store, QStringLiteral("file:///first"));
        QCOMPARE(ids(store), QStringList{"n1"});
        QVERIFY(!QFileInfo::exists(none));
        QVERIFY(QFileInfo::exists(none + QStringLiteral(".moved")));
        QCOMPARE(readJson(store.filePath()).value("conversations").toArray().size(), 1);

        openWorkspace(store, QStringLiteral("file:///second"));
        QVERIFY(store.conversations().isEmpty());
    }

    void legacyImport()
    {
        const QString legacy = ConversationStore::legacyCandidatePaths().first();
        QCOMPARE(legacy, ConversationStore::appDataRoot() + QStringLiteral("/chat_history.json"));
        QVERIFY(writeBytes(legacy, R"({"updated_at":"u","messages":[{"role":"user","content":"old"}]})"));
        // A backup from an earlier import already has the target name. It must not block the
        // import, and afterwards the name holds the newly imported history.
        QVERIFY(writeBytes(legacy + QStringLiteral(".migrated"), "earlier"));
        ConversationStore store;
        openWorkspace(store, QStringLiteral("file:///legacy"));
        QCOMPARE(store.conversations().size(), 1);
        QCOMPARE(store.conversations().first().title, QStringLiteral("Chat"));
        // The time comes from the old file and not from the moment of import, so the conversation
        // keeps its age.
        QCOMPARE(store.conversations().first().updatedAt, QStringLiteral("u"));
        QVERIFY(QFileInfo::exists(store.filePath()));
        QVERIFY(!QFileInfo::exists(legacy));
        QVERIFY(readBytes(legacy + QStringLiteral(".migrated")).contains("old"));
    }

    // Between the start of a switch and the end of its load, the store doesn't yet hold the new
    // workspace's conversations, and a write could replace a good file with an empty one. Saving
    // then reports success but writes nothing, and the snapshot is empty. Writing an empty
    // snapshot succeeds as well, so callers need no special case.
    void switchPending()
    {
        ConversationStore store;
        openWorkspace(store, QStringLiteral("file:///pending"));
        store.beginAsyncSwitch(QStringLiteral("file:///other"));
        QVERIFY(store.isSwitchPending());
        QVERIFY(store.save());
        QVERIFY(store.writeCompact());
        QVERIFY(!QFileInfo::exists(store.filePath()));
        const ConversationStore::PersistBlob blob = store.takePersistBlob();
        QVERIFY(blob.filePath.isEmpty() && blob.bytes.isEmpty());
        QVERIFY(ConversationStore::writePersistBlob(blob));
    }

    void corruptFileSetAside()
    {
        const QString uri = QStringLiteral("file:///corrupt");
        const QString path = workspaceFile(uri);
        const QByteArray damaged("{\"version\":7,\"conversations\":[{\"id\":\"a\"");
        QVERIFY(writeBytes(path, damaged));
        // A fixed clock makes the new file name predictable: 4 March 2026, 05:06:07.089 UTC,
        // becomes 20260304T050607089Z.
        ConversationStore::setAsideClock([] {
            return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
        });
        // Must exist before the workspace is opened, because the warning is logged during the
        // load.
        QSignalSpy lines(AppLog::instance(), &AppLog::lineAppended);
        ConversationStore store;
        openWorkspace(store, uri);
        const QString aside = path + QStringLiteral(".corrupt-20260304T050607089Z");
        QCOMPARE(readBytes(aside), damaged);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().at(1).toString().contains(QLatin1String("WARN")));
        QVERIFY(lines.first().at(1).toString().contains(aside));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(store.conversations().isEmpty());
        // With the damaged bytes kept under another name, the usual path is free and the store may
        // write to it again.
        QVERIFY(!store.isWriteRefused());
        QVERIFY(store.flushIfDirty());
        QVERIFY(!QFileInfo::exists(path)); // nothing changed, nothing written
        // A new conversation is a real change, so the next flush writes a fresh file, while the
        // copy set aside keeps its bytes.
        store.createConversation(QString());
        QVERIFY(store.flushIfDirty());
        QCOMPARE(readJson(path).value("conversations").toArray().size(), 1);
        QCOMPARE(readBytes(aside), damaged);
    }

    void asideNameTaken()
    {
        const QString uri = QStringLiteral("file:///taken");
        const QString path = workspaceFile(uri);
        QVERIFY(writeBytes(path, "not json"));
        ConversationStore::setAsideClock([] {
            return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
        });
        // A folder with something in it sits where the damaged file would go, so the rename can't
        // succeed.
        QVERIFY(QDir().mkpath(path + QStringLiteral(".corrupt-20260304T050607089Z/x")));
        const QString legacy = ConversationStore::legacyCandidatePaths().first();
        QVERIFY(writeBytes(legacy, R"({"messages":[{"role":"user","content":"old"}]})"));
        ConversationStore store;
        openWorkspace(store, uri);
        // The damaged file is still the only copy of the history, so each way of writing is
        // refused: save and writeCompact return false, and the snapshot has no path. The legacy
        // history isn't imported either, since it couldn't be saved, and its file stays for a
        // later try.
        QVERIFY(store.isWriteRefused());
        QVERIFY(store.conversations().isEmpty()); // legacy history not imported
        QVERIFY(QFileInfo::exists(legacy));
        QVERIFY(!store.save());
        QVERIFY(!store.writeCompact());
        QVERIFY(store.takePersistBlob().filePath.isEmpty());
        QCOMPARE(readBytes(path), QByteArray("not json"));
    }

    // The kernel sees a save as a rename into place; the file itself is never written open.
    void saveIsOneRename()
    {
        ConversationStore store;
        openWorkspace(store, QStringLiteral("file:///inotify"));
        QVERIFY(store.save()); // makes the folder to watch
        const QString folder = store.directoryPath();
        QProcess watch;
        // Watches the folder rather than the file, as a rename replaces the file that a watch
        // would be tied to. Each event prints as its kind and the file name, for example "MOVED_TO
        // conversations.json".
        watch.start(QStringLiteral("inotifywait"),
                    {QStringLiteral("-m"), QStringLiteral("-e"), QStringLiteral("moved_to,close_write"),
                     QStringLiteral("--format"), QStringLiteral("%e %f"), folder});
        QVERIFY2(watch.waitForStarted(5000), "inotifywait is missing (./dev.sh deps)");
        QByteArray err;
        // Events that happen before the watch is set up are not reported, so the saves must wait
        // for this message on standard error.
        QVERIFY(TestSupport::waitFor([&] {
            err += watch.readAllStandardError();
            return err.contains("Watches established");
        }));
        // Takes away the file from the first save, so that the two saves below cover both creating
        // and replacing.
        QVERIFY(QFile::remove(store.filePath()));
        store.createConversation(QString());
        QVERIFY(store.save()); // a new file
        QVERIFY(store.save()); // a replaced one
        QVERIFY(writeBytes(folder + QStringLiteral("/marker"), "m"));
        QByteArray out;
        // Events arrive in order: once the marker is seen, every event of the saves is in.
        const bool seen = TestSupport::waitFor([&] {
            out += watch.readAllStandardOutput();
            return out.contains("CLOSE_WRITE,CLOSE marker");
        });
        watch.kill();
        watch.waitForFinished(5000);
        QVERIFY2(seen, out.constData());
        int renames = 0;
        for (const QByteArray &line : out.split('\n')) {
            // Event lines have exactly two parts. Events for other names, such as the marker, are
            // skipped.
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 2 || parts.at(1) != "conversations.json")
                continue;
            // This event under the final name would mean that the file was opened for writing in
            // place, where a reader or a crash could meet half of it.
            QVERIFY2(!parts.at(0).contains("CLOSE_WRITE"), out.constData());
            if (parts.at(0) == "MOVED_TO")
                ++renames;
        }
        // A new file may be linked into place rather than renamed; a replaced one is renamed.
        QVERIFY2(renames >= 1, out.constData());
    }

    void privateModes()
    {
        // With the mask at zero, the modes on disk are those the store asks for; a strict mask in
        // the environment could otherwise hide modes that are too open.
        const mode_t old = umask(0);
        ConversationStore store;
        openWorkspace(store, QStringLiteral("file:///modes"));
        const bool saved = store.save();
        // The mask belongs to the whole process and QVERIFY returns from the test on failure, so
        // the mask is restored before the result is checked.
        umask(old);
        QVERIFY(saved);
        const auto mode = [](const QString &p) {
            struct stat st {};
            // The value -1 equals none of the expected modes, so a missing path fails the
            // comparison. The mask 0777 drops the file type bits and keeps the permissions.
            return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        QCOMPARE(mode(store.filePath()), 0600);
        QCOMPARE(mode(store.directoryPath()), 0700);
        QCOMPARE(mode(QFileInfo(store.directoryPath()).path()), 0700);
    }

    // Snapshots can reach the disk in a different order than they were taken. Here a is taken
    // first, with the mode "agent", and written last, after a save with "plan". Writing it reports
    // success and ends its pending count, but the newer file stays.
    void newestSnapshotWins()
    {
        const QString uri = QStringLiteral("file:///order");
        QVERIFY(writeBytes(workspaceFile(uri), fileWith({record(QStringLiteral("a"))})));
        ConversationStore store;
        openWorkspace(store, uri);
        const ConversationStore::PersistBlob a = store.takePersistBlob(); // mode "agent"
        QCOMPARE(ConversationStore::pendingWrites(a.filePath), 1);
        AgentModeStore::instance()->setMode(QStringLiteral("a"), QStringLiteral("plan"));
        QVERIFY(store.save()); // B, newer, written first
        // The save has settled its own entry, so the one still counted is a, which has been taken
        // but not yet written.
        QCOMPARE(ConversationStore::pendingWrites(a.filePath), 1);
        QVERIFY(ConversationStore::writePersistBlob(a));
        QCOMPARE(ConversationStore::pendingWrites(a.filePath), 0);
        const QJsonObject onDisk = readJson(a.filePath);
        QCOMPARE(onDisk.value("conversations").toArray().first().toObject().value("mode").toString(),
                 QStringLiteral("plan"));
    }

    // A save's snapshot is serialised on a worker later: changes made on the owner thread
    // meanwhile must not reach the file it writes.
    void snapshotHoldsTakenState_data()
    {
        // The number selects a case in the switch of the test below, so both must be changed
        // together.
        QTest::addColumn<int>("change");
        QTest::newRow("message appended") << 0;
        QTest::newRow("message edited") << 1;
        QTest::newRow("renamed") << 2;
        QTest::newRow("mode in the side store") << 3;
        QTest::newRow("messages cleared") << 4;
    }

    void snapshotHoldsTakenState()
    {
        QFETCH(int, change);
        const QString uri = QStringLiteral("file:///snapshot");
        QVERIFY(writeBytes(workspaceFile(uri),
                           fileWith({record(QStringLiteral("a"), 3), record(QStringLiteral("b"), 2)})));
        ConversationStore store;
        openWorkspace(store, uri);
        const ConversationStore::PersistBlob blob = store.takePersistBlob();
        QVERIFY(blob.hasContent());
        // Serialised before the change, this is the state that the later write must reproduce byte
        // for byte. "m2" is the last message of a and the one that the second row edits, so its
        // presence shows that the edit has something to spoil.
        const QByteArray expected = ConversationStore::bytesOf(blob);
        QVERIFY(expected.contains("\"m2\""));

        ChatHistoryMessage m;
        m.role = QStringLiteral("user");
        m.content = QStringLiteral("later");
        switch (change) {
        case 0: store.append(QStringLiteral("a"), m); break;
        // Edits the record inside the store through the pointer, without going through a store
        // method, so the snapshot can't depend on being told about a change.
        case 1: store.conversation(QStringLiteral("a"))->messages[2].content = QStringLiteral("later"); break;
        case 2: store.conversation(QStringLiteral("a"))->title = QStringLiteral("later"); break;
        case 3:
            AgentModeStore::instance()->setMode(QStringLiteral("a"), QStringLiteral("plan"));
            // Copies the new mode from the side store into the records, the step that could leak
            // it into a snapshot sharing their data.
            store.captureSidecars();
            break;
        case 4: store.conversation(QStringLiteral("b"))->messages.clear(); break;
        }

        bool written = false;
        std::unique_ptr<QThread> worker(
            QThread::create([&] { written = ConversationStore::writePersistBlob(blob); }));
        worker->start();
        // Waits for the thread to finish before written is read; the lambda refers to local
        // variables, which must outlive it.
        QVERIFY(worker->wait(60000));
        QVERIFY(written);
        QCOMPARE(readBytes(blob.filePath), expected);
        QCOMPARE(ConversationStore::pendingWrites(blob.filePath), 0);
    }

    void transcriptAndContext()
    {
        const QString path = ConversationStore::appDataRoot() + QStringLiteral("/t.json");
        QVERIFY(writeBytes(path, R"({"version":7,"conversations":[{"id":"t","title":"T","messages":[
            {"role":"user","content":"Hi","extra":{"model_content":"<RULES> x"}},
            {"role":"agent","content":"Hello"},{"role":"system","content":"note\n"}]},
            {"id":"f","title":"F","messages":[{"role":"agent","extra":{"model_content":"<rules>"}},
            {"role":"user","extra":{"model_content":"a <agent_skills>"}}]}]})"));
        ConversationStore store;
        QVERIFY(store.loadFromFile(path));
        // User and agent lines get a label, the system line stands without one, and the line break
        // at its end is gone. An unknown id gives an empty text.
        QCOMPARE(store.transcriptText(QStringLiteral("t")), QStringLiteral("You: Hi\nAgent: Hello\nnote"));
        QCOMPARE(store.transcriptText(QStringLiteral("zz")), QString());
        // The marker is matched with its exact case, so "<RULES>" in t doesn't count, while f,
        // with "<rules>" and "<agent_skills>" in its messages, does. An unknown id gives false.
        QVERIFY(!store.conversationHasFullModelContext(QStringLiteral("t")));
        QVERIFY(store.conversationHasFullModelContext(QStringLiteral("f")));
        QVERIFY(!store.conversationHasFullModelContext(QStringLiteral("zz")));
    }
};

int main(int argc, char **argv)
{
    return ConversationTestKit::run<TstConversationStore>(argc, argv);
}

#include "tst_conversationstore.moc"
