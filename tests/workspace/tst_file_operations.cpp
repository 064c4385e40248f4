/*
 * Runs FileOperationsService on real temporary folders and compares four things: the returned
 * result, the published events, the log lines and what is left on disk. Each test builds a fresh
 * Workspace, puts files in place directly, creates a service on top and then reads back what the
 * Workspace recorded. One table drives the ordinary operations through run() and expectedJson().
 * Separate tests cover the trash, backends that are told to fail, links, letter case, external
 * paths and a service without a bus or workspace.
 */
#include "support/FailingFileBackend.h"
#include "support/TestSupport.h"
#include "tools/fs/FsTestSettings.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "workspace/FileOperationsService.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Copy of one bus event, kept so that a test can compare it after the operation has returned.
struct FileOpEvent
{
    QString type;
    QJsonObject payload;
};

// The workspace lives under HOME, so the trash in XDG_DATA_HOME is on its file system.
class Workspace
{
public:
    Workspace()
        : m_dir(QDir::homePath() + QStringLiteral("/ws-XXXXXX"))
        , m_outside(QDir::homePath() + QStringLiteral("/outside-XXXXXX"))
        , m_bus(std::make_unique<EventBus>())
        , m_workspace(std::make_unique<WorkspaceService>(m_bus.get()))
    {
        // Expected absolute paths and link targets are compared as exact strings, so both roots
        // are stored with links in the home folder already resolved.
        m_root = QDir(m_dir.path()).canonicalPath();
        m_outsideRoot = QDir(m_outside.path()).canonicalPath();
        m_opened = m_workspace->open(m_root).ok;
        // Connecting after open() keeps events published during opening out of the list, so a test
        // can expect exactly one event, or none, from its own operation. Events with other
        // prefixes are dropped for the same reason.
        QObject::connect(m_bus.get(), &EventBus::eventPublished, [this](const BusEvent &e) {
            if (e.type.startsWith(QLatin1String("workspace.file_"))
                || e.type.startsWith(QLatin1String("workspace.directory_")))
                m_events.append({e.type, e.payload});
        });
        // Only the text after the level marker is kept, so tests need not know what stands before
        // it. In a line such as "12:00 INFO  Created file a" the marker starts at 5 and is 7 long,
        // so mid(12) gives "Created file a". Lines of other levels are skipped: an empty list
        // means no INFO line, not that nothing was logged.
        m_logConnection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                           [this](const QString &channel, const QString &line) {
                                               const QString level = QStringLiteral(" INFO  ");
                                               const qsizetype at = line.indexOf(level);
                                               if (channel == QLatin1String("log") && at >= 0)
                                                   m_log.append(line.mid(at + level.size()));
                                           });
    }
    // The log object is shared and outlives this one, while the connected lambda holds "this".
    // Left connected, the next log line would append to a destroyed list. The bus needs no such
    // step because it is owned here.
    ~Workspace() { QObject::disconnect(m_logConnection); }

    // The constructor cannot report a failure, so each test checks this before it uses the paths.
    bool isValid() const { return m_dir.isValid() && m_outside.isValid() && m_opened; }
    QString root() const { return m_root; }
    QString outside() const { return m_outsideRoot; }
    // An empty relative path means the root itself, without a trailing slash. The table relies on
    // this for "mkdir at root", where absolute_path must equal the root.
    QString path(const QString &rel) const { return rel.isEmpty() ? m_root : m_root + u'/' + rel; }
    // Creates missing parent folders, then replaces the file's content. A short write counts as
    // failure, just like a file that cannot be opened. It bypasses the service under test, so
    // preparing files does not count as an operation.
    bool write(const QString &rel, const QByteArray &bytes = "x") const
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    bool exists(const QString &rel) const
    {
        // QFileInfo::exists() follows links and is false for a dangling one. Asking for
        // isSymLink() as well makes a link count as present even when its target is gone.
        const QFileInfo info(path(rel));
        return info.exists() || info.isSymLink();
    }
    // The arguments are the other way round from QFile::link: the new link comes first, relative
    // to the root, then its target. The target is stored as given, so a relative one is resolved
    // from the folder that holds the link.
    bool link(const QString &rel, const QString &target) const
    {
        return QFile::link(target, path(rel));
    }

    WorkspaceService *workspace() const { return m_workspace.get(); }
    EventBus *bus() const { return m_bus.get(); }
    QList<FileOpEvent> &events() { return m_events; }
    QStringList &log() { return m_log; }

    // Replaces the workspace's file backend and returns the new one, so that a test can choose
    // failures with failOn() and read call counts with count(). The tests call it before they
    // create the service, and do not delete the pointer.
    FailingFileBackend *installFailing()
    {
        auto *backend = new FailingFileBackend(m_workspace.get());
        m_workspace->setFileBackend(backend);
        return backend;
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_outside;
    QString m_root;
    QString m_outsideRoot;
    bool m_opened = false;
    // Declared before m_workspace, which is built with a raw pointer to this bus. Members are
    // destroyed in reverse order, so the bus is still alive while the workspace service is torn
    // down.
    std::unique_ptr<EventBus> m_bus;
    std::unique_ptr<WorkspaceService> m_workspace;
    QList<FileOpEvent> m_events;
    QStringList m_log;
    QMetaObject::Connection m_logConnection;
};

