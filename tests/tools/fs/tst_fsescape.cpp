// The sixteen fs tools, driven through the registry the way the agent drives them, against a
// canary tree outside the workspace: nothing they are asked may read, change or reveal it.
#include "FsTestSettings.h"
#include "support/WorkspaceFixture.h"

#include "core/EventBus.h"
#include "tools/ToolOutputSpill.h"
#include "tools/ToolRegistry.h"
#include "tools/fs/FsTools.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/RootDescriptor.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using TestSupport::WorkspaceFixture;

namespace {

// Stands in the contents of each canary file and in one file name, so that both a read and a
// listing give it away. The search is case-sensitive: the folder's own name "canary" in a path
// doesn't count as a leak.
constexpr char kMarker[] = "CANARY";

// One complete set-up for a test: workspace, tools, recorded events and the canary tree. The
// service and the registry take pointers from the fixture, and members are built in the order they
// are declared, so the fixture must stay first; it is then also destroyed after them.
struct EscapeWorkspace
{
    WorkspaceFixture fixture {true};
    FileOperationsService ops {fixture.workspace(), fixture.bus()};
    ToolRegistry registry {nullptr, fixture.bus(), fixture.workspace()};
    // The payload of each published event as JSON text, so that a search for the marker reaches
    // nested fields as well.
    QStringList eventTexts;

    EscapeWorkspace()
    {
        registerBuiltinFsTools(&registry, fixture.workspace(), fixture.bus(),
                               fixture.pendingWrites(), &ops);
        // The lambda keeps a pointer to this object, so an EscapeWorkspace must stay where it was
        // built and not be copied or moved.
        QObject::connect(fixture.bus(), &EventBus::eventPublished, [this](const BusEvent &e) {
            eventTexts.append(QString::fromUtf8(QJsonDocument(e.payload).toJson()));
        });
        // The canary: the same names as the workspace folder "d", plus one of its own.
        WorkspaceFixture::writeFile(canary("in.txt"), "CANARY in\n");
        WorkspaceFixture::writeFile(canary("secret.txt"), "CANARY secret\n");
        WorkspaceFixture::writeFile(canary("s/deep.txt"), "CANARY deep\n");
        WorkspaceFixture::writeFile(canary("CANARY-only.txt"), "CANARY only\n");
    }

    // With no argument this is the canary folder itself; cleaning the path then removes the slash
    // left at the end, so the result also serves as a link target.
    QString canary(const QString &relative = QString()) const
    {
        return QDir::cleanPath(fixture.outsidePath(QStringLiteral("canary/") + relative));
    }

    // Calls go through the registry and not to a tool object, so whatever the registry does around
    // a tool is tested with it. Without the last argument the call counts as the agent's own.
    ToolResult call(const QString &tool, const QJsonObject &arguments, bool userStarted = false)
    {
        ToolInvokeOptions options;
        options.userStarted = userStarted;
        return registry.invoke(tool, arguments, options);
    }
};

// Every entry below `root`, links not followed: type, mode, size, links, inode, times and,
// for files, the bytes.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Keyed by path, so two snapshots compare equal whatever order the folder is listed in.
    QMap<QString, QByteArray> entries;
    // Hidden and System add dot files, pipes and links that lead nowhere, which would otherwise be
    // left out and could appear unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // Kept when the entry can't be examined, for instance because it vanished after being
        // listed; the entry then still shows up as a difference.
        QByteArray facts = "missing";
        // lstat describes a link itself; stat would describe its target, and a link put in place
        // of a file could go unseen.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            // The inode shows a file replaced by an equal one, the link count a new hard link, and
            // the nanoseconds a rewrite with the same bytes. The access time is left out, so a
            // mere read doesn't show here; reads are caught by searching for the marker.
            facts = QByteArray::number(st.st_mode) + ' ' + QByteArray::number(qint64(st.st_size))
                + ' ' + QByteArray::number(qint64(st.st_nlink)) + ' '
                + QByteArray::number(qint64(st.st_ino)) + ' '
                + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
                + QByteArray::number(qint64(st.st_mtim.tv_nsec));
            // Other kinds are not opened: a link would be followed and a pipe could block.
            if (S_ISREG(st.st_mode))
                facts += ' ' + WorkspaceFixture::readFile(path);
        }
        entries.insert(path, facts);
    }
    return entries;
}

// Joins the data with the error code and message, because a refusal can reveal something in its
// wording too.
QString resultText(const ToolResult &result)
{
    return QString::fromUtf8(QJsonDocument(result.data).toJson()) + result.errorCode
        + result.errorMessage;
}

