// The canvas preview renderer: one golden document per element, and the edge cases of the
// patterns (escaping, section order, stat forms, tables, bar chart geometry) as exact bodies.
// Colours are the light palette's.

#include "UiTestKit.h"

#include "ui/editor/CanvasPanel.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QFile>
#include <QTest>

namespace {

// Feeds short TSX snippets to CanvasPanel::previewHtmlFromTsx and compares the HTML it returns as
// a whole, so one changed space or style fails. The golden rows compare with files under data/;
// the other tests build the expected page from the helpers here, each of which mirrors one piece
// of the renderer's markup, and document() puts the shared page frame around it. The helpers
// insert their text as it is, so callers pass it already escaped. A deliberate change to the
// markup or the light palette has to be repeated in these strings and in the golden files.
QString document(const QString &body)
{
    return QStringLiteral("<html><body style=\"margin:0;font-family:Segoe UI,system-ui,sans-serif;"
                          "background:transparent;color:#26251e;\">")
        + body + QStringLiteral("</body></html>");
}

// What is expected when the source yields no element at all. The file name is part of the text, so
// rows have to name the same file that the test passes to the renderer.
QString note(const QString &fileName)
{
    return QStringLiteral("<p style=\"color:#4a4840;line-height:1.5;\">No structured preview extracted from ")
        + fileName
        + QStringLiteral(".</p><p style=\"color:#4a4840;font-size:12px;\">Use Edit source to view the TSX, or "
                         "Refresh after saving.</p>");
}

QString h1(const QString &text)
{
    return QStringLiteral("<h1 style=\"font-size:22px;margin:0 0 10px;font-weight:600;\">") + text
        + QStringLiteral("</h1>");
}

QString paragraph(const QString &text)
{
    return QStringLiteral("<p style=\"margin:0 0 8px;line-height:1.45;color:#4a4840;\">") + text
        + QStringLiteral("</p>");
}

// Joined with + and not filled in with arg(), so that a value such as "%3" or a label such as "%1
// of %2" passes through unchanged.
QString statCard(const QString &value, const QString &label)
{
    return QStringLiteral("<div style=\"min-width:120px;padding:10px 12px;border:1px solid #e6e5e0;border-radius:6px;"
                          "margin:4px;\"><div style=\"font-size:18px;font-weight:600;\">")
        + value + QStringLiteral("</div><div style=\"font-size:12px;color:#4a4840;\">") + label
        + QStringLiteral("</div></div>");
}

// Takes the cards already joined: one wrapper is expected around the whole set, not one per card.
QString stats(const QString &cards)
{
    return QStringLiteral("<div style=\"display:flex;flex-wrap:wrap;margin:12px 0;\">") + cards
        + QStringLiteral("</div>");
}

// Only the opening tag. Each expected table adds its own head, body and closing tag, because a
// head is expected only where the source gives headers.
const QString kTable = QStringLiteral("<table style=\"border-collapse:collapse;width:100%;margin:12px 0;font-size:13px;\">");

QString th(const QString &text)
{
    return QStringLiteral("<th style=\"text-align:left;padding:6px 8px;border-bottom:1px solid #e6e5e0;color:#4a4840;"
                          "font-weight:600;\">")
        + text + QStringLiteral("</th>");
}

QString td(const QString &text)
{
    return QStringLiteral("<td style=\"padding:6px 8px;border-bottom:1px solid #e6e5e0;\">") + text
        + QStringLiteral("</td>");
}

} // namespace

class TestCanvasRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { UiTestKit::app()->themeManager()->applyResolvedTheme(ThemeManager::Light); }

    void golden_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("golden");
        const QString name = QStringLiteral("report.canvas.tsx");
        QTest::newRow("H1") << QStringLiteral("export default () => <Canvas><H1>Quarterly report</H1></Canvas>;") << name
                            << QStringLiteral("canvas_h1.html");
        QTest::newRow("H2") << QStringLiteral("<H2>\n  Revenue\n</H2>") << name << QStringLiteral("canvas_h2.html");
        // In lower case and with an attribute, unlike the two headings above, so this golden also
        // covers how the opening tag is matched.
        QTest::newRow("H3") << QStringLiteral("<h3 id=\"x\">By region</h3>") << name << QStringLiteral("canvas_h3.html");
        QTest::newRow("CardHeader") << QStringLiteral("<CardHeader>Summary</CardHeader>") << name
                                    << QStringLiteral("canvas_cardheader.html");
        QTest::newRow("Callout") << QStringLiteral("<Callout tone=\"warn\">Numbers are <b>estimates</b>.</Callout>")
                                 << name << QStringLiteral("canvas_callout.html");
        QTest::newRow("Text") << QStringLiteral("<Text>{count} items were checked.</Text>") << name
                              << QStringLiteral("canvas_text.html");
        QTest::newRow("Pill") << QStringLiteral("<Pill>fast</Pill> <Pill>stable</Pill>") << name
                              << QStringLiteral("canvas_pill.html");
        // One card with plain quoted attributes and one with quoted strings in braces. A bare
        // number in braces is a separate case, in body_data.
        QTest::newRow("Stat") << QStringLiteral("<Stat value=\"98%\" label=\"Uptime\" />\n"
                                                "<Stat value={'12'} label={\"Incidents\"} />")
                              << name << QStringLiteral("canvas_stat.html");
        QTest::newRow("Table") << QStringLiteral("<Table headers={[\"Name\", \"Owner\"]}\n"
                                                 "  rows={[[\"api\", \"ana\"], ['web', 'bo']]} />")
                               << name << QStringLiteral("canvas_table.html");
        QTest::newRow("BarChart") << QStringLiteral("<BarChart categories={[\"Mon\", \"Tue\", \"Wed\"]}\n"
                                                    "  series={[{ name: \"Visits\", data: [10, 20, 40] }]} />")
                                  << name << QStringLiteral("canvas_barchart.html");
        QTest::newRow("empty report.canvas.tsx") << QString() << name << QStringLiteral("canvas_empty.html");
    }
    void golden()
    {
        QFETCH(QString, source);
        QFETCH(QString, fileName);
        QFETCH(QString, golden);
        // QFINDTESTDATA returns an empty string when it finds no file; open() then fails, and the
        // message names the golden that was looked for.
        QFile file(QFINDTESTDATA(QStringLiteral("data/") + golden));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(golden));
        const QByteArray expected = file.readAll();
        // Compared as UTF-8 bytes with nothing trimmed, so even a line break at the end of the
        // golden file counts.
        QCOMPARE(CanvasPanel::previewHtmlFromTsx(source, fileName, BrandPalette::light()).toUtf8(), expected);
    }

    void body_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("body");
        // Has to be the file name that body() passes to the renderer, as the note repeats it.
        const QString noteBody = note(QStringLiteral("plan.canvas.tsx"));

        // Double quotes are escaped along with the ampersand, but the apostrophe is left as it is.
        QTest::newRow("an ampersand is escaped") << QStringLiteral("<H1>R&D \"plan\" it's</H1>")
                                                 << h1(QStringLiteral("R&amp;D &quot;plan&quot; it's"));
        // No > follows the < within the element, so there is nothing to take for a tag and the
        // sign is kept, escaped.
        QTest::newRow("a lone less-than sign stays") << QStringLiteral("<Text>a < b</Text>")
                                                     << paragraph(QStringLiteral("a &lt; b"));
        // "<x 2>" goes as if it were a tag and the spaces around it shrink to one; the later > has
        // no partner and stays, escaped.
        QTest::newRow("text between < and > is removed as a tag")
            << QStringLiteral("<Text>1 <x 2> 3 > 4</Text>") << paragraph(QStringLiteral("1 3 &gt; 4"));
        // The inner tags go, each run of spaces and line breaks becomes one space, and the ends
        // are trimmed.
        QTest::newRow("nested callout markup becomes spaced text")
            << QStringLiteral("<Callout>\n  <strong>Heads</strong>\n   up: <em>read</em>   this\n</Callout>")
            << QStringLiteral("<div style=\"border-left:3px solid #f54e00;padding:8px 12px;margin:10px 0;"
                              "background:#f2f1ed;color:#26251e;\">Heads up: read this</div>");
        // TextField begins with Text but must not be matched as one, so only "yes" is shown.
        QTest::newRow("a longer tag name is another element")
            << QStringLiteral("<TextField>no</TextField><Text>yes</Text>") << paragraph(QStringLiteral("yes"));
        // Once the tags are removed and the rest is trimmed nothing is left, and an empty heading
        // must not keep the note from being shown.
        QTest::newRow("an element of only tags and spaces is left out")
            << QStringLiteral("<H1> <span> </span> </H1>") << noteBody;
        // The output is ordered by kind of element and not by position in the source.
        QTest::newRow("H2 before H1 still comes after it")
            << QStringLiteral("<H2>Second</H2><H1>First</H1>")
            << h1(QStringLiteral("First"))
                   + QStringLiteral("<h2 style=\"font-size:16px;margin:18px 0 8px;font-weight:600;\">Second</h2>");
        // 42 is not a quoted string, so this Stat is passed over without spoiling the one after
        // it.
        QTest::newRow("a Stat of {42} yields no card")
            << QStringLiteral("<Stat value={42} label=\"Answer\" /><Stat value=\"7\" label=\"Days\" />")
            << stats(statCard(QStringLiteral("7"), QStringLiteral("Days")));
        QTest::newRow("only a Stat of {42} gives the note")
            << QStringLiteral("<Stat value={42} label=\"Answer\" />") << noteBody;
        // The two attribute orders are not merged: as soon as one Stat has value first, those with
        // label first are dropped, here the card for Users.
        QTest::newRow("mixed stat forms show the value-first one")
            << QStringLiteral("<Stat label=\"Users\" value=\"12\" />\n<Stat value=\"3\" label=\"Teams\" />")
            << stats(statCard(QStringLiteral("3"), QStringLiteral("Teams")));
        // With no value-first Stat present, the label-first ones are used. The second is in lower
        // case with single quotes, and its <1> is escaped, not removed as a tag as it would be in
        // element text.
        QTest::newRow("label-first stats alone are shown")
            << QStringLiteral("<Stat label=\"Users\" value=\"12\" /><stat label='Q' value='<1>' />")
            << stats(statCard(QStringLiteral("12"), QStringLiteral("Users"))
                     + statCard(QStringLiteral("&lt;1&gt;"), QStringLiteral("Q")));
        QTest::newRow("a Stat value %3 stays as typed")
            << QStringLiteral("<Stat value=\"%3\" label=\"%1 of %2\" />")
            << stats(statCard(QStringLiteral("%3"), QStringLiteral("%1 of %2")));
        // An empty tbody is still written when only the headers are given.
        QTest::newRow("a Table with headers and no rows")
            << QStringLiteral("<Table headers={[\"A\", \"B\"]} />")
            << kTable + QStringLiteral("<thead><tr>") + th(QStringLiteral("A")) + th(QStringLiteral("B"))
                   + QStringLiteral("</tr></thead><tbody></tbody></table>");
        QTest::newRow("a Table with neither attribute") << QStringLiteral("<Table />") << noteBody;
        // Only quoted cells are read: 1 and 2.5 vanish, which leaves those rows one cell short of
        // the header, and [3] has no cell left and yields no tr at all.
        QTest::newRow("unquoted cells are missing from their rows")
            << QStringLiteral("<Table headers={[\"Name\", \"Count\"]} rows={[[\"a\", 1], [\"b\", 2.5], [3]]} />")
            << kTable + QStringLiteral("<thead><tr>") + th(QStringLiteral("Name")) + th(QStringLiteral("Count"))
                   + QStringLiteral("</tr></thead><tbody><tr>") + td(QStringLiteral("a"))
                   + QStringLiteral("</tr><tr>") + td(QStringLiteral("b")) + QStringLiteral("</tr></tbody></table>");
        // Without headers there is no thead. The escapes \" and \' become plain quotes, \n a real
        // line break, and the empty string still gets its own td, so later cells would keep their
        // column.
        QTest::newRow("rows without headers, quotes unescaped")
            << QStringLiteral("<Table rows={[[\"say \\\"hi\\\"\", 'it\\'s', \"a\\nb\", \"\"]]}></Table>")
            << kTable + QStringLiteral("<tbody><tr>") + td(QStringLiteral("say &quot;hi&quot;"))
                   + td(QStringLiteral("it's")) + td(QStringLiteral("a\nb")) + td(QString())
                   + QStringLiteral("</tr></tbody></table>");
        // Foo is not an element the renderer knows, so its text is not shown either.
        QTest::newRow("nothing recognised") << QStringLiteral("const x = <Foo>bar</Foo>;") << noteBody;
    }
    void body()
    {
        QFETCH(QString, source);
        QFETCH(QString, body);
        QCOMPARE(CanvasPanel::previewHtmlFromTsx(source, QStringLiteral("plan.canvas.tsx"), BrandPalette::light()), document(body));
    }

    // The expected numbers share one geometry. The width less 16 is split evenly among the bars,
    // each 6 narrower than its share and cut to a whole number, the first at x = 11: three bars in
    // 220 get 68 each, so they are 62 wide at 11, 79 and 147. Heights are the absolute value over
    // the largest one, times 92, standing on y = 102, so 10 of 40 gives 23 from y = 79. Only the
    // first data array counts: the 100 in a second series below changes nothing.
    void barChart_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("body");
        QTest::newRow("10, 20 and 40 with three categories")
            << QStringLiteral("<BarChart categories={[\"Mon\", \"Tue\", \"Wed\"]} series={[{ name: \"Visits\", "
                              "data: [10, 20, 40] }]} />")
            << QStringLiteral(
                   "<div style=\"margin:12px 0;\"><svg width=\"220\" height=\"120\" viewBox=\"0 0 220 120\" role=\"img\">"
                   "<rect x=\"11\" y=\"79\" width=\"62\" height=\"23\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<text x=\"42\" y=\"116\" text-anchor=\"middle\" font-size=\"10\" fill=\"#4a4840\">Mon</text>"
                   "<rect x=\"79\" y=\"56\" width=\"62\" height=\"46\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<text x=\"110\" y=\"116\" text-anchor=\"middle\" font-size=\"10\" fill=\"#4a4840\">Tue</text>"
                   "<rect x=\"147\" y=\"10\" width=\"62\" height=\"92\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<text x=\"178\" y=\"116\" text-anchor=\"middle\" font-size=\"10\" fill=\"#4a4840\">Wed</text>"
                   "</svg></div>");
        // Not a valid attribute, yet drawn: the text "data: [5]" is enough, without a series
        // around it. With no categories there are no text elements.
        QTest::newRow("one value")
            << QStringLiteral("<BarChart data: [5] />")
            << QStringLiteral(
                   "<div style=\"margin:12px 0;\"><svg width=\"220\" height=\"120\" viewBox=\"0 0 220 120\" role=\"img\">"
                   "<rect x=\"11\" y=\"10\" width=\"198\" height=\"92\" fill=\"#f54e00\" rx=\"2\"/></svg></div>");
        // Seven bars widen the picture from 220 to 336. Each share is 320 / 7 = 45.7143, so the
        // bars are 39 wide and 45.7143 apart; the numbers are written with six significant digits.
        QTest::newRow("seven values")
            << QStringLiteral("<BarChart series={[{ data: [1, 2, 3, 4, 5, 6, 7] }]}></BarChart>")
            << QStringLiteral(
                   "<div style=\"margin:12px 0;\"><svg width=\"336\" height=\"120\" viewBox=\"0 0 336 120\" role=\"img\">"
                   "<rect x=\"11\" y=\"88.8571\" width=\"39\" height=\"13.1429\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<rect x=\"56.7143\" y=\"75.7143\" width=\"39\" height=\"26.2857\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<rect x=\"102.429\" y=\"62.5714\" width=\"39\" height=\"39.4286\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<rect x=\"148.143\" y=\"49.4286\" width=\"39\" height=\"52.5714\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<rect x=\"193.857\" y=\"36.2857\" width=\"39\" height=\"65.7143\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<rect x=\"239.571\" y=\"23.1429\" width=\"39\" height=\"78.8571\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<rect x=\"285.286\" y=\"10\" width=\"39\" height=\"92\" fill=\"#f54e00\" rx=\"2\"/></svg></div>");
        // The largest value is 0, so the scale must not divide by it: the bars are still written,
        // with height 0 on the base line.
        QTest::newRow("all zeros")
            << QStringLiteral("<BarChart series={[{ data: [0, 0] }]} />")
            << QStringLiteral(
                   "<div style=\"margin:12px 0;\"><svg width=\"220\" height=\"120\" viewBox=\"0 0 220 120\" role=\"img\">"
                   "<rect x=\"11\" y=\"102\" width=\"96\" height=\"0\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<rect x=\"113\" y=\"102\" width=\"96\" height=\"0\" fill=\"#f54e00\" rx=\"2\"/></svg></div>");
        // Cut to 8 characters, then escaped; a negative value is drawn upwards.
        QTest::newRow("a long category and a negative value")
            << QStringLiteral("<BarChart categories={[\"R&D-Ops-Team\"]} series={[{ data: [-3, 1.5] }, "
                              "{ data: [100] }]} />")
            << QStringLiteral(
                   "<div style=\"margin:12px 0;\"><svg width=\"220\" height=\"120\" viewBox=\"0 0 220 120\" role=\"img\">"
                   "<rect x=\"11\" y=\"10\" width=\"96\" height=\"92\" fill=\"#f54e00\" rx=\"2\"/>"
                   "<text x=\"59\" y=\"116\" text-anchor=\"middle\" font-size=\"10\" fill=\"#4a4840\">R&amp;D-Ops-</text>"
                   "<rect x=\"113\" y=\"56\" width=\"96\" height=\"46\" fill=\"#f54e00\" rx=\"2\"/></svg></div>");
        // Categories alone draw nothing; without numbers the chart is left out and the note takes
        // its place.
        QTest::newRow("no data array") << QStringLiteral("<BarChart categories={[\"a\", \"b\"]} />")
                                       << note(QStringLiteral("plan.canvas.tsx"));
        QTest::newRow("a data array without numbers")
            << QStringLiteral("<BarChart categories={[\"a\"]} series={[{ data: [\"x\"] }]} />")
            << note(QStringLiteral("plan.canvas.tsx"));
    }
    void barChart()
    {
        QFETCH(QString, source);
        QFETCH(QString, body);
        QCOMPARE(CanvasPanel::previewHtmlFromTsx(source, QStringLiteral("plan.canvas.tsx"), BrandPalette::light()), document(body));
    }

    void fileNameInTheNoteIsEscaped()
    {
        // The source has no element, so the note appears with the file name in it. & and < > must
        // be escaped there, and %2 must survive as typed and not be taken for a placeholder.
        QCOMPARE(CanvasPanel::previewHtmlFromTsx(QStringLiteral("plain text"), QStringLiteral("a&b <%2>.canvas.tsx"), BrandPalette::light()),
                 document(note(QStringLiteral("a&amp;b &lt;%2&gt;.canvas.tsx"))));
    }
};

VORLIX_UI_TEST_MAIN(TestCanvasRender)
#include "tst_canvas_render.moc"
