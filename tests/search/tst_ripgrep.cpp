// The rg route against the real program: relative paths, the ignore filter applied as hits
// are read (so a limit or a cancel never lets an ignored hit through), the limit that counts
// kept hits only, and the fallback when rg rejects the pattern.
#include "search/RipgrepHelper.h"
#include "support/CappedSearchCorpus.h"
#include "search/WorkspaceSearch.h"
#include "support/WorkspaceFixture.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <unistd.h>

using TestSupport::WorkspaceFixture;

namespace {

QByteArray lines(const QByteArray &word, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += word + " line " + QByteArray::number(i) + "\n";
    return text;
}

// One entry per hit, in the outcome's order: a file with two hits is listed twice, so a comparison
// checks number and order too.
QStringList hitPaths(const WorkspaceSearchOutcome &outcome)
{
    QStringList paths;
    for (const WorkspaceSearchHit &hit : outcome.hits)
        paths << hit.path;
    return paths;
}

// Calls the rg route directly, so no other search can answer in its place. An empty optional means
// rg gave no usable answer, which differs from an answer with no hits. With a single file the
// folder list stays empty and that file is the whole target.
std::optional<WorkspaceSearchOutcome> runRg(const WorkspaceFixture &fixture,
                                            const WorkspaceGrepQuery &query,
                                            const QString &singleFile = {},
                                            const std::function<bool()> &cancel = {})
{
    const QStringList folders =
        singleFile.isEmpty() ? fixture.workspace()->allRoots() : QStringList{};
    return tryGrepWithRipgrep(fixture.workspace(), query, folders, singleFile, cancel);
}

WorkspaceGrepQuery query(const QString &text, int maxResults = 200)
{
    WorkspaceGrepQuery q;
    q.query = text;
    q.max_results = maxResults;
    return q;
}

// Children of this process whose command name is rg.
int ripgrepChildren()
{
    // Linux only, since it reads /proc. A child that has ended but was not waited for still has
    // its entry there and is counted too.
    int found = 0;
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself hold some, so its end is the last
        // ")" in the text.
        const qsizetype close = text.lastIndexOf(')');
        const qsizetype open = text.indexOf('(');
        if (open < 0 || close < 0)
            continue;
        // Skips ") " after the name. In "12 (rg) S 7 ..." the rest starts with "S", the state, at
        // 0 and "7", the parent's process id, at 1.
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == "rg" && rest.size() > 1 && rest.at(1) == self)
            ++found;
    }
    return found;
}

} // namespace

