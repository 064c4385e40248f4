// The in-memory file backend, and the rows it must answer as the local backend does.
#include "workspace/LocalFileBackend.h"
#include "workspace/MemoryFileBackend.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

using Mode = IFileBackend::WriteMode;
using Op = std::function<FileIoResult(IFileBackend &)>;
// QTest keeps column values in QVariant, so both function types have to be known to the meta-type
// system before addColumn and QFETCH can use them. The second is the Row alias of the
// sharedWithLocal functions; the parameter name there does not change the type.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(std::function<QString(IFileBackend &, const QString &)>)

namespace {

// The whole tree as text, node by node: kind, path, content and time.
QString dumpTree(const IFileBackend &backend, const QString &dir = QStringLiteral("/"))
{
    // Depth first: a folder's own line is followed by the lines of what it holds. The default
    // start "/" lies inside the workspace only while the root is "/", so callers that narrow or
    // clear the root put it back before they dump again.
    QString out;
    FileIoResult listed;
    // The first option brings in hidden names, so a stray dot file would show up in a comparison
    // as well.
    const QList<FileListEntry> entries = backend.list(dir, FileListOptions{true, true}, &listed);
    for (const FileListEntry &entry : entries) {
        out += entry.isDir ? QStringLiteral("D ") : QStringLiteral("F ");
        out += entry.path + QLatin1Char(' ') + entry.modified.toString(Qt::ISODateWithMs);
        // Hex keeps a line break inside a file from looking like a new entry. After its time,
        // /a.txt from seed() ends in 68656c6c6f, which is "hello".
        if (entry.isFile)
            out += QLatin1Char(' ') + QString::fromLatin1(backend.read(entry.path, 0, -1).data.toHex());
        out += QLatin1Char('\n');
        if (entry.isDir)
            out += dumpTree(backend, entry.path);
    }
    return out;
}

// Keeps the order of the listing, so comparing the result checks sorting as well as membership.
QStringList names(const QList<FileListEntry> &entries)
{
    QStringList out;
    for (const FileListEntry &entry : entries)
        out << entry.name;
    return out;
}

// The first signal argument is the changed path. The list keeps the order of emission and any
// repeats, so a comparison checks count and order together.
QStringList announced(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

// /a.txt "hello", /d/inner.txt "in", /d/sub/, /empty/
void seed(MemoryFileBackend &backend)
{
    // Needs a root of "/" set beforehand, or these paths are refused. The results are not looked
    // at here, so a failure shows up later in the calling test.
    backend.write(QStringLiteral("/a.txt"), "hello", Mode::Truncate);
    // /d does not exist yet at this point; write makes the missing parent itself, which is why no
    // mkdir comes before it.
    backend.write(QStringLiteral("/d/inner.txt"), "in", Mode::Truncate);
    backend.mkdir(QStringLiteral("/d/sub"), true);
    backend.mkdir(QStringLiteral("/empty"), false);
}

// A result in one line, to compare backends with each other and with what a row expects.
QString describe(const FileIoResult &r)
{
    // A failure is told by code and message alone; data or counts that came with it do not show.
    if (!r.ok)
        return QStringLiteral("fail %1: %2").arg(r.errorCode, r.errorMessage);
    QString out = QStringLiteral("ok");
    // An empty read at the end still prints "data= eof=1", while an empty result that is not at
    // the end adds nothing. That keeps writes, renames and removes down to a plain "ok".
    if (!r.data.isEmpty() || r.eof)
        out += QStringLiteral(" data=%1 eof=%2").arg(QString::fromLatin1(r.data), r.eof ? "1" : "0");
    if (r.bytesWritten)
        out += QStringLiteral(" written=%1").arg(r.bytesWritten);
    return out;
}

QString describe(const FileStat &s)
{
    // Without an error code the pattern leaves a blank at the end, which trimmed() takes off:
    // "absent nope.txt" for a missing file, "absent x path_outside_workspace" for a refused one.
    if (!s.exists)
        return QStringLiteral("absent %1 %2").arg(s.name, s.errorCode).trimmed();
    return QStringLiteral("%1 %2 size=%3")
        .arg(s.isDir ? "dir" : s.isFile ? "file" : "other", s.name)
        .arg(s.size);
}

} // namespace

// QTest runs the private slots as tests and fills a test's rows from the slot of the same name
// ending in _data. A test body runs once per row and builds its own backend, so nothing carries
// over from one row or test to the next.
class TestMemoryBackend : public QObject
{
    Q_OBJECT

private slots:
    void normalize_data();
    void normalize();
    void rootStat();
    void caseSensitiveNames();
    void refusals_data();
    void refusals();
    void removeNeedsRecursiveForFullFolder();
    void checkInside_data();
    void checkInside();
    void reads_data();
    void reads();
    void announcements_data();
    void announcements();
    void createdByTypeName();
    void noRootRefusesEveryPath();
    void concurrentWriters();
    void sharedWithLocal_data();
    void sharedWithLocal();
};

// Outer blanks go, a leading slash is added, "." and empty parts drop out, and ".." takes away the
// part before it or nothing at the root. In "a/../../up" the first ".." cancels "a", the second
// has nothing left to cancel, and "/up" remains.
void TestMemoryBackend::normalize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("empty") << "" << "/";
    QTest::newRow("dot") << "." << "/";
    QTest::newRow("blanks") << "   " << "/";
    QTest::newRow("relative with blanks") << " a/b " << "/a/b";
    QTest::newRow("double slash and dot-dot") << "a//b/../c" << "/a/c";
    QTest::newRow("absolute trailing slash") << "/x/./y/" << "/x/y";
    QTest::newRow("dot-dot above the root") << "/../z" << "/z";
    QTest::newRow("relative dot-dot above the root") << "a/../../up" << "/up";
}

