/*
 * Checks the matching and splicing layer of the patch engine, from single characters up to whole
 * patches. The slots climb in that order: folding and trimming of text, the search for context
 * lines, the splicing of chunks into a file, the conversion of line ends, and last a patch of
 * thirty hunks. Expected values come from outside the engine where possible: a second folding
 * table, QString::replace, and Python for Unicode composition. The Python answers are fetched once
 * in initTestCase and kept in a member, so if that run fails, QTest skips the rest of the class.
 */
#include "tools/edit/ApplyPatchEngine.h"
#include "tools/edit/ApplyPatchEngineInternal.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using ApplyPatchEngine::Chunk;

// splice_data and splice pass a list of chunks through a test column, which needs the list type
// registered as a metatype. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<ApplyPatchEngine::Chunk>)

namespace {

// Takes a whole code point, not a UTF-16 unit, so that values beyond U+FFFF work: u(0x1F600)
// returns a string of size 2, a surrogate pair.
QString u(char32_t cp)
{
    return QString::fromUcs4(&cp, 1);
}

// origIndex counts lines of the original text from 0, so chunk(1, {"b"}, {"q"}) on "a\nb" deletes
// the second line.
Chunk chunk(int origIndex, const QStringList &del, const QStringList &ins)
{
    Chunk c;
    c.origIndex = origIndex;
    c.delLines = del;
    c.insLines = ins;
    return c;
}

// The folding table, written out independently of the engine.
QString foldLikeTable(const QString &text)
{
    // Each row swaps one UTF-16 unit for another, so the length of the text is kept. No target is
    // also a source, so the order of the rows has no effect.
    static const QList<QPair<char16_t, char16_t>> rows = {
        {0x2010, '-'}, {0x2011, '-'}, {0x2012, '-'}, {0x2013, '-'}, {0x2014, '-'},
        {0x2212, '-'}, {0x201C, '"'}, {0x201D, '"'}, {0x201E, '"'}, {0x00AB, '"'},
        {0x00BB, '"'}, {0x2018, '\''}, {0x2019, '\''}, {0x201B, '\''}, {0x00A0, ' '},
        {0x202F, ' '},
    };
    QString out = text;
    for (const auto &row : rows)
        out.replace(QChar(row.first), QChar(row.second));
    return out;
}

// Used twice: initTestCase sends these texts to Python, and nfcMatchesPython_data turns the same
// list into rows. A row added here is therefore covered on both sides without further work.
QList<QPair<const char *, QString>> nfcRows()
{
    // Some rows change in ways other than joining a letter and its mark. U+0958 comes out of NFC
    // as two code points, since it is excluded from composition, and U+212B becomes U+00C5. The
    // row with quotes needs composition and folding together: its result has an e acute between
    // two straight quotes, then a plain space and a hyphen.
    return {
        {"e acute composed", u(0xE9)},
        {"e plus combining acute", "e" + u(0x301)},
        {"stacked marks, below first", "a" + u(0x323) + u(0x302)},
        {"stacked marks, above first", "a" + u(0x302) + u(0x323)},
        {"three marks on o", "o" + u(0x31B) + u(0x323) + u(0x302)},
        {"angstrom sign", u(0x212B)},
        {"A ring decomposed", "A" + u(0x30A)},
        {"greek with breathing and perispomeni", u(0x3B1) + u(0x314) + u(0x342)},
        {"hangul jamo LV", u(0x1100) + u(0x1161)},
        {"hangul jamo LVT", u(0x1100) + u(0x1161) + u(0x11A8)},
        {"hangul LV plus T", u(0xAC00) + u(0x11A8)},
        {"hangul syllables", u(0xD55C) + u(0xAE00)},
        {"devanagari composition exclusion", u(0x958)},
        {"cjk compatibility ideograph", u(0xF900)},
        {"musical symbol beyond the BMP", u(0x1D15E)},
        {"emoji", "ok " + u(0x1F600)},
        {"long s with dot below", u(0x1E9B) + u(0x323)},
        {"quotes around decomposed word",
         u(0x201C) + "cafe" + u(0x301) + u(0x201D) + u(0xA0) + u(0x2013)},
        {"plain ascii", "int main() { return 0; }"},
    };
}

} // namespace

