/*
 * Builds the About page from a default-constructed SettingsServices and checks what it then shows
 * and does: the update button, the language fact, the website address and the logo's colour. Each
 * case makes its own page and reaches its widgets through AboutPageTestAccess.
 */
#include "AboutPageTestAccess.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "support/FakeCloudServer.h"
#include "ui/workbench/BrandPalette.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLocale>
#include <QTest>

// A plain application, no VorlixApp: the page runs without the update, theme and language
// services.
class TestAboutPageWithoutApp : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot first and skips the others if it fails, so no case runs beside a live
    // VorlixApp.
    void initTestCase() { QVERIFY(!VorlixApp::instance()); }

    void updateButtonOnlyResyncs()
    {
        AboutPage page{SettingsServices()};
        QPushButton *button = AboutPageTestAccess::updateButton(page);
        QCOMPARE(button->text(), QStringLiteral("Check for updates"));
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Check for updates"));
        QVERIFY(button->isEnabled());
    }

    void languageIsTheSystemLocale()
    {
        AboutPage page{SettingsServices()};
        QCOMPARE(AboutPageTestAccess::factValue(page, 4)->text(), QLocale::system().nativeLanguageName());
    }

    void websiteIsTheDefaultSite()
    {
        UrlRecorder browser;
        // The handler is process-wide: it sends the click's https URL to the recorder instead of a
        // browser, and is unset once the click is done.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        AboutPage page{SettingsServices()};
        QTest::mouseClick(AboutPageTestAccess::websiteButton(page), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(browser.urls, QList<QUrl>{QUrl(AppSettings::defaultWebsiteBaseUrl())});
    }

    void logoInTheDarkAccent()
    {
        AboutPage page{SettingsServices()};
        const QImage image = AboutPageTestAccess::logo(page)->pixmap().toImage();
        // Samples one pixel, at mid-width and 55 percent down: row 55 of an image 100 high.
        QCOMPARE(image.pixelColor(image.width() / 2, int(image.height() * 0.55)).name(),
                 BrandPalette::dark().accent.name());
    }
};

QTEST_MAIN(TestAboutPageWithoutApp)

#include "tst_about_page_noapp.moc"