void TestMemoryBackend::normalize()
{
    QFETCH(QString, path);
    QFETCH(QString, normalized);
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    // Nothing has been written yet, so stat has to report the normalized path for a node that does
    // not exist too.
    QCOMPARE(backend.stat(path).path, normalized);
    // The same node is reached whichever form is used.
    if (normalized != QLatin1String("/")) {
        // Written under the raw form and read back under the normalized one. Rows that come out as
        // "/" are skipped because the root cannot be written as a file.
        QVERIFY(backend.write(path, "x", Mode::Truncate).ok);
        QCOMPARE(backend.read(normalized, 0, -1).data, QByteArray("x"));
    }
}

void TestMemoryBackend::rootStat()
{
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    backend.write(QStringLiteral("/f.txt"), "abc", Mode::Truncate);
    const FileStat root = backend.stat(QStringLiteral("/"));
    QVERIFY(root.exists && root.isDir && !root.isFile);
    // The root has no last path part to use as a name, so it goes by ".".
    QCOMPARE(root.name, QStringLiteral("."));
    QCOMPARE(root.permissions, QStringLiteral("rwxr-xr-x"));
    // The missing slash is deliberate: a relative path is taken from the top of the tree.
    const FileStat file = backend.stat(QStringLiteral("f.txt"));
    QVERIFY(file.exists && file.isFile);
    QCOMPARE(file.size, 3);
    QCOMPARE(file.permissions, QStringLiteral("rw-r--r--"));
    // The file was written once, so its two times must be identical and not merely close.
    QCOMPARE(file.created, file.modified);
    QCOMPARE(file.modified.timeSpec(), Qt::UTC);
    QCOMPARE(file.canonicalPath, QStringLiteral("/f.txt"));
}

void TestMemoryBackend::caseSensitiveNames()
{
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    // ExclusiveNew makes the next line a real check: if names were matched without case, writing
    // /README would fail with already_exists.
    QVERIFY(backend.write(QStringLiteral("/Readme"), "1", Mode::ExclusiveNew).ok);
    QVERIFY(backend.write(QStringLiteral("/README"), "2", Mode::ExclusiveNew).ok);
    QVERIFY(backend.write(QStringLiteral("/b"), "3", Mode::Truncate).ok);
    QVERIFY(backend.write(QStringLiteral("/A"), "4", Mode::Truncate).ok);
    QVERIFY(backend.mkdir(QStringLiteral("/m"), false).ok);
    QVERIFY(backend.write(QStringLiteral("/.git"), "5", Mode::Truncate).ok);
    QCOMPARE(backend.read(QStringLiteral("/Readme"), 0, -1).data, QByteArray("1"));
    QCOMPARE(backend.read(QStringLiteral("/README"), 0, -1).data, QByteArray("2"));
    // A third spelling that was not written must not find either of the two files.
    QVERIFY(!backend.stat(QStringLiteral("/readme")).exists);

    FileIoResult listed;
    // Case-insensitive order, folders among the files, hidden names left out.
    QCOMPARE(names(backend.list(QStringLiteral("/"), FileListOptions(), &listed)),
             (QStringList{"A", "b", "m", "README", "Readme"}));
    QVERIFY(listed.ok);
    // The first option shows hidden names. A null result pointer is accepted when the caller does
    // not care about the outcome.
    QCOMPARE(names(backend.list(QStringLiteral("/"), FileListOptions{true, false}, nullptr)),
             (QStringList{".git", "A", "b", "m", "README", "Readme"}));
}

