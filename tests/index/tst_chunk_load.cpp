// Loading "chunks.json": the reader of the compact form the engine writes, split into ranges,
// against QJsonDocument on the same bytes; whatever the reader does not take is read the
// general way, with the same engine state as a result.
#include "RetrievalTestKit.h"

#include "index/ChunkFileReader.h"
#include "index/CodebaseIndex.h"
#include "support/TestSupport.h"

using TestSupport::WorkspaceFixture;

namespace {

// A chunk file as the engine saves it, of texts with escapes, non-ASCII text and the
// separators the reader splits at.
QByteArray engineFile()
{
    // The engine's own save writes the bytes, so the rows built on them start from real output.
    // The file is read back before the temporary directory goes away at return.
    QTemporaryDir dir;
    RetrievalEngine engine(TestSupport::looseWatch());
    engine.applyFileLocked("a.py",
                           QString::fromUtf8("def caf\u00e9(x):\n    return \"q\\\\ \t /\" + "
                                             "'\x01\x7f'  # \U0001F600 \u0633\u0644\u0627\u0645 "
                                             "\u6f22\u5b57\n\n\nclass HTTPServer2XX:\n"
                                             "    pass\n")
                               .toUtf8(),
                           true);
    // This text holds what looks like the border between two records. The quotes inside it are
    // escaped in the saved JSON, and a reader that cuts at such a spot would split a record in the
    // middle of a string.
    engine.applyFileLocked("b.h",
                           "int main_Func(void) { return 0; } // },{\"end\":1 \\u0041 "
                           "},{\"embedding\":\n",
                           true);
    engine.applyFileLocked("c.md", "# Title\n\nSome text\n", true);
    engine.saveChunksLocked(dir.path());
    return WorkspaceFixture::readFile(dir.filePath("chunks.json"));
}

// One record with its keys in sorted order, as QJsonObject writes them, and with neither vectors
// nor a features entry. The rows below change one spot of it at a time; the four blanks and the x
// that end its text are where the string cases go in.
const QByteArray kSmall = R"({"chunks":[{"end":3,"id":1,"kind":"function","language":"python",)"
                          R"("path":"a.py","start":1,"symbol":"f","text":"def f():\n    x"}],)"
                          R"("next_id":2})";

// Replaces each occurrence in its own copy, so the caller's bytes stay as they were. The searched
// bytes must occur in the input, or the row would test the unchanged file.
QByteArray replaced(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    return bytes.replace(from, to);
}

// Gives false as soon as opening or one range is refused; records of earlier ranges may already be
// in the list by then. Ranges are read in rising order, so the records are appended in file order.
bool readsCompact(const QByteArray &json, int ranges, QList<ChunkFileReader::Record> *out)
{
    ChunkFileReader reader;
    if (!reader.open(json, ranges))
        return false;
    for (int r = 0; r < reader.rangeCount(); ++r) {
        if (!reader.readRange(r, [out](ChunkFileReader::Record &&rec) { out->append(rec); }))
            return false;
    }
    return true;
}

// What an engine (with its BM25 index) holds after loading `json`, as text.
QStringList loadedState(const QByteArray &json, bool fast)
{
    QTemporaryDir dir;
    WorkspaceFixture::writeFile(dir.filePath("chunks.json"), json);
    // The switch is static and so shared by every engine. It is set just before the load and put
    // back to true right after it, so that later loads do not inherit the slow way.
    RetrievalEngine::fastChunkLoad = fast;
    CodebaseIndex bm25(nullptr);
    RetrievalEngine engine(TestSupport::looseWatch());
    engine.setCodebaseIndex(&bm25);
    // The counter belongs to the class and keeps growing over the whole run, so only the
    // difference across this load tells how many texts were embedded because no usable vector was
    // read.
    const qint64 before = LocalEmbeddings::embeddedTexts();
    engine.loadChunksLocked(dir.path());
    RetrievalEngine::fastChunkLoad = true;
    bm25.finalizeAfterIncremental();
    QStringList state;
    state << QString("embedded %1").arg(LocalEmbeddings::embeddedTexts() - before);
    state << QString("next %1").arg(RetrievalEngineTestAccess::nextChunkId(engine));
    const QHash<QString, QList<int>> byPath = RetrievalEngineTestAccess::chunkIdsByPath(engine);
    // The hash is walked in its own order, without sorting, so two loads that filled the table
    // differently can show up here even when they hold the same paths.
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
        QStringList ids;
        for (int id : it.value())
            ids << QString::number(id);
        state << it.key() + ": " + ids.join(',');
    }
    // Chunks, their vectors and their order in the store.
    QTemporaryDir saved;
    engine.saveChunksLocked(saved.path());
    state << QString::fromUtf8(WorkspaceFixture::readFile(saved.filePath("chunks.json")));
    const QStringList queries = {"cafe",       QString::fromUtf8("caf\u00e9"),
                                 "httpserver", "server",
                                 "main",       QString::fromUtf8("\u0633\u0644\u0627\u0645"),
                                 "end",        "title",
                                 "def",        "x"};
    for (const QString &q : queries) {
        // Seventeen significant digits tell any two doubles apart, so even a last-bit difference
        // in a score makes the states unequal.
        for (const CodebaseHit &h : engine.hybridSearch(q, 10))
            state << QString("hybrid %1: %2 %3-%4 %5 %6")
                         .arg(q, h.path)
                         .arg(h.startLine)
                         .arg(h.endLine)
                         .arg(h.chunkId)
                         .arg(h.score, 0, 'g', 17);
        for (const CodebaseHit &h : bm25.search(q, 10))
            state << QString("bm25 %1: %2 %3 %4")
                         .arg(q, h.path)
                         .arg(h.chunkId)
                         .arg(h.score, 0, 'g', 17);
    }
    return state;
}

} // namespace

