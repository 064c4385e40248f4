/*
 * Checks what a recorded disk version says about a file after another writer has acted on it. The
 * table-driven test saves a file through DocumentIo, states it, builds a DiskVersion from that
 * stat and the written bytes, changes the disk directly and then asks compare for a verdict. The
 * version has to be recorded before the change, because later steps shift or restore the time
 * stored in it. The other test records a version over only the first bytes of a large file.
 */
#include "workspace/DiskVersion.h"
#include "workspace/DocumentIo.h"
#include "workspace/LocalFileBackend.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

// Past the size the editor opens, so a save that crossed it is hashed whole.
constexpr qint64 kPastLimit = 2097152 + 9;

// The pattern is 13 bytes long, so the loop can overshoot and truncate cuts back to the exact
// size. For 40 bytes it appends four copies (52 bytes) and keeps three whole lines plus one "l".
QByteArray lines(qint64 size)
{
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append("line of text\n");
    bytes.truncate(size);
    return bytes;
}

// ReadWrite without Truncate keeps the content, so only the time moves. It would also create a
// missing file, so call this once the file exists.
bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// Another writer's change, made straight on the disk.
enum class Action { Nothing, Touch, Rewrite, SameSizeOtherBytes, LastByteOtherTimeBack, Remove, ReplaceByLink,
                    FolderByLink };

} // namespace

// Test columns travel as QVariant, so both enums are declared to the meta-type system; the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(DiskChange)

// A version recorded the way the editor records it (written through the document's io,
// then stated), and what a compare says after another writer acted.
class TestDiskVersion : public QObject
{
    Q_OBJECT
private slots:
    void compareAfterWrite_data();
    void compareAfterWrite();
    void partOfFileHashed();
};

// Values must match the columns in order and exact type, hence qint64(40): a plain int would not
// fit the "size" column.
void TestDiskVersion::compareAfterWrite_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Action>("action");
    QTest::addColumn<DiskChange>("expected");
    QTest::newRow("unchanged") << qint64(40) << Action::Nothing << DiskChange::None;
    QTest::newRow("touch alone") << qint64(40) << Action::Touch << DiskChange::Touched;
    QTest::newRow("other writer") << qint64(40) << Action::Rewrite << DiskChange::Changed;
    QTest::newRow("same size other bytes, time put back")
        << qint64(40) << Action::SameSizeOtherBytes << DiskChange::Changed;
    QTest::newRow("removed") << qint64(40) << Action::Remove << DiskChange::Removed;
    // A link in place of the file itself is told apart from a link higher up the path, which gives
    // Refused.
    QTest::newRow("replaced by a link") << qint64(40) << Action::ReplaceByLink << DiskChange::Link;
    QTest::newRow("a folder on the way replaced by a link")
        << qint64(40) << Action::FolderByLink << DiskChange::Refused;
    QTest::newRow("past the open limit, unchanged") << kPastLimit << Action::Nothing << DiskChange::None;
    QTest::newRow("past the open limit, touch alone") << kPastLimit << Action::Touch << DiskChange::Touched;
    QTest::newRow("past the open limit, last byte other, time put back")
        << kPastLimit << Action::LastByteOtherTimeBack << DiskChange::Changed;
}