// Files every table row starts from.
void seed(const Workspace &ws)
{
    ws.write(QStringLiteral("notes.txt"), "notes");
    // The names cover different ways of splitting off a suffix for copies: a plain one, a double
    // one here, and a dot file with nothing before its dot.
    ws.write(QStringLiteral("archive.tar.gz"), "gz");
    ws.write(QStringLiteral(".env"), "A=1");
    ws.write(QStringLiteral("b.txt"), "b");
    ws.write(QStringLiteral("readme.md"), "readme");
    ws.write(QStringLiteral("src/main.cpp"), "int main() {}");
    // Two empty folders that serve as existing destinations: copying or moving onto them has to
    // put the source inside.
    QDir().mkpath(ws.path(QStringLiteral("dir")));
    QDir().mkpath(ws.path(QStringLiteral("sub")));
}

// Builds the complete JSON of a result, because the caller compares whole objects and an extra or
// missing key fails. A failed operation keeps "path" and "absolute_path" as empty strings and
// gains "error"; the "dest" keys appear only when there is a destination. A refused create of
// notes.txt thus has ok, created and to_trash false, both paths empty, and already_exists inside
// "error".
QJsonObject expectedJson(const Workspace &ws, bool ok, const QString &code, const QString &message,
                         const QString &path, const QString &dest, bool created, bool toTrash)
{
    QJsonObject json;
    json.insert(QStringLiteral("ok"), ok);
    json.insert(QStringLiteral("path"), ok ? path : QString());
    json.insert(QStringLiteral("absolute_path"), ok ? ws.path(path) : QString());
    json.insert(QStringLiteral("created"), created);
    json.insert(QStringLiteral("to_trash"), toTrash);
    if (!dest.isEmpty()) {
        json.insert(QStringLiteral("dest"), dest);
        json.insert(QStringLiteral("dest_absolute_path"), ws.path(dest));
    }
    if (!ok) {
        json.insert(
            QStringLiteral("error"),
            QJsonObject {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
    }
    return json;
}

// Turns a table row's operation name into a service call. The source is fixed to "tool", which
// operations() later expects in the event payload. An unknown name falls through to a default
// result.
FileOpResult run(FileOperationsService &ops, const QString &op, const QString &a, const QString &b,
                 FileOperationsService::ConflictPolicy policy)
{
    const QString source = QStringLiteral("tool");
    if (op == QLatin1String("create"))
        return ops.createFile(a, source);
    if (op == QLatin1String("mkdir"))
        return ops.createDirectory(a, source);
    // The flag true asks for a permanent delete, so no table row goes through the trash. The trash
    // tests call removePath with false themselves.
    if (op == QLatin1String("delete"))
        return ops.removePath(a, true, source);
    if (op == QLatin1String("copy"))
        return ops.copyPath(a, b, policy, source);
    if (op == QLatin1String("move"))
        return ops.movePath(a, b, policy, source);
    // Renaming takes no conflict policy, so the policy column has no effect on "rename" rows, nor
    // on any others apart from copy and move.
    if (op == QLatin1String("rename"))
        return ops.renamePath(a, b, source);
    if (op == QLatin1String("duplicate"))
        return ops.duplicate(a, source);
    return FileOpResult();
}

// Describes a tree as sorted lines of type, path relative to the folder, and link target, so two
// copies under different names can be compared as text. A link named keys gives "l keys " and its
// target. Sorting is needed because find reports entries in directory order. The doubled backslash
// leaves the newline escape for find to expand. If find fails, the text carries its error instead
// of an empty listing.
QString findListing(const QString &folder)
{
    const TestSupport::ProcessResult r = TestSupport::runProcess(
        QStringLiteral("find"), {folder, QStringLiteral("-printf"), QStringLiteral("%y %P %l\\n")});
    QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return r.exitCode == 0 ? lines.join(u'\n')
                           : QStringLiteral("find failed: ") + QString::fromUtf8(r.err);
}

} // namespace

// Qt Test calls a slot ending in _data before the slot of the same name and then runs that slot
// once for each row. The pairs are tied together by name alone, so rename both. No state is kept
// in the class; each test makes its own Workspace.
class TestFileOperations : public QObject
{
    Q_OBJECT

private slots:
    void operations_data();
    void operations();
    void duplicateNamesCountUp_data();
    void duplicateNamesCountUp();
    void trash();
    void trashFailureDeletesNothing();
    void moveFallsBackToCopyAndDelete();
    void moveKeepsBothWhenDeleteFails();
    void linkOutsideRefusesWrites_data();
    void linkOutsideRefusesWrites();
    void caseOnlyRenameWithSeparateFile();
    void externalPathWithProtectionOff();
    void withoutEventBus();
    void copyKeepsLinksAsLinks();
    void deletingLinkKeepsTarget();
};

void TestFileOperations::operations_data()
{
    // The first four columns are the input for run(); the rest is what must come out. Values in a
    // row are matched to columns by position, so a new column has to be added at the same place in
    // each row.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<bool>("created");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("existsAfter"); // a path that must exist afterwards
    QTest::addColumn<QString>("goneAfter"); // a path that must be gone afterwards

    // Kept as int because the type of a value must match its column, which is declared as int.
    // operations() casts it back to the enum.
    const int fail = FileOperationsService::Fail;
    const int unique = FileOperationsService::Unique;
    const QString none;

    QTest::newRow("create file") << "create"
                                 << "new.txt" << none << fail << true << none << none << "new.txt"
                                 << none << true << "workspace.file_created"
                                 << "Created file new.txt"
                                 << "new.txt" << none;
    QTest::newRow("create file exists")
        << "create"
        << "notes.txt" << none << fail << false << "already_exists"
        << "Path already exists" << none << none << false << none << none << "notes.txt" << none;
    // An empty path names the workspace root. Every operation refuses it as root_protected except
    // mkdir, which has its own row below.
    QTest::newRow("create file at root") << "create"
                                         << "" << none << fail << false << "root_protected"
                                         << "Cannot replace the workspace root" << none << none
                                         << false << none << none << none << none;
    // Three folders are created, yet one event and one log line are expected, both naming the full
    // path that was asked for.
    QTest::newRow("mkdir with parents") << "mkdir"
                                        << "a/b/c" << none << fail << true << none << none
                                        << "a/b/c" << none << true << "workspace.directory_created"
                                        << "Created folder a/b/c"
                                        << "a/b/c" << none;
    // The root exists already, so this succeeds with created false and without event or log. Any
    // other existing folder is an error, as the next row shows with src.
    QTest::newRow("mkdir at root") << "mkdir"
                                   << "" << none << fail << true << none << none << "" << none
                                   << false << none << none << none << none;
    QTest::newRow("mkdir over folder")
        << "mkdir"
        << "src" << none << fail << false << "already_exists"
        << "Directory already exists" << none << none << false << none << none << none << none;
    QTest::newRow("mkdir over file") << "mkdir"
                                     << "notes.txt" << none << fail << false << "already_exists"
                                     << "A file already exists at this path" << none << none
                                     << false << none << none << none << none;
    QTest::newRow("delete") << "delete"
                            << "notes.txt" << none << fail << true << none << none << "notes.txt"
                            << none << false << "workspace.file_deleted"
                            << "Deleted notes.txt" << none << "notes.txt";
    QTest::newRow("delete folder") << "delete"
                                   << "src" << none << fail << true << none << none << "src" << none
                                   << false << "workspace.file_deleted"
                                   << "Deleted src" << none << "src";
    QTest::newRow("delete root") << "delete"
                                 << "" << none << fail << false << "root_protected"
                                 << "Cannot delete the workspace root" << none << none << false
                                 << none << none << none << none;
    QTest::newRow("delete missing")
        << "delete"
        << "nope.txt" << none << fail << false << "not_found"
        << "Path not found" << none << none << false << none << none << none << none;
    QTest::newRow("copy file") << "copy"
                               << "notes.txt"
                               << "notes2.txt" << fail << true << none << none << "notes.txt"
                               << "notes2.txt" << true << "workspace.file_copied"
                               << "Copied notes.txt \u2192 notes2.txt"
                               << "notes2.txt" << none;
    // Copying a file onto itself counts as an ordinary name conflict: Fail refuses it, and Unique
    // in the next row picks a free name. Moving onto itself is treated differently further down.
    QTest::newRow("copy onto itself, fail")
        << "copy"
        << "notes.txt"
        << "notes.txt" << fail << false << "already_exists"
        << "Destination already exists" << none << none << false << none << none << none << none;
    QTest::newRow("copy onto itself, unique")
        << "copy"
        << "notes.txt"
        << "notes.txt" << unique << true << none << none << "notes.txt"
        << "notes copy.txt" << true << "workspace.file_copied"
        << "Copied notes.txt \u2192 notes copy.txt"
        << "notes copy.txt" << none;
    // An existing folder as destination means "into it", so the result reports dir/notes.txt
    // rather than the dir that was passed in.
    QTest::newRow("copy onto folder") << "copy"
                                      << "notes.txt"
                                      << "dir" << fail << true << none << none << "notes.txt"
                                      << "dir/notes.txt" << true << "workspace.file_copied"
                                      << "Copied notes.txt \u2192 dir/notes.txt"
                                      << "dir/notes.txt" << none;
    QTest::newRow("copy folder") << "copy"
                                 << "src"
                                 << "src2" << fail << true << none << none << "src"
                                 << "src2" << true << "workspace.file_copied"
                                 << "Copied src \u2192 src2"
                                 << "src2/main.cpp" << none;
    // As src is an existing folder, the copy would land in src/src, inside its own source, and
    // could go on copying what it has just made. The last column checks that no such folder was
    // left behind.
    QTest::newRow("copy folder into itself") << "copy"
                                             << "src"
                                             << "src" << fail << false << "invalid_destination"
                                             << "Cannot copy a folder into itself" << none << none
                                             << false << none << none << none << "src/src";
    // The Unique policy must not help here: a free name inside the source is still inside the
    // source.
    QTest::newRow("copy folder into its subfolder")
        << "copy"
        << "src"
        << "src/deeper" << unique << false << "invalid_destination"
        << "Cannot copy a folder into itself" << none << none << false << none << none << none
        << "src/deeper";
    QTest::newRow("copy root") << "copy"
                               << ""
                               << "dir" << fail << false << "root_protected"
                               << "Cannot copy the workspace root" << none << none << false << none
                               << none << none << none;
    QTest::newRow("copy missing") << "copy"
                                  << "nope"
                                  << "dir" << fail << false << "not_found"
                                  << "Path not found" << none << none << false << none << none
                                  << none << none;
    QTest::newRow("rename in folder") << "rename"
                                      << "b.txt"
                                      << "c.txt" << fail << true << none << none << "b.txt"
                                      << "c.txt" << false << "workspace.file_renamed"
                                      << "Renamed b.txt \u2192 c.txt"
                                      << "c.txt"
                                      << "b.txt";
    QTest::newRow("move to other folder") << "move"
                                          << "b.txt"
                                          << "sub/b.txt" << fail << true << none << none << "b.txt"
                                          << "sub/b.txt" << false << "workspace.file_moved"
                                          << "Moved b.txt \u2192 sub/b.txt"
                                          << "sub/b.txt"
                                          << "b.txt";
    // The event follows from the outcome, not from the method called. This rename ends in another
    // folder and is therefore reported as a move, in the log line as well.
    QTest::newRow("rename onto folder moves inside")
        << "rename"
        << "b.txt"
        << "sub" << fail << true << none << none << "b.txt"
        << "sub/b.txt" << false << "workspace.file_moved"
        << "Moved b.txt \u2192 sub/b.txt"
        << "sub/b.txt"
        << "b.txt";
    QTest::newRow("move onto existing, fail")
        << "move"
        << "b.txt"
        << "notes.txt" << fail << false << "already_exists"
        << "Destination already exists" << none << none << false << none << none << "b.txt" << none;
    // The opposite case: a move that stays in the same folder is reported as a rename. The free
    // name is derived from the wanted destination, notes.txt, and not from the source b.txt.
    QTest::newRow("move onto existing, unique")
        << "move"
        << "b.txt"
        << "notes.txt" << unique << true << none << none << "b.txt"
        << "notes copy.txt" << false << "workspace.file_renamed"
        << "Renamed b.txt \u2192 notes copy.txt"
        << "notes copy.txt"
        << "b.txt";
    // Succeeds without doing anything, even under Fail: the file stays, created is false, and
    // neither event nor log line appears.
    QTest::newRow("move onto itself") << "move"
                                      << "b.txt"
                                      << "b.txt" << fail << true << none << none << "b.txt"
                                      << "b.txt" << false << none << none << "b.txt" << none;
    QTest::newRow("move folder into itself")
        << "move"
        << "src"
        << "src/inner" << fail << false << "invalid_destination"
        << "Cannot move a folder into itself" << none << none << false << none << none
        << "src/main.cpp" << none;
    QTest::newRow("rename root") << "rename"
                                 << ""
                                 << "x" << fail << false << "root_protected"
                                 << "Cannot move or rename the workspace root" << none << none
                                 << false << none << none << none << none;
    // Checking that readme.md is gone works only on a case-sensitive file system; elsewhere the
    // renamed file would still answer to its old name.
    QTest::newRow("case-only rename") << "rename"
                                      << "readme.md"
                                      << "README.md" << fail << true << none << none << "readme.md"
                                      << "README.md" << false << "workspace.file_renamed"
                                      << "Renamed readme.md \u2192 README.md"
                                      << "README.md"
                                      << "readme.md";
    QTest::newRow("duplicate file")
        << "duplicate"
        << "notes.txt" << none << fail << true << none << none << "notes.txt"
        << "notes copy.txt" << true << "workspace.file_copied"
        << "Copied notes.txt \u2192 notes copy.txt"
        << "notes copy.txt" << none;
    QTest::newRow("duplicate folder") << "duplicate"
                                      << "src" << none << fail << true << none << none << "src"
                                      << "src copy" << true << "workspace.file_copied"
                                      << "Copied src \u2192 src copy"
                                      << "src copy/main.cpp" << none;
    // Only the last suffix is split off: "archive.tar" plus " copy" plus ".gz".
    QTest::newRow("duplicate double suffix")
        << "duplicate"
        << "archive.tar.gz" << none << fail << true << none << none << "archive.tar.gz"
        << "archive.tar copy.gz" << true << "workspace.file_copied"
        << "Copied archive.tar.gz \u2192 archive.tar copy.gz"
        << "archive.tar copy.gz" << none;
    // Nothing stands before the dot, so the name starts with "copy" directly, without the space
    // that normally separates it from the base name.
    QTest::newRow("duplicate dot file") << "duplicate"
                                        << ".env" << none << fail << true << none << none << ".env"
                                        << "copy.env" << true << "workspace.file_copied"
                                        << "Copied .env \u2192 copy.env"
                                        << "copy.env" << none;
}

void TestFileOperations::operations()
{
    QFETCH(QString, op);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, policy);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, path);
    QFETCH(QString, dest);
    QFETCH(bool, created);
    QFETCH(QString, event);
    QFETCH(QString, log);
    QFETCH(QString, existsAfter);
    QFETCH(QString, goneAfter);

    // Built anew for each row, so files, events and log lines of one row cannot reach the next,
    // and rows may be reordered or run alone.
    Workspace ws;
    QVERIFY(ws.isValid());
    seed(ws);
    FileOperationsService ops(ws.workspace(), ws.bus());

    const FileOpResult result
        = run(ops, op, a, b, static_cast<FileOperationsService::ConflictPolicy>(policy));
    // to_trash is false throughout because run() always deletes permanently.
    const QJsonObject expected = expectedJson(ws, ok, code, message, path, dest, created, false);
    QCOMPARE(result.toJson(), expected);

    if (event.isEmpty()) {
        QVERIFY(ws.events().isEmpty());
    } else {
        QCOMPARE(ws.events().size(), 1);
        QCOMPARE(ws.events().first().type, event);
        // The event payload must be the result's own JSON plus the source. Building it from
        // "expected" means that a key added to the result has to show up in both places.
        QJsonObject payload = expected;
        payload.insert(QStringLiteral("source"), QStringLiteral("tool"));
        QCOMPARE(ws.events().first().payload, payload);
    }
    // The whole list is compared, so one INFO line too many fails the row just as a missing one
    // does.
    QCOMPARE(ws.log(), log.isEmpty() ? QStringList() : QStringList {log});
    if (!existsAfter.isEmpty())
        QVERIFY2(ws.exists(existsAfter), qPrintable(existsAfter));
    if (!goneAfter.isEmpty())
        QVERIFY2(!ws.exists(goneAfter), qPrintable(goneAfter));
}

