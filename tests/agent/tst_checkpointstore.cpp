// The checkpoint store: opening checkpoints, recording files before agent writes, and the
// per-conversation file that survives a restart.
#include "support/FailingFileBackend.h"
#include "support/SanitizerBuild.h"
#include "support/WorkspaceFixture.h"

#include "agent/AgentCheckpointStore.h"
#include "core/AppLog.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

using TestSupport::WorkspaceFixture;

namespace {

// Checks how the store opens checkpoints, takes the content of files before an agent changes them,
// and keeps each conversation in a JSON file of its own. Turns are opened first or come into being
// with a capture, and it is the first snapshot that brings the file to disk. Results are read from
// two sides: through the store, which loads the file again after a reset, and by parsing the file
// directly. The store is one shared instance, so init empties it, while stored files stay and are
// kept apart by random conversation ids.
AgentCheckpointStore *store()
{
    return AgentCheckpointStore::instance();
}

// Each test files its checkpoints under a conversation of its own.
QString newConversation()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Reads the file without the store, to see what was really written. A missing or unreadable file
// gives an empty array, so a test fails on its count or on default values further down the chain.
QJsonArray storedCheckpoints(const QString &conversationId)
{
    QFile file(AgentCheckpointStore::storagePath(conversationId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("checkpoints").toArray();
}

// "probe" is only an id that makes a valid file name. The folder part of the path is used, and no
// such file is created.
QString checkpointsFolder()
{
    return QFileInfo(AgentCheckpointStore::storagePath(QStringLiteral("probe"))).path();
}

// Returns -1 when stat fails, which matches no real mode, so a missing file fails the comparison.
int modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    return int(st.st_mode & 07777);
}

// With any count but one it returns an empty record, so a stray second checkpoint fails the
// caller's checks instead of going unnoticed.
AgentCheckpoint onlyCheckpoint(const QString &conversationId)
{
    const QList<AgentCheckpoint> all = store()->checkpointsForConversation(conversationId);
    return all.size() == 1 ? all.first() : AgentCheckpoint();
}

} // namespace

class TestCheckpointStore : public QObject
{
    Q_OBJECT

private slots:
    // This clears memory only. Data rows get a fresh start too, since Qt Test calls init for each
    // of them.
    void init() { store()->reset(); }
    void cleanupTestCase() { store()->reset(); }

    // Opening a turn for a known task gives its old id back and makes it the latest again: after
    // t1, t2, t1 there are two checkpoints, and the latest is the first one.
    void beginTurnKeepsOneCheckpointPerTask()
    {
        const QString c = newConversation();
        const QString first = store()->beginTurn(c, QStringLiteral("t1"));
        // A lowercase UUID without braces, in groups of 8, 4, 4, 4 and 12 digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))
                    .match(first)
                    .hasMatch());
        const QString second = store()->beginTurn(c, QStringLiteral("t2"));
        QVERIFY(second != first);
        QCOMPARE(store()->latestCheckpointId(c), second);

        QCOMPARE(store()->beginTurn(c, QStringLiteral("t1")), first);
        QCOMPARE(store()->checkpointsForConversation(c).size(), 2);
        QCOMPARE(store()->latestCheckpointId(c), first);
        QCOMPARE(store()->checkpointIdForTask(QStringLiteral("t1")), first);
        // Opening writes nothing: the file comes with the first snapshot.
        QVERIFY(!QFileInfo::exists(AgentCheckpointStore::storagePath(c)));
    }