void TestMemoryBackend::refusals_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // Taking an Op turns the lambda into the exact column type; QTest rejects a value whose type
    // differs from its column's, and a bare lambda has a type of its own.
    const auto row = [](const char *name, Op op, const char *code, const char *message) {
        QTest::newRow(name) << op << QString::fromLatin1(code) << QString::fromLatin1(message);
    };
    const char *rootProtected = "Cannot move the filesystem root";
    const char *isDirectory = "Cannot write to a directory path";
    row("remove root", [](IFileBackend &b) { return b.remove("/", true); }, "root_protected",
        "Cannot delete the filesystem root");
    // " . " normalizes to "/", so the protection has to look at the normalized path and not at the
    // text passed in.
    row("remove dot", [](IFileBackend &b) { return b.remove(" . ", true); }, "root_protected",
        "Cannot delete the filesystem root");
    row("write root", [](IFileBackend &b) { return b.write("/", "x", Mode::Truncate); },
        "is_directory", isDirectory);
    row("write empty path", [](IFileBackend &b) { return b.write("", "x", Mode::Atomic); },
        "is_directory", isDirectory);
    row("write blanks", [](IFileBackend &b) { return b.write("  ", "x", Mode::ExclusiveNew); },
        "is_directory", isDirectory);
    row("write folder", [](IFileBackend &b) { return b.write("/d", "x", Mode::Truncate); },
        "is_directory", isDirectory);
    row("copy onto root", [](IFileBackend &b) { return b.copyFile("/a.txt", "."); },
        "is_directory", isDirectory);
    row("copy onto folder", [](IFileBackend &b) { return b.copyFile("/a.txt", "/d"); },
        "is_directory", isDirectory);
    // copyFile takes files alone; an existing folder as the source is answered just like a missing
    // one.
    row("copy a folder", [](IFileBackend &b) { return b.copyFile("/d", "/x"); }, "not_found",
        "Source not found");
    row("rename root", [](IFileBackend &b) { return b.rename("/", "/moved"); },
        "root_protected", rootProtected);
    // An empty destination normalizes to "/", so this counts as moving onto the root and not as a
    // missing argument.
    row("rename onto root", [](IFileBackend &b) { return b.rename("/a.txt", ""); },
        "root_protected", rootProtected);
    row("rename into itself", [](IFileBackend &b) { return b.rename("/d", "/d/sub/d"); },
        "invalid_destination", "Cannot move a folder into itself");
    // None of the folders in between exist. The check has to come before parents are made, or the
    // refused move would leave /d/new behind and the tree comparison in refusals() would fail.
    row("rename into itself, new parents",
        [](IFileBackend &b) { return b.rename("d", "/d/new/deeper/d"); }, "invalid_destination",
        "Cannot move a folder into itself");
    // rename does not replace an existing file, whereas copyFile does, as the "copy onto existing"
    // row shows.
    row("rename onto existing", [](IFileBackend &b) { return b.rename("/a.txt", "/d/inner.txt"); },
        "already_exists", "Destination already exists");
    row("rename missing", [](IFileBackend &b) { return b.rename("/nope", "/x"); }, "not_found",
        "Source not found");
    // /a.txt would have to become a folder to hold x. The error names the file in the way, not a
    // missing parent.
    row("write through a file",
        [](IFileBackend &b) { return b.write("/a.txt/x/y.txt", "x", Mode::Truncate); }, "is_file",
        "A file already exists at this path");
    row("mkdir through a file", [](IFileBackend &b) { return b.mkdir("/a.txt/y", true); },
        "is_file", "A file already exists at this path");
    row("rename below a file", [](IFileBackend &b) { return b.rename("/empty", "/a.txt/e"); },
        "is_file", "A file already exists at this path");
    // With false the parent must already be there. The announcements write row goes the other way:
    // write makes its parents unasked.
    row("mkdir without parents", [](IFileBackend &b) { return b.mkdir("/x/y", false); },
        "path_not_found", "Parent directory does not exist");
    row("exclusive onto a file",
        [](IFileBackend &b) { return b.write("/a.txt", "new", Mode::ExclusiveNew); },
        "already_exists", "Path already exists");
    row("remove full folder", [](IFileBackend &b) { return b.remove("/d", false); }, "io_error",
        "Could not remove directory");
    // A folder has no content to read, so it gets the same answer as a path that does not exist.
    row("read a folder", [](IFileBackend &b) { return b.read("/d", 0, -1); }, "io_error",
        "File not found");
    row("read missing", [](IFileBackend &b) { return b.read("/nope", 0, -1); }, "io_error",
        "File not found");
    // list returns entries and reports its outcome through the pointer, so the lambda hands that
    // result back to fit the shape of Op.
    row("list a file", [](IFileBackend &b) {
        FileIoResult r;
        b.list("/a.txt", FileListOptions(), &r);
        return r;
    }, "not_a_directory", "Path is not a directory");
}

// A refused operation changes nothing and announces nothing.
void TestMemoryBackend::refusals()
{
    QFETCH(Op, op);
    QFETCH(QString, code);
    QFETCH(QString, message);
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    seed(backend);
    // The dump carries times as well as content, so an operation that fails after touching an
    // entry can be noticed too.
    const QString before = dumpTree(backend);
    // Attached after seed(), so that the signals from building the tree are not counted.
    QSignalSpy spy(&backend, &IFileBackend::entryChanged);
    const FileIoResult result = op(backend);
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
    QCOMPARE(dumpTree(backend), before);
    QCOMPARE(spy.count(), 0);
}

void TestMemoryBackend::removeNeedsRecursiveForFullFolder()
{
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    seed(backend);
    // The refusal must be complete: the file inside is still there afterwards, not removed on the
    // way to the error.
    QVERIFY(!backend.remove(QStringLiteral("/d"), false).ok);
    QVERIFY(backend.stat(QStringLiteral("/d/inner.txt")).exists);
    // The same non-recursive call succeeds here because the folder holds nothing.
    QVERIFY(backend.remove(QStringLiteral("/empty"), false).ok);
    QVERIFY(!backend.stat(QStringLiteral("/empty")).exists);
    QVERIFY(backend.remove(QStringLiteral("/d"), true).ok);
    QVERIFY(!backend.stat(QStringLiteral("/d")).exists);
    QVERIFY(!backend.stat(QStringLiteral("/d/inner.txt")).exists);
    // Gone is gone: removing again succeeds with nothing done.
    QVERIFY(backend.remove(QStringLiteral("/d"), false).ok);
    // Trash is a recursive remove.
    backend.write(QStringLiteral("/t/x/y.txt"), "y", Mode::Truncate);
    QVERIFY(backend.moveToTrash(QStringLiteral("/t")).ok);
    QVERIFY(!backend.stat(QStringLiteral("/t")).exists);
}

