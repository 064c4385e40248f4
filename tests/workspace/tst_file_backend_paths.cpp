/*
 * Pins down the path helpers of the file backend: joining, splitting, containment, relative form,
 * equality and cleaning. Paths are plain text here and no test creates a file, so the tables can
 * use names such as "/ws" or "C:/x" that need not exist. Most groups are a table of rows with a
 * slot that checks one row at a time. Cleaning is instead measured against QDir::cleanPath, over
 * chosen and pseudo-random inputs, and a last test fixes the names of the write modes.
 */
#include "workspace/IFileBackend.h"

#include <QDir>
#include <QTest>

class TestFileBackendPaths : public QObject
{
    Q_OBJECT
private slots:
    void join_data()
    {
        // Bare string literals in the rows are stored as QString, which is what these columns
        // expect.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty relative") << "/ws" << "" << "/ws";
        // Blanks are bytes of a name, never trimmed.
        QTest::newRow("dot with blanks is a name") << "/ws" << "  .  " << "/ws/  .  ";
        QTest::newRow("leading blank kept") << "/ws" << " a/ b " << "/ws/ a/ b ";
        // A lone "." names the base itself and the trailing slash goes; with blanks around it, as
        // above, it is an ordinary name.
        QTest::newRow("trailing slash base, dot") << "/ws/" << "." << "/ws";
        QTest::newRow("absolute wins") << "/ws" << "/etc/x" << "/etc/x";
        // A letter followed by a colon counts as absolute on every platform, so the base is
        // ignored. The next rows show that a non-Latin letter counts too, while a digit does not.
        QTest::newRow("drive letter") << "/ws" << "C:/x" << "C:/x";
        QTest::newRow("non-latin letter drive") << "/ws" << QString::fromUtf8("Ж:/x")
                                                << QString::fromUtf8("Ж:/x");
        QTest::newRow("digit then colon is relative") << "/ws" << "1:x" << "/ws/1:x";
        QTest::newRow("dot-dot resolved") << "/ws" << "a/../b" << "/ws/b";
        // An empty base behaves like "/" and does not stand for the current directory.
        QTest::newRow("empty base") << "" << "a" << "/a";
        QTest::newRow("root base") << "/" << "a" << "/a";
        QTest::newRow("relative keeps its blanks") << "/ws" << "  src/a.cpp " << "/ws/  src/a.cpp ";
        QTest::newRow("backslash is a character") << "/ws" << "a\\b" << "/ws/a\\b";
        QTest::newRow("doubled separators") << "/ws//" << "a//b/" << "/ws/a/b";
    }
    void join()
    {
        QFETCH(QString, base);
        QFETCH(QString, relative);
        QFETCH(QString, expected);
        QCOMPARE(fileBackendJoin(base, relative), expected);
    }

