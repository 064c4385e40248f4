// Opens beneath a held root: the kernel's resolution and the component walk used where the
// kernel has none must give the same answers, for links that stay inside and links that leave.
#include "workspace/RootDescriptor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Creates missing parent folders first, so callers can name a deep path in an empty tree. A failed
// open or a short write gives false.
bool put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Stores the target text exactly as given, without resolving it, so a link may be relative, climb
// out of the root or point at itself.
bool link(const QByteArray &text, const QString &at)
{
    return ::symlink(text.constData(), QFile::encodeName(at).constData()) == 0;
}

// Reads in pieces of up to 256 bytes until read() returns zero or an error; an error ends the loop
// like the end of the file. The descriptor stays open and remains the caller's.
QByteArray readAll(int fd)
{
    QByteArray out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    return out;
}

} // namespace

class TestRootDescriptor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each data row, so a row that creates folders
    // cannot affect the next one.
    void init();
    void cleanup();
    void open_data();
    void open();
    void makeFoldersStaysInside_data();
    void makeFoldersStaysInside();

private:
    QString p(const QString &relative) const { return m_base + QLatin1Char('/') + relative; }

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_base;
};

void TestRootDescriptor::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // The absolute links below store this path as their text, so it is made canonical first and
    // begins with the real location of the root.
    m_base = QDir(m_tmp->path()).canonicalPath();
    QVERIFY(put(p("root/a.txt"), "A"));
    QVERIFY(put(p("root/sub/f.txt"), "F"));
    QVERIFY(put(p("outside/o.txt"), "OUT"));
    const QByteArray root = QFile::encodeName(p("root"));
    const QByteArray outside = QFile::encodeName(p("outside"));
    QVERIFY(link(root + "/a.txt", p("root/in-abs")));
    QVERIFY(link("sub/../a.txt", p("root/in-rel")));
    QVERIFY(link(root + "/sub", p("root/dir-in")));
    // Climbs from root/sub to the root itself and no further, which is still inside.
    QVERIFY(link("../a.txt", p("root/sub/up")));
    // The text starts with the root's own path, but sub/../.. climbs above it and ends at
    // outside/o.txt. Comparing prefixes alone would let it through.
    QVERIFY(link(root + "/sub/../../outside/o.txt", p("root/abs-climb")));
    QVERIFY(link(outside + "/o.txt", p("root/out-abs")));
    QVERIFY(link("../outside/o.txt", p("root/out-rel")));
    QVERIFY(link("../../outside/o.txt", p("root/sub/up-out")));
    QVERIFY(link(outside, p("root/dir-out")));
    // On Linux this is a special link to the process's root folder, which the kernel follows
    // without going by the link's text.
    QVERIFY(link("/proc/self/root", p("root/magic")));
    QVERIFY(link("loop", p("root/loop")));
    QVERIFY(link("in-abs", p("root/chain")));
}

void TestRootDescriptor::cleanup()
{
    // The switch is static and so outlives the row's RootDescriptor. cleanup() also runs after a
    // failed row, so the walk does not stay forced.
    RootDescriptor::setComponentWalkForced(false);
    m_tmp.reset();
}

void TestRootDescriptor::open_data()
{
    QTest::addColumn<bool>("walk");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("error"); // 0: opens, and reads `content`
    QTest::addColumn<QByteArray>("content");

    for (const bool walk : {false, true}) {
        const QString route = walk ? QStringLiteral("walk") : QStringLiteral("kernel");
        const auto row = [&](const char *name) {
            // Returns a pointer because a lambda with a deduced return type would drop the
            // reference and try to copy the row, which QTestData does not allow.
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(route, name)));
        };
        *row("plain file") << walk << "a.txt" << 0 << QByteArray("A");
        *row("absolute link inside") << walk << "in-abs" << 0 << QByteArray("A");
        *row("relative link through a folder") << walk << "in-rel" << 0 << QByteArray("A");
        *row("link up to the root") << walk << "sub/up" << 0 << QByteArray("A");
        *row("chain of links inside") << walk << "chain" << 0 << QByteArray("A");
        *row("folder link inside") << walk << "dir-in/f.txt" << 0 << QByteArray("F");
        *row("absolute link climbing out") << walk << "abs-climb" << EXDEV << QByteArray();
        *row("absolute link out") << walk << "out-abs" << EXDEV << QByteArray();
        *row("relative link out") << walk << "out-rel" << EXDEV << QByteArray();
        *row("relative link out from below") << walk << "sub/up-out" << EXDEV << QByteArray();
        *row("folder link out") << walk << "dir-out/o.txt" << EXDEV << QByteArray();
        *row("proc link") << walk << "magic/etc/hostname" << EXDEV << QByteArray();
        *row("dot-dot out") << walk << "../outside/o.txt" << EXDEV << QByteArray();
        *row("loop") << walk << "loop" << ELOOP << QByteArray();
        *row("missing") << walk << "none.txt" << ENOENT << QByteArray();
    }
}

void TestRootDescriptor::open()
{
    QFETCH(bool, walk);
    QFETCH(QString, relative);
    QFETCH(int, error);
    QFETCH(QByteArray, content);

    // Set before the descriptor is constructed, so that constructor and open() both run under the
    // route being tested.
    RootDescriptor::setComponentWalkForced(walk);
    const RootDescriptor root(p("root"));
    QVERIFY(root.isOpen());
    UniqueFd fd(root.open(QFile::encodeName(relative), O_RDONLY));
    if (error == 0) {
        // A failed open returns the negated errno, and UniqueFd keeps that value readable through
        // get(); negating it again gives the system's message.
        QVERIFY2(fd.valid(), qPrintable(qt_error_string(-fd.get())));
        QCOMPARE(readAll(fd.get()), content);
    } else {
        QCOMPARE(fd.get(), -error);
    }
}

void TestRootDescriptor::makeFoldersStaysInside_data()
{
    QTest::addColumn<bool>("walk");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("made");
    for (const bool walk : {false, true}) {
        const char *route = walk ? "walk" : "kernel";
        QTest::newRow(qPrintable(QStringLiteral("%1, new folders").arg(route)))
            << walk << "n/m/k" << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, through a folder link inside").arg(route)))
            << walk << "dir-in/k" << true;
        // If the link were followed, k and l would appear under outside, next to o.txt.
        QTest::newRow(qPrintable(QStringLiteral("%1, through a folder link out").arg(route)))
            << walk << "dir-out/k/l" << false;
    }
}

void TestRootDescriptor::makeFoldersStaysInside()
{
    QFETCH(bool, walk);
    QFETCH(QString, relative);
    QFETCH(bool, made);

    RootDescriptor::setComponentWalkForced(walk);
    const RootDescriptor root(p("root"));
    UniqueFd fd(root.makeFolders(QFile::encodeName(relative)));
    QCOMPARE(fd.valid(), made);
    if (!made)
        QCOMPARE(fd.get(), -EXDEV);
    // Looks at the outside folder itself, as an error alone would not show that k had been made
    // there before l was refused.
    QCOMPARE(QDir(p("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList {QStringLiteral("o.txt")});
    // isDir() follows links, so dir-in/k is found as root/sub/k. The refused row must find nothing
    // at its path.
    QCOMPARE(QFileInfo(p("root/") + relative).isDir(), made);
}

QTEST_GUILESS_MAIN(TestRootDescriptor)
#include "tst_root_descriptor.moc"