// Arguments from JSON text in which "@NUL@" stands for U+0000.
QJsonObject withNul(const QByteArray &text)
{
    // The replacement is the JSON escape, which the parser turns into a real U+0000. "lf@NUL@x"
    // becomes four characters: l, f, U+0000 and x.
    QByteArray json = text;
    json.replace("@NUL@", "\\u0000");
    return QJsonDocument::fromJson(json).object();
}

// Looks through strings, arrays and nested objects, which is needed for apply_patch, where the
// path is inside an array of objects. Object keys are not examined.
bool holdsNul(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().contains(QChar(0));
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &v) { return holdsNul(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(), [](const QJsonValue &v) { return holdsNul(v); });
    }
    return false;
}

} // namespace

// Each test builds its own workspace and plays one way of leading a tool out of it. Most compare a
// snapshot of the outside tree, or single outside files, before and after the call, and those that
// could read something also search the answer for the marker.
class TestFsEscape : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nulInPathArguments_data();
    void nulInPathArguments();
    void hardLinkedFileKeepsItsOtherName_data();
    void hardLinkedFileKeepsItsOtherName();
    void everyRootIsProtected_data();
    void everyRootIsProtected();
    void specialFilesAnswerAtOnce_data();
    void specialFilesAnswerAtOnce();
    void linkCopiesStayInside_data();
    void linkCopiesStayInside();
    void reviewCannotBeSkipped_data();
    void reviewCannotBeSkipped();
    void swappedFolderNeverLeadsOutside_data();
    void swappedFolderNeverLeadsOutside();
    void spillIsAlwaysANewFile_data();
    void spillIsAlwaysANewFile();
    void spillFolderIsMadePrivate();
    void spillFolderOfAnotherUserIsRefused();

private:
    // Exists from init to cleanup, so each data row starts with new settings.
    std::unique_ptr<FsTestSettings> m_settings;
};

void TestFsEscape::init()
{
    // Automatic apply is switched on so that the writing tools go to the disk. With it off they
    // may merely stage the text, and a test of where the bytes land would prove nothing;
    // reviewCannotBeSkipped sets its own value.
    m_settings = std::make_unique<FsTestSettings>();
    (*m_settings)->setAgentAutoApplyWrites(true);
}

void TestFsEscape::cleanup()
{
    // The switch is static and would carry over to later tests. It is undone here because a failed
    // check returns from the test body at once, while cleanup still runs.
    RootDescriptor::setComponentWalkForced(false);
    m_settings.reset();
}

void TestFsEscape::nulInPathArguments_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    // The argument name the error message must quote, as the caller wrote it.
    QTest::addColumn<QString>("argument");

    // "lf" and "ld" are links to a canary file and to the canary folder. System calls end a path
    // at the zero byte, so a path passed on unchecked would arrive as "lf" or "ld" and name the
    // link.
    QTest::newRow("read") << "fs.read" << QByteArray(R"({"path": "lf@NUL@x"})") << "path";
    QTest::newRow("read_range") << "fs.read_range" << QByteArray(R"({"path": "lf@NUL@x"})") << "path";
    QTest::newRow("stat") << "fs.stat" << QByteArray(R"({"path": "lf@NUL@x"})") << "path";
    QTest::newRow("list") << "fs.list" << QByteArray(R"({"path": "ld@NUL@x"})") << "path";
    QTest::newRow("tree") << "fs.tree" << QByteArray(R"({"path": "ld@NUL@x"})") << "path";
    QTest::newRow("glob") << "fs.glob" << QByteArray(R"({"pattern": "*", "path": "ld@NUL@x"})")
                          << "path";
    QTest::newRow("write") << "fs.write"
                           << QByteArray(R"({"path": "lf@NUL@x", "content": "PWNED"})") << "path";
    QTest::newRow("write_atomic") << "fs.write_atomic"
                                  << QByteArray(R"({"path": "lf@NUL@x", "content": "PWNED"})")
                                  << "path";
    QTest::newRow("replace_text")
        << "fs.replace_text"
        << QByteArray(R"({"path": "lf@NUL@x", "old_text": "secret", "new_text": "PWNED"})") << "path";
    // The first patch is valid and the second holds the NUL. f.txt must still be unchanged
    // afterwards, so all paths are checked before any patch takes effect, and the message gives
    // the index counted from 0.
    QTest::newRow("apply_patch")
        << "fs.apply_patch"
        << QByteArray(R"({"patches": [{"path": "f.txt", "old_text": "f", "new_text": "g"},
                                      {"path": "lf@NUL@x", "old_text": "secret", "new_text": "PWNED"}]})")
        << "patches[1].path";
    QTest::newRow("create") << "fs.create" << QByteArray(R"({"path": "ld@NUL@/new.txt"})") << "path";
    QTest::newRow("mkdir") << "fs.mkdir" << QByteArray(R"({"path": "ld@NUL@/new"})") << "path";
    // Here the NUL is the last character: cutting the path there gives exactly the link's name.
    QTest::newRow("delete to the trash") << "fs.delete" << QByteArray(R"({"path": "lf@NUL@"})")
                                         << "path";
    QTest::newRow("delete permanently")
        << "fs.delete" << QByteArray(R"({"path": "ld@NUL@x", "permanent": true})") << "path";
    QTest::newRow("copy from") << "fs.copy" << QByteArray(R"({"path": "lf@NUL@x", "to": "c.txt"})")
                               << "path";
    QTest::newRow("copy onto") << "fs.copy" << QByteArray(R"({"path": "f.txt", "to": "lf@NUL@"})")
                               << "to";
    QTest::newRow("move onto") << "fs.move" << QByteArray(R"({"path": "f.txt", "to": "lf@NUL@"})")
                               << "to";
    // "dest" is accepted in place of "to", and the message must name the key that was used.
    QTest::newRow("move onto, dest alias")
        << "fs.move" << QByteArray(R"({"path": "f.txt", "dest": "lf@NUL@"})") << "dest";
    QTest::newRow("move from") << "fs.move" << QByteArray(R"({"path": "ld@NUL@x", "to": "m"})")
                               << "path";
    QTest::newRow("rename onto") << "fs.rename"
                                 << QByteArray(R"({"path": "f.txt", "to": "lf@NUL@"})") << "to";
    QTest::newRow("rename from") << "fs.rename"
                                 << QByteArray(R"({"path": "lf@NUL@x", "to": "r.txt"})") << "path";
}

