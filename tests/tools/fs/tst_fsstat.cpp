/*
 * Checks what FsStatTool reports about files, folders and links, using coreutils' stat as a second
 * opinion on permissions, sizes and times. One workspace with an extra folder, an outside area and
 * four links is built in initTestCase() and shared by the tests, which add files of their own but
 * leave that layout alone. Each test sends a path through the stat() helper and compares the
 * fields of the result, with expected values from its rows, from outsideStat() or from both.
 */
#include "FsTestSettings.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include "tools/fs/FsStatTool.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// What coreutils' stat says of a path: permissions without the type letter, size,
// modification and birth time in seconds (birth 0 when the file system has none).
struct OutsideStat
{
    // Stays false until the output has been parsed, so callers must check it before using the
    // other fields. Their -1 is a value that no real size gives.
    bool ok = false;
    QString permissions;
    qint64 size = -1;
    qint64 modified = -1;
    qint64 born = -1;
};

// Asks for four fields separated by spaces and leaves the path out of the output, so spaces in a
// name cannot upset the split. For example, "-rw-r--r-- 12 500 0" gives the permissions rw-r--r--,
// size 12, modification time 500 and no birth time. Links are not followed, as -L is not passed.
OutsideStat outsideStat(const QString &path)
{
    OutsideStat out;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("stat"));
    if (program.isEmpty())
        return out;
    // The -- ends the options, so a path that starts with a dash is still taken as a path.
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        program, {QStringLiteral("-c"), QStringLiteral("%A %s %Y %W"), QStringLiteral("--"), path},
        QByteArray(), 10000, QString(), {{QStringLiteral("LC_ALL"), QStringLiteral("C")}});
    if (!run.started || run.timedOut || run.exitCode != 0)
        return out;
    const QStringList fields = QString::fromUtf8(run.out).trimmed().split(QLatin1Char(' '));
    // The mode column is one type letter and nine permission letters. Another length or number of
    // fields means that the output has a different form, and ok stays false.
    if (fields.size() != 4 || fields.at(0).size() != 10)
        return out;
    out.permissions = fields.at(0).mid(1);
    out.size = fields.at(1).toLongLong();
    out.modified = fields.at(2).toLongLong();
    out.born = fields.at(3).toLongLong();
    out.ok = true;
    return out;
}

// Demands exactly three digits of milliseconds and a closing Z, so a local time or an offset such
// as +00:00 does not match.
const QRegularExpression kUtcMs(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));

} // namespace

class TestFsStat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void root_data();
    void root();
    void modes_data();
    void modes();
    void directorySizeIsZero();
    void failures_data();
    void failures();
    void linksDescribeThemselves_data();
    void linksDescribeThemselves();
    void extraFolders_data();
    void extraFolders();
    void externalRefused();

private:
    ToolResult stat(const QString &path) const;

    // Declared before the tool, which is built on this fixture's workspace. Members are destroyed
    // in reverse order, so the tool goes first.
    std::unique_ptr<WorkspaceFixture> m_ws;
    std::unique_ptr<FsStatTool> m_tool;
};

// If a check in here fails, Qt Test runs none of the tests, so they can take the layout for
// granted.
void TestFsStat::initTestCase()
{
    m_ws = std::make_unique<WorkspaceFixture>(true);
    QVERIFY(m_ws->isValid());
    m_ws->write(QStringLiteral("src/main.cpp"), "int main() {}\n");
    // A file of 3000 bytes, so that a size of 0 for its folder cannot come from the folder being
    // empty.
    m_ws->write(QStringLiteral("src/big/a.bin"), QByteArray(3000, 'a'));
    QVERIFY(WorkspaceFixture::writeFile(m_ws->outsidePath(QStringLiteral("o.txt")), "outside"));
    QVERIFY(WorkspaceFixture::writeFile(m_ws->extraPath(QStringLiteral("lib/x.h")), "#pragma once\n"));
    QVERIFY(QFile::link(m_ws->path(QStringLiteral("src/main.cpp")), m_ws->path(QStringLiteral("main-link"))));
    QVERIFY(QFile::link(m_ws->outsidePath(QStringLiteral("o.txt")), m_ws->path(QStringLiteral("out-link"))));
    QVERIFY(QFile::link(m_ws->outsideRoot(), m_ws->path(QStringLiteral("out-dir"))));
    // The target is not created, which leaves a link that leads nowhere.
    QVERIFY(QFile::link(m_ws->path(QStringLiteral("gone.txt")), m_ws->path(QStringLiteral("dangling"))));
    m_tool = std::make_unique<FsStatTool>(m_ws->workspace());
}

ToolResult TestFsStat::stat(const QString &path) const
{
    return m_tool->execute({{"path", path}}, ToolExecutionContext());
}

void TestFsStat::root_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("dot") << ".";
    QTest::newRow("slash") << "/";
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
}