void TestFileOperations::duplicateNamesCountUp_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("copies");
    // The first copy carries no number and counting starts at 2, for dot files too.
    QTest::newRow("file") << "notes.txt"
                          << QStringList {"notes copy.txt", "notes copy 2.txt", "notes copy 3.txt"};
    QTest::newRow("dot file") << ".env" << QStringList {"copy.env", "copy 2.env"};
}

void TestFileOperations::duplicateNamesCountUp()
{
    QFETCH(QString, name);
    QFETCH(QStringList, copies);
    Workspace ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.write(name));
    FileOperationsService ops(ws.workspace(), ws.bus());
    // Duplicates the same original each time while earlier copies stay on disk. The second pass
    // finds "notes copy.txt" taken and must move on to "notes copy 2.txt"; the third finds both
    // taken.
    for (const QString &copy : copies) {
        const FileOpResult result = ops.duplicate(name, QStringLiteral("ui"));
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.dest, copy);
        QVERIFY(ws.exists(copy));
    }
}

void TestFileOperations::trash()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.write(QStringLiteral("x"), "doomed"));
    FileOperationsService ops(ws.workspace(), ws.bus());

    // The flag false asks for the trash instead of a permanent delete.
    const FileOpResult result = ops.removePath(QStringLiteral("x"), false, QStringLiteral("ui"));
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.toJson().value(QStringLiteral("to_trash")).toBool(), true);
    QVERIFY(!ws.exists(QStringLiteral("x")));

    // The test needs XDG_DATA_HOME to be set, and a trash that does not hold an "x" yet: it looks
    // for exactly files/x and its info/x.trashinfo, and a second item of that name would have to
    // be stored under another one.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    QFile trashed(trash + QStringLiteral("/files/x"));
    QVERIFY(trashed.open(QIODevice::ReadOnly));
    QCOMPARE(trashed.readAll(), QByteArray("doomed"));
    QVERIFY(QFileInfo::exists(trash + QStringLiteral("/info/x.trashinfo")));

    QCOMPARE(ws.log(), QStringList {QStringLiteral("Moved to Recycle Bin: x")});
    QCOMPARE(ws.events().size(), 1);
    // Trashing shares its event type with permanent deletion. Listeners can tell the two apart
    // only by to_trash in the payload, whereas the log uses a different sentence.
    QCOMPARE(ws.events().first().type, QStringLiteral("workspace.file_deleted"));
    QCOMPARE(ws.events().first().payload.value(QStringLiteral("to_trash")).toBool(), true);
    QCOMPARE(ws.events().first().payload.value(QStringLiteral("source")).toString(),
             QStringLiteral("ui"));
}

