/*
 * Runs fs.list on real folders and checks the entries it returns, their order and fields, the
 * limit of 2000 and the errors. initTestCase builds one workspace and one tool that the later
 * tests share, so what it creates fixes the expected names and sizes below, and a test that adds
 * to the workspace has to clean up after itself. Tests of successful calls go through list(),
 * which turns a failure into an empty object, while tests of errors call the tool directly to see
 * its status, code and message.
 */
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "tools/fs/FsListTool.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

QStringList entryNames(const QJsonObject &data)
{
    QStringList names;
    for (const QJsonValue &entry : data.value(QStringLiteral("entries")).toArray())
        names.append(entry.toObject().value(QStringLiteral("name")).toString());
    return names;
}

// Returns an empty object when the name is not listed, so the checks on its keys then fail.
QJsonObject entryNamed(const QJsonObject &data, const QString &name)
{
    for (const QJsonValue &entry : data.value(QStringLiteral("entries")).toArray()) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == name)
            return entry.toObject();
    }
    return QJsonObject();
}

bool fillFolder(const WorkspaceFixture &ws, const QString &folder, int count)
{
    if (!ws.mkdir(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        // Names are padded to five digits, 7 giving f00007, so that order by name is also order by
        // number; truncation() relies on this. Opening for writing is enough to create the empty
        // file.
        QFile file(ws.path(QStringLiteral("%1/f%2").arg(folder).arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

} // namespace

class TestFsList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsRoot_data();
    void listsRoot();
    void truncation_data();
    void truncation();
    void notADirectory_data();
    void notADirectory();
    void entries_data();
    void entries();
    void emptyFolder();
    void modifiedInUtcWithMilliseconds();
    void backendFailureWithCode();

private:
    QJsonObject list(const QJsonObject &arguments);

    // The tool is built on the workspace inside the fixture. Fields are destroyed in reverse
    // order, so m_tool has to stay declared after m_ws.
    std::unique_ptr<WorkspaceFixture> m_ws;
    std::unique_ptr<FsListTool> m_tool;
};

// One workspace for the whole run: the large folders are made once.
void TestFsList::initTestCase()
{
    m_ws = std::make_unique<WorkspaceFixture>(true);
    QVERIFY(m_ws->isValid());
    m_ws->write(QStringLiteral("a.txt"), "hello");
    m_ws->write(QStringLiteral(".env"), "SECRET=1");
    m_ws->write(QStringLiteral("dir/inner.txt"), "x");
    QVERIFY(m_ws->mkdir(QStringLiteral("dir/.git")));
    QVERIFY(m_ws->mkdir(QStringLiteral("empty")));
    QVERIFY(QFile::link(m_ws->path(QStringLiteral("dir")), m_ws->path(QStringLiteral("link-dir"))));
    QVERIFY(WorkspaceFixture::writeFile(m_ws->extraPath(QStringLiteral("x.h")), "x"));
    QVERIFY(fillFolder(*m_ws, QStringLiteral("big2001"), 2001));
    QVERIFY(fillFolder(*m_ws, QStringLiteral("big2000"), 2000));

    // Staged in the store and never written to disk: fs.list must not show ghost.txt and must
    // refuse it as a path.
    PendingWrite staged;
    staged.absolutePath = m_ws->path(QStringLiteral("ghost.txt"));
    staged.path = QStringLiteral("ghost.txt");
    staged.stagedText = QStringLiteral("only staged");
    staged.created = true;
    m_ws->pendingWrites()->stage(staged);

    m_tool = std::make_unique<FsListTool>(m_ws->workspace());
}

QJsonObject TestFsList::list(const QJsonObject &arguments)
{
    // The warning keeps the reason for a failure, which the empty object returned here hides from
    // the test.
    const ToolResult result = m_tool->execute(arguments, ToolExecutionContext());
    if (!result.ok)
        qWarning() << "fs.list failed:" << result.status << result.errorCode << result.errorMessage;
    return result.ok ? result.data : QJsonObject();
}

void TestFsList::listsRoot_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::newRow("no path") << QJsonObject();
    QTest::newRow("dot") << QJsonObject{{"path", "."}};
    QTest::newRow("empty") << QJsonObject{{"path", ""}};
    QTest::newRow("not a string") << QJsonObject{{"path", 3}};
}

void TestFsList::listsRoot()
{
    QFETCH(QJsonObject, arguments);
    const QJsonObject data = list(arguments);
    QCOMPARE(data.value("path").toString(), QString());
    // The default is the opposite of the expected value, so a result without the key fails.
    QCOMPARE(data.value("truncated").toBool(true), false);

    // The backend's order, kept as it is: nothing re-sorted, nothing hidden or staged.
    FileIoResult io;
    const QList<FileListEntry> backend
        = m_ws->workspace()->fileBackend()->list(m_ws->root(), FileListOptions(), &io);
    QVERIFY(io.ok);
    QStringList expected;
    for (const FileListEntry &entry : backend)
        expected.append(entry.name);
    QCOMPARE(entryNames(data), expected);
    // The names are also fixed, since a backend and a tool that changed together would pass the
    // check above. Folders come before files, each group by name, and link-dir stands with the
    // folders it points into. The .env file and the staged ghost.txt are absent.
    QCOMPARE(entryNames(data),
             QStringList({"big2000", "big2001", "dir", "empty", "link-dir", "a.txt"}));
}

void TestFsList::truncation_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("truncated");
    QTest::newRow("2001 entries") << "big2001" << 2000 << true;
    QTest::newRow("exactly 2000") << "big2000" << 2000 << false;
}

void TestFsList::truncation()
{
    QFETCH(QString, folder);
    QFETCH(int, entries);
    QFETCH(bool, truncated);
    const QJsonObject data = list({{"path", folder}});
    QCOMPARE(data.value("path").toString(), folder);
    QCOMPARE(data.value("entries").toArray().size(), entries);
    QCOMPARE(data.value("truncated").toBool(!truncated), truncated);
    // The first 2000 by name are kept, f00000 to f01999, so f02000 is the entry that big2001
    // loses. constFirst needs a non-empty list, which the size check above has ensured.
    QCOMPARE(entryNames(data).constFirst(), QStringLiteral("f00000"));
    QCOMPARE(entryNames(data).constLast(), QStringLiteral("f01999"));
}

void TestFsList::notADirectory_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("file") << "a.txt" << 404 << "not_a_directory" << "Path is not a directory";
    // The parent of nope is the root, which exists, so the path resolves and is refused only for
    // not being a folder. nope/deeper below lacks its parent and already fails in the resolver.
    QTest::newRow("missing entry") << "nope" << 404 << "not_a_directory"
                                   << "Path is not a directory";
    QTest::newRow("staged-only file") << "ghost.txt" << 404 << "not_a_directory"
                                      << "Path is not a directory";
    // Resolver failures are 400 here, even the missing parent.
    QTest::newRow("missing parent") << "nope/deeper" << 400 << "path_not_found"
                                    << "Parent directory does not exist";
    QTest::newRow("outside") << "../outside" << 400 << "path_outside_workspace"
                             << "Path escapes the workspace root";
}

