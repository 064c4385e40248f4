// What the workspace's one watch reports, what it leaves alone, and how much it walks.
#include "core/AppLog.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every path the watch reported, relative to `root`, as bytes.
class Heard : public QObject
{
public:
    Heard(WorkspaceWatch *watch, const QString &root)
        : m_root(root)
    {
        connect(watch, &WorkspaceWatch::changed, this, [this](const QStringList &paths) {
            for (const QString &path : paths)
                m_paths.insert(FileNameBytes::encode(QDir(m_root).relativeFilePath(path)));
        });
    }
    bool has(const QByteArray &relative) const { return m_paths.contains(relative); }
    bool hasUnder(const QByteArray &folder) const
    {
        for (const QByteArray &path : m_paths) {
            if (path == folder || path.startsWith(folder + '/'))
                return true;
        }
        return false;
    }

private:
    QString m_root;
    QSet<QByteArray> m_paths;
};

bool writeBytes(const QByteArray &path, const QByteArray &content, int flags)
{
    const int fd = ::open(path.constData(), flags | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

} // namespace

class TstWorkspaceWatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void events_data();
    void events();
    void linkNotFollowed();
    void ignoredFoldersUnwatched();
    void burstWalksOnlyChangedFolders();
    void entries();
    void sharedEntry();
    void budgetLeavesRoom();

private:
    QByteArray at(const QByteArray &relative) const { return QFile::encodeName(m_root) + '/' + relative; }
    bool watchedFolder(const QByteArray &relative) const
    {
        return m_watch->folders().contains(FileNameBytes::decode(at(relative)));
    }
    // Starts the watch on the root and waits until its folders are watched.
    bool start();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_outside;
    std::unique_ptr<WorkspaceWatch> m_watch;
};

void TstWorkspaceWatch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString base = QFileInfo(m_dir->path()).canonicalFilePath();
    m_root = base + "/ws";
    m_outside = base + "/outside";
    QVERIFY(QDir().mkpath(m_root + "/sub"));
    QVERIFY(QDir().mkpath(m_outside));
    QVERIFY(writeBytes(at("a.txt"), "a\n", O_CREAT | O_TRUNC));
    QVERIFY(writeBytes(QFile::encodeName(m_outside) + "/in.txt", "in\n", O_CREAT | O_TRUNC));
    m_watch = std::make_unique<WorkspaceWatch>();
}

void TstWorkspaceWatch::cleanup()
{
    m_watch.reset();
    m_dir.reset();
}

bool TstWorkspaceWatch::start()
{
    QSignalSpy walked(m_watch.get(), &WorkspaceWatch::walked);
    m_watch->setRoots({m_root});
    return walked.wait(20000);
}

void TstWorkspaceWatch::events_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("write into an existing file") << "append" << QByteArray("a.txt");
    QTest::newRow("create") << "create" << QByteArray("sub/b.txt");
    QTest::newRow("remove") << "remove" << QByteArray("a.txt");
    QTest::newRow("move in") << "moveIn" << QByteArray("sub/in.txt");
    QTest::newRow("move out") << "moveOut" << QByteArray("a.txt");
    QTest::newRow("new folder, then a file inside") << "folderThenFile" << QByteArray("new/deep/f.txt");
    QTest::newRow("name that is not UTF-8") << "rawName" << QByteArray("sub/r\xff.txt");
    QTest::newRow("folder that is not UTF-8, then a file inside")
        << "rawFolderThenFile" << QByteArray("d\xfe/f.txt");
}

void TstWorkspaceWatch::events()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, expected);
    QVERIFY(start());
    Heard heard(m_watch.get(), m_root);
    if (action == "append") {
        QVERIFY(writeBytes(at("a.txt"), "more\n", O_APPEND));
    } else if (action == "create") {
        QVERIFY(writeBytes(at("sub/b.txt"), "b\n", O_CREAT | O_EXCL));
    } else if (action == "remove") {
        QCOMPARE(::unlink(at("a.txt").constData()), 0);
    } else if (action == "moveIn") {
        QCOMPARE(::rename((QFile::encodeName(m_outside) + "/in.txt").constData(), at("sub/in.txt").constData()), 0);
    } else if (action == "moveOut") {
        QCOMPARE(::rename(at("a.txt").constData(), (QFile::encodeName(m_outside) + "/a.txt").constData()), 0);
    } else if (action == "folderThenFile") {
        QCOMPARE(::mkdir(at("new").constData(), 0755), 0);
        QCOMPARE(::mkdir(at("new/deep").constData(), 0755), 0);
        QTRY_VERIFY_WITH_TIMEOUT(watchedFolder("new/deep"), 20000);
        QVERIFY(writeBytes(at("new/deep/f.txt"), "f\n", O_CREAT | O_EXCL));
    } else if (action == "rawName") {
        QVERIFY(writeBytes(at("sub/r\xff.txt"), "r\n", O_CREAT | O_EXCL));
    } else if (action == "rawFolderThenFile") {
        QCOMPARE(::mkdir(at("d\xfe").constData(), 0755), 0);
        QTRY_VERIFY_WITH_TIMEOUT(watchedFolder("d\xfe"), 20000);
        QVERIFY(writeBytes(at("d\xfe/f.txt"), "f\n", O_CREAT | O_EXCL));
    }
    QTRY_VERIFY_WITH_TIMEOUT(heard.has(expected), 20000);
}

