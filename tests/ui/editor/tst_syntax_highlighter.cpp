// The highlighter on bare documents: languages by file name, the formats each rule and
// comment routine leaves, block states, the long-line limit and the theme's colours.

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QInputMethodEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Counts the lines it formats, and keeps their texts when asked.
class CountingHighlighter : public CodeSyntaxHighlighter
{
public:
    using CodeSyntaxHighlighter::CodeSyntaxHighlighter;
    // Goes up by one per highlightBlock call, so it counts passes, not distinct lines: a line
    // formatted twice adds two. Tests compare it before and after an action, or reset it to 0
    // first.
    int calls = 0;
    // Off at first, so that a test can turn it on after an edit has returned and collect only the
    // lines formatted later.
    bool keepTexts = false;
    QStringList texts;

protected:
    // Counts first and then hands the line on, so the base class still sets the formats and the
    // state. A colouring path that did not go through this virtual call would escape both the
    // count and the texts.
    void highlightBlock(const QString &text) override
    {
        ++calls;
        if (keepTexts)
            texts << text;
        CodeSyntaxHighlighter::highlightBlock(text);
    }
};

// Lines of code without a closing marker but one near the end, so "/*" near the top turns
// nearly every later line into comment; every line's text is its own.
QString uncommentedCode(int lines)
{
    QStringList out;
    for (int i = 0; i < lines; ++i) {
        if (i == lines - 200)
            out << QStringLiteral("end %1 */ 5").arg(i);
        else if (i == lines - 100)
            out << QStringLiteral("long %1 ").arg(i) + QString(4001, QLatin1Char('x'));
        else if (i % 3 == 0)
            out << QStringLiteral("// note %1 \"%2\"").arg(i).arg(i % 10);
        else
            out << QStringLiteral("  int v%1 = f(%2); 'c' 4.5").arg(i).arg(i % 7);
    }
    return out.join(QLatin1Char('\n'));
}

// Whether every line holds the formats and state a document with the same text, coloured
// whole, holds; the first line that differs in `*line`.
bool colouredLikeWhole(QTextDocument *document, int *line)
{
    // The text goes in before the highlighter exists, so setLanguage colours a document that is
    // already full. The layout is of the same kind as the one the tests give their own document.
    QTextDocument reference;
    reference.setDocumentLayout(new QPlainTextDocumentLayout(&reference));
    reference.setPlainText(document->toPlainText());
    (new CodeSyntaxHighlighter(&reference, UiTestKit::app()->themeManager()))->setLanguage(CodeSyntaxHighlighter::Cpp);
    *line = -1;
    if (reference.blockCount() != document->blockCount())
        return false;
    for (QTextBlock a = document->firstBlock(), b = reference.firstBlock(); a.isValid();
         a = a.next(), b = b.next()) {
        // The state is compared as well as the ranges, because two lines can look alike while only
        // one of them leaves a block comment open for the line after it.
        if (a.userState() != b.userState() || a.layout()->formats() != b.layout()->formats()) {
            *line = a.blockNumber();
            return false;
        }
    }
    return true;
}

// One letter per character: k keyword, S string or type (the strong colour), c comment,
// n number, f call, '.' nothing.
QString codes(const QTextBlock &block)
{
    // The palette is read now, not when the text was coloured, so the theme must not have changed
    // in between without a recolouring; otherwise the colours match nothing and come out as
    // question marks.
    const BrandPalette palette = BrandPalette::current();
    const bool dark = BrandPalette::isDark();
    QString out(block.text().size(), QLatin1Char('.'));
    const auto ranges = block.layout()->formats();
    for (const QTextLayout::FormatRange &range : ranges) {
        const QColor color = range.format.foreground().color();
        // A range whose colour fits no known kind shows as a question mark instead of vanishing
        // into the dots, so an unexpected format fails the comparison.
        QChar code = QLatin1Char('?');
        // The order of the tests matters. Comments are known by italics and colour together, and
        // keywords by weight before the strong colour is tried: outside dark themes a keyword has
        // that same strong colour and would otherwise be read as S.
        if (range.format.fontItalic() && color == palette.textMuted)
            code = QLatin1Char('c');
        else if (range.format.fontWeight() == 600 && color == (dark ? palette.textSecondary : palette.textStrong))
            code = QLatin1Char('k');
        else if (color == palette.textStrong)
            code = QLatin1Char('S');
        else if (color == palette.success)
            code = QLatin1Char('n');
        else if (color == palette.accent)
            code = QLatin1Char('f');
        // Ranges are painted in list order, a later one over an earlier one. The second bound
        // keeps a range that reaches past the block's text from writing outside the string.
        for (int i = range.start; i < range.start + range.length && i < out.size(); ++i)
            out[i] = code;
    }
    return out;
}

