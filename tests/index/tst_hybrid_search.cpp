// Ranked retrieval over the chunk store: the fused scores, boosts, limits and prefixes.
#include "RetrievalTestKit.h"

using namespace RetrievalTestKit;
using TestSupport::WorkspaceFixture;

// The tests write files into the fixture of an Opened, call rebuild on its engine and then look at
// hybridSearch. The engine has an embedding leg and, once a CodebaseIndex is set, a BM25 leg;
// boosts for symbols, paths and terms are added on top. Tests that set no index therefore see
// embeddings and boosts alone.
class HybridSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void hybridLimitZeroAndPrefix()
    {
        Opened o;
        // Thirty rivals outside src/ also match "needle". If the prefix were applied after the cut
        // to five hits, they could push files of src/ out of the answer.
        for (int i = 0; i < 30; ++i)
            o.fixture.write(QString("other/needle%1.py").arg(i),
                            QString("def needle%1():\n    return 1\n").arg(i).toUtf8());
        for (int i = 0; i < 5; ++i)
            o.fixture.write(QString("src/s%1.py").arg(i),
                            QString("def needle_src%1():\n    return 1\n").arg(i).toUtf8());
        o.engine->rebuild();
        QVERIFY(o.engine->hybridSearch("needle", 0).isEmpty());
        const QList<CodebaseHit> hits = o.engine->hybridSearch("needle", 5, {"src/"});
        QCOMPARE(hits.size(), 5);
        for (const CodebaseHit &hit : hits)
            QVERIFY2(hit.path.startsWith("src/"), qPrintable(hit.path));
    }
    // Rebuilds the expected score of each hit from its cosine and its rank, and compares it with
    // what the engine gives.
    void embeddingOnlyScores()
    {
        // No BM25 index, a one-word query of three letters (no path boost) and no symbols.
        Opened o;
        o.fixture.write("p/one.txt", "zqv zqv zqv\n");
        o.fixture.write("p/two.txt", "zqv wrt\n");
        o.fixture.write("p/three.txt", "zqv plk mno yyy\n");
        o.engine->rebuild();
        // The same chunks in an embedding store of our own give the cosines and ranks.
        LocalEmbeddings reference;
        QHash<QString, int> idOfPath;
        int next = 1;
        for (const QString &path : {QString("p/one.txt"), QString("p/two.txt"),
                                    QString("p/three.txt")}) {
            // Ids here are the test's own and need not equal the engine's, so hits are matched by
            // path. That works while each small file gives one chunk; with two, the path would
            // keep just the last id.
            for (const CodeChunk &chunk :
                 CodeChunker::chunkFile(path, QString::fromUtf8(o.fixture.read(path)))) {
                reference.upsertChunk(next, chunk);
                idOfPath.insert(path, next++);
            }
        }
        const QList<QPair<int, float>> pairs = reference.topK("zqv", 60);
        // With a single pair the cosine share would be a full 0.55 and the division by the best
        // cosine would go untested.
        QVERIFY(pairs.size() >= 2);
        const double best = pairs.first().second;
        QHash<int, double> expected;
        for (int r = 0; r < pairs.size(); ++r) {
            // The first pair gets 0.55 + 0.22 * 60 / 61, about 0.766. For the second the cosine
            // share shrinks with its cosine and the rank share becomes 0.22 * 60 / 62, about
            // 0.213. Pairs under 0.12 are left out altogether.
            if (pairs.at(r).second >= 0.12f)
                expected.insert(pairs.at(r).first,
                                0.55 * pairs.at(r).second / best + 0.22 * 60 / (60.0 + r + 1));
        }
        const QList<CodebaseHit> hits = o.engine->hybridSearch("zqv", 25);
        QCOMPARE(hits.size(), expected.size());
        for (const CodebaseHit &hit : hits) {
            const int id = idOfPath.value(hit.path);
            // An unexpected path would look up as 0 and fail. The tolerance is wider than in the
            // boost tests because the cosines are floats.
            QVERIFY2(qAbs(hit.score - expected.value(id)) < 1e-6, qPrintable(hit.path));
        }
    }

    void searchDepth_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("depth");
        // The depth is six times the limit but at least 60: 25 gives 150, 11 gives 66, and 5 would
        // give 30 and is raised to 60. A limit of 0 returns before either leg is asked.
        QTest::newRow("limit 25 asks for 150") << 25 << 150;
        QTest::newRow("limit 5 asks for 60") << 5 << 60;
        QTest::newRow("limit 10 asks for 60") << 10 << 60;
        QTest::newRow("limit 11 asks for 66") << 11 << 66;
        QTest::newRow("limit 0 asks nothing") << 0 << 0;
    }
    // Records what each leg is asked for through a hook instead of judging the depth from the
    // hits.
    void searchDepth()
    {
        QFETCH(int, limit);
        QFETCH(int, depth);
        Opened o;
        CodebaseIndex bm25(o.fixture.workspace());
        // Set before the rebuild, because the engine's rebuild also fills this index, as the
        // isReady check below confirms.
        o.engine->setCodebaseIndex(&bm25);
        // More chunks than the deepest ask, each found by both legs.
        for (int i = 0; i < 200; ++i)
            o.fixture.write(QString("m%1.py").arg(i),
                            QString("def alpha_beta_%1():\n    return alpha + beta\n")
                                .arg(i)
                                .toUtf8());
        o.engine->rebuild();
        QVERIFY(bm25.isReady());
        QStringList asked;
        // The hook is static and holds a reference to the local list, so it is taken off right
        // after the search, before any check can leave the function.
        RetrievalEngine::searchLegHook = [&asked](const char *leg, int candidates) {
            asked << QString("%1 %2").arg(QLatin1String(leg)).arg(candidates);
        };
        // Two words: never identifier-like, so both legs run.
        o.engine->hybridSearch("alpha beta", limit);
        RetrievalEngine::searchLegHook = nullptr;
        // bm25 is declared after o and so is destroyed first; the engine must not still point to
        // it then.
        o.engine->setCodebaseIndex(nullptr);
        const QStringList expected = depth > 0
            ? QStringList{QString("bm25 %1").arg(depth), QString("embeddings %1").arg(depth)}
            : QStringList{};
        // The order counts as well: BM25 is asked before the embeddings.
        QCOMPARE(asked, expected);
    }

    // Files are "path\tcontent"; symbols "name\tpath\tline"; expected "path\tscore" (a path
    // missing from the hits scores 0). Paths in `legFree` must be chunks no leg can find: an
    // embedding cosine below the 0.12 floor.
    void exactBoosts_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("legFree");
        // A query of two punctuation marks has no embedding features at all.
        QTest::newRow("symbol equals the query: 0.18")
            << QStringList{"notes.md\t# ()\n"} << QStringList{} << "()"
            << QStringList{"notes.md\t0.18"} << QStringList{"notes.md"};
        QTest::newRow("symbol contains the query: 0.1")
            << QStringList{"notes.md\t# call f()\n"} << QStringList{} << "()"
            << QStringList{"notes.md\t0.1"} << QStringList{"notes.md"};
        QTest::newRow("workspace symbol: 0.12")
            << QStringList{"a.txt\t1"} << QStringList{"run()\ta.txt\t1"} << "()"
            << QStringList{"a.txt\t0.12"} << QStringList{"a.txt"};
        QTest::newRow("two workspace symbols: 0.12 each")
            << QStringList{"a.txt\t1"} << QStringList{"run()\ta.txt\t1", "go()\ta.txt\t1"} << "()"
            << QStringList{"a.txt\t0.24"} << QStringList{"a.txt"};
        QTest::newRow("workspace symbol of another file or line: nothing")
            << QStringList{"a.txt\t1"} << QStringList{"run()\tb.txt\t1", "go()\ta.txt\t2"}
            << "()" << QStringList{"a.txt\t0"} << QStringList{"a.txt"};
        // A chunk of one character has no embedding features either.
        QTest::newRow("first term in the path: 0.05")
            << QStringList{"frobnicate/a.txt\t1"} << QStringList{} << "frobnicate"
            << QStringList{"frobnicate/a.txt\t0.05"} << QStringList{"frobnicate/a.txt"};
        QTest::newRow("first term of three letters: nothing")
            << QStringList{"abc/a.txt\t1"} << QStringList{} << "abc"
            << QStringList{"abc/a.txt\t0"} << QStringList{"abc/a.txt"};
        // The first term is long enough for the path boost of 0.05, and three terms found add 0.04
        // each, which makes 0.17.
        QTest::newRow("three terms in the path: 0.05 + 3 x 0.04")
            << QStringList{"alpha/beta/gamma.txt\t1"} << QStringList{} << "alpha beta gamma"
            << QStringList{"alpha/beta/gamma.txt\t0.17"} << QStringList{"alpha/beta/gamma.txt"};
        // "abc" is too short for the first-term boost but long enough to count as a found term, so
        // the two terms give 0.08.
        QTest::newRow("two terms, the first short: 2 x 0.04")
            << QStringList{"abc/wxyz.txt\t1"} << QStringList{} << "abc wxyz"
            << QStringList{"abc/wxyz.txt\t0.08"} << QStringList{"abc/wxyz.txt"};
        // Inside a longer word the term shares no word feature with the query.
        QTest::newRow("a term found in the text counts too: 2 x 0.04")
            << QStringList{"abc/x.txt\tawxyzb"} << QStringList{} << "abc wxyz"
            << QStringList{"abc/x.txt\t0.08"} << QStringList{"abc/x.txt"};
        // A single found term earns no 0.04, whether it is one of two as here or the whole query
        // as in the "frobnicate" row, which stays at 0.05.
        QTest::newRow("one term of two found: nothing")
            << QStringList{"abc/x.txt\t1"} << QStringList{} << "abc wxyz"
            << QStringList{"abc/x.txt\t0"} << QStringList{"abc/x.txt"};
        QTest::newRow("terms of two letters do not count")
            << QStringList{"ab/cd/ef.txt\t1"} << QStringList{} << "ab cd ef"
            << QStringList{"ab/cd/ef.txt\t0"} << QStringList{"ab/cd/ef.txt"};
        // The pair of q.txt lies below the floor, behind the best pair: it adds no score and
        // takes no rank, so the path boost is all it gets.
        QTest::newRow("a pair below the floor gets no score and no rank")
            << QStringList{"hit.txt\tzqvwrt zqvwrt\n", "zqvwrt/q.txt\tlorem ipsum dolor sit\n"}
            << QStringList{} << "zqvwrt"
            << QStringList{"hit.txt\t" + QString::number(0.55 + 0.22 * 60 / 61.0, 'g', 17),
                           "zqvwrt/q.txt\t0.05"}
            << QStringList{"zqvwrt/q.txt"};
    }
    // Each row first proves that its legFree paths cannot be reached by the embedding leg, so that
    // the score measured afterwards is the boost alone.
    void exactBoosts()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, symbols);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, legFree);
        Opened o;
        QHash<QString, QString> contents;
        for (const QString &file : files) {
            const QString path = file.section('\t', 0, 0);
            // Takes everything after the first tab, so the content may hold tabs of its own.
            contents.insert(path, file.section('\t', 1));
            o.fixture.write(path, contents.value(path).toUtf8());
        }
        o.engine->rebuild();
        const LocalEmbeddings::Vector q = LocalEmbeddings::embedText(query);
        // Checks the premise of the row with the same chunker and embedding calls. If either
        // changes so that a cosine reaches 0.12, the row fails here with the number, and not later
        // with a puzzling score.
        for (const QString &path : legFree) {
            const QList<CodeChunk> chunks = CodeChunker::chunkFile(path, contents.value(path));
            QCOMPARE(chunks.size(), 1);
            const float cosine = LocalEmbeddings::cosine(
                q, LocalEmbeddings::embedText(chunks.first().symbol + "\n" + chunks.first().text));
            QVERIFY2(cosine < 0.12f, qPrintable(QString("%1: %2").arg(path).arg(cosine)));
        }
        // The fields are filled by position: the name is first, the path fourth and the line
        // sixth, so a change in the order of the struct's members must be followed here.
        QList<LspWorkspaceSymbol> cached;
        for (const QString &s : symbols)
            cached.append({s.section('\t', 0, 0), {}, {}, s.section('\t', 1, 1), 0,
                           s.section('\t', 2, 2).toInt(), 1});
        o.engine->setWorkspaceSymbols(cached);
        QHash<QString, double> scores;
        for (const CodebaseHit &hit : o.engine->hybridSearch(query, 25))
            scores.insert(hit.path, hit.score);
        for (const QString &e : expected) {
            const QString path = e.section('\t', 0, 0);
            const double want = e.section('\t', 1, 1).toDouble();
            QVERIFY2(qAbs(scores.value(path) - want) < 1e-9,
                     qPrintable(QString("%1: %2, not %3").arg(path).arg(scores.value(path), 0, 'g', 17)
                                    .arg(want)));
        }
    }

    // The chunk's symbol contains the query, which gives 0.1, and the workspace symbol adds 0.12.
    // The check is a lower bound because the embedding leg may add a share of its own.
    void boostsWithoutLegs()
    {
        Opened o;
        o.fixture.write("a.py", "def frobnicate_widget():\n    return 1\n");
        o.engine->rebuild();
        // The symbol of the workspace points into the chunk; its name holds the query.
        o.engine->setWorkspaceSymbols({{"frobnicate_widget", {}, {}, "a.py", 0, 1, 1}});
        const QList<CodebaseHit> hits = o.engine->hybridSearch("frobnicate", 5);
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().path, QStringLiteral("a.py"));
        QVERIFY(hits.first().score >= 0.1 + 0.12);
    }

    void snippetPlacement_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("matchLine");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("whole query") << "target here" << 20 << "line 17";
        QTest::newRow("first word") << "target nowhere" << 20 << "line 17";
        QTest::newRow("short word, no match") << "tar nowhere" << 20 << "line 1";
        QTest::newRow("near the top") << "target here" << 2 << "line 1";
    }
    void snippetPlacement()
    {
        QFETCH(QString, query);
        QFETCH(int, matchLine);
        QFETCH(QString, firstLine);
        Opened o;
        QByteArray text;
        for (int i = 1; i <= 40; ++i)
            text += (i == matchLine ? QByteArray("target here") : "line " + QByteArray::number(i))
                + "\n";
        o.fixture.write("notes.md", text);
        o.engine->rebuild();
        // A workspace symbol named like the query and pointing at the matching line makes sure the
        // chunk is found, even where the text alone would not bring it in.
        o.engine->setWorkspaceSymbols(
            {{query, {}, {}, "notes.md", 0, matchLine, 1}});
        const QList<CodebaseHit> hits = o.engine->hybridSearch(query, 5);
        QVERIFY(!hits.isEmpty());
        const CodebaseHit &hit = hits.first();
        QCOMPARE(hit.snippet.section('\n', 0, 0), firstLine);
        // Eleven line feeds at most, which is twelve lines.
        QVERIFY(hit.snippet.count('\n') <= 11);
    }
    // Past a few hundred files and thousands of chunks the search splits its work over
    // threads; every answer must be the one the single thread gives.
    void threadsGiveTheSameAnswers()
    {
        Opened o;
        CodebaseIndex bm25(o.fixture.workspace());
        o.engine->setCodebaseIndex(&bm25);
        const QStringList words = {"alpha", "beta", "gamma", "delta", "socket", "mutex",
                                   "lock", "buffer", "stream", "parse", "token", "über"};
        // 360 files with 30 functions each make 10800 functions. The number f * 100 + d stays
        // unique as d is below 100: file 3, function 7 is 307.
        for (int f = 0; f < 360; ++f) {
            QString text;
            for (int d = 0; d < 30; ++d) {
                const QString a = words[(f * 7 + d * 3) % words.size()];
                const QString b = words[(f + d * 5) % words.size()];
                text += QString("def %1_%2_%3():\n    return %2(%1) # %4\n\n")
                            .arg(a, b)
                            .arg(f * 100 + d)
                            .arg(words[(f + d) % words.size()]);
            }
            o.fixture.write(QString("d%1/%2_%3.py").arg(f % 9).arg(words[f % words.size()]).arg(f),
                            text.toUtf8());
        }
        o.engine->rebuild();
        const int nextId = RetrievalEngineTestAccess::nextChunkId(*o.engine);
        // Guards the purpose of the test: with larger chunks or fewer of them the search might
        // stay on one thread, and both runs would agree without proving anything.
        QVERIFY2(nextId > 9000, qPrintable(QString::number(nextId)));
        const QStringList queries = {"alpha beta", "socket mutex lock", "über buffer",
                                     "parse", "stream_token", "gamma delta", "lock"};
        for (const QString &query : queries) {
            // The prefix "d3/" leaves 40 of the 360 files, so the split is also checked where most
            // chunks are filtered out.
            for (const QList<QString> &prefixes : {QList<QString>{}, QList<QString>{"d3/"}}) {
                RetrievalEngine::parallelSearch = true;
                const QList<CodebaseHit> split = o.engine->hybridSearch(query, 25, prefixes);
                RetrievalEngine::parallelSearch = false;
                const QList<CodebaseHit> single = o.engine->hybridSearch(query, 25, prefixes);
                // Put back before the first check, as the switch is static and a failure would
                // otherwise leave later tests on a single thread.
                RetrievalEngine::parallelSearch = true;
                QVERIFY(!single.isEmpty());
                QCOMPARE(split.size(), single.size());
                for (qsizetype i = 0; i < split.size(); ++i) {
                    // Compared by place, so joining the threads' results must also keep the order
                    // of hits with equal scores.
                    QCOMPARE(split.at(i).chunkId, single.at(i).chunkId);
                    QCOMPARE(split.at(i).score, single.at(i).score);
                }
            }
        }
        o.engine->setCodebaseIndex(nullptr);
    }

    // When BM25 already has a strong hit whose symbol is the query itself, the embedding leg is
    // left out; the exact score at the end shows it.
    void strongIdentifierSkipsEmbeddings()
    {
        Opened o;
        CodebaseIndex bm25(o.fixture.workspace());
        o.engine->setCodebaseIndex(&bm25);
        // These files make the word rare. If each file gives one chunk, one document in 301 holds
        // it and its idf is ln(300.5 / 1.5 + 1), about 5.3, which lets the score pass 8.
        for (int i = 0; i < 300; ++i)
            o.fixture.write(QString("m%1.py").arg(i),
                            QString("def other%1():\n    return %1\n").arg(i).toUtf8());
        o.fixture.write("x.py",
                        "def frobnicate():\n    frobnicate(frobnicate(frobnicate(frobnicate())))\n");
        o.engine->rebuild();
        const QList<CodebaseHit> bm = bm25.search("frobnicate", 60);
        QVERIFY(!bm.isEmpty());
        // These checks confirm the conditions for skipping, a high score and an equal symbol, so
        // that a change in BM25 scoring fails here first.
        QVERIFY2(bm.first().score >= 8.0, qPrintable(QString::number(bm.first().score)));
        QCOMPARE(bm.first().symbol, QStringLiteral("frobnicate"));
        const QList<CodebaseHit> hits = o.engine->hybridSearch("frobnicate", 5);
        QVERIFY(!hits.isEmpty());
        QCOMPARE(hits.first().chunkId, bm.first().chunkId);
        // BM25 share, the exact-symbol gain, its reciprocal rank and the symbol boost only.
        QVERIFY(qAbs(hits.first().score - (0.42 + 0.28 + 0.22 * 60 / 61.0 + 0.18)) < 1e-6);
        o.engine->setCodebaseIndex(nullptr);
    }
};

QTEST_MAIN(HybridSearchTest)
#include "tst_hybrid_search.moc"