// Three data-driven tests: the saved bytes match Qt's compact form, the fast and the general load
// leave equal state, and splitting into ranges changes no record. The first supports the other
// two, since they build much of their input with QJsonDocument.
class ChunkLoadTest : public QObject
{
    Q_OBJECT

private slots:
    // The saved file is the compact text QJsonDocument gives the same object, whatever units
    // the chunk texts hold.
    void savedAsQJsonDocumentWrites_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain code") << "a.cpp" << "int main(void)\n{\n    return 0;\n}\n";
        QTest::newRow("quotes, backslashes, tabs, returns")
            << "q.py" << "def f():\r\n\tx = \"a\\\\b\" + '/' \r\n\treturn x\n";
        QTest::newRow("other control units")
            << "c.txt" << QString("form\ffeed\bback \x01\x1f del\x7f end\n");
        QTest::newRow("non-ASCII text") << "n.md"
                                        << QString::fromUtf8("# Caf\u00e9\n\u0633\u0644\u0627\u0645 "
                                                             "\U0001F600\n");
        QTest::newRow("non-ASCII path") << QString::fromUtf8("d\u00e9j\u00e0/x.txt") << "x\n";
        QTest::newRow("JSON in the text") << "j.json" << "{\"a\": [1, 2], \"b\": \"\\u0041\"}\n";
    }
    void savedAsQJsonDocumentWrites()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QTemporaryDir dir;
        RetrievalEngine engine(TestSupport::looseWatch());
        engine.applyFileLocked(path, text.toUtf8(), true);
        // The second file guarantees at least two records, so the border between records is part
        // of the comparison too.
        engine.applyFileLocked("b.h", "int g(void);\n", true);
        engine.saveChunksLocked(dir.path());
        const QByteArray saved = WorkspaceFixture::readFile(dir.filePath("chunks.json"));
        const QJsonDocument parsed = QJsonDocument::fromJson(saved);
        QVERIFY(!parsed.isNull());
        QVERIFY(parsed["chunks"].toArray().size() >= 2);
        // Comparing bytes rather than parsed values also fixes key order, number form and the
        // choice of escapes, which a reader of one exact form depends on.
        QCOMPARE(parsed.toJson(QJsonDocument::Compact), saved);
    }

    // The second column says whether the reader itself must take the bytes. Rows with false are
    // loaded the general way, and the resulting state has to match there as well.
    void sameStateBothWays_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("compact");
        const QByteArray base = engineFile();
        // The rows below rewrite parts of this file, so it must really hold an escaped control
        // unit and vectors stored as strings.
        QVERIFY(base.contains("\\u0001"));
        QVERIFY(base.contains("\"embedding\":\""));
        QTest::newRow("as the engine writes it") << base << true;
        // U+1F600 lies beyond 16 bits and needs two escapes: less 0x10000 it is 0xF600, whose
        // upper ten bits give d83d and lower ten de00.
        QTest::newRow("non-ASCII as escapes")
            << replaced(replaced(base, QString::fromUtf8("\u00e9").toUtf8(), "\\u00e9"),
                        QString::fromUtf8("\U0001F600").toUtf8(), "\\ud83d\\ude00")
            << true;
        QTest::newRow("upper-case hex")
            << replaced(base, QString::fromUtf8("\u00e9").toUtf8(), "\\u00E9") << true;
        // The first letter of the first vector written as an escape: the same vector.
        QByteArray escaped = base;
        // The searched text is 13 bytes long, so this is the position of the vector's first
        // letter.
        const qsizetype vector = base.indexOf("\"embedding\":\"") + 13;
        escaped.replace(vector, 1, "\\u00" + QByteArray(1, base.at(vector)).toHex());
        QTest::newRow("an escape in a vector") << escaped << true;
        // The first vector's text hash spoiled: that chunk alone is embedded anew.
        QByteArray stale = base;
        // Picks B if the letter is already A, so the byte is sure to change while remaining a
        // plain letter that needs no escape.
        stale[vector] = base.at(vector) == 'A' ? 'B' : 'A';
        QTest::newRow("one vector of another text") << stale << true;
        // The escape stands for the hyphen, so the decoded value is the same, yet the reader turns
        // the file down and the general way has to read it.
        QTest::newRow("features written with an escape")
            << replaced(base, "\"hashed-5-q8\"", "\"hashed\\u002d5-q8\"") << false;
        QTest::newRow("other features")
            << replaced(base, "\"hashed-5-q8\"", "\"hashed-9-q8\"") << true;
        QTest::newRow("indented") << QJsonDocument::fromJson(base).toJson() << false;
        QTest::newRow("trailing newline") << base + "\n" << false;
        QTest::newRow("truncated") << base.left(base.size() / 2) << false;
        // The cut keeps the closing bracket of the array. All records are complete, but the outer
        // object never ends, so good records alone must not make the file acceptable.
        QTest::newRow("cut after the array")
            << base.left(base.indexOf("],\"embedding_f") + 1) << false;

        QTest::newRow("older file without vectors") << kSmall << true;
        // Enough paths and ids for the order of the engine's tables to show.
        QJsonArray many;
        // 7919 shares no factor with 1000, so the 600 ids are distinct and come out of order: 0,
        // 919, 838, 757 and so on, all below the next id of 1000. With 240 paths, each path gets
        // two or three chunks.
        for (int i = 0; i < 600; ++i) {
            many.append(QJsonObject {{"id", (i * 7919) % 1000},
                                     {"path", QString("p%1/f.cpp").arg(i % 240)},
                                     {"start", 1},
                                     {"end", 2},
                                     {"kind", "block"},
                                     {"language", "cpp"},
                                     {"symbol", QString("Sym%1").arg(i % 13)},
                                     {"text", QString("int v%1 = end_%2;\nx").arg(i).arg(i % 9)}});
        }
        QTest::newRow("many paths")
            << QJsonDocument(QJsonObject {{"chunks", many}, {"next_id", 1000}})
                   .toJson(QJsonDocument::Compact)
            << true;
        QTest::newRow("empty array") << QByteArray(R"({"chunks":[],"next_id":5})") << true;
        QTest::newRow("no next id") << replaced(kSmall, ",\"next_id\":2", "") << false;
        // The reader expects a fixed sequence of keys. Another order, a missing key or an
        // additional one is valid JSON but sends the file the general way.
        QTest::newRow("keys in another order")
            << replaced(kSmall, R"("end":3,"id":1,)", R"("id":1,"end":3,)") << false;
        QTest::newRow("a key missing") << replaced(kSmall, R"("kind":"function",)", "") << false;
        QTest::newRow("a key more")
            << replaced(kSmall, R"("kind")", R"("extra":1,"kind")") << false;
        QTest::newRow("a text that is no string") << replaced(kSmall, R"("f")", "null") << false;
        // Only plain integers are taken. 1.0 and 1e0 equal 1 and -0 equals 0, but they are spelled
        // otherwise; 007 is not JSON at all.
        QTest::newRow("id 1.0") << replaced(kSmall, "\"id\":1,", "\"id\":1.0,") << false;
        QTest::newRow("id 1e0") << replaced(kSmall, "\"id\":1,", "\"id\":1e0,") << false;
        QTest::newRow("start -0") << replaced(kSmall, "\"start\":1,", "\"start\":-0,") << false;
        QTest::newRow("start 007") << replaced(kSmall, "\"start\":1,", "\"start\":007,") << false;
        // The value is beyond 2147483647, the largest 32-bit int, and must be refused rather than
        // wrapped into some other id.
        QTest::newRow("id past int")
            << replaced(kSmall, "\"id\":1,", "\"id\":99999999999,") << false;
        QTest::newRow("negative id skipped") << replaced(kSmall, "\"id\":1,", "\"id\":-3,") << true;
        QTest::newRow("negative next id")
            << replaced(kSmall, "\"next_id\":2", "\"next_id\":-7") << true;
        QTest::newRow("empty path skipped") << replaced(kSmall, "\"a.py\"", "\"\"") << true;
        // Two records share id 1 under different paths. The reader passes both on, and the two
        // ways of loading must settle the clash alike.
        QTest::newRow("duplicate ids")
            << replaced(kSmall, "}],",
                        R"(},{"end":1,"id":1,"kind":"k","language":"","path":"b.py",)"
                        R"("start":1,"symbol":"","text":"other"}],)")
            << true;
        QTest::newRow("short escapes") << replaced(kSmall, "    x", R"(a\/b\b\f\r\"\\)") << true;
        QTest::newRow("unknown escape") << replaced(kSmall, "    x", R"(a\qb)") << false;
        QTest::newRow("lone high surrogate") << replaced(kSmall, "    x", R"(\ud83dx)") << false;
        QTest::newRow("lone low surrogate") << replaced(kSmall, "    x", R"(\ude00)") << false;
        // This escape is valid JSON, but the reader leaves it to the general way, as it does with
        // the noncharacter U+FFFF below.
        QTest::newRow("escaped NUL") << replaced(kSmall, "    x", R"(a\u0000b)") << false;
        QTest::newRow("short hex") << replaced(kSmall, "    x", R"(\u00e)") << false;
        QTest::newRow("raw control byte") << replaced(kSmall, "    x", "a\x01z") << false;
        QTest::newRow("DEL") << replaced(kSmall, "    x", "a\x7fz") << true;
        QTest::newRow("bad UTF-8") << replaced(kSmall, "    x", "a\xff") << false;
        // The two bytes would spell a slash in a longer form than UTF-8 allows. The next row
        // encodes U+D800, a surrogate, which UTF-8 forbids too.
        QTest::newRow("overlong UTF-8") << replaced(kSmall, "    x", "a\xc0\xaf") << false;
        QTest::newRow("UTF-8 surrogate") << replaced(kSmall, "    x", "a\xed\xa0\x80") << false;
        QTest::newRow("UTF-8 cut short") << replaced(kSmall, "    x", "a\xe6\xbc") << false;
        QTest::newRow("noncharacter") << replaced(kSmall, "    x", "a\xef\xbf\xbf") << false;
        QTest::newRow("four-byte UTF-8") << replaced(kSmall, "    x", "a\xf0\x9f\x98\x80") << true;
    }
    void sameStateBothWays()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, compact);
        QList<ChunkFileReader::Record> records;
        // A single range keeps splitting out of this test; the flag describes the form of the
        // bytes alone.
        QCOMPARE(readsCompact(json, 1, &records), compact);
        QCOMPARE(loadedState(json, true), loadedState(json, false));
    }

    // Records split into ranges anywhere read as one range reads them.
    void rangesReadAlike_data()
    {
        QTest::addColumn<int>("ranges");
        // There are 150 records, so 400 asks for more ranges than there are records to share out.
        for (int ranges : {2, 3, 7, 40, 400})
            QTest::addRow("%d ranges", ranges) << ranges;
    }
    void rangesReadAlike()
    {
        QFETCH(int, ranges);
        QJsonArray chunks;
        for (int i = 0; i < 150; ++i) {
            QJsonObject o;
            o["id"] = i * 3;
            o["path"] = QString("dir/f%1.cpp").arg(i % 17);
            o["start"] = i;
            o["end"] = i + 4;
            o["kind"] = "function";
            o["language"] = "cpp";
            // Every fifth symbol is nothing but the characters between two records, and the texts
            // below repeat whole false borders up to four times, which also varies the record
            // lengths.
            o["symbol"] = i % 5 == 0 ? QString("},{") : QString("sym%1").arg(i);
            o["text"] = QString::fromUtf8("x },{\"end\":%1 },{\"embedding\": \u00e9 \"q\"\n}")
                            .arg(i)
                            .repeated(1 + i % 4);
            // Two of three records have a vector. Its key sorts before "end", so real records
            // begin with either key and the reader must recognise both borders. The value only has
            // to survive as text; it is never used as a vector here.
            if (i % 3)
                o["embedding"] = QString("QUJD%1==").arg(i);
            chunks.append(o);
        }
        const QByteArray json = QJsonDocument(QJsonObject {{"chunks", chunks}, {"next_id", 500}})
                                    .toJson(QJsonDocument::Compact);
        QList<ChunkFileReader::Record> whole;
        QVERIFY(readsCompact(json, 1, &whole));
        QCOMPARE(whole.size(), chunks.size());
        ChunkFileReader reader;
        QVERIFY(reader.open(json, ranges));
        // Without this check the test could pass by comparing one range with itself, as the reader
        // may make fewer ranges than asked for.
        QVERIFY(reader.rangeCount() > 1);
        QList<ChunkFileReader::Record> split;
        QVERIFY(readsCompact(json, ranges, &split));
        // A record lost or read twice at a border would change the count; the comparison by index
        // below then also proves the order.
        QCOMPARE(split.size(), whole.size());
        for (qsizetype i = 0; i < whole.size(); ++i) {
            const ChunkFileReader::Record &a = whole.at(i);
            const ChunkFileReader::Record &b = split.at(i);
            QCOMPARE(b.id, a.id);
            QCOMPARE(b.chunk.path, a.chunk.path);
            QCOMPARE(b.chunk.start, a.chunk.start);
            QCOMPARE(b.chunk.end, a.chunk.end);
            QCOMPARE(b.chunk.kind, a.chunk.kind);
            QCOMPARE(b.chunk.language, a.chunk.language);
            QCOMPARE(b.chunk.symbol, a.chunk.symbol);
            QCOMPARE(b.chunk.text, a.chunk.text);
            QCOMPARE(b.embedding, a.embedding);
            // The source objects are checked as well, so a mistake made equally by both readings
            // is caught. A record without a vector gives an empty string here, and the reader must
            // leave its field empty too.
            const QJsonObject o = chunks.at(i).toObject();
            QCOMPARE(a.chunk.text, o["text"].toString());
            QCOMPARE(QString::fromLatin1(a.embedding), o["embedding"].toString());
        }
    }
};

QTEST_GUILESS_MAIN(ChunkLoadTest)
#include "tst_chunk_load.moc"
