/*
 * Checks how PathGuard decides whether a path lies within a root folder, first on path text alone
 * and then by following symbolic links on disk. Before the tests run, initTestCase builds one tree
 * under a temporary folder, and the disk tests read that shared tree through m_base and m_root
 * without changing it. The table tests come in pairs: QtTest calls the _data function, then runs
 * the test of the same name once per row. Expected values rest on exact letter case and on whole
 * folder names, not on bare string prefixes.
 */
#include "workspace/PathGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPathGuard : public QObject
{
    Q_OBJECT
private:
    // Deletes the folder tree when the test object is destroyed, so every link and file made below
    // it lives as long as the whole run.
    QTemporaryDir m_tmp;
    QString m_base; // canonical temporary folder
    QString m_root; // m_base + "/root"

    // Stores the target text as given, whether or not it exists, which is what makes dangling
    // links and loops possible. A relative target is resolved from the folder that holds the link.
    // Being a private method and not a slot, it isn't run as a test.
    bool link(const QString &target, const QString &linkRel)
    {
        return QFile::link(target, m_root + QLatin1Char('/') + linkRel);
    }
    bool mkdir(const QString &path) { return QDir().mkpath(path); }
    // Leaves an empty file behind, closed by the QFile destructor. The parent folder must already
    // exist, so each call follows the mkdir that makes it.
    bool touch(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The temporary folder may itself be reached through a link. Without the canonical form,
        // results that PathGuard has resolved would not begin with m_base and the comparisons
        // would fail.
        m_base = QDir(m_tmp.path()).canonicalPath();
        m_root = m_base + QStringLiteral("/root");
        const QString outside = m_base + QStringLiteral("/outside");
        // mkpath also creates missing parents, so this call makes the root folder itself.
        QVERIFY(mkdir(m_root + QStringLiteral("/real")));
        QVERIFY(touch(m_root + QStringLiteral("/real/f.txt")));
        QVERIFY(mkdir(m_root + QStringLiteral("/a/b")));
        QVERIFY(mkdir(m_root + QStringLiteral("/t")));
        QVERIFY(mkdir(m_root + QStringLiteral("/..cache")));
        QVERIFY(touch(m_root + QStringLiteral("/..cache/x")));
        QVERIFY(mkdir(outside));
        QVERIFY(touch(outside + QStringLiteral("/secret.txt")));
        // A sibling whose name differs from the root only in letter case.
        QVERIFY(mkdir(m_base + QStringLiteral("/ROOT")));
        // The fixture counts on a case-sensitive file system: where case is ignored, /ROOT and
        // /root would be one folder and this file would land inside the root.
        QVERIFY(touch(m_base + QStringLiteral("/ROOT/f.txt")));

        QVERIFY(link(QStringLiteral("/etc"), QStringLiteral("docs")));
        QVERIFY(link(m_root + QStringLiteral("/real"), QStringLiteral("inlink")));
        QVERIFY(link(QStringLiteral("real"), QStringLiteral("relin")));
        // The target is missing, so a canonical path can't be had for it; inside or outside has to
        // be judged from the link's target text.
        QVERIFY(link(m_root + QStringLiteral("/missing.txt"), QStringLiteral("dangle_in")));
        QVERIFY(link(outside + QStringLiteral("/missing.txt"), QStringLiteral("dangle_out")));
        // The target of chain1 still lies below the root; only the second hop, chain2, leaves it.
        // A check that stopped after one hop would miss this.
        QVERIFY(link(m_root + QStringLiteral("/chain2"), QStringLiteral("chain1")));
        QVERIFY(link(outside, QStringLiteral("chain2")));
        QVERIFY(link(m_root + QStringLiteral("/chainin2"), QStringLiteral("chainin1")));
        QVERIFY(link(m_root + QStringLiteral("/real"), QStringLiteral("chainin2")));
        QVERIFY(link(m_root + QStringLiteral("/dchain2"), QStringLiteral("dchain1")));
        QVERIFY(link(outside + QStringLiteral("/new.txt"), QStringLiteral("dchain2")));
        QVERIFY(link(outside, QStringLiteral("outlink")));
        // By its text the target is below the root, but outlink leads to the outside folder, so
        // the file would really be outside/new.txt.
        QVERIFY(link(m_root + QStringLiteral("/outlink/new.txt"), QStringLiteral("dthrough")));
        QVERIFY(link(m_root + QStringLiteral("/t"), QStringLiteral("a/b/dirlink")));
        // Relative dangling link inside a linked folder: "../../x" counts from root/t.
        QVERIFY(QFile::link(QStringLiteral("../../x"), m_root + QStringLiteral("/t/up")));
        // Each of the two links names the other, so following them never reaches a real file.
        QVERIFY(link(m_root + QStringLiteral("/loop2"), QStringLiteral("loop1")));
        QVERIFY(link(m_root + QStringLiteral("/loop1"), QStringLiteral("loop2")));
        QVERIFY(link(m_base + QStringLiteral("/ROOT"), QStringLiteral("caselink")));
    }

    // These rows are pure text: the folders they name are not created by the fixture.
    void pathInsideRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("inside");
        QTest::newRow("root itself") << "/work/proj"
                                     << "/work/proj" << true;
        QTest::newRow("below") << "/work/proj/a"
                               << "/work/proj" << true;
        // "/data/project/a" begins with the characters of "/data/proj", but the next one is "e"
        // and not a slash, so a plain prefix test would wrongly say true.
        QTest::newRow("separator boundary") << "/data/project/a"
                                            << "/data/proj" << false;
        // The root is compared as given, without cleaning: "/work/proj" does not begin with
        // "/work/proj/". The next row shows that paths below such a root still match.
        QTest::newRow("trailing slash root, itself") << "/work/proj"
                                                     << "/work/proj/" << false;
        QTest::newRow("trailing slash root, below") << "/work/proj/a"
                                                    << "/work/proj/" << true;
        // Here the root already ends in its separator. Adding another would give "//", which
        // "/x/y" does not begin with.
        QTest::newRow("slash contains all") << "/x/y"
                                            << "/" << true;
        QTest::newRow("empty path") << ""
                                    << "/work/proj" << false;
        QTest::newRow("empty root") << "/work/proj"
                                    << "" << false;
        QTest::newRow("case differs") << "/data/PROJ/a"
                                      << "/data/proj" << false;
        QTest::newRow("case differs, root itself") << "/data/PROJ"
                                                   << "/data/proj" << false;
    }

    void pathInsideRoot()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, inside);
        QCOMPARE(PathGuard::pathInsideRoot(path, root), inside);
    }

    void owningRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("owner");
        // List order decides, not the longest match: both roots contain the path and the first one
        // is returned. The next row swaps them and gets the inner root.
        QTest::newRow("earlier of nested wins")
            << "/w/p/lib/x" << QStringList {"/w/p", "/w/p/lib"} << "/w/p";
        QTest::newRow("nested, inner first")
            << "/w/p/lib/x" << QStringList {"/w/p/lib", "/w/p"} << "/w/p/lib";
        QTest::newRow("second root") << "/x/lib/a" << QStringList {"/w/p", "/x/lib"} << "/x/lib";
        // The owner comes back in cleaned form, "/w/p", not as the "/w/./p/" that was passed in.
        QTest::newRow("root cleaned") << "/w/p/a" << QStringList {"/w/./p/"} << "/w/p";
        QTest::newRow("outside") << "/elsewhere" << QStringList {"/w/p", "/x/lib"} << "";
        QTest::newRow("empty path") << "" << QStringList {"/w/p"} << "";
        QTest::newRow("empty root skipped") << "/w/p/a" << QStringList {"", "/w/p"} << "/w/p";
        QTest::newRow("case differs") << "/W/P/a" << QStringList {"/w/p"} << "";
    }

    void owningRoot()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, roots);
        QFETCH(QString, owner);
        QCOMPARE(PathGuard::owningRoot(path, roots), owner);
        // Ties the two functions together: a path is inside some root exactly when owningRoot
        // names one, so an empty owner must mean false.
        QCOMPARE(PathGuard::pathInsideAnyRoot(path, roots), !owner.isEmpty());
    }

    void relativeUnderRoots_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("name");
        const QStringList roots {"/w/p", "/x/lib"};
        // The primary root itself yields an empty name, the same result as a path outside all
        // roots, so the name alone can't tell the two apart.
        QTest::newRow("primary root") << "/w/p"
                                      << "/w/p" << roots << "";
        QTest::newRow("under primary") << "/w/p/src/a.c"
                                       << "/w/p" << roots << "src/a.c";
        // Below another root the name is "@extra/", the last folder name of that root, then the
        // rest: root "/x/lib" and "include/b.h" give "@extra/lib/include/b.h".
        QTest::newRow("under extra") << "/x/lib/include/b.h"
                                     << "/w/p" << roots << "@extra/lib/include/b.h";
        QTest::newRow("extra root") << "/x/lib"
                                    << "/w/p" << roots << "@extra/lib";
        QTest::newRow("outside") << "/elsewhere/c"
                                 << "/w/p" << roots << "";
        // Cleaning comes before the comparison: the path becomes "/w/q/f", which is no longer
        // below "/w/p".
        QTest::newRow("cleaned out") << "/w/p/../q/f"
                                     << "/w/p" << roots << "";
        QTest::newRow("cleaned in") << "/w/p/./src//a.c"
                                    << "/w/p" << roots << "src/a.c";
        QTest::newRow("empty list uses primary") << "/w/p/a"
                                                 << "/w/p" << QStringList {} << "a";
        QTest::newRow("empty list, outside") << "/x/lib/a"
                                             << "/w/p" << QStringList {} << "";
        // "/W/P" is not the primary "/w/p", so it counts as an extra root and its last folder,
        // "P", goes into the name.
        QTest::newRow("primary case differs") << "/W/P/a"
                                              << "/w/p" << QStringList {"/W/P"} << "@extra/P/a";
    }

    void relativeUnderRoots()
    {
        QFETCH(QString, path);
        QFETCH(QString, primary);
        QFETCH(QStringList, roots);
        QFETCH(QString, name);
        QCOMPARE(PathGuard::relativeUnderRoots(path, primary, roots), name);
    }

    // testLast says whether the final path component is itself tested as a link; the components
    // before it are tested either way.
    void crossesEscapingLink_data()
    {
        QTest::addColumn<QString>("rel"); // below the fixture root; "" is the root itself
        QTest::addColumn<bool>("testLast");
        QTest::addColumn<bool>("escapes");
        QTest::newRow("root itself") << "" << true << false;
        QTest::newRow("root itself, last untested") << "" << false << false;
        QTest::newRow("plain file") << "real/f.txt" << true << false;
        QTest::newRow("missing file") << "real/none.txt" << true << false;
        // docs is a middle component here, so it is caught even with testLast off. In the next two
        // rows it is the last one, and the flag alone flips the result.
        QTest::newRow("middle link to /etc") << "docs/hosts" << false << true;
        QTest::newRow("last link to /etc, untested") << "docs" << false << false;
        QTest::newRow("last link to /etc, tested") << "docs" << true << true;
        QTest::newRow("link inside") << "inlink/f.txt" << true << false;
        QTest::newRow("relative link inside") << "relin" << true << false;
        QTest::newRow("dangling inside") << "dangle_in" << true << false;
        QTest::newRow("dangling outside") << "dangle_out" << true << true;
        QTest::newRow("dangling outside, untested") << "dangle_out" << false << false;
        QTest::newRow("chain leaving") << "chain1/secret.txt" << false << true;
        QTest::newRow("chain leaving, last") << "chain1" << true << true;
        QTest::newRow("chain inside") << "chainin1/f.txt" << true << false;
        QTest::newRow("dangling chain leaving") << "dchain1" << true << true;
        QTest::newRow("dangling through escaping link") << "dthrough" << true << true;
        // Counted from root/t, "../../x" climbs to x beside the root, hence true. Counted from the
        // path as written, root/a/b/dirlink, it would give root/a/x and look harmless.
        QTest::newRow("relative dangling from a linked folder") << "a/b/dirlink/up" << true << true;
        // A loop has no final target. The row expects false and also that the call comes back at
        // all.
        QTest::newRow("link loop") << "loop1" << true << false;
        // A name that begins with two dots is no climb: it lies inside.
        QTest::newRow("dot-dot-named folder") << "..cache/x" << true << false;
        // No link is involved: a path whose text climbs out of the root already counts as
        // escaping.
        QTest::newRow("lexically outside") << "../outside/secret.txt" << true << true;
        QTest::newRow("link into case sibling") << "caselink/f.txt" << false << true;
    }

    void crossesEscapingLink()
    {
        QFETCH(QString, rel);
        QFETCH(bool, testLast);
        QFETCH(bool, escapes);
        // Adding a slash for an empty rel would pass "root/" instead of the root path itself.
        const QString path = rel.isEmpty() ? m_root : m_root + QLatin1Char('/') + rel;
        QCOMPARE(PathGuard::crossesEscapingLink(path, m_root, testLast), escapes);
    }

    void crossesEscapingLink_emptyArguments()
    {
        QVERIFY(!PathGuard::crossesEscapingLink(QString(), m_root, true));
        // With a valid root this same call gives true, as the tested docs row shows, so the false
        // here comes from the empty root alone.
        QVERIFY(!PathGuard::crossesEscapingLink(m_root + QStringLiteral("/docs"), QString(), true));
    }

    void caseSiblingOnDisk()
    {
        const QString sibling = m_base + QStringLiteral("/ROOT/f.txt");
        // Shows that the file is really there, so the refusals below come from the letter case and
        // not from a missing file.
        QVERIFY(QFile::exists(sibling));
        QVERIFY(!PathGuard::pathInsideRoot(sibling, m_root));
        QVERIFY(PathGuard::owningRoot(sibling, {m_root}).isEmpty());
        QVERIFY(PathGuard::linkEscapesWorkspace(QFileInfo(m_root + QStringLiteral("/caselink")),
                                                m_root));
    }

    void resolveExistingCanonical_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("expected"); // below the fixture base
        QTest::newRow("existing through link") << "root/inlink/f.txt"
                                               << "root/real/f.txt";
        // Neither x nor none exists, so "x/.." has to be dropped by its text, leaving
        // root/real/none.
        QTest::newRow("missing, cleaned") << "root/real/./x/../none"
                                          << "root/real/none";
        // The existing part, root/outlink, resolves to outside, and the missing name new.txt is
        // kept at the end.
        QTest::newRow("missing below a link") << "root/outlink/new.txt"
                                              << "outside/new.txt";
        // The answer is the place the link points to, not the path of the link, even though
        // nothing exists there.
        QTest::newRow("dangling link") << "root/dangle_out"
                                       << "outside/missing.txt";
    }

    void resolveExistingCanonical()
    {
        QFETCH(QString, rel);
        QFETCH(QString, expected);
        QCOMPARE(PathGuard::resolveExistingCanonical(m_base + QLatin1Char('/') + rel),
                 m_base + QLatin1Char('/') + expected);
    }

    void normalizeNativePath()
    {
        QCOMPARE(PathGuard::normalizeNativePath(QStringLiteral("/a//b/./c/")),
                 QStringLiteral("/a/b/c"));
    }
};

// The generated main() sets up a QCoreApplication, so no display is needed. The moc include after
// it is required because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPathGuard)
#include "tst_path_guard.moc"
