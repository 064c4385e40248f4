// The transcript's markdown renderer, without VorlixApp: every golden uses the dark palette.

#include "support/ChatTestServices.h"
#include "ui/chat/ChatMarkdownHtml.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrlQuery>
#include <QXmlStreamReader>

using View = ChatTranscriptView;

namespace {

// The text colour of the dark palette, which the renderer uses when the theme argument is null, as
// in the calls below.
const QString kText = QStringLiteral("#eceae4");
// Direction and alignment are written together, so a right-to-left block also sits on the right.
const QString kLtr = QStringLiteral("dir=\"ltr\" align=\"left\"");
const QString kRtl = QStringLiteral("dir=\"rtl\" align=\"right\"");

// Inserts the inner HTML as it is. Callers pass text that is already escaped.
QString body(const QString &inner)
{
    return QStringLiteral("<body style=\"color:#eceae4;background-color:transparent;\">%1</body>")
        .arg(inner);
}

QString para(const QString &inner, const QString &dir = kLtr)
{
    // Both values go into one arg() call, which fills them in a single pass; in chained calls a
    // "%1" inside the first value would be replaced too.
    return QStringLiteral("<p %1 style=\"color:#eceae4;margin-top:4px;margin-bottom:4px;\">%2</p>")
        .arg(dir, inner);
}

QString code(const QString &inner)
{
    // The direction is fixed: code reads left to right even in a right-to-left message. Consolas
    // comes first in this font list but second in the style sheet, so the two strings can't be
    // shared.
    return QStringLiteral("<div dir=\"ltr\" align=\"left\"><pre style=\"background-color:#0c0c0b;"
                          "color:#eceae4;font-family:Consolas,'IBM Plex Mono',monospace;"
                          "font-size:12.5px;padding:8px 10px;white-space:pre-wrap;margin-top:6px;"
                          "margin-bottom:6px;\">%1</pre></div>")
        .arg(inner);
}

QString listOpen(const QString &tag)
{
    // Gives just the opening tag, so each row adds its own closing tag.
    return QStringLiteral("<%1 style=\"color:#eceae4;margin-top:4px;margin-bottom:4px;\">").arg(tag);
}

QString item(const QString &inner, const QString &dir = kLtr)
{
    // Each item holds a paragraph with its own direction, which lets an English item sit in a
    // Persian message.
    return QStringLiteral("<li style=\"color:#eceae4;margin-top:0;margin-bottom:2px;\"><p %1 "
                          "style=\"color:#eceae4;margin:0;\">%2</p></li>")
        .arg(dir, inner);
}

QString heading(int level, const QString &inner)
{
    // Level 3 has 8px above it, the other levels 10px. No font size appears here; the relative
    // sizes stand in the style sheet.
    return QStringLiteral("<h%1 %2 style=\"color:#eceae4;margin-top:%3;margin-bottom:4px;\">%4</h%1>")
        .arg(QString::number(level), kLtr, level == 3 ? QStringLiteral("8px") : QStringLiteral("10px"),
             inner);
}

QString cell(const char *tag, const QString &bg, const QString &inner)
{
    const QString extra = QLatin1String(tag) == QLatin1String("th")
                              ? QStringLiteral("font-weight:600;") : QString();
    // The caller passes the background because header and body cells differ, while the bold weight
    // follows from the tag name.
    return QStringLiteral("<%1 style=\"color:#eceae4;background-color:%2;padding:4px 8px;%3\">"
                          "<p %4 style=\"color:#eceae4;margin:0;\">%5</p></%1>")
        .arg(QLatin1String(tag), bg, extra, kLtr, inner);
}

QString mdLink(const QString &href, const QString &label)
{
    // The href goes in unescaped, so a row whose address holds "&" must escape it first.
    return QStringLiteral("<a href=\"%1\" style=\"color:#ff6a2b;text-decoration:none;\">%2</a>")
        .arg(href, label);
}

QString codeSpan(const QString &inner)
{
    return QStringLiteral("<code style=\"font-family:Consolas,'IBM Plex Mono',monospace;"
                          "font-size:12.5px;background-color:#0c0c0b;color:#eceae4;"
                          "padding:1px 4px;\">%1</code>")
        .arg(inner);
}

QString tag(const QString &word)
{
    return QStringLiteral("<span style=\"font-size:11px;font-weight:600;color:#b5b4ae;\">%1</span>")
        .arg(word);
}

QString badge(const QString &word, const QString &bg)
{
    // Calls the renderer's own badge function, so these rows check which words become badges and
    // in which colour, not the markup of the badge.
    return ChatMarkdownHtml::analysisBadgeHtml(word, bg, QStringLiteral("#141413"));
}

QString anchorFor(const QString &path, int line)
{
    // The "&" before "line" has to be escaped inside the attribute: path=src/a.ts&amp;line=9.
    // Unlike mdLink(), a citation carries no style of its own.
    return QStringLiteral("<a href=\"%1\">%2:%3</a>")
        .arg(View::escapeHtml(View::fileHref(path, line)), path, QString::number(line));
}

// Fragments of the random documents given to the outside HTML parser.
const char *const kFragments[] = {
    "[docs](./docs/a.md)", "[site](https://example.com:8443/docs)", "[mail](mailto:a@b.c)",
    "[loc](<file:///home/u/a.md>)", "[drive](C:\\x\\a.md)", "[canvas](x.canvas.tsx)",
    "[rel](docs/b.md)", "[copy](vorlix://copy?text=x)", "[set](vorlix://settings)", "[up](VORLIX://copy?text=y)",
    "[file](vorlix://file?path=a)", "[low](https://example.com/low/x)",
    "[src/a.ts:3](src/a.ts)", "`code ` span`", "`a*b*c`", "**b `c` d**", "`[x](https://e.org)`",
    "http://example.com:8443/a",
    "127.0.0.1:8080", "see src/main.cpp:42", "(see a.ts:3)", "C:\\x\\a.cpp:10", "**bold**",
    "*it*", "~~gone~~", "**FACT**", "HIGH confidence", "(low)", "\"quoted\" & <tag>",
    "a > b", "سلام دنیا", "۱۲ فایل", "\n| a | b |\n|---|---|\n| src/x.cpp:1 | [l](./l.md) |\n",
    "\n```js\nconst a = \"<b>\" + x;\n```\n", "\n```12:40:src/a.ts\nline src/b.ts:9\n```\n",
    "\n# Title\n", "\n- item [x](./x.md)\n", "\n> quote a.cpp:7\n", "\n---\n", "\n",
    "\n    indented <code>\n",
};

} // namespace