// The workspace root is /ws in these rows. "/wsx/a.txt" starts with the same letters, so a plain
// prefix test would let it in, and "/ws/../other" shows that ".." is resolved before the check.
void TestMemoryBackend::checkInside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("the root itself") << "/ws" << true;
    QTest::newRow("below the root") << "/ws/sub" << true;
    QTest::newRow("relative form of the root") << " ws/ " << true;
    QTest::newRow("other folder") << "/other" << false;
    QTest::newRow("name sharing the prefix") << "/wsx/a.txt" << false;
    QTest::newRow("climbing out") << "/ws/../other" << false;
    QTest::newRow("tree root") << "/" << false;
}

void TestMemoryBackend::checkInside()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    // Both folders are made while the root is still "/"; once it is /ws, writing to /other would
    // be refused.
    backend.write(QStringLiteral("/ws/a.txt"), "a", Mode::Truncate);
    backend.write(QStringLiteral("/other/o.txt"), "o", Mode::Truncate);
    const QString before = dumpTree(backend);
    // The root goes through the same trimming and slash handling as a path, and root() gives back
    // the normalized form.
    backend.setRoot(QStringLiteral(" /ws/ "));
    QCOMPARE(backend.root(), QStringLiteral("/ws"));

    const QString outside = QStringLiteral("path_outside_workspace");
    const FileStat s = backend.stat(path);
    // /ws/sub does not exist, yet its code must be empty: a missing node is no error for stat,
    // only one outside the root is.
    QCOMPARE(s.errorCode, inside ? QString() : outside);
    FileIoResult listed;
    backend.list(path, FileListOptions(), &listed);
    // Looks for this one code instead of ok, because listing /ws/sub fails for another reason: the
    // folder is not there.
    QCOMPARE(listed.errorCode == outside, !inside);
    // Watching depends on the path being inside the root, not on its existence: the /ws/sub row
    // must succeed too.
    QCOMPARE(backend.watch(path).ok, inside);
    // The tree root already ends in a slash, so it gets its target spelled out instead of "//f".
    const QString target = path.trimmed() == QLatin1String("/") ? QStringLiteral("/f") : path + "/f";
    const FileIoResult written = backend.write(target, "w", Mode::Truncate);
    QCOMPARE(written.ok, inside);
    if (!inside) {
        QCOMPARE(written.errorMessage, QStringLiteral("Path escapes the workspace root"));
        // One end inside the root is not enough: here the destination is outside, and in the copy
        // below it is the source.
        QCOMPARE(backend.rename(QStringLiteral("/ws/a.txt"), target).errorCode, outside);
        QCOMPARE(backend.copyFile(target, QStringLiteral("/ws/c.txt")).errorCode, outside);
        QCOMPARE(backend.remove(path, true).errorCode, outside);
        // Widened again so that the dump covers the same tree as the one taken before. Rows inside
        // the root skip this, since their write did change the tree.
        backend.setRoot(QStringLiteral("/"));
        QCOMPARE(dumpTree(backend), before);
    }
}

// The file is ten bytes long, and eof means that the range reaches its end: 3 + 2 = 5 stops short,
// 6 + 4 = 10 does not. A length of -1 reads to the end. An offset of -5 counts as 0 without
// shortening the length, so three bytes still come back. The qint64 casts make the values match
// the column type.
void TestMemoryBackend::reads_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("eof");
    QTest::newRow("whole") << qint64(0) << qint64(-1) << QByteArray("0123456789") << true;
    QTest::newRow("exact length") << qint64(0) << qint64(10) << QByteArray("0123456789") << true;
    QTest::newRow("head") << qint64(0) << qint64(4) << QByteArray("0123") << false;
    QTest::newRow("middle") << qint64(3) << qint64(2) << QByteArray("34") << false;
    QTest::newRow("up to the end") << qint64(6) << qint64(4) << QByteArray("6789") << true;
    QTest::newRow("beyond the end") << qint64(8) << qint64(5) << QByteArray("89") << true;
    QTest::newRow("at the end") << qint64(10) << qint64(3) << QByteArray() << true;
    QTest::newRow("past the end") << qint64(11) << qint64(1) << QByteArray() << true;
    QTest::newRow("before the start") << qint64(-5) << qint64(3) << QByteArray("012") << false;
    QTest::newRow("zero length") << qint64(2) << qint64(0) << QByteArray() << false;
}