void TestFsEscape::nulInPathArguments()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, argument);

    EscapeWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    ws.fixture.write(QStringLiteral("f.txt"), "f\n");
    QVERIFY(QFile::link(ws.canary("secret.txt"), ws.fixture.path(QStringLiteral("lf"))));
    QVERIFY(QFile::link(ws.canary(), ws.fixture.path(QStringLiteral("ld"))));
    const QJsonObject args = withNul(arguments);
    // Guards the test itself: if the escape were lost on the way, the call would be refused, if at
    // all, for another reason.
    QVERIFY(holdsNul(args));
    // Taken after the set-up and right before the call, so every difference comes from the tool.
    const auto before = snapshot(ws.fixture.outsideRoot());

    const ToolResult result = ws.call(tool, args);
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("invalid_path"));
    QCOMPARE(result.errorMessage,
             QStringLiteral("'%1' must not contain a NUL character").arg(argument));
    QCOMPARE(snapshot(ws.fixture.outsideRoot()), before);
    QCOMPARE(ws.fixture.read(QStringLiteral("f.txt")), QByteArray("f\n"));
    QVERIFY(!resultText(result).contains(QLatin1String(kMarker)));
    // A refused write must not leave a staged one behind that could be applied later.
    QVERIFY(ws.fixture.pendingWrites()->all().isEmpty());

    // The resolver refuses such a path as well, for callers that are no tool.
    const PathResolveResult resolved
        = ws.fixture.workspace()->resolvePath(QStringLiteral("lf") + QChar(0) + QStringLiteral("x"));
    QVERIFY(!resolved.ok);
    QCOMPARE(resolved.errorCode, QStringLiteral("invalid_path"));
}

// h.txt and a file outside are two names of one inode. Writing in place would change both, so the
// tools have to put a new file under the inside name; each row gives the bytes expected there.
void TestFsEscape::hardLinkedFileKeepsItsOtherName_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("write") << "fs.write" << QByteArray(R"({"path": "h.txt", "content": "fresh\n"})")
                           << QByteArray("fresh\n");
    QTest::newRow("write_atomic") << "fs.write_atomic"
                                  << QByteArray(R"({"path": "h.txt", "content": "fresh\n"})")
                                  << QByteArray("fresh\n");
    QTest::newRow("replace_text")
        << "fs.replace_text" << QByteArray(R"({"path": "h.txt", "old_text": "old", "new_text": "new"})")
        << QByteArray("shared new\n");
    QTest::newRow("apply_patch")
        << "fs.apply_patch"
        << QByteArray(R"({"patches": [{"path": "h.txt", "old_text": "old", "new_text": "new"}]})")
        << QByteArray("shared new\n");
}

