/*
 * Pins the colours of the four built-in palettes and checks which one the rest of the program sees
 * as current. Two parallel tables drive the value test: one lists the roles as member pointers,
 * the other the expected hex strings, and row numbers tie them together. The theme tests store a
 * mode in the shared settings with signals blocked, build a ThemeManager on it and compare
 * BrandPalette::current() with the expected palette, role by role. Both theme tests put the stored
 * mode back to System when they finish.
 */
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QSignalBlocker>

namespace {

using Role = QColor BrandPalette::*;

// The order must match the rows of kValues, since only the index links them: entry 7 is accent,
// and row 7 there starts with its light value, #f54e00. A role added here needs a row at the same
// place, and the 18 in values_data() has to grow with it.
const std::pair<const char *, Role> kRoles[] = {
    {"background", &BrandPalette::background},   {"panel", &BrandPalette::panel},
    {"surface", &BrandPalette::surface},         {"border", &BrandPalette::border},
    {"textStrong", &BrandPalette::textStrong},   {"textSecondary", &BrandPalette::textSecondary},
    {"textMuted", &BrandPalette::textMuted},     {"accent", &BrandPalette::accent},
    {"accentHover", &BrandPalette::accentHover}, {"onAccent", &BrandPalette::onAccent},
    {"success", &BrandPalette::success},         {"danger", &BrandPalette::danger},
    {"inset", &BrandPalette::inset},             {"primary", &BrandPalette::primary},
    {"onPrimary", &BrandPalette::onPrimary},     {"panelAlt", &BrandPalette::panelAlt},
    {"accentSoft", &BrandPalette::accentSoft},   {"text", &BrandPalette::text},
};

// One column per palette: light, dark, Classic light, Classic dark.
const char *const kValues[18][4] = {
    {"#f7f7f4", "#141413", "#f3f3f3", "#141414"}, {"#f2f1ed", "#1c1b18", "#f3f3f3", "#141414"},
    {"#ffffff", "#23221e", "#fcfcfc", "#181818"}, {"#e6e5e0", "#2e2d28", "#e4e4e4", "#2a2a2a"},
    {"#26251e", "#f7f7f4", "#141414", "#f0f0f0"}, {"#4a4840", "#b5b4ae", "#4a4a4a", "#b0b0b0"},
    {"#6b6a63", "#8a8983", "#6b6b6b", "#8a8a8a"}, {"#f54e00", "#ff6a2b", "#2778c1", "#88c0d0"},
    {"#d44300", "#ff8250", "#246aab", "#87a6c4"}, {"#f7f7f4", "#141413", "#fcfcfc", "#141414"},
    {"#1f8a65", "#5dba96", "#007041", "#3fa266"}, {"#cf2d56", "#f0718d", "#be1744", "#e34671"},
    {"#f0efea", "#0c0c0b", "#f3f3f3", "#141414"}, {"#26251e", "#f7f7f4", "#2778c1", "#81a1c1"},
    {"#f7f7f4", "#26251e", "#fcfcfc", "#191c22"}, {"#f2f1ed", "#1c1b18", "#f3f3f3", "#141414"},
    {"#fde4d4", "#3a2418", "#eaeaea", "#343434"}, {"#26251e", "#eceae4", "#141414", "#f0f0f0"},
};

// The order must match the columns of kValues. The palette numbers 0 to 3 in the data rows below
// index this array too.
const std::pair<const char *, BrandPalette (*)()> kPalettes[] = {
    {"light", &BrandPalette::light},
    {"dark", &BrandPalette::dark},
    {"classicLight", &BrandPalette::classicLight},
    {"classicDark", &BrandPalette::classicDark},
};

// The names of every role, so a failure shows which one differs.
QStringList names(const BrandPalette &p)
{
    // Yields entries such as "background=#fff7f7f4". Alpha is part of the text, so two colours
    // that differ only in opacity still compare as different.
    QStringList out;
    for (const auto &[name, role] : kRoles)
        out << QString::fromLatin1(name) + u'=' + (p.*role).name(QColor::HexArgb);
    return out;
}

} // namespace

class TestBrandPalette : public QObject
{
    Q_OBJECT
private slots:
    // Crosses 4 palettes with 18 roles into 72 data rows named like "light accent", so one wrong
    // colour fails alone under its own name.
    void values_data()
    {
        QTest::addColumn<int>("palette");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("hex");
        for (int p = 0; p < 4; ++p) {
            for (int r = 0; r < 18; ++r) {
                // kValues is indexed role first, then palette.
                QTest::addRow("%s %s", kPalettes[p].first, kRoles[r].first)
                    << p << r << QString::fromLatin1(kValues[r][p]);
            }
        }
    }

