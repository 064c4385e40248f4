// The in-process grep with no rg anywhere: which files it reads, how lines match, the limit,
// the cancel points, the index candidates as plain sets, and an outside check against GNU grep.
#include "index/RetrievalEngine.h"
#include "search/RipgrepHelper.h"
#include "search/SearchInternal.h"
#include "search/WorkspaceSearch.h"
#include "support/CappedSearchCorpus.h"
#include "support/WorkspaceFixture.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using TestSupport::WorkspaceFixture;
using namespace SearchInternal;

namespace {

// A path of "." searches the whole workspace; the other fields keep their defaults unless a test
// sets them.
WorkspaceGrepQuery query(const QString &text, const QString &path = QStringLiteral("."))
{
    WorkspaceGrepQuery q;
    q.query = text;
    q.path = path;
    return q;
}

// One entry per hit in the outcome's order, so repeats and order are visible to a comparison.
QStringList hitPaths(const WorkspaceSearchOutcome &outcome)
{
    QStringList paths;
    for (const WorkspaceSearchHit &hit : outcome.hits)
        paths << hit.path;
    return paths;
}

// Takes the list by value, so the caller's list keeps its order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Fills up with lines of 79 "p" and a newline, and cuts the last one to fit, so the result has
// exactly the asked size. After the 2 bytes of "n\n", a size of 524288 needs 6553 full lines of 80
// and then 46 "p" with no newline. The filler holds no "n", so just the head can match.
QByteArray sized(const QByteArray &head, qsizetype size)
{
    QByteArray text = head;
    while (text.size() < size)
        text += QByteArray(qMin<qsizetype>(size - text.size(), 79), 'p') + '\n';
    return text.left(size);
}

// (path, line) pairs of a GNU grep run from `root`: "./a/b.txt:12:text".
QSet<QString> grepPairs(const QString &root, const QStringList &flags, const QString &pattern)
{
    QProcess grep;
    grep.setWorkingDirectory(root);
    // The folder holding rg is off PATH here, and grep may lie beside it.
    grep.start(QFileInfo::exists(QStringLiteral("/usr/bin/grep")) ? QStringLiteral("/usr/bin/grep")
                                                                   : QStringLiteral("/bin/grep"), flags + QStringList{QStringLiteral("-e"), pattern, QStringLiteral(".")});
    grep.waitForFinished(30000);
    QSet<QString> pairs;
    for (const QByteArray &line : grep.readAllStandardOutput().split('\n')) {
        // In "./a/b.txt:12:text" the colons are at 9 and 12, so the 10 characters from position 2
        // give "a/b.txt:12". This needs paths without a colon of their own. The empty piece after
        // the last newline has no colon and is passed over.
        const int first = line.indexOf(':');
        const int second = line.indexOf(':', first + 1);
        if (first < 0 || second < 0)
            continue;
        pairs.insert(QString::fromUtf8(line.mid(2, second - 2)));
    }
    return pairs;
}

// The walk's answer read one file and one line at a time, as the grep once ran: the same
// walk, then per line a plain match, with `cancel` asked where that grep asked it.
WorkspaceSearchOutcome readInTurn(WorkspaceService *service, const WorkspaceGrepQuery &q,
                                  const std::function<bool()> &cancel)
{
    // The reference that walkAnswersAsReadInTurn compares the real grep with. It shares the walk,
    // the ignore rules, the snippet and the ordered hit list with the product, so a difference
    // points to how files are read and matched.
    WorkspaceSearchOutcome outcome;
    outcome.ok = true;
    const QString root = service->root();
    const QStringList roots = service->allRoots();
    IgnoreMatcher matcher = searchIgnoreMatcher(service);
    const QRegularExpression expression(q.query, q.case_sensitive ? QRegularExpression::NoPatternOption
                                                                  : QRegularExpression::CaseInsensitiveOption);
    // The cap is first held between 1 and kMaxResultCap, then the wanted number between 1 and that
    // cap. A max_results of 0 therefore becomes 1.
    const int limit = qBound(1, q.max_results, qBound(1, q.result_cap, WorkspaceGrepQuery::kMaxResultCap));
    // Takes hits in whatever order the walk meets them and keeps the first ones by path and line,
    // so the walk must not stop once the limit is reached.
    OrderedHits hits(limit);
    walkSearchRoots(roots, root, roots, matcher, cancel,
        [&](const QFileInfo &entry, const QString &) {
            // Returning false goes on to the next entry, while true ends the walk. A file of
            // exactly max_file_bytes is still read.
            if (!entry.isFile() || !WorkspaceSearch::looksTextExtension(entry.suffix())
                || entry.size() > q.max_file_bytes)
                return false;
            const QString rel = PathGuard::relativeUnderRoots(entry.absoluteFilePath(), root, roots);
            if (matcher.ignores(rel, false))
                return false;
            QFile file(entry.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QByteArray bytes = file.readAll();
            // A zero byte marks the file as binary. The test comes before the counter, so such a
            // file does not show in files_scanned.
            if (bytes.contains('\0'))
                return false;
            ++outcome.files_scanned;
            // Text that ends with a newline gives one more, empty, last line. It cannot match a
            // plain word, but it counts for the cancel check: a file of 64 ended lines has 65
            // entries and is asked about three times.
            const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                if (i % 32 == 0 && cancel && cancel()) {
                    outcome.setCancelled();
                    return true;
                }
                const QString &line = lines.at(i);
                // Each line is matched alone, so a pattern cannot reach over a line end, and a
                // line with several matches still makes one hit.
                if (!(q.regex ? expression.match(line).hasMatch()
                              : line.contains(q.query, q.case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive)))
                    continue;
                WorkspaceSearchHit hit;
                hit.path = rel;
                hit.name = entry.fileName();
                hit.type = QStringLiteral("file");
                hit.line = i + 1;
                hit.snippet = snippetOf(line);
                hits.add(hit);
            }
            return false;
        },
        outcome);
    // Runs after a cancel too, so the hits found up to then still reach the outcome.
    hits.finish(outcome);
    return outcome;
}

// Builds the same "path:line" form as grepPairs, so the two sets can be compared directly.
QSet<QString> outcomePairs(const WorkspaceSearchOutcome &outcome)
{
    QSet<QString> pairs;
    for (const WorkspaceSearchHit &hit : outcome.hits)
        pairs.insert(hit.path + QLatin1Char(':') + QString::number(hit.line));
    return pairs;
}

} // namespace