void TestFsList::notADirectory()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const ToolResult result = m_tool->execute({{"path", path}}, ToolExecutionContext());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
}

void TestFsList::entries_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("keys");
    // keys() of a QJsonObject returns the keys in sorted order, so these lists must be sorted too.
    // They are complete: an extra field fails as well as a missing one.
    const QStringList plain{"modified_at", "name", "path", "size", "type"};
    QTest::newRow("file") << "" << "a.txt" << "a.txt" << "file" << 5 << plain;
    QTest::newRow("folder") << "" << "dir" << "dir" << "dir" << 0 << plain;
    // A link is an entry of its own: its own path and size (the length of its text).
    QTest::newRow("link to an inside folder")
        << "" << "link-dir" << "link-dir" << "symlink" << int(m_ws->path("dir").toUtf8().size())
        << QStringList{"escaped_workspace", "link_target", "modified_at", "name", "path", "size",
                       "target_type", "type"};
    QTest::newRow("nested file") << "dir" << "inner.txt" << "dir/inner.txt" << "file" << 1 << plain;
    // The folder is asked for as @extra/extra, but the entry's path comes back relative to the
    // main root, as ../extra/x.h.
    QTest::newRow("extra folder entry") << "@extra/extra" << "x.h" << "../extra/x.h" << "file" << 1
                                        << plain;
}

void TestFsList::entries()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(int, size);
    QFETCH(QStringList, keys);
    const QJsonObject data = list({{"path", folder}});
    QVERIFY(!entryNames(data).contains(QStringLiteral(".env")));
    QVERIFY(!entryNames(data).contains(QStringLiteral(".git")));
    const QJsonObject entry = entryNamed(data, name);
    QCOMPARE(entry.keys(), keys);
    QCOMPARE(entry.value("path").toString(), path);
    QCOMPARE(entry.value("type").toString(), type);
    // A missing size reads as -1, which no row expects; a default of 0 would pass for the folder.
    QCOMPARE(entry.value("size").toInteger(-1), size);
}

void TestFsList::emptyFolder()
{
    const QJsonObject data = list({{"path", "empty"}});
    // toArray() also gives an empty array for a missing key, so isArray() has to prove that
    // entries is there.
    QVERIFY(data.value("entries").isArray());
    QVERIFY(data.value("entries").toArray().isEmpty());
    QCOMPARE(data.value("truncated").toBool(true), false);
}

void TestFsList::modifiedInUtcWithMilliseconds()
{
    const QString file = m_ws->write(QStringLiteral("dir/timed.txt"), "t");
    const QDateTime when = QDateTime::fromString(QStringLiteral("2021-03-04T05:06:07.891Z"),
                                                 Qt::ISODateWithMs);
    QFile handle(file);
    // The file must be open for setFileTime, and it is closed before the listing reads the time.
    QVERIFY(handle.open(QIODevice::ReadWrite));
    QVERIFY(handle.setFileTime(when, QFileDevice::FileModificationTime));
    handle.close();

    const QString text = entryNamed(list({{"path", "dir"}}), "timed.txt").value("modified_at").toString();
    QCOMPARE(text, QStringLiteral("2021-03-04T05:06:07.891Z"));
    // The workspace is shared, so dir is put back as it was.
    QVERIFY(QFile::remove(file));
}

void TestFsList::backendFailureWithCode()
{
    // This test has a workspace of its own, because the failing backend would disturb listings in
    // the shared one. The backend's code and message must come through unchanged, with status 500.
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    FailingFileBackend *backend = ws.installFailingBackend();
    backend->failOn(FailingFileBackend::Op::List, 1, QStringLiteral("io_error"),
                    QStringLiteral("Listing broke"));
    FsListTool tool(ws.workspace());
    const ToolResult result = tool.execute(QJsonObject(), ToolExecutionContext());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("io_error"));
    QCOMPARE(result.errorMessage, QStringLiteral("Listing broke"));
}

QTEST_GUILESS_MAIN(TestFsList)
#include "tst_fslist.moc"