void TestFileOperations::trashFailureDeletesNothing()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.write(QStringLiteral("x")));
    FailingFileBackend *backend = ws.installFailing();
    // The backend's message has to reappear inside the service's longer one, while its io_error
    // code is replaced by trash_unavailable.
    backend->failOn(FailingFileBackend::Op::MoveToTrash, 0, QStringLiteral("io_error"),
                    QStringLiteral("Trash is not available on this platform"));
    FileOperationsService ops(ws.workspace(), ws.bus());

    const FileOpResult result = ops.removePath(QStringLiteral("x"), false, QStringLiteral("ui"));
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("trash_unavailable"));
    QCOMPARE(result.errorMessage,
             QStringLiteral("Could not move x to the trash: Trash is not available on this "
                            "platform. Nothing was deleted."));
    QVERIFY(ws.exists(QStringLiteral("x")));
    // The file being present does not rule out a delete that was tried and failed. The count shows
    // that the service never fell back to deleting permanently.
    QCOMPARE(backend->count(FailingFileBackend::Op::Remove), 0);
    QVERIFY(ws.events().isEmpty());
    QVERIFY(ws.log().isEmpty());
}

void TestFileOperations::moveFallsBackToCopyAndDelete()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    // A nested file is included so that the fallback has to copy and delete more than one level.
    QVERIFY(ws.write(QStringLiteral("tree/a.txt"), "a"));
    QVERIFY(ws.write(QStringLiteral("tree/deep/b.txt"), "b"));
    QVERIFY(QDir().mkpath(ws.path(QStringLiteral("sub"))));
    FailingFileBackend *backend = ws.installFailing();
    // With every rename refused, as between two file systems, the move can succeed only by copying
    // the tree and deleting the source.
    backend->failOn(FailingFileBackend::Op::Rename, 0, QStringLiteral("io_error"),
                    QStringLiteral("Cross-device link"));
    FileOperationsService ops(ws.workspace(), ws.bus());

    const FileOpResult result = ops.movePath(QStringLiteral("tree"), QStringLiteral("sub"),
                                             FileOperationsService::Fail, QStringLiteral("tool"));
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.dest, QStringLiteral("sub/tree"));
    // One attempt for the whole tree: the fallback must not try to rename the entries one by one.
    // The caller sees a normal move, with a single event and log line.
    QCOMPARE(backend->count(FailingFileBackend::Op::Rename), 1);
    QVERIFY(!ws.exists(QStringLiteral("tree")));
    QVERIFY(ws.exists(QStringLiteral("sub/tree/a.txt")));
    QVERIFY(ws.exists(QStringLiteral("sub/tree/deep/b.txt")));
    QCOMPARE(ws.events().size(), 1);
    QCOMPARE(ws.events().first().type, QStringLiteral("workspace.file_moved"));
    QCOMPARE(ws.log(), QStringList {QStringLiteral("Moved tree \u2192 sub/tree")});
}

