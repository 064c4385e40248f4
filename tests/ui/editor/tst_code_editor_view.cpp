// The code view: gutter width by line count, the current-line band, and the gutter's colours
// after a theme switch.

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/workbench/BrandPalette.h"

#include <QImage>

namespace {

// Joins count copies of "x" with newlines and adds none at the end, so the document gets exactly
// that many lines: 3 gives "x\nx\nx". A count of 0 gives an empty string.
QString lines(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("x");
    return out.join(QLatin1Char('\n'));
}

// Compares the red, green and blue channels one by one and ignores alpha. The limit is inclusive:
// with a tolerance of 12, a red of 100 matches 112 but not 113.
bool near(QColor a, QColor b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Checks the editor view by its geometry, its extra selections and its rendered pixels. Each test
// builds its own view on the theme manager of the running test application, so no view state
// carries over. The theme mode lives in the shared settings, however, and the theme test leaves it
// changed. The other tests therefore work out their expected values from the view's font or the
// current palette.
class TestCodeEditorView : public QObject
{
    Q_OBJECT

private slots:
    void gutterWidth_data()
    {
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("digits");
        QTest::newRow("9 lines") << 9 << 1;
        QTest::newRow("10 lines") << 10 << 2;
        QTest::newRow("100 lines") << 100 << 3;
        // An empty text document still holds one line, so the gutter keeps room for one digit.
        QTest::newRow("empty") << 0 << 1;
    }
    void gutterWidth()
    {
        QFETCH(int, lineCount);
        QFETCH(int, digits);
        CodeEditorView view(UiTestKit::app()->themeManager());
        view.setPlainText(lines(lineCount));
        const int advance = QFontMetrics(view.font()).horizontalAdvance(QLatin1Char('9'));
        QCOMPARE(view.lineNumberAreaWidth(), 12 + digits * advance);
        // The viewport has to start where the gutter ends, or the text would be drawn underneath
        // the numbers.
        QCOMPARE(view.viewport()->geometry().left(), view.lineNumberAreaWidth());
    }

    void band_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("editable") << false;
        QTest::newRow("read-only") << true;
    }
    void band()
    {
        QFETCH(bool, readOnly);
        CodeEditorView view(UiTestKit::app()->themeManager());
        view.setPlainText(QStringLiteral("a\nb"));
        view.setReadOnly(readOnly);
        // Called directly, so the result does not depend on whether changing the text or the
        // read-only flag refreshes the band.
        view.highlightCurrentLine();
        const auto selections = view.extraSelections();
        QCOMPARE(selections.size(), readOnly ? 0 : 1);
        if (readOnly)
            return;
        QVERIFY(selections.first().format.boolProperty(QTextFormat::FullWidthSelection));
        const BrandPalette palette = BrandPalette::current();
        QColor expected = palette.panel;
        expected.setAlpha(BrandPalette::isDark() ? 220 : 255);
        QCOMPARE(selections.first().format.background().color(), expected);
    }

    void themeSwitchRepaintsGutter_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("dark to light") << int(AppSettings::Dark) << int(AppSettings::Light);
        QTest::newRow("light to classic dark") << int(AppSettings::Light) << int(AppSettings::ClassicDark);
    }
    void themeSwitchRepaintsGutter()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(from));
        // Lets queued reactions to the first theme run before the view exists, so that the second
        // switch is the only one it lives through.
        QCoreApplication::processEvents();
        CodeEditorView view(UiTestKit::app()->themeManager());
        QFont font(QStringLiteral("Monospace"));
        font.setPointSize(14);
        view.setFont(font);
        view.setPlainText(QStringLiteral("1\n1\n1\n1\n1\n1\n1\n1"));
        view.resize(300, 200);
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(to));
        QCoreApplication::processEvents();
        // Read after the switch, so the pixels are held against the new theme's colours.
        const BrandPalette palette = BrandPalette::current();
        const QImage image = view.grab().toImage();
        const int gutter = view.lineNumberAreaWidth();
        QCOMPARE(image.pixelColor(1, image.height() - 2).rgb(), palette.panel.rgb());
        int numberPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < gutter; ++x) {
                // Smoothed glyph edges blend into the background, so only pixels close to the full
                // text colour count. Stopping at the gutter width keeps the document's own text
                // out of the count.
                if (near(image.pixelColor(x, y), palette.textMuted, 12))
                    ++numberPixels;
            }
        }
        QVERIFY2(numberPixels > 8, qPrintable(QString::number(numberPixels)));
    }
};

VORLIX_UI_TEST_MAIN(TestCodeEditorView)
#include "tst_code_editor_view.moc"