void TestFsStat::root()
{
    QFETCH(QString, path);
    const ToolResult result = stat(path);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.status, 200);
    QCOMPARE(result.data.value("path").toString(), QString());
    QCOMPARE(result.data.value("name").toString(), QStringLiteral("ws"));
    QCOMPARE(result.data.value("type").toString(), QStringLiteral("dir"));
    // The default of -1 makes a missing size fail; with toInteger() alone it would pass as 0.
    QCOMPARE(result.data.value("size").toInteger(-1), 0);
    QCOMPARE(result.data.value("is_directory").toBool(), true);
    QCOMPARE(result.data.value("is_symlink").toBool(true), false);
}

void TestFsStat::modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("permissions");
    QTest::newRow("644") << 0644 << "rw-r--r--";
    QTest::newRow("750") << 0750 << "rwxr-x---";
    QTest::newRow("600") << 0600 << "rw-------";
    QTest::newRow("777") << 0777 << "rwxrwxrwx";
    QTest::newRow("000") << 0000 << "---------";
}

// Modes are read back, not enforced, so this holds when the tests run as root too.
void TestFsStat::modes()
{
    QFETCH(int, mode);
    QFETCH(QString, permissions);
    // Writes the mode in octal with at least three digits: 0644 gives mode-644.txt, and 0 gives
    // mode-000.txt.
    const QString name = QStringLiteral("mode-%1.txt").arg(mode, 3, 8, QLatin1Char('0'));
    const QString file = m_ws->write(name, "twelve bytes");
    QFileDevice::Permissions flags;
    // Bit i of the mode belongs to entry i, from execute for others up to read for the owner. The
    // table is needed because Qt's flags have other values than the mode bits. For 0750, bits 8,
    // 7, 6, 5 and 3 are set, which gives rwxr-x---.
    const QFileDevice::Permission bits[9] = {
        QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther,
        QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup,
        QFileDevice::ExeOwner, QFileDevice::WriteOwner, QFileDevice::ReadOwner,
    };
    for (int i = 0; i < 9; ++i) {
        if (mode & (1 << i))
            flags |= bits[i];
    }
    // The content was written before this step, since mode 000 would keep an ordinary user from
    // writing it afterwards.
    QVERIFY(QFile::setPermissions(file, flags));

    const ToolResult result = stat(name);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonObject &data = result.data;
    QCOMPARE(data.value("permissions").toString(), permissions);
    QCOMPARE(data.value("path").toString(), name);
    QCOMPARE(data.value("type").toString(), QStringLiteral("file"));
    QCOMPARE(data.value("is_file").toBool(), true);

    const OutsideStat outside = outsideStat(file);
    QVERIFY2(outside.ok, "stat -c could not describe the file");
    QCOMPARE(data.value("permissions").toString(), outside.permissions);
    QCOMPARE(data.value("size").toInteger(-1), outside.size);
    const QString modified = data.value("modified_time").toString();
    QVERIFY2(kUtcMs.match(modified).hasMatch(), qPrintable(modified));
    // stat gives whole seconds, so the milliseconds are dropped before comparing.
    QCOMPARE(QDateTime::fromString(modified, Qt::ISODateWithMs).toSecsSinceEpoch(), outside.modified);
    // Null exactly when the file system keeps no birth time.
    const QJsonValue created = data.value("created_time");
    // An absent key would yield an undefined value, for which isNull() is false. The key must be
    // there even when its value is null.
    QVERIFY(data.contains("created_time"));
    QCOMPARE(created.isNull(), outside.born == 0);
    if (!created.isNull()) {
        QVERIFY2(kUtcMs.match(created.toString()).hasMatch(), qPrintable(created.toString()));
        QCOMPARE(QDateTime::fromString(created.toString(), Qt::ISODateWithMs).toSecsSinceEpoch(),
                 outside.born);
    }
}

// The tool reports 0 for a folder, neither the sum of its files nor the size the file system
// gives. That is why size is not compared with the outside stat here, while permissions are.
void TestFsStat::directorySizeIsZero()
{
    const ToolResult result = stat(QStringLiteral("src/big"));
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("type").toString(), QStringLiteral("dir"));
    QCOMPARE(result.data.value("size").toInteger(-1), 0);
    QCOMPARE(result.data.value("is_file").toBool(true), false);
    const OutsideStat outside = outsideStat(m_ws->path(QStringLiteral("src/big")));
    QVERIFY(outside.ok);
    QCOMPARE(result.data.value("permissions").toString(), outside.permissions);
    QCOMPARE(result.data.value("created_time").isNull(), outside.born == 0);
}

void TestFsStat::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // The first two rows differ in where the path breaks off: src exists and lacks the file,
    // whereas nope is missing itself and gets a code of its own.
    QTest::newRow("missing file") << "src/none.cpp" << 404 << "not_found" << "Path not found";
    QTest::newRow("missing parent") << "nope/x.txt" << 404 << "path_not_found"
                                    << "Parent directory does not exist";
    // The file behind the link exists, so the refusal is about where it lies and not about a
    // missing path.
    QTest::newRow("through a link leaving the workspace")
        << "out-dir/o.txt" << 400 << "path_outside_workspace" << "Path escapes the workspace root";
    QTest::newRow("unknown extra folder") << "@extra/nope/x" << 400 << "path_outside_workspace"
                                          << "Unknown @extra folder";
}