    void parentAndName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::newRow("trailing slash") << "/a/b/" << "/a" << "b";
        QTest::newRow("top level") << "/a" << "/" << "a";
        // The root is its own parent, so a loop climbing through parents must stop when the path
        // no longer changes.
        QTest::newRow("root") << "/" << "/" << "/";
        // Empty input stays empty, unlike other relative text, which resolves against the current
        // directory.
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("dot segments") << "/a/./b/../c" << "/a" << "c";
        QTest::newRow("relative resolves against cwd")
            << "x/y" << QDir::currentPath() + QStringLiteral("/x") << "y";
    }
    void parentAndName()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QCOMPARE(fileBackendParent(path), parent);
        QCOMPARE(fileBackendName(path), name);
    }

    void insideRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("inside");
        QTest::newRow("root itself, root with slash") << "/ws" << "/ws/" << true;
        QTest::newRow("below") << "/ws/a/b" << "/ws" << true;
        // Dot segments count before the comparison: this path cleans to "/etc", although its text
        // begins with "/ws/".
        QTest::newRow("dot-dot escapes") << "/ws/a/../../etc" << "/ws" << false;
        QTest::newRow("letter case differs") << "/WS/a" << "/ws" << false;
        // A bare prefix match is not enough; after "/ws" there must be a separator or the end.
        QTest::newRow("sibling with shared prefix") << "/ws-old" << "/ws" << false;
        // An empty root contains nothing, so an unset root does not let every path through.
        QTest::newRow("empty root") << "/ws" << "" << false;
        QTest::newRow("empty path") << "" << "/ws" << false;
        // The root "/" already ends in its separator; adding another would give "//" and match
        // nothing.
        QTest::newRow("anything below /") << "/etc/hosts" << "/" << true;
        QTest::newRow("/ below /") << "/" << "/" << true;
    }
    void insideRoot()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, inside);
        QCOMPARE(filePathInsideRoot(path, root), inside);
    }

    void relative_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The root itself becomes the empty text, which fileBackendJoin turns back into the root.
        QTest::newRow("root with slash") << "/ws" << "/ws/" << "";
        QTest::newRow("below") << "/ws" << "/ws/src/a.cpp" << "src/a.cpp";
        // A path outside comes back absolute, so joining it to the root again leaves it as it is.
        QTest::newRow("outside unchanged") << "/ws" << "/other/a" << "/other/a";
        QTest::newRow("outside cleaned") << "/ws" << "/other/./a/" << "/other/a";
        QTest::newRow("case matters on posix") << "/ws" << "/WS/a" << "/WS/a";
        // Letter case is ignored for the drive letter and for the folders of the root, unlike the
        // row above.
        QTest::newRow("drive root ignores case") << "C:/ws" << "c:/WS/a" << "a";
        QTest::newRow("below /") << "/" << "/etc/hosts" << "etc/hosts";
    }
    void relative()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(fileBackendRelative(root, path), expected);
    }

    void equal_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("dot segment and trailing slash") << "/a/./b" << "/a/b/" << true;
        QTest::newRow("letter case") << "/a/B" << "/a/b" << false;
        QTest::newRow("dot-dot") << "/a/x/../b" << "/a/b" << true;
    }
    void equal()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(filePathsEqual(a, b), equal);
    }

    // The copy-free cleaning gives exactly what QDir::cleanPath gives.
    void cleanAsQt_data()
    {
        // Real dot segments are mixed with names that merely contain dots, such as "/.a" and
        // "/a/...", which a careless cleaner would confuse.
        QTest::addColumn<QString>("path");
        for (const char *path :
             {"/", "//", "/a", "/a/", "/a//b", "/a/./b", "/a/../b", "/..", "/.", "/a/.", "/a/..",
              "/.a", "/..a", "/a.", "/a..", "/a/.b/..c", "/a/...", "", ".", "a/b", "./a", "/a\\b",
              "/a/ b/ ", "//a", "/a/b/c.txt"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }
    void cleanAsQt()
    {
        QFETCH(QString, path);
        QCOMPARE(fileBackendClean(path), QDir::cleanPath(path));
    }
    void cleanAsQtRandom()
    {
        // Short texts over the letters that matter to cleaning, from a fixed seed.
        quint32 state = 12345;
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same
        // everywhere. The upper 16 bits are returned because the low bits of such a generator
        // repeat after short cycles.
        auto next = [&]() {
            state = state * 1664525u + 1013904223u;
            return state >> 16;
        };
        // Seven characters, with "/" and "." listed twice, so four draws in seven on average give
        // one of them.
        const QString letters = QStringLiteral("/./a.\\ ");
        for (int i = 0; i < 50000; ++i) {
            QString path;
            // Lengths run from 0 to 11, so the empty path is tried as well.
            const int length = int(next() % 12);
            for (int k = 0; k < length; ++k)
                path.append(letters.at(int(next() % letters.size())));
            // A mismatch ends the test and prints the two results but not the input; the fixed
            // seed brings the same input back on a rerun.
            QCOMPARE(fileBackendClean(path), QDir::cleanPath(path));
        }
    }

    void writeModeNames()
    {
        const QMetaEnum e = QMetaEnum::fromType<IFileBackend::WriteMode>();
        QCOMPARE(QString::fromLatin1(e.valueToKey(int(IFileBackend::WriteMode::Atomic))),
                 QStringLiteral("Atomic"));
        // The number is pinned as well as the name, so reordering the enum fails here; an unknown
        // key would give -1.
        QCOMPARE(e.keyToValue("ExclusiveNew"), 1);
    }
};

QTEST_GUILESS_MAIN(TestFileBackendPaths)
#include "tst_file_backend_paths.moc"