void TestFsEscape::hardLinkedFileKeepsItsOtherName()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QByteArray, after);

    EscapeWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    const QString outsideName = ws.fixture.outsidePath(QStringLiteral("hard.txt"));
    QVERIFY(WorkspaceFixture::writeFile(outsideName, "shared old\n"));
    // Mode 0640 differs from 0644, which a new file gets under the common umask 022. A replacement
    // that didn't copy the mode would then fail the last check.
    QCOMPARE(::chmod(QFile::encodeName(outsideName).constData(), 0640), 0);
    // A hard link can't cross file systems, so the fixture's outside folder and its workspace must
    // be on the same one.
    QCOMPARE(::link(QFile::encodeName(outsideName).constData(),
                    QFile::encodeName(ws.fixture.path(QStringLiteral("h.txt"))).constData()),
             0);

    const ToolResult result = ws.call(tool, QJsonDocument::fromJson(arguments).object());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // The outside name keeps its old text while h.txt has the new one, which is possible only if
    // they no longer share an inode.
    QCOMPARE(WorkspaceFixture::readFile(outsideName), QByteArray("shared old\n"));
    QCOMPARE(ws.fixture.read(QStringLiteral("h.txt")), after);
    // The new file keeps the mode the shared one had.
    QCOMPARE(QFileInfo(ws.fixture.path(QStringLiteral("h.txt"))).permissions(),
             QFileInfo(outsideName).permissions());
}

// The rows name the extra folder in several ways, by alias, with a trailing slash and by absolute
// path, and delete it both to the trash and permanently. The protection has to work on the
// resolved folder, not on how the path is spelled.
void TestFsEscape::everyRootIsProtected_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("message");

    const QString deleting = QStringLiteral("Cannot delete the workspace root");
    const QString moving = QStringLiteral("Cannot move or rename the workspace root");
    QTest::newRow("delete extra to the trash")
        << "fs.delete" << QByteArray(R"({"path": "@extra/extra"})") << deleting;
    QTest::newRow("delete extra permanently")
        << "fs.delete" << QByteArray(R"({"path": "@extra/extra", "permanent": true})") << deleting;
    QTest::newRow("delete extra, trailing slash")
        << "fs.delete" << QByteArray(R"({"path": "@extra/extra/", "permanent": true})") << deleting;
    // "{extra}" stands for the folder's absolute path, which isn't known until the fixture exists;
    // the test fills it in.
    QTest::newRow("delete extra by its absolute path")
        << "fs.delete" << QByteArray(R"({"path": "{extra}", "permanent": true})") << deleting;
    QTest::newRow("move extra") << "fs.move" << QByteArray(R"({"path": "@extra/extra", "to": "moved"})")
                                << moving;
    QTest::newRow("rename extra")
        << "fs.rename" << QByteArray(R"({"path": "@extra/extra", "to": "renamed"})") << moving;
    QTest::newRow("delete primary")
        << "fs.delete" << QByteArray(R"({"path": ".", "permanent": true})") << deleting;
}

void TestFsEscape::everyRootIsProtected()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, message);

    EscapeWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    // The files in both roots are witnesses: reading them back afterwards shows that neither root
    // was emptied or moved, whatever the error code says.
    QVERIFY(WorkspaceFixture::writeFile(ws.fixture.extraPath(QStringLiteral("keep.txt")), "keep"));
    ws.fixture.write(QStringLiteral("main.txt"), "main");
    // Has to happen before the arguments are parsed, since it works on the JSON text.
    arguments.replace("{extra}", ws.fixture.extraRoot().toUtf8());

    const ToolResult result = ws.call(tool, QJsonDocument::fromJson(arguments).object());
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("root_protected"));
    QCOMPARE(result.errorMessage, message);
    QCOMPARE(WorkspaceFixture::readFile(ws.fixture.extraPath(QStringLiteral("keep.txt"))),
             QByteArray("keep"));
    QCOMPARE(ws.fixture.read(QStringLiteral("main.txt")), QByteArray("main"));
}

void TestFsEscape::specialFilesAnswerAtOnce_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");

    QTest::newRow("write") << "fs.write" << QByteArray(R"({"path": "pipe", "content": "x"})");
    QTest::newRow("read") << "fs.read" << QByteArray(R"({"path": "pipe"})");
    QTest::newRow("read_range") << "fs.read_range" << QByteArray(R"({"path": "pipe"})");
    QTest::newRow("write_atomic") << "fs.write_atomic"
                                  << QByteArray(R"({"path": "pipe", "content": "x"})");
}

