/*
 * Holds NgramIndex to its contract in memory and on disk. In memory, texts become packed grams,
 * patterns become literals, and candidatePaths brings the two together to name the files that may
 * match. On disk, save writes index.bin, postings.bin and metadata.json into one folder, and load
 * takes them back or refuses them. Several disk tests share the index built by sample(), whose
 * removed file makes a tombstone part of what is written. Two outside programs act as judges: rg
 * for which files really match, and a Python reader for the file format.
 */
#include "index/NgramIndex.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

namespace {

using Candidates = std::optional<QSet<QString>>;

// A file that can't be opened reads as an empty array, so comparing the result with expected
// non-empty bytes fails for a missing file too.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncating matters when the new bytes are fewer than the old: the damage rows that chop an index
// or postings file would otherwise keep the old tail.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed stat
// gives -1, which no masked mode can equal.
int modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Ids follow the order of insertion, so gone.txt holds id 2 and c.md id 3. Removing gone.txt last
// leaves a tombstone in the middle: four entries, three of them live. Tests rely on these counts
// and positions.
NgramIndex sample()
{
    NgramIndex idx;
    idx.upsertFile(QStringLiteral("a.cpp"), QStringLiteral("int parseValue(void);\n"));
    idx.upsertFile(QStringLiteral("b.py"), QStringLiteral("def render_frame(): pass\n"));
    idx.upsertFile(QStringLiteral("gone.txt"), QStringLiteral("deleted text here"));
    idx.upsertFile(QStringLiteral("c.md"), QStringLiteral("# Notes about parsing"));
    idx.removeFile(QStringLiteral("gone.txt"));
    idx.revision = QStringLiteral("abc123");
    return idx;
}

// A failing QCOMPARE returns from this helper only. The calling test is marked as failed but still
// runs its remaining lines.
void expectEmpty(const NgramIndex &idx)
{
    QCOMPARE(idx.files().size(), 0);
    QCOMPARE(idx.postings().size(), 0);
    QCOMPARE(idx.pathIds().size(), 0);
}

} // namespace

class TestNgramIndex : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::TempWorkspace> m_tmp;
    // Two levels deep, and no test makes the folder before its first save, so save has to create
    // both levels itself.
    QString dir() const { return m_tmp->path(QStringLiteral("cache/rev")); }

