/*
 * Checks CodebaseIndex, a BM25 keyword index over code chunks, from tokenizing up to a whole
 * rebuild. Small chunks are made by hand, put in with upsertChunk or upsertPrepared, and become
 * searchable once finalizeAfterIncremental has run; the rebuild tests let the index read files of
 * a fixture workspace instead. Expected scores come from a local copy of the formula and expected
 * term counts from tokenize, which is why tokenize has its own table of literal results. The
 * packing switch and the preferences outlive a single test, so they are put back before the next
 * one starts.
 */
#include "index/CodebaseIndex.h"

#include "../settings/SettingsProbe.h"
#include "settings/PrefRuntime.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QTest>

#include <cmath>
#include <numeric>

namespace {

// Builds a chunk without running a chunker. The end line is the number of line feeds plus one, so
// "a\nb" ends at 2, and a text with a closing line feed counts the empty line after it. The start
// line keeps the type's default; a test that needs real line numbers sets both itself.
CodeChunk chunk(const QString &path, const QString &text, const QString &symbol = QString(),
                const QString &kind = QStringLiteral("function"))
{
    CodeChunk c;
    c.path = path;
    c.text = text;
    c.symbol = symbol;
    c.kind = kind;
    c.end = int(text.count(QLatin1Char('\n'))) + 1;
    return c;
}

// Keeps the order of the hits and any repeats, so it can check a ranking, and a file with two
// matching chunks would show up twice.
QStringList pathsOf(const QList<CodebaseHit> &hits)
{
    QStringList out;
    for (const CodebaseHit &h : hits)
        out.append(h.path);
    return out;
}

// The reference score of one term, with k1 = 1.2 and b = 0.75; 2.2 is k1 + 1. It is written apart
// from the index so that a change to the index's formula or constants shows up as a failed
// comparison.
double bm25(double tf, double df, double n, double length, double avg)
{
    // The 1.0 inside the logarithm keeps the weight above zero even for a term that every document
    // holds: with n = df = 1 it is ln(0.5 / 1.5 + 1), about 0.29.
    const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
    return tf * 2.2 / ((length / avg * 0.75 + 0.25) * 1.2 + tf) * idf;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named with _data fills the table of rows for
// the test of the same name.
class TestCodebaseIndex : public QObject
{
    Q_OBJECT
private:
    // Shared by the tests but opened just by rebuildStaysSilentWhenBlocked; the others run with no
    // settings open.
    SettingsFixture m_fx;

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    // Runs after each test row, also after one that failed and returned early, so preferences set
    // by a blocked rebuild cannot reach the next row. The check is needed because most tests here
    // never open the settings.
    void cleanup()
    {
        if (PrefRuntime::settings())
            m_fx.close();
    }

    void tokenize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        // The whole identifier comes first, in lower case, then its camel-case parts. The second
        // "parse" adds nothing, as it is already there as a part.
        QTest::newRow("identifiers and parts")
            << "parseJson(x) parse" << QStringList{"parsejson", "parse", "json"};
        QTest::newRow("single letters and digits") << "a = b + 12" << QStringList{};
        // Identifiers are listed before Arabic words whatever their places in the text: here the
        // Arabic word stands first and comes out last.
        QTest::newRow("arabic after identifiers")
            << QString::fromUtf8("سلام foo") << QStringList{"foo", QString::fromUtf8("سلام")};
        // A leading digit is dropped rather than spoiling the word, so "9abc" gives "abc". In "x9"
        // the one-letter part is too short to be listed, and a lone underscore goes while a double
        // one stays.
        QTest::newRow("an identifier starts at a letter or underscore")
            << "9abc 7 x9 _ __" << QStringList{"abc", "x9", "__"};
        QTest::newRow("repeats count once, first place kept")
            << QString::fromUtf8("foo bar foo_bar bar سلام س سلام")
            << QStringList{"foo", "bar", "foo_bar", QString::fromUtf8("سلام")};
        // The names run from xaa to xaz and on from xba to xbn; i = 27 gives xbb. The three words
        // added at the end are therefore all repeats, and the result must stay at the first forty.
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << QString("x%1%2").arg(QChar('a' + i / 26)).arg(QChar('a' + i % 26));
        QTest::newRow("forty tokens, then repeats")
            << many.join(' ') + " xaa xbb xab" << many;
    }

    void tokenize()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QCOMPARE(CodebaseIndex::tokenize(text), tokens);
    }