    void values()
    {
        QFETCH(int, palette);
        QFETCH(int, role);
        QFETCH(QString, hex);
        // The palette function is called first, and the member pointer then picks the role out of
        // the palette it returns.
        const QColor color = kPalettes[palette].second().*(kRoles[role].second);
        // HexArgb puts the alpha in front, so "#f54e00" from the table is compared as "#fff54e00".
        // This also demands that each role is fully opaque.
        QCOMPARE(color.name(QColor::HexArgb), QStringLiteral("#ff") + hex.mid(1));
    }

    void currentFollowsTheStoredModeFromConstruction_data()
    {
        QTest::addColumn<AppSettings::ThemeMode>("mode");
        QTest::addColumn<int>("palette");
        QTest::addColumn<bool>("dark");
        // System is expected to come out as the light palette in the test environment.
        QTest::newRow("system") << AppSettings::System << 0 << false;
        QTest::newRow("light") << AppSettings::Light << 0 << false;
        QTest::newRow("dark") << AppSettings::Dark << 1 << true;
        QTest::newRow("classic light") << AppSettings::ClassicLight << 2 << false;
        QTest::newRow("classic dark") << AppSettings::ClassicDark << 3 << true;
    }

    void currentFollowsTheStoredModeFromConstruction()
    {
        QFETCH(AppSettings::ThemeMode, mode);
        QFETCH(int, palette);
        QFETCH(bool, dark);
        AppSettings *settings = UiTestKit::settings();
        {
            // Stored without the application's manager hearing of it.
            const QSignalBlocker quiet(settings);
            settings->setThemeMode(mode);
        }
        UiTestKit kit;
        // The manager is built after the mode was stored, so it can only have learned the mode by
        // reading the settings in its constructor.
        kit.replace(std::make_unique<ThemeManager>(settings));
        QCOMPARE(names(BrandPalette::current()), names(kPalettes[palette].second()));
        QCOMPARE(BrandPalette::isDark(), dark);
        // Puts the mode back for the next row, again without a signal.
        const QSignalBlocker quiet(settings);
        settings->setThemeMode(AppSettings::System);
    }

    // A followed manager that dies leaves painters on the dark palette, not on a dangling one.
    void followedManagerThatDiesFallsBackToDark()
    {
        AppSettings *settings = UiTestKit::settings();
        {
            const QSignalBlocker quiet(settings);
            // A light mode is chosen on purpose: once the manager is gone, a dark result can only
            // come from the fallback and not from the stored mode.
            settings->setThemeMode(AppSettings::ClassicLight);
        }
        {
            ThemeManager manager(settings);
            BrandPalette::followTheme(&manager);
            QCOMPARE(names(BrandPalette::current()), names(BrandPalette::classicLight()));
            QVERIFY(!BrandPalette::isDark());
        }
        // The manager was destroyed at the brace above, while the settings still say ClassicLight.
        QCOMPARE(names(BrandPalette::current()), names(BrandPalette::dark()));
        QVERIFY(BrandPalette::isDark());
        // Following is global state, so the application's own manager has to be attached again for
        // the tests that run later.
        BrandPalette::followTheme(UiTestKit::app()->themeManager());
        const QSignalBlocker quiet(settings);
        settings->setThemeMode(AppSettings::System);
    }

    void withAlpha_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("alpha");
        QTest::newRow("accent, transparent") << BrandPalette::light().accent << 0;
        QTest::newRow("accent, opaque") << BrandPalette::light().accent << 255;
        QTest::newRow("muted track") << BrandPalette::dark().textMuted << 90;
        // Shows that alpha is replaced, not multiplied: 128 scaled by 255/255 would stay 128, but
        // 255 is expected.
        QTest::newRow("half-transparent input, opaque") << QColor(10, 20, 30, 128) << 255;
    }

    void withAlpha()
    {
        QFETCH(QColor, color);
        QFETCH(int, alpha);
        // The palette it is called on plays no part.
        for (const BrandPalette &palette : {BrandPalette::light(), BrandPalette::classicDark()}) {
            const QColor out = palette.withAlpha(color, alpha);
            QCOMPARE(out.alpha(), alpha);
            QCOMPARE(out.red(), color.red());
            QCOMPARE(out.green(), color.green());
            QCOMPARE(out.blue(), color.blue());
        }
    }
};

VORLIX_UI_TEST_MAIN(TestBrandPalette)

#include "tst_brand_palette.moc"