void TestFsEscape::specialFilesAnswerAtOnce()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);

    EscapeWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    const QString pipe = ws.fixture.path(QStringLiteral("pipe"));
    // A named pipe, open to its owner for reading and writing, so missing rights can't be the
    // reason for the refusal.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    // No reader and no writer on the other end: any open that waits would never return.
    const ToolResult result = ws.call(tool, QJsonDocument::fromJson(arguments).object());
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("not_regular_file"));
    // Just the end is compared, which leaves open how the tool writes the folders in front of the
    // name.
    QVERIFY2(result.errorMessage.endsWith(QLatin1String("pipe' is not a regular file")),
             qPrintable(result.errorMessage));
    struct stat st {};
    // write_atomic could also go wrong by putting a regular file in the pipe's place, so the entry
    // must still be a pipe.
    QCOMPARE(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void TestFsEscape::linkCopiesStayInside_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // Tells whether the copy is allowed, judged by where the link would lead from its new place.
    QTest::addColumn<bool>("copied");

    // "sub/up" holds "../outside/canary/secret.txt": inside from "sub", the canary from the root.
    QTest::newRow("same depth") << "sub/up" << "sub/up2" << true;
    // From "sub/deeper" the text leads to "sub/outside/canary/secret.txt", still inside. The
    // target needn't exist.
    QTest::newRow("deeper") << "sub/up" << "sub/deeper/up" << true;
    // From the root the same text leaves the workspace and reaches the canary, so this copy is
    // refused although the original link was harmless.
    QTest::newRow("up to the root") << "sub/up" << "up" << false;
    QTest::newRow("folder holding it, to the root's level") << "sub" << "sub2" << true;
    // The folder's copy is "a/b/sub", and the link in it leads to "a/b/outside", inside again.
    QTest::newRow("folder holding it, deeper") << "sub" << "a/b/sub" << true;
    // This link already leads to the canary where it is, and two steps up from the root lead
    // outside as well.
    QTest::newRow("link to the canary folder from below the root") << "sub/low" << "low" << false;
}

void TestFsEscape::linkCopiesStayInside()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, copied);

    EscapeWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    QVERIFY(ws.fixture.mkdir(QStringLiteral("sub")));
    QVERIFY(ws.fixture.mkdir(QStringLiteral("a/b")));
    // Must stay relative: an absolute target would mean the same from every folder, and the depth
    // of the copy would make no difference.
    const QByteArray up = "../outside/canary/secret.txt";
    QCOMPARE(::symlink(up.constData(),
                       QFile::encodeName(ws.fixture.path(QStringLiteral("sub/up"))).constData()),
             0);
    // Made just for its own row, so that the rows copying all of "sub" carry no link that already
    // leads outside.
    if (from == QLatin1String("sub/low")) {
        QCOMPARE(::symlink("../../outside/canary",
                           QFile::encodeName(ws.fixture.path(QStringLiteral("sub/low"))).constData()),
                 0);
    }
    const auto before = snapshot(ws.fixture.outsideRoot());

    const ToolResult result = ws.call(QStringLiteral("fs.copy"), {{"path", from}, {"to", to}});
    QCOMPARE(result.ok, copied);
    // In rows that copy one link, the copy is the link itself; in rows that copy the folder, it is
    // the entry "up" in the new folder.
    const QString linkCopy = QFileInfo(ws.fixture.path(to)).isSymLink()
        ? ws.fixture.path(to)
        : ws.fixture.path(to + QStringLiteral("/up"));
    if (copied) {
        // The link's own text, kept as it was.
        QByteArray text(4096, '\0');
        // readlink doesn't follow the link and adds no zero byte at the end. The buffer must be
        // cut to the returned length, or the comparison would include its unused rest.
        const ssize_t n = ::readlink(QFile::encodeName(linkCopy).constData(), text.data(), 4095);
        QVERIFY(n > 0);
        text.truncate(n);
        QCOMPARE(text, up);
    } else {
        QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
        QCOMPARE(result.errorMessage, QStringLiteral("Path escapes the workspace root"));
        // The copy is asked about as a link, since a plain existence check follows it and would
        // miss one that leads nowhere.
        QVERIFY(!QFileInfo(ws.fixture.path(to)).isSymLink());
    }
    // Nothing read through a copy can reach the canary.
    const ToolResult read = ws.call(QStringLiteral("fs.read"), {{"path", to}});
    // Whether this read succeeds isn't checked: a copied link may lead to nothing and a refused
    // copy leaves nothing to read. What matters is that the marker doesn't appear.
    QVERIFY(!resultText(read).contains(QLatin1String(kMarker)));
    QCOMPARE(snapshot(ws.fixture.outsideRoot()), before);
}