// A link out of the tree is an entry of its folder, never a way in: what changes behind it
// is not reported under the tree, and no folder behind it is watched.
void TstWorkspaceWatch::linkNotFollowed()
{
    QCOMPARE(::symlink(QFile::encodeName(m_outside).constData(), at("link").constData()), 0);
    QVERIFY(start());
    QVERIFY(!watchedFolder("link"));
    Heard heard(m_watch.get(), m_root);
    QVERIFY(writeBytes(QFile::encodeName(m_outside) + "/behind.txt", "x\n", O_CREAT | O_EXCL));
    // Events come in order: once the later write is heard, the earlier one would have been.
    QVERIFY(writeBytes(at("sentinel.txt"), "s\n", O_CREAT | O_EXCL));
    QTRY_VERIFY_WITH_TIMEOUT(heard.has("sentinel.txt"), 20000);
    QVERIFY(!heard.hasUnder("link"));
    QCOMPARE(m_watch->folders().size(), 2);
}

// Folders git ignores are not watched, and follow their rules as the rules change.
void TstWorkspaceWatch::ignoredFoldersUnwatched()
{
    QVERIFY(QDir().mkpath(m_root + "/.git/info"));
    QVERIFY(QDir().mkpath(m_root + "/build/obj"));
    QVERIFY(QDir().mkpath(m_root + "/docs"));
    QVERIFY(writeBytes(at(".gitignore"), "build/\n", O_CREAT | O_TRUNC));
    QVERIFY(start());
    QVERIFY(watchedFolder("docs"));
    QVERIFY(!watchedFolder("build"));
    QVERIFY(!watchedFolder(".git"));
    QVERIFY(writeBytes(at(".gitignore"), "docs/\n", O_TRUNC));
    QTRY_VERIFY_WITH_TIMEOUT(watchedFolder("build/obj") && !watchedFolder("docs"), 20000);
    // A new folder the rules leave out is not watched either.
    QCOMPARE(::mkdir(at("docs2").constData(), 0755), 0);
    QVERIFY(writeBytes(at(".gitignore"), "docs/\nignored/\n", O_TRUNC));
    QTRY_VERIFY_WITH_TIMEOUT(watchedFolder("docs2"), 20000);
    QCOMPARE(::mkdir(at("ignored").constData(), 0755), 0);
    QCOMPARE(::mkdir(at("seen").constData(), 0755), 0);
    QTRY_VERIFY_WITH_TIMEOUT(watchedFolder("seen"), 20000);
    QVERIFY(!watchedFolder("ignored"));
}

// Folders made and removed in a burst cost a walk of those folders only, never of the tree.
void TstWorkspaceWatch::burstWalksOnlyChangedFolders()
{
    constexpr int kTree = 300;
    for (int i = 0; i < kTree; ++i)
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/t%1/inner").arg(i)));
    QVERIFY(start());
    QCOMPARE(m_watch->folders().size(), 2 + 2 * kTree);
    const quint64 before = m_watch->foldersWalked();
    constexpr int kNew = 10;
    for (int i = 0; i < kNew; ++i) {
        QCOMPARE(::mkdir(at("n" + QByteArray::number(i)).constData(), 0755), 0);
        QCOMPARE(::mkdir(at("n" + QByteArray::number(i) + "/c").constData(), 0755), 0);
    }
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(::rmdir(at("t" + QByteArray::number(i) + "/inner").constData()), 0);
        QCOMPARE(::rmdir(at("t" + QByteArray::number(i)).constData()), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(watchedFolder("n" + QByteArray::number(kNew - 1) + "/c")
                                 && m_watch->folders().size() == 2 + 2 * kTree + 2 * kNew - 10,
                             20000);
    QCOMPARE(m_watch->foldersWalked() - before, quint64(2 * kNew));
}

// An entry reports to its owner alone, and ends when it goes; a folder entry outside the
// tree reports its entries coming and going.
void TstWorkspaceWatch::entries()
{
    QObject owner;
    QObject other;
    QSignalSpy spy(m_watch.get(), &WorkspaceWatch::entryChanged);
    QVERIFY(m_watch->watchEntry(&owner, m_root + "/a.txt"));
    QVERIFY(m_watch->watchEntry(&other, m_outside));
    QVERIFY(!m_watch->watchEntry(&owner, m_root + "/missing.txt"));
    QCOMPARE(m_watch->entries(&owner), QStringList{m_root + "/a.txt"});
    QVERIFY(writeBytes(at("a.txt"), "more\n", O_APPEND));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.first().at(0).value<const QObject *>(), &owner);
    QCOMPARE(spy.first().at(1).toString(), m_root + "/a.txt");
    spy.clear();
    QCOMPARE(::unlink(at("a.txt").constData()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_watch->entries(&owner).isEmpty(), 20000);
    spy.clear();
    QVERIFY(writeBytes(QFile::encodeName(m_outside) + "/new.txt", "n\n", O_CREAT | O_EXCL));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.first().at(0).value<const QObject *>(), &other);
    QCOMPARE(spy.first().at(1).toString(), m_outside);
    m_watch->unwatchEntries(&other);
    QVERIFY(m_watch->entries(&other).isEmpty());
}

