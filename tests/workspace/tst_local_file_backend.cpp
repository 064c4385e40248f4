/*
 * Runs a file backend against a real temporary tree and checks that paths inside the root or an
 * extra root work, that paths leaving them are refused, and that its answers match the disk.
 * init() builds the tree, the backend and a spy on entryChanged before each row, and cleanup()
 * drops them in the reverse order, so rows share no files of the tree. Tests name files relative
 * to the base and p() makes them absolute; put() and get() reach the disk without the backend, so
 * they can judge it. Several tests ask the same question with the component walk forced and not
 * forced and compare the answers; the switch is a static of RootDescriptor, not of the backend, so
 * each use turns it off again before anything can fail.
 */
#include "workspace/LocalFileBackend.h"
#include "workspace/RootDescriptor.h"

#include "agent/SkillsProvider.h"
#include "settings/SettingsProbe.h"
#include "workspace/TrustedOutsidePaths.h"
#include "support/TestSupport.h"
#include "workspace/FileNameBytes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Mode = IFileBackend::WriteMode;

// Every field of a stat answer in one line, for comparing two answers whole.
QString statText(const FileStat &s)
{
    // The line begins with exists, isFile, isDir and isSymlink, in that order, which
    // statsFollowTheirFolder() relies on when it looks for the prefix "1 1 0 0" of a plain file.
    // Name and path go into one arg() call, so a percent sign in the name is not taken for a place
    // to fill. The error message is left out; two answers differing only there compare equal.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
               .arg(s.exists)
               .arg(s.isFile)
               .arg(s.isDir)
               .arg(s.isSymlink)
               .arg(s.size)
               .arg(s.modified.toMSecsSinceEpoch())
               .arg(s.created.toMSecsSinceEpoch())
               .arg(s.name, s.path)
        + u' ' + s.canonicalPath + u' ' + s.linkTarget + u' ' + s.permissions + u' '
        + s.errorCode;
}

// A fresh tree per test:
//   ws/            the root: a.txt "hello", build/f.txt "f", empty/, .hidden,
//                  hard (a hard link of a.txt), latest -> ws/build, out -> outside,
//                  dang -> outside/missing.txt
//   outside/       o.txt "outside"
//   extra/         e.txt, the extra root
//   wslink -> ws
class TestLocalFileBackend : public QObject
{
    Q_OBJECT
private:
    // Owns the tree on disk: destroying it removes the folder. It has to outlive the backend, so
    // cleanup() resets it last.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Canonical path of the temporary folder, without a trailing slash. Tests compare p() with
    // canonical paths from the backend, which would fail if the temporary folder itself were
    // reached through a link.
    QString m_base;
    std::unique_ptr<LocalFileBackend> m_backend;
    // Records the entryChanged signals of m_backend since init(). It is tied to that object, so a
    // test that drops the backend early resets the spy first.
    std::unique_ptr<QSignalSpy> m_spy;

