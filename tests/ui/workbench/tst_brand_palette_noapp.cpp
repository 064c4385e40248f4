/*
 * Checks that the current palette can be read with no VorlixApp, by comparing four colours and the
 * dark flag with the dark palette.
 */
#include "app/VorlixApp.h"
#include "ui/workbench/BrandPalette.h"

#include <QTest>

// A plain application, no VorlixApp: painters still get colours, the dark ones.
class TestBrandPaletteWithoutApp : public QObject
{
    Q_OBJECT
private slots:
    void currentIsDark()
    {
        // Confirms the premise first: the comparisons below would prove nothing about the fallback
        // if an instance existed.
        QVERIFY(!VorlixApp::instance());
        const BrandPalette current = BrandPalette::current();
        const BrandPalette dark = BrandPalette::dark();
        QCOMPARE(current.background, dark.background);
        QCOMPARE(current.textStrong, dark.textStrong);
        QCOMPARE(current.accent, dark.accent);
        QCOMPARE(current.text, dark.text);
        QVERIFY(BrandPalette::isDark());
    }
};

QTEST_MAIN(TestBrandPaletteWithoutApp)

#include "tst_brand_palette_noapp.moc"