    // Recomputes scores by hand to pin down what goes into the term frequency, the document length
    // and the name boost.
    void frequencyCountsLinesAndSymbolBonus()
    {
        CodebaseIndex index(nullptr);
        // "alpha" on one line twice, "beta" on two lines; the symbol adds its tokens twice.
        index.upsertChunk(1, chunk("a.py", "alpha alpha\nbeta\nbeta gamma", "runTask"));
        // The second chunk shares no term with the first, so each queried term has df 1 out of n
        // 2, and its different length makes the length correction matter.
        index.upsertChunk(2, chunk("b.py", "delta epsilon zeta\neta theta"));
        index.finalizeAfterIncremental();
        // Lengths: chunk 1 has 4 line tokens plus 3 symbol tokens, chunk 2 has 5; the mean
        // is integer division.
        const double avg = double((7 + 5) / 2);
        const auto alpha = index.search("alpha", 10);
        QCOMPARE(alpha.size(), 1);
        // With length 7 and mean 6 the correction is (7 / 6 * 0.75 + 0.25) * 1.2 = 1.35, so the
        // score is 2.2 / 2.35 * ln 2, about 0.649. Counting both occurrences on the line would
        // give tf 2 and about 0.910.
        QVERIFY(std::abs(alpha[0].score - bm25(1, 1, 2, 7, avg)) < 1e-9);
        const auto beta = index.search("beta", 10);
        QVERIFY(std::abs(beta[0].score - bm25(2, 1, 2, 7, avg)) < 1e-9);
        // "task" is only in the symbol: tf 2, plus the name boost for the symbol.
        const auto task = index.search("task", 10);
        QCOMPARE(task.size(), 1);
        // The symbol's tokens weigh two in tf but one in the length, which is why the length is
        // still 7. The sum is about 0.910 + 0.35 = 1.260.
        QVERIFY(std::abs(task[0].score - (bm25(2, 1, 2, 7, avg) + 0.35)) < 1e-9);
        QCOMPARE(task[0].chunkId, 1);
    }