// initTestCase stands last among the slots but runs first, because QTest picks it by its name. A
// slot ending in _data fills the rows for the slot of the same name without the suffix.
class TestApplyPatchMatching : public QObject
{
    Q_OBJECT
private slots:
    void foldedCharacters_data()
    {
        QTest::addColumn<int>("from");
        // In rows with folded set to false this is the ASCII character that the text must not turn
        // into.
        QTest::addColumn<QString>("lookalike");
        QTest::addColumn<bool>("folded");
        QTest::newRow("U+2010 hyphen") << 0x2010 << "-" << true;
        QTest::newRow("U+2011 non-breaking hyphen") << 0x2011 << "-" << true;
        QTest::newRow("U+2012 figure dash") << 0x2012 << "-" << true;
        QTest::newRow("U+2013 en dash") << 0x2013 << "-" << true;
        QTest::newRow("U+2014 em dash") << 0x2014 << "-" << true;
        QTest::newRow("U+2212 minus") << 0x2212 << "-" << true;
        QTest::newRow("U+201C left double quote") << 0x201C << "\"" << true;
        QTest::newRow("U+201D right double quote") << 0x201D << "\"" << true;
        QTest::newRow("U+201E low double quote") << 0x201E << "\"" << true;
        QTest::newRow("U+00AB left guillemet") << 0x00AB << "\"" << true;
        QTest::newRow("U+00BB right guillemet") << 0x00BB << "\"" << true;
        QTest::newRow("U+2018 left single quote") << 0x2018 << "'" << true;
        QTest::newRow("U+2019 right single quote") << 0x2019 << "'" << true;
        QTest::newRow("U+201B reversed single quote") << 0x201B << "'" << true;
        QTest::newRow("U+00A0 no-break space") << 0x00A0 << " " << true;
        QTest::newRow("U+202F narrow no-break space") << 0x202F << " " << true;
        // Neighbours that look alike but are left alone.
        QTest::newRow("U+2015 horizontal bar") << 0x2015 << "-" << false;
        QTest::newRow("U+201A low single quote") << 0x201A << "'" << false;
        QTest::newRow("U+2039 single angle quote") << 0x2039 << "'" << false;
        QTest::newRow("U+203A single angle quote") << 0x203A << "'" << false;
        QTest::newRow("U+2009 thin space") << 0x2009 << " " << false;
        QTest::newRow("U+3000 ideographic space") << 0x3000 << " " << false;
    }

    void foldedCharacters()
    {
        QFETCH(int, from);
        QFETCH(QString, lookalike);
        QFETCH(bool, folded);
        const QString line = "x" + u(char32_t(from)) + "y";
        const QString plain = "x" + lookalike + "y";
        // These characters are already in NFC form, so a difference between input and output can
        // come from folding alone.
        QCOMPARE(ApplyPatchEngine::fuzzNormalize(line), folded ? plain : line);
        // A folded character matches its plain form in the exact pass, even
        // where the same line with extra trailing space comes first.
        const QStringList file = {plain + " ", line};
        QCOMPARE(ApplyPatchEngine::findContext(file, {plain}, 0), folded ? 1 : 0);
        // Without the spare line there is nothing to fall back on, so an unfolded lookalike gives
        // -1 in all the passes.
        QCOMPARE(ApplyPatchEngine::findContext({line}, {plain}, 0), folded ? 0 : -1);
    }

    void foldKeepsCaseAndInnerSpace()
    {
        // Runs of inner space have to survive here, or the search would accept "a b" for "a  b",
        // which a row of findContext_data rules out.
        QCOMPARE(ApplyPatchEngine::fuzzNormalize("A  b\tC"), QString("A  b\tC"));
        // NFC only: compatibility forms (the fi ligature) stay.
        QCOMPARE(ApplyPatchEngine::fuzzNormalize(u(0xFB01)), u(0xFB01));
    }