void TestDiskVersion::compareAfterWrite()
{
    QFETCH(qint64, size);
    QFETCH(Action, action);
    QFETCH(DiskChange, expected);

    TestSupport::TempWorkspace tmp;
    QVERIFY(tmp.mkdir(QStringLiteral("ws/sub")));
    const QString root = tmp.path(QStringLiteral("ws"));
    const QString path = tmp.path(QStringLiteral("ws/sub/b.txt"));
    auto backend = std::make_shared<LocalFileBackend>(TestSupport::looseWatch());
    backend->setRoot(root);
    const DocumentIo io(path, backend, false);

    const QByteArray bytes = lines(size);
    QVERIFY(io.write(bytes).ok);
    const FileStat after = io.stat();
    QVERIFY(after.errorCode.isEmpty());
    const DiskVersion saved = io.versionOf(after, bytes);
    // The hash covers the whole content even past the open limit; the row that changes only the
    // last byte depends on it.
    QCOMPARE(saved.hashed, size);

    QByteArray other = bytes;
    switch (action) {
    case Action::Nothing:
        break;
    case Action::Touch:
        // Five seconds is a clear step even where a file system stores coarse times.
        QVERIFY(setModified(path, saved.modified.addSecs(5)));
        break;
    case Action::Rewrite:
        // These are 24 bytes against the saved 40, so size and content both differ.
        TestSupport::writeFile(path, "something else entirely\n");
        break;
    case Action::SameSizeOtherBytes:
    case Action::LastByteOtherTimeBack:
        // Both cases keep the size and put the time back, leaving the content as the only
        // evidence. The index picks the first byte or the last, and both were "l" before.
        other[action == Action::SameSizeOtherBytes ? 0 : other.size() - 1] = 'X';
        TestSupport::writeFile(path, other);
        QVERIFY(setModified(path, saved.modified));
        break;
    case Action::Remove:
        QVERIFY(QFile::remove(path));
        break;
    case Action::ReplaceByLink:
        // The same bytes behind the link: only the link tells.
        TestSupport::writeFile(tmp.path(QStringLiteral("ws/copy.txt")), bytes);
        // The name has to be free first, since QFile::link does not replace an existing file.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(tmp.path(QStringLiteral("ws/copy.txt")), path));
        break;
    case Action::FolderByLink:
        // The same name and bytes are reachable through the new link, but they now lie outside the
        // backend's root "ws".
        TestSupport::writeFile(tmp.path(QStringLiteral("outside/b.txt")), bytes);
        QVERIFY(QDir(tmp.path(QStringLiteral("ws/sub"))).removeRecursively());
        QVERIFY(QFile::link(tmp.path(QStringLiteral("outside")), tmp.path(QStringLiteral("ws/sub"))));
        break;
    }

    DiskVersion now;
    QString error;
    QCOMPARE(io.compare(saved, &now, &error), expected);
    if (expected == DiskChange::Refused)
        QVERIFY(!error.isEmpty());
    // A version kept in a record answers alike.
    QCOMPARE(io.compare(DiskVersion::fromJson(saved.toJson()), nullptr, nullptr), expected);
    // A touch gives the version as it is now, which then holds.
    if (expected == DiskChange::Touched)
        QCOMPARE(io.compare(now, nullptr, nullptr), DiskChange::None);
}

// A version over the first part of a file (what a host reads back): the part's bytes decide,
// and a new time with the rest unread cannot be taken for a touch.
void TestDiskVersion::partOfFileHashed()
{
    TestSupport::TempWorkspace tmp;
    const QString path = TestSupport::writeFile(tmp.path(QStringLiteral("big.log")), lines(kPastLimit));
    auto backend = std::make_shared<LocalFileBackend>(TestSupport::looseWatch());
    backend->setRoot(tmp.root());
    const DocumentIo io(path, backend, false);
    const QByteArray bytes = lines(kPastLimit);
    // Only the first 1024 of 2097161 bytes go into the hash, and the version must remember that
    // length, also through JSON.
    const DiskVersion part = DiskVersion::of(io.stat(), bytes.first(1024));
    QCOMPARE(part.hashed, qint64(1024));
    QCOMPARE(DiskVersion::fromJson(part.toJson()).hashed, qint64(1024));
    QCOMPARE(io.compare(part, nullptr, nullptr), DiskChange::None);
    QVERIFY(setModified(path, part.modified.addSecs(5)));
    QCOMPARE(io.compare(part, nullptr, nullptr), DiskChange::Changed);
    QByteArray other = bytes;
    // Byte 10 lies within the hashed 1024 and turns "x" into "X". The time is then put back, so
    // the verdict cannot come from the time as it did above.
    other[10] = 'X';
    TestSupport::writeFile(path, other);
    QVERIFY(setModified(path, part.modified));
    QCOMPARE(io.compare(part, nullptr, nullptr), DiskChange::Changed);
}

QTEST_GUILESS_MAIN(TestDiskVersion)
#include "tst_disk_version.moc"
