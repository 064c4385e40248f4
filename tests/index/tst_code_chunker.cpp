/*
 * Pins down how a text is cut into line ranges with a kind and a symbol, and which language a path
 * is given. Table rows hold a path, a text and the expected chunks in a short written form, and
 * each resulting chunk is then checked against the source lines it claims to cover. Separate tests
 * take the edge cases: empty text, carriage returns, spans too long for one chunk, and one huge
 * line.
 */
#include "index/CodeChunker.h"

#include <QTest>

namespace {

// Numbered lines without a newline at the end, so the text splits into exactly the asked number of
// lines.
QString lines(int count, const QString &prefix = QStringLiteral("x"))
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out.append(prefix + QString::number(i));
    return out.join(QLatin1Char('\n'));
}

// "start-end kind symbol" per chunk, joined with "; ".
QString describe(const QList<CodeChunk> &chunks)
{
    QStringList out;
    // Windows and preambles have no symbol; trimming drops the blank that would be left after the
    // kind.
    for (const CodeChunk &c : chunks)
        out.append(QStringLiteral("%1-%2 %3 %4").arg(c.start).arg(c.end).arg(c.kind, c.symbol).trimmed());
    return out.join(QStringLiteral("; "));
}

} // namespace

class TestCodeChunker : public QObject
{
    Q_OBJECT
private slots:
    void chunks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("80 lines") << "a.txt" << lines(80) << "1-80 window";
        // Windows are 80 lines long and start 64 lines apart, at 1, 65 and 129, so neighbours
        // share 16 lines. Cutting stops with the window that reaches the last line, which is why
        // 80 lines give a single chunk.
        QTest::newRow("81 lines") << "a.txt" << lines(81) << "1-80 window; 65-81 window";
        QTest::newRow("145 lines") << "a.txt" << lines(145)
                                   << "1-80 window; 65-144 window; 129-145 window";
        // Splitting at newlines leaves an empty 81st line after the last one, and that is enough
        // for a second window.
        QTest::newRow("trailing newline is a line") << "a.txt" << lines(80) + "\n"
                                                    << "1-80 window; 65-81 window";
        QTest::newRow("python without declarations") << "a.py" << lines(3) << "1-3 window";

        QTest::newRow("import preamble")
            << "a.py" << "import os\nimport sys\n\nfrom x import y\ndef run():\n    pass"
            << "1-4 preamble; 5-6 function run";
        QTest::newRow("blank lines make no preamble")
            << "a.py" << "\n\n  \n\t\ndef run():\n    pass" << "5-6 function run";

        {
            QStringList py(40, QStringLiteral("    x = 1"));
            py[0] = QStringLiteral("class Box:");
            py[2] = QStringLiteral("    def open(self):");
            py[19] = QStringLiteral("    async def close(self):");
            QTest::newRow("python class with methods")
                << "box.py" << py.join('\n')
                << "1-40 class Box; 3-19 function open; 20-40 function close";
        }

        QTest::newRow("return statement opens a function")
            << "a.cpp" << "int f()\n{\n    return compute(x);\n}"
            << "1-2 function f; 3-4 function compute";
        QTest::newRow("else if opens a function")
            << "a.c" << "void g(int x)\n{\n    if (x) {}\n    else if (y) {}\n}"
            << "1-3 function g; 4-5 function if";
        // Neither line has a type or other word in front of the name, so both stay in the preamble
        // of the function that follows.
        QTest::newRow("a call or a brace at line start opens none")
            << "a.c" << "compute(x);\n} foo(y);\nvoid h(void)\n{}"
            << "1-2 preamble; 3-4 function h";
        QTest::newRow("one line opens a class and a function, class first")
            << "a.hpp" << "struct Point make(int x);\nint z;"
            << "1-2 class Point; 1-2 function make";
        QTest::newRow("template class")
            << "a.hpp" << "template <typename T>\nclass Vec {};" << "1-1 preamble; 2-2 class Vec";

        QTest::newRow("exported arrow function takes group 2")
            << "h.ts" << "export const handler = () => {\n  return 1;\n};"
            << "1-3 function handler";
        QTest::newRow("script function and class")
            << "h.js" << "export default class App {}\nasync function boot() {}"
            << "1-2 class App; 2-2 function boot";

