// The canvas preview page: its chrome, the source request, following the file on disk
// (saves in place and saves by rename, deletion), theme changes at the next reload, and bar
// charts drawn as images rather than loose text.

#include "EditorTestKit.h"

#include "ui/editor/CanvasPanel.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <cstdio>

namespace {

// Drives a real CanvasPanel on files in temporary folders and checks what a user would see: the
// title and buttons around the preview, the path handed out for editing, and the rendered text,
// colours and pixels. Small helpers write the file, find child widgets by object name or caption,
// and read the preview back. The tests share the application's theme manager, which outlives each
// of them, so init puts the light theme back before every test and data row. Changes on disk
// arrive through the event loop and are polled for; Refresh, reload and the edit request are
// checked straight after the call.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // write() may only fill QFile's buffer; the bytes reach the disk when `file` is closed on
    // return, before the caller goes on.
    return file.write(bytes) == bytes.size();
}

QTextBrowser *previewOf(CanvasPanel &panel)
{
    return panel.findChild<QTextBrowser *>(QStringLiteral("canvasPreview"));
}

QString shownText(CanvasPanel &panel)
{
    QTextBrowser *preview = previewOf(panel);
    // A missing preview reads as empty text, the same as a blank page, so chrome() checks the
    // widget itself first.
    return preview ? preview->toPlainText() : QString();
}