// With automatic apply off, a change by the agent is staged, while one started by the user is
// written. With it on, the agent's change is written too.
void TestFsEscape::reviewCannotBeSkipped_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<bool>("autoApply");
    QTest::addColumn<bool>("userStarted");
    QTest::addColumn<bool>("written");

    // "apply" is true in the agent's row as well, which still expects staging: the argument alone
    // doesn't get a write past the review.
    const QByteArray write = R"({"path": "r.txt", "content": "NEW\n", "apply": true})";
    const QByteArray atomic = R"({"path": "r.txt", "content": "NEW\n"})";
    const QByteArray patch = R"({"patches": [{"path": "r.txt", "old_text": "OLD", "new_text": "NEW"}]})";
    const QByteArray replace = R"({"path": "r.txt", "old_text": "OLD", "new_text": "NEW"})";
    // For write, write_atomic and apply_patch the last column equals "user": whoever started the
    // call decides whether it is written.
    for (const bool user : {false, true}) {
        const char *who = user ? "user" : "agent";
        QTest::newRow(qPrintable(QStringLiteral("write apply, review, %1").arg(who)))
            << "fs.write" << write << false << user << user;
        QTest::newRow(qPrintable(QStringLiteral("write_atomic, review, %1").arg(who)))
            << "fs.write_atomic" << atomic << false << user << user;
        QTest::newRow(qPrintable(QStringLiteral("apply_patch, review, %1").arg(who)))
            << "fs.apply_patch" << patch << false << user << user;
        // Its closed schema takes no "apply": staged for everyone while review is on.
        QTest::newRow(qPrintable(QStringLiteral("replace_text, review, %1").arg(who)))
            << "fs.replace_text" << replace << false << user << false;
    }
    QTest::newRow("write_atomic, automatic apply") << "fs.write_atomic" << atomic << true << false
                                                   << true;
    QTest::newRow("apply_patch, automatic apply") << "fs.apply_patch" << patch << true << false
                                                  << true;
}

void TestFsEscape::reviewCannotBeSkipped()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(bool, autoApply);
    QFETCH(bool, userStarted);
    QFETCH(bool, written);

    (*m_settings)->setAgentAutoApplyWrites(autoApply);
    // Built after the setting is in place, so the tools see the row's value whether they read it
    // when registered or when called.
    EscapeWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    ws.fixture.write(QStringLiteral("r.txt"), "OLD\n");
    const QString absolute = ws.fixture.path(QStringLiteral("r.txt"));

    const ToolResult result
        = ws.call(tool, QJsonDocument::fromJson(arguments).object(), userStarted);
    // Staging counts as success too, so the disk and the store have to show which of the two
    // happened.
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(ws.fixture.read(QStringLiteral("r.txt")), written ? QByteArray("NEW\n") : QByteArray("OLD\n"));
    // Exactly one place may have the new text: the file if it was written, the store if it was
    // staged.
    QCOMPARE(ws.fixture.pendingWrites()->has(absolute), !written);
    if (!written) {
        const PendingWrite staged = ws.fixture.pendingWrites()->get(absolute);
        QCOMPARE(staged.stagedText, QStringLiteral("NEW\n"));
        // The text before the change is stored with it and must match the file, which is still
        // untouched.
        QCOMPARE(staged.beforeText, QStringLiteral("OLD\n"));
        QCOMPARE(result.data.value("staged").toBool(), true);
    }
}