// A document with a counting highlighter, built in the order a line-by-line colouring needs:
// layout, highlighter, language, and the text last. The text then arrives as a change to a
// document that is already watched, and results can be read as soon as the constructor returns.
struct Highlighted
{
    QTextDocument document;
    CountingHighlighter *highlighter = nullptr;

    Highlighted(CodeSyntaxHighlighter::Language language, const QString &text)
    {
        // A document reports its changes only once it has a layout.
        document.documentLayout();
        highlighter = new CountingHighlighter(&document, UiTestKit::app()->themeManager());
        highlighter->setLanguage(language);
        document.setPlainText(text);
    }
    // Gives one string per block, as long as the block's text, so an expected value can be written
    // column by column under the source line.
    QStringList lineCodes() const
    {
        QStringList out;
        for (QTextBlock b = document.firstBlock(); b.isValid(); b = b.next())
            out << codes(b);
        return out;
    }
    // A state of -1 is Qt's value for a block whose state was never set. The C++ and CSS rows show
    // 0 for a line that ends outside a block comment, and C++ gives 1 for a line that ends inside
    // one.
    QList<int> states() const
    {
        QList<int> out;
        for (QTextBlock b = document.firstBlock(); b.isValid(); b = b.next())
            out << b.userState();
        return out;
    }
};