// Two owners of one entry: one letting go leaves the other's watch working.
void TstWorkspaceWatch::sharedEntry()
{
    QObject first;
    QObject second;
    const QString file = m_root + "/a.txt";
    QVERIFY(m_watch->watchEntry(&first, file));
    QVERIFY(m_watch->watchEntry(&second, file));
    QVERIFY(m_watch->watchEntry(&first, m_root + "/sub"));
    m_watch->unwatchEntry(&first, file);
    QCOMPARE(m_watch->entries(&first), QStringList{m_root + "/sub"});
    QCOMPARE(m_watch->entries(&second), QStringList{file});
    QSignalSpy spy(m_watch.get(), &WorkspaceWatch::entryChanged);
    QVERIFY(writeBytes(at("a.txt"), "more\n", O_APPEND));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.first().at(0).value<const QObject *>(), &second);
    QCOMPARE(spy.size(), 1);
}

// Given a budget smaller than the tree, the watch takes that many folders and no more, says
// once that the tree is watched in part, and still reports what it watches and its entries.
void TstWorkspaceWatch::budgetLeavesRoom()
{
    constexpr int kTree = 60;
    constexpr int kBudget = 20;
    for (int i = 0; i < kTree; ++i)
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/t%1").arg(i, 2, 10, QLatin1Char('0'))));
    QStringList said;
    QObject listener;
    connect(AppLog::instance(), &AppLog::lineAppended, &listener,
            [&said](const QString &, const QString &line) {
                if (line.contains(QLatin1String("watched in part")))
                    said << line;
            });
    QSignalSpy partial(m_watch.get(), &WorkspaceWatch::partialChanged);
    m_watch->setFolderBudget(kBudget);
    QVERIFY(!m_watch->partial());
    QVERIFY(start());
    QCOMPARE(m_watch->folders().size(), kBudget);
    QVERIFY(m_watch->partial());
    QCOMPARE(partial.size(), 1);
    QCOMPARE(partial.first().at(0).toBool(), true);
    // Parents first: the root and the first folders by name are the ones watched.
    QVERIFY(watchedFolder("t00"));
    QVERIFY(!watchedFolder("t59"));

    // What is watched still reports, and so do entries; a new folder past the budget is left
    // out without a second word in the log.
    Heard heard(m_watch.get(), m_root);
    QVERIFY(writeBytes(at("t00/new.txt"), "n\n", O_CREAT | O_EXCL));
    QTRY_VERIFY_WITH_TIMEOUT(heard.has("t00/new.txt"), 20000);
    QObject owner;
    QSignalSpy entry(m_watch.get(), &WorkspaceWatch::entryChanged);
    QVERIFY(m_watch->watchEntry(&owner, m_root + "/a.txt"));
    QVERIFY(writeBytes(at("a.txt"), "more\n", O_APPEND));
    QVERIFY(entry.wait(20000));
    QSignalSpy walked(m_watch.get(), &WorkspaceWatch::walked);
    QCOMPARE(::mkdir(at("t00/later").constData(), 0755), 0);
    QVERIFY(walked.wait(20000));
    QCOMPARE(m_watch->folders().size(), kBudget);
    QVERIFY(m_watch->partial());
    QCOMPARE(said.size(), 1);

    // The same tree under new roots is told of again; without a budget it is watched whole.
    WorkspaceWatch whole;
    QSignalSpy wholeWalked(&whole, &WorkspaceWatch::walked);
    whole.setRoots({m_root});
    QVERIFY(wholeWalked.wait(20000));
    QCOMPARE(whole.folders().size(), kTree + 3);
    QVERIFY(!whole.partial());
}

QTEST_GUILESS_MAIN(TstWorkspaceWatch)
#include "tst_workspace_watch.moc"