void TestMemoryBackend::reads()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(QByteArray, data);
    QFETCH(bool, eof);
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    backend.write(QStringLiteral("/n.txt"), "0123456789", Mode::Truncate);
    const FileIoResult r = backend.read(QStringLiteral("/n.txt"), offset, length);
    // Ranges at or past the end succeed as well, with no data and eof set.
    QVERIFY(r.ok);
    QCOMPARE(r.data, data);
    QCOMPARE(r.eof, eof);
}

// Paths are announced in normalized form, so "n/x.txt" becomes "/n/x.txt". Parents made on the
// way, such as /n, /m and /c, get no announcement of their own.
void TestMemoryBackend::announcements_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("write") << Op([](IFileBackend &b) { return b.write("n/x.txt", "x", Mode::Truncate); })
                           << QStringList{"/n/x.txt"};
    // An existing folder is still announced although the call had nothing to create, so listeners
    // cannot take an announcement as proof of a new entry.
    QTest::newRow("mkdir existing") << Op([](IFileBackend &b) { return b.mkdir("/d/", false); })
                                    << QStringList{"/d"};
    QTest::newRow("rename: source, then destination")
        << Op([](IFileBackend &b) { return b.rename("/a.txt", "/m/b.txt"); })
        << QStringList{"/a.txt", "/m/b.txt"};
    // Both spellings name one node. The call succeeds and stays silent, and does not run into the
    // refusal for an existing destination.
    QTest::newRow("rename onto itself") << Op([](IFileBackend &b) { return b.rename("/a.txt", "a.txt"); })
                                        << QStringList();
    QTest::newRow("copy") << Op([](IFileBackend &b) { return b.copyFile("/a.txt", "/c/a.txt"); })
                          << QStringList{"/c/a.txt"};
    // One announcement stands for the whole folder; a listener has to work out for itself that
    // /d/inner.txt and /d/sub went with it.
    QTest::newRow("remove") << Op([](IFileBackend &b) { return b.remove("/d", true); })
                            << QStringList{"/d"};
    QTest::newRow("remove missing") << Op([](IFileBackend &b) { return b.remove("/nope", false); })
                                    << QStringList();
    QTest::newRow("watch") << Op([](IFileBackend &b) { return b.watch("/a.txt"); }) << QStringList();
}