class TestMarkdown : public QObject
{
    Q_OBJECT
private slots:
    void blocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");
        const QString ul = listOpen(QStringLiteral("ul"));
        const QString ol = listOpen(QStringLiteral("ol"));
        QTest::newRow("empty") << QString() << body({});
        // A single line break inside a paragraph turns into a blank.
        QTest::newRow("paragraph joins lines") << "a\nb" << body(para("a b"));
        QTest::newRow("h1") << "# T" << body(heading(1, "T"));
        QTest::newRow("h2") << "## T" << body(heading(2, "T"));
        QTest::newRow("h3") << "### T" << body(heading(3, "T"));
        // Hashes with no text after them are no heading and stay as a paragraph.
        QTest::newRow("four hashes") << "####\n\nx" << body(para("####") + para("x"));
        // Up to three blanks are tried before the marker here; four would be the indent of the
        // code block row below.
        QTest::newRow("indented h2") << "   ## x" << body(heading(2, "x"));
        QTest::newRow("hash without blank") << "#x" << body(para("#x"));
        QTest::newRow("rule") << "***"
                              << body("<hr style=\"color:#2e2d28;background-color:#2e2d28;"
                                      "height:1px;border:0;\" />");
        // The blank after ">" is optional, and both lines join into one paragraph in the muted
        // colour.
        QTest::newRow("quote")
            << "> a\n>b"
            << body("<blockquote style=\"color:#b5b4ae;margin:6px 0;padding-left:10px;"
                    "padding-right:0;\"><p " + kLtr + " style=\"color:#b5b4ae;margin:0;\">a b"
                    "</p></blockquote>");
        // For right-to-left text the 10px padding changes sides together with the alignment.
        QTest::newRow("rtl quote")
            << "> سلام"
            << body("<blockquote style=\"color:#b5b4ae;margin:6px 0;padding-right:10px;"
                    "padding-left:0;\"><p " + kRtl + " style=\"color:#b5b4ae;margin:0;\">سلام"
                    "</p></blockquote>");
        // A blank line between two items doesn't end the list.
        QTest::newRow("list across blank") << "- a\n\n- b" << body(ul + item("a") + item("b") + "</ul>");
        // A change of marker kind closes the open list before the other kind starts, so the two
        // never nest.
        QTest::newRow("kind change") << "- a\n1. b"
                                     << body(ul + item("a") + "</ul>" + ol + item("b") + "</ol>");
        // Both markers are removed and the outer one decides the kind: one bullet list, with no
        // numbered list inside.
        QTest::newRow("bullet then number") << "- 1. x" << body(ul + item("x") + "</ul>");
        // Four blanks make a code block even right below an item, and the list is closed before
        // it.
        QTest::newRow("indented under item")
            << "- a\n    code" << body(ul + item("a") + "</ul>" + code("code"));
        // The second body cell is missing and is filled with an empty one, so the row matches the
        // header's two columns. The centre mark ":-:" leaves the cells left-aligned, and a line
        // without pipes ends the table.
        QTest::newRow("table")
            << "| a | b |\n|---|:-:|\n| 1 |\nafter"
            << body("<table " + kLtr + " " + kLtr + " cellspacing=\"0\" cellpadding=\"6\" "
                    "style=\"color:#eceae4;background-color:transparent;margin-top:6px;"
                    "margin-bottom:6px;\"><tr>" + cell("th", "#23221e", "a")
                    + cell("th", "#23221e", "b") + "</tr><tr>" + cell("td", "#1c1b18", "1")
                    + cell("td", "#1c1b18", "") + "</tr></table>" + para("after"));
        // Without a separator line below it, a line with pipes is ordinary text.
        QTest::newRow("lone table line") << "| a |" << body(para("| a |"));
        QTest::newRow("js fence") << "```js\nx\n```" << body(code("x"));
        // While a reply is still arriving, its last fence may be open: code that has come so far
        // is shown, but a lone opening fence draws nothing.
        QTest::newRow("unterminated with code") << "```\nx" << body(code("x"));
        QTest::newRow("unterminated empty") << "```" << body({});
        // A fence closes on its own character, so "~~~" is content here. The line "```python" does
        // close it, although a word follows, and the next line is text again.
        QTest::newRow("tilde inside backticks")
            << "```\n~~~\n```python\nafter" << body(code("~~~") + para("after"));
        QTest::newRow("code escaped") << "```\n<a href=\"x\">&\n```"
                                      << body(code("&lt;a href=&quot;x&quot;&gt;&amp;"));
        QTest::newRow("persian") << "سلام دنیا" << body(para("سلام دنیا", kRtl));
        // Digits have no strong direction, so the first Persian letter decides.
        QTest::newRow("digits then persian") << "12 فایل" << body(para("12 فایل", kRtl));
        // The direction is chosen per block, not once for the whole message.
        QTest::newRow("english item in persian")
            << "سلام\n\n- hello" << body(para("سلام", kRtl) + ul + item("hello") + "</ul>");
    }

    void blocks()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        QCOMPARE(View::markdownToHtml(markdown, nullptr), html);
        // Replies and user messages go through different entry points, and for each of these rows
        // both must give the same HTML.
        QCOMPARE(View::userMarkdownToHtml(markdown, nullptr), html);
    }

    void inlineFormatting_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("inner");
        // A target starting with "./" becomes an application file link. The "bare relative" row
        // below keeps its target unchanged.
        QTest::newRow("relative file") << "[a](./docs/a.md)"
                                       << mdLink("vorlix://file?path=./docs/a.md", "a");
        QTest::newRow("https") << "[a](https://x.org/p?q=1)" << mdLink("https://x.org/p?q=1", "a");
        QTest::newRow("file url") << "[a](<file:///home/u/a.md>)"
                                  << mdLink("vorlix://file?path=/home/u/a.md", "a");
        QTest::newRow("drive letter") << "[a](C:/x/a.md)"
                                      << mdLink(View::escapeHtml(View::fileHref("C:/x/a.md", 0)), "a");
        QTest::newRow("drive letter, backslash")
            << "[a](C:\\x\\a.md)" << mdLink(View::escapeHtml(View::fileHref("C:\\x\\a.md", 0)), "a");
        // This target has no "./" either, yet its ending makes it a file link, unlike "docs/b.md".
        QTest::newRow("canvas") << "[c](x.canvas.tsx)"
                                << mdLink(View::escapeHtml(View::fileHref("x.canvas.tsx", 0)), "c");
        QTest::newRow("bare relative") << "[b](docs/b.md)" << mdLink("docs/b.md", "b");
        // The digits after the last colon become the line parameter, while the visible text keeps
        // the form path:line.
        QTest::newRow("citation")
            << "see src/main.cpp:42"
            << "see <a href=\"vorlix://file?path=src/main.cpp&amp;line=42\">src/main.cpp:42</a>";
        // Badge words must be in capitals: "**fact**" below is plain bold.
        QTest::newRow("FACT badge") << "**FACT** x" << badge("FACT", "#5dba96") + " x";
        QTest::newRow("GAP badge") << "**GAP**" << badge("GAP", "#f0718d");
        QTest::newRow("lower fact") << "**fact**" << "<b>fact</b>";
        // The word is tagged when "confidence" follows it or, as in the next row, when it stands
        // in parentheses. Its case is kept.
        QTest::newRow("HIGH confidence") << "HIGH confidence" << tag("HIGH") + " confidence";
        QTest::newRow("(low)") << "(low)" << "(" + tag("low") + ")";
        // Words must match whole: "HIGH" inside "HIGHER" is left alone.
        QTest::newRow("HIGHER") << "HIGHER confidence" << "HIGHER confidence";
        // A code span is literal: no mark inside it, and marks around it nest.
        QTest::newRow("code span emphasis") << "`a*b*c`" << codeSpan("a*b*c");
        QTest::newRow("code span bold") << "`**x**` and ~~`y`~~" << codeSpan("**x**") + " and <s>" + codeSpan("y") + "</s>";
        QTest::newRow("bold around code") << "**use `a*b` now**" << "<b>use " + codeSpan("a*b") + " now</b>";
        // The second star belongs to the code span, so the first has no partner and stays a
        // literal star.
        QTest::newRow("italic into code") << "*a `b* c`" << "*a " + codeSpan("b* c");
        QTest::newRow("spans and italic") << "`a` and *b* `c`" << codeSpan("a") + " and <i>b</i> " + codeSpan("c");
        QTest::newRow("link inside code") << "`[x](https://e.org)`" << codeSpan("[x](https://e.org)");
        QTest::newRow("escaped inside code") << "`<b>&`" << codeSpan("&lt;b&gt;&amp;");
        QTest::newRow("badge word inside code") << "`**FACT**`" << codeSpan("**FACT**");
        QTest::newRow("strike and italic") << "~~s~~ *i*" << "<s>s</s> <i>i</i>";
        // Single quotes are left as they are, which is fine in text and in attributes that use
        // double quotes.
        QTest::newRow("escaped text") << "a < b & \"c\" 'd'" << "a &lt; b &amp; &quot;c&quot; 'd'";
        // Ruling: model-written application links other than file links are plain labels.
        QTest::newRow("copy link") << "[README](vorlix://copy?text=x)" << "README";
        QTest::newRow("settings link") << "[s](vorlix://settings)" << "s";
        // The scheme is compared without regard to case, so capitals don't turn this into a link.
        QTest::newRow("upper-case scheme") << "[u](VORLIX://copy?text=x)" << "u";
        // In this address "file" is the user part and the host comes after the "@", so a test on
        // the start of the text would give the wrong answer.
        QTest::newRow("file host elsewhere") << "[e](vorlix://file@evil/x)" << "e";
        QTest::newRow("file link") << "[f](vorlix://file?path=a)" << mdLink("vorlix://file?path=a", "f");
        // Ruling: markup never lands inside an href; citations only in text.
        QTest::newRow("low in href") << "[x](https://example.com/low/x)"
                                     << mdLink("https://example.com/low/x", "x");
        // The label looks like a citation because of ":8443", but a citation link there would put
        // one anchor inside another.
        QTest::newRow("port in link")
            << "[https://example.com:8443/docs](https://example.com:8443/docs)"
            << mdLink("https://example.com:8443/docs", "https://example.com:8443/docs");
        // An address with a port has the shape name.suffix:number, as a citation does, and must
        // still stay text. The next two rows cover a URL and a purely numeric name.
        QTest::newRow("ip and port") << "Server listening on 127.0.0.1:8080"
                                     << "Server listening on 127.0.0.1:8080";
        QTest::newRow("url with port") << "http://example.com:8443/a" << "http://example.com:8443/a";
        QTest::newRow("numeric path") << "1.2.3:4" << "1.2.3:4";
        // The parentheses stay outside the link.
        QTest::newRow("cited in parens") << "(see a.ts:3)" << "(see " + anchorFor("a.ts", 3) + ")";
        // The colon of the drive belongs to the path; just the last colon introduces the line
        // number.
        QTest::newRow("drive citation") << "C:\\x\\a.cpp:10" << anchorFor("C:\\x\\a.cpp", 10);
    }

    void inlineFormatting()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, inner);
        // Each row is wrapped in one left-to-right paragraph, so its expected part has to be
        // inline HTML.
        QCOMPARE(View::markdownToHtml(markdown, nullptr), body(para(inner)));
    }

    // Table cells read code spans as literally as paragraphs do.
    void codeSpanInTableCell()
    {
        const QString html = View::markdownToHtml(QStringLiteral("| op | note |\n|---|---|\n| `a*b*c` | **x** |\n"), nullptr);
        QVERIFY2(html.contains(codeSpan(QStringLiteral("a*b*c"))), qPrintable(html));
        // The stars inside the code span must not open italics, while the bold in the next cell
        // proves that formatting still runs in table cells.
        QVERIFY2(!html.contains(QLatin1String("<i>")), qPrintable(html));
        QVERIFY2(html.contains(QLatin1String("<b>x</b>")), qPrintable(html));
    }

    void citationInCodeBlock()
    {
        // A citation becomes a link inside a fenced block too, with the same anchor as in running
        // text.
        QCOMPARE(View::markdownToHtml("```\nsrc/a.ts:9\n```", nullptr), body(code(anchorFor("src/a.ts", 9))));
    }

    void segments_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("segs"); // "T:text" or "C:lang|path|range|text"
        QTest::newRow("js fence") << "```js\nx\n```" << QStringList{"C:js||0|x"};
        QTest::newRow("unterminated") << "```\nx" << QStringList{"C:||0|x"};
        // The splitter does report an open, empty fence as a code segment, although the renderer
        // draws nothing for the same input.
        QTest::newRow("unterminated empty") << "```" << QStringList{"C:||0|"};
        QTest::newRow("tilde then python")
            << "```\n~~~\n```python\nafter" << QStringList{"C:||0|~~~", "T:after"};
        // The header gives the path and sets the range flag, shown as 1. The numbers 12 and 40
        // don't appear in the printed segment.
        QTest::newRow("range") << "```12:40:src/a.ts\ny\n```" << QStringList{"C:|src/a.ts|1|y"};
        // Blank lines at the edges of a text segment are trimmed and inner ones are kept. The
        // blank lines after the last fence make no segment.
        QTest::newRow("text around")
            << "\n\na\n\nb\n```\nc\n```\n\n" << QStringList{"T:a\n\nb", "C:||0|c"};
        // An indented fence is recognised, but the code keeps its own two blanks of indent.
        QTest::newRow("indented fence in list") << "- x\n  ~~~\n  y\n  ~~~"
                                                << QStringList{"T:- x", "C:||0|  y"};
    }

    void segments()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, segs);
        QStringList got;
        // Each segment is flattened to one string, so a failed comparison prints readable text
        // instead of struct addresses.
        for (const View::MdSeg &s : View::splitMarkdown(markdown)) {
            got << (s.isCode ? QStringLiteral("C:%1|%2|%3|%4")
                                   .arg(s.lang, s.path, QString::number(int(s.lineRange)), s.text)
                             : QStringLiteral("T:") + s.text);
        }
        QCOMPARE(got, segs);
    }

    void fenceHeader_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("range");
        QTest::newRow("range") << "12:40:src/a.ts" << "" << "src/a.ts" << true;
        // The first word is the language and the rest is the path, which may contain blanks.
        QTest::newRow("lang and path") << "ts src/a b.ts" << "ts" << "src/a b.ts" << false;
        QTest::newRow("language") << "python" << "python" << "" << false;
        // A single word with a dot or a slash counts as a path; any other single word here is a
        // language.
        QTest::newRow("dotted word") << "main.cpp" << "" << "main.cpp" << false;
        QTest::newRow("slash word") << "src/x" << "" << "src/x" << false;
        // A suffix of 12 characters still makes the word a path, and with 13 it becomes a language
        // name.
        QTest::newRow("12-character suffix") << "a.abcdefghijkl" << "" << "a.abcdefghijkl" << false;
        QTest::newRow("13-character suffix") << "a.abcdefghijklm" << "a.abcdefghijklm" << "" << false;
        QTest::newRow("blank") << "   " << "" << "" << false;
    }

    void fenceHeader()
    {
        QFETCH(QString, header);
        // The outputs start with stale values, so a field that the parser left untouched would
        // show up as "old" or true.
        QString lang = QStringLiteral("old");
        QString path = QStringLiteral("old");
        bool range = true;
        View::parseFenceHeader(header, &lang, &path, &range);
        QTEST(lang, "lang");
        QTEST(path, "path");
        QTEST(range, "range");
        // Null outputs must be accepted, and the range argument may be left out.
        View::parseFenceHeader(header, nullptr, nullptr);
    }

    void styleSheet()
    {
        // The literals join with nothing between them, so the rules follow each other without line
        // breaks, and the comparison is exact to the character.
        const QString expected = QStringLiteral(
            "body { color: #eceae4; background-color: transparent; margin: 0; }"
            "p { color: #eceae4; margin-top: 4px; margin-bottom: 4px; }"
            "h1 { color: #eceae4; font-size: 1.428em; font-weight: 600; margin-top: 10px; margin-bottom: 4px; }"
            "h2 { color: #eceae4; font-size: 1.318em; font-weight: 600; margin-top: 10px; margin-bottom: 4px; }"
            "h3 { color: #eceae4; font-size: 1.214em; font-weight: 600; margin-top: 8px; margin-bottom: 4px; }"
            "ul { color: #eceae4; margin-top: 4px; margin-bottom: 4px; -qt-list-indent: 1; }"
            "ol { color: #eceae4; margin-top: 4px; margin-bottom: 4px; -qt-list-indent: 1; }"
            "li { color: #eceae4; margin-top: 0; margin-bottom: 2px; }"
            "blockquote { margin: 6px 0; padding-left: 10px; color: #b5b4ae; }"
            "a { color: #ff6a2b; text-decoration: none; }"
            "hr { color: #2e2d28; }"
            "code { font-family: 'IBM Plex Mono', Consolas, monospace; font-size: 12.5px; background-color: #0c0c0b; color: #eceae4; padding: 1px 4px; }"
            "pre { font-family: 'IBM Plex Mono', Consolas, monospace; font-size: 12.5px; background-color: #0c0c0b; color: #eceae4; padding: 8px 10px; white-space: pre-wrap; margin-top: 6px; margin-bottom: 6px; }"
            "table { color: #eceae4; background-color: transparent; margin-top: 6px; margin-bottom: 6px; }"
            "th { color: #eceae4; background-color: #23221e; padding: 4px 8px; font-weight: 600; }"
            "td { color: #eceae4; background-color: #1c1b18; padding: 4px 8px; }");
        QCOMPARE(View::markdownStyleSheet(nullptr), expected);
    }

    void browserTheme()
    {
        QTextBrowser browser;
        // Starts from a right-aligned option with an unusual wrap mode. The theme must reset the
        // alignment and direction but keep the wrap mode, as the last checks confirm.
        browser.document()->setDefaultTextOption(QTextOption(Qt::AlignRight));
        QTextOption wrapOption = browser.document()->defaultTextOption();
        wrapOption.setWrapMode(QTextOption::WrapAnywhere);
        browser.document()->setDefaultTextOption(wrapOption);
        View::applyBrowserTheme(&browser, nullptr);
        // A null browser must be ignored without a crash.
        View::applyBrowserTheme(nullptr, nullptr);
        const QPalette pal = browser.palette();
        // A palette stores its colours per group, so setting just the active one would change the
        // text when the window loses focus or is disabled.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // An alpha of 0 lets the surface behind the browser show through; the viewport must
            // not fill its background either.
            QCOMPARE(pal.color(group, QPalette::Base).alpha(), 0);
            QCOMPARE(pal.color(group, QPalette::Window).alpha(), 0);
            QCOMPARE(pal.color(group, QPalette::Text).name(), kText);
            QCOMPARE(pal.color(group, QPalette::HighlightedText).name(), kText);
            QCOMPARE(pal.color(group, QPalette::Highlight).name(), QStringLiteral("#3a2418"));
            QCOMPARE(pal.color(group, QPalette::Link).name(), QStringLiteral("#ff6a2b"));
        }
        QVERIFY(!browser.viewport()->autoFillBackground());
        QCOMPARE(browser.sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
        QCOMPARE(browser.document()->defaultStyleSheet(), View::markdownStyleSheet(nullptr));
        // Qt's default document margin is 4, which would indent the text against its surroundings.
        QCOMPARE(browser.document()->documentMargin(), 0.0);
        const QTextOption option = browser.document()->defaultTextOption();
        QCOMPARE(option.alignment(), Qt::AlignLeft);
        QCOMPARE(option.textDirection(), Qt::LeftToRight);
        QCOMPARE(option.wrapMode(), QTextOption::WrapAnywhere);
    }

    void fileLinks()
    {
        QCOMPARE(View::fileHref("src/main.cpp", 42), QStringLiteral("vorlix://file?path=src/main.cpp&line=42"));
        QCOMPARE(View::fileHref("src/main.cpp", 0), QStringLiteral("vorlix://file?path=src/main.cpp"));
        // "&" has to be replaced before the angle brackets, or the "&" of a fresh "&lt;" would be
        // escaped again. Text that already holds an entity is escaped once more, so escape just
        // once.
        QCOMPARE(View::escapeHtml("&lt;<>\"'"), QStringLiteral("&amp;lt;&lt;&gt;&quot;'"));

        View view(chatServicesOfApp());
        QSignalSpy spy(&view, &View::citationClicked);
        // An empty path must emit nothing, and the count of 1 further down relies on it.
        view.emitFileOpen(QString());
        QCOMPARE(spy.count(), 0);
        view.emitFileOpen(QStringLiteral("src/a b.cpp"));
        QCOMPARE(spy.count(), 1);
        const QUrl url = spy.at(0).at(0).toUrl();
        QCOMPARE(url.scheme(), QStringLiteral("vorlix"));
        QCOMPARE(url.host(), QStringLiteral("file"));
        // The path is compared after decoding, so it doesn't matter how the blank is encoded in
        // the URL.
        QCOMPARE(QUrlQuery(url).queryItemValue("path", QUrl::FullyDecoded), QStringLiteral("src/a b.cpp"));
        QVERIFY(!QUrlQuery(url).hasQueryItem("line"));
    }

    // An independent HTML5 parser reads random documents: no anchor inside an anchor, no "<" in
    // an attribute, no application link but file links.
    void wellFormedHtml()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The seed is fixed, so each run builds the same 60 documents and a failure can be
        // repeated.
        QRandomGenerator rng(8812);
        for (int doc = 0; doc < 60; ++doc) {
            QString markdown;
            // bounded(12) gives 0 to 11, so a document has 3 to 14 fragments.
            const int parts = 3 + int(rng.bounded(12));
            for (int p = 0; p < parts; ++p) {
                markdown += QString::fromUtf8(kFragments[rng.bounded(int(std::size(kFragments)))]);
                // About one fragment in three is followed by a line break and the others by a
                // blank, so the same fragment lands both at the start of a line and in the middle
                // of one.
                markdown += rng.bounded(3) == 0 ? QStringLiteral("\n") : QStringLiteral(" ");
            }
            // The file object ends with each pass of the loop, which flushes and closes it before
            // the checker starts.
            QFile file(dir.filePath(QStringLiteral("doc%1.html").arg(doc)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(View::markdownToHtml(markdown, nullptr).toUtf8());
        }
        QProcess python;
        // The script path is built from VORLIX_SOURCE_DIR, so that variable must name the source
        // tree when the test runs.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {qEnvironmentVariable("VORLIX_SOURCE_DIR")
                          + QStringLiteral("/tests/ui/chat/check_transcript_html.py"),
                      dir.path()});
        QVERIFY(python.waitForFinished(60000));
        const QByteArray err = python.readAllStandardError() + python.readAllStandardOutput();
        // The exit code has meaning just after a normal exit, so a crash is tested for as well.
        // The checker's output becomes the failure message.
        QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0, err.constData());
    }

    // A reference markdown parser finds the same code and the same table cells.
    void segmentsAgreeWithReference_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("js fence") << "```js\nconst a = 1;\n```";
        QTest::newRow("tilde fence holding backticks") << "~~~\n```\ninside\n~~~";
        QTest::newRow("blank inside code") << "text\n\n```python\nx\n\ny\n```\nmore";
        QTest::newRow("two fences") << "```\na\n```\n\n```sh\nb c\n```";
        QTest::newRow("table") << "| a | b |\n|---|:-:|\n| 1 | 2 |\n| x y | z |";
        // The short row tests the filling of cells: the reference gives it two cells, the second
        // one empty.
        QTest::newRow("table missing cell") << "| h | i |\n|---|---|\n| c |";
        QTest::newRow("table without outer pipes on rows") << "| h | i |\n| --- | --- |\n| c | d";
    }

    void segmentsAgreeWithReference()
    {
        QFETCH(QString, markdown);
        QProcess cmark;
        cmark.start(QStringLiteral("cmark-gfm"),
                    {QStringLiteral("--extension"), QStringLiteral("table"), QStringLiteral("-t"),
                     QStringLiteral("xml")});
        // Without the tool the test fails instead of being skipped.
        QVERIFY2(cmark.waitForStarted(), "cmark-gfm is not installed");
        cmark.write(markdown.toUtf8());
        // The tool reads its input to the end, so without closing the channel it would wait on and
        // the call below would time out.
        cmark.closeWriteChannel();
        QVERIFY(cmark.waitForFinished(30000));
        QCOMPARE(cmark.exitCode(), 0);

        QStringList refCode;
        QList<QStringList> refRows;
        QXmlStreamReader xml(cmark.readAllStandardOutput());
        QString cellText;
        bool inCell = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                const auto name = xml.name();
                if (name == QLatin1String("code_block")) {
                    // readElementText() also consumes the end tag, so the loop doesn't see the end
                    // of a code block.
                    QString text = xml.readElementText();
                    // The reference ends code with a line break and the segments don't. One is
                    // removed, so blank lines at the end of the code would still count.
                    if (text.endsWith(QLatin1Char('\n')))
                        text.chop(1);
                    refCode << text;
                } else if (name == QLatin1String("table_row") || name == QLatin1String("table_header")) {
                    refRows.append(QStringList());
                } else if (name == QLatin1String("table_cell")) {
                    inCell = true;
                    cellText.clear();
                } else if (inCell && name == QLatin1String("text")) {
                    // The text of one cell may come in several nodes, so the pieces are collected
                    // until the cell ends.
                    cellText += xml.readElementText();
                }
            } else if (xml.isEndElement() && xml.name() == QLatin1String("table_cell")) {
                inCell = false;
                refRows.last() << cellText;
            }
        }
        // Broken XML also ends the loop, and the shorter lists would then look like a real
        // difference.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

        QStringList ourCode;
        for (const View::MdSeg &seg : View::splitMarkdown(markdown)) {
            if (seg.isCode)
                ourCode << seg.text;
        }
        QCOMPARE(ourCode, refCode);

        QList<QStringList> ourRows;
        // Matches a line made up of blanks, pipes, colons and dashes, such as "|---|:-:|", which
        // is no row of the table.
        static const QRegularExpression separator(QStringLiteral("^[\\s|:\\-]+$"));
        qsizetype columns = 0;
        for (const QString &line : markdown.split(QLatin1Char('\n'))) {
            // A row is recognised by its leading pipe, so new table rows in the data need one; the
            // closing pipe may be missing.
            if (!line.trimmed().startsWith(QLatin1Char('|')) || separator.match(line).hasMatch())
                continue;
            QStringList cells = ChatMarkdownHtml::splitTableCells(line);
            // The header row fixes the number of columns. With two columns, "| c |" is filled up
            // to "c" and an empty cell, as in the reference.
            if (ourRows.isEmpty())
                columns = cells.size();
            while (cells.size() < columns)
                cells << QString(); // the renderer writes a missing cell empty
            ourRows << cells;
        }
        QCOMPARE(ourRows, refRows);
    }
};

QTEST_MAIN(TestMarkdown)

#include "tst_markdown.moc"