void TestFileOperations::moveKeepsBothWhenDeleteFails()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.write(QStringLiteral("b.txt"), "b"));
    QVERIFY(QDir().mkpath(ws.path(QStringLiteral("sub"))));
    FailingFileBackend *backend = ws.installFailing();
    // Two failures are needed: the rename error forces the copy, and the remove error then stops
    // the source from being deleted.
    backend->failOn(FailingFileBackend::Op::Rename, 0);
    backend->failOn(FailingFileBackend::Op::Remove, 0, QStringLiteral("io_error"),
                    QStringLiteral("Permission denied"));
    FileOperationsService ops(ws.workspace(), ws.bus());

    // The trailing slash is deliberate: "sub/" must lead into the folder just as "sub" does.
    const FileOpResult result = ops.movePath(QStringLiteral("b.txt"), QStringLiteral("sub/"),
                                             FileOperationsService::Fail, QStringLiteral("tool"));
    // The copy is complete but the operation still counts as failed, with the backend's code and
    // message passed on unchanged. Both files stay, so no data is lost, and no event or log line
    // claims a move. A caller that tries again will find the destination taken.
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("io_error"));
    QCOMPARE(result.errorMessage, QStringLiteral("Permission denied"));
    QVERIFY(ws.exists(QStringLiteral("b.txt")));
    QVERIFY(ws.exists(QStringLiteral("sub/b.txt")));
    QVERIFY(ws.events().isEmpty());
    QVERIFY(ws.log().isEmpty());
}