    // A document's terms are the query tokens of each of its lines, each counted once per
    // line, and the symbol's twice, entered in the order first met.
    void chunkDocCountsQueryTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("camel, acronyms and digits")
            << "getHTTPResponse2XX parseJSONValue x86_64 ABCDef A1B2 3dModel utf8Decoder" << "";
        QTest::newRow("underscores") << "__init__ a_b_c foo__bar _x_ MAX_SIZE_T snake_Case _" << "";
        QTest::newRow("repeats on a line and across lines")
            << "foo foo bar\nfoo\n\nbar baz foo fooBar\nFOO" << "";
        // The first word of each pair wraps at 37, so i = 37 brings w0 back, and the second wraps
        // at 11. The line thus holds well over 32 different tokens and also repeats that come
        // after the 32nd.
        QStringList many;
        for (int i = 0; i < 45; ++i)
            many << QString("w%1 W%2x").arg(i % 37).arg(i % 11);
        QTest::newRow("more than 32 tokens on a line") << many.join(' ') << "";
        QTest::newRow("arabic and other letters")
            << QString::fromUtf8("\u0633\u0644\u0627\u0645 caf\u00e9Bar na\u00efve \u6f22\u5b57 x2y "
                                 "\u0633\u0644\u0627\u0645")
            << "";
        QTest::newRow("one line not ASCII among others")
            << QString::fromUtf8("fooBar x1\n\u0633\u0644 foo\r\nbar_baz\tfoo\n") << "fooBar";
        QTest::newRow("identifiers at line ends, blank lines")
            << "a1\nab\n\n\nab_\r\n_ab\nab" << "";
        QTest::newRow("symbol repeats body terms") << "runTask(task)\nrun" << "runTask";
        QTest::newRow("symbol only") << "" << "HTTPServer_v2";
        QTest::newRow("nothing") << "= 1 + 2" << "";
    }
    // Works out the expected counts the slow way, line by line through tokenize, and holds
    // termFrequencies to the same terms, counts and length.
    void chunkDocCountsQueryTokens()
    {
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        QHash<QString, int> expected;
        int length = 0;
        // Splitting before tokenizing is what makes a term count once per line: tokenize drops
        // repeats inside one call, not between calls.
        for (const QString &line : text.split('\n')) {
            for (const QString &t : CodebaseIndex::tokenize(line)) {
                expected[t] += 1;
                ++length;
            }
        }
        if (!symbol.isEmpty()) {
            // For "runTask(task)\nrun" with the symbol runTask, "run" gets 1 + 1 + 2 = 4 and
            // "runtask" and "task" get 3 each. The length grows by one per token, whatever its
            // weight, so it is 3 + 1 + 3 = 7.
            for (const QString &t : CodebaseIndex::tokenize(symbol)) {
                expected[t] += 2;
                ++length;
            }
        }
        int counted = 0;
        const QHash<QString, int> freqs =
            CodebaseIndex::termFrequencies(chunk("a.py", text, symbol), true, &counted);
        QCOMPARE(freqs, expected);
        QCOMPARE(counted, length);
    }

    // Documents prepared on other threads and stored together, and postings packed or left
    // as added, give what upserting them one by one gives.
    void preparedAndPackedMatchOneByOne_data()
    {
        QTest::addColumn<bool>("pack");
        QTest::addColumn<QString>("setup");
        QTest::newRow("into an empty index") << false << "";
        QTest::newRow("packed") << true << "";
        QTest::newRow("a document replaced") << false << "repeat";
        QTest::newRow("a document replaced, packed") << true << "repeat";
        QTest::newRow("into a filled index, packed") << true << "filled";
    }
    // Fills two indexes with the same 700 chunks, one by upsertChunk and one by prepareChunk on
    // several threads, then compares their answers hit by hit.
    void preparedAndPackedMatchOneByOne()
    {
        QFETCH(bool, pack);
        QFETCH(QString, setup);
        const QStringList words = {"alpha", "Beta", "gamma_delta", "parseJson", "HTTPServer",
                                   "x2y", "zeta", "eta", "theta", "iota", "kappaLambda", "mu"};
        QList<QPair<int, CodeChunk>> chunks;
        for (int i = 0; i < 700; ++i) {
            QStringList lines;
            for (int l = 0; l < 1 + i % 5; ++l)
                lines << words.at((i * 7 + l * 3) % words.size()) + " "
                        + words.at((i + l) % words.size()) + " = 1";
            // These chunks have no term in their text. i = 7 still becomes a document through its
            // symbol, while i = 57 is a multiple of 3, has no symbol and so gives no document.
            const bool empty = i % 50 == 7;
            // In the "repeat" setup i = 5 takes id 4, right after the chunk that had it, and i =
            // 95 takes id 94. The later chunk must win in both indexes.
            chunks.append({setup == "repeat" && i % 90 == 5 ? i - 1 : i,
                           chunk(QString("d%1/f.cpp").arg(i % 60), empty ? "= 1" : lines.join('\n'),
                                 i % 3 ? words.at(i % words.size()) : QString())});
        }
        CodebaseIndex one(nullptr);
        CodebaseIndex prepared(nullptr);
        // A static switch, so it would carry over into later tests. It is cleared below before the
        // first check, since a failing check returns at once and would leave it set.
        CodebaseIndex::packAlways = pack;
        if (setup == "filled") {
            // Id 5 comes again among the 700 chunks, so this document gets replaced. "omega"
            // stands nowhere else, and the query for it shows whether the old postings still
            // answer.
            one.upsertChunk(5, chunk("old.cpp", "alpha omega"));
            prepared.upsertChunk(5, chunk("old.cpp", "alpha omega"));
            // Packed first, so the later documents go on after a packed part.
            prepared.finalizeAfterIncremental();
        }
        for (const auto &[id, c] : chunks)
            one.upsertChunk(id, c);
        // Sized in full beforehand, so each task writes its own slot: no lock is needed and
        // nothing is moved while threads run. The slots also keep the order of the chunks, which
        // decides which of two documents with one id is the later.
        std::vector<CodebaseIndex::PreparedDoc> docs(size_t(chunks.size()));
        QThreadPool pool;
        std::vector<int> order(size_t(chunks.size()));
        // The map passes an item and not its place, so the items are the indexes 0 to 699
        // themselves.
        std::iota(order.begin(), order.end(), 0);
        QtConcurrent::blockingMap(&pool, order, [&](int i) {
            docs[size_t(i)] = CodebaseIndex::prepareChunk(chunks.at(i).first, chunks.at(i).second);
        });
        prepared.upsertPrepared(std::move(docs));
        prepared.finalizeAfterIncremental();
        CodebaseIndex::packAlways = false;
        // Removals after packing are skipped as they are read.
        for (int id : {3, 77, 401}) {
            one.removeChunk(id);
            prepared.removeChunk(id);
        }
        one.finalizeAfterIncremental();
        prepared.finalizeAfterIncremental();
        QCOMPARE(prepared.documentCount(), one.documentCount());
        QStringList queries = words;
        queries << "omega" << "alpha theta" << "kappa lambda mu" << "json server" << "delta";
        for (const QString &q : std::as_const(queries)) {
            const QList<CodebaseHit> a = one.search(q, 50);
            const QList<CodebaseHit> b = prepared.search(q, 50);
            QCOMPARE(b.size(), a.size());
            for (qsizetype i = 0; i < a.size(); ++i) {
                // Compared place by place, so hits with equal scores must also come out in the
                // same order in both indexes.
                QCOMPARE(b.at(i).chunkId, a.at(i).chunkId);
                QCOMPARE(b.at(i).path, a.at(i).path);
                QCOMPARE(b.at(i).score, a.at(i).score);
                QCOMPARE(b.at(i).snippet, a.at(i).snippet);
            }
        }
    }

    // Upserting stores a chunk but does not make it searchable; until finalize has run a search
    // gives an empty list.
    void noHitsBeforeFinalize()
    {
        CodebaseIndex index(nullptr);
        index.upsertChunk(1, chunk("a.py", "alpha"));
        QVERIFY(!index.isReady());
        QVERIFY(index.search("alpha", 10).isEmpty());
        index.finalizeAfterIncremental();
        QVERIFY(index.isReady());
        QCOMPARE(index.search("alpha", 10).size(), 1);
    }

    // Putting in a known id replaces its document, and the words of the old text stop matching.
    void reupsertLeavesOneLiveDocument()
    {
        CodebaseIndex index(nullptr);
        index.upsertChunk(7, chunk("a.py", "oldword"));
        index.upsertChunk(7, chunk("a.py", "newword"));
        index.upsertChunk(8, chunk("b.py", "x = 1")); // no term: no document
        index.finalizeAfterIncremental();
        QCOMPARE(index.documentCount(), 1);
        QVERIFY(index.search("oldword", 10).isEmpty());
        QCOMPARE(index.search("newword", 10).size(), 1);
        index.removeChunk(7);
        // Removing an id that was never put in does nothing. The count falls as soon as a chunk is
        // removed, with no finalize needed.
        index.removeChunk(99);
        QCOMPARE(index.documentCount(), 0);
        index.finalizeAfterIncremental();
        // Finalizing an index without documents leaves it not ready, so being ready also means
        // there is something to search.
        QVERIFY(!index.isReady());
    }

    // Both chunks have the same text, so their BM25 parts are equal and differences come from the
    // paths alone.
    void nameBoostAndPrefixes()
    {
        CodebaseIndex index(nullptr);
        index.upsertChunk(1, chunk("src/Widget.cpp", "render frame"));
        index.upsertChunk(2, chunk("lib/other.cpp", "render frame"));
        index.finalizeAfterIncremental();
        const auto hits = index.search("widget render", 10);
        QCOMPARE(pathsOf(hits), (QStringList{"src/Widget.cpp", "lib/other.cpp"}));
        // "widget" is in neither text; it matches the file name Widget.cpp whatever the case,
        // which gives the first hit its 0.35.
        QVERIFY(std::abs(hits[0].score - hits[1].score - 0.35) < 1e-9);
        // Equal scores come out in document order.
        QCOMPARE(pathsOf(index.search("render", 10)), (QStringList{"src/Widget.cpp", "lib/other.cpp"}));
        QCOMPARE(pathsOf(index.search("render", 10, {"lib/"})), QStringList{"lib/other.cpp"});
        // Prefixes, unlike the name boost, are compared with case.
        QVERIFY(index.search("render", 10, {"SRC/", "Lib/"}).isEmpty());
    }

    void emptyQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::newRow("limit 0") << "render" << 0;
        QTest::newRow("negative limit") << "render" << -3;
        QTest::newRow("blanks") << "   \t " << 10;
        QTest::newRow("one-letter words") << "a b c" << 10;
        QTest::newRow("unknown term") << "nowhere" << 10;
    }

    // The chunk does hold "render" and the letters a, b and c, so an empty answer comes from the
    // limit or the query and not from an empty index.
    void emptyQueries()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        CodebaseIndex index(nullptr);
        index.upsertChunk(1, chunk("a.cpp", "render a b c"));
        index.finalizeAfterIncremental();
        QVERIFY(index.search(query, limit).isEmpty());
    }

    // A hit shows the chunk's first twelve lines, as split at line feeds and joined again.
    void snippetIsTheFirstLines_data()
    {
        QTest::addColumn<QString>("text");
        // Each line has its own number, so a snippet cut one line early or late differs from the
        // expected one. The query "render" has to reach words such as render0.
        const auto lines = [](int n, const QString &end) {
            QStringList l;
            for (int i = 0; i < n; ++i)
                l << QString("render%1").arg(i);
            return l.join('\n') + end;
        };
        QTest::newRow("eleven lines") << lines(11, "");
        QTest::newRow("twelve lines") << lines(12, "");
        QTest::newRow("twelve lines and a line feed") << lines(12, "\n");
        QTest::newRow("thirteen lines") << lines(13, "");
        QTest::newRow("blank lines") << "render\n\n\n\n\n\n\n\n\n\n\n\n\n\nx";
        QTest::newRow("one line") << "render";
    }
    void snippetIsTheFirstLines()
    {
        QFETCH(QString, text);
        CodebaseIndex index(nullptr);
        index.upsertChunk(1, chunk("a.cpp", text));
        index.finalizeAfterIncremental();
        const QList<CodebaseHit> hits = index.search("render", 5);
        QCOMPARE(hits.size(), 1);
        // Twelve lines and a closing line feed split into thirteen pieces, the last one empty, so
        // the snippet ends without that line feed. Blank lines do count: "render" and a run of
        // blank lines gives "render" and eleven line feeds.
        QCOMPARE(hits.first().snippet, text.split('\n').mid(0, 12).join('\n'));
    }

    void searchJsonKeysAndSnippet()
    {
        CodebaseIndex index(nullptr);
        QStringList body;
        for (int i = 0; i < 20; ++i)
            body.append(QStringLiteral("line%1 render").arg(i));
        CodeChunk c = chunk("a.cpp", body.join('\n'), "draw", "function");
        // Set by hand because chunk() would give 20 for these twenty lines. The JSON must pass on
        // the chunk's own range, 5 to 24, though its snippet stops after twelve lines.
        c.start = 5;
        c.end = 24;
        index.upsertChunk(3, c);
        index.finalizeAfterIncremental();
        const QJsonArray arr = index.searchJson("render", 5);
        QCOMPARE(arr.size(), 1);
        const QJsonObject o = arr[0].toObject();
        // Sorted so that the comparison does not depend on key order. The full list is compared,
        // so an added key fails here as well as a missing one.
        QStringList keys = o.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"end_line", "kind", "path", "score", "snippet", "start_line", "symbol"}));
        QCOMPARE(o["start_line"].toInt(), 5);
        QCOMPARE(o["end_line"].toInt(), 24);
        QCOMPARE(o["snippet"].toString(), body.mid(0, 12).join('\n'));
        QCOMPARE(o["symbol"].toString(), QStringLiteral("draw"));
        QCOMPARE(o["kind"].toString(), QStringLiteral("function"));
    }

    void indexableFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("indexable");
        QTest::newRow("py") << "a.py" << true;
        QTest::newRow("upper TXT") << "notes.TXT" << true;
        QTest::newRow("backslashes") << "dir\\x.Cpp" << true;
        QTest::newRow("bin") << "b.bin" << false;
        QTest::newRow("hxx") << "a.hxx" << false;
        QTest::newRow("no suffix") << "Makefile" << false;
    }

    // The suffix is matched without regard to case, and a name without one is refused. The size
    // check means that adding or dropping a suffix needs the number changed here too.
    void indexableFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, indexable);
        QCOMPARE(CodebaseIndex::isIndexableFile(path), indexable);
        QCOMPARE(CodebaseIndex::indexableSuffixes().size(), 38);
    }

    void rebuildIndexesTheWorkspace()
    {
        TestSupport::WorkspaceFixture fx(true);
        QVERIFY(fx.isValid());
        fx.write("a.py", "def alpha_run():\n    return 1\n");
        fx.write("notes.TXT", "notes about alpha\n");
        fx.write("b.bin", "alpha binary\n");
        // 306 bytes, above the limit of 200 given to rebuild, so the file is skipped.
        fx.write("big.py", QByteArray(300, 'x').prepend("alpha "));
        // The length is given because a plain C string would end at the NUL and leave a valid file
        // with the word "alpha" in it.
        fx.write("nul.py", QByteArray("alpha\0zero", 10));
        fx.write("odd.xyz", "alpha\n");
        TestSupport::WorkspaceFixture::writeFile(fx.extraPath("lib/e.md"), "# Alpha heading\nalpha\n");

        CodebaseIndex index(fx.workspace());
        QSignalSpy ready(&index, &CodebaseIndex::indexReady);
        index.rebuild(100, 200);
        QVERIFY(index.isReady());
        QCOMPARE(ready.size(), 1);
        QStringList paths = pathsOf(index.search("alpha", 50));
        // Hits come in score order, which is not the point here. After sorting, the path of the
        // extra folder leads because "@" comes before letters.
        paths.sort();
        QCOMPARE(paths, (QStringList{"@extra/extra/lib/e.md", "a.py", "notes.TXT"}));
        QCOMPARE(ready[0][0].toInt(), index.documentCount());
        // The chunk of a.py, numbered by rebuild itself, has a negative id, unlike the ids callers
        // pass to upsertChunk in these tests.
        QCOMPARE(index.search("alpha", 50, {"a.py"})[0].chunkId, -1);
    }

    void rebuildCountsOnlyReadFiles_data()
    {
        QTest::addColumn<bool>("withNulFile");
        QTest::addColumn<int>("maxFiles");
        QTest::addColumn<bool>("extraIndexed");
        // Skipped files leave room under maxFiles, so the extra folder is still walked.
        QTest::newRow("skipped files do not count") << false << 2 << true;
        // A NUL file is read, so it counts (and gives no document).
        QTest::newRow("a NUL file counts") << true << 1 << false;
    }

    // The file in the extra folder shows how much of maxFiles was used up: it is found only if a
    // place is left when the walk gets there. With two skipped files and a limit of 2, counting
    // them would leave none.
    void rebuildCountsOnlyReadFiles()
    {
        QFETCH(bool, withNulFile);
        QFETCH(int, maxFiles);
        QFETCH(bool, extraIndexed);
        TestSupport::WorkspaceFixture fx(true);
        QVERIFY(fx.isValid());
        if (withNulFile) {
            // Five bytes, so the NUL after "word" is part of the file.
            fx.write("nul.py", QByteArray("word\0", 5));
        } else {
            fx.write("big.py", QByteArray(500, 'y'));
            fx.write("odd.xyz", "word\n");
        }
        TestSupport::WorkspaceFixture::writeFile(fx.extraPath("e.py"), "word\n");
        CodebaseIndex index(fx.workspace());
        index.rebuild(maxFiles, 100);
        QCOMPARE(pathsOf(index.search("word", 10)),
                 extraIndexed ? QStringList{"@extra/extra/e.py"} : QStringList{});
    }

    // There are 450 files and a limit of 420, so both the stop and the steps of the progress
    // signal show.
    void rebuildStopsAtMaxFilesWithProgress()
    {
        TestSupport::WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        for (int i = 0; i < 450; ++i)
            fx.write(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "word\n");
        CodebaseIndex index(fx.workspace());
        QSignalSpy progress(&index, &CodebaseIndex::indexProgress);
        index.rebuild(420, 1000);
        QCOMPARE(index.documentCount(), 420);
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress[0][0].toInt(), 200);
        QCOMPARE(progress[1][0].toInt(), 400);
        // The second argument is the total after the limit, 420 and not 450. Progress comes at
        // each 200 files, with no last signal at 420.
        QCOMPARE(progress[1][1].toInt(), 420);
    }

    void rebuildStaysSilentWhenBlocked_data()
    {
        QTest::addColumn<QString>("pref");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("indexing off") << "indexing_enabled" << QVariant(false);
        QTest::newRow("grep index off") << "grep_index_enabled" << QVariant(false);
        // This row holds as long as the fixture's workspace is matched by "ws".
        QTest::newRow("team pattern") << "team_repo_block_patterns" << QVariant(QStringList{"ws"});
    }

    void rebuildStaysSilentWhenBlocked()
    {
        QFETCH(QString, pref);
        QFETCH(QVariant, value);
        TestSupport::WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        fx.write("a.py", "alpha\n");
        m_fx.open();
        m_fx.settings().setPreference(pref, value);
        CodebaseIndex index(fx.workspace());
        // A document from before, to show that a blocked rebuild empties the index instead of
        // leaving old answers in place.
        index.upsertChunk(1, chunk("old.py", "alpha"));
        index.finalizeAfterIncremental();
        QSignalSpy ready(&index, &CodebaseIndex::indexReady);
        QSignalSpy progress(&index, &CodebaseIndex::indexProgress);
        index.rebuild(100, 1000);
        QVERIFY(!index.isReady());
        QCOMPARE(index.documentCount(), 0);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(progress.size(), 0);
    }

    void setWorkspaceClearsReady()
    {
        CodebaseIndex index(nullptr);
        index.upsertChunk(1, chunk("a.py", "alpha"));
        index.finalizeAfterIncremental();
        index.setWorkspace(nullptr);
        QVERIFY(!index.isReady());
        // Changing the workspace closes the index for searching but keeps its documents; the next
        // rebuild is what drops them.
        QCOMPARE(index.documentCount(), 1);
        index.rebuild(10, 10); // no workspace: empty and silent
        QCOMPARE(index.documentCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCodebaseIndex)
#include "tst_codebase_index.moc"