void TestMemoryBackend::announcements()
{
    QFETCH(Op, op);
    QFETCH(QStringList, paths);
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    seed(backend);
    QSignalSpy spy(&backend, &IFileBackend::entryChanged);
    QVERIFY(op(backend).ok);
    // Compared straight after the call with no event loop in between, so a change made on the
    // backend's own thread has to be announced before the call returns.
    QCOMPARE(announced(spy), paths);

    // From another thread the announcement arrives on the backend's own thread.
    spy.clear();
    QThread *announcedOn = nullptr;
    // A direct connection runs the lambda on the thread that emits, so it records where the signal
    // came from. A queued one would run it on this thread in any case and prove nothing.
    connect(&backend, &IFileBackend::entryChanged, this,
            [&announcedOn]() { announcedOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::unique_ptr<QThread> worker(QThread::create(
        [&backend]() { backend.write(QStringLiteral("/from/worker.txt"), "w", Mode::Truncate); }));
    worker->start();
    // The worker finishes while this thread is blocked, so the write must not wait for this thread
    // to handle an event.
    QVERIFY(worker->wait(5000));
    // This comparison keeps processing events until it holds or times out. The announcement handed
    // over from the worker needs that to arrive; a plain QCOMPARE would look too early.
    QTRY_COMPARE(announced(spy), QStringList{"/from/worker.txt"});
    QCOMPARE(announcedOn, QThread::currentThread());
}

void TestMemoryBackend::createdByTypeName()
{
    // The lookup by name finds the type only if its pointer has been registered with the meta-type
    // system under this exact spelling.
    const QMetaType type = QMetaType::fromName("MemoryFileBackend*");
    QVERIFY(type.isValid());
    const QMetaObject *meta = type.metaObject();
    QVERIFY(meta);
    // newInstance() needs an invokable constructor that takes no arguments and gives null without
    // one, which the cast below would then turn into a failed check.
    std::unique_ptr<QObject> made(meta->newInstance());
    auto *backend = qobject_cast<MemoryFileBackend *>(made.get());
    QVERIFY(backend);
    // The unique_ptr is to be the sole owner, so the new object must not come with a parent that
    // would delete it as well.
    QVERIFY(!backend->parent());
    QVERIFY(!backend->isRemote());
    backend->setRoot(QStringLiteral("/"));
    QVERIFY(backend->write(QStringLiteral("/hello.txt"), "hi", Mode::Truncate).ok);
    QCOMPARE(backend->read(QStringLiteral("/hello.txt"), 0, -1).data, QByteArray("hi"));
}

// Without a root nothing is inside, as with the local backend: every path is refused and
// nothing is made.
void TestMemoryBackend::noRootRefusesEveryPath()
{
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    seed(backend);
    const QString before = dumpTree(backend);
    // Unlike a path, a root of " . " does not turn into "/": it counts as no root, the same as a
    // null string. The earlier root has to be forgotten in both cases.
    for (const QString &root : {QString(), QStringLiteral(" . ")}) {
        backend.setRoot(root);
        const QString outside = QStringLiteral("path_outside_workspace");
        QCOMPARE(backend.stat(QStringLiteral("/a.txt")).errorCode, outside);
        QCOMPARE(backend.read(QStringLiteral("/a.txt"), 0, -1).errorCode, outside);
        FileIoResult listed;
        // An empty list alone could also mean an empty folder, so the code is checked next to it.
        QVERIFY(backend.list(QStringLiteral("/d"), FileListOptions(), &listed).isEmpty());
        QCOMPARE(listed.errorCode, outside);
        QCOMPARE(backend.write(QStringLiteral("/new.txt"), "x", Mode::Truncate).errorCode, outside);
        QCOMPARE(backend.mkdir(QStringLiteral("/made"), true).errorCode, outside);
        QCOMPARE(backend.remove(QStringLiteral("/d"), true).errorCode, outside);
        QCOMPARE(backend.rename(QStringLiteral("/a.txt"), QStringLiteral("/b.txt")).errorCode, outside);
    }
    // Without a root the dump itself would be refused and come out empty, so "/" is restored
    // before comparing.
    backend.setRoot(QStringLiteral("/"));
    QCOMPARE(dumpTree(backend), before);
}

// Four threads write, move, copy and remove in folders of their own and one shared folder;
// afterwards the tree holds exactly what each thread's last steps left.
void TestMemoryBackend::concurrentWriters()
{
    MemoryFileBackend backend;
    backend.setRoot(QStringLiteral("/"));
    constexpr int kThreads = 4;
    constexpr int kFiles = 150;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it before the threads run. The backend is
        // shared by reference and is declared before the threads, so it outlives them.
        threads.emplace_back(QThread::create([&backend, t]() {
            const QString own = QStringLiteral("/t%1").arg(t);
            for (int i = 0; i < kFiles; ++i) {
                const QString name = QStringLiteral("%1/f%2").arg(own).arg(i);
                // The content names its writer and file: thread 2 writes 2007 into f7. With i
                // below 1000 no two files share a value, so a mixed-up file would be noticed.
                backend.write(name, QByteArray::number(t * 1000 + i), Mode::Atomic);
                // The threads make the same folder over and over; this works because mkdir on an
                // existing folder succeeds.
                backend.mkdir(QStringLiteral("/shared/common"), true);
                backend.write(QStringLiteral("/shared/common/last"), QByteArray::number(t),
                              Mode::Truncate);
                // Files fall into three groups by i: f0, f3 and so on move away, f1, f4 and so on
                // stay and are also copied, and f2, f5 and so on just stay.
                if (i % 3 == 0)
                    backend.rename(name, QStringLiteral("%1/moved/g%2").arg(own).arg(i));
                else if (i % 3 == 1)
                    backend.copyFile(name, QStringLiteral("/shared/c%1-%2").arg(t).arg(i));
                backend.list(QStringLiteral("/shared"), FileListOptions(), nullptr);
                // Looks at a file of the next thread, which may or may not exist yet. The answer
                // is ignored; the point is reading while others write.
                backend.stat(QStringLiteral("/t%1/f%2").arg((t + 1) % kThreads).arg(i));
                // Removes the copy of five steps before, if there was one. At i = 15 that is the
                // copy made at i = 10; at i = 5 it is number 0, which was moved and not copied, so
                // the call finds nothing and still succeeds. Copy 145 stays, as i ends at 149.
                if (i % 5 == 0)
                    backend.remove(QStringLiteral("/shared/c%1-%2").arg(t).arg(i - 5), false);
            }
        }));
    }
    // Started in a loop of their own, once all are built, so that their work overlaps as much as
    // possible.
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(30000));

    for (int t = 0; t < kThreads; ++t) {
        int plain = 0;
        int moved = 0;
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray expected = QByteArray::number(t * 1000 + i);
            if (i % 3 == 0) {
                QCOMPARE(backend.read(QStringLiteral("/t%1/moved/g%2").arg(t).arg(i), 0, -1).data,
                         expected);
                ++moved;
            } else {
                QCOMPARE(backend.read(QStringLiteral("/t%1/f%2").arg(t).arg(i), 0, -1).data,
                         expected);
                ++plain;
            }
        }
        // Of the 150 files 50 were moved, which leaves 100 plain ones; the extra one is the folder
        // "moved" itself. Copying leaves its source in place, so copied files count as plain.
        QCOMPARE(backend.list(QStringLiteral("/t%1").arg(t), FileListOptions(), nullptr).size(),
                 plain + 1);
        QCOMPARE(backend.list(QStringLiteral("/t%1/moved").arg(t), FileListOptions(), nullptr).size(),
                 moved);
    }
    const QByteArray last = backend.read(QStringLiteral("/shared/common/last"), 0, -1).data;
    // Any of the threads may have written last, so one digit from 0 to 3 is all that can be
    // expected; more or fewer bytes would mean a torn write.
    QVERIFY(last.size() == 1 && last.at(0) >= '0' && last.at(0) < '0' + kThreads);
    // Every copy that was not removed again is whole.
    for (const FileListEntry &entry : backend.list(QStringLiteral("/shared"), FileListOptions(), nullptr)) {
        // The folder "common" sits among the copies and has a name that does not parse.
        if (!entry.isFile)
            continue;
        // The name leads back to the content: "c2-7" loses its "c", splits into 2 and 7, and must
        // hold 2 * 1000 + 7 = 2007.
        const QStringList parts = entry.name.mid(1).split(QLatin1Char('-'));
        QCOMPARE(backend.read(entry.path, 0, -1).data,
                 QByteArray::number(parts.at(0).toInt() * 1000 + parts.at(1).toInt()));
    }
}