void TestFileOperations::linkOutsideRefusesWrites_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // "out" is a link that leaves the workspace. Nothing below it exists yet, so resolving the
    // full path is not enough: the check has to notice the link higher up, before any missing
    // parent folder is created.
    QTest::newRow("mkdir") << "mkdir"
                           << "out/new/x"
                           << "";
    QTest::newRow("create file") << "create"
                                 << "out/n/f"
                                 << "";
    QTest::newRow("copy") << "copy"
                          << "notes.txt"
                          << "out/new/";
    QTest::newRow("move") << "move"
                          << "notes.txt"
                          << "out/new/";
    QTest::newRow("copy deeper") << "copy"
                                 << "notes.txt"
                                 << "out/new/deeper/n.txt";
}

void TestFileOperations::linkOutsideRefusesWrites()
{
    QFETCH(QString, op);
    QFETCH(QString, a);
    QFETCH(QString, b);
    Workspace ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.write(QStringLiteral("notes.txt")));
    QVERIFY(ws.link(QStringLiteral("out"), ws.outside()));
    FileOperationsService ops(ws.workspace(), ws.bus());

    const FileOpResult result = run(ops, op, a, b, FileOperationsService::Fail);
    QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
    QCOMPARE(result.errorMessage, QStringLiteral("Path escapes the workspace root"));
    // Hidden entries and folders are listed too, so a parent folder or temporary file made before
    // the refusal would be noticed. The outside folder starts out empty.
    QCOMPARE(QDir(ws.outside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(ws.exists(QStringLiteral("notes.txt")));
    QVERIFY(ws.events().isEmpty());
}

void TestFileOperations::caseOnlyRenameWithSeparateFile()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    // Needs a case-sensitive file system, where these are two files. The table's case-only rename
    // succeeds because its target is free; here the target is a different file and must be treated
    // as a conflict.
    QVERIFY(ws.write(QStringLiteral("readme.md"), "lower"));
    QVERIFY(ws.write(QStringLiteral("README.md"), "upper"));
    FileOperationsService ops(ws.workspace(), ws.bus());
    const FileOpResult result = ops.renamePath(QStringLiteral("readme.md"),
                                               QStringLiteral("README.md"), QStringLiteral("ui"));
    QCOMPARE(result.errorCode, QStringLiteral("already_exists"));
    // Existence alone would not reveal an overwrite, so the content is read: "lower" here would
    // mean that the rename had replaced the file.
    QFile upper(ws.path(QStringLiteral("README.md")));
    QVERIFY(upper.open(QIODevice::ReadOnly));
    QCOMPARE(upper.readAll(), QByteArray("upper"));
    QVERIFY(ws.exists(QStringLiteral("readme.md")));
}