QPushButton *button(CanvasPanel &panel, const QString &text)
{
    // Searches all descendants and compares the whole caption; the first hit wins, and nullptr
    // means that no button carries it.
    for (QPushButton *b : panel.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void setTheme(ThemeManager::ResolvedTheme theme)
{
    UiTestKit::app()->themeManager()->applyResolvedTheme(theme);
}

// The weekday names stand only in the categories, so finding one in the page's plain text means
// that a label came out as loose text. "Visits" is also the heading and could not tell.
const char kChart[] = "<H1>Visits</H1>\n"
                      "<BarChart categories={[\"Monday\", \"Tuesday\", \"Wed\"]}\n"
                      "  series={[{ name: \"Visits\", data: [10, 20, 40] }]} />\n";

} // namespace

class TestCanvasPanel : public QObject
{
    Q_OBJECT

private slots:
    void init() { setTheme(ThemeManager::Light); }

    void chrome()
    {
        QTemporaryDir dir;
        const QString root = QDir(dir.path()).canonicalPath();
        QVERIFY(writeFile(root + QStringLiteral("/report.canvas.tsx"), "<H1>Hello</H1>"));
        const QString before = QDir::currentPath();
        // The panel gets a bare file name here, so the file's folder has to be the current
        // directory while it is constructed; path() must still come out absolute.
        QVERIFY(QDir::setCurrent(root));
        CanvasPanel panel(EditorTestKit::workspace(), EditorTestKit::workspaceWatch(), UiTestKit::app()->themeManager(),
                          QStringLiteral("report.canvas.tsx"));
        // Put back before the checks on the panel: a failing QCOMPARE returns from the slot and
        // would leave the process in a folder that is about to be removed.
        QDir::setCurrent(before);
        QCOMPARE(panel.objectName(), QStringLiteral("canvasPanel"));
        QCOMPARE(panel.path(), root + QStringLiteral("/report.canvas.tsx"));
        auto *title = panel.findChild<QLabel *>(QStringLiteral("canvasTitle"));
        QVERIFY(title);
        // Only the last suffix goes, so report.canvas.tsx is titled report.canvas.
        QCOMPARE(title->text(), QStringLiteral("report.canvas"));
        QCOMPARE(title->toolTip(), panel.path());
        auto *hint = panel.findChild<QLabel *>(QStringLiteral("canvasHint"));
        QVERIFY(hint);
        QCOMPARE(hint->text(), QStringLiteral("Canvas preview \u00b7 Tables & charts extracted; Edit source for full TSX"));
        for (const QString &text : {QStringLiteral("Refresh"), QStringLiteral("Edit source")}) {
            QPushButton *b = button(panel, text);
            QVERIFY2(b, qPrintable(text));
            QCOMPARE(b->objectName(), QStringLiteral("ghostButton"));
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        }
        QTextBrowser *preview = previewOf(panel);
        QVERIFY(preview);
        QVERIFY(!preview->openLinks());
        QVERIFY(!preview->openExternalLinks());
        QCOMPARE(preview->frameShape(), QFrame::NoFrame);
        QCOMPARE(shownText(panel), QStringLiteral("Hello"));
    }

    void editSource_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("a readable file") << true;
        QTest::newRow("a file that cannot be read") << false;
    }
    void editSource()
    {
        // In the second row the file is never created. The request must go out all the same, since
        // it needs the path and not the content.
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/plan.canvas.tsx");
        if (exists)
            QVERIFY(writeFile(path, "<Text>x</Text>"));
        CanvasPanel panel(EditorTestKit::workspace(), EditorTestKit::workspaceWatch(), UiTestKit::app()->themeManager(),
                          path);
        QSignalSpy spy(&panel, &CanvasPanel::editSourceRequested);
        button(panel, QStringLiteral("Edit source"))->click();
        // Counted without a wait, so the signal has to be emitted within click().
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toString(), path);
    }

    void followsTheFile_data()
    {
        QTest::addColumn<bool>("byRename");
        QTest::newRow("a save in place") << false;
        QTest::newRow("a save by rename over the file") << true;
    }
    void followsTheFile()
    {
        QFETCH(bool, byRename);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/plan.canvas.tsx");
        QVERIFY(writeFile(path, "<H1>One</H1>"));
        CanvasPanel panel(EditorTestKit::workspace(), EditorTestKit::workspaceWatch(), UiTestKit::app()->themeManager(),
                          path);
        QCOMPARE(shownText(panel), QStringLiteral("One"));
        auto save = [&](const QByteArray &bytes) {
            if (!byRename)
                return writeFile(path, bytes);
            // Moving a sibling over the old file makes the path name a different file; a watch
            // bound to the first one would go quiet, which the second save below would show.
            const QString temp = path + QStringLiteral(".tmp");
            // std::rename replaces an existing target on POSIX systems, whereas QFile::rename
            // refuses to.
            return writeFile(temp, bytes)
                && std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
        };
        QVERIFY(save("<H1>Two</H1>"));
        // Polled, because the change arrives through the event loop and an in-place save can be
        // seen truncated before the new text is there.
        QTRY_COMPARE_WITH_TIMEOUT(shownText(panel), QStringLiteral("Two"), 5000);
        // Still followed after the first change, whichever way it was written.
        QVERIFY(save("<H1>Three</H1>"));
        QTRY_COMPARE_WITH_TIMEOUT(shownText(panel), QStringLiteral("Three"), 5000);
    }

    void deletedFile()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/plan.canvas.tsx");
        QVERIFY(writeFile(path, "<H1>One</H1>"));
        CanvasPanel panel(EditorTestKit::workspace(), EditorTestKit::workspaceWatch(), UiTestKit::app()->themeManager(),
                          path);
        QVERIFY(QFile::remove(path));
        QTRY_COMPARE_WITH_TIMEOUT(shownText(panel), QStringLiteral("Could not read canvas file."), 5000);
        const QTextBlock block = previewOf(panel)->document()->firstBlock();
        QCOMPARE(block.begin().fragment().charFormat().foreground().color(), QColor(QStringLiteral("#a44")));
        auto *title = panel.findChild<QLabel *>(QStringLiteral("canvasTitle"));
        QCOMPARE(title->text(), QStringLiteral("plan.canvas"));
        // Shown again once it is back and the page refreshed.
        QVERIFY(writeFile(path, "<H1>Back</H1>"));
        button(panel, QStringLiteral("Refresh"))->click();
        // No events are processed between the click and this check, so Refresh must have reloaded
        // by the time click() returns.
        QCOMPARE(shownText(panel), QStringLiteral("Back"));
    }

    void themeShowsAtTheNextReload()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/plan.canvas.tsx");
        QVERIFY(writeFile(path, "<Text>Body</Text>"));
        CanvasPanel panel(EditorTestKit::workspace(), EditorTestKit::workspaceWatch(), UiTestKit::app()->themeManager(),
                          path);
        const BrandPalette light = BrandPalette::light();
        const BrandPalette dark = BrandPalette::dark();
        // Looks the fragment up anew on each call, because a reload replaces the document's
        // content.
        auto textColour = [&panel] {
            return previewOf(panel)->document()->firstBlock().begin().fragment().charFormat().foreground().color();
        };
        QVERIFY(panel.styleSheet().contains(QStringLiteral("#canvasPanel{background:") + light.background.name()));
        QCOMPARE(textColour(), light.textSecondary);
        setTheme(ThemeManager::Dark);
        // Gives a queued reaction to the theme change the chance to run; without it the checks for
        // unchanged colours below could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(panel.styleSheet().contains(QStringLiteral("#canvasPanel{background:") + light.background.name()));
        QCOMPARE(textColour(), light.textSecondary);
        panel.reload();
        QVERIFY(panel.styleSheet().contains(QStringLiteral("#canvasPanel{background:") + dark.background.name()));
        QVERIFY(panel.styleSheet().contains(QStringLiteral("#canvasTitle{color:") + dark.text.name()));
        QCOMPARE(textColour(), dark.textSecondary);
    }

    // The rich-text view draws no SVG: a chart must come out as an image of its bars.
    void chartIsAnImage()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/chart.canvas.tsx");
        QVERIFY(writeFile(path, kChart));
        CanvasPanel panel(EditorTestKit::workspace(), EditorTestKit::workspaceWatch(), UiTestKit::app()->themeManager(),
                          path);
        // Leaves room for the whole chart, as the grab below holds only the visible viewport.
        panel.resize(640, 420);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTextBrowser *preview = previewOf(panel);
        const QString text = preview->toPlainText();
        for (const QString &label : {QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wed")})
            QVERIFY2(!text.contains(label), qPrintable(text));
        // Qt puts U+FFFC in the text where a document holds an embedded object such as an image.
        QVERIFY(text.contains(QChar::ObjectReplacementCharacter));

        // RGB32 makes each pixel opaque, so it compares directly with the accent's QRgb, whose
        // alpha is 255 too.
        const QImage shot = preview->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb accent = BrandPalette::light().accent.rgb();
        // An inverted box that the first matching pixel corrects. With no match, count stays 0 and
        // the first check after the loop fails.
        int minX = shot.width(), maxX = -1, minY = shot.height(), maxY = -1, count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // Exact matches only: blended pixels at the rounded corners are passed over, so
                // the check on the count allows a tenth less. The full area is 62 * 161 = 9982,
                // the limit 8983.
                if (shot.pixel(x, y) != accent)
                    continue;
                ++count;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
        // Three bars 62 wide, of 23, 46 and 92 pixels, their corners rounded.
        QVERIFY2(count > 62 * (23 + 46 + 92) * 9 / 10, qPrintable(QString::number(count)));
        // The bars start at 11, 79 and 147 within the chart and the last ends at 209, so the box
        // is 198 wide, gaps included.
        QVERIFY2(maxX - minX + 1 >= 190 && maxX - minX + 1 <= 200, qPrintable(QString::number(maxX - minX)));
        // The bar for 40, the largest value, sets the height of 92.
        QVERIFY2(maxY - minY + 1 >= 90 && maxY - minY + 1 <= 93, qPrintable(QString::number(maxY - minY)));
    }
};

VORLIX_UI_TEST_MAIN(TestCanvasPanel)
#include "tst_canvas_panel.moc"