        QTest::newRow("declarations after tabs and blanks")
            << "a.h" << "int a;\n\t \tenum class Mode { On };\n \tstatic void _start_up (void);\n\tx = 2;"
            << "1-1 preamble; 2-4 class Mode; 3-4 function _start_up";
        QTest::newRow("script variables")
            << "v.js" << "// top\nlet first = 1;\n  var second=2;\nconst third\n= 3;"
            << "1-1 preamble; 2-2 function first; 3-5 function second";
        QTest::newRow("indented heading")
            << "R.md" << "text\n \t### Deep one\nbody" << "1-1 preamble; 2-3 section Deep one";
        QTest::newRow("markdown section")
            << "README.md" << "intro\n## Setup steps\nrun it\n#word\nmore"
            << "1-1 preamble; 2-5 section Setup steps";
        // Without a blank after the hash there is no heading, and a text with no declarations is
        // cut into windows instead of becoming a preamble.
        QTest::newRow("markdown hash without space")
            << "README.md" << "#word\ntext" << "1-2 window";

        QTest::newRow("upper-case KT uses the shared family")
            << "Main.KT" << "class Main {\n}" << "1-2 class Main";
        QTest::newRow("upper-case TXT is windowed")
            << "NOTES.TXT" << "class Main {\n}" << "1-2 window";
    }

    void chunks()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QList<CodeChunk> got = CodeChunker::chunkFile(path, text);
        QCOMPARE(describe(got), expected);
        // Line numbers count from 1 and include both ends: a chunk 65-81 is 17 lines taken from
        // index 64.
        const QStringList all = text.split('\n');
        for (const CodeChunk &c : got) {
            QCOMPARE(c.path, path);
            QCOMPARE(c.language, CodeChunker::languageForPath(path));
            QCOMPARE(c.text, all.mid(c.start - 1, c.end - c.start + 1).join('\n'));
        }
    }

    void emptyText()
    {
        // Even an empty text counts as one empty line, so callers get a chunk 1-1 and not an empty
        // list.
        const QList<CodeChunk> got = CodeChunker::chunkFile(QStringLiteral("a.py"), QString());
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].kind, QStringLiteral("window"));
        QCOMPARE(got[0].start, 1);
        QCOMPARE(got[0].end, 1);
        QCOMPARE(got[0].text, QString());
    }

    void carriageReturnStays()
    {
        // Lines are split at the newline alone, so the carriage return stays in the chunk and the
        // text matches the file.
        const QList<CodeChunk> got = CodeChunker::chunkFile(QStringLiteral("a.txt"),
                                                            QStringLiteral("a\r\nb"));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].text, QStringLiteral("a\r\nb"));
    }

    void longSpanIsCutIntoPieces()
    {
        // 50 characters plus the newline: the total reaches 4029 on line 79.
        QStringList src(100, QString(50, QLatin1Char('y')));
        src[0] = QStringLiteral("def big():") + QString(40, QLatin1Char(' '));
        const QList<CodeChunk> got = CodeChunker::chunkFile(QStringLiteral("a.py"), src.join('\n'));
        QCOMPARE(describe(got), QStringLiteral("1-79 function big; 80-100 function big"));
    }

    void blankTailPieceIsDropped()
    {
        QStringList src(90, QString());
        src[0] = QStringLiteral("def big():") + QString(40, QLatin1Char(' '));
        for (int i = 1; i < 79; ++i)
            src[i] = QString(50, QLatin1Char('y'));
        const QList<CodeChunk> got = CodeChunker::chunkFile(QStringLiteral("a.py"), src.join('\n'));
        QCOMPARE(describe(got), QStringLiteral("1-79 function big"));
    }

    // The suffix is compared in lower case. Known ones map to a family name, unknown ones such as
    // txt and hxx are returned as they are, and a dot in a directory name does not count as a
    // suffix.
    void languageForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("language");
        QTest::newRow("TXT") << "dir/NOTES.TXT" << "txt";
        QTest::newRow("KT") << "App.KT" << "java";
        QTest::newRow("hxx") << "a.hxx" << "hxx";
        QTest::newRow("h") << "src/a.h" << "cpp";
        QTest::newRow("no suffix") << "dir.d/Makefile" << "";
        QTest::newRow("tsx") << "a.tsx" << "typescript";
        QTest::newRow("mdc") << "rules.mdc" << "markdown";
        QTest::newRow("proto") << "a.proto" << "protobuf";
    }

    void languageForPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, language);
        QCOMPARE(CodeChunker::languageForPath(path), language);
    }

    void longSingleLineFinishes()
    {
        // A minified line of 200 KB must not stall the declaration patterns.
        QString line;
        while (line.size() < 200 * 1024)
            line += QStringLiteral("int a_%1 = call(b, c) * d; struct s x y z ").arg(line.size());
        const QList<CodeChunk> got = CodeChunker::chunkFile(QStringLiteral("min.c"), line);
        QVERIFY(!got.isEmpty());
        QCOMPARE(got.first().start, 1);
        QCOMPARE(got.last().end, 1);
    }
};

QTEST_GUILESS_MAIN(TestCodeChunker)
#include "tst_code_chunker.moc"