    // In each row only one of the two paths agrees with the first snapshot: the absolute one with
    // an empty relative path, then the relative one under another folder.
    void firstSnapshotOfAFileWins_data()
    {
        QTest::addColumn<QString>("secondAbsolute");
        QTest::addColumn<QString>("secondRelative");
        QTest::newRow("same absolute path") << "/w/a.txt" << "";
        QTest::newRow("same relative path") << "/elsewhere/a.txt" << "a.txt";
    }
    // A match on either path is enough to count as the same file. The later content is then left
    // out, because it already holds the agent's own change.
    void firstSnapshotOfAFileWins()
    {
        QFETCH(QString, secondAbsolute);
        QFETCH(QString, secondRelative);
        const QString c = newConversation();
        store()->captureResolvedContent(c, "t", "/w/a.txt", "a.txt", "before first", true);
        store()->captureResolvedContent(c, "t", secondAbsolute, secondRelative, "agent's", true);
        const AgentCheckpoint checkpoint = onlyCheckpoint(c);
        QCOMPARE(checkpoint.files.size(), 1);
        QCOMPARE(checkpoint.files.first().before, QByteArray("before first"));
        // Both hand-overs are seen by the test aid, duplicates included.
        QCOMPARE(store()->captures().size(), 2);
    }

    // An agent that rewrites one file over and over: the checkpoint keeps the first content,
    // and the store's memory stays flat however many contents it is handed.
    void memoryStaysFlatAcrossCaptures()
    {
        // The second field of statm is the number of resident pages, so it is multiplied by the
        // page size. A failure gives -1, which the check on the first measurement catches.
        const auto resident = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                return qint64(-1);
            const QList<QByteArray> fields = statm.readAll().split(' ');
            return fields.size() > 1 ? fields.at(1).toLongLong() * qint64(::sysconf(_SC_PAGESIZE)) : qint64(-1);
        };
        const QString c = newConversation();
        constexpr qsizetype kSize = 256 * 1024;
        const auto handOver = [&c](int i) {
            // A content of its own each time, shared with nothing else.
            QByteArray bytes(kSize, char('a' + i % 26));
            bytes.append(QByteArray::number(i));
            store()->captureResolvedContent(c, "t", "/w/same.txt", "same.txt", bytes, true);
        };
        // A hundred rounds run before the first measurement, so that what the store and the
        // allocator take up at the start is not counted as growth.
        for (int i = 0; i < 100; ++i)
            handOver(i);
        const qint64 before = resident();
        QVERIFY(before > 0);
        for (int i = 100; i < 1100; ++i)
            handOver(i);
        const qint64 grown = resident() - before;
        // Kept whole, the thousand contents alone would take 250 MiB.
        if (!TestSupport::kFreedMemoryHeldBack)
            QVERIFY2(grown < 64 * 1024 * 1024, qPrintable(QString::number(grown)));
        QCOMPARE(onlyCheckpoint(c).files.size(), 1);
        // Round 0 is filled with 'a' (0 % 26 is 0), while the last round, 1099, is filled with 'h'
        // (1099 % 26 is 7).
        QCOMPARE(onlyCheckpoint(c).files.first().before.left(1), QByteArray("a"));
        // Only the end of the capture list is checked, not its length: the newest hand-over has to
        // be there even though the checkpoint took none of the later ones.
        const QList<AgentCheckpointCapture> kept = store()->captures();
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept.last().bytes.right(4), QByteArray("1099"));
    }

    // The limit is 5 * 1024 * 1024 = 5242880 bytes, and a file of exactly that size is still kept.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        QTest::newRow("at the limit") << qint64(5242880) << true;
        QTest::newRow("one byte over") << qint64(5242881) << false;
    }
    // A file over the limit still gets a snapshot, without its content but marked tooLarge. The
    // mark holds the file's place, so that a later and smaller version is not taken for the
    // original.
    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QByteArray original(size, 'o');
        const QString path = fixture.write(QStringLiteral("big.bin"), original);
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        store()->captureResolvedContent(c, "t", path, "big.bin", original, true);
        // The agent's first write makes the file small; its later write is then recorded
        // unless a snapshot of the file is already there.
        fixture.write(QStringLiteral("big.bin"), "agent's first");
        // Ignored in both rows. If it were recorded in the large one, a restore would bring back
        // "agent's first" as though it had been there before the agent.
        store()->captureResolvedContent(c, "t", path, "big.bin", "agent's first", true);
        fixture.write(QStringLiteral("big.bin"), "agent's second");

        const AgentCheckpoint checkpoint = onlyCheckpoint(c);
        QCOMPARE(checkpoint.files.size(), 1);
        const AgentFileSnapshot snapshot = checkpoint.files.first();
        QCOMPARE(snapshot.tooLarge, !kept);
        // The large row has existed set and an empty before, just like a file that really was
        // empty. tooLarge is what tells the two apart.
        QCOMPARE(snapshot.before.size(), kept ? size : 0);
        QVERIFY(snapshot.existed);
        const QJsonObject stored
            = storedCheckpoints(c).at(0).toObject().value("files").toArray().at(0).toObject();
        // toBool() gives false for an absent key too, so this holds whether or not a kept snapshot
        // carries the key; fileShapeReadByPython expects it to be absent.
        QCOMPARE(stored.value("tooLarge").toBool(), !kept);

        QString error;
        const QStringList restored = store()->restore(id, fixture.workspace(), &error);
        if (kept) {
            QCOMPARE(restored, QStringList{"big.bin"});
            QVERIFY(error.isEmpty());
            QCOMPARE(fixture.read(QStringLiteral("big.bin")), original);
        } else {
            // The restore names the file in its error and leaves the disk alone. Writing the empty
            // before would wipe out the agent's text without giving the original back.
            QVERIFY(restored.isEmpty());
            QCOMPARE(error, QStringLiteral("File too large to restore: big.bin"));
            QCOMPARE(fixture.read(QStringLiteral("big.bin")), QByteArray("agent's second"));
        }
    }

    // capturePath fetches the content itself, so it must learn the size before reading. Otherwise
    // a huge file would be pulled into memory only to be dropped.
    void fileOverTheLimitIsNotRead()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.write(QStringLiteral("huge.bin"), QByteArray(5242881, 'h'));
        fixture.write(QStringLiteral("small.txt"), "small");
        FailingFileBackend *backend = fixture.installFailingBackend();
        const QString c = newConversation();
        store()->capturePath(c, fixture.workspace(), QStringLiteral("huge.bin"), "t");
        QCOMPARE(backend->count(FailingFileBackend::Op::Read), 0);
        store()->capturePath(c, fixture.workspace(), QStringLiteral("small.txt"), "t");
        // The small file shows that reads do pass through this backend, which gives the zero above
        // its meaning.
        QCOMPARE(backend->count(FailingFileBackend::Op::Read), 1);

        const AgentCheckpoint checkpoint = onlyCheckpoint(c);
        QCOMPARE(checkpoint.files.size(), 2);
        QVERIFY(checkpoint.files.at(0).tooLarge);
        QVERIFY(checkpoint.files.at(0).existed);
        QCOMPARE(checkpoint.files.at(0).relativePath, QStringLiteral("huge.bin"));
        QCOMPARE(checkpoint.files.at(1).before, QByteArray("small"));
    }

    // A stat or read that fails says nothing of the file: recording it as missing would let
    // a restore delete it.
    void failedStatOrReadRecordsNothing_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("stat") << int(FailingFileBackend::Op::Stat);
        QTest::newRow("read") << int(FailingFileBackend::Op::Read);
    }
    void failedStatOrReadRecordsNothing()
    {
        QFETCH(int, op);
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.write(QStringLiteral("a.txt"), "content");
        FailingFileBackend *backend = fixture.installFailingBackend();
        // Resolving the path stats it first; the store's own call is the one that fails.
        backend->failOn(FailingFileBackend::Op(op), op == int(FailingFileBackend::Op::Stat) ? 2 : 1);
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        store()->capturePath(c, fixture.workspace(), QStringLiteral("a.txt"), "t");
        // Proves that the call set to fail was reached. Without it the test could pass because
        // nothing had been tried.
        QCOMPARE(backend->count(FailingFileBackend::Op(op)), op == int(FailingFileBackend::Op::Stat) ? 2 : 1);
        // The checkpoint is there because beginTurn opened it; only the snapshot is left out.
        QVERIFY(store()->checkpointsForConversation(c).first().files.isEmpty());
        QVERIFY(!store()->canRestore(id));
    }

    // Here the lookup succeeds and finds no file, which is a fact worth recording, unlike a failed
    // stat. A restore answers existed = false by deleting the file.
    void missingFileIsRecordedAsNotExisting()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString c = newConversation();
        store()->capturePath(c, fixture.workspace(), QStringLiteral("new.txt"), "t");
        const AgentCheckpoint checkpoint = onlyCheckpoint(c);
        QCOMPARE(checkpoint.files.size(), 1);
        QVERIFY(!checkpoint.files.first().existed);
        QVERIFY(checkpoint.files.first().before.isEmpty());
        const QJsonObject stored
            = storedCheckpoints(c).at(0).toObject().value("files").toArray().at(0).toObject();
        // The key is written with an empty string, not left out, so a reader finds the same keys
        // for created files as for changed ones.
        QCOMPARE(stored.value("beforeBase64"), QJsonValue(QString("")));
        QCOMPARE(stored.value("existed"), QJsonValue(false));
    }

    // A snapshot writes out the conversation's whole list. The empty t1 is in it with an empty
    // files array, and the order is the one in which the turns were opened.
    void checkpointWithoutSnapshotIsWrittenWithTheOthers()
    {
        const QString c = newConversation();
        const QString empty = store()->beginTurn(c, "t1");
        QVERIFY(!QFileInfo::exists(AgentCheckpointStore::storagePath(c)));
        const QString full = store()->beginTurn(c, "t2");
        store()->captureResolvedContent(c, "t2", "/w/a.txt", "a.txt", "x", true);
        const QJsonArray stored = storedCheckpoints(c);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toObject().value("id").toString(), empty);
        QCOMPARE(stored.at(0).toObject().value("files"), QJsonValue(QJsonArray()));
        QCOMPARE(stored.at(1).toObject().value("id").toString(), full);
    }

    void latestAfterRestartIsTheFilesLast()
    {
        const QString c = newConversation();
        const QString first = store()->beginTurn(c, "t1");
        const QString last = store()->beginTurn(c, "t2");
        // A late write of the first turn persists both; the last one holds nothing.
        store()->recordBeforeWrite(first, "/w/a.txt", "a.txt", "x", true);
        store()->reset();
        // This call loads the file. The latest is the last entry in it, not the checkpoint that
        // was written to most recently.
        QCOMPARE(store()->latestCheckpointId(c), last);
        // Works only after the load above, because a lookup by task reads no file.
        QCOMPARE(store()->checkpointIdForTask("t1"), first);
    }

    void writeThenLoadGivesEqualRecords()
    {
        const QString c = newConversation();
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end. The five bytes also cover a non-UTF-8 value and a line ending.
        QByteArray binary("\0\x01\xff\r\n", 5);
        const QString one = store()->beginTurn(c, "t1");
        store()->captureResolvedContent(c, "t1", "/w/a.bin", "a.bin", binary, true);
        store()->captureResolvedContent(c, "t1", "/w/new.txt", "", QByteArray(), false);
        // An empty task id opens a checkpoint too, which makes the count below three.
        store()->beginTurn(c, QString());
        store()->beginTurn(c, "t3");
        store()->captureResolvedContent(c, "t3", "/w/b.txt", "b.txt", "b", true);
        const QList<AgentCheckpoint> before = store()->checkpointsForConversation(c);
        QCOMPARE(before.size(), 3);

        store()->reset();
        QVERIFY(store()->checkpointIdForTask("t1").isEmpty()); // loads nothing by itself
        const QList<AgentCheckpoint> after = store()->checkpointsForConversation(c);
        // Compares whole records in order, so a field lost or altered on the way through the file
        // shows up here.
        QCOMPARE(after, before);
        // The file does not hold the conversation id, so loading has to fill it in from the id
        // that was asked for.
        for (const AgentCheckpoint &checkpoint : after)
            QCOMPARE(checkpoint.conversationId, c);
        QCOMPARE(store()->checkpointIdForTask("t1"), one);
    }

    // The file's shape and its Base64 checked by another reader than ours.
    void fileShapeReadByPython()
    {
        const QString c = newConversation();
        // Ten bytes: three that are not text, five for " line" and two for the line ending. The
        // length is needed because of the leading zero byte.
        const QByteArray binary("\x00\xfe\xff line\r\n", 10);
        store()->captureResolvedContent(c, "t1", "/w/a.bin", "a.bin", binary, true);
        store()->captureResolvedContent(c, "t1", "/w/new.txt", "", QByteArray(), false);
        store()->beginTurn(c, "t2");
        // The same path under a second turn is recorded again: the first snapshot wins within one
        // checkpoint, not across the conversation.
        store()->captureResolvedContent(c, "t2", "/w/a.bin", "a.bin", "second turn", true);
        // The script gets the file's path and the expected rows as arguments, and a failed assert
        // ends it with a nonzero exit code. It compares the exact set of keys, so a new key in the
        // file has to be added here, and validate=True rejects characters outside the Base64
        // alphabet.
        const QString script = QStringLiteral(R"PY(
import base64, json, sys
path, expected = sys.argv[1], json.loads(sys.argv[2])
text = open(path, encoding="utf-8").read()
assert "\n" not in text and ": " not in text, "not compact"
doc = json.loads(text)
assert list(doc) == ["checkpoints"], list(doc)
got = []
for cp in doc["checkpoints"]:
    assert set(cp) == {"id", "taskId", "createdAtMs", "files"}, sorted(cp)
    assert isinstance(cp["createdAtMs"], int) and cp["createdAtMs"] > 0
    for f in cp["files"]:
        assert set(f) == {"absolutePath", "relativePath", "beforeBase64", "existed"}, sorted(f)
        got.append([cp["taskId"], f["absolutePath"], f["relativePath"],
                    base64.b64decode(f["beforeBase64"], validate=True).hex(), f["existed"]])
assert got == expected, (got, expected)
)PY");
        // Contents are given in hex, so that raw bytes can be passed as JSON text and compared
        // exactly.
        const QJsonArray expected{
            QJsonArray{"t1", "/w/a.bin", "a.bin", QString::fromLatin1(binary.toHex()), true},
            QJsonArray{"t1", "/w/new.txt", "", "", false},
            QJsonArray{"t2", "/w/a.bin", "a.bin", QString::fromLatin1(QByteArray("second turn").toHex()), true},
        };
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), script, AgentCheckpointStore::storagePath(c),
                      QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact))});
        // Also false when the interpreter cannot be started, so a missing python3 fails the test
        // instead of skipping it.
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    }

    // A capture for a task without a checkpoint opens one by itself, so a write is recorded even
    // if beginTurn was not called.
    void captureWithoutCheckpointOpensOne()
    {
        const QString c = newConversation();
        QVERIFY(store()->checkpointIdForTask("t").isEmpty());
        store()->captureResolvedContent(c, "t", "/w/a.txt", "a.txt", "x", true);
        const QString id = store()->checkpointIdForTask("t");
        QVERIFY(!id.isEmpty());
        QCOMPARE(store()->latestCheckpointId(c), id);
        const AgentCheckpoint checkpoint = onlyCheckpoint(c);
        QCOMPARE(checkpoint.id, id);
        QCOMPARE(checkpoint.taskId, QStringLiteral("t"));
        QCOMPARE(checkpoint.files.size(), 1);
    }

    void idsThatNameNoFile_data()
    {
        QTest::addColumn<QString>("conversationId");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("empty") << "";
        // The explicit length of 3 keeps the zero character inside the string; without it the id
        // would end after "a".
        QTest::newRow("nul") << QString::fromUtf16(u"a\u0000b", 3);
        QTest::newRow("line feed") << "a\nb";
    }
    // An id that cannot serve as a file name gets an empty storage path. Its checkpoints must
    // still work in memory, and nothing may be written under a name derived from it.
    void idsThatNameNoFile()
    {
        QFETCH(QString, conversationId);
        QVERIFY(AgentCheckpointStore::storagePath(conversationId).isEmpty());
        const QDir folder(checkpointsFolder());
        // Files of other tests may already be in the folder, so it is compared with this listing
        // and not expected to be empty.
        const QStringList before = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString id = store()->beginTurn(conversationId, "t");
        store()->captureResolvedContent(conversationId, "t", "/w/a.txt", "a.txt", "x", true);
        // Kept in memory all the same.
        QVERIFY(store()->canRestore(id));
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // Taken as a path, "a/b" would have left a folder named "a" here.
        QVERIFY(!QFileInfo::exists(checkpointsFolder() + "/a"));
        QVERIFY(!QFileInfo::exists(QFileInfo(checkpointsFolder()).path() + "/.json"));
    }

    void corruptFileIsSetAsideAndLogged()
    {
        const QString c = newConversation();
        const QString path = AgentCheckpointStore::storagePath(c);
        // The store may not have written anything yet, for example when this test is run alone, so
        // the folder is made here.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // This is valid JSON with an array where an object is expected: a wrong shape has to
            // be treated as corrupt, not only text that does not parse.
            file.write("[\"not an object\"]");
        }
        // The spy has to exist before the next call, since that call loads the file and logs the
        // warning.
        QSignalSpy lines(AppLog::instance(), &AppLog::lineAppended);
        QVERIFY(store()->checkpointsForConversation(c).isEmpty());

        const QStringList aside = QDir(QFileInfo(path).path())
                                      .entryList({QFileInfo(path).fileName() + ".corrupt-*"});
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("\\.json\\.corrupt-\\d{14}$").match(aside.first()).hasMatch());
        // The bytes are moved and not lost: the renamed file still holds exactly what was found.
        QFile kept(QFileInfo(path).path() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("[\"not an object\"]"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().at(1).toString().contains("WARN"));
        QVERIFY(lines.first().at(1).toString().contains(aside.first()));

        // With the bad file out of the way, the conversation can be stored again under its usual
        // name, and the new file holds only the new checkpoint.
        store()->captureResolvedContent(c, "t", "/w/a.txt", "a.txt", "x", true);
        QCOMPARE(storedCheckpoints(c).size(), 1);
    }

    // Snapshots hold whole file contents, which can include secrets as in this .env, so group and
    // others get no access. The modes are compared exactly, and a single extra bit fails.
    void fileAndFolderAreTheOwnersAlone()
    {
        const QString c = newConversation();
        store()->captureResolvedContent(c, "t", "/w/.env", ".env", "SECRET=1", true);
        QCOMPARE(modeOf(AgentCheckpointStore::storagePath(c)), 0600);
        QCOMPARE(modeOf(checkpointsFolder()), 0700);
    }

    void threadsCapturingIntoOneConversation()
    {
        const QString c = newConversation();
        // Opened before the threads start, so that they all add to one existing checkpoint.
        store()->beginTurn(c, "t");
        constexpr int kThreads = 8;
        constexpr int kFiles = 25;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The id and the index are captured by value, because the loop goes on changing i
            // while the threads run.
            threads.emplace_back(QThread::create([c, i] {
                for (int j = 0; j < kFiles; ++j) {
                    // The names differ between threads and rounds, so no snapshot is dropped as a
                    // duplicate and 8 * 25 = 200 are expected.
                    const QString name = QStringLiteral("t%1-f%2.txt").arg(i).arg(j);
                    store()->captureResolvedContent(c, "t", "/w/" + name, name, name.toUtf8(),
                                                    true);
                }
            }));
            threads.back()->start();
        }
        // The counts below mean something only once every thread has finished. The time limit
        // turns a deadlock into a failed test.
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
        QCOMPARE(onlyCheckpoint(c).files.size(), kThreads * kFiles);
        // The file is checked as well as the memory: if an older list were written over a newer
        // one, fewer than 200 entries would be left on disk.
        const QJsonArray stored = storedCheckpoints(c);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).toObject().value("files").toArray().size(), kThreads * kFiles);
    }
};

// Runs under a plain QCoreApplication without a GUI; unlike the restore tests, these do not reach
// for the VorlixApp instance.
QTEST_GUILESS_MAIN(TestCheckpointStore)

#include "tst_checkpointstore.moc"