private slots:
    // Qt Test calls init and cleanup around each data row as well as each plain test, so a row
    // never finds files saved by the row before it.
    void init() { m_tmp = std::make_unique<TestSupport::TempWorkspace>(); }
    void cleanup() { m_tmp.reset(); }

    // A text of n units has n-2 triples and n-3 quadruples before repeats are dropped. "abcd"
    // gives abc, bcd and abcd, so 3; "aaaaaa" gives aaa four times and aaaa three times, so 2.
    void grams_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("one unit") << "a" << 0;
        QTest::newRow("two units") << "ab" << 0;
        QTest::newRow("three units") << "abc" << 1;
        QTest::newRow("four units") << "abcd" << 3;
        QTest::newRow("repeats collapse") << "aaaaaa" << 2;
    }

    void grams()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        const QList<quint32> g = NgramIndex::ngramsOf(text);
        QCOMPARE(g.size(), count);
        QVERIFY(std::is_sorted(g.begin(), g.end()));
        // Grams are taken from case-folded text, so upper-casing the input must not change them.
        // Candidate lookup depends on this to find FOO when asked for foo.
        QCOMPARE(NgramIndex::ngramsOf(text.toUpper()), g);
        // Only a three-unit text has a single gram. With more, the first element is the smallest
        // packed value, not the gram at the start of the text.
        if (text.size() == 3)
            QCOMPARE(g.first(), NgramIndex::pack3(text[0], text[1], text[2]));
    }

    // The grams of a text are every three- and four-unit sequence of its case-folded text,
    // packed, sorted and without repeats: held against that definition for texts long enough
    // to take the long-text sort, and for units outside ASCII.
    void gramsAsDefined_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short code") << "int Main(void) { return 0; }";
        // arg(7) comes after repeated(200) and replaces all the %1 markers at once, so the text is
        // 200 identical lines: long, but with few distinct grams.
        QTest::newRow("long code")
            << QString("static int parseToken_%1(const char *P, int n) { return n; }\n")
                   .repeated(200)
                   .arg(7);
        // The opposite of the repeated row: base-36 numbers such as "0" and "63z", joined by X or
        // a space, give a long text with many different grams.
        QTest::newRow("long distinct") << [] {
            QString t;
            for (int i = 0; i < 3000; ++i)
                t += QString::number(i * 7919, 36) + QLatin1Char(i % 2 ? ' ' : 'X');
            return t;
        }();
        // The emoji takes two UTF-16 units, so some grams hold only half of it. Grams count code
        // units, not characters.
        QTest::newRow("non-ASCII") << QString::fromUtf8("Caf\u00c9 \u0130stanbul STRASSE \u00df "
                                                        "\U0001F600 \u0633\u0644\u0627\u0645")
                                          .repeated(50);
    }
    void gramsAsDefined()
    {
        QFETCH(QString, text);
        // The loop below runs over the folded copy, so the length of that copy, not of the
        // original text, sets its bounds.
        const QString f = text.toCaseFolded();
        std::vector<quint32> want;
        // For a folded "abcd", i = 0 adds abc and abcd, while i = 1 adds only bcd because no
        // fourth unit is left.
        for (qsizetype i = 0; i + 3 <= f.size(); ++i) {
            want.push_back(NgramIndex::pack3(f[i], f[i + 1], f[i + 2]));
            if (i + 4 <= f.size())
                want.push_back(NgramIndex::pack4(f[i], f[i + 1], f[i + 2], f[i + 3]));
        }
        // std::unique drops only neighbouring repeats, so the sort has to come first. It also puts
        // the list in the order that gramsOf must return.
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        QVERIFY(NgramIndex::gramsOf(text) == want);
        QCOMPARE(NgramIndex::ngramsOf(text), QList<quint32>(want.cbegin(), want.cend()));
    }

    // The formulas are written out rather than taken from the class, so a change to the packing
    // shows here. Postings are keyed by these values, also in saved files. The products wrap
    // modulo 2^32, and pack4 builds on the pack3 value of its first three units, then flips the
    // top bit.
    void packing()
    {
        const quint32 t = NgramIndex::pack3(QChar('a'), QChar('b'), QChar('c'));
        QCOMPARE(t, (quint32('a') * 1315423911u) ^ (quint32('b') << 11) ^ quint32('c'));
        QCOMPARE(NgramIndex::pack4(QChar('a'), QChar('b'), QChar('c'), QChar('d')),
                 ((t * 16777619u) ^ quint32('d')) ^ 0x80000000u);
    }

    // A literal is text that a match must contain. Leaving one out only makes the filter weaker,
    // but naming text that a match could lack would hide matching files. Where a pattern can't be
    // read with certainty, the expected answer is therefore an empty list.
    void literals_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QStringList>("literals");
        QTest::newRow("plain trimmed") << "  word  " << false << QStringList{"word"};
        QTest::newRow("plain blank") << "   " << false << QStringList{};
        QTest::newRow("dot star joins two words") << "foo.*bar" << true << QStringList{"foo", "bar"};
        QTest::newRow("class between short runs") << "a[xyz]bc" << true << QStringList{"a", "bc"};
        QTest::newRow("escaped dot") << "\\.cpp" << true << QStringList{".cpp"};
        // A match holds either foo or bar, so neither one is required and no literal may be given.
        QTest::newRow("top-level alternation") << "foo|bar" << true << QStringList{};
        QTest::newRow("group contents skipped") << "pre(foo|bar)post" << true << QStringList{"pre", "post"};
        // The quantifier applies to the u alone. As u may be absent, it leaves the run, which ends
        // as "colo", and a new run starts at r.
        QTest::newRow("optional drops its character") << "colou?r" << true << QStringList{"colo", "r"};
        QTest::newRow("star drops its character") << "abcd*e" << true << QStringList{"abc", "e"};
        QTest::newRow("range drops its character") << "abcx{0,2}yz" << true << QStringList{"abc", "yz"};
        // One c is certain, so it stays in the run, but the run must end there: "abccd" matches
        // without containing "abcd".
        QTest::newRow("plus keeps its character") << "abc+d" << true << QStringList{"abc", "d"};
        // In extended mode blanks in the pattern are not matched, so this pattern matches "abcd"
        // and its text can't be taken literally. The rows below switch the mode on in other ways.
        QTest::newRow("extended mode") << "(?x) a b c d" << true << QStringList{};
        QTest::newRow("extended among flags") << "(?ix)abcd" << true << QStringList{};
        QTest::newRow("extended after a reset") << "(?^x)abcd" << true << QStringList{};
        QTest::newRow("extended in a scoped group") << "(?x:a b)cdef" << true << QStringList{};
        QTest::newRow("named character") << "ab\\N{U+0029}cd" << true << QStringList{"ab", "cd"};
        QTest::newRow("case flag") << "(?i)Hello" << true << QStringList{"Hello"};
        QTest::newRow("word boundary") << "\\bword\\b" << true << QStringList{"word"};
        QTest::newRow("digit class") << "ab\\dcd" << true << QStringList{"ab", "cd"};
        // The escape takes exactly two hex digits. The c and d that follow are hex digits too, yet
        // they belong to the next literal.
        QTest::newRow("hex escape") << "ab\\x41cd" << true << QStringList{"ab", "cd"};
        QTest::newRow("braced hex escape") << "ab\\x{263a}cd" << true << QStringList{"ab", "cd"};
        QTest::newRow("property") << "ab\\p{Lu}cd\\pLef" << true << QStringList{"ab", "cd", "ef"};
        QTest::newRow("back reference") << "(ab)\\1cd" << true << QStringList{"cd"};
        QTest::newRow("unknown escape") << "abcd\\yefg" << true << QStringList{};
        QTest::newRow("quoting") << "\\Qa.b\\E" << true << QStringList{};
        // A closing bracket right after the opening one is a member of the class, so the class
        // ends at the second one and only "def" is left.
        QTest::newRow("leading bracket in class") << "[]abc]def" << true << QStringList{"def"};
        QTest::newRow("escaped bracket in class") << "[\\]x]yz" << true << QStringList{"yz"};
    }

    void literals()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, regex);
        QFETCH(QStringList, literals);
        QCOMPARE(NgramIndex::extractLiterals(pattern, regex), literals);
    }

    // Separates the two kinds of answer: a set, even an empty one, is a statement about the files,
    // while nullopt means the index can't narrow the search and all files have to be read.
    void candidates()
    {
        NgramIndex idx;
        idx.upsertFile("one.txt", "FOO and BAR");
        idx.upsertFile("two.txt", "only foo");
        idx.upsertFile("tiny.txt", "ab");
        idx.upsertFile("three.txt", "xyz");
        // two.txt holds foo but not BAR, so the literals must be combined by intersection to leave
        // one.txt alone.
        QCOMPARE(idx.candidatePaths("foo.*bar", true), Candidates(QSet<QString>{"one.txt"}));
        QCOMPARE(idx.candidatePaths("foo", false), Candidates(QSet<QString>{"one.txt", "two.txt"}));
        QCOMPARE(idx.candidatePaths("XYZ", false), Candidates(QSet<QString>{"three.txt"}));
        QCOMPARE(idx.candidatePaths("  only  ", false), Candidates(QSet<QString>{"two.txt"}));
        QCOMPARE(idx.candidatePaths("nothere", false), Candidates(QSet<QString>{}));
        QVERIFY(idx.candidatePaths("nothere", false).has_value());
        // A gram needs three units, so queries that are shorter, or blank after trimming, give
        // nothing to look up.
        for (const QString &p : {QString("ab"), QString("a"), QString(), QString("  ")})
            QVERIFY(!idx.candidatePaths(p, false).has_value());
        // The pattern has five literal characters or so, but its runs are "a" and "bc", each too
        // short for a gram.
        QVERIFY(!idx.candidatePaths("a[xyz]bc", true).has_value());
    }


    // Lists packed (as gaps, or as bitmaps where most files hold a gram), held apart after a
    // change, or read back from disk all give one answer.
    void packedAndHeldApartAgree_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("packed as built") << "";
        QTest::newRow("files changed and removed after packing") << "change";
        QTest::newRow("read back from disk") << "load";
    }
    void packedAndHeldApartAgree()
    {
        QFETCH(QString, change);
        NgramIndex held;
        NgramIndex packed;
        // Gives grams of very different spread over 400 files: all of them, the 58 multiples of
        // seven, and the five multiples of ninety.
        const auto text = [](int i) {
            // Every file holds "common"; every seventh "seventh"; one in ninety "rare".
            QString t = QStringLiteral("common words of file %1\n").arg(i);
            if (i % 7 == 0)
                t += QStringLiteral("a seventh line\n");
            if (i % 90 == 0)
                t += QStringLiteral("rare entry\n");
            return t;
        };
        for (int i = 0; i < 400; ++i) {
            held.upsertFile(QStringLiteral("f%1.txt").arg(i), text(i));
            packed.upsertFile(QStringLiteral("f%1.txt").arg(i), text(i));
        }
        // Only this index is compacted explicitly, and only after its last insert, so the
        // comparison starts with nothing held apart.
        packed.compact();
        QCOMPARE(packed.unpackedGrams(), 0);
        if (change == "change") {
            // Both indexes get the same changes in the same order, which keeps their ids equal.
            // Without that the postings could not be compared directly.
            for (NgramIndex *idx : {&held, &packed}) {
                idx->upsertFile(QStringLiteral("f7.txt"), QStringLiteral("now other words"));
                idx->upsertFile(QStringLiteral("f8.txt"), QStringLiteral("now a seventh line"));
                idx->removeFile(QStringLiteral("f14.txt"));
                idx->upsertFile(QStringLiteral("new.txt"), QStringLiteral("common and rare"));
            }
            QVERIFY(packed.unpackedGrams() > 0);
        } else if (change == "load") {
            QVERIFY(packed.save(dir()));
            NgramIndex back;
            QVERIFY(back.load(dir()));
            QCOMPARE(back.postings(), packed.postings());
            packed = std::move(back);
        }
        for (const char *q : {"common", "seventh", "rare", "other words", "file 3", "nothing"}) {
            QCOMPARE(packed.candidatePaths(QString::fromLatin1(q), false),
                     held.candidatePaths(QString::fromLatin1(q), false));
        }
        QCOMPARE(packed.postings(), held.postings());
        const Candidates common = packed.candidatePaths("common", false);
        // The change row is the tightest: f7 and f8 lose the word, f14 is removed and new.txt
        // gains it, so 400 - 3 + 1 = 398.
        QVERIFY(common && common->size() >= 398);
    }

    // A file's id survives removal and return. Postings refer to files by id, so giving a.txt a
    // new id, or its id 0 to another file, would make stored lists point to the wrong paths.
    void tombstonesKeepIds()
    {
        NgramIndex idx;
        idx.upsertFile("a.txt", "hello world");
        idx.upsertFile("b.txt", "hello there");
        const auto before = idx.postings();
        idx.upsertFile("a.txt", "hello world");
        QCOMPARE(idx.postings(), before);
        idx.removeFile("a.txt");
        QCOMPARE(idx.fileCount(), 1);
        QCOMPARE(idx.contentHashOf("a.txt"), 0);
        QVERIFY(!idx.containsPath("a.txt"));
        QCOMPARE(idx.pathIds().value("a.txt"), 0);
        QCOMPARE(idx.candidatePaths("hello", false), Candidates(QSet<QString>{"b.txt"}));
        idx.upsertFile("a.txt", "hello world");
        QCOMPARE(idx.ensureFile("a.txt"), 0);
        QCOMPARE(idx.contentHashOf("a.txt"), NgramIndex::hashText("hello world"));
        QCOMPARE(idx.candidatePaths("world", false), Candidates(QSet<QString>{"a.txt"}));
        QCOMPARE(idx.livePaths(), (QStringList{"a.txt", "b.txt"}));
    }

    // A stored content hash is compared in later runs: the same text hashes to the same value
    // in every process (Qt's own string hash with a seed does not), and texts that differ
    // anywhere, the last code unit too, hash apart.
    void contentHashSameInEveryRun_data()
    {
        // The expected numbers are part of the stored format: if the hash function changes, hashes
        // saved by earlier runs no longer compare equal for unchanged text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("empty") << QString() << Q_INT64_C(-8874732503539748038);
        QTest::newRow("one unit") << QStringLiteral("a") << Q_INT64_C(4195831899899746337);
        QTest::newRow("three units") << QStringLiteral("abc") << Q_INT64_C(4706879638358510282);
        QTest::newRow("four units") << QStringLiteral("abcd") << Q_INT64_C(-802708977587803851);
        QTest::newRow("five units") << QStringLiteral("abcde") << Q_INT64_C(-1228143217281047648);
        QTest::newRow("line") << QStringLiteral("int value = compute(item, other);\n")
                              << Q_INT64_C(7784684092734630585);
        QTest::newRow("non-ASCII") << QStringLiteral("\u0633\u0644\u0627\u0645 \U0001F600 x")
                                   << Q_INT64_C(6416819043261347475);
    }

    void contentHashSameInEveryRun()
    {
        QFETCH(QString, text);
        QFETCH(qint64, stored);
        QCOMPARE(NgramIndex::hashText(text), stored);
        // Appending x checks that length counts, and turning that x into y checks that the last
        // unit alone changes the hash.
        QString changed = text + QLatin1Char('x');
        QVERIFY(NgramIndex::hashText(changed) != stored);
        changed.back() = QLatin1Char('y');
        QVERIFY(NgramIndex::hashText(changed) != NgramIndex::hashText(text + QLatin1Char('x')));
    }

    void soundAgainstRg_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("ignoreCase");
        const QStringList rows = {
            "alpha|beta", "colou?r", "ab*c", "x{0,2}yzw", "fo+bar", "(?x) al pha", "gr(ou|e)p",
            "[a-c]lass", "\\bword\\b", "item\\d+", "\\x41BC", "file\\.cpp", "Hello", "(?i)hello",
            "end$", "^start", "a.c.e", "(abc)?def", "se[]x]t",
        };
        for (const QString &r : rows)
            QTest::newRow(qPrintable(r)) << r << false;
        QTest::newRow("-i hello") << "hello" << true;
        QTest::newRow("-i ALPHA") << "ALPHA" << true;
    }

    // Checks one direction only: each file that rg matches must be among the candidates. Extra
    // candidates are allowed, since the index is a filter before the real search.
    void soundAgainstRg()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, ignoreCase);
        const QString rg = QStandardPaths::findExecutable("rg");
        if (rg.isEmpty())
            QSKIP("rg is not installed");
        const QStringList texts = {
            "alpha only", "beta only", "color and colour", "ac abc abbbc", "yzw xyzw xxyzw",
            "fobar foobar", "alpha", "group grep", "class blass", "a word here", "item42",
            "ABC xABC", "file.cpp filexcpp", "Hello HELLO hello", "the end", "start here",
            "abcde axcye", "def abcdef", "sext set", "se]t",
        };
        const QString root = m_tmp->path("tree");
        QDir().mkpath(root);
        NgramIndex idx;
        for (int i = 0; i < texts.size(); ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            QVERIFY(writeBytes(root + "/" + name, texts[i].toUtf8() + "\n"));
            idx.upsertFile(name, texts[i] + "\n");
        }
        QProcess p;
        p.setWorkingDirectory(root);
        // Ignore rules, hidden-file rules and the user's own rg settings are switched off, so they
        // can't change which files rg reports.
        QStringList args{"-l", "--no-ignore", "--hidden", "--no-config"};
        if (ignoreCase)
            args << "-i";
        args << "-e" << pattern << ".";
        p.start(rg, args);
        QVERIFY(p.waitForFinished(20000));
        // rg exits with 0 for a match and 1 for none. Higher codes are errors, such as a pattern
        // it rejects, and would otherwise look like an empty result.
        QVERIFY2(p.exitCode() <= 1, p.readAllStandardError().constData());
        QSet<QString> matched;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            // Searching "." makes rg print "./f0.txt", while the index knows the file as "f0.txt".
            if (!line.isEmpty())
                matched.insert(QString::fromUtf8(line).remove(QRegularExpression("^\\./")));
        }
        const Candidates got = idx.candidatePaths(pattern, true);
        // No answer means that all files get searched, so no match can be lost and the row passes.
        if (!got)
            return;
        for (const QString &m : std::as_const(matched))
            QVERIFY2(got->contains(m), qPrintable(m + " missing for " + pattern));
    }

    void emptyIndexFiles()
    {
        NgramIndex idx;
        QVERIFY(idx.save(dir()));
        // The length is given because the header contains zero bytes, at which a plain C string
        // would end.
        QCOMPARE(readAll(dir() + "/index.bin"), QByteArray("VXI2\x01\0\0\0\0\0\0\0\0\0\0\0", 16));
        QCOMPARE(QFileInfo(dir() + "/postings.bin").size(), 0);
        // QFileInfo reports size 0 for a missing file too, so the check above does not prove that
        // the file was written.
        QVERIFY(QFileInfo(dir() + "/postings.bin").exists());
        QCOMPARE(readAll(dir() + "/metadata.json"),
                 QByteArray(R"({"commit":"","files":0,"git_revision":0,"version":1})"));
        NgramIndex back;
        QVERIFY(back.load(dir()));
        expectEmpty(back);
    }

    // Saving the loaded index again must give the same bytes, which shows that neither the
    // tombstone nor the order of the lists was lost on the way.
    void roundTrip()
    {
        const NgramIndex idx = sample();
        QVERIFY(idx.save(dir()));
        const QByteArray index1 = readAll(dir() + "/index.bin");
        const QByteArray post1 = readAll(dir() + "/postings.bin");
        NgramIndex back;
        QVERIFY(back.load(dir()));
        QCOMPARE(back.revision, QStringLiteral("abc123"));
        QCOMPARE(back.files().size(), 4);
        QVERIFY(back.files()[2].removed);
        QCOMPARE(back.files()[2].contentHash, 0);
        QCOMPARE(back.fileCount(), 3);
        QCOMPARE(back.pathIds(), idx.pathIds());
        QCOMPARE(back.postings(), idx.postings());
        QCOMPARE(back.candidatePaths("pars", false), Candidates(QSet<QString>{"a.cpp", "c.md"}));
        const QJsonObject meta = QJsonDocument::fromJson(readAll(dir() + "/metadata.json")).object();
        QCOMPARE(meta["files"].toInt(), 3);
        // A flag for whether a revision is set: 1 here for "abc123", 0 for the empty index.
        QCOMPARE(meta["git_revision"].toInt(), 1);
        QVERIFY(back.save(dir()));
        QCOMPARE(readAll(dir() + "/index.bin"), index1);
        QCOMPARE(readAll(dir() + "/postings.bin"), post1);
    }

    void independentReader()
    {
        const QString script = qEnvironmentVariable("VORLIX_SOURCE_DIR") + "/tests/fakes/ngram_files.py";
        if (!QFileInfo::exists(script))
            QSKIP("no reader script");
        const NgramIndex idx = sample();
        QVERIFY(idx.save(dir()));
        QProcess p;
        p.start("python3", {script, dir()});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        const QJsonArray files = o["files"].toArray();
        QCOMPARE(files.size(), idx.files().size());
        for (int i = 0; i < files.size(); ++i) {
            const QJsonObject f = files[i].toObject();
            QCOMPARE(f["path"].toString(), idx.files()[i].path);
            // Compared as text because a JSON number is kept as a double in many readers, which
            // can't hold all 64-bit values exactly.
            QCOMPARE(f["hash"].toString(), QString::number(idx.files()[i].contentHash));
            QCOMPARE(f["removed"].toInt(), idx.files()[i].removed ? 1 : 0);
        }
        const QJsonObject grams = o["grams"].toObject();
        // The loop below visits only the index's own grams, so equal sizes are needed to rule out
        // extra ones in the reader's output.
        QCOMPARE(grams.size(), idx.postings().size());
        for (auto it = idx.postings().cbegin(); it != idx.postings().cend(); ++it) {
            QList<int> ids;
            for (const QJsonValue &v : grams[QString::number(it.key())].toArray())
                ids.append(v.toInt());
            QCOMPARE(ids, it.value());
        }
    }

    void damagedFilesAreRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("wrong magic") << "magic";
        QTest::newRow("truncated index") << "truncate";
        QTest::newRow("postings one id short") << "short";
        QTest::newRow("postings one id long") << "long";
        QTest::newRow("entry count beyond the data") << "entries";
        QTest::newRow("list count beyond the data") << "count";
        QTest::newRow("id at E") << "id";
        QTest::newRow("postings missing") << "nopostings";
    }

    void damagedFilesAreRefused()
    {
        QFETCH(QString, damage);
        const NgramIndex idx = sample();
        QVERIFY(idx.save(dir()));
        const QString ip = dir() + "/index.bin";
        const QString pp = dir() + "/postings.bin";
        QByteArray index = readAll(ip);
        QByteArray post = readAll(pp);
        const int entries = int(idx.files().size());
        // Ids take four bytes, so the "short" and "long" rows keep whole ids and only the length
        // is wrong; the four zero bytes added even spell the valid id 0. In the "id" row the first
        // id becomes 4, one past the last valid id 3 of the four entries.
        if (damage == "magic")
            index[0] = 'X';
        else if (damage == "truncate")
            index.chop(5);
        else if (damage == "short")
            post.chop(4);
        else if (damage == "long")
            post.append(QByteArray(4, '\0'));
        else if (damage == "entries")
            index.replace(8, 4, QByteArray("\xff\xff\x00\x00", 4));
        else if (damage == "count")
            index.replace(index.size() - 4, 4, QByteArray("\xff\xff\xff\x0f", 4));
        else if (damage == "id")
            post.replace(0, 4, QByteArray(reinterpret_cast<const char *>(&entries), 4));
        QVERIFY(writeBytes(ip, index));
        if (damage == "nopostings")
            QVERIFY(QFile::remove(pp));
        else
            QVERIFY(writeBytes(pp, post));
        NgramIndex back;
        // Set beforehand to show that a refused load leaves the revision alone.
        back.revision = QStringLiteral("kept");
        QVERIFY(!back.load(dir()));
        expectEmpty(back);
        QCOMPARE(back.revision, QStringLiteral("kept"));
    }

    // Postings make sense only with the index they were saved with, so after a failed save a load
    // must refuse rather than pair files from two saves.
    void failedSaveLeavesNoMixture()
    {
        NgramIndex old;
        old.upsertFile("old.txt", "old content");
        QVERIFY(old.save(dir()));
        QVERIFY(QFile::remove(dir() + "/postings.bin"));
        // A folder that isn't empty now stands where the file belongs, so the file can't be put in
        // its place and the save fails.
        QVERIFY(QDir().mkpath(dir() + "/postings.bin/inner"));
        const NgramIndex fresh = sample();
        QVERIFY(!fresh.save(dir()));
        NgramIndex back;
        QVERIFY(!back.load(dir()));
        expectEmpty(back);
        // Once the way is clear, a save goes through and loads whole.
        QVERIFY(QDir(dir() + "/postings.bin").removeRecursively());
        QVERIFY(fresh.save(dir()));
        QVERIFY(back.load(dir()));
        QCOMPARE(back.postings(), fresh.postings());
    }

    void filesArePrivate()
    {
        // With no umask, the modes checked below come from save itself and not from the
        // environment of the test run.
        const mode_t previous = ::umask(0);
        const NgramIndex idx = sample();
        // The result is kept and checked later because a failing QVERIFY returns at once and would
        // leave the process-wide umask at 0 for later tests.
        const bool saved = idx.save(dir());
        ::umask(previous);
        QVERIFY(saved);
        QCOMPARE(modeOf(m_tmp->path("cache")), 0700);
        QCOMPARE(modeOf(dir()), 0700);
        for (const char *name : {"index.bin", "postings.bin", "metadata.json"})
            QCOMPARE(modeOf(dir() + "/" + name), 0600);
    }
};

QTEST_GUILESS_MAIN(TestNgramIndex)
#include "tst_ngram_index.moc"