    // Joins without cleaning, so dots, doubled slashes and links in the text reach the backend as
    // the test spelled them. An empty argument gives the base itself, which lies above the root.
    QString p(const QString &rel) const
    {
        return rel.isEmpty() ? m_base : m_base + QLatin1Char('/') + rel;
    }
    // Creates missing parent folders, then truncates an existing file in place, so its inode, hard
    // links and any watch on it stay. The file closes on return, so the bytes are on disk for the
    // next call. It follows links and reports false on a short write.
    bool put(const QString &rel, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(p(rel)).path());
        QFile f(p(rel));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    // Gives a marker text, not an empty array, when the file can't be opened, so a missing file
    // differs from an empty one. A folder can't be opened as a file either and gives the same
    // marker; the rename and copy tests use that.
    QByteArray get(const QString &rel) const
    {
        QFile f(p(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // exists() follows links and is false for a dangling one, so the link test is added: an entry
    // counts as present even if it points nowhere.
    bool present(const QString &rel) const
    {
        const QFileInfo info(p(rel));
        return info.exists() || info.isSymLink();
    }
    // Takes the path from each recorded signal in the order of arrival, so a comparison with a
    // list also checks the number and order of the announcements.
    QStringList announced() const
    {
        QStringList paths;
        for (const QList<QVariant> &args : *m_spy)
            paths.append(args.at(0).toString());
        return paths;
    }
    // Hidden and System are included so that dot files and dangling links show up too. Without
    // them a stray entry of those kinds would go unnoticed by expectOutsideUntouched().
    QStringList outsideNames() const
    {
        return QDir(p(QStringLiteral("outside")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // A failing QCOMPARE here returns from this helper only. The failure is recorded for the test,
    // but the caller goes on with its next line.
    void expectOutsideUntouched()
    {
        QCOMPARE(outsideNames(), QStringList {QStringLiteral("o.txt")});
        QCOMPARE(get(QStringLiteral("outside/o.txt")), QByteArray("outside"));
    }

    // Lets data rows choose an operation by name. The second path matters to copy and rename only.
    // Removal is recursive and mkdir creates parents, so a refusal can't be mistaken for a failure
    // of the simple form. A name that matches none of the branches ends up as a stat.
    FileIoResult run(const QString &op, const QString &a, const QString &b)
    {
        if (op == QLatin1String("read"))
            return m_backend->read(p(a), 0, -1);
        if (op == QLatin1String("write"))
            return m_backend->write(p(a), "new", Mode::Truncate);
        if (op == QLatin1String("mkdir"))
            return m_backend->mkdir(p(a), true);
        if (op == QLatin1String("copy"))
            return m_backend->copyFile(p(a), p(b));
        if (op == QLatin1String("rename"))
            return m_backend->rename(p(a), p(b));
        if (op == QLatin1String("remove"))
            return m_backend->remove(p(a), true);
        if (op == QLatin1String("trash"))
            return m_backend->moveToTrash(p(a));
        if (op == QLatin1String("watch"))
            return m_backend->watch(p(a));
        if (op == QLatin1String("list")) {
            FileIoResult result;
            m_backend->list(p(a), FileListOptions(), &result);
            return result;
        }
        // stat
        const FileStat s = m_backend->stat(p(a));
        // stat() has its own answer type, so its error is carried over into the common one.
        // Success means no error code, not that the entry exists: a stat of a missing path inside
        // the root counts as ok.
        FileIoResult result;
        result.ok = s.errorCode.isEmpty();
        result.errorCode = s.errorCode;
        result.errorMessage = s.errorMessage;
        return result;
    }

private slots:
    // Runs once, before the first init(). The check installed here lets skill files outside the
    // roots be read, which skillFilesAreReadOnly() needs; the confinement rules alone would refuse
    // them.
    void initTestCase()
    {
        SettingsFixture::setIdentity();
        TrustedOutsidePaths::install(&SkillsProvider::isTrustedSkillPath);
    }

    // Qt Test calls this before each data row, not once per test function. If a check here fails,
    // the test function is not run for that row, so tests may take the whole tree for granted.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_base = QDir(m_tmp->path()).canonicalPath();
        QVERIFY(put(QStringLiteral("ws/a.txt"), "hello"));
        QVERIFY(put(QStringLiteral("ws/build/f.txt"), "f"));
        QVERIFY(put(QStringLiteral("ws/.hidden"), "h"));
        QVERIFY(QDir().mkpath(p(QStringLiteral("ws/empty"))));
        QVERIFY(put(QStringLiteral("outside/o.txt"), "outside"));
        QVERIFY(put(QStringLiteral("extra/e.txt"), "extra"));
        // QFile::link() makes symbolic links, so the hard link needs the system call. Both names
        // then share one inode, which copy() uses to check that a file is recognised as itself
        // under a second name.
        QCOMPARE(::link(QFile::encodeName(p(QStringLiteral("ws/a.txt"))).constData(),
                        QFile::encodeName(p(QStringLiteral("ws/hard"))).constData()),
                 0);
        // The links hold absolute targets. The one to missing.txt is made without its target
        // existing, which symbolic links allow; a write that followed it would create a file in
        // outside/.
        QVERIFY(QFile::link(p(QStringLiteral("ws/build")), p(QStringLiteral("ws/latest"))));
        QVERIFY(QFile::link(p(QStringLiteral("outside")), p(QStringLiteral("ws/out"))));
        QVERIFY(QFile::link(p(QStringLiteral("outside/missing.txt")), p(QStringLiteral("ws/dang"))));
        QVERIFY(QFile::link(p(QStringLiteral("ws")), p(QStringLiteral("wslink"))));

        // The root is set before the extra roots, since an empty root would clear them. The spy
        // comes last, as it needs the backend, and starts out empty.
        m_backend = std::make_unique<LocalFileBackend>(TestSupport::looseWatch());
        m_backend->setRoot(p(QStringLiteral("ws")));
        m_backend->setExtraRoots({p(QStringLiteral("extra"))});
        m_spy = std::make_unique<QSignalSpy>(m_backend.get(), &IFileBackend::entryChanged);
    }
    // The order is the reverse of init(): the spy refers to the backend, and the backend goes
    // before the tree does, so that deleting the files is not seen by its watches. Resetting a
    // pointer a test has already reset does nothing.
    void cleanup()
    {
        m_spy.reset();
        m_backend.reset();
        m_tmp.reset();
    }

    // Rows name an operation for run(), one or two paths relative to the base, and whether it may
    // succeed. The paths stay uncleaned until the backend gets them. The second path is empty
    // where the operation takes one.
    void confinement_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("read inside") << "read" << "ws/a.txt" << "" << true;
        QTest::newRow("read dot-dot escape") << "read" << "ws/../outside/o.txt" << "" << false;
        QTest::newRow("read extra root") << "read" << "extra/e.txt" << "" << true;
        QTest::newRow("write outside") << "write" << "outside/n.txt" << "" << false;
        QTest::newRow("remove outside") << "remove" << "outside/o.txt" << "" << false;
        QTest::newRow("trash outside") << "trash" << "outside/o.txt" << "" << false;
        QTest::newRow("watch outside") << "watch" << "outside/o.txt" << "" << false;
        // A link out of the root carries nothing outside.
        QTest::newRow("read through link out") << "read" << "ws/out/o.txt" << "" << false;
        QTest::newRow("list through link out") << "list" << "ws/out" << "" << false;
        QTest::newRow("write through link out") << "write" << "ws/out/n.txt" << "" << false;
        // The path lies inside the root by its text, and its target does not exist, so checking
        // only the text or only existing targets would let this through. Opening it for creation
        // would make outside/missing.txt.
        QTest::newRow("write through dangling link out") << "write" << "ws/dang" << "" << false;
        QTest::newRow("mkdir through link out") << "mkdir" << "ws/out/d" << "" << false;
        // Both ends of a copy or rename are checked on their own. Here the destination leaves the
        // root; in the rows with an outside source, a destination inside ws/ must not make up for
        // it.
        QTest::newRow("copy into link out") << "copy" << "ws/a.txt" << "ws/out/c.txt" << false;
        QTest::newRow("copy from link out") << "copy" << "ws/out/o.txt" << "ws/c.txt" << false;
        QTest::newRow("stat through link out") << "stat" << "ws/out/o.txt" << "" << false;
        QTest::newRow("rename into link out") << "rename" << "ws/a.txt" << "ws/out/a.txt" << false;
        QTest::newRow("rename from outside") << "rename" << "outside/o.txt" << "ws/o.txt" << false;
        QTest::newRow("remove inside link out") << "remove" << "ws/out/o.txt" << "" << false;
        // The link itself is an entry of the root.
        QTest::newRow("stat the link out") << "stat" << "ws/out" << "" << true;
        // A link that stays inside is fine.
        QTest::newRow("read through inner link") << "read" << "ws/latest/f.txt" << "" << true;
        QTest::newRow("write through inner link") << "write" << "ws/latest/g.txt" << "" << true;
        QTest::newRow("list through inner link") << "list" << "ws/latest" << "" << true;
    }
    void confinement()
    {
        QFETCH(QString, op);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, allowed);
        const FileIoResult r = run(op, a, b);
        if (allowed) {
            QVERIFY2(r.ok, qPrintable(r.errorCode + QLatin1Char(' ') + r.errorMessage));
        } else {
            // The refusals share one code and message whatever the operation was, and nothing is
            // announced. The exact code matters: a plain io_error would mean that the backend had
            // tried the path and merely failed.
            QVERIFY(!r.ok);
            QCOMPARE(r.errorCode, QStringLiteral("path_outside_workspace"));
            QCOMPARE(r.errorMessage, QStringLiteral("Path escapes the workspace root"));
            QVERIFY(m_spy->isEmpty());
        }
        // Checked for allowed rows as well, since an operation that succeeds inside the root must
        // not have touched outside/ on the way.
        expectOutsideUntouched();
    }

    // The protection counts as on both without a settings object and with one that doesn't set the
    // preference. Only an explicit false turns it off.
    void externalFileProtection_data()
    {
        QTest::addColumn<bool>("withSettings");
        QTest::addColumn<bool>("protect");
        QTest::newRow("no settings object") << false << true;
        QTest::newRow("on by default") << true << true;
        QTest::newRow("turned off") << true << false;
    }
    void externalFileProtection()
    {
        QFETCH(bool, withSettings);
        QFETCH(bool, protect);
        // The fixture exists in each row but is opened only when the row asks for it, so the first
        // row runs with no open settings.
        SettingsFixture fx;
        if (withSettings) {
            fx.open();
            if (!protect)
                fx.settings().setPreference(QStringLiteral("external_file_protection"), false);
        }
        // The three calls are made and the settings closed before the first check. A failing
        // QCOMPARE returns at once and would otherwise leave the settings open for later tests.
        const FileIoResult read = m_backend->read(p(QStringLiteral("outside/o.txt")), 0, -1);
        const FileIoResult linked = m_backend->read(p(QStringLiteral("ws/out/o.txt")), 0, -1);
        const FileIoResult write = m_backend->write(p(QStringLiteral("outside/n.txt")), "n", Mode::Truncate);
        if (withSettings)
            fx.close();
        // With the protection off, the same three paths work: a direct read outside, a read
        // through the link out and a write that creates a file in outside/.
        QCOMPARE(read.ok, !protect);
        QCOMPARE(linked.ok, !protect);
        QCOMPARE(write.ok, !protect);
        QCOMPARE(present(QStringLiteral("outside/n.txt")), !protect);
        if (!protect)
            QCOMPARE(read.data, QByteArray("outside"));
    }

    // The kernel would take "out/.." to the folder above outside/; the backend means ws/.
    void dotDotAfterALinkStaysInside()
    {
        // Following out and then going up lands in the base, where this file is. Taken as text,
        // the path is ws/secret.txt, which doesn't exist. So the read has to fail with io_error:
        // path_outside_workspace would be the wrong refusal, and success would mean the kernel's
        // reading was used.
        QVERIFY(put(QStringLiteral("secret.txt"), "s"));
        const FileIoResult r = m_backend->read(p(QStringLiteral("ws/out/../secret.txt")), 0, -1);
        QVERIFY(!r.ok);
        QCOMPARE(r.errorCode, QStringLiteral("io_error"));
        QVERIFY(m_backend->write(p(QStringLiteral("ws/out/../n.txt")), "n", Mode::Truncate).ok);
        QCOMPARE(get(QStringLiteral("ws/n.txt")), QByteArray("n"));
        QVERIFY(!present(QStringLiteral("n.txt")));
        // Removing something missing succeeds, so ok only says that the path was taken as
        // ws/secret.txt. The proof is the next line: the file in the base still has its contents.
        QVERIFY(m_backend->remove(p(QStringLiteral("ws/out/../secret.txt")), false).ok);
        QCOMPARE(get(QStringLiteral("secret.txt")), QByteArray("s"));
    }

    void refusedStatCarriesNoFacts()
    {
        // The path and name in a refused answer come from the asked path alone, cleaned as text:
        // ws/../outside/o.txt becomes outside/o.txt. Size, times, permissions and canonical path
        // are facts of the file on disk, and must stay empty so that the caller learns nothing
        // about it.
        const FileStat s = m_backend->stat(p(QStringLiteral("ws/../outside/o.txt")));
        QCOMPARE(s.errorCode, QStringLiteral("path_outside_workspace"));
        QVERIFY(!s.exists);
        QCOMPARE(s.path, p(QStringLiteral("outside/o.txt")));
        QCOMPARE(s.name, QStringLiteral("o.txt"));
        QCOMPARE(s.size, 0);
        QVERIFY(!s.modified.isValid());
        QVERIFY(s.permissions.isEmpty());
        QVERIFY(s.canonicalPath.isEmpty());
    }

    void statFacts()
    {
        // The dot in the path is dropped from the reported path. The size is 5 for the five bytes
        // of "hello".
        const FileStat file = m_backend->stat(p(QStringLiteral("ws/./a.txt")));
        QVERIFY(file.exists && file.isFile && !file.isDir && !file.isSymlink);
        QCOMPARE(file.size, 5);
        QCOMPARE(file.path, p(QStringLiteral("ws/a.txt")));
        QCOMPARE(file.canonicalPath, p(QStringLiteral("ws/a.txt")));
        QVERIFY(file.modified.isValid());

        // For a link, isDir tells about the target and isSymlink about the entry itself, so both
        // are true here. The link is an entry of the root, so its target may be named although it
        // lies outside.
        const FileStat link = m_backend->stat(p(QStringLiteral("ws/out")));
        QVERIFY(link.exists && link.isDir && link.isSymlink);
        QCOMPARE(link.linkTarget, p(QStringLiteral("outside")));

        // A folder reports size 0, not the figure the file system keeps for it, which varies
        // between file systems.
        const FileStat folder = m_backend->stat(p(QStringLiteral("ws/build")));
        QVERIFY(folder.isDir && !folder.isSymlink);
        QCOMPARE(folder.size, 0);

        // A dangling link is told apart from a missing entry by isSymlink alone, since exists
        // follows the link. Neither is an error: the error code stays empty in both cases.
        const FileStat dangling = m_backend->stat(p(QStringLiteral("ws/dang")));
        QVERIFY(!dangling.exists && dangling.isSymlink);
        QVERIFY(dangling.errorCode.isEmpty());

        const FileStat missing = m_backend->stat(p(QStringLiteral("ws/none")));
        QVERIFY(!missing.exists);
        QVERIFY(missing.errorCode.isEmpty());
    }

    // Each fact as the file-information class reads it, whichever way the backend takes.
    void statAgreesWithFileInfo_data()
    {
        // The relative path serves as the row name too. The fifo is made in the test body, because
        // a data function runs before init() has built the tree for a row.
        QTest::addColumn<QString>("rel");
        for (const char *rel : {"ws/a.txt", "ws/hard", "ws/build", "ws/empty", "ws/.hidden",
                                "ws/latest", "ws/out", "ws/dang", "ws/none", "ws/fifo", "ws"})
            QTest::newRow(rel) << QString::fromLatin1(rel);
    }

    void statAgreesWithFileInfo()
    {
        QFETCH(QString, rel);
        // A fifo exists but is neither a file nor a folder, so it catches an answer that treats
        // whatever is not a folder as a file. The umask may trim the mode given here; that does no
        // harm, as the result is compared with QFileInfo and not with 0640.
        QCOMPARE(::mkfifo(QFile::encodeName(p(QStringLiteral("ws/fifo"))).constData(), 0640), 0);
        // Gives rw---xr--, with a different set of bits for owner, group and others, so an answer
        // that mixes up the three groups can't match by chance. The row for the hard link sees the
        // same bits, as they belong to the shared inode.
        QVERIFY(QFile::setPermissions(p(QStringLiteral("ws/a.txt")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeGroup
                                          | QFile::ReadOther));
        const FileStat s = m_backend->stat(p(rel));
        const QFileInfo info(p(rel));
        QCOMPARE(s.exists, info.exists());
        QCOMPARE(s.isFile, info.isFile());
        QCOMPARE(s.isDir, info.isDir());
        QCOMPARE(s.isSymlink, info.isSymLink());
        // Only a real folder is expected to be 0. A link to a folder keeps the size QFileInfo
        // gives.
        QCOMPARE(s.size, info.isDir() && !info.isSymLink() ? 0 : info.size());
        QCOMPARE(s.modified, info.lastModified());
        // QDateTime compares the moment only, so two equal times could still be kept in different
        // time specifications. That is compared on its own.
        QCOMPARE(s.modified.timeSpec(), info.lastModified().timeSpec());
        QCOMPARE(s.created, info.birthTime());
        // Some file systems keep no creation time. Then both sides have to be invalid, not one of
        // them a made-up date.
        QCOMPARE(s.created.isValid(), info.birthTime().isValid());
        if (info.exists() && !info.isSymLink())
            QCOMPARE(s.canonicalPath, info.canonicalFilePath());
        // Builds the nine letters from the permission flags: position i takes letter i % 3 of
        // "rwx", so i = 5, execute for the group, sets an x in the sixth place. With no flag set,
        // as for a missing entry, nine dashes are expected, whereas a refused stat has an empty
        // text.
        QString bits(9, QLatin1Char('-'));
        const QFile::Permission order[9] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner,
                                            QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup,
                                            QFile::ReadOther, QFile::WriteOther, QFile::ExeOther};
        for (int i = 0; i < 9; ++i) {
            if (info.permissions().testFlag(order[i]))
                bits[i] = QLatin1Char("rwx"[i % 3]);
        }
        QCOMPARE(s.permissions, bits);
    }

    // A backend without a folder answers for no path: nothing is read, and a write
    // creates nothing anywhere.
    void emptyRootRefusesEveryPath_data()
    {
        // A root of "." between blanks is treated like an empty one. Otherwise it would stand for
        // the folder the process happens to run in.
        QTest::addColumn<QString>("root");
        QTest::newRow("empty") << "";
        QTest::newRow("dot in blanks") << " . ";
    }
    void emptyRootRefusesEveryPath()
    {
        QFETCH(QString, root);
        // init() has already given the backend a working root and an extra root, so this also
        // checks that setting an empty root takes them away.
        m_backend->setRoot(root);
        QCOMPARE(m_backend->root(), QString());
        QCOMPARE(m_backend->read(p(QStringLiteral("outside/o.txt")), 0, -1).errorCode,
                 QStringLiteral("path_outside_workspace"));
        QCOMPARE(m_backend->stat(p(QStringLiteral("ws"))).errorCode, QStringLiteral("path_outside_workspace"));
        const QString created = p(QStringLiteral("nowhere/new.txt"));
        QCOMPARE(m_backend->write(created, "x", IFileBackend::WriteMode::Atomic).errorCode,
                 QStringLiteral("path_outside_workspace"));
        // A write creates missing parents, so a refusal that came too late could leave the folder
        // behind without the file. Both are checked.
        QVERIFY(!QFileInfo::exists(created));
        QVERIFY(!QFileInfo::exists(p(QStringLiteral("nowhere"))));
        // The extra roots went with the root.
        m_backend->setRoot(p(QStringLiteral("ws")));
        QCOMPARE(m_backend->read(p(QStringLiteral("extra/e.txt")), 0, -1).errorCode,
                 QStringLiteral("path_outside_workspace"));
    }

    void rootIsStoredCleaned()
    {
        // The blanks around the path, the inner dot and the trailing slash all go, which leaves
        // the plain path of ws. The stored root is what paths are compared with, so differences in
        // spelling must not survive.
        m_backend->setRoot(QStringLiteral("  ") + p(QStringLiteral("ws/./")) + QStringLiteral(" "));
        QCOMPARE(m_backend->root(), p(QStringLiteral("ws")));
        // A non-empty root keeps the extra roots.
        QVERIFY(m_backend->read(p(QStringLiteral("extra/e.txt")), 0, -1).ok);
    }

    void extraRootsDropDotAndBlanks()
    {
        // "." would otherwise stand for whatever folder the process is in.
        const QString cwd = QDir::currentPath();
        // The process is moved into outside/ so that a "." kept as an extra root would cover
        // o.txt, and the read below would succeed.
        QVERIFY(QDir::setCurrent(p(QStringLiteral("outside"))));
        // Holds blanks, a dot, the root itself and the extra folder twice, once with a trailing
        // slash. The useless entries must not stop the valid one from working.
        m_backend->setExtraRoots({QString(), QStringLiteral(" . "), QStringLiteral("  "),
                                  p(QStringLiteral("ws")), p(QStringLiteral("extra")),
                                  p(QStringLiteral("extra/"))});
        const FileIoResult outside = m_backend->read(p(QStringLiteral("outside/o.txt")), 0, -1);
        const FileIoResult extra = m_backend->read(p(QStringLiteral("extra/e.txt")), 0, -1);
        // Restored before the first check, as a failing one returns and would leave the process in
        // a folder that cleanup() deletes.
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(outside.errorCode, QStringLiteral("path_outside_workspace"));
        QVERIFY(extra.ok);
    }

    void rootThroughLink()
    {
        // The root is a link to ws. Files are reachable by the link's spelling and by the real
        // one, and a write lands in ws/. A link that leaves the real folder is refused under
        // either spelling.
        m_backend->setRoot(p(QStringLiteral("wslink")));
        QVERIFY(m_backend->read(p(QStringLiteral("wslink/a.txt")), 0, -1).ok);
        QVERIFY(m_backend->read(p(QStringLiteral("ws/a.txt")), 0, -1).ok);
        QVERIFY(m_backend->write(p(QStringLiteral("wslink/new.txt")), "x", Mode::Truncate).ok);
        QCOMPARE(get(QStringLiteral("ws/new.txt")), QByteArray("x"));
        QCOMPARE(m_backend->write(p(QStringLiteral("wslink/out/n.txt")), "x", Mode::Truncate).errorCode,
                 QStringLiteral("path_outside_workspace"));
        QCOMPARE(m_backend->read(p(QStringLiteral("outside/o.txt")), 0, -1).errorCode,
                 QStringLiteral("path_outside_workspace"));
        expectOutsideUntouched();
    }

    // Folders come first, and a link to a folder is one of them; then the rest, each group in code
    // unit order, so capitals precede small letters: ".h", "B", "a". The dangling link appears
    // only with the system option, among the files, after "a".
    void listOrderAndHidden_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("plain") << false << false << QStringList {"ldir", "zdir", "B", "a"};
        QTest::newRow("hidden") << true << false << QStringList {"ldir", "zdir", ".h", "B", "a"};
        QTest::newRow("system adds broken links")
            << false << true << QStringList {"ldir", "zdir", "B", "a", "broken"};
    }
    void listOrderAndHidden()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, system);
        QFETCH(QStringList, names);
        QVERIFY(put(QStringLiteral("ws/l/a"), "1"));
        QVERIFY(put(QStringLiteral("ws/l/B"), "22"));
        QVERIFY(put(QStringLiteral("ws/l/.h"), ""));
        QVERIFY(QDir().mkpath(p(QStringLiteral("ws/l/zdir"))));
        QVERIFY(QFile::link(p(QStringLiteral("ws/l/zdir")), p(QStringLiteral("ws/l/ldir"))));
        QVERIFY(QFile::link(p(QStringLiteral("ws/l/nothing")), p(QStringLiteral("ws/l/broken"))));

        FileListOptions options;
        options.includeHidden = hidden;
        options.includeSystem = system;
        FileIoResult result;
        const QList<FileListEntry> entries
            = m_backend->list(p(QStringLiteral("ws/l")), options, &result);
        QVERIFY(result.ok);
        QStringList got;
        for (const FileListEntry &e : entries)
            got.append(e.name);
        QCOMPARE(got, names);

        // The link to the folder is first in all rows. Its path keeps the link's name, while its
        // canonical path is that of the folder it leads to.
        const FileListEntry &link = entries.at(0);
        QVERIFY(link.isDir && link.isSymlink);
        QCOMPARE(link.path, p(QStringLiteral("ws/l/ldir")));
        QCOMPARE(link.canonicalPath, p(QStringLiteral("ws/l/zdir")));
        // The hidden file sits in third place when it is listed and moves "B" from index 2 to 3.
        // Its two bytes give the size checked below.
        const FileListEntry &b = entries.at(hidden ? 3 : 2);
        QVERIFY(b.isFile && !b.hidden);
        QCOMPARE(b.size, 2);
        if (hidden)
            QVERIFY(entries.at(2).hidden);
    }