void TestMemoryBackend::sharedWithLocal_data()
{
    // Steps of a row sit in a braced list, which runs them in order.
    // Each row runs on a tree holding a.txt "hello", d/b.txt "bee", d/c.txt "sea", d/.h "h",
    // empty/ below the root, and describes the outcome (and what is on disk after it) in one
    // line; both backends must give that line.
    using Row = std::function<QString(IFileBackend &, const QString &root)>;
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("expected");
    // The rows capture this helper by value, because they run after this function has returned and
    // a reference to it would dangle.
    const auto at = [](const QString &root, const char *rel) { return root + '/' + rel; };

    QTest::newRow("stat file") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.stat(at(r, "a.txt")));
    }) << "file a.txt size=5";
    // A disk can give a folder a size of its own; both backends have to report 0 for the line to
    // match.
    QTest::newRow("stat folder") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.stat(at(r, "d")));
    }) << "dir d size=0";
    QTest::newRow("stat missing") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.stat(at(r, "nope.txt")));
    }) << "absent nope.txt";
    // A sibling whose name begins with the root's name. It exists in both trees, so the refusal
    // comes from the root check and not from a missing folder.
    QTest::newRow("stat outside") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.stat(r + "-other/x"));
    }) << "absent x path_outside_workspace";
    QTest::newRow("list files") << Row([=](IFileBackend &b, const QString &r) {
        FileIoResult io;
        const QString listed = names(b.list(at(r, "d"), FileListOptions(), &io)).join(',');
        return listed + ' ' + describe(io);
    }) << "b.txt,c.txt ok";
    QTest::newRow("list with hidden") << Row([=](IFileBackend &b, const QString &r) {
        FileIoResult io;
        return names(b.list(at(r, "d"), FileListOptions{true, false}, &io)).join(',');
    }) << ".h,b.txt,c.txt";
    // The count is joined with the outcome because a failed listing would be just as empty.
    QTest::newRow("list empty folder") << Row([=](IFileBackend &b, const QString &r) {
        FileIoResult io;
        const qsizetype count = b.list(at(r, "empty"), FileListOptions(), &io).size();
        return QString::number(count) + ' ' + describe(io);
    }) << "0 ok";
    QTest::newRow("list a file") << Row([=](IFileBackend &b, const QString &r) {
        FileIoResult io;
        b.list(at(r, "a.txt"), FileListOptions(), &io);
        return describe(io);
    }) << "fail not_a_directory: Path is not a directory";
    // Entries carry full paths, and the disk root differs from run to run, so it is replaced by a
    // fixed word before comparing.
    QTest::newRow("list paths") << Row([=](IFileBackend &b, const QString &r) {
        const QList<FileListEntry> e = b.list(at(r, "d"), FileListOptions(), nullptr);
        return e.isEmpty() ? QString() : QString(e.first().path).replace(r, "<root>");
    }) << "<root>/d/b.txt";
    QTest::newRow("read whole") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.read(at(r, "a.txt"), 0, -1));
    }) << "ok data=hello eof=1";
    QTest::newRow("read range") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.read(at(r, "a.txt"), 1, 2));
    }) << "ok data=el eof=0";
    // "hello" has five bytes, so 3 + 2 ends exactly at the end and eof is set without reading
    // beyond it.
    QTest::newRow("read to the end") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.read(at(r, "a.txt"), 3, 2));
    }) << "ok data=lo eof=1";
    QTest::newRow("read past the end") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.read(at(r, "a.txt"), 9, 1));
    }) << "ok data= eof=1";
    QTest::newRow("write with new parents") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.write(at(r, "n/m/x.txt"), "new", Mode::Truncate)),
                           describe(b.read(at(r, "n/m/x.txt"), 0, -1))}.join(" / ");
    }) << "ok written=3 / ok data=new eof=1";
    QTest::newRow("write replaces") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.write(at(r, "a.txt"), "bye", Mode::Atomic)),
                           describe(b.read(at(r, "a.txt"), 0, -1))}.join(" / ");
    }) << "ok written=3 / ok data=bye eof=1";
    // The second step shows that the refused write left the old content alone.
    QTest::newRow("write exclusive onto a file") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.write(at(r, "a.txt"), "x", Mode::ExclusiveNew)),
                           describe(b.read(at(r, "a.txt"), 0, -1))}.join(" / ");
    }) << "fail already_exists: Path already exists / ok data=hello eof=1";
    QTest::newRow("write exclusive new") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.write(at(r, "fresh.txt"), "x", Mode::ExclusiveNew));
    }) << "ok written=1";
    // The text begins with the root, but resolving ".." lands beside it, so the path counts as
    // outside.
    QTest::newRow("write outside") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.write(r + "/../escape.txt", "x", Mode::Truncate));
    }) << "fail path_outside_workspace: Path escapes the workspace root";
    // The folder "moved" does not exist beforehand; rename makes the missing parents of its
    // destination as write does.
    QTest::newRow("rename file into new folder") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.rename(at(r, "a.txt"), at(r, "moved/a2.txt"))),
                           describe(b.stat(at(r, "a.txt"))),
                           describe(b.read(at(r, "moved/a2.txt"), 0, -1))}.join(" / ");
    }) << "ok / absent a.txt / ok data=hello eof=1";
    QTest::newRow("rename folder") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.rename(at(r, "d"), at(r, "e"))),
                           describe(b.read(at(r, "e/c.txt"), 0, -1))}.join(" / ");
    }) << "ok / ok data=sea eof=1";
    QTest::newRow("rename outside") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.rename(at(r, "a.txt"), r + "-other/a.txt"));
    }) << "fail path_outside_workspace: Path escapes the workspace root";
    // The third step makes sure that the source survives, which sets a copy apart from a move.
    QTest::newRow("copy onto existing") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.copyFile(at(r, "a.txt"), at(r, "d/b.txt"))),
                           describe(b.read(at(r, "d/b.txt"), 0, -1)),
                           describe(b.read(at(r, "a.txt"), 0, -1))}.join(" / ");
    }) << "ok / ok data=hello eof=1 / ok data=hello eof=1";
    QTest::newRow("copy into new folder") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.copyFile(at(r, "d/c.txt"), at(r, "x/y/c.txt"))),
                           describe(b.read(at(r, "x/y/c.txt"), 0, -1))}.join(" / ");
    }) << "ok / ok data=sea eof=1";
    QTest::newRow("mkdir existing") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.mkdir(at(r, "d"), false));
    }) << "ok";
    QTest::newRow("remove empty folder") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.remove(at(r, "empty"), false)),
                           describe(b.stat(at(r, "empty")))}.join(" / ");
    }) << "ok / absent empty";
    QTest::newRow("remove missing") << Row([=](IFileBackend &b, const QString &r) {
        return describe(b.remove(at(r, "nope"), false));
    }) << "ok";
    // Asks for a file whose folder is gone too; the answer is still a plain "absent" without an
    // error code.
    QTest::newRow("remove folder recursively") << Row([=](IFileBackend &b, const QString &r) {
        return QStringList{describe(b.remove(at(r, "d"), true)),
                           describe(b.stat(at(r, "d/b.txt")))}.join(" / ");
    }) << "ok / absent b.txt";
}