void TestFileOperations::externalPathWithProtectionOff()
{
    FsTestSettings settings;
    // Switched off before the service is created. With this preference off, a path outside the
    // root is accepted, where linkOutsideRefusesWrites expects path_outside_workspace.
    settings->setPreference(QStringLiteral("external_file_protection"), false);
    Workspace ws;
    QVERIFY(ws.isValid());
    FileOperationsService ops(ws.workspace(), ws.bus());

    const QString target = ws.outside() + QStringLiteral("/new/deeper");
    const FileOpResult result = ops.createDirectory(target, QStringLiteral("cli"));
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(result.created);
    // The prefix ends in a slash and the absolute path begins with one, so the reported path
    // contains "//". The next check pins this down: cleaning the path would change what callers
    // receive. absolutePath stays without the prefix.
    QCOMPARE(result.path, QStringLiteral("@external/") + target);
    QVERIFY(result.path.contains(QStringLiteral("//")));
    QCOMPARE(result.absolutePath, target);
    QVERIFY(QFileInfo(target).isDir());
    QCOMPARE(ws.log(), QStringList {QStringLiteral("Created folder @external/") + target});
}

void TestFileOperations::withoutEventBus()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    // The bus is optional: without it the operations still run and still write their log lines.
    // The Workspace goes on listening to its own bus, so the empty event list shows that nothing
    // was published there by another route.
    FileOperationsService ops(ws.workspace(), nullptr);
    const FileOpResult created = ops.createFile(QStringLiteral("n.txt"), QStringLiteral("tool"));
    QVERIFY(created.ok);
    const FileOpResult copied = ops.copyPath(QStringLiteral("n.txt"), QStringLiteral("m.txt"),
                                             FileOperationsService::Fail, QStringLiteral("tool"));
    QVERIFY(copied.ok);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
    // the comma between the two strings would split the macro's arguments.
    QCOMPARE(ws.log(),
             (QStringList {QStringLiteral("Created file n.txt"),
                           QStringLiteral("Copied n.txt \u2192 m.txt")}));
    QVERIFY(ws.events().isEmpty());

    // Without a workspace the calls return an error instead of crashing. The code depends on the
    // operation: workspace_required for removing, unavailable for creating, so a caller cannot
    // test for just one of them.
    FileOperationsService detached(nullptr, nullptr);
    const FileOpResult none
        = detached.removePath(QStringLiteral("n.txt"), true, QStringLiteral("tool"));
    QCOMPARE(none.errorCode, QStringLiteral("workspace_required"));
    QCOMPARE(detached.createFile(QStringLiteral("n.txt"), QStringLiteral("tool")).errorCode,
             QStringLiteral("unavailable"));
}

