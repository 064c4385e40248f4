/*
 * Tests that a lone symbol on a tool or push button is drawn in the style sheet's text colour for
 * the button's state, and that its size follows the font. The application sheet gives each state
 * its own pure colour on black, so counting pixels in a grabbed button shows which colour was
 * used. init() sets that sheet before each test row and cleanup() clears it afterwards.
 */
#include "UiTestKit.h"

#include "ui/workbench/SymbolButton.h"
#include "ui/workbench/SymbolGlyph.h"

#include <QApplication>
#include <QImage>

namespace {

// Two of these pure colours differ by 255 in two channels, so one pixel cannot be near both. The
// rules match only the object name `probe`; the buttons in the size test have no such name and
// keep their ordinary look.
const char *const kSheet =
    "QToolButton#probe, QPushButton#probe { background: #000000; border: none; color: #ff0000; }"
    "QToolButton#probe:checked, QPushButton#probe:checked { color: #00ff00; }"
    "QToolButton#probe:disabled, QPushButton#probe:disabled { color: #0000ff; }";

// Pixels of `image` near `color`: the stroke's middle, not its blended edge.
int pixelsNear(const QImage &image, const QColor &color)
{
    // Every channel must be less than 90 away. For red, a blended (200, 0, 0) is 55 off and
    // counts, while (128, 0, 0) is 127 off and does not.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 90 && std::abs(c.green() - color.green()) < 90
                && std::abs(c.blue() - color.blue()) < 90 && c != QColor(Qt::black))
                ++count;
        }
    }
    return count;
}

} // namespace

class TestSymbolButtons : public QObject
{
    Q_OBJECT
private slots:
    void init() { qApp->setStyleSheet(QString::fromLatin1(kSheet)); }
    void cleanup() { qApp->setStyleSheet(QString()); }

    void symbols_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("symbol");
        for (const char16_t code : {u'\u2715', u'\u25A1', u'\u2750', u'\u2013', u'\u21BB', u'\u229F', u'\u22EF',
                                    u'\u25E7', u'\u25E8', u'\u25EB'})
            QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(int(code), 4, 16, QLatin1Char('0')))) << QString(QChar(code)) << true;
        QTest::newRow("ascii") << "+" << false;
        QTest::newRow("symbol and count") << QStringLiteral("\u25EB 3") << false;
        QTest::newRow("two symbols") << QStringLiteral("\u2715\u2715") << false;
        QTest::newRow("empty") << "" << false;
    }

    void symbols()
    {
        QFETCH(QString, text);
        QFETCH(bool, symbol);
        QCOMPARE(SymbolGlyph::isSymbol(text), symbol);
        // size() has to agree with isSymbol(): text that is not a single known symbol gets an
        // invalid QSize, not a guess at its width.
        QCOMPARE(SymbolGlyph::size(text, 14).isValid(), symbol);
    }

    // The shape takes the colour the style sheet gives the text in the button's state, and
    // the button keeps its symbol as its text.
    void paintsInTheStateColour_data()
    {
        QTest::addColumn<bool>("push");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QColor>("expected");
        for (bool push : {false, true}) {
            const QString kind = push ? QStringLiteral("push ") : QStringLiteral("tool ");
            QTest::newRow(qPrintable(kind + "normal")) << push << "normal" << QColor(0xff, 0, 0);
            QTest::newRow(qPrintable(kind + "checked")) << push << "checked" << QColor(0, 0xff, 0);
            QTest::newRow(qPrintable(kind + "disabled")) << push << "disabled" << QColor(0, 0, 0xff);
        }
    }

    void paintsInTheStateColour()
    {
        QFETCH(bool, push);
        QFETCH(QString, state);
        QFETCH(QColor, expected);
        QWidget host;
        QAbstractButton *button = push ? static_cast<QAbstractButton *>(new SymbolPushButton(&host))
                                       : new SymbolToolButton(&host);
        button->setObjectName(QStringLiteral("probe"));
        button->setText(QString(QChar(0x25A1)));
        // Qt ignores setChecked(true) on a button that is not checkable, so this has to come
        // before the state is set.
        button->setCheckable(true);
        button->setFixedSize(28, 28);
        button->setChecked(state == QLatin1String("checked"));
        button->setEnabled(state != QLatin1String("disabled"));
        host.resize(40, 40);
        host.show();
        QVERIFY(UiTestKit::waitExposed(&host));
        const QImage image = button->grab().toImage();
        // The lower bound of 12 leaves room for differences in stroke and blending. The zero
        // counts below are strict, because a single pixel near another state's colour would mean
        // that the wrong rule was used for part of the shape.
        QVERIFY2(pixelsNear(image, expected) >= 12, qPrintable(state));
        for (const QColor &other : {QColor(0xff, 0, 0), QColor(0, 0xff, 0), QColor(0, 0, 0xff)}) {
            if (other != expected)
                QCOMPARE(pixelsNear(image, other), 0);
        }
        QCOMPARE(button->text(), QString(QChar(0x25A1)));
    }

    // Sized as the text would be, without shaping it: the line's height, and a symbol's
    // width that grows with the font.
    void sizeFollowsTheFont()
    {
        QWidget host;
        auto *small = new SymbolToolButton(&host);
        small->setText(QString(QChar(0x25E7)));
        small->setStyleSheet(QStringLiteral("font-size: 12px;"));
        auto *large = new SymbolToolButton(&host);
        large->setText(QString(QChar(0x25E7)));
        large->setStyleSheet(QStringLiteral("font-size: 24px;"));
        QVERIFY(small->sizeHint().width() > 0);
        QVERIFY(large->sizeHint().width() > small->sizeHint().width());
        QVERIFY(small->sizeHint().height() >= small->fontMetrics().height());
        // Any other text is measured as a tool button measures it.
        auto *plain = new SymbolToolButton(&host);
        plain->setText(QStringLiteral("Open"));
        // Declared after `host`, so it is destroyed first and leaves its parent's child list
        // before `host` deletes the buttons made with new.
        QToolButton reference(&host);
        reference.setText(QStringLiteral("Open"));
        QCOMPARE(plain->sizeHint(), reference.sizeHint());
    }
};

VORLIX_UI_TEST_MAIN(TestSymbolButtons)

#include "tst_symbolbuttons.moc"