    // A folder large enough to be read on several threads lists every entry once, in the
    // listing's order, each with what a stat of it says.
    void largeFolderListing_data()
    {
        // The hidden column switches hidden and system entries on together. The last column turns
        // off modification times, and then files must carry a null time, not a wrong one.
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("fileTimes");
        QTest::newRow("plain") << false << true;
        QTest::newRow("hidden and system") << true << true;
        QTest::newRow("no file times") << true << false;
    }
    void largeFolderListing()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, fileTimes);
        const QString big = QStringLiteral("ws/big/");
        QStringList files;
        QStringList folders;
        // Names are made in descending order, f2600 first and f0001 last, so the order of creation
        // is the opposite of the listing's. Sizes run through 0 to 49 bytes, so neighbours differ
        // and an entry given another one's facts would show.
        for (int i = 0; i < 2600; ++i) {
            const QString name = QStringLiteral("f%1").arg(2600 - i, 4, 10, QLatin1Char('0'));
            QVERIFY(put(big + name, QByteArray(i % 50, 'x')));
            files << name;
        }
        for (int i = 0; i < 30; ++i) {
            const QString name = QStringLiteral("d%1").arg(i);
            QVERIFY(QDir().mkpath(p(big + name)));
            folders << name;
        }
        // The links are relative: lf0 points to f0001 in the same folder. A link to a file is
        // listed among the files, and the link "ld" made below among the folders.
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("lf%1").arg(i);
            QVERIFY(QFile::link(QStringLiteral("f%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                                p(big + name)));
            files << name;
        }
        QVERIFY(QFile::link(QStringLiteral("d3"), p(big + QStringLiteral("ld"))));
        folders << QStringLiteral("ld");
        QVERIFY(QFile::link(QStringLiteral("nothing"), p(big + QStringLiteral("broken"))));
        QVERIFY(put(big + QStringLiteral(".h"), "hh"));
        if (hidden)
            files << QStringLiteral("broken") << QStringLiteral(".h");
        // Sorted as text and not by number, so d10 comes before d2. The listing is then expected
        // to be the folders followed by the files.
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());

        FileListOptions options;
        options.includeHidden = hidden;
        options.includeSystem = hidden;
        options.fileTimes = fileTimes;
        FileIoResult result;
        const QList<FileListEntry> entries = m_backend->list(p(QStringLiteral("ws/big")), options, &result);
        QVERIFY(result.ok);
        QStringList got;
        for (const FileListEntry &e : entries)
            got << e.name;
        // Comparing the complete list shows at once that nothing is missing, doubled or out of
        // order, which is what joining the work of several threads could get wrong.
        QCOMPARE(got, folders + files);
        for (const FileListEntry &e : entries) {
            // Each entry is compared with a fresh look at its own path. Size and time are checked
            // for files only, links to files included, where QFileInfo reports the target's
            // values.
            const QFileInfo info(e.path);
            QCOMPARE(e.path, p(big + e.name));
            QCOMPARE(e.isSymlink, info.isSymLink());
            QCOMPARE(e.isDir, info.isDir());
            QCOMPARE(e.isFile, info.isFile());
            if (e.isFile)
                QCOMPARE(e.size, info.size());
            if (e.isFile && fileTimes)
                QCOMPARE(e.modified, info.lastModified());
            else if (e.isFile)
                QVERIFY(e.modified.isNull());
        }
    }

    // Names sharing long beginnings, short names, and characters on both sides of the
    // surrogates keep the order of QString's comparison.
    void listOrderFollowsNames()
    {
        // QString compares UTF-16 code units, so a character stored as a surrogate pair sorts
        // before one in the range from U+E000 to U+FFFF, although its code point is higher. The
        // order of the bytes on disk would be the other way round. Among the long names,
        // abcdefgh10 precedes abcdefgh2, because 1 is less than 2 at the first difference.
        const QStringList names {
            QStringLiteral("abcdefgh2"), QStringLiteral("abcdefgh10"), QStringLiteral("abcdefg"),
            QStringLiteral("abcdefgh"),  QStringLiteral("abc"),        QStringLiteral("ab c"),
            QString::fromUtf8("\xc3\xa9t\xc3\xa9"),   QString::fromUtf8("\xd0\x96x"),
            QString::fromUtf8("\xef\xbc\xa1wide"),     QString::fromUtf8("\xf0\x9d\x84\x9e" "clef"),
            QString::fromUtf8("abcdefg\xf0\x9d\x84\x9e"), QString::fromUtf8("abcdefg\xef\xbc\xa1"),
            QStringLiteral("Z"),         QStringLiteral("a1234567890123"),
        };
        for (const QString &name : names)
            QVERIFY(put(QStringLiteral("ws/order/") + name, "1"));
        QVERIFY(QDir().mkpath(p(QStringLiteral("ws/order/zz-dir"))));
        QVERIFY(QDir().mkpath(p(QStringLiteral("ws/order/abcdefgh-dir"))));
        QStringList expected = names;
        // Only the files are sorted. The two folders are then put in front, the later prepend
        // ending up first, so abcdefgh-dir leads even though files share its beginning.
        std::sort(expected.begin(), expected.end());
        expected.prepend(QStringLiteral("zz-dir"));
        expected.prepend(QStringLiteral("abcdefgh-dir"));
        FileIoResult result;
        const QList<FileListEntry> entries
            = m_backend->list(p(QStringLiteral("ws/order")), FileListOptions(), &result);
        QVERIFY(result.ok);
        QStringList got;
        for (const FileListEntry &e : entries)
            got.append(e.name);
        QCOMPARE(got, expected);
    }

    // Paths below a root without links are judged by opening them beneath the root; every
    // other path by resolving it. Both ways must give the same answers, which the component
    // walk (it never takes the direct way) shows.
    void directPathsAgreeWithResolving_data()
    {
        // The second row sets the root by its link name, so the direct way, meant for a root
        // without links, is compared under both kinds of root.
        QTest::addColumn<bool>("rootThroughLink");
        QTest::newRow("root as it is") << false;
        QTest::newRow("root through a link") << true;
    }
    void directPathsAgreeWithResolving()
    {
        QFETCH(bool, rootThroughLink);
        QVERIFY(put(QStringLiteral("ws/build/deep/x.txt"), "xx"));
        // Adds the kinds of links on which the two ways could differ: a relative one to the folder
        // above the root, an absolute one that stays inside, one that points to itself, one into
        // the extra root and a relative one to a file. With the first, up/ws/a.txt leaves the root
        // and comes back into it.
        QVERIFY(QFile::link(QStringLiteral(".."), p(QStringLiteral("ws/up"))));
        QVERIFY(QFile::link(p(QStringLiteral("ws/build")), p(QStringLiteral("ws/abs"))));
        QVERIFY(QFile::link(QStringLiteral("loop"), p(QStringLiteral("ws/loop"))));
        QVERIFY(QFile::link(p(QStringLiteral("extra")), p(QStringLiteral("ws/lx"))));
        QVERIFY(QFile::link(QStringLiteral("a.txt"), p(QStringLiteral("ws/af"))));
        const QString root = p(rootThroughLink ? QStringLiteral("wslink") : QStringLiteral("ws"));
        m_backend->setRoot(root);
        // The empty entry is the root itself. The last ones are spelled with dots, doubled slashes
        // and a step up, and so test the cleaning of the text before either way is taken.
        const QStringList below {
            "", "a.txt", "build", "build/f.txt", "build/deep", "build/deep/x.txt", "empty",
            ".hidden", "hard", "latest", "latest/f.txt", "out", "out/o.txt", "dang", "up",
            "up/ws/a.txt", "abs", "abs/f.txt", "loop", "lx", "lx/e.txt", "af", "missing",
            "build/missing", "latest/missing", "missing/deeper", "a.txt/x", "build/./f.txt",
            "build//deep/", "build/../a.txt"};
        QStringList paths;
        for (const QString &rel : below)
            paths << (rel.isEmpty() ? root : root + u'/' + rel);
        // These are absolute on purpose: whichever of the two root spellings the row uses, one of
        // these paths uses the other.
        paths << p(QStringLiteral("ws/a.txt")) << p(QStringLiteral("wslink/build/f.txt"))
              << p(QStringLiteral("extra/e.txt")) << p(QStringLiteral("outside/o.txt"));

        // Gathers what stat, list and read say of a path, refusals and error codes included, so
        // the two ways must also fail alike. Hidden and system entries are switched on so that
        // dangling links are compared too.
        auto answers = [&](const QString &path) {
            QStringList out;
            out << QStringLiteral("stat ") + statText(m_backend->stat(path));
            FileListOptions all;
            all.includeHidden = true;
            all.includeSystem = true;
            FileIoResult listed;
            for (const FileListEntry &e : m_backend->list(path, all, &listed))
                out << QStringLiteral("entry %1 %2 %3 %4 %5 %6 %7 %8")
                           .arg(e.name, e.path, e.canonicalPath)
                           .arg(e.isDir)
                           .arg(e.isFile)
                           .arg(e.isSymlink)
                           .arg(e.size)
                           .arg(e.modified.toMSecsSinceEpoch());
            out << QStringLiteral("list %1 %2").arg(listed.ok).arg(listed.errorCode);
            const FileIoResult read = m_backend->read(path, 0, -1);
            out << QStringLiteral("read %1 %2 ").arg(read.ok).arg(read.errorCode)
                    + QString::fromLatin1(read.data);
            return out;
        };
        // Both answers are taken from the same unchanged tree, so a difference can come only from
        // the way the path was judged. The switch is off again before QCOMPARE, which may return
        // from the test.
        for (const QString &path : paths) {
            RootDescriptor::setComponentWalkForced(true);
            const QStringList resolved = answers(path);
            RootDescriptor::setComponentWalkForced(false);
            QCOMPARE(answers(path), resolved);
        }
    }

    // A root moved away and replaced while open: a stat answers for what its path names now,
    // as resolving the path does, not for the folder opened before.
    void replacedRootIsJudgedByName()
    {
        // The backend got its root in init(), so this rename moves a folder it may hold open. The
        // new ws/ has other contents under the same name.
        QVERIFY(QDir().rename(p(QStringLiteral("ws")), p(QStringLiteral("ws-old"))));
        QVERIFY(put(QStringLiteral("ws/a.txt"), "new"));
        QVERIFY(put(QStringLiteral("ws/only-new.txt"), "n"));
        const QStringList paths {p(QStringLiteral("ws")), p(QStringLiteral("ws/a.txt")),
                                 p(QStringLiteral("ws/only-new.txt")),
                                 p(QStringLiteral("ws/build/f.txt"))};
        // Records stat, listing and read for each path. A listing of a file gives no names, so
        // those paths add only their stat and read lines.
        auto answers = [&]() {
            QStringList out;
            for (const QString &path : paths) {
                const FileStat s = m_backend->stat(path);
                out << QStringLiteral("%1 %2 %3 %4").arg(path).arg(s.exists).arg(s.size).arg(
                    s.canonicalPath);
                FileIoResult listed;
                for (const FileListEntry &e : m_backend->list(path, FileListOptions(), &listed))
                    out << e.name;
                const FileIoResult read = m_backend->read(path, 0, -1);
                out << QString::fromLatin1(read.data) + read.errorCode;
            }
            return out;
        };
        // The new a.txt holds "new", 3 bytes, and the old one "hello", 5 bytes, so the size tells
        // which folder was asked. build/f.txt exists only in the old one and must be gone.
        QCOMPARE(m_backend->stat(p(QStringLiteral("ws/a.txt"))).size, 3);
        QVERIFY(!m_backend->stat(p(QStringLiteral("ws/build/f.txt"))).exists);
        RootDescriptor::setComponentWalkForced(true);
        const QStringList resolved = answers();
        RootDescriptor::setComponentWalkForced(false);
        QCOMPARE(answers(), resolved);
    }

    // Runs of stats in one folder: whatever happens to the folder between them, a stat
    // answers for what its path names now.
    void statsFollowTheirFolder_data()
    {
        // Each row is something that can happen to a folder, its parent, its entry or the root
        // between two runs of stats. The first row changes nothing and shows that the comparison
        // itself holds.
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << "none";
        QTest::newRow("folder renamed, another made in its place") << "replaced";
        QTest::newRow("folder replaced by a link to another") << "link";
        QTest::newRow("folder removed") << "removed";
        QTest::newRow("entry replaced by a link") << "entry-link";
        QTest::newRow("entry rewritten") << "rewritten";
        QTest::newRow("root renamed, another made in its place") << "root";
        QTest::newRow("roots changed") << "reroot";
        QTest::newRow("folder renamed away") << "renamed";
        QTest::newRow("folder moved out, a link to where it went") << "out-link";
        QTest::newRow("parent moved out, a link to where it went") << "parent-out-link";
    }
    void statsFollowTheirFolder()
    {
        QFETCH(QString, change);
        // In the deep case the folder that moves is the parent of the one being asked about, so
        // looking only at the last folder of the path would not reveal the change.
        const bool deep = change == QLatin1String("parent-out-link");
        const QString folder = deep ? QStringLiteral("ws/build/sub/") : QStringLiteral("ws/build/");
        QVERIFY(put(folder + QStringLiteral("g.txt"), "gg"));
        if (deep)
            QVERIFY(put(folder + QStringLiteral("f.txt"), "f"));
        const QStringList names {QStringLiteral("f.txt"), QStringLiteral("g.txt")};
        auto describe = [&](const QString &name) {
            return statText(m_backend->stat(p(folder + name)));
        };
        // Two rounds over two names in one folder come before the change, so anything the backend
        // remembers from earlier stats is in place when the folder changes. The prefix means:
        // exists, is a file, is not a folder, is not a link.
        for (int round = 0; round < 2; ++round) {
            for (const QString &name : names)
                QVERIFY(describe(name).startsWith(QStringLiteral("1 1 0 0")));
        }

        const QString build = p(QStringLiteral("ws/build"));
        // The new folder gets f.txt with other contents and no g.txt, so an answer from the old
        // folder would be wrong for both names: a wrong size for one and a false hit for the
        // other.
        if (change == QLatin1String("replaced")) {
            QVERIFY(QDir().rename(build, p(QStringLiteral("ws/build-old"))));
            QVERIFY(put(QStringLiteral("ws/build/f.txt"), "other"));
        } else if (change == QLatin1String("link")) {
            QVERIFY(QDir().rename(build, p(QStringLiteral("ws/build-old"))));
            QVERIFY(put(QStringLiteral("ws/empty/f.txt"), "linked"));
            QVERIFY(QFile::link(p(QStringLiteral("ws/empty")), build));
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QDir(build).removeRecursively());
        } else if (change == QLatin1String("entry-link")) {
            // The entry becomes a link to a.txt while the folder stays the same one, so the change
            // can be seen only by looking at the entry again.
            QVERIFY(QFile::remove(p(QStringLiteral("ws/build/f.txt"))));
            QVERIFY(QFile::link(p(QStringLiteral("ws/a.txt")), p(QStringLiteral("ws/build/f.txt"))));
        } else if (change == QLatin1String("rewritten")) {
            QVERIFY(put(QStringLiteral("ws/build/f.txt"), "longer now"));
        } else if (change == QLatin1String("root")) {
            QVERIFY(QDir().rename(p(QStringLiteral("ws")), p(QStringLiteral("ws-old"))));
            QVERIFY(put(QStringLiteral("ws/build/g.txt"), "new root"));
        } else if (change == QLatin1String("reroot")) {
            // The files stay where they are, but the root is now extra/ and no extra roots are
            // left, so the same paths have to be refused.
            m_backend->setRoot(p(QStringLiteral("extra")));
            m_backend->setExtraRoots({});
        } else if (change == QLatin1String("renamed")) {
            QVERIFY(QDir().rename(build, p(QStringLiteral("ws/build-old"))));
        } else if (change == QLatin1String("out-link") || deep) {
            // Names made where the folder went are the outside's, never the workspace's.
            QVERIFY(QDir().rename(build, p(QStringLiteral("outside/build"))));
            QVERIFY(QFile::link(p(QStringLiteral("outside/build")), build));
            // remove(0, 3) cuts "ws/" from the folder, so the file is rewritten where the move
            // took it: outside/build/g.txt, or outside/build/sub/g.txt in the deep case.
            QVERIFY(put(QStringLiteral("outside/") + QString(folder).remove(0, 3) + QStringLiteral("g.txt"),
                        "outside now"));
        }

        for (const QString &name : names) {
            RootDescriptor::setComponentWalkForced(true);
            const QString resolved = describe(name);
            RootDescriptor::setComponentWalkForced(false);
            QCOMPARE(describe(name), resolved);
            // Asked a second time on purpose: the stat just before might leave something behind
            // that a repeated stat in the same folder would use, and the answer must not depend on
            // that.
            QCOMPARE(describe(name), resolved);
            // Agreement of both ways is not enough here, as they could both be wrong. The text
            // matches both rows that link to the outside, and the refusal is checked directly.
            if (change.contains(QLatin1String("out-link"))) {
                const FileStat s = m_backend->stat(p(folder + name));
                QVERIFY2(!s.exists && s.errorCode == QLatin1String("path_outside_workspace"),
                         qPrintable(statText(s)));
            }
        }
    }

    // Paths a stat judges by resolving them are read at the place they resolve to, without
    // following any link there, whichever way the kernel opens it.
    void statAtResolvedPlace_data()
    {
        // The expected text holds exists, isSymlink and a path from the base. One that ends in a
        // blank expects no path. A loop and a missing file give the same text as a refusal; the
        // error code checked in the test body tells them apart.
        QTest::addColumn<QString>("rel");
        QTest::addColumn<bool>("protect");
        QTest::addColumn<QString>("expected"); // exists isSymlink canonical (from the base)
        QTest::newRow("through a link inside") << "ws/latest/f.txt" << true << "1 0 ws/build/f.txt";
        QTest::newRow("link itself, through a link") << "ws/latest/lnk" << true << "1 1 ws/build/f.txt";
        QTest::newRow("name not UTF-8, through a link") << "ws/latest/<ff>.txt" << true
                                                        << "1 0 ws/build/<ff>.txt";
        QTest::newRow("outside, protection off") << "ws/out/o.txt" << false << "1 0 outside/o.txt";
        QTest::newRow("outside, protection on") << "ws/out/o.txt" << true << "0 0 ";
        QTest::newRow("below a link loop") << "ws/loop/x" << true << "0 0 ";
        QTest::newRow("missing through a link") << "ws/latest/none" << true << "0 0 ";
    }
    void statAtResolvedPlace()
    {
        QFETCH(QString, rel);
        QFETCH(bool, protect);
        QFETCH(QString, expected);
        // The name contains a byte that is not valid UTF-8, so the file is made through the system
        // call with raw bytes and not through a Qt path.
        const QByteArray odd = QFile::encodeName(p(QStringLiteral("ws/build/"))) + "\xff.txt";
        const int made = ::open(odd.constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(made >= 0);
        ::close(made);
        // The temporary folder's own removal does not take such a name.
        const auto unmake = qScopeGuard([&] { ::unlink(odd.constData()); });
        // The link is relative and sits next to its target. It is asked for through latest, so the
        // folder link has to be followed while the last name must not be.
        QVERIFY(QFile::link(QStringLiteral("f.txt"), p(QStringLiteral("ws/build/lnk"))));
        QVERIFY(QFile::link(QStringLiteral("loop"), p(QStringLiteral("ws/loop"))));
        // "<ff>" stands for a byte that is not UTF-8; such a name travels as its bytes decoded.
        auto spelled = [&](const QString &text) {
            return FileNameBytes::decode(QFile::encodeName(p(text)).replace("<ff>", "\xff"));
        };
        SettingsFixture fx;
        fx.open();
        fx.settings().setPreference(QStringLiteral("external_file_protection"), protect);
        // The same expectation is checked for both ways of judging a path, which is stricter than
        // comparing them with each other.
        for (const bool walk : {false, true}) {
            RootDescriptor::setComponentWalkForced(walk);
            const FileStat s = m_backend->stat(spelled(rel));
            RootDescriptor::setComponentWalkForced(false);
            // The third part is the link target for a link and the canonical path otherwise. The
            // target is expected in absolute form, although the link itself holds just "f.txt".
            const QString got = QStringLiteral("%1 %2 %3").arg(s.exists).arg(s.isSymlink).arg(
                s.isSymlink ? s.linkTarget : s.canonicalPath);
            // Turns the path in the row into an absolute one: "1 0 ws/build/f.txt" keeps its first
            // two parts, and the rest goes through spelled(). Texts ending in a blank have no path
            // to convert.
            const QString want = expected.endsWith(u' ')
                ? expected
                : expected.section(u' ', 0, 1) + u' ' + spelled(expected.section(u' ', 2));
            QVERIFY2(got == want, qPrintable(statText(s)));
            // Only the protected path outside is an error. A loop or a missing file simply doesn't
            // exist and has an empty error code.
            QCOMPARE(s.errorCode.isEmpty(), !(protect && rel.startsWith(QLatin1String("ws/out/"))));
        }
        fx.close();
    }

    // Runs of stats in one folder while, on another thread, the folder above it goes outside the
    // root and a link to where it went takes its place, then all of it comes back. A name
    // that exists only while the folder is outside is never reported to exist.
    void statRaceGivesNoOutsideAnswer()
    {
        QVERIFY(put(QStringLiteral("ws/d/sub/in.txt"), "in"));
        const QByteArray inside = QFile::encodeName(p(QStringLiteral("ws/d")));
        const QByteArray away = QFile::encodeName(p(QStringLiteral("outside/d")));
        const QByteArray secret = QFile::encodeName(p(QStringLiteral("outside/d/sub/secret.txt")));
        const QByteArray insideRenamed = QFile::encodeName(p(QStringLiteral("ws/d-renamed")));
        std::atomic<bool> stop {false};
        std::atomic<int> swaps {0};
        // The function works on this test's local variables by reference, so the thread has to be
        // waited for before they go. The round limit ends it even if the stop flag were not seen.
        std::unique_ptr<QThread> swapper(QThread::create([&] {
            for (int round = 0; !stop.load() && round < 10000000; ++round) {
                // Even rounds take the folder out, odd ones rename it inside the root, so the
                // stats meet both a harmless and a forbidden move. Each rename is one step, but
                // between the calls the path is briefly missing, which is a valid answer too.
                if (round % 2 == 0) {
                    // Out and linked back, with a name of the outside's own.
                    if (::rename(inside.constData(), away.constData()) != 0)
                        continue;
                    ::symlink(away.constData(), inside.constData());
                    // The name is made only after the folder has left the root, and is deleted
                    // before it comes back. So an answer that secret.txt exists can only have been
                    // read outside.
                    const int fd = ::open(secret.constData(), O_WRONLY | O_CREAT, 0600);
                    if (fd >= 0)
                        ::close(fd);
                    ::unlink(secret.constData());
                    ::unlink(inside.constData());
                    ::rename(away.constData(), inside.constData());
                } else {
                    // Renamed away inside the root and back.
                    if (::rename(inside.constData(), insideRenamed.constData()) == 0)
                        ::rename(insideRenamed.constData(), inside.constData());
                }
                swaps.fetch_add(1);
            }
        }));
        swapper->start();
        const QString secretPath = p(QStringLiteral("ws/d/sub/secret.txt"));
        const QString inPath = p(QStringLiteral("ws/d/sub/in.txt"));
        // No QVERIFY or QCOMPARE stands between start() and wait(). One that failed would return
        // and destroy a running thread along with the variables it uses, so the loop only counts.
        int outside = 0;
        int answered = 0;
        constexpr int kIterations = 50000;
        for (int i = 0; i < kIterations; ++i) {
            // Odd turns ask for the name that exists only outside, even ones for the file that
            // moves with the folder. A refused or missing answer is fine in either case and isn't
            // counted.
            const FileStat s = m_backend->stat(i % 2 ? secretPath : inPath);
            if (s.exists && s.errorCode.isEmpty()) {
                ++answered;
                // Two signs give away an outside answer: that secret.txt exists at all, or a
                // canonical path that is not below ws/. The second one catches in.txt being
                // reported from where the folder went.
                if (s.name == QLatin1String("secret.txt") || !s.canonicalPath.startsWith(p(QStringLiteral("ws/"))))
                    ++outside;
            }
        }
        // The thread is stopped and waited for before its results are read. It must also be done
        // before cleanup() removes the tree it is renaming in.
        stop.store(true);
        swapper->wait();
        std::printf("stat race: %d stats, %d answered, %d swaps, %d outside answers\n", kIterations,
                    answered, swaps.load(), outside);
        std::fflush(stdout);
        // Without a single swap there was no race, and zero outside answers would prove nothing.
        QVERIFY(swaps.load() > 0);
        QCOMPARE(outside, 0);
    }

    // Listings of a folder while, on another thread, a folder above it goes outside the root,
    // a link to where it went takes its place and a name is made there; once the listing
    // under way then has ended, all of it comes back. A listing read from the folder's
    // descriptor while it was outside never answers, so never with that name.
    void listingRaceGivesNoOutsideNames()
    {
        constexpr int kRounds = 40;
        constexpr int kNames = 3000; // so a listing reads the folder for a while
        for (int i = 0; i < kNames; ++i)
            QVERIFY(put(QStringLiteral("ws/d/sub/f%1.txt").arg(i), "f"));
        const QByteArray inside = QFile::encodeName(p(QStringLiteral("ws/d")));
        const QByteArray away = QFile::encodeName(p(QStringLiteral("outside/d")));
        const QByteArray secret = away + "/sub/secret.txt";
        std::atomic<int> listed {0};
        std::atomic<bool> done {false};
        // One deadline of two minutes bounds both threads. If the listing loop gives up,
        // waitForListings() gives up as well, so the wait() at the end can't hang on a thread that
        // waits for listings no longer made.
        QDeadlineTimer deadline(120000);
        auto waitForListings = [&](int count) {
            while (listed.load() < count && !deadline.hasExpired())
                QThread::yieldCurrentThread();
        };
        std::unique_ptr<QThread> swapper(QThread::create([&] {
            for (int round = 0; round < kRounds && !deadline.hasExpired(); ++round) {
                // Read before the move, so the wait below counts from there: with 7 listings done,
                // it goes on until 9 are, and the folder stays outside while listings 8 and 9 come
                // to their end.
                const int before = listed.load();
                if (::rename(inside.constData(), away.constData()) != 0)
                    break;
                ::symlink(away.constData(), inside.constData());
                const int fd = ::open(secret.constData(), O_WRONLY | O_CREAT, 0600);
                if (fd >= 0)
                    ::close(fd);
                // The listing under way while it went, and one after, have ended.
                waitForListings(before + 2);
                ::unlink(secret.constData());
                ::unlink(inside.constData());
                if (::rename(away.constData(), inside.constData()) != 0)
                    break;
                // Lets one more listing finish with the folder back in its place before it goes
                // out again. Otherwise the rounds could follow each other too fast for a listing
                // to see the folder inside.
                waitForListings(listed.load() + 1);
            }
            done.store(true);
        }));
        swapper->start();
        int outside = 0;
        // The listings run on the test's own thread while the swapper moves the folder. The result
        // is not checked, since a refusal or an empty listing is allowed during a move.
        while (!done.load() && !deadline.hasExpired()) {
            FileIoResult result;
            const QList<FileListEntry> entries
                = m_backend->list(p(QStringLiteral("ws/d/sub")), FileListOptions(), &result);
            for (const FileListEntry &e : entries) {
                if (e.name == QLatin1String("secret.txt"))
                    ++outside;
            }
            // Counted only after the entries have been looked at, since the swapper takes this
            // number as the sign that a listing has ended.
            listed.fetch_add(1);
        }
        swapper->wait();
        std::printf("listing race: %d listings in %d rounds, %d outside names\n", listed.load(),
                    kRounds, outside);
        std::fflush(stdout);
        QVERIFY(done.load());
        QCOMPARE(outside, 0);
    }

    // Stats keep no folder open: a folder removed after them is not kept alive by this
    // process.
    void heldFolderLetGoWhenStatsMoveOn()
    {
        const QString build = p(QStringLiteral("ws/build"));
        QVERIFY(put(QStringLiteral("ws/build/g.txt"), "gg"));
        QVERIFY(m_backend->stat(build + QStringLiteral("/f.txt")).exists);
        QVERIFY(m_backend->stat(build + QStringLiteral("/g.txt")).exists);
        QVERIFY(m_backend->stat(p(QStringLiteral("ws/a.txt"))).exists);
        QVERIFY(QDir(build).removeRecursively());
        // On Linux, the link in /proc/self/fd for a folder that was removed while open reads as
        // its old path followed by " (deleted)". Finding that text would show that a descriptor is
        // still held.
        const QByteArray gone = QFile::encodeName(build) + " (deleted)";
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target,
                                         sizeof target);
            // A descriptor may be closed before its link is read, such as the one used for listing
            // this very folder. readlink() then fails, which is no finding. It writes no ending
            // zero, so the length comes from its result.
            QVERIFY2(n < 0 || QByteArray(target, n) != gone, qPrintable(fd));
        }
    }

    void oddNamesKeepTheirPlace()
    {
        // Trimming a path would lose the leading blank of the first name, and the second has a
        // colon where some systems expect a drive letter. Both must come back unchanged from
        // listing and stat.
        const QStringList names {QStringLiteral(" lead"), QStringLiteral("C:x")};
        for (const QString &name : names)
            QVERIFY(put(QStringLiteral("ws/odd/") + name, "1"));
        FileIoResult result;
        const QList<FileListEntry> entries
            = m_backend->list(p(QStringLiteral("ws/odd")), FileListOptions(), &result);
        QCOMPARE(entries.size(), 2);
        for (const FileListEntry &e : entries) {
            QCOMPARE(e.canonicalPath, e.path);
            const FileStat s = m_backend->stat(e.path);
            QVERIFY(s.exists);
            QCOMPARE(s.canonicalPath, e.path);
        }
    }

    void listFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("a file") << "ws/a.txt";
        QTest::newRow("missing") << "ws/none";
    }
    void listFailures()
    {
        QFETCH(QString, path);
        FileIoResult result;
        // Preset to true so that a backend which leaves the outcome alone on failure is caught by
        // the check below.
        result.ok = true;
        QVERIFY(m_backend->list(p(path), FileListOptions(), &result).isEmpty());
        QVERIFY(!result.ok);
        // A missing path gives the same code as a file, so a caller can't tell the two apart from
        // a listing and has to ask stat.
        QCOMPARE(result.errorCode, QStringLiteral("not_a_directory"));
        QCOMPARE(result.errorMessage, QStringLiteral("Path is not a directory"));
        // A null outcome pointer is fine.
        QVERIFY(m_backend->list(p(path), FileListOptions(), nullptr).isEmpty());
    }

    void read_data()
    {
        // A maximum of -1 reads to the end, and a negative offset counts as 0. eof tells whether
        // the end was reached: with ten bytes, 7 + 3 = 10 is the end, 4 + 3 = 7 is not. An offset
        // past the end gives no data but eof; a maximum of 0 at the start gives no data and no
        // eof.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("eof");
        QTest::newRow("all") << qint64(0) << qint64(-1) << QByteArray("0123456789") << true;
        QTest::newRow("middle") << qint64(4) << qint64(3) << QByteArray("456") << false;
        QTest::newRow("tail") << qint64(7) << qint64(-1) << QByteArray("789") << true;
        QTest::newRow("exactly to the end") << qint64(7) << qint64(3) << QByteArray("789") << true;
        QTest::newRow("past the end") << qint64(20) << qint64(5) << QByteArray() << true;
        QTest::newRow("maximum 0") << qint64(0) << qint64(0) << QByteArray() << false;
        QTest::newRow("negative offset") << qint64(-5) << qint64(2) << QByteArray("01") << false;
    }
    void read()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, max);
        QFETCH(QByteArray, data);
        QFETCH(bool, eof);
        QVERIFY(put(QStringLiteral("ws/digits"), "0123456789"));
        const FileIoResult r = m_backend->read(p(QStringLiteral("ws/digits")), offset, max);
        QVERIFY(r.ok);
        QCOMPARE(r.data, data);
        QCOMPARE(r.eof, eof);
    }

    void readFailures_data()
    {
        QTest::addColumn<QString>("path");
        // Both paths are inside the root, so these are ordinary failures with io_error and not
        // refusals. The message comes from below the backend, so the test only asks that there is
        // one.
        QTest::newRow("missing") << "ws/none";
        QTest::newRow("a folder") << "ws/build";
    }
    void readFailures()
    {
        QFETCH(QString, path);
        const FileIoResult r = m_backend->read(p(path), 0, -1);
        QVERIFY(!r.ok);
        QCOMPARE(r.errorCode, QStringLiteral("io_error"));
        QVERIFY(!r.errorMessage.isEmpty());
        QVERIFY(r.data.isEmpty());
    }

    void write_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("after");
        // A null array means that the row doesn't check the contents afterwards. That differs from
        // an empty array, which would ask for an empty file.
        const QByteArray none;
        QTest::newRow("exclusive onto existing")
            << Mode::ExclusiveNew << "ws/a.txt" << "already_exists" << "Path already exists"
            << QByteArray("hello");
        // The link points inside the root, so it is not refused for where it leads. Its target
        // doesn't exist, so this is not reported as already_exists either; creating a new file
        // where a link stands fails as an I/O error.
        QTest::newRow("exclusive onto dangling link")
            << Mode::ExclusiveNew << "ws/dangin" << "io_error" << "" << none;
        QTest::newRow("exclusive new") << Mode::ExclusiveNew << "ws/new.txt" << "" << ""
                                       << QByteArray("data");
        QTest::newRow("missing parents") << Mode::Truncate << "ws/n/m/x.txt" << "" << ""
                                         << QByteArray("data");
        // "data" is one byte shorter than "hello". Without truncation the file would read "datao".
        QTest::newRow("truncate replaces longer contents")
            << Mode::Truncate << "ws/a.txt" << "" << "" << QByteArray("data");
        QTest::newRow("atomic replaces") << Mode::Atomic << "ws/a.txt" << "" << ""
                                         << QByteArray("data");
        QTest::newRow("parent is a file")
            << Mode::Truncate << "ws/a.txt/x" << "io_error" << "Could not create parent directory"
            << none;
        QTest::newRow("folder in the file's place, truncate")
            << Mode::Truncate << "ws/build" << "io_error" << "" << none;
        QTest::newRow("folder in the file's place, atomic")
            << Mode::Atomic << "ws/build" << "io_error" << "" << none;
    }
    void write()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, path);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QByteArray, after);
        // Made here and not in init(), as only one row needs it. Unlike ws/dang, its target lies
        // inside the root.
        QVERIFY(QFile::link(p(QStringLiteral("ws/missing-target")), p(QStringLiteral("ws/dangin"))));
        const FileIoResult r = m_backend->write(p(path), "data", mode);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.ok, code.isEmpty());
        if (!message.isEmpty())
            QCOMPARE(r.errorMessage, message);
        if (!after.isNull())
            QCOMPARE(get(path), after);
        if (r.ok) {
            QCOMPARE(r.bytesWritten, 4);
            // One announcement for the path as asked, even when missing parents were created on
            // the way. A failed write announces nothing.
            QCOMPARE(announced(), QStringList {p(path)});
        } else {
            QCOMPARE(r.bytesWritten, 0);
            QVERIFY(!r.errorMessage.isEmpty());
            QVERIFY(m_spy->isEmpty());
        }
    }

    // The file-size limit makes the disk refuse bytes even for root.
    void refusedBytesAreReported_data()
    {
        // Both sizes exceed the limit of 4096 bytes that the test sets. An atomic write has to
        // keep the old contents when it fails; a truncating one gives no such promise, so its rows
        // don't check the contents.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("keepsOld");
        // Small writes sit in the file's buffer: only the flush meets the refusal.
        QTest::newRow("atomic, buffered") << Mode::Atomic << 8000 << true;
        QTest::newRow("atomic, direct") << Mode::Atomic << 256 * 1024 << true;
        QTest::newRow("truncate, buffered") << Mode::Truncate << 8000 << false;
        QTest::newRow("truncate, direct") << Mode::Truncate << 256 * 1024 << false;
    }
    void refusedBytesAreReported()
    {
        QFETCH(Mode, mode);
        QFETCH(int, size);
        QFETCH(bool, keepsOld);
        const QByteArray big(size, 'x');
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the limit sends SIGXFSZ, which would end the process by default. With the
        // signal ignored, the write call fails with an error that the backend can report.
        auto previous = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered, so the process may raise it again without special
        // rights.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const FileIoResult r = m_backend->write(p(QStringLiteral("ws/a.txt")), big, mode);
        // Put back before the first check, since a failing one returns, and later tests would then
        // run under the small limit.
        setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, previous);
        QVERIFY(!r.ok);
        QCOMPARE(r.errorCode, QStringLiteral("io_error"));
        QVERIFY(m_spy->isEmpty());
        if (keepsOld) {
            QCOMPARE(get(QStringLiteral("ws/a.txt")), QByteArray("hello"));
            // The three are a.txt, hard and .hidden. A fourth would be the unfinished file of the
            // atomic write left behind. The dangling link is not counted, because QDir lists it
            // only with System.
            QCOMPARE(QDir(p(QStringLiteral("ws"))).entryList(QDir::Files | QDir::Hidden).size(), 3);
        }
    }

    void mkdir_data()
    {
        // Success and announcement are separate columns: an existing folder is a success, but
        // nothing changed, so nothing is announced.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("parents");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("announces");
        QTest::newRow("new") << "ws/d" << false << true << true;
        QTest::newRow("existing") << "ws/build" << false << true << false;
        QTest::newRow("missing parent, no parents") << "ws/x/y" << false << false << false;
        QTest::newRow("missing parents") << "ws/x/y" << true << true << true;
        QTest::newRow("a file in the way") << "ws/a.txt" << true << false << false;
    }
    void mkdir()
    {
        QFETCH(QString, path);
        QFETCH(bool, parents);
        QFETCH(bool, ok);
        QFETCH(bool, announces);
        const FileIoResult r = m_backend->mkdir(p(path), parents);
        QCOMPARE(r.ok, ok);
        if (ok) {
            QVERIFY(QFileInfo(p(path)).isDir());
        } else {
            QCOMPARE(r.errorCode, QStringLiteral("io_error"));
            QCOMPARE(r.errorMessage, QStringLiteral("Could not create directory"));
        }
        // With parents created on the way, only the folder asked for is announced: ws/x/y and not
        // ws/x.
        QCOMPARE(announced(), announces ? QStringList {p(path)} : QStringList());
    }

    void remove_data()
    {
        // An empty message stands for success. Removing a missing path succeeds silently, so a
        // caller may repeat a removal. A link is removed as an entry, with or without the
        // recursive flag, even when it leads to a folder with contents.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("announces");
        QTest::newRow("missing") << "ws/none" << false << "" << false;
        QTest::newRow("file") << "ws/a.txt" << false << "" << true;
        QTest::newRow("non-empty folder") << "ws/build" << false << "Could not remove directory"
                                          << false;
        QTest::newRow("non-empty folder, recursive") << "ws/build" << true << "" << true;
        QTest::newRow("empty folder") << "ws/empty" << false << "" << true;
        QTest::newRow("link out, recursive") << "ws/out" << true << "" << true;
        QTest::newRow("link to a folder inside") << "ws/latest" << false << "" << true;
        QTest::newRow("dangling link") << "ws/dang" << false << "" << true;
        QTest::newRow("folder holding a link out, recursive") << "ws/holder" << true << "" << true;
    }
    void remove()
    {
        QFETCH(QString, path);
        QFETCH(bool, recursive);
        QFETCH(QString, message);
        QFETCH(bool, announces);
        // A real folder that contains a link to outside/. Removing it recursively has to delete
        // the link and not go on into what it points to.
        QVERIFY(QDir().mkpath(p(QStringLiteral("ws/holder"))));
        QVERIFY(QFile::link(p(QStringLiteral("outside")), p(QStringLiteral("ws/holder/lnk"))));
        const bool existed = present(path);
        const FileIoResult r = m_backend->remove(p(path), recursive);
        QCOMPARE(r.ok, message.isEmpty());
        QCOMPARE(r.errorMessage, message);
        if (r.ok)
            QVERIFY(!present(path));
        else
            QCOMPARE(present(path), existed);
        QCOMPARE(announced(), announces ? QStringList {p(path)} : QStringList());
        // Link targets are never entered.
        expectOutsideUntouched();
        // The file may disappear only when its own folder was removed. In the row that removes
        // latest, a link to that folder, it has to survive.
        QCOMPARE(get(QStringLiteral("ws/build/f.txt")), path == QLatin1String("ws/build") && r.ok
                                                            ? QByteArray("<missing>")
                                                            : QByteArray("f"));
    }

    void rename_data()
    {
        // A rename doesn't replace anything. A dangling link counts as something in the way
        // although its target is missing, and so does the source itself under another spelling.
        // Missing folders on the way to the destination are created.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("ok");
        QTest::newRow("onto an existing file") << "ws/a.txt" << "ws/build/f.txt" << false;
        QTest::newRow("onto itself") << "ws/a.txt" << "ws/./a.txt" << false;
        QTest::newRow("onto a dangling link") << "ws/a.txt" << "ws/dang" << false;
        QTest::newRow("file") << "ws/a.txt" << "ws/b.txt" << true;
        QTest::newRow("into missing folders") << "ws/a.txt" << "ws/q/r/a.txt" << true;
        QTest::newRow("folder") << "ws/build" << "ws/build2" << true;
        QTest::newRow("link out") << "ws/out" << "ws/out2" << true;
        QTest::newRow("into the extra root") << "ws/a.txt" << "extra/a.txt" << true;
    }
    void rename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, ok);
        // For a folder, or a link to one, get() gives its marker text before and after, so the
        // comparison says nothing there and present() carries the check.
        const QByteArray before = get(from);
        const QByteArray targetBefore = get(to);
        const FileIoResult r = m_backend->rename(p(from), p(to));
        QCOMPARE(r.ok, ok);
        if (ok) {
            QVERIFY(!present(from));
            QVERIFY(present(to));
            QCOMPARE(get(to), before);
            // Both ends are announced, the old path first and then the new one.
            QCOMPARE(announced(), (QStringList {p(from), p(to)}));
        } else {
            QCOMPARE(r.errorCode, QStringLiteral("io_error"));
            QCOMPARE(r.errorMessage, QStringLiteral("Could not move path"));
            QCOMPARE(get(from), before);
            QCOMPARE(get(to), targetBefore);
            QVERIFY(m_spy->isEmpty());
        }
        // The link itself was moved: it still points to outside/ and was not replaced by what it
        // leads to.
        if (from == QLatin1String("ws/out") && ok)
            QCOMPARE(QFileInfo(p(to)).symLinkTarget(), p(QStringLiteral("outside")));
        expectOutsideUntouched();
    }

    void copy_data()
    {
        // An empty message stands for success. Unlike a rename, a copy replaces an existing file.
        // Copying a file onto itself is refused, since emptying the destination would destroy the
        // source.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("onto an existing file") << "ws/a.txt" << "ws/build/f.txt" << ""
                                               << QByteArray("hello");
        QTest::newRow("into missing folders") << "ws/a.txt" << "ws/n/c.txt" << ""
                                              << QByteArray("hello");
        QTest::newRow("onto itself") << "ws/a.txt" << "ws/a.txt"
                                     << "Source and destination are the same file"
                                     << QByteArray("hello");
        // The two paths differ and neither is a symbolic link, so comparing paths would not notice
        // this. Only the identity of the file on disk does.
        QTest::newRow("onto a hard link of itself") << "ws/a.txt" << "ws/hard"
                                                    << "Source and destination are the same file"
                                                    << QByteArray("hello");
        QTest::newRow("through a folder link onto itself")
            << "ws/latest/f.txt" << "ws/build/f.txt" << "Source and destination are the same file"
            << QByteArray("f");
        // The destination must not be opened for writing before the source is known to be
        // readable, or its contents would be lost for nothing.
        QTest::newRow("missing source keeps the destination")
            << "ws/none" << "ws/build/f.txt" << "Could not copy file" << QByteArray("f");
        QTest::newRow("source is a folder") << "ws/build" << "ws/c" << "Could not copy file"
                                            << QByteArray("<missing>");
        QTest::newRow("destination is a folder") << "ws/a.txt" << "ws/empty"
                                                 << "Could not copy file" << QByteArray("<missing>");
    }
    void copy()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        QFETCH(QByteArray, after);
        const FileIoResult r = m_backend->copyFile(p(from), p(to));
        QCOMPARE(r.ok, message.isEmpty());
        QCOMPARE(r.errorMessage, message);
        if (!r.ok)
            QCOMPARE(r.errorCode, QStringLiteral("io_error"));
        QCOMPARE(get(to), after);
        // The source is checked in each row, above all in those where the destination is the same
        // file under another name.
        QCOMPARE(get(QStringLiteral("ws/a.txt")), QByteArray("hello"));
        QCOMPARE(announced(), r.ok ? QStringList {p(to)} : QStringList());
        // No save file left behind.
        QCOMPARE(QDir(p(QStringLiteral("ws/build"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList {QStringLiteral("f.txt")});
    }

    void copyCarriesPermissions()
    {
        // These flags are rwxr-x--x, the text expected below. One copy creates its destination and
        // the other replaces a file that had only rw for its owner, so neither the umask nor the
        // old file's bits may decide the result.
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(p(QStringLiteral("ws/a.txt")), mode));
        QVERIFY(QFile::setPermissions(p(QStringLiteral("ws/build/f.txt")),
                                      QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(m_backend->copyFile(p(QStringLiteral("ws/a.txt")), p(QStringLiteral("ws/c.txt"))).ok);
        QVERIFY(m_backend->copyFile(p(QStringLiteral("ws/a.txt")), p(QStringLiteral("ws/build/f.txt"))).ok);
        QCOMPARE(m_backend->stat(p(QStringLiteral("ws/c.txt"))).permissions, QStringLiteral("rwxr-x--x"));
        QCOMPARE(m_backend->stat(p(QStringLiteral("ws/build/f.txt"))).permissions,
                 QStringLiteral("rwxr-x--x"));
    }

    void permissionsMatchTheStatTool()
    {
        const QList<int> modes {0644, 0755, 0600, 0471};
        for (int mode : modes) {
            // The mode is written in octal, so 0644 gives the name mode-644. chmod sets the bits
            // afterwards, as those of a new file depend on the umask.
            const QString rel = QStringLiteral("ws/mode-%1").arg(mode, 0, 8);
            QVERIFY(put(rel, "x"));
            QCOMPARE(::chmod(QFile::encodeName(p(rel)).constData(), mode_t(mode)), 0);
            const TestSupport::ProcessResult proc
                = TestSupport::runProcess(QStringLiteral("stat"), {QStringLiteral("-c"),
                                                                   QStringLiteral("%A"), p(rel)});
            QCOMPARE(proc.exitCode, 0);
            // The tool prints ten characters, the first being the type of the entry. The last nine
            // are the permissions, so 0471 is expected as r--rwx--x.
            const QString expected = QString::fromUtf8(proc.out).trimmed().right(9);
            QCOMPARE(m_backend->stat(p(rel)).permissions, expected);
        }
    }

    void moveToTrashUsesTheUserTrash()
    {
        const FileIoResult r = m_backend->moveToTrash(p(QStringLiteral("ws/a.txt")));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        QVERIFY(!present(QStringLiteral("ws/a.txt")));
        // Unlike remove(), moving to the trash announces nothing. The listing by a separate tool
        // then shows that the trash recorded the path the file came from.
        QVERIFY(m_spy->isEmpty());
        const TestSupport::ProcessResult proc
            = TestSupport::runProcess(QStringLiteral("trash-list"), {});
        QCOMPARE(proc.exitCode, 0);
        QVERIFY2(QString::fromUtf8(proc.out).contains(p(QStringLiteral("ws/a.txt"))),
                 proc.out.constData());
    }

    void skillFilesAreReadOnly_data()
    {
        // Reading, stat and watching are allowed although the file is outside both roots; whatever
        // would change or move it is refused. Copying from it is refused as well, even though that
        // would only read it.
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("read") << "read" << true;
        QTest::newRow("stat") << "stat" << true;
        QTest::newRow("watch") << "watch" << true;
        QTest::newRow("write") << "write" << false;
        QTest::newRow("remove") << "remove" << false;
        QTest::newRow("rename") << "rename" << false;
        QTest::newRow("trash") << "trash" << false;
        QTest::newRow("copy from") << "copy" << false;
    }
    void skillFilesAreReadOnly()
    {
        QFETCH(QString, op);
        QFETCH(bool, allowed);
        const QString skill = QDir::homePath() + QStringLiteral("/.vorlix/skills/x/SKILL.md");
        QVERIFY(QDir().mkpath(QFileInfo(skill).path()));
        {
            // The inner block closes the file before the backend is asked, so the text is on disk
            // by then. The file is under the home folder and not in the temporary tree, so it is
            // written anew for each row.
            QFile f(skill);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("# skill");
        }
        FileIoResult r;
        if (op == QLatin1String("read"))
            r = m_backend->read(skill, 0, -1);
        else if (op == QLatin1String("stat"))
            r.ok = m_backend->stat(skill).exists;
        else if (op == QLatin1String("watch"))
            r = m_backend->watch(skill);
        else if (op == QLatin1String("write"))
            r = m_backend->write(skill, "changed", Mode::Truncate);
        else if (op == QLatin1String("remove"))
            r = m_backend->remove(skill, false);
        else if (op == QLatin1String("rename"))
            r = m_backend->rename(skill, skill + QStringLiteral(".old"));
        else if (op == QLatin1String("trash"))
            r = m_backend->moveToTrash(skill);
        else
            r = m_backend->copyFile(skill, p(QStringLiteral("ws/SKILL.md")));
        QCOMPARE(r.ok, allowed);
        if (!allowed)
            QCOMPARE(r.errorCode, QStringLiteral("path_outside_workspace"));
        // Read again from disk in each row: a refusal must not come after the contents have
        // already changed.
        QFile f(skill);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("# skill"));
    }

    void agentRuntimeFilesOutsideTheRoots()
    {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(!appData.isEmpty());
        // A file in this folder may be written and read although it is outside the roots. A file
        // directly in the application data folder is refused below, so the exception covers the
        // subfolder and not all of its parent.
        const QString terminal = appData + QStringLiteral("/terminals/1.txt");
        QVERIFY(m_backend->write(terminal, "out", Mode::Truncate).ok);
        QVERIFY(m_backend->read(terminal, 0, -1).ok);
        QCOMPARE(m_backend->write(appData + QStringLiteral("/other.txt"), "x", Mode::Truncate).errorCode,
                 QStringLiteral("path_outside_workspace"));
        // Another project's tool output is not ours.
        QCOMPARE(m_backend->write(p(QStringLiteral("outside/.vorlix/tool-output/x")), "x",
                                  Mode::Truncate).errorCode,
                 QStringLiteral("path_outside_workspace"));
    }

    void watchFromWorkerTakesEffect()
    {
        QThread *seenOn = nullptr;
        QObject receiver;
        // The receiver was made on the test's thread, so its function runs there whatever thread
        // caused the signal. The thread it notes is compared at the end.
        connect(m_backend.get(), &IFileBackend::entryChanged, &receiver,
                [&seenOn](const QString &) { seenOn = QThread::currentThread(); });
        FileIoResult r;
        std::unique_ptr<QThread> worker(QThread::create(
            [this, &r]() { r = m_backend->watch(p(QStringLiteral("ws/a.txt"))); }));
        worker->start();
        QVERIFY(worker->wait(5000));
        // watch() has answered on the worker, but the watch itself is still queued for the
        // backend's thread. It needs the event loop to run before the file changes, or the change
        // would be missed.
        QVERIFY(r.ok);
        QCoreApplication::processEvents(); // runs the queued watch
        QVERIFY(put(QStringLiteral("ws/a.txt"), "changed"));
        QVERIFY(TestSupport::waitForSignals(*m_spy));
        QCOMPARE(m_spy->first().at(0).toString(), p(QStringLiteral("ws/a.txt")));
        QCOMPARE(seenOn, QThread::currentThread());
    }

    // An entry whose name is not UTF-8 is watched itself, by its bytes: an append to the file
    // reports the file, a new entry in such a folder reports the folder.
    void watchRawNamedEntries()
    {
        const QByteArray file = QFile::encodeName(p(QStringLiteral("ws"))) + "/caf\xe9.txt";
        const QByteArray folder = QFile::encodeName(p(QStringLiteral("ws"))) + "/dir\xff";
        // Uses system calls, since the names are raw bytes. It appends, so an existing file keeps
        // its inode and the watch on it stays valid. The descriptor is closed even after a failed
        // write, and true means that all of it went well.
        const auto append = [](const QByteArray &path, const QByteArray &bytes) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
            return fd >= 0 && ::close(fd) == 0 && written;
        };
        QVERIFY(append(file, "one\n"));
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        const QString fileName = FileNameBytes::decode(file);
        const QString folderName = FileNameBytes::decode(folder);
        QVERIFY(m_backend->watch(fileName).ok);
        QVERIFY(m_backend->watch(folderName).ok);
        // Lets any watches still queued take effect. The spy is cleared afterwards, so what it
        // holds next comes from the changes below.
        QCoreApplication::processEvents();
        m_spy->clear();
        QVERIFY(append(file, "two\n"));
        QVERIFY(TestSupport::waitFor([this, &fileName] { return announced().contains(fileName); }));
        QVERIFY(append(folder + "/new\xfe", "x"));
        QVERIFY(TestSupport::waitFor([this, &folderName] { return announced().contains(folderName); }));
        // Qt's removal of the tree spells names as text: these go by their bytes.
        QCOMPARE(::unlink((folder + "/new\xfe").constData()), 0);
        QCOMPARE(::rmdir(folder.constData()), 0);
        QCOMPARE(::unlink(file.constData()), 0);
    }

    // The trash records where a name that is not UTF-8 came from by its bytes: Path= is its
    // bytes percent-encoded, as an independent reader decodes them.
    void trashRecordsRawNamesByTheirBytes()
    {
        // Besides the raw byte, the name has a blank and a bare percent sign. The percent sign has
        // to be encoded too, or a reader would take it for the start of an encoded byte.
        const QByteArray file = QFile::encodeName(p(QStringLiteral("ws"))) + "/trash\xff me%";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        const FileIoResult r = m_backend->moveToTrash(FileNameBytes::decode(file));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        struct stat st
        {
        };
        QVERIFY(::lstat(file.constData(), &st) != 0);
        const QByteArray info = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                + "/Trash/info/trash\xff me%.trashinfo";
        // The script gets the path of the info file through its standard input and not as an
        // argument, because arguments are QStrings and the path is raw bytes. It decodes the Path
        // line and writes the bytes back for comparison with the original path.
        const TestSupport::ProcessResult read = TestSupport::runProcess(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, urllib.parse\n"
                            "for line in open(sys.stdin.buffer.read(), 'rb').read().split(b'\\n'):\n"
                            "    if line.startswith(b'Path='):\n"
                            "        sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(line[5:].decode('ascii')))\n")},
            info);
        QVERIFY2(read.started && read.exitCode == 0, read.err.constData());
        QCOMPARE(read.out, file);
        QCOMPARE(::lstat((QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                          + "/Trash/files/trash\xff me%").constData(), &st), 0);
    }

    void watchMissingFileWatchesItsFolder()
    {
        // The file isn't there yet, so its folder is watched in its place. When the file appears,
        // the announcement names the folder and not the file that was asked for.
        QVERIFY(m_backend->watch(p(QStringLiteral("ws/later.txt"))).ok);
        QVERIFY(put(QStringLiteral("ws/later.txt"), "now"));
        QVERIFY(TestSupport::waitForSignals(*m_spy));
        QCOMPARE(m_spy->first().at(0).toString(), p(QStringLiteral("ws")));
    }

    void unwatchAllForgetsWatches()
    {
        QVERIFY(m_backend->watch(p(QStringLiteral("ws/a.txt"))).ok);
        QVERIFY(m_backend->watch(p(QStringLiteral("ws/build"))).ok);
        m_backend->unwatchAll();
        // Watched after the others were dropped. It shows that the backend can still watch, and
        // its announcement gives the test something to wait for, since the absence of the other
        // two can't be waited for.
        QVERIFY(m_backend->watch(p(QStringLiteral("ws/empty"))).ok);
        QVERIFY(put(QStringLiteral("ws/a.txt"), "changed"));
        QVERIFY(put(QStringLiteral("ws/build/g.txt"), "new"));
        QVERIFY(put(QStringLiteral("ws/empty/h.txt"), "new"));
        // The still-watched folder reports after the earlier changes would have.
        QVERIFY(TestSupport::waitFor([this]() {
            return announced().contains(p(QStringLiteral("ws/empty")));
        }));
        QCOMPARE(announced(), QStringList {p(QStringLiteral("ws/empty"))});
    }

    void announcementsFromWorkerArriveOnOwnerThread()
    {
        QThread *seenOn = nullptr;
        QObject receiver;
        connect(m_backend.get(), &IFileBackend::entryChanged, &receiver,
                [&seenOn](const QString &) { seenOn = QThread::currentThread(); });
        // The write takes place on the worker, and its announcement has to reach the test's
        // thread. It is queued, so it arrives only once waitForSignals() lets events run.
        std::unique_ptr<QThread> worker(QThread::create([this]() {
            m_backend->write(p(QStringLiteral("ws/w.txt")), "w", Mode::Truncate);
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QVERIFY(TestSupport::waitForSignals(*m_spy));
        QCOMPARE(announced(), QStringList {p(QStringLiteral("ws/w.txt"))});
        QCOMPARE(seenOn, QThread::currentThread());
    }

    void announcementDroppedWhenBackendGoesFirst()
    {
        int delivered = 0;
        QObject receiver;
        connect(m_backend.get(), &IFileBackend::entryChanged, &receiver,
                [&delivered](const QString &) { ++delivered; });
        std::unique_ptr<QThread> worker(QThread::create([this]() {
            m_backend->write(p(QStringLiteral("ws/w.txt")), "w", Mode::Truncate);
            m_backend->watch(p(QStringLiteral("ws/a.txt")));
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        // The worker has left an announcement and a watch pending, and no events have run since.
        // The spy goes first because it refers to the backend. Events run only afterwards, so what
        // was pending for the destroyed backend must neither be delivered nor touch it.
        m_spy.reset();
        m_backend.reset();
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
        // Only the announcement is lost. The write itself had finished on the worker and stays on
        // disk.
        QCOMPARE(get(QStringLiteral("ws/w.txt")), QByteArray("w"));
    }
};

// Gives the test a QCoreApplication, which the queued calls and watches need for their events,
// without asking for a display. The generated moc file is included after it because the class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLocalFileBackend)
#include "tst_local_file_backend.moc"