void TestFsStat::failures()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const ToolResult result = stat(path);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
}

// A link is an entry of its own: its own name, path, size and time, and where it points;
// what it leads to only while that lies inside the workspace.
void TestFsStat::linksDescribeThemselves_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("pointsTo"); // the link's text
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<QString>("targetType"); // empty: not told
    QTest::addColumn<QString>("targetPath"); // empty: not told
    // The rows can use the fixture because initTestCase() runs before the data functions.
    QTest::newRow("to an inside file") << "main-link" << m_ws->path("src/main.cpp") << true << false << false
                                       << "file" << "src/main.cpp";
    QTest::newRow("to an outside file") << "out-link" << m_ws->outsidePath("o.txt") << false << false << true
                                        << "" << "";
    QTest::newRow("to an outside folder") << "out-dir" << m_ws->outsideRoot() << false << false << true << ""
                                          << "";
    // A target that would lie inside but does not exist is told as missing, without a target_path.
    // Targets outside get no target_type, just the escaped flag.
    QTest::newRow("to nothing") << "dangling" << m_ws->path("gone.txt") << false << false << false << "missing"
                                << "";
}

void TestFsStat::linksDescribeThemselves()
{
    QFETCH(QString, link);
    QFETCH(QString, pointsTo);
    QFETCH(bool, isFile);
    QFETCH(bool, isDirectory);
    QFETCH(bool, escaped);
    QFETCH(QString, targetType);
    QFETCH(QString, targetPath);
    const ToolResult result = stat(link);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonObject &node = result.data;
    QCOMPARE(node.value("type").toString(), QStringLiteral("symlink"));
    QCOMPARE(node.value("name").toString(), link);
    QCOMPARE(node.value("path").toString(), link);
    QCOMPARE(node.value("is_symlink").toBool(), true);
    QCOMPARE(node.value("is_file").toBool(), isFile);
    QCOMPARE(node.value("is_directory").toBool(), isDirectory);
    QCOMPARE(node.value("escaped_workspace").toBool(), escaped);
    QCOMPARE(node.value("is_junction").toBool(true), false);
    QCOMPARE(node.value("link_target").toString(), pointsTo);
    QCOMPARE(node.value("target_type").toString(), targetType);
    // value() gives an empty string for an absent key too, so this check makes sure that the key
    // is left out when nothing is told.
    QCOMPARE(node.contains("target_type"), !targetType.isEmpty());
    QCOMPARE(node.value("target_path").toString(), targetPath);
    // The link's own size and time, as coreutils' stat gives them without following it.
    const OutsideStat own = outsideStat(m_ws->path(link));
    QVERIFY(own.ok);
    QCOMPARE(node.value("size").toInteger(-1), own.size);
    // A link's size is the length of its text in bytes, hence the conversion to UTF-8 before
    // counting.
    QCOMPARE(node.value("size").toInteger(-1), pointsTo.toUtf8().size());
    QCOMPARE(QDateTime::fromString(node.value("modified_time").toString(), Qt::ISODateWithMs).toSecsSinceEpoch(),
             own.modified);
    QCOMPARE(node.value("permissions").toString(), own.permissions);
}

void TestFsStat::extraFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    // The first part marks an extra folder, the second is that folder's name, here extra as well,
    // and the rest is the path within it.
    QTest::newRow("file") << "@extra/extra/lib/x.h" << "x.h" << "file";
    QTest::newRow("folder itself") << "@extra/extra" << "extra" << "dir";
    QTest::newRow("sub folder") << "@extra/extra/lib" << "lib" << "dir";
}

void TestFsStat::extraFolders()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, type);
    const ToolResult result = stat(path);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("path").toString(), path);
    QCOMPARE(result.data.value("name").toString(), name);
    QCOMPARE(result.data.value("type").toString(), type);
}

// An outside path the resolver admits (external-file protection off) is in no root.
void TestFsStat::externalRefused()
{
    // The settings last for this test alone and end with it, also when a check fails.
    FsTestSettings settings;
    settings->setPreference(QStringLiteral("external_file_protection"), false);
    const QString outside = m_ws->outsidePath(QStringLiteral("o.txt"));
    // Confirms the premise first: the resolver accepts the path and puts it under @external/. The
    // refusal that follows therefore comes from the tool and not from a failed resolution.
    const PathResolveResult resolved = m_ws->workspace()->resolvePath(outside);
    QVERIFY(resolved.ok);
    QVERIFY(resolved.relativePath.startsWith(QLatin1String("@external/")));

    const ToolResult result = stat(outside);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
    QCOMPARE(result.errorMessage, QStringLiteral("Path escapes the workspace root"));
}

QTEST_GUILESS_MAIN(TestFsStat)
#include "tst_fsstat.moc"