class RipgrepTest : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, QTest runs none of the test functions below, so a machine without rg
    // gives one clear failure.
    void initTestCase() { QVERIFY2(!findRipgrepBinary().isEmpty(), "rg is not installed"); }

    void relativePathsAndExtraFolder()
    {
        WorkspaceFixture fixture(true);
        QVERIFY(fixture.isValid());
        fixture.write("src/a.cpp", "int needle = 1;\n");
        QVERIFY(WorkspaceFixture::writeFile(fixture.extraPath("lib/b.h"), "  // needle  \n"));
        // The upper-case query finds the lower-case text, so a query ignores case unless told
        // otherwise.
        const auto outcome = runRg(fixture, query("NEEDLE"));
        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->count, 2);
        QStringList paths = hitPaths(*outcome);
        // Sorted so that the test does not depend on the order of the two folders; "@" sorts
        // before "s".
        paths.sort();
        QCOMPARE(paths, (QStringList{"@extra/extra/lib/b.h", "src/a.cpp"}));
        for (const WorkspaceSearchHit &hit : outcome->hits) {
            QCOMPARE(hit.type, QStringLiteral("file"));
            // Lines count from 1. The snippet has lost the blanks on both sides of "// needle".
            QCOMPARE(hit.line, 1);
            if (hit.name == "b.h")
                QCOMPARE(hit.snippet, QStringLiteral("// needle"));
        }
    }

    // rg leaves files over 512 KB out without a word; the outcome counts them: a 2 MiB file
    // with a hit and another large one, not a large file the repository ignores.
    void largeFilesLeftOutAreCounted()
    {
        WorkspaceFixture fixture;
        fixture.write("small.txt", "needle here\n");
        // 104857 lines make about 1.9 million bytes, far above the 524288 of the limit.
        fixture.write("huge.log", lines("needle", 2 * 1024 * 1024 / 20));
        // 614400 filler bytes put this file over the limit as well, and its one match must stay
        // unfound.
        fixture.write("src/also-large.txt", QByteArray(600 * 1024, 'x') + "\nneedle\n");
        fixture.write(".gitignore", "ignored/\n");
        fixture.write("ignored/large.txt", QByteArray(700 * 1024, 'y'));
        // By default ripgrep applies a .gitignore only inside a git repository, and a .git folder
        // is what marks one.
        QDir(fixture.root()).mkpath(".git");
        const std::optional<WorkspaceSearchOutcome> outcome = runRg(fixture, query("needle"));
        QVERIFY(outcome && outcome->ok);
        QCOMPARE(hitPaths(*outcome), QStringList{"small.txt"});
        // Counts huge.log and src/also-large.txt. ignored/large.txt is over the limit too but must
        // not appear in the number, as the user would not expect it to be searched.
        QCOMPARE(outcome->files_skipped_large, 2);
        QCOMPARE(outcome->skipped_over_bytes, qint64(512 * 1024));
        // The count has to survive the trip through JSON, or a reader of the stored outcome would
        // not learn that files were left out.
        const WorkspaceSearchOutcome back = WorkspaceSearchOutcome::fromJson(outcome->toJson());
        QCOMPARE(back.files_skipped_large, 2);
    }

    // rg ends with exit code 1 when nothing matches. That has to come back as an empty, complete
    // answer and not as a failed run, which would be an empty optional.
    void noMatchIsAnAnswer()
    {
        WorkspaceFixture fixture;
        fixture.write("a.txt", "nothing here\n");
        const auto outcome = runRg(fixture, query("absent-word"));
        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->count, 0);
        QVERIFY(!outcome->truncated);
    }

    void includeGlobTrimmed()
    {
        WorkspaceGrepQuery q = query("word");
        q.include_glob = "  *.py  ";
        const QStringList args = ripgrepGrepArguments(q, {"/w"}, {});
        const qsizetype at = args.indexOf("--glob");
        // Without this check a missing "--glob" would give -1, and the next line would look at
        // argument 0.
        QVERIFY(at >= 0);
        QCOMPARE(args.at(at + 1), QStringLiteral("*.py"));
        // The query is one argument after -e; paths come after "--".
        QCOMPARE(args.at(args.indexOf("-e") + 1), QStringLiteral("word"));
        // "--" ends the options, so a path that starts with a dash cannot be taken for one.
        QCOMPARE(args.mid(args.size() - 2), (QStringList{"--", "/w"}));

        WorkspaceFixture fixture;
        fixture.write("a.py", "word\n");
        fixture.write("b.txt", "word\n");
        // The same untrimmed glob goes through the real program, where the blanks would otherwise
        // be part of the pattern and match no file.
        const auto outcome = runRg(fixture, q);
        QVERIFY(outcome);
        QCOMPARE(hitPaths(*outcome), QStringList{"a.py"});
    }

    void splitJsonLine()
    {
        // Output from a process arrives in pieces that may end anywhere. The test feeds one JSON
        // line to the drain step in two parts, with no process involved.
        WorkspaceFixture fixture;
        RipgrepDrainState state;
        state.root = fixture.root();
        state.roots = {fixture.root()};
        state.searchFolders = {fixture.root()};
        const QByteArray line = "{\"type\":\"match\",\"data\":{\"path\":{\"text\":\""
                                + fixture.path("x.txt").toUtf8()
                                + "\"},\"lines\":{\"text\":\"hello\\n\"},\"line_number\":7}}\n";
        // The first 30 bytes end right after the key "path", in the middle of the object.
        state.buffer = line.left(30);
        // An unfinished line is not an error: the call succeeds, adds no hit and leaves the bytes
        // in the buffer for the next part to be added to.
        QVERIFY(drainRipgrepOutput(state));
        QVERIFY(state.outcome.hits.isEmpty());
        state.buffer += line.mid(30);
        QVERIFY(drainRipgrepOutput(state));
        QCOMPARE(state.outcome.hits.size(), 1);
        // The absolute path in the JSON has become relative to the root, and the snippet has lost
        // its line end.
        QCOMPARE(state.outcome.hits.first().path, QStringLiteral("x.txt"));
        QCOMPARE(state.outcome.hits.first().line, 7);
        QCOMPARE(state.outcome.hits.first().snippet, QStringLiteral("hello"));
        // A finished line is taken out of the buffer; left there, it would be read again as a
        // second hit.
        QVERIFY(state.buffer.isEmpty());
    }

    // A name that is not UTF-8 is found under its own bytes (FileNameBytes).
    void nonUtf8NameFound()
    {
        WorkspaceFixture fixture;
        fixture.write("ok.txt", "word\n");
        QProcess bash;
        bash.setWorkingDirectory(fixture.root());
        // The shell makes the file because its $'\xe9' puts the single byte 0xE9 into the name.
        // That byte followed by a dot is not valid UTF-8.
        bash.start("bash", {"-c", "printf 'word\\n' > $'\\xe9.txt'"});
        QVERIFY(bash.waitForFinished(5000));
        QCOMPARE(bash.exitCode(), 0);
        const auto outcome = runRg(fixture, query("word"));
        QVERIFY(outcome);
        QStringList paths = hitPaths(*outcome);
        paths.sort();
        QCOMPARE(paths, (QStringList{"ok.txt", FileNameBytes::decode("\xe9.txt")}));
    }

    void singleHiddenFile()
    {
        WorkspaceFixture fixture;
        const QString file = fixture.write(".hidden.txt", "word\n");
        // A hidden file is left out of a folder search, as includeGlobKeepsHiddenAndIgnoredOut
        // shows, but is read when it is itself the target.
        const auto outcome = runRg(fixture, query("word"), file);
        QVERIFY(outcome);
        QCOMPARE(hitPaths(*outcome), QStringList{".hidden.txt"});
    }

    void invalidRegexFallsBack()
    {
        WorkspaceFixture fixture;
        fixture.write("a.txt", "(\n");
        WorkspaceGrepQuery q = query("(");
        q.regex = true;
        // An unclosed group is rejected by rg, so this route gives no answer at all. The file does
        // hold "(", so a silent literal search would have found a hit.
        QVERIFY(!runRg(fixture, q));
        // The full search then takes over and names the error itself.
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        QCOMPARE(outcome.error_code, QStringLiteral("invalid_regex"));
    }

    void ignoredHitsDoNotCountTowardTheLimit()
    {
        WorkspaceFixture fixture;
        fixture.write(".vorlixignore", "ignored.txt\n");
        fixture.write("ignored.txt", lines("word", 10));
        fixture.write("kept.txt", lines("word", 2));
        // The pattern "*" in a subfolder's own ignore file covers everything below secret, so
        // ignore files count at their own level too.
        fixture.write("secret/.agentignore", "*\n");
        fixture.write("secret/s.txt", lines("word", 5));
        // 17 lines match but only 2 may be kept. If ignored hits used up the limit of 3, kept hits
        // could be lost or the answer be marked as truncated.
        const auto outcome = runRg(fixture, query("word", 3));
        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(hitPaths(*outcome), (QStringList{"kept.txt", "kept.txt"}));
        QCOMPARE(outcome->count, 2);
        QVERIFY(!outcome->truncated);
        // rg reads at most one line past the limit of each file: 4 + 2 + 4 matches.
        QCOMPARE(outcome->files_scanned, 10);

        // A cancel once output is flowing still returns kept hits only.
        int calls = 0;
        // The callback says no twice and yes from the third call on, so the stop comes after the
        // search has begun.
        const auto cancelled =
            runRg(fixture, query("word", 3), {}, [&] { return ++calls > 2; });
        QVERIFY(cancelled);
        QVERIFY(cancelled->cancelled);
        // How many hits arrive before the stop is open, even none; the loop checks just that no
        // ignored file is among them.
        for (const QString &path : hitPaths(*cancelled))
            QCOMPARE(path, QStringLiteral("kept.txt"));
    }

    void limitCountsOnlyWhatIsCutOff_data()
    {
        QTest::addColumn<int>("matches");
        QTest::addColumn<int>("hits");
        QTest::addColumn<bool>("truncated");
        // Reaching the limit is not yet truncation: 3 matches with a limit of 3 are complete, and
        // a fourth match is what sets the flag.
        QTest::newRow("exactly the limit") << 3 << 3 << false;
        QTest::newRow("beyond the limit") << 10 << 3 << true;
    }
    void limitCountsOnlyWhatIsCutOff()
    {
        QFETCH(int, matches);
        QFETCH(int, hits);
        QFETCH(bool, truncated);
        WorkspaceFixture fixture;
        fixture.write("a.txt", lines("word", matches));
        const auto outcome = runRg(fixture, query("word", 3));
        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->hits.size(), hits);
        QCOMPARE(outcome->count, hits);
        QCOMPARE(outcome->truncated, truncated);
        // When the route returns, its rg process must be gone, also in the row where the search is
        // cut at the limit.
        QCOMPARE(ripgrepChildren(), 0);
    }


    // rg reads with threads and hands files over in no fixed order: the answer is still the
    // first hits by path and line, the same on every run.
    void cappedSearchSameEveryRun_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("caseSensitive");
        QTest::newRow("the view's 200") << 200 << false;
        QTest::newRow("cut inside the file of many hits") << 450 << true;
        QTest::newRow("one hit") << 1 << false;
    }
    void cappedSearchSameEveryRun()
    {
        QFETCH(int, limit);
        QFETCH(bool, caseSensitive);
        WorkspaceFixture fixture;
        // The corpus writes its files through the callback and returns the hits it planted, from
        // which keys() makes the expected start of the answer.
        const QList<CappedSearchCorpus::Hit> all = CappedSearchCorpus::write(
            [&](const QString &path, const QByteArray &bytes) { fixture.write(path, bytes); });
        // More hits than the limit are needed, or the truncated check below would be wrong.
        QVERIFY(all.size() > limit);
        const QStringList expected = CappedSearchCorpus::keys(all, limit);
        WorkspaceGrepQuery q = query("needle", limit);
        q.case_sensitive = caseSensitive;
        // One run could come out in the right order by luck, so the search is repeated and each
        // answer is compared in full, order included.
        for (int run = 0; run < 5; ++run) {
            const auto outcome = runRg(fixture, q);
            QVERIFY(outcome && outcome->ok);
            QStringList got;
            for (const WorkspaceSearchHit &hit : outcome->hits)
                got << QStringLiteral("%1:%2").arg(hit.path).arg(hit.line);
            QCOMPARE(got, expected);
            QCOMPARE(outcome->count, limit);
            QVERIFY(outcome->truncated);
        }
    }

    void extraFolderIgnoreFiles()
    {
        WorkspaceFixture fixture(true);
        // The extra folder brings its own ignore file, and "gen/" is read relative to that folder:
        // it drops gen/g.txt and leaves src/s.txt.
        QVERIFY(WorkspaceFixture::writeFile(fixture.extraPath(".gitignore"), "gen/\n"));
        QVERIFY(WorkspaceFixture::writeFile(fixture.extraPath("gen/g.txt"), "word\n"));
        QVERIFY(WorkspaceFixture::writeFile(fixture.extraPath("src/s.txt"), "word\n"));
        const auto outcome = runRg(fixture, query("word"));
        QVERIFY(outcome);
        QCOMPARE(hitPaths(*outcome), QStringList{"@extra/extra/src/s.txt"});
    }

    // A glob given to rg overrides its ignore and hidden-file rules, so "*" alone would bring back
    // what those rules keep out. Both globs here match the three unwanted files by name.
    void includeGlobKeepsHiddenAndIgnoredOut_data()
    {
        QTest::addColumn<QString>("glob");
        QTest::newRow("*.txt") << "*.txt";
        QTest::newRow("*") << "*";
    }
    void includeGlobKeepsHiddenAndIgnoredOut()
    {
        QFETCH(QString, glob);
        WorkspaceFixture fixture;
        fixture.write(".gitignore", "sub/\n");
        fixture.write(".env.txt", "word\n");
        fixture.write("sub/x.txt", "word\n");
        fixture.write(".hid/x.txt", "word\n");
        fixture.write("kept.txt", "word\n");
        WorkspaceGrepQuery q = query("word");
        q.include_glob = glob;
        const auto outcome = runRg(fixture, q);
        QVERIFY(outcome);
        QCOMPARE(hitPaths(*outcome), QStringList{"kept.txt"});
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RipgrepTest)
#include "tst_ripgrep.moc"
