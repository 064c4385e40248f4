// The product banner: its parts per content, the ids its buttons carry (none before the
// first content), outside text as plain text, and recolouring when the theme changes.

#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/account/ProductBanner.h"
#include "ui/workbench/BrandPalette.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Looks the button up by object name, which yields null when no child matches. The tests use the
// result unchecked, so the name here has to stay equal to the one the banner sets.
QPushButton *actionButton(ProductBanner &banner)
{
    return banner.findChild<QPushButton *>(QStringLiteral("productBannerAction"));
}

QPushButton *dismissButton(ProductBanner &banner)
{
    return banner.findChild<QPushButton *>(QStringLiteral("productBannerDismiss"));
}

// Takes a plain Latin-1 name because QStringLiteral accepts only a literal, not a pointer passed
// in.
QLabel *label(ProductBanner &banner, const char *name)
{
    return banner.findChild<QLabel *>(QString::fromLatin1(name));
}

} // namespace

// Each test builds its own banner on the application's theme manager, so no content or id carries
// over. Only the theme setting is shared between them.
class TestProductBanner : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and data row, also after a failed one, so a
    // theme set by recoloursWithTheTheme() never reaches the next test.
    void cleanup() { UiTestKit::settings()->setThemeMode(AppSettings::System); }

    void content_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("showAction");
        QTest::addColumn<bool>("bodyShown");
        QTest::newRow("title, body and Open") << "Release notes" << "What is new" << true << true;
        // Three spaces count as no body: the label keeps the text as given, yet is hidden.
        QTest::newRow("blank body") << "Release notes" << "   " << true << false;
        QTest::newRow("no action") << "Release notes" << "What is new" << false << true;
        QTest::newRow("markup shows as typed") << "<b>x</b>" << "<i>y</i>" << false << true;
    }
    void content()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(bool, showAction);
        QFETCH(bool, bodyShown);
        ProductBanner banner(UiTestKit::app()->themeManager());
        banner.setContent(7, title, body, showAction);
        QCOMPARE(label(banner, "productBannerKicker")->text(), QStringLiteral("What's new"));
        QCOMPARE(label(banner, "productBannerTitle")->text(), title);
        QCOMPARE(label(banner, "productBannerTitle")->textFormat(), Qt::PlainText);
        QCOMPARE(label(banner, "productBannerBody")->textFormat(), Qt::PlainText);
        QCOMPARE(label(banner, "productBannerBody")->text(), body);
        // The banner is not shown in this test, so isVisible() would be false for every child.
        // isHidden() reads the label's own state instead.
        QCOMPARE(!label(banner, "productBannerBody")->isHidden(), bodyShown);
        QCOMPARE(!actionButton(banner)->isHidden(), showAction);
        QCOMPARE(actionButton(banner)->text(), QStringLiteral("Open"));
        QCOMPARE(dismissButton(banner)->text(), QString(QChar(0x00D7)));
        QCOMPARE(dismissButton(banner)->toolTip(), QStringLiteral("Dismiss"));
        QCOMPARE(dismissButton(banner)->size(), QSize(28, 28));
        // Tests elsewhere find the action button before the dismiss button.
        QCOMPARE(banner.findChildren<QPushButton *>().value(0), actionButton(banner));
    }

    // click() emits synchronously, so the spies can be read straight after it without running the
    // event loop.
    void buttonsCarryTheLastId()
    {
        ProductBanner banner(UiTestKit::app()->themeManager());
        QSignalSpy actions(&banner, &ProductBanner::actionClicked);
        QSignalSpy dismissals(&banner, &ProductBanner::dismissed);
        // Before any content the id is 0: nothing leaves.
        actionButton(banner)->click();
        dismissButton(banner)->click();
        QCOMPARE(actions.count(), 0);
        QCOMPARE(dismissals.count(), 0);
        banner.setContent(11, QStringLiteral("First"), QString(), true);
        // The second content replaces the first, so both buttons must now send 12; an 11 would
        // mean an id kept from the earlier call.
        banner.setContent(12, QStringLiteral("Second"), QString(), true);
        actionButton(banner)->click();
        dismissButton(banner)->click();
        QCOMPARE(actions.count(), 1);
        QCOMPARE(actions.at(0).at(0).toLongLong(), 12);
        QCOMPARE(dismissals.count(), 1);
        QCOMPARE(dismissals.at(0).at(0).toLongLong(), 12);
        // Id 0 silences the button again even though showAction is true, so the count stays at 1
        // from the earlier click.
        banner.setContent(0, QStringLiteral("Gone"), QString(), true);
        actionButton(banner)->click();
        QCOMPARE(actions.count(), 1);
    }

    void recoloursWithTheTheme()
    {
        AppSettings *settings = UiTestKit::settings();
        // Set before the banner exists, so the first sample starts from a known theme and not from
        // the system's.
        settings->setThemeMode(AppSettings::Light);
        ProductBanner banner(UiTestKit::app()->themeManager());
        banner.setContent(3, QStringLiteral("Release notes"), QStringLiteral("Body"), true);
        banner.resize(800, 70);
        banner.show();
        QVERIFY(UiTestKit::waitExposed(&banner));
        QCOMPARE(banner.grab().toImage().pixelColor(4, 4), BrandPalette::light().surface);
        settings->setThemeMode(AppSettings::Dark);
        // The same banner is grabbed again. grab() renders on the spot, so the new surface colour
        // must already be in place when setThemeMode() returns.
        QCOMPARE(banner.grab().toImage().pixelColor(4, 4), BrandPalette::dark().surface);
        settings->setThemeMode(AppSettings::ClassicDark);
        QCOMPARE(banner.grab().toImage().pixelColor(4, 4), BrandPalette::classicDark().surface);
    }
};

// The class declares Q_OBJECT inside a .cpp file, so the moc output has to be included after it.
VORLIX_UI_TEST_MAIN(TestProductBanner)
#include "tst_product_banner.moc"