// QTest runs the private slots in order, and a slot ending in _data supplies the rows for the one
// it is named after. A failed check returns from its test function at once, so clean-up that must
// happen has to come before the checks.
class SearchInProcessTest : public QObject
{
    Q_OBJECT

private slots:
    // With rg in reach, a grep could be answered by it, and the tests below would no longer be
    // about the in-process code.
    void initTestCase() { QVERIFY2(findRipgrepBinary().isEmpty(), "rg must not be found here"); }

    void sizeCap_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QStringList>("paths");
        // The cap is inclusive: exact.cpp has 524288 bytes and is read, big.cpp with 600000 is
        // not.
        QTest::newRow("default: 524288 read, 600000 skipped")
            << qint64(524288) << QStringList{"exact.cpp", "one.txt", "two.txt"};
        // A cap below 1 is raised to 1, which still lets the one-byte file through but not the
        // two-byte one.
        QTest::newRow("0 counts as 1") << qint64(0) << QStringList{"one.txt"};
        QTest::newRow("-5 counts as 1") << qint64(-5) << QStringList{"one.txt"};
    }
    void sizeCap()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(QStringList, paths);
        WorkspaceFixture fixture;
        fixture.write("big.cpp", sized("n\n", 600000));
        fixture.write("exact.cpp", sized("n\n", 524288));
        fixture.write("one.txt", "n");
        fixture.write("two.txt", "nn");
        WorkspaceGrepQuery q = query("n");
        q.max_file_bytes = maxBytes;
        q.max_results = 2000;
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        QVERIFY(outcome.ok);
        QStringList files = hitPaths(outcome);
        files.removeDuplicates();
        // Compared without sorting, so this also checks that hits come in path order.
        QCOMPARE(files, paths);
        QCOMPARE(outcome.files_scanned, paths.size());
        // What the cap left out is counted, so the panel can say so.
        QCOMPARE(outcome.files_skipped_large, 4 - int(paths.size()));
        // The reported bound is the cap in force, not the number asked for: -5 is reported as 1.
        // It would be 0 if nothing had been skipped.
        QCOMPARE(outcome.skipped_over_bytes, outcome.files_skipped_large > 0 ? std::max<qint64>(1, maxBytes) : 0);
    }

    void suffixes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("searched");
        // A name without a suffix counts as text, and the next row shows that the suffix is
        // compared without regard to case.
        QTest::newRow("Makefile") << "Makefile" << true;
        QTest::newRow("README.MD") << "README.MD" << true;
        QTest::newRow("logo.png") << "logo.png" << false;
        QTest::newRow("notes.log") << "notes.log" << false;
        QTest::newRow("data.csv") << "data.csv" << false;
    }
    void suffixes()
    {
        QFETCH(QString, file);
        QFETCH(bool, searched);
        WorkspaceFixture fixture;
        fixture.write(file, "needle\n");
        WorkspaceSearch search(fixture.workspace());
        // The search of the whole workspace goes by suffix, so logo.png, notes.log and data.csv
        // give no hit although they hold the word.
        QCOMPARE(search.grep(query("needle"), {}).hits.size(), searched ? 1 : 0);
        // Named as the path, any file is read.
        const WorkspaceSearchOutcome named = search.grep(query("needle", file), {});
        QVERIFY(named.ok);
        QCOMPARE(hitPaths(named), QStringList{file});
    }

    void zeroByteFileSkipped()
    {
        WorkspaceFixture fixture;
        // The length has to be given, since a plain C string would end at the zero byte: 6 + 1 + 4
        // + 1 = 12.
        fixture.write("bin.txt", QByteArray("needle\0rest\n", 12));
        fixture.write("text.txt", "needle\n");
        const WorkspaceSearchOutcome outcome =
            WorkspaceSearch(fixture.workspace()).grep(query("needle"), {});
        QCOMPARE(hitPaths(outcome), QStringList{"text.txt"});
        // The binary file is not counted as scanned, even though it had to be opened to find the
        // zero byte.
        QCOMPARE(outcome.files_scanned, 1);
    }

    void lineMatching_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<QString>("snippet"); // of the first hit
        QTest::newRow("case ignored") << QByteArray("FOO bar\n") << "foo" << false << false
                                      << QList<int>{1} << "FOO bar";
        QTest::newRow("case kept") << QByteArray("FOO bar\n") << "foo" << false << true
                                   << QList<int>{} << "";
        // "a(b" is not a valid regular expression, so finding it proves that the text is taken
        // literally.
        QTest::newRow("literal a(b") << QByteArray("x a(b y\n") << "a(b" << false << false
                                     << QList<int>{1} << "x a(b y";
        QTest::newRow("two on one line, one hit") << QByteArray("x foo foo\n") << "foo" << false
                                                  << false << QList<int>{1} << "x foo foo";
        // The file has CR LF line ends; the carriage return must not show up in the snippet.
        QTest::newRow("CR LF") << QByteArray("one\r\nfoo two\r\n") << "foo" << false << false
                               << QList<int>{2} << "foo two";
        QTest::newRow("regex, case ignored") << QByteArray("a\nFO+\nfooo 1\n") << "fo+ \\d"
                                             << true << false << QList<int>{3} << "fooo 1";
    }
    void lineMatching()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(bool, caseSensitive);
        QFETCH(QList<int>, lines);
        QFETCH(QString, snippet);
        WorkspaceFixture fixture;
        fixture.write("f.txt", content);
        WorkspaceGrepQuery q = query(text);
        q.regex = regex;
        q.case_sensitive = caseSensitive;
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        QVERIFY(outcome.ok);
        QList<int> got;
        for (const WorkspaceSearchHit &hit : outcome.hits)
            got << hit.line;
        QCOMPARE(got, lines);
        QCOMPARE(outcome.count, lines.size());
        // first() must not be called on an empty list, and the "case kept" row expects no hits.
        if (!lines.isEmpty()) {
            QCOMPARE(outcome.hits.first().snippet, snippet);
            QCOMPARE(outcome.hits.first().name, QStringLiteral("f.txt"));
            QCOMPARE(outcome.hits.first().type, QStringLiteral("file"));
        }
    }

    void invalidRegex()
    {
        WorkspaceFixture fixture;
        // The file holds the pattern as plain text, so a quiet change to a literal search would
        // show up as a hit and a good outcome.
        fixture.write("f.txt", "a(b\n");
        WorkspaceGrepQuery q = query("a(b");
        q.regex = true;
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error_code, QStringLiteral("invalid_regex"));
        // The message is Qt's own for the same pattern, so the test does not depend on its
        // wording.
        QCOMPARE(outcome.error_message, QRegularExpression("a(b").errorString());
    }

    void limit_data()
    {
        QTest::addColumn<int>("matches");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("exactly the limit") << 2 << false;
        QTest::newRow("one more") << 3 << true;
    }
    void limit()
    {
        QFETCH(int, matches);
        QFETCH(bool, truncated);
        WorkspaceFixture fixture;
        fixture.write("a.txt", "needle\n");
        fixture.write("b.txt", "needle\n");
        // The third file sorts after the other two, so the kept hits are the same in both rows and
        // just the truncated flag differs.
        if (matches > 2)
            fixture.write("sub/c.txt", "needle\n");
        WorkspaceGrepQuery q = query("needle");
        q.max_results = 2;
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        QVERIFY(outcome.ok);
        QCOMPARE(hitPaths(outcome), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(outcome.count, 2);
        QCOMPARE(outcome.truncated, truncated);
    }


    // The walk reads folders breadth first and several files at once: the answer is still
    // the first hits by path and line, on every run.
    void cappedSearchSameEveryRun()
    {
        WorkspaceFixture fixture;
        const QList<CappedSearchCorpus::Hit> all = CappedSearchCorpus::write(
            [&](const QString &path, const QByteArray &bytes) { fixture.write(path, bytes); });
        // The query sets no limit of its own, so this also pins the default number of results at
        // 200.
        const QStringList expected = CappedSearchCorpus::keys(all, 200);
        // Files read at the same time may finish in a different order on another run, so one good
        // answer would prove little.
        for (int run = 0; run < 5; ++run) {
            const WorkspaceSearchOutcome outcome =
                WorkspaceSearch(fixture.workspace()).grep(query("needle"), {});
            QVERIFY(outcome.ok);
            QStringList got;
            for (const WorkspaceSearchHit &hit : outcome.hits)
                got << QStringLiteral("%1:%2").arg(hit.path).arg(hit.line);
            QCOMPARE(got, expected);
            QVERIFY(outcome.truncated);
        }
    }

    void ignoredFileNamedIsSearched()
    {
        WorkspaceFixture fixture;
        fixture.write(".vorlixignore", "secret.txt\n");
        fixture.write("secret.txt", "needle\n");
        WorkspaceSearch search(fixture.workspace());
        // Ignore rules apply to what a walk comes across; a file that the user names outright is
        // read all the same, as the next check shows.
        QVERIFY(search.grep(query("needle"), {}).hits.isEmpty());
        QCOMPARE(hitPaths(search.grep(query("needle", "secret.txt"), {})),
                 QStringList{"secret.txt"});
    }

    void includeGlob_data()
    {
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("paths");
        // A glob without a slash is held against the file name, so it matches in subfolders too.
        // One with a slash, as in the next row, is held against the path below the search folder.
        QTest::newRow("name at any depth") << "*.cpp" << "." << QStringList{"a.cpp", "src/b.cpp"};
        QTest::newRow("path below the folder") << "src/*.cpp" << "." << QStringList{"src/b.cpp"};
        // The glob is applied below src while the reported path stays relative to the workspace.
        QTest::newRow("relative to the search folder") << "*.cpp" << "src"
                                                       << QStringList{"src/b.cpp"};
        QTest::newRow("trimmed") << "  *.h  " << "." << QStringList{"src/c.h"};
        QTest::newRow("single file kept") << "*.cpp" << "a.cpp" << QStringList{"a.cpp"};
        // Naming a file gets it past the ignore rules but not past the include glob: "*.h" leaves
        // a.cpp out.
        QTest::newRow("single file filtered") << "*.h" << "a.cpp" << QStringList{};
    }
    void includeGlob()
    {
        QFETCH(QString, glob);
        QFETCH(QString, path);
        QFETCH(QStringList, paths);
        WorkspaceFixture fixture;
        fixture.write("a.cpp", "needle\n");
        fixture.write("src/b.cpp", "needle\n");
        fixture.write("src/c.h", "needle\n");
        WorkspaceGrepQuery q = query("needle", path);
        q.include_glob = glob;
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        QVERIFY(outcome.ok);
        // Sorted on the found side, and the expected lists are written in that order, so order is
        // not tested here.
        QCOMPARE(sorted(hitPaths(outcome)), paths);
    }

    void cancelMidFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("trueFromCall"); // the line-33 check
        QTest::addColumn<int>("count");
        // A single file is checked at lines 1, 33, 65; a walk first before the folder and
        // before the entry.
        QTest::newRow("single file") << "f.txt" << 2 << 32;
        QTest::newRow("walk") << "." << 4 << 0;
    }
    void cancelMidFile()
    {
        QFETCH(QString, path);
        QFETCH(int, trueFromCall);
        QFETCH(int, count);
        WorkspaceFixture fixture;
        QByteArray text;
        for (int i = 0; i < 100; ++i)
            text += "needle\n";
        fixture.write("f.txt", text);
        WorkspaceGrepQuery q = query("needle", path);
        // Leaves room for the 100 matches, so nothing but the cancel can end the search.
        q.max_results = 2000;
        int calls = 0;
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(
            q, [&] { return ++calls >= trueFromCall; });
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error_code, QStringLiteral("cancelled"));
        QCOMPARE(outcome.error_message, QStringLiteral("Cancelled"));
        QCOMPARE(outcome.hits.size(), 32);
        QCOMPARE(outcome.hits.last().line, 32);
        QCOMPARE(outcome.count, count);
        // Once the callback has said yes it must not be asked again.
        QCOMPARE(calls, trueFromCall);
    }

    // GNU grep on a tree where no rule of either side leaves anything out.
    void outsideCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("indexed");
        // The flags mean recursive, with line numbers, and a fixed string rather than a pattern.
        QTest::newRow("literal") << "needle" << false << true << QStringList{"-rn", "-F"}
                                 << false;
        QTest::newRow("case-insensitive") << "NeEdLe" << false << false
                                          << QStringList{"-rni", "-F"} << false;
        // -P gives grep Perl syntax, which \d and \b need. Of the words below, "neeedle42"
        // matches; "needle7" has one digit too few, and in "needle12x" the x follows the digits
        // directly, so there is no word boundary.
        QTest::newRow("regex") << "ne+dle\\d{2}\\b" << true << true << QStringList{"-rn", "-P"}
                               << false;
        // The index folder lies inside the tree here; the product never searches it.
        const QStringList skipIndex{"--exclude-dir=.vorlix"};
        QTest::newRow("literal through the index")
            << "needle" << false << true << QStringList{"-rn", "-F"} + skipIndex << true;
        QTest::newRow("case-insensitive through the index")
            << "NeEdLe" << false << false << QStringList{"-rni", "-F"} + skipIndex << true;
        QTest::newRow("regex through the index")
            << "ne+dle\\d{2}\\b" << true << true << QStringList{"-rn", "-P"} + skipIndex << true;
    }
    void outsideCheck()
    {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(bool, caseSensitive);
        QFETCH(QStringList, flags);
        QFETCH(bool, indexed);
        WorkspaceFixture fixture;
        // A fixed seed gives the same tree on each run, so a failure can be repeated.
        QRandomGenerator random(4242);
        const QStringList words{"alpha", "needle", "NEEDLE", "Needle", "neeedle42", "needle7",
                                "beta", "haystack", "needle12x", "gamma", "x"};
        const QStringList suffixes{"txt", "cpp", "h", "md", "py", "json"};
        for (int i = 0; i < 60; ++i) {
            // 5 and 3 have no common factor, so the 60 files spread evenly over 15 folders, 4 in
            // each.
            const QString dir = QStringLiteral("d%1/e%2").arg(i % 5).arg(i % 3);
            QByteArray body;
            const int lines = int(random.bounded(1, 40));
            for (int l = 0; l < lines; ++l) {
                QStringList line;
                for (int w = 0, n = int(random.bounded(0, 6)); w < n; ++w)
                    line << words.at(int(random.bounded(qsizetype(words.size()))));
                body += line.join(QLatin1Char(' ')).toUtf8() + '\n';
            }
            fixture.write(QStringLiteral("%1/f%2.%3").arg(dir).arg(i).arg(
                              suffixes.at(i % suffixes.size())),
                          body);
        }
        // Declared after the fixture and so destroyed before it, while the fixture's workspace may
        // still point to it. That is why the engine is taken off again further down.
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        if (indexed) {
            // Files the index does not hold, and one rewritten in place after the build.
            fixture.write("Makefile", "all:\n\techo needle needle7 NEEDLE\n");
            fixture.write("d1/conf.xml", "<needle12x/>\n");
            fixture.write("d0/big.txt", sized("needle\n", 262145));
            // Holds no match when the index is built. The rewrite below adds two lines that do
            // match the literal rows, which the index content from the build cannot know about.
            fixture.write("d2/late.py", "x = 1\n");
            fixture.workspace()->setRetrievalEngine(&engine);
            engine.setWorkspace(fixture.workspace());
            engine.rebuild();
            // The rows with an index mean something only if the build has finished.
            QVERIFY(engine.ngramReady());
            QFile late(fixture.path("d2/late.py"));
            // Truncates the existing file instead of replacing it, so the name stays the same and
            // just the content changes.
            QVERIFY(late.open(QIODevice::ReadWrite | QIODevice::Truncate));
            late.write("needle = 'Needle'\nneedle42\n");
            late.close();
            // Makes sure the index has a candidate set for this query. Without one the grep would
            // use the walk, and these rows would repeat the first three.
            QVERIFY(engine.grepCandidates(text, regex).has_value());
        }
        WorkspaceGrepQuery q = query(text);
        q.regex = regex;
        q.case_sensitive = caseSensitive;
        q.max_results = 2000;
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        // Done before the checks, because a failing one returns at once and would destroy the
        // engine while the workspace still pointed to it.
        if (indexed)
            fixture.workspace()->setRetrievalEngine(nullptr);
        QVERIFY(outcome.ok);
        // A cut answer could not equal grep's full set, so this gives the clearer failure.
        QVERIFY(!outcome.truncated);
        const QSet<QString> expected = grepPairs(fixture.root(), flags, text);
        // Guards against an empty comparison: if grep did not run or found nothing, two empty sets
        // would be equal.
        QVERIFY(expected.size() > 10);
        QCOMPARE(outcomePairs(outcome), expected);
    }

    // The candidate route as a function of sets.
    void candidates_data()
    {
        QTest::addColumn<QString>("path"); // ROOT stands for the main folder's absolute path
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QStringList>("overlay");
        QTest::addColumn<QString>("include");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QStringList>("paths"); // in order

        // "src2" begins with the letters of "src", so a prefix test that did not stop at the
        // folder's end would let src2/a.cpp into the rows for "src".
        const QStringList all{"src/a.cpp", "src2/a.cpp", "@extra/lib/x.h"};
        // Four ways to write the same folder must lead to the same prefix.
        for (const char *path : {"src", "./src", "src/", "ROOT/src"})
            QTest::newRow(qPrintable(QStringLiteral("prefix %1").arg(path)))
                << path << all << QStringList() << "" << true << QStringList{"src/a.cpp"};
        // The absolute path of the main folder asks for that folder alone, unlike ".", which
        // covers the extra folders too.
        QTest::newRow("main folder named drops extra folders")
            << "ROOT" << all << QStringList() << "" << true
            << QStringList{"src/a.cpp", "src2/a.cpp"};
        QTest::newRow("extra folder read from its own place")
            << "." << QStringList{"@extra/lib/x.h"} << QStringList() << "" << true
            << QStringList{"@extra/lib/x.h"};
        QTest::newRow("extra folder as the path")
            << "@extra/lib" << all << QStringList() << "" << true
            << QStringList{"@extra/lib/x.h"};
        QTest::newRow("overlay and candidates in path order")
            << "." << QStringList{"src2/a.cpp"} << QStringList{"src/a.cpp"} << "" << true
            << QStringList{"src/a.cpp", "src2/a.cpp"};
        // Each of the other names falls for its own reason: src/ignored.cpp by the ignore file,
        // gone.cpp because it does not exist, and notes.md because "*.cpp" does not match it.
        QTest::newRow("ignored, filtered out or missing skipped")
            << "." << QStringList{"src/a.cpp", "src/ignored.cpp", "gone.cpp", "notes.md"}
            << QStringList() << "*.cpp" << true << QStringList{"src/a.cpp"};
        // "out" is a link to a folder outside the workspace. The target file exists and holds the
        // word, so it is missing from the answer because of where it lies.
        QTest::newRow("through a link out of the workspace")
            << "." << QStringList{"out/o.cpp", "src/a.cpp"} << QStringList() << "" << true
            << QStringList{"src/a.cpp"};
        QStringList many;
        for (int i = 0; i < 5001; ++i)
            many << QStringLiteral("m/%1.cpp").arg(i);
        // 5001 names are one too many: the function returns false and leaves the query to the
        // walk.
        QTest::newRow("more than 5000 go to the walk")
            << "." << many << QStringList() << "" << false << QStringList();
        // mid(1) drops the first name and leaves exactly 5000. None of these files exists, so the
        // query counts as answered, with no hits.
        QTest::newRow("5000 are read") << "." << many.mid(1) << QStringList() << "" << true
                                       << QStringList();
    }
    void candidates()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, candidates);
        QFETCH(QStringList, overlay);
        QFETCH(QString, include);
        QFETCH(bool, answered);
        QFETCH(QStringList, paths);
        WorkspaceFixture fixture;
        fixture.write("src/a.cpp", "needle\n");
        fixture.write("src2/a.cpp", "needle\n");
        fixture.write("src/ignored.cpp", "needle\n");
        fixture.write("notes.md", "needle\n");
        fixture.write(".vorlixignore", "ignored.cpp\n");
        QVERIFY(WorkspaceFixture::writeFile(fixture.outsidePath("lib/x.h"), "needle\n"));
        QVERIFY(WorkspaceFixture::writeFile(fixture.outsidePath("other/o.cpp"), "needle\n"));
        QVERIFY(QFile::link(fixture.outsidePath("other"), fixture.path("out")));
        // The extra folder gets its "@extra/lib" name from the last part of its path, which the
        // expected paths rely on.
        QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("lib")));
        // The fixture's folder is known only at run time, so the rows carry a placeholder.
        path.replace("ROOT", fixture.root());

        WorkspaceGrepQuery q = query("needle", path);
        q.include_glob = include;
        GrepScan scan;
        // A true result would mean that the query itself was refused, so nothing to report is the
        // good case.
        QVERIFY(!prepareGrepScan(q, &scan));
        // The test fills in by hand the folders and ignore rules that the candidate route needs,
        // so it can run on chosen sets without an index.
        scan.root = fixture.root();
        scan.roots = fixture.workspace()->allRoots();
        scan.matcher = IgnoreMatcher::loadFromWorkspace(fixture.root());
        const QString folder = resolveSearchRoot(fixture.workspace(), path).absolutePath;
        // Turns the path asked for into the form that candidate names have, so that they can be
        // compared by their beginning.
        const std::optional<QString> prefix = candidatePrefix(path, folder, scan.root, scan.roots);

        WorkspaceSearchOutcome outcome;
        outcome.ok = true;
        QCOMPARE(grepCandidateFiles(scan, QSet<QString>(candidates.begin(), candidates.end()),
                                    QSet<QString>(overlay.begin(), overlay.end()), prefix,
                                    outcome),
                 answered);
        // When the route gives up, the walk is to produce the answer, so this outcome has nothing
        // to check.
        if (!answered)
            return;
        QVERIFY(outcome.ok);
        QCOMPARE(hitPaths(outcome), paths);
        QCOMPARE(outcome.count, paths.size());
    }

    // Over a walk of more files than one batch reads at once, the grep answers as reading
    // the files one by one in the walk's order and keeping the first hits in path order
    // does: the same hits in the same order, the same counts, the same cut at the limit, and
    // `cancel` asked as often.
    void walkAnswersAsReadInTurn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("cancelAt"); // 0: never
        QTest::newRow("literal") << "needle" << false << true << 2000 << 0;
        QTest::newRow("case-insensitive") << "NEEDLE" << false << false << 2000 << 0;
        // The bytes C5 BF in the text are the long s, U+017F, which folds to "s". "ss x" is found
        // through that alone, since in "STRASSE" an E follows the double S. A search that folds
        // just ASCII letters would miss these lines.
        QTest::newRow("case-insensitive, folded letters") << "ss x" << false << false << 2000 << 0;
        QTest::newRow("literal cut in the second batch") << "needle" << false << true << 300 << 0;
        QTest::newRow("literal, one hit") << "needle" << false << true << 1 << 0;
        QTest::newRow("regex with a plain start") << "needle [0-9]+" << true << true << 2000 << 0;
        // The "l" is optional, so a quick search for fixed text may use "need" at most; looking
        // for "needl" first would be wrong for a match such as "neede".
        QTest::newRow("regex, start may lose its last letter") << "needl?e" << true << true << 2000 << 0;
        // The two alternatives share no beginning, so there is no fixed text that each match must
        // start with.
        QTest::newRow("regex with alternatives") << "nomatch|ne+dle" << true << true << 2000 << 0;
        QTest::newRow("regex, no case") << "NEEDLE \\d" << true << false << 2000 << 0;
        // Some files end with "needle", a newline and "other". Matched against the whole text the
        // pattern would hit there; matched line by line it must not.
        QTest::newRow("regex over a line end never matches") << "needle\\s+other" << true << true << 2000 << 0;
        // The three cancel rows stop at different depths, so the hits and counts kept from files
        // already read are compared as well.
        QTest::newRow("cancel early") << "needle" << false << true << 2000 << 5;
        QTest::newRow("cancel in the second batch") << "needle" << false << true << 2000 << 900;
        QTest::newRow("cancel late, regex") << "needle [0-9]+" << true << true << 2000 << 2500;
    }
    void walkAnswersAsReadInTurn()
    {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(bool, caseSensitive);
        QFETCH(int, limit);
        QFETCH(int, cancelAt);
        WorkspaceFixture fixture;
        fixture.write(".gitignore", "skipped/\n*.log\n");
        for (int i = 0; i < 700; ++i) {
            // Puts 25 files into each folder: file 130 goes to d1/e1, as 130 / 100 is 1 and 130 /
            // 25 % 4 is 1.
            const QString dir = QStringLiteral("d%1/e%2").arg(i / 100).arg(i / 25 % 4);
            QByteArray body;
            for (int line = 0; line < 40 + i % 50; ++line) {
                if ((line * 7 + i) % 23 == 0)
                    body += "a needle " + QByteArray::number(line) + " here\n";
                else if ((line + i) % 31 == 0)
                    body += "NeEdLe and STRASSE \xc5\xbf\xc5\xbf x\n";
                else
                    body += "plain text of line " + QByteArray::number(line) + "\n";
            }
            // Eight files, 0 to 679 in steps of 97, end without a newline, which also tests the
            // last line of a file.
            if (i % 97 == 0)
                body += "needle\nother";
            // Files 7, 57, 107 and so on become .log and are ignored by the rule above, so skipped
            // files lie among the read ones.
            const char *suffix = i % 50 == 7 ? ".log" : i % 3 == 0 ? ".cpp" : ".txt";
            fixture.write(dir + QStringLiteral("/f%1").arg(i) + QLatin1String(suffix), body);
        }
        // These three files hold the word but are left out for a zero byte, for their size and by
        // an ignored folder. The length 14 is needed to keep the zero byte.
        fixture.write("d0/binary.txt", QByteArray("needle\0needle\n", 14));
        fixture.write("d1/big.txt", QByteArray(600000, 'a') + "\nneedle 1\n");
        fixture.write("skipped/s.txt", "needle 1\n");
        WorkspaceGrepQuery q = query(text);
        q.regex = regex;
        q.case_sensitive = caseSensitive;
        q.max_results = limit;
        // Raises the cap to its maximum, so that it does not cut the limit of a row any further
        // than it must.
        q.result_cap = WorkspaceGrepQuery::kMaxResultCap;
        int calls = 0;
        // Says yes from call number cancelAt on and keeps counting after that, so a call made too
        // many shows up in the total.
        const auto counting = [&calls, cancelAt] { return ++calls == cancelAt || (cancelAt > 0 && calls > cancelAt); };
        // Without a cancel row an empty function is passed, so the code paths without a callback
        // are tested and both totals stay 0.
        const WorkspaceSearchOutcome want = readInTurn(fixture.workspace(), q, cancelAt ? std::function<bool()>(counting) : nullptr);
        const int wantCalls = calls;
        // Both runs share the counter, so the first total is put aside and the count starts again.
        calls = 0;
        const WorkspaceSearchOutcome got = WorkspaceSearch(fixture.workspace()).grep(
            q, cancelAt ? std::function<bool()>(counting) : nullptr);
        QCOMPARE(got.cancelled, want.cancelled);
        QCOMPARE(got.ok, want.ok);
        QCOMPARE(got.truncated, want.truncated);
        QCOMPARE(got.count, want.count);
        QCOMPARE(got.files_scanned, want.files_scanned);
        // The sizes must agree before the loop, which uses one index for both lists.
        QCOMPARE(got.hits.size(), want.hits.size());
        for (int i = 0; i < got.hits.size(); ++i) {
            const WorkspaceSearchHit &a = got.hits.at(i);
            const WorkspaceSearchHit &b = want.hits.at(i);
            QVERIFY2(a.path == b.path && a.line == b.line && a.snippet == b.snippet && a.name == b.name,
                     qPrintable(QStringLiteral("hit %1: %2:%3 against %4:%5").arg(i).arg(a.path).arg(a.line).arg(b.path).arg(b.line)));
        }
        // Reading several files at once must not change how often the caller is asked, or a cancel
        // would strike at another place than in the reference.
        QCOMPARE(calls, wantCalls);
        // The rows look at many hits, but for the one whose pattern no line can hold.
        if (cancelAt == 0 && limit >= 2000 && !text.contains(QLatin1String("other")))
            QVERIFY(got.hits.size() > 100);
    }

    void noCandidateSetGoesToTheWalk()
    {
        GrepScan scan;
        WorkspaceSearchOutcome outcome;
        // No set at all differs from an empty set: it means the index cannot answer, so the
        // function returns false and leaves the outcome untouched for the walk.
        QVERIFY(!grepCandidateFiles(scan, std::nullopt, {}, std::nullopt, outcome));
        QVERIFY(outcome.hits.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // rg is looked up once per process: hide it before the first lookup.
    QStringList kept;
    // A folder that holds rg is dropped whole, so other programs in it can no longer be found by
    // name either. The remaining folders keep their order.
    for (const QString &dir :
         qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QFileInfo(dir + QStringLiteral("/rg")).exists())
            kept << dir;
    }
    qputenv("PATH", kept.join(QLatin1Char(':')).toLocal8Bit());
    QCoreApplication app(argc, argv);
    SearchInProcessTest test;
    // The result becomes the exit code, which is not 0 when a test has failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_search_inprocess.moc"
