// Ranked retrieval over the chunk store: the fused scores, boosts, limits and prefixes.
#include "RetrievalTestKit.h"

using namespace RetrievalTestKit;
using TestSupport::WorkspaceFixture;

class HybridSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void hybridLimitZeroAndPrefix()
    {
        Opened o;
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
            for (const CodeChunk &chunk :
                 CodeChunker::chunkFile(path, QString::fromUtf8(o.fixture.read(path)))) {
                reference.upsertChunk(next, chunk);
                idOfPath.insert(path, next++);
            }
        }
        const QList<QPair<int, float>> pairs = reference.topK("zqv", 60);
        QVERIFY(pairs.size() >= 2);
        const double best = pairs.first().second;
        QHash<int, double> expected;
        for (int r = 0; r < pairs.size(); ++r) {
            if (pairs.at(r).second >= 0.12f)
                expected.insert(pairs.at(r).first,
                                0.55 * pairs.at(r).second / best + 0.22 * 60 / (60.0 + r + 1));
        }
        const QList<CodebaseHit> hits = o.engine->hybridSearch("zqv", 25);
        QCOMPARE(hits.size(), expected.size());
        for (const CodebaseHit &hit : hits) {
            const int id = idOfPath.value(hit.path);
            QVERIFY2(qAbs(hit.score - expected.value(id)) < 1e-6, qPrintable(hit.path));
        }
    }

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
        o.engine->setWorkspaceSymbols(
            {{query, {}, {}, "notes.md", 0, matchLine, 1}});
        const QList<CodebaseHit> hits = o.engine->hybridSearch(query, 5);
        QVERIFY(!hits.isEmpty());
        const CodebaseHit &hit = hits.first();
        QCOMPARE(hit.snippet.section('\n', 0, 0), firstLine);
        QVERIFY(hit.snippet.count('\n') <= 11);
    }
    void strongIdentifierSkipsEmbeddings()
    {
        Opened o;
        CodebaseIndex bm25(o.fixture.workspace());
        o.engine->setCodebaseIndex(&bm25);
        for (int i = 0; i < 300; ++i)
            o.fixture.write(QString("m%1.py").arg(i),
                            QString("def other%1():\n    return %1\n").arg(i).toUtf8());
        o.fixture.write("x.py",
                        "def frobnicate():\n    frobnicate(frobnicate(frobnicate(frobnicate())))\n");
        o.engine->rebuild();
        const QList<CodebaseHit> bm = bm25.search("frobnicate", 60);
        QVERIFY(!bm.isEmpty());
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