void TestMemoryBackend::sharedWithLocal()
{
    using Row = std::function<QString(IFileBackend &, const QString &root)>;
    QFETCH(Row, row);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary folder may be reached through a link, so its real path is used; otherwise
    // paths reported by the backend might not start with this text. The root sits one level down
    // so that "-other" and "../escape.txt" still fall inside the temporary folder.
    const QString diskRoot = QDir(dir.path()).canonicalPath() + QStringLiteral("/ws");
    const QList<QPair<QString, QByteArray>> files{
        {"a.txt", "hello"}, {"d/b.txt", "bee"}, {"d/c.txt", "sea"}, {"d/.h", "h"}};
    // QFile does not create folders, so d has to exist before the files are opened; empty has no
    // file that would bring it about.
    QVERIFY(QDir().mkpath(diskRoot + "/d") && QDir().mkpath(diskRoot + "/empty"));
    QVERIFY(QDir().mkpath(diskRoot + "-other"));
    for (const auto &[name, bytes] : files) {
        // The file object ends with its loop step, which flushes and closes it, so the bytes are
        // on disk before a backend reads them.
        QFile f(diskRoot + '/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Declared before the local backend, which is given a reference to it, so that it is destroyed
    // after it.
    WorkspaceWatch watch;
    LocalFileBackend local(watch);
    local.setRoot(diskRoot);

    MemoryFileBackend memory;
    // The full tree is open at first, so that /ws-other can be made next to the later root; the
    // root is narrowed to /ws when everything is in place.
    memory.setRoot(QStringLiteral("/"));
    const QString memoryRoot = QStringLiteral("/ws");
    for (const auto &[name, bytes] : files)
        QVERIFY(memory.write(memoryRoot + '/' + name, bytes, Mode::Truncate).ok);
    QVERIFY(memory.mkdir(memoryRoot + "/empty", false).ok);
    QVERIFY(memory.mkdir(memoryRoot + "-other", false).ok);
    memory.setRoot(memoryRoot);

    // Compared with the written expectation and not just with each other, so both backends being
    // wrong in the same way still fails. The trees are separate, so what a row changes in one does
    // not reach the other.
    QCOMPARE(row(local, diskRoot), expected);
    QCOMPARE(row(memory, memoryRoot), expected);
}

// No display is needed, but a core application is: its event handling delivers the queued
// announcement from the worker thread. The include below is there because the Q_OBJECT class is
// declared in a source file, whose moc output has to be compiled along with it.
QTEST_GUILESS_MAIN(TestMemoryBackend)
#include "tst_memorybackend.moc"
