/*
 * Checks the conversion of HTML to plain text in two ways: against expected strings, and against a
 * second implementation written as a chain of regular expressions. The table in convert_data()
 * feeds both, so a row shows whether the converter agrees with the expressions and whether that
 * shared answer is the intended one. Entity decoding is a separate function with its own table,
 * because the conversion leaves entities as they are.
 */
#include "agent/tools/WebPageText.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// The conversion as the expressions write it, for comparison.
QString byExpressions(QString text)
{
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    // Scripts and styles go first, contents included. In "if (a<b) x();</script>" the tag
    // expression would otherwise match from "<b" to the next ">" and leave "if (a" in the text.
    text.remove(QRegularExpression(QStringLiteral("<script[\\s\\S]*?</script>"), ci));
    text.remove(QRegularExpression(QStringLiteral("<style[\\s\\S]*?</style>"), ci));
    // Has to run before the general tag removal, which would swallow the line breaks.
    text.replace(QRegularExpression(QStringLiteral("<br\\s*/?>"), ci), QStringLiteral("\n"));
    text.remove(QRegularExpression(QStringLiteral("<[^>]+>")));
    // Runs after the breaks are in place, so four "<br>" in a row shrink to two line feeds as
    // well.
    text.replace(QRegularExpression(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n"));
    return text.trimmed();
}

} // namespace

class TestWebPageText : public QObject
{
    Q_OBJECT

private slots:
    void convert_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");

        QTest::newRow("script in capitals") << "a<SCRIPT>x</SCRIPT>b" << "ab";
        QTest::newRow("script with attributes") << "a<script type=\"t\">if (a<b) x();</script>b" << "ab";
        QTest::newRow("style") << "a<style>p{}</style>b<Style media=x>q</STYLE>c" << "abc";
        QTest::newRow("two scripts") << "1<script>a</script>2<script>b</script>3" << "123";
        // Without a closing tag the script expression cannot match; "<script>" then goes as an
        // ordinary tag and its text stays.
        QTest::newRow("unclosed script runs") << "a<script>x<p>y" << "axy";
        QTest::newRow("closed then unclosed") << "a<script>x</script>b<script>y" << "aby";
        QTest::newRow("close without open") << "a</script>b" << "ab";
        QTest::newRow("long s") << "a<\u017Fcript>x</script>b" << "";
        QTest::newRow("br") << "a<br>b" << "a\nb";
        QTest::newRow("BR/") << "a<BR/>b" << "a\nb";
        QTest::newRow("br spaces slash") << "a<br  />b" << "a\nb";
        QTest::newRow("br tab newline") << "a<br\t\n>b" << "a\nb";
        QTest::newRow("brx is a tag") << "a<brx>b" << "ab";
        // The break expression allows one slash, so this is removed as a tag and adds no line
        // feed.
        QTest::newRow("br two slashes") << "a<br//>b" << "ab";
        QTest::newRow("five empty lines") << "a\n\n\n\n\n\nb" << "a\n\nb";
        QTest::newRow("two line feeds stay") << "a\n\nb" << "a\n\nb";
        QTest::newRow("entity stays") << "&lt;b&gt; &amp;" << "&lt;b&gt; &amp;";
        QTest::newRow("empty angle") << "a<>b" << "a<>b";
        // The match runs from the first "<" to the next ">", with the inner "<" taken as part of
        // the tag.
        QTest::newRow("nested lt") << "a<x<y>b" << "ab";
        QTest::newRow("unclosed tag") << "a<b c" << "a<b c";
        QTest::newRow("tag over lines") << "a<p\nclass=x>b" << "ab";
        QTest::newRow("trim") << "  <p>\n x \n</p>  " << "x";
        QTest::newRow("br breaks collapse") << "a<br><br><br><br>b" << "a\n\nb";
        QTest::newRow("empty") << "" << "";
    }

    void convert()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        const QString ours = WebPageText::convert(html);
        QCOMPARE(ours, byExpressions(html));
        // The "long s" row is compared with the expressions alone, because its result depends on
        // their case folding; its expected column is a filler.
        if (!QTest::currentDataTag() || QByteArray(QTest::currentDataTag()) != "long s")
            QCOMPARE(ours, expected);
    }

    void decodeEntities_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << "&amp;&lt;&gt;&quot;&apos;" << "&<>\"'";
        QTest::newRow("numeric") << "&#39;&#x41;&#X42;" << "'AB";
        // "&copy" lacks its semicolon and "&nbsp;" is not among the names decoded; both pass
        // through unchanged.
        QTest::newRow("unknown stays") << "&nbsp;&copy" << "&nbsp;&copy";
        QTest::newRow("invalid number stays") << "&#xZZ;&#0;" << "&#xZZ;&#0;";
        // Decoded text is not read again: "&amp;" becomes "&", and the "&lt;" this forms is left
        // alone.
        QTest::newRow("once only") << "&amp;lt;" << "&lt;";
    }

    void decodeEntities()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(WebPageText::decodeEntities(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestWebPageText)

#include "tst_web_page_text.moc"