// Runs the event loop once after the change, so that whatever the new mode has queued is delivered
// before the caller builds a document or reads colours.
void setTheme(AppSettings::ThemeMode mode)
{
    UiTestKit::settings()->setThemeMode(mode);
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row of
// that table. Expected formats are written as the letters of codes(), while the colour tests
// compare the hex names themselves.
class TestSyntaxHighlighter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test and again before every data row, so a theme set by one
    // row does not reach the next. Tests that need another theme set it themselves afterwards.
    void init() { setTheme(AppSettings::Dark); }

    void languageFromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("language");
        using H = CodeSyntaxHighlighter;
        // The rows fix how a name is read. Extensions ignore case (main.CPP is C++), but
        // CMakeLists.txt must match exactly, so cmakelists.txt gives None. Only the last extension
        // counts, as in page.canvas.tsx, and a directory called dir.cpp does not lend its
        // extension to file.txt.
        const struct
        {
            const char *path;
            H::Language language;
        } rows[] = {{"main.CPP", H::Cpp},        {"x.HPP", H::Cpp},
                    {"a.H", H::Cpp},              {"b.c", H::Cpp},
                    {"Makefile", H::None},        {"x.hh", H::None},
                    {"CMakeLists.txt", H::CMake}, {"cmakelists.txt", H::None},
                    {"notes.markdown", H::Markdown}, {"style.qss", H::Css},
                    {"page.canvas.tsx", H::JavaScript}, {"a.cjs", H::None},
                    {"a.jsonc", H::None},         {"a.json", H::Json},
                    {"run.py", H::Python},        {"x.yaml", H::None},
                    {"deps.cmake", H::CMake},     {"/src/dir.cpp/file.txt", H::None}};
        for (const auto &row : rows)
            QTest::newRow(row.path) << QString::fromLatin1(row.path) << int(row.language);
    }
    void languageFromPath()
    {
        QFETCH(QString, path);
        QFETCH(int, language);
        QCOMPARE(int(CodeSyntaxHighlighter::languageFromPath(path)), language);
    }

    void formats_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("states");
        using H = CodeSyntaxHighlighter;
        // The expected state of a one-line text: -1 for languages that leave the state alone, 0
        // for those that track block comments and end the line outside one.
        const QList<int> none = {-1};
        const QList<int> zero = {0};

        QTest::newRow("none formats nothing")
            << int(H::None) << "int x = \"a\" 42 f(1);" << QStringList{"...................."} << none;
        // An identifier before a parenthesis is a call even if it is a keyword, because the call
        // format lands on top. The word iffy stays plain, since a keyword has to match as a whole
        // word.
        QTest::newRow("cpp if call") << int(H::Cpp) << "if (x) iffy"
                                     << QStringList{"ff........."} << zero;
        QTest::newRow("cpp std::string") << int(H::Cpp) << "std::string s;"
                                         << QStringList{"SSS..SSSSSS..."} << zero;
        // The number format is laid over the string format, so the 2 at column 3 shows as n
        // between string characters.
        QTest::newRow("cpp number in string") << int(H::Cpp) << "\"v 2\""
                                              << QStringList{"SSSnS"} << zero;
        QTest::newRow("cpp keyword") << int(H::Cpp) << "return 0;" << QStringList{"kkkkkk.n."} << zero;
        // The comment search does not take strings into account: the two slashes at column 10
        // start a comment that covers the rest of the line, closing quote included.
        QTest::newRow("cpp slashes in string") << int(H::Cpp) << "s = \"http://x\";"
                                               << QStringList{"....SSSSSSccccc"} << zero;
        // State 1 carries the comment from line to line. The middle line has no marker and is
        // comment only because of the state before it; the last returns to 0, and the 1 after the
        // closing marker is a number again.
        QTest::newRow("cpp block over three lines")
            << int(H::Cpp) << "a /* b\nmid\nc */ 1"
            << QStringList{"..cccc", "ccc", "cccc.n"} << QList<int>{1, 1, 0};
        // The closing marker is looked for only after both opening characters, so the star cannot
        // serve twice. The line stays open and ends in state 1.
        QTest::newRow("cpp slash star slash opens") << int(H::Cpp) << "/*/ 1" << QStringList{"ccccc"}
                                                    << QList<int>{1};
        QTest::newRow("cpp two block comments") << int(H::Cpp) << "/*a*/ 1 /*b*/"
                                                << QStringList{"ccccc.n.ccccc"} << zero;
        // A block comment opener counts even behind a line comment, so the line ends in state 1
        // and the next one would start as comment.
        QTest::newRow("cpp block after line comment") << int(H::Cpp) << "// x /* y"
                                                      << QStringList{"ccccccccc"} << QList<int>{1};
        QTest::newRow("cpp star star slash closes") << int(H::Cpp) << "/* a **/ 1"
                                                    << QStringList{"cccccccc.n"} << zero;
        // A lone slash opens nothing, and a closing marker without an opener is plain text. The
        // comment starts at the double slash in column 11.
        QTest::newRow("cpp lone slashes before a line comment")
            << int(H::Cpp) << "a / b */ c //d" << QStringList{"...........ccc"} << zero;
        // A quoted text followed by a colon is a key and takes the keyword format; other
        // double-quoted texts are strings. Single quotes mean nothing in JSON.
        QTest::newRow("json key and value") << int(H::Json) << "{\"k\": \"v\", 'q'}"
                                            << QStringList{".kkk..SSS......"} << none;
        // Here, unlike in the C++ row with slashes, a comment marker inside a string is passed
        // over, and only the hash at column 9 starts a comment.
        QTest::newRow("python hash in string") << int(H::Python) << "x = \"#a\" # c"
                                               << QStringList{"....SSSS.ccc"} << none;
        // The text is 'a\'#' #z. The backslash keeps the quote at column 3 from ending the string,
        // which runs to column 5, so the hash at column 4 is still string and the one at column 7
        // starts the comment.
        QTest::newRow("python escaped quote") << int(H::Python) << "'a\\'#' #z"
                                              << QStringList{"SSSSSS.cc"} << none;
        // The heading format covers the whole line first, then numbers, strings and calls are
        // painted over their own parts, which leaves k only where no other rule matched.
        QTest::newRow("markdown heading") << int(H::Markdown) << "# Title 2 \"q\" f()"
                                          << QStringList{"kkkkkkkknkSSSkfkk"} << none;
        // Two apostrophes on a line pair up as a string, so everything from column 2 to column 8
        // is coloured.
        QTest::newRow("markdown apostrophes") << int(H::Markdown) << "it's Bob's"
                                              << QStringList{"..SSSSSSS."} << none;
        QTest::newRow("markdown inline code") << int(H::Markdown) << "a `b` c" << QStringList{"..SSS.."}
                                              << none;
        // Only the word border is a known property here, and the hyphen ends it as a word. The 1
        // in 1px is not a number, because a letter follows the digit directly.
        QTest::newRow("css border-radius") << int(H::Css) << "border-radius: 1px;"
                                           << QStringList{"kkkkkk............."} << zero;
        QTest::newRow("css background-color") << int(H::Css) << "background-color"
                                              << QStringList{"kkkkkkkkkk.kkkkk"} << zero;
        // This name is known as a whole, so its hyphen is coloured too, unlike the one in
        // background-color.
        QTest::newRow("css font-size") << int(H::Css) << "font-size" << QStringList{"kkkkkkkkk"} << zero;
        // The name is coloured for the parenthesis after it, as a call. The next row has neither
        // that parenthesis nor lower case and stays plain.
        QTest::newRow("cmake lower case") << int(H::CMake) << "set(X 1) # c"
                                          << QStringList{"fff...n..ccc"} << none;
        QTest::newRow("cmake upper case") << int(H::CMake) << "SET X" << QStringList{"....."} << none;
        QTest::newRow("cmake keyword") << int(H::CMake) << "endif" << QStringList{"kkkkk"} << none;
    }
    void formats()
    {
        QFETCH(int, language);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, states);
        Highlighted h(CodeSyntaxHighlighter::Language(language), text);
        QCOMPARE(h.lineCodes(), expected);
        QCOMPARE(h.states(), states);
    }

    // Colouring a whole document at once (a language or theme change) leaves exactly the
    // ranges and states that colouring it line by line as the text arrives leaves, also over
    // formats of another language, and over more lines than the one-copy threshold.
    void wholeDocumentLikeLineByLine_data()
    {
        // The first column is the language the document is coloured in before the one under test,
        // so its ranges are there to be replaced. At 700 repeats the text has 4214 lines: six per
        // repeat plus 14 overlong ones.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("repeats");
        using H = CodeSyntaxHighlighter;
        QTest::newRow("cpp") << int(H::None) << int(H::Cpp) << 1;
        QTest::newRow("cpp, many lines") << int(H::None) << int(H::Cpp) << 700;
        QTest::newRow("python over cpp") << int(H::Cpp) << int(H::Python) << 700;
        QTest::newRow("javascript over python") << int(H::Python) << int(H::JavaScript) << 2;
        QTest::newRow("json over cpp") << int(H::Cpp) << int(H::Json) << 2;
        QTest::newRow("markdown over css") << int(H::Css) << int(H::Markdown) << 2;
        QTest::newRow("css over cmake") << int(H::CMake) << int(H::Css) << 2;
        QTest::newRow("cmake over javascript") << int(H::JavaScript) << int(H::CMake) << 2;
        QTest::newRow("none over cpp") << int(H::Cpp) << int(H::None) << 700;
    }
    void wholeDocumentLikeLineByLine()
    {
        QFETCH(int, before);
        QFETCH(int, language);
        QFETCH(int, repeats);
        QStringList lines;
        for (int i = 0; i < repeats; ++i) {
            // Each group mixes markers of several languages, among them a block comment open over
            // three lines, hashes inside and outside strings, a heading and a CSS property, so
            // that switching languages changes ranges on many lines.
            lines << QStringLiteral("int f%1(QString\"s\", 4.5); // x").arg(i)
                  << QStringLiteral("/* open %1 'q' # h").arg(i) << QStringLiteral("still \"in\" 7")
                  << QStringLiteral("closed */ set(x) # c \"#\"") << QStringLiteral("# Head `c` {\"k\": 1}")
                  << QStringLiteral("border-radius: 2px; color: f() /*a*/ b /*c*/");
            // Every fiftieth group ends in a line of 4004 characters, past the limit of 4000,
            // which the highlighter leaves unformatted although it contains a comment opener.
            if (i % 50 == 0)
                lines << QStringLiteral("/* ") + QString(4001, QLatin1Char('x'));
        }
        const QString text = lines.join(QLatin1Char('\n'));

        // Plain-text layouts, as the editor's, which lay out a changed line alone.
        QTextDocument reference;
        reference.setDocumentLayout(new QPlainTextDocumentLayout(&reference));
        (new CodeSyntaxHighlighter(&reference, UiTestKit::app()->themeManager()))
            ->setLanguage(CodeSyntaxHighlighter::Language(language));
        // The highlighter is already in place, so this text is coloured as it arrives. The second
        // document gets its text first and is coloured by the setLanguage calls instead.
        reference.setPlainText(text);
        QTextDocument document;
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        document.setPlainText(text);
        auto *highlighter = new CountingHighlighter(&document, UiTestKit::app()->themeManager());
        highlighter->setLanguage(CodeSyntaxHighlighter::Language(before));
        highlighter->setLanguage(CodeSyntaxHighlighter::Language(language));

        // Formats as a fresh document colours them line by line; states (which a language
        // without block comments leaves as they were) as Qt's own whole-document pass keeps them.
        const auto sameFormats = [](const QTextBlock &a, const QTextBlock &b) {
            // Compares start, length and format range by range, so the order of the ranges and the
            // way they are split must agree as well, not just the colour each character ends up
            // with.
            const auto fa = a.layout()->formats();
            const auto fb = b.layout()->formats();
            if (fa.size() != fb.size())
                return false;
            for (int i = 0; i < fa.size(); ++i) {
                if (fa.at(i).start != fb.at(i).start || fa.at(i).length != fb.at(i).length
                    || fa.at(i).format != fb.at(i).format)
                    return false;
            }
            return true;
        };
        QCOMPARE(document.blockCount(), reference.blockCount());
        for (QTextBlock a = document.firstBlock(), b = reference.firstBlock(); a.isValid();
             a = a.next(), b = b.next())
            QVERIFY2(sameFormats(a, b), qPrintable(QStringLiteral("line %1").arg(a.blockNumber())));
        // Ranges and states are copied out before rehighlight() runs over the same blocks, since
        // afterwards the result of the language change could no longer be read from the document.
        QList<QList<QTextLayout::FormatRange>> formats;
        QList<int> states;
        for (QTextBlock a = document.firstBlock(); a.isValid(); a = a.next()) {
            formats << a.layout()->formats();
            states << a.userState();
        }
        highlighter->rehighlight();
        int line = 0;
        for (QTextBlock a = document.firstBlock(); a.isValid(); a = a.next(), ++line) {
            QCOMPARE(a.userState(), states.at(line));
            QVERIFY2(a.layout()->formats() == formats.at(line), qPrintable(QStringLiteral("line %1").arg(line)));
        }
    }

    // A line with text being composed keeps the composition's place in its ranges.
    void wholeDocumentAroundComposedText()
    {
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("int a = f(1);\nreturn \"s\";"));
        QTextCursor cursor(edit.document()->firstBlock());
        // Position 4 is the a in the first line. The composed xy is held by the layout and not by
        // the document's text, yet range positions count it: the f at text column 8 lies at layout
        // column 10.
        cursor.setPosition(4);
        edit.setTextCursor(cursor);
        QInputMethodEvent compose(QStringLiteral("xy"), {});
        QCoreApplication::sendEvent(&edit, &compose);
        // Makes sure the event really started a composition; without one the test would pass on
        // ordinary lines and prove nothing.
        QVERIFY(!edit.document()->firstBlock().layout()->preeditAreaText().isEmpty());
        auto *highlighter = new CodeSyntaxHighlighter(edit.document(), UiTestKit::app()->themeManager());
        highlighter->setLanguage(CodeSyntaxHighlighter::Cpp);
        QList<QList<QTextLayout::FormatRange>> formats;
        for (QTextBlock b = edit.document()->firstBlock(); b.isValid(); b = b.next())
            formats << b.layout()->formats();
        // Two empty lists would compare equal below, so the first line must have some ranges to
        // begin with.
        QVERIFY(!formats.first().isEmpty());
        highlighter->rehighlight();
        int line = 0;
        for (QTextBlock b = edit.document()->firstBlock(); b.isValid(); b = b.next(), ++line)
            QVERIFY(b.layout()->formats() == formats.at(line));
    }

    void longLines_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("formatted");
        // The limit is inclusive: a line of exactly 4000 characters is still formatted, one more
        // character and it is skipped.
        QTest::newRow("4000") << 4000 << true;
        QTest::newRow("4001") << 4001 << false;
    }
    void longLines()
    {
        QFETCH(int, length);
        QFETCH(bool, formatted);
        // A comment opened above: an untouched long line keeps Qt's initial state.
        const QString line = QStringLiteral("1") + QString(length - 1, QLatin1Char(' '));
        // The first line opens a comment and so ends in state 1. A formatted second line inherits
        // that and also ends in 1, while a skipped one keeps -1, which shows that its state was
        // not touched at all.
        Highlighted h(CodeSyntaxHighlighter::Cpp, QStringLiteral("/* x\n") + line);
        const QTextBlock block = h.document.lastBlock();
        QCOMPARE(!block.layout()->formats().isEmpty(), formatted);
        QCOMPARE(block.userState(), formatted ? 1 : -1);
    }

    void sameLanguageDoesNothing()
    {
        Highlighted h(CodeSyntaxHighlighter::Cpp, QStringLiteral("int a;\nint b;"));
        const int before = h.highlighter->calls;
        QVERIFY(before > 0);
        h.highlighter->setLanguage(CodeSyntaxHighlighter::Cpp);
        // Gives a recolouring that was merely queued the chance to run, so that the count below
        // would reveal it too.
        QCoreApplication::processEvents();
        QCOMPARE(h.highlighter->calls, before);
        h.highlighter->setLanguage(CodeSyntaxHighlighter::Python);
        // No events are processed before this check, so a real language change has to format at
        // least one line before setLanguage returns.
        QVERIFY(h.highlighter->calls > before);
    }

    void paletteColours_data()
    {
        QTest::addColumn<int>("mode");
        // In the light rows keyword, type and string share one colour, so those rows cannot tell
        // the three apart by colour; the weight check at the end of the test covers the keyword.
        QTest::addColumn<QStringList>("colours"); // keyword type string comment number call
        QTest::newRow("light") << int(AppSettings::Light)
                               << QStringList{"#26251e", "#26251e", "#26251e", "#6b6a63", "#1f8a65", "#f54e00"};
        QTest::newRow("dark") << int(AppSettings::Dark)
                              << QStringList{"#b5b4ae", "#f7f7f4", "#f7f7f4", "#8a8983", "#5dba96", "#ff6a2b"};
        QTest::newRow("classicLight") << int(AppSettings::ClassicLight)
                                      << QStringList{"#141414", "#141414", "#141414", "#6b6b6b", "#007041", "#2778c1"};
        QTest::newRow("classicDark") << int(AppSettings::ClassicDark)
                                     << QStringList{"#b0b0b0", "#f0f0f0", "#f0f0f0", "#8a8a8a", "#3fa266", "#88c0d0"};
    }
    void paletteColours()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, colours);
        setTheme(AppSettings::ThemeMode(mode));
        // keyword, type, string, comment, number, call at known offsets.
        const QString text = QStringLiteral("int QString \"s\" 7 f( // c");
        Highlighted h(CodeSyntaxHighlighter::Cpp, text);
        const QTextBlock block = h.document.firstBlock();
        // Returns the colour of the first range that covers the position and copies out its
        // format. With no such range the name is empty, which matches no expected colour, and the
        // format is left as it was.
        const auto colourAt = [&block](int pos, QTextCharFormat *format) {
            for (const auto &range : block.layout()->formats()) {
                if (pos >= range.start && pos < range.start + range.length) {
                    *format = range.format;
                    return range.format.foreground().color().name();
                }
            }
            return QString();
        };
        // Listed in the order of the expected colours, not of the text: the comment at 23 comes
        // before the number at 16 and the call at 18.
        const int offsets[] = {0, 4, 12, 23, 16, 18};
        QStringList got;
        QTextCharFormat keyword;
        QTextCharFormat comment;
        QTextCharFormat other;
        for (int i = 0; i < 6; ++i)
            got << colourAt(offsets[i], i == 0 ? &keyword : i == 3 ? &comment : &other);
        QCOMPARE(got, colours);
        QCOMPARE(keyword.fontWeight(), 600);
        QVERIFY(comment.fontItalic());
    }

    // The shared rules against their patterns, on random lines of quotes, escapes, digits,
    // dots, words and parentheses (no keyword or comment can form from these characters).
    void sharedRulesMatchTheirPatterns()
    {
        const QString alphabet = QStringLiteral("ab_x19.\"'\\( \t");
        // Applied in this order, each painting over the ones before, so a digit inside quotes ends
        // as n. The number pattern takes all of 1.9, only the 1 of "1.a", and nothing of 1a, where
        // no word boundary follows the digit.
        const struct
        {
            const char *pattern;
            QChar code;
        } rules[] = {{"\"(?:\\\\.|[^\"\\\\])*\"", QLatin1Char('S')},
                     {"'(?:\\\\.|[^'\\\\])*'", QLatin1Char('S')},
                     {"\\b[0-9]+(\\.[0-9]+)?\\b", QLatin1Char('n')},
                     {"\\b[A-Za-z_][A-Za-z0-9_]*(?=\\s*\\()", QLatin1Char('f')}};
        // A fixed seed gives the same 3000 lines on every run, so a failure can be repeated.
        quint32 seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            // The unsigned product wraps at 32 bits by design. The upper bits are taken, giving
            // values from 0 to 32767, because the low bits of such a generator repeat after short
            // periods.
            return (seed >> 16) & 0x7fff;
        };
        QStringList lines;
        QStringList expected;
        for (int n = 0; n < 3000; ++n) {
            QString line;
            // Lengths run from 0 to 23, so empty lines occur too; they become empty blocks with an
            // empty expectation.
            const int length = int(next() % 24);
            for (int i = 0; i < length; ++i)
                line += alphabet.at(int(next() % alphabet.size()));
            QString want(line.size(), QLatin1Char('.'));
            for (const auto &rule : rules) {
                QRegularExpressionMatchIterator it = QRegularExpression(QString::fromLatin1(rule.pattern)).globalMatch(line);
                while (it.hasNext()) {
                    const QRegularExpressionMatch m = it.next();
                    for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i)
                        want[i] = rule.code;
                }
            }
            lines << line;
            expected << want;
        }
        Highlighted h(CodeSyntaxHighlighter::Cpp, lines.join(QLatin1Char('\n')));
        // Read without a turn of the event loop, so all 3000 lines must have been coloured by the
        // time the text was set.
        const QStringList got = h.lineCodes();
        // One block per generated line is what makes the indexes below match, so the counts are
        // compared before any line is.
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(got.at(i) == expected.at(i),
                     qPrintable(QStringLiteral("line [%1]: got %2, want %3").arg(lines.at(i), got.at(i), expected.at(i))));
    }

    // Edits whose state change runs down the file: each returns having formatted its own
    // lines and a bounded number after them, the rest follows from the event loop, and the
    // colours in the end are those of the text coloured whole. Steps: "i LINE COL TEXT"
    // inserts, "r LINE COL COUNT" removes, "s" lets one slice run, "v LINE" scrolls the
    // screen (line 2500 at first) when the highlighter follows one.
    void editsColourLikeWhole_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("followsScreen");
        QTest::newRow("open on line 1") << QStringList{"i 0 0 /*"} << false;
        QTest::newRow("open and take back at once") << QStringList{"i 0 0 /*", "r 0 0 2"} << false;
        // The first removal takes the slash and leaves the star, which already ends the comment.
        // The second edit then meets whatever work is still waiting from the first two.
        QTest::newRow("open, one slice, take back")
            << QStringList{"i 0 0 /*", "s", "r 0 0 1", "s", "r 0 0 1"} << false;
        QTest::newRow("close it lower while it runs")
            << QStringList{"i 0 0 /*", "s", "i 900 0 */"} << false;
        QTest::newRow("edit below the waiting line")
            << QStringList{"i 0 0 /*", "i 1200 0 x /* y", "s", "i 1500 2 */"} << false;
        QTest::newRow("new line at the waiting line") << QStringList{"i 0 0 /*", "i 257 0 \n", "i 258 0 \n"}
                                                      << false;
        QTest::newRow("lines removed over the waiting line") << QStringList{"i 0 0 /*", "r 240 0 900"}
                                                             << false;
        QTest::newRow("two runs at once") << QStringList{"i 1000 0 /*", "i 0 0 /*", "s", "i 0 2 */"}
                                          << false;
        QTest::newRow("two runs, the upper one ends first")
            << QStringList{"i 1100 0 /*", "i 10 0 /*", "i 20 0 */", "s"} << false;
        QTest::newRow("screen far below") << QStringList{"i 0 0 /*", "s", "i 0 2 x", "s", "r 0 0 1"}
                                          << true;
        QTest::newRow("screen far below, taken back") << QStringList{"i 0 0 /*", "s", "r 0 0 2"} << true;
        QTest::newRow("screen far below, scrolled, taken back")
            << QStringList{"i 0 0 /*", "s", "v 3300", "r 0 0 2", "s", "v 2000", "s"} << true;
        QTest::newRow("screen far below, closed above it")
            << QStringList{"i 0 0 /*", "s", "i 600 0 */", "s", "i 600 0 /*"} << true;
    }
    void editsColourLikeWhole()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, followsScreen);
        QTextDocument document;
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        // Attached while empty: one attached to text colours it all again on the next turn.
        auto *highlighter = new CountingHighlighter(&document, UiTestKit::app()->themeManager());
        highlighter->setLanguage(CodeSyntaxHighlighter::Cpp);
        document.setPlainText(uncommentedCode(4000));
        int screen = 2500;
        if (followsScreen) {
            // The callback reads the variable by reference, so a "v" step takes effect the next
            // time the highlighter asks, with no second call to setVisibleLines.
            highlighter->setVisibleLines([&document, &screen] {
                return std::pair<QTextBlock, int>(document.findBlockByNumber(screen), 40);
            });
        }
        for (const QString &step : steps) {
            const QStringList parts = step.split(QLatin1Char(' '));
            if (parts.first() == QLatin1String("v")) {
                screen = parts.at(1).toInt();
                continue;
            }
            if (parts.first() == QLatin1String("s")) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
                continue;
            }
            QTextCursor cursor(document.findBlockByNumber(parts.at(1).toInt()));
            cursor.setPosition(cursor.position() + parts.at(2).toInt());
            // Reset per edit, so the bound below measures only what this edit formats before it
            // returns, not the slices that ran earlier.
            highlighter->calls = 0;
            if (parts.first() == QLatin1String("i")) {
                cursor.insertText(parts.mid(3).join(QLatin1Char(' ')).replace(QLatin1String("\\n"), QLatin1String("\n")));
            } else {
                // Moving with the anchor kept selects that many characters from the column
                // onwards, across line ends if the count reaches that far.
                cursor.setPosition(cursor.position() + parts.at(3).toInt(), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            }
            // An opener on the first line changes the state of every line down to 3799, so an edit
            // that followed the change to its end before returning would go far past 260.
            QVERIFY2(highlighter->calls <= 260, qPrintable(QStringLiteral("%1: %2 lines").arg(step).arg(highlighter->calls)));
        }
        // Only the final colours are compared, so the event loop runs until no line is waiting;
        // lines in between may still hold old colours before that.
        QTRY_VERIFY_WITH_TIMEOUT(!highlighter->hasPendingLines(), 10000);
        int line = -1;
        QVERIFY2(colouredLikeWhole(&document, &line), qPrintable(QStringLiteral("line %1").arg(line + 1)));
    }

    // After an edit far above the screen, the first slice colours the lines on screen
    // before the ones between; they hold their final colours then.
    void screenColouredFirst()
    {
        QTextDocument document;
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        // Attached while empty: one attached to text colours it all again on the next turn.
        auto *highlighter = new CountingHighlighter(&document, UiTestKit::app()->themeManager());
        highlighter->setLanguage(CodeSyntaxHighlighter::Cpp);
        document.setPlainText(uncommentedCode(4000));
        highlighter->setVisibleLines([&document] {
            return std::pair<QTextBlock, int>(document.findBlockByNumber(2500), 40);
        });
        QTextCursor(&document).insertText(QStringLiteral("/*"));
        QVERIFY(highlighter->hasPendingLines());
        // Turned on only after the edit has returned, so the first text collected belongs to the
        // deferred work and not to the lines formatted during the insertion.
        highlighter->keepTexts = true;
        QTRY_VERIFY_WITH_TIMEOUT(!highlighter->texts.isEmpty(), 5000);
        QCOMPARE(highlighter->texts.first(), document.findBlockByNumber(2500).text());
        // Completes the remaining lines directly instead of waiting for the event loop, so the
        // whole document can be compared straight away.
        highlighter->finishPendingLines();
        QVERIFY(!highlighter->hasPendingLines());
        int line = -1;
        QVERIFY2(colouredLikeWhole(&document, &line), qPrintable(QStringLiteral("line %1").arg(line + 1)));
    }

    // The document is built once and only the theme changes afterwards, so the second colour shows
    // that existing ranges are replaced. The first range of this text is the call at column 0, and
    // both colours are the call entries of the palette table.
    void themeSwitchRecolours()
    {
        setTheme(AppSettings::Light);
        Highlighted h(CodeSyntaxHighlighter::Cpp, QStringLiteral("f(1);"));
        QCOMPARE(h.document.firstBlock().layout()->formats().first().format.foreground().color().name(),
                 QStringLiteral("#f54e00"));
        setTheme(AppSettings::ClassicDark);
        QCOMPARE(h.document.firstBlock().layout()->formats().first().format.foreground().color().name(),
                 QStringLiteral("#88c0d0"));
    }
};

// The moc output is included below because the Q_OBJECT class is declared in a source file and not
// in a header.
VORLIX_UI_TEST_MAIN(TestSyntaxHighlighter)
#include "tst_syntax_highlighter.moc"