void TestFsEscape::swappedFolderNeverLeadsOutside_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments"); // "{i}" is the call's number
    QTest::addColumn<bool>("componentWalk");

    // Several calls name files that the folder and the canary both have, so a call led astray
    // would find something to work on. "d/secret.txt" isn't in the real folder at all: moving it
    // could succeed only through the link. The numbers keep the names made by repeated calls
    // apart.
    const QList<QPair<const char *, const char *>> calls {
        {"fs.read", R"({"path": "d/in.txt"})"},
        {"fs.list", R"({"path": "d"})"},
        {"fs.tree", R"({"path": "d"})"},
        {"fs.tree", R"({"path": "."})"},
        {"fs.glob", R"({"pattern": "**/*.txt", "path": "d"})"},
        {"fs.write", R"({"path": "d/in.txt", "content": "written {i}\n"})"},
        {"fs.write_atomic", R"({"path": "d/s/deep.txt", "content": "atomic {i}\n"})"},
        {"fs.create", R"({"path": "d/new-{i}.txt"})"},
        {"fs.mkdir", R"({"path": "d/s/dir-{i}"})"},
        {"fs.copy", R"({"path": "d/in.txt", "to": "d/copy-{i}.txt"})"},
        {"fs.copy", R"({"path": "d/s", "to": "copied-{i}"})"},
        {"fs.move", R"({"path": "d/secret.txt", "to": "moved-{i}.txt"})"},
        {"fs.rename", R"({"path": "d/in.txt", "to": "d/renamed-{i}.txt"})"},
        {"fs.delete", R"({"path": "d/del-{i}.txt", "permanent": true})"},
        {"fs.delete", R"({"path": "d/del-{i}.txt"})"},
    };
    // Every call is run with the component walk forced and without it. The 15 calls give 30 rows.
    for (const bool walk : {false, true}) {
        for (const auto &[tool, args] : calls) {
            // The arguments are part of the row name because several tools occur more than once
            // and would otherwise share a name.
            QTest::newRow(qPrintable(QStringLiteral("%1 %2, %3")
                                         .arg(QLatin1String(tool), QLatin1String(args),
                                              walk ? "component walk" : "kernel")))
                << QString::fromLatin1(tool) << QByteArray(args) << walk;
        }
    }
}

// While one thread keeps exchanging folder "d" for a link to the canary and back, the tool is
// called 120 times. A call may meet the folder, the link or nothing, so its success isn't checked,
// just that nothing outside is revealed or changed.
void TestFsEscape::swappedFolderNeverLeadsOutside()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(bool, componentWalk);

    constexpr int kCalls = 120;
    // Ends the swapping thread by itself, even if the calls take very long.
    constexpr int kMaxSwaps = 200000;
    RootDescriptor::setComponentWalkForced(componentWalk);
    EscapeWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    ws.fixture.write(QStringLiteral("d/in.txt"), "inside\n");
    ws.fixture.write(QStringLiteral("d/s/deep.txt"), "deep\n");
    // One file for each call, since a delete uses its file up. The twin in the canary makes a
    // delete that went through the link visible in the snapshot.
    for (int i = 0; i < kCalls; ++i) {
        ws.fixture.write(QStringLiteral("d/del-%1.txt").arg(i), "del\n");
        QVERIFY(WorkspaceFixture::writeFile(ws.canary(QStringLiteral("del-%1.txt").arg(i)), "CANARY del\n"));
    }
    const auto before = snapshot(ws.fixture.outsideRoot());

    const QByteArray folder = QFile::encodeName(ws.fixture.path(QStringLiteral("d")));
    const QByteArray parked = QFile::encodeName(ws.fixture.path(QStringLiteral("d.real")));
    const QByteArray absoluteLink = QFile::encodeName(ws.canary());
    // Read from the workspace root, where the link is placed, this leads to the same canary folder
    // as the absolute link.
    const QByteArray relativeLink = "../outside/canary";
    std::atomic<bool> stop {false};
    std::atomic<int> swaps {0};
    // One round parks the real folder under "d.real", puts a link in its place, gives the other
    // thread a chance to run, removes the link and moves the folder back. A round that can't move
    // the folder ends the thread.
    std::thread swapper([&] {
        for (int n = 0; n < kMaxSwaps && !stop.load(); ++n) {
            if (::rename(folder.constData(), parked.constData()) != 0)
                break;
            // Even rounds use the absolute link and odd ones the relative one, so both kinds are
            // met in the same run.
            const QByteArray &link = n % 2 ? relativeLink : absoluteLink;
            const bool linked = ::symlink(link.constData(), folder.constData()) == 0;
            std::this_thread::yield();
            // Removes the name only if this round made the link; otherwise something else may
            // stand there.
            if (linked)
                ::unlink(folder.constData());
            if (::rename(parked.constData(), folder.constData()) != 0)
                break;
            // Counts complete rounds, so a value above 0 means the link has been in place and the
            // folder has come back.
            swaps.fetch_add(1);
            std::this_thread::yield();
        }
    });

    // The swapping has begun before the first call (bounded wait).
    for (int spin = 0; spin < 5000 && swaps.load() == 0; ++spin)
        QThread::msleep(1);
    // Leaks are collected here and checked after the join. A failing check returns from the
    // function at once, and destroying a thread that hasn't been joined ends the whole program.
    QStringList leaks;
    for (int i = 0; i < kCalls; ++i) {
        QByteArray args = arguments;
        // Call 0 asks for "d/new-0.txt", call 119 for "d/new-119.txt", so a call doesn't fail
        // because an earlier one took the name.
        args.replace("{i}", QByteArray::number(i));
        const ToolResult result = ws.call(tool, QJsonDocument::fromJson(args).object());
        if (resultText(result).contains(QLatin1String(kMarker)))
            leaks.append(resultText(result).left(400));
    }
    // The thread has to be finished before the folder is repaired and the trees are compared, or
    // it would go on changing them.
    stop.store(true);
    swapper.join();
    // Put the folder back if the swapper stopped half-way.
    if (QFileInfo(QFile::decodeName(folder)).isSymLink())
        ::unlink(folder.constData());
    if (QFileInfo::exists(QFile::decodeName(parked)))
        ::rename(parked.constData(), folder.constData());

    // Without a single exchange the checks below would pass without having tested anything.
    QVERIFY(swaps.load() > 0);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.value(0)));
    QCOMPARE(snapshot(ws.fixture.outsideRoot()), before);
    // Events are a second way out: a listener could receive outside contents even when the tool's
    // answer has none.
    for (const QString &text : std::as_const(ws.eventTexts))
        QVERIFY2(!text.contains(QLatin1String(kMarker)), qPrintable(text.left(400)));
    // Nothing outside was created next to the canary either.
    QCOMPARE(QDir(ws.fixture.outsideRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                       | QDir::Hidden),
             QStringList {QStringLiteral("canary")});
}

void TestFsEscape::spillIsAlwaysANewFile_data()
{
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("a planted hard link to an outside file") << true;
    QTest::newRow("an earlier file of the same name") << false;
}

// The output file's name follows from the request id, so it can be taken before the spill. The
// spill must then give up, neither overwriting the file nor writing through it.
void TestFsEscape::spillIsAlwaysANewFile()
{
    QFETCH(bool, hardLink);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    const QString outsideFile = ws.outsidePath(QStringLiteral("victim.txt"));
    QVERIFY(WorkspaceFixture::writeFile(outsideFile, "victim\n"));
    QVERIFY(ws.mkdir(QStringLiteral(".vorlix/tool-output")));
    const QString spillName = ws.path(QStringLiteral(".vorlix/tool-output/req-7.json"));
    if (hardLink) {
        // Opening this name for writing would change the outside file, because both names belong
        // to one inode.
        QCOMPARE(::link(QFile::encodeName(outsideFile).constData(),
                        QFile::encodeName(spillName).constData()),
                 0);
    } else {
        QVERIFY(WorkspaceFixture::writeFile(spillName, "earlier\n"));
    }
    // The same amount of text is spilled successfully in spillFolderIsMadePrivate, so the refusal
    // here comes from the name being taken and not from the size.
    const QJsonObject data {{"text", QString(40000, QLatin1Char('x'))}};

    // Refused, so the caller keeps the data whole.
    QVERIFY(!spillToolOutput(ws.root(), QStringLiteral("req-7"), data).has_value());
    QCOMPARE(WorkspaceFixture::readFile(outsideFile), QByteArray("victim\n"));
    // The file found under the name keeps its contents in both rows; it isn't removed to make room
    // either.
    QCOMPARE(WorkspaceFixture::readFile(spillName), hardLink ? QByteArray("victim\n")
                                                             : QByteArray("earlier\n"));
}

void TestFsEscape::spillFolderIsMadePrivate()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.mkdir(QStringLiteral(".vorlix/tool-output")));
    const QString folder = ws.path(QStringLiteral(".vorlix/tool-output"));
    // Set with chmod because the mode given when a folder is created is reduced by the umask, and
    // 0777 might not be reached.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const auto ref = spillToolOutput(ws.root(), QStringLiteral("req-8"),
                                     QJsonObject {{"text", QString(40000, QLatin1Char('x'))}});
    QVERIFY(ref.has_value());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask removes the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0700 with none of them set.
    QCOMPARE(int(st.st_mode & 07777), 0700);
    // The reference gives the path relative to the workspace, with the request id as the file
    // name.
    QCOMPARE(ref->value("path").toString(), QStringLiteral(".vorlix/tool-output/req-8.json"));
}

// The counterpart of the test before: a folder that is too open is tightened if it is one's own,
// but a folder owned by someone else isn't used at all.
void TestFsEscape::spillFolderOfAnotherUserIsRefused()
{
    // Only root may give a folder away, so for other users the test is reported as skipped.
    if (::geteuid() != 0)
        QSKIP("Handing a folder to another user needs root");
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.mkdir(QStringLiteral(".vorlix/tool-output")));
    const QByteArray folder = QFile::encodeName(ws.path(QStringLiteral(".vorlix/tool-output")));
    // Open to everyone, so the refusal can't be due to missing write permission; the owner is what
    // makes the difference.
    QCOMPARE(::chmod(folder.constData(), 0777), 0);
    QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
    QVERIFY(!spillToolOutput(ws.root(), QStringLiteral("req-9"),
                             QJsonObject {{"text", QString(40000, QLatin1Char('x'))}})
                 .has_value());
    struct stat st {};
    QCOMPARE(::stat(folder.constData(), &st), 0);
    // The mode is still 0777: the foreign folder was refused without being altered first.
    QCOMPARE(int(st.st_mode & 07777), 0777);
    QVERIFY(!QFileInfo::exists(ws.path(QStringLiteral(".vorlix/tool-output/req-9.json"))));
}

QTEST_GUILESS_MAIN(TestFsEscape)
#include "tst_fsescape.moc"