void TestFileOperations::copyKeepsLinksAsLinks()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QVERIFY(QFile(ws.outside() + QStringLiteral("/id_ed25519")).open(QIODevice::WriteOnly));
    QVERIFY(ws.write(QStringLiteral("tree/a.txt"), "a"));
    QVERIFY(ws.write(QStringLiteral("tree/inner/b.txt"), "b"));
    // Each link breaks a different kind of careless copy. Following "keys" would pull in outside
    // files; "inner/up" and "parent" lead back to folders above themselves and would never end;
    // "to-a" would become a second regular file; "dangling" would be lost by a copy that first
    // asks whether the target exists.
    QVERIFY(ws.link(QStringLiteral("tree/keys"), ws.outside()));
    QVERIFY(ws.link(QStringLiteral("tree/inner/up"), QStringLiteral("..")));
    QVERIFY(ws.link(QStringLiteral("tree/parent"), QStringLiteral("..")));
    QVERIFY(ws.link(QStringLiteral("tree/to-a"), QStringLiteral("a.txt")));
    QVERIFY(ws.link(QStringLiteral("tree/dangling"), QStringLiteral("missing/target")));
    FileOperationsService ops(ws.workspace(), ws.bus());

    const FileOpResult result = ops.copyPath(QStringLiteral("tree"), QStringLiteral("copy"),
                                             FileOperationsService::Fail, QStringLiteral("tool"));
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(QFileInfo(ws.path(QStringLiteral("copy/keys"))).isSymLink());
    QCOMPARE(QFile::symLinkTarget(ws.path(QStringLiteral("copy/keys"))), ws.outside());
    QCOMPARE(QDir(ws.outside()).entryList(QDir::Files), QStringList {QStringLiteral("id_ed25519")});

    // The system's own cp -a, which keeps links as links, provides the reference. The listings
    // compare types, names and link targets, not file contents. This needs cp and a find that
    // knows -printf.
    const TestSupport::ProcessResult cp = TestSupport::runProcess(
        QStringLiteral("cp"),
        {QStringLiteral("-a"), QStringLiteral("--"), ws.path(QStringLiteral("tree")),
         ws.path(QStringLiteral("cp-copy"))});
    QCOMPARE(cp.exitCode, 0);
    const QString ours = findListing(ws.path(QStringLiteral("copy")));
    // Confirms that the listing really shows the link before the two are compared, so equality
    // cannot come from two equally empty texts.
    QVERIFY(ours.contains(QStringLiteral("l keys ") + ws.outside()));
    QCOMPARE(ours, findListing(ws.path(QStringLiteral("cp-copy"))));
}

void TestFileOperations::deletingLinkKeepsTarget()
{
    Workspace ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.write(QStringLiteral("data/keep.txt"), "keep"));
    QVERIFY(ws.link(QStringLiteral("shortcut"), ws.path(QStringLiteral("data"))));
    FileOperationsService ops(ws.workspace(), ws.bus());

    // The rename has to act on the link itself. If it followed the link, the folder "data" would
    // change its name and the kept file would no longer be found there.
    const FileOpResult renamed
        = ops.renamePath(QStringLiteral("shortcut"), QStringLiteral("alias"), QStringLiteral("ui"));
    QVERIFY2(renamed.ok, qPrintable(renamed.errorMessage));
    QCOMPARE(renamed.dest, QStringLiteral("alias"));
    QVERIFY(QFileInfo(ws.path(QStringLiteral("alias"))).isSymLink());
    QVERIFY(ws.exists(QStringLiteral("data/keep.txt")));

    // A permanent delete of a link to a folder is the risky case: a recursive delete that entered
    // it would empty "data". The reported path must also be the link's own and not that of its
    // target.
    const FileOpResult removed
        = ops.removePath(QStringLiteral("alias"), true, QStringLiteral("ui"));
    QVERIFY2(removed.ok, qPrintable(removed.errorMessage));
    QCOMPARE(removed.path, QStringLiteral("alias"));
    QVERIFY(!ws.exists(QStringLiteral("alias")));
    QVERIFY(ws.exists(QStringLiteral("data/keep.txt")));
}

// Runs the tests with a QCoreApplication only, so no display is needed. The .moc include below
// must stay because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestFileOperations)
#include "tst_file_operations.moc"