    void trimEnd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces and tab") << "  a b \t " << "  a b";
        // Trimming knows more white space than folding does: U+3000 is removed at the end of a
        // line, though it stays as it is between two letters.
        QTest::newRow("no-break and ideographic") << "a" + u(0xA0) + u(0x3000) << "a";
        QTest::newRow("line separator") << "a" + u(0x2028) << "a";
        // A line of nothing but white space shrinks to an empty string, a stray carriage return
        // included.
        QTest::newRow("only white") << " \t\r" << "";
        QTest::newRow("nothing to trim") << "a" << "a";
    }

    void trimEnd()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ApplyPatchEngine::trimEnd(text), expected);
    }

    void findContext_data()
    {
        // The expected value is the 0-based index of the first line of the matching window, or -1.
        // The search makes up to three passes: folded text as it stands, then without trailing
        // white space, then without white space at both ends. A pass covers the whole range from
        // start before a looser one begins.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("context");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("expected");

        QTest::newRow("en dash against hyphen")
            << QStringList{"a", "x " + u(0x2013) + " y"} << QStringList{"x - y"} << 0 << 1;
        QTest::newRow("curly quotes against straight")
            << QStringList{"s = " + u(0x201C) + "it" + u(0x2019) + "s" + u(0x201D)}
            << QStringList{"s = \"it's\""} << 0 << 0;
        // Both sides are normalized, so it makes no difference whether the file or the patch holds
        // the decomposed form.
        QTest::newRow("composed against decomposed")
            << QStringList{"caf" + u(0xE9)} << QStringList{"cafe" + u(0x301)} << 0 << 0;
        // U+2009 is not in the folding table, and trimming does not reach it in the middle of a
        // line.
        QTest::newRow("thin space against space")
            << QStringList{"a" + u(0x2009) + "b"} << QStringList{"a b"} << 0 << -1;
        QTest::newRow("trailing spaces and tab in file")
            << QStringList{"x", "foo  ", "bar\t"} << QStringList{"foo", "bar"} << 0 << 1;
        QTest::newRow("trailing space in context")
            << QStringList{"foo"} << QStringList{"foo "} << 0 << 0;
        // The indented copy comes first, but indentation counts only in the last pass.
        QTest::newRow("indentation only in pass 3")
            << QStringList{"  foo", "x", "foo \t", "x"} << QStringList{"foo"} << 0 << 2;
        // White space is trimmed line by line. The two lines need not be indented by the same
        // amount or with the same characters: four spaces and a tab both pass.
        QTest::newRow("indentation matches when nothing else does")
            << QStringList{"x", "    foo", "\tbar"} << QStringList{"foo", "bar"} << 0 << 1;
        QTest::newRow("inner difference never matches")
            << QStringList{"a  b"} << QStringList{"a b"} << 0 << -1;
        // The start comes back unchanged, with no limit at the size of the file: 7 for a file of
        // one line.
        QTest::newRow("empty context returns start")
            << QStringList{"a"} << QStringList{} << 7 << 7;
        QTest::newRow("empty context keeps a negative start")
            << QStringList{"a"} << QStringList{} << -3 << -3;
        QTest::newRow("context longer than file")
            << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << 0 << -1;
        // Two limits meet here. A check that only compared -5 + 3 with the file size of 2 would
        // let the search begin and read outside the list.
        QTest::newRow("context longer than file, negative start")
            << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << -5 << -1;
        QTest::newRow("negative start searches from 0")
            << QStringList{"a", "b"} << QStringList{"a", "b"} << -5 << 0;
        QTest::newRow("match before start is not found")
            << QStringList{"a", "b"} << QStringList{"a"} << 1 << -1;
        QTest::newRow("start past the end")
            << QStringList{"a", "b"} << QStringList{"a"} << 9 << -1;
        QTest::newRow("window of several lines")
            << QStringList{"a", "b", "a", "c"} << QStringList{"a", "c"} << 0 << 2;
        // The last window that fits starts at 3 - 2 = 1, so a loop that stopped one step early
        // would miss it. The empty last line is what a text ending in a line feed leaves after
        // splitting.
        QTest::newRow("window at the very end")
            << QStringList{"a", "b", ""} << QStringList{"b", ""} << 0 << 1;
    }

    void findContext()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, context);
        QFETCH(int, start);
        QFETCH(int, expected);
        QCOMPARE(ApplyPatchEngine::findContext(lines, context, start), expected);
    }

    void exactFarBeatsTolerantNear()
    {
        QStringList lines;
        for (int i = 0; i < 60; ++i)
            lines << QString("line %1").arg(i);
        lines[10] = "target line  ";
        lines[40] = "target line";
        QCOMPARE(ApplyPatchEngine::findContext(lines, {"target line"}, 0), 40);
        // From past 40 only the tolerant copy could match, and it lies before.
        QCOMPARE(ApplyPatchEngine::findContext(lines, {"target line"}, 41), -1);
        QCOMPARE(ApplyPatchEngine::findContext(lines, {"target line"}, 11), 40);
        // With the exact copy gone, the second pass starts again from the given start and now
        // returns the nearer line.
        lines[40] = "other";
        QCOMPARE(ApplyPatchEngine::findContext(lines, {"target line"}, 0), 10);
    }

    // Python's unicodedata is the independent reference for composition.
    void nfcMatchesPython_data()
    {
        QTest::addColumn<QString>("text");
        for (const auto &row : nfcRows())
            QTest::newRow(row.first) << row.second;
    }

    void nfcMatchesPython()
    {
        QFETCH(QString, text);
        // Checked first because value() gives an empty string for a missing key, and the
        // comparison below would then show a confusing difference.
        QVERIFY2(m_pythonNfc.contains(text), "python3 gave no answer for this row");
        // Python only composes, so its answer is folded here with the test's own table before the
        // two are compared.
        QCOMPARE(ApplyPatchEngine::fuzzNormalize(text), foldLikeTable(m_pythonNfc.value(text)));
    }

    void splice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Chunk>>("chunks");
        // The result is a list of lines, and an empty last entry means that the joined text ends
        // with a line feed.
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty text plus two lines")
            << QString() << QList<Chunk>{chunk(0, {}, {"a", "b"})}
            << QStringList{"a", "b", ""};
        QTest::newRow("replace one line")
            << "a\nb\nc" << QList<Chunk>{chunk(1, {"b"}, {"B1", "B2"})}
            << QStringList{"a", "B1", "B2", "c"};
        QTest::newRow("descending order")
            << "a\nb\nc\nd"
            << QList<Chunk>{chunk(3, {"d"}, {"D"}), chunk(0, {"a"}, {"A"})}
            << QStringList{"A", "b", "c", "D"};
        // "a\nb\n" splits into three lines, the last one empty, so index 3 lies behind that empty
        // line. The new line ends up last and the text no longer ends with a line feed.
        QTest::newRow("origIndex equal to n, trailing line feed")
            << "a\nb\n" << QList<Chunk>{chunk(3, {}, {"z"})}
            << QStringList{"a", "b", "", "z"};
        QTest::newRow("equal origIndex keeps patch order")
            << "a\nb" << QList<Chunk>{chunk(1, {}, {"p"}), chunk(1, {"b"}, {"q"})}
            << QStringList{"a", "p", "q"};
        // Only the number of deleted lines counts at this stage. One line goes from index 1
        // whatever text the chunk holds, so the position must have been settled before.
        QTest::newRow("deleted lines are not compared")
            << "a\nb\nc" << QList<Chunk>{chunk(1, {"something else"}, {})}
            << QStringList{"a", "c"};
        QTest::newRow("no chunks") << "a\n" << QList<Chunk>{} << QStringList{"a", ""};
    }

    void splice()
    {
        QFETCH(QString, text);
        QFETCH(QList<Chunk>, chunks);
        QFETCH(QStringList, expected);
        // The parser is built from an empty argument and is const, so the result depends on the
        // text and the chunks passed to applyPatch.
        const ApplyPatchEngine::Parser parser({});
        QCOMPARE(parser.applyPatch(text, chunks), expected);
    }

    void spliceIntoEmptyEndsWithLineFeed()
    {
        const ApplyPatchEngine::Parser parser({});
        const QStringList out = parser.applyPatch(QString(), {chunk(0, {}, {"a", "b"})});
        QCOMPARE(ApplyPatchEngine::joinWithEol(out.join('\n'), "\n"), QString("a\nb\n"));
    }

    void lineEnds_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("lf");
        // The first CR stands alone and the second belongs to the LF, so there are two breaks and
        // not three.
        QTest::newRow("CR CR LF") << "a\r\r\nb" << "a\n\nb";
        QTest::newRow("lone CR") << "a\rb" << "a\nb";
        QTest::newRow("CR LF") << "a\r\nb\r\n" << "a\nb\n";
        // U+2028 and U+0085 count as ordinary content, although Unicode treats them as line
        // breaks.
        QTest::newRow("other breaks untouched") << "a" + u(0x2028) + "b" + u(0x85)
                                                << "a" + u(0x2028) + "b" + u(0x85);
    }

    void lineEnds()
    {
        QFETCH(QString, input);
        QFETCH(QString, lf);
        QCOMPARE(ApplyPatchEngine::toLf(input), lf);
    }

    void joinWithEol_data()
    {
        QTest::addColumn<QString>("eol");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CR LF") << "\r\n" << "a\r\nb\r\n";
        QTest::newRow("LF") << "\n" << "a\nb\n";
        QTest::newRow("empty") << "" << "a\nb\n";
    }

    void joinWithEol()
    {
        QFETCH(QString, eol);
        QFETCH(QString, expected);
        QCOMPARE(ApplyPatchEngine::joinWithEol("a\nb\n", eol), expected);
    }

    // Long texts with many breaks, and breaks at both ends, convert as QString::replace
    // converts them.
    void lineEndsOfLongTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("many CR LF") << QString("line\r\n").repeated(5000);
        // Converts to "\n\nx\n\n": a CR LF pair and a lone CR in front, then a lone LF and a lone
        // CR at the very end, where no next unit can be looked at.
        QTest::newRow("breaks at both ends") << "\r\n\rx\n\r";
        // The fixed seed gives the same texts in each run, so a failing row such as "random 3" can
        // be repeated.
        QRandomGenerator rng(31);
        for (int row = 0; row < 8; ++row) {
            QString text;
            // n is drawn once, in the loop head. Drawing it in the condition would change the
            // length at each step and use up the generator differently.
            for (int i = 0, n = rng.bounded(6000); i < n; ++i) {
                const int r = rng.bounded(6);
                text += r == 0 ? u'\r' : r == 1 ? u'\n' : u'x';
            }
            QTest::addRow("random %d", row) << text;
        }
    }

    void lineEndsOfLongTexts()
    {
        QFETCH(QString, text);
        QString lf = text;
        // Pairs have to go before single CRs. In the other order "\r\n" would become "\n\n".
        lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        lf.replace(u'\r', u'\n');
        QCOMPARE(ApplyPatchEngine::toLf(text), lf);
        // Built from lf, which holds no CR any more, so no break can turn into "\r\r\n".
        QString crlf = lf;
        crlf.replace(u'\n', QStringLiteral("\r\n"));
        QCOMPARE(ApplyPatchEngine::joinWithEol(lf, "\r\n"), crlf);
    }

    // Many hunks and anchors make the matcher index the file's lines; every hunk must
    // still land where it lands on its own, and anchors that name nothing change nothing.
    void manyHunksLandAsAlone_data()
    {
        QTest::addColumn<bool>("trailingSpace");
        // The count applies to each hunk, so 40 puts 30 * 40 = 1200 anchors into the patch.
        QTest::addColumn<int>("unmatchedAnchors");
        QTest::addColumn<bool>("matchingAnchors"); // each hunk names a line just above it
        QTest::newRow("exact") << false << 0 << false;
        QTest::newRow("trailing white space in the file") << true << 0 << false;
        QTest::newRow("unmatched anchors between hunks") << false << 40 << false;
        QTest::newRow("both") << true << 40 << false;
        QTest::newRow("matching anchors") << false << 0 << true;
        QTest::newRow("matching anchors, trailing white space") << true << 5 << true;
    }

    void manyHunksLandAsAlone()
    {
        QFETCH(bool, trailingSpace);
        QFETCH(int, unmatchedAnchors);
        QFETCH(bool, matchingAnchors);
        constexpr int kLines = 300;
        constexpr int kHunks = 30;
        QStringList file;
        for (int i = 0; i < kLines; ++i)
            file << QStringLiteral("line %1").arg(i) + (trailingSpace ? "  " : "");
        const QString text = file.join('\n') + '\n';

        QStringList patch {"*** Begin Patch", "*** Update File: f.txt"};
        QString expected = text;
        for (int k = 0; k < kHunks; ++k) {
            const int at = 5 + k * 9;
            QStringList hunk {"@@"};
            for (int i = at - 2; i <= at + 2; ++i) {
                const QString line = QStringLiteral("line %1").arg(i);
                // The deleted line is copied from the file with its trailing spaces, while context
                // lines are written without them. In the rows with trailing space a hunk can
                // therefore match only in a tolerant pass.
                hunk << (i == at ? "-" + file.at(i) : " " + line);
                if (i == at)
                    hunk << QStringLiteral("+changed %1").arg(k);
            }
            const QString alone = QStringList({"*** Begin Patch", "*** Update File: f.txt"})
                                      .join('\n')
                + '\n' + hunk.join('\n') + "\n*** End Patch";
            // Each hunk is applied to the result of the one before. A hunk swaps one line for one,
            // so later line positions stay valid and expected ends as the text after all thirty
            // steps.
            const ApplyPatchEngine::Result one = ApplyPatchEngine::apply(alone, expected);
            QVERIFY2(one.ok, qPrintable(one.message));
            expected = one.newText;
            for (int a = 0; a < unmatchedAnchors; ++a)
                patch << QStringLiteral("@@ nothing like this %1").arg(k * 100 + a);
            if (matchingAnchors)
                patch << QStringLiteral("@@ line %1").arg(at - 3);
            patch << hunk;
        }
        patch << "*** End Patch";
        const ApplyPatchEngine::Result all = ApplyPatchEngine::apply(patch.join('\n'), text);
        QVERIFY2(all.ok, qPrintable(all.message));
        QCOMPARE(all.newText, expected);
    }

    void initTestCase()
    {
        // All rows go to the interpreter in one run, as JSON with \u escapes.
        QJsonArray inputs;
        for (const auto &row : nfcRows())
            inputs.append(row.second);
        // json.dumps escapes non-ASCII characters by default, so the answer does not depend on the
        // output encoding of the interpreter.
        const QByteArray script =
            "import sys, json, unicodedata\n"
            "data = json.load(sys.stdin)\n"
            "print(json.dumps([unicodedata.normalize('NFC', s) for s in data]))\n";
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            "/usr/bin/python3", {"-c", QString::fromUtf8(script)},
            QJsonDocument(inputs).toJson(QJsonDocument::Compact));
        QVERIFY2(run.started && !run.timedOut && run.exitCode == 0, run.err.constData());
        const QJsonArray outputs = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(outputs.size(), inputs.size());
        // The script keeps the order of the list, so equal positions belong together. The size
        // check above protects this pairing.
        for (qsizetype i = 0; i < inputs.size(); ++i)
            m_pythonNfc.insert(inputs.at(i).toString(), outputs.at(i).toString());
    }

private:
    // Maps the original text to its NFC form. Filled in initTestCase and only read afterwards.
    QHash<QString, QString> m_pythonNfc;
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestApplyPatchMatching)
#include "tst_apply_patch_matching.moc"
