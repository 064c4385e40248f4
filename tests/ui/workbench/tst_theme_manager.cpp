/*
 * Tests how the theme manager turns a stored mode into one of four themes and applies it to the
 * application's palette, font and style sheet. Some tests build a fresh ThemeManager to look at
 * resolution alone, while others drive the shared one from UiTestKit, whose settings and
 * application state outlive each test. The remapping tests call the static remapStylesheet() on
 * sheets generated from a palette, so they need no theme to be applied. Because the shared state
 * carries over, cleanup() puts the defaults back after every row.
 */
#include "PaletteRoles.h"
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// Writes a raw stored value, as another version or a hand edit might have left it.
class RawSettings : public AppSettings
{
public:
    // C++ lets a derived class name a protected base member only through the derived class itself,
    // hence &RawSettings::writeValue. The resulting pointer still belongs to the base member's
    // class, so it can be called on a plain AppSettings object without casting it to RawSettings.
    static void write(AppSettings *settings, const QString &key, const QVariant &value)
    {
        (settings->*(&RawSettings::writeValue))(key, value);
    }
};

ThemeManager *manager()
{
    return UiTestKit::app()->themeManager();
}

BrandPalette paletteOf(ThemeManager::ResolvedTheme theme)
{
    switch (theme) {
    case ThemeManager::Light:
        return BrandPalette::light();
    case ThemeManager::Dark:
        return BrandPalette::dark();
    case ThemeManager::ClassicLight:
        return BrandPalette::classicLight();
    case ThemeManager::ClassicDark:
        return BrandPalette::classicDark();
    }
    // Reached only by a value outside the four enumerators. With no default label in the switch, a
    // compiler can still warn when a new theme is not handled here.
    return BrandPalette::dark();
}

// One rule per role of `palette`, each on its own line.
QString sheetOf(const BrandPalette &palette)
{
    // The colours are written by name() as lower-case #rrggbb, and the running index becomes the
    // selector, as in "#r0 { color: #f7f7f4; }". One line per role lets a test compare the sheet
    // before and after remapping line by line, and roles that share a colour still get separate
    // lines.
    QString sheet;
    int i = 0;
    for (const QColor BrandPalette::*role : kAllRoles)
        sheet += QStringLiteral("#r%1 { color: %2; }\n").arg(i++).arg((palette.*role).name());
    return sheet;
}

QString resourceSheet(bool dark)
{
    // Text mode turns CRLF into a plain line feed. A resource that cannot be opened gives a null
    // string instead of failing here, so it is the caller's comparison that has to notice.
    QFile file(dark ? QStringLiteral(":/themes/dark.qss") : QStringLiteral(":/themes/light.qss"));
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll())
                                                            : QString();
}

// The exact text expected at the end of the sheet when transparency is reduced, line feeds
// included, since the test compares whole sheets.
const QString kClipRule = QStringLiteral("\nQWidget { background-clip: border; }\n");

} // namespace

class TestThemeManager : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Also overwrites the raw spelling that resolution() may have left in the settings. The
        // explicit apply at the end brings the application back in line with the restored values,
        // even after a test that changed the theme through applyResolvedTheme().
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(QStringLiteral("font_smoothing"), true);
        settings->setPreference(QStringLiteral("reduce_transparency"), false);
        settings->setThemeMode(AppSettings::System);
        manager()->applyCurrentTheme();
    }

    void resolution_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<ThemeManager::ResolvedTheme>("theme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("system means light") << "system" << ThemeManager::Light << false;
        QTest::newRow("light") << "light" << ThemeManager::Light << false;
        QTest::newRow("dark") << "dark" << ThemeManager::Dark << true;
        QTest::newRow("classic light") << "classic_light" << ThemeManager::ClassicLight << false;
        QTest::newRow("classic dark") << "classic_dark" << ThemeManager::ClassicDark << true;
        // A spelling that matches no mode falls back to the light theme, as the system mode does.
        QTest::newRow("unknown spelling") << "solarized" << ThemeManager::Light << false;
    }

    void resolution()
    {
        QFETCH(QString, stored);
        QFETCH(ThemeManager::ResolvedTheme, theme);
        QFETCH(bool, dark);
        // Must be written before the manager below is built, because its recorded theme is checked
        // without any apply call.
        RawSettings::write(UiTestKit::settings(), QStringLiteral("interface/themeMode"), stored);
        ThemeManager fresh(UiTestKit::settings());
        QCOMPARE(fresh.resolveTheme(), theme);
        // Recorded at construction, before anything is applied.
        QCOMPARE(fresh.resolvedTheme(), theme);
        QCOMPARE(fresh.isDark(), dark);
        QCOMPARE(fresh.isDarkTheme(theme), dark);
    }

    void resolutionWithoutSettings()
    {
        // A null settings pointer is accepted, and the theme is then light.
        ThemeManager fresh(nullptr);
        QCOMPARE(fresh.resolveTheme(), ThemeManager::Light);
        QVERIFY(!fresh.isDark());
    }

    void effectiveReplacements_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // Each row holds a source colour and what it must become. The two directions need separate
        // tables: #26251e becomes #141414 in the light one but #191c22 in the dark one. Several
        // sources may share a target, as #f2f1ed and #f0efea both do with #f3f3f3. No target is
        // also a source in its own table, so no replaced colour qualifies for a second
        // replacement.
        const char *const light[][2] = {
            {"#f7f7f4", "#fcfcfc"}, {"#26251e", "#141414"}, {"#fde4d4", "#eaeaea"},
            {"#f2f1ed", "#f3f3f3"}, {"#f0efea", "#f3f3f3"}, {"#cf2d56", "#be1744"},
            {"#1f8a65", "#007041"}, {"#f54e00", "#2778c1"}, {"#d44300", "#246aab"},
            {"#6b6a63", "#6b6b6b"}, {"#4a4840", "#4a4a4a"}, {"#e6e5e0", "#e4e4e4"},
            {"#ffffff", "#fcfcfc"},
        };
        const char *const dark[][2] = {
            {"#141413", "#141414"}, {"#eceae4", "#f0f0f0"}, {"#3a2418", "#343434"},
            {"#1c1b18", "#141414"}, {"#26251e", "#191c22"}, {"#f7f7f4", "#81a1c1"},
            {"#0c0c0b", "#141414"}, {"#f0718d", "#e34671"}, {"#5dba96", "#3fa266"},
            {"#ff6a2b", "#88c0d0"}, {"#ff8250", "#87a6c4"}, {"#8a8983", "#8a8a8a"},
            {"#b5b4ae", "#b0b0b0"}, {"#2e2d28", "#2a2a2a"}, {"#23221e", "#181818"},
        };
        for (const auto &row : light)
            QTest::addRow("classic light %s", row[0]) << false << row[0] << row[1];
        for (const auto &row : dark)
            QTest::addRow("classic dark %s", row[0]) << true << row[0] << row[1];
    }

    void effectiveReplacements()
    {
        QFETCH(bool, dark);
        QFETCH(QString, source);
        QFETCH(QString, target);
        const BrandPalette from = dark ? BrandPalette::dark() : BrandPalette::light();
        const BrandPalette to = dark ? BrandPalette::classicDark() : BrandPalette::classicLight();
        const QString sheet = sheetOf(from);
        const QStringList before = sheet.split(u'\n');
        const QStringList after = ThemeManager::remapStylesheet(sheet, from, to).split(u'\n');
        // Equal line counts make it valid to use one index for both lists, and show that remapping
        // neither adds nor drops lines.
        QCOMPARE(after.size(), before.size());
        int hits = 0;
        for (int i = 0; i < before.size(); ++i) {
            if (!before[i].contains(source))
                continue;
            ++hits;
            // The whole line is compared, so the selector and punctuation must survive as well as
            // the colour being right. For #f7f7f4 in the dark table, only that literal may turn
            // into #81a1c1.
            QCOMPARE(after[i], QString(before[i]).replace(source, target));
        }
        // Without this, a source colour that no role of the palette uses would pass with nothing
        // compared.
        QVERIFY(hits > 0);
    }

    void everyPaletteColourIsReplaced_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("classic light") << false;
        QTest::newRow("classic dark") << true;
    }

    void everyPaletteColourIsReplaced()
    {
        QFETCH(bool, dark);
        const BrandPalette from = dark ? BrandPalette::dark() : BrandPalette::light();
        const BrandPalette to = dark ? BrandPalette::classicDark() : BrandPalette::classicLight();
        // Complements the tables above: it checks no particular target, but covers every role in
        // kAllRoles, so a colour missing from the tables is still caught if it survives. It also
        // fails if a classic target equals any colour of the source palette.
        const QString out = ThemeManager::remapStylesheet(sheetOf(from), from, to);
        for (const QColor BrandPalette::*role : kAllRoles)
            QVERIFY2(!out.contains((from.*role).name()), qPrintable((from.*role).name()));
    }

    void remapping_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<ThemeManager::ResolvedTheme>("to");
        QTest::addColumn<QString>("expected");
        // The match ignores letter case, and the replacement is written in lower case.
        QTest::newRow("upper case")
            << "QLabel { color: #F7F7F4; }" << ThemeManager::ClassicDark
            << "QLabel { color: #81a1c1; }";
        // Only hex literals are rewritten. A colour spelled as decimal channels stays as it is,
        // whatever its value.
        QTest::newRow("rgba stays") << "QFrame { background: rgba(240, 240, 240, 31); }"
                                    << ThemeManager::ClassicDark
                                    << "QFrame { background: rgba(240, 240, 240, 31); }";
        // The match does not look at what follows the seven characters, so "#f7f7f4" is replaced
        // inside the longer literal and the last two digits, 80, stay behind it.
        QTest::newRow("eight-digit literal, first seven replaced")
            << "QFrame { border: 1px solid #f7f7f480; }" << ThemeManager::ClassicDark
            << "QFrame { border: 1px solid #81a1c180; }";
        QTest::newRow("other tones stay") << "QFrame { color: #123456; }"
                                          << ThemeManager::ClassicDark
                                          << "QFrame { color: #123456; }";
        // Replacement sees only the colour text, not the selector, so each source colour can have
        // just one target even where several roles share it.
        QTest::newRow("shared light colour decided by the first role")
            << "a { color: #f7f7f4; } b { color: #26251e; }" << ThemeManager::ClassicLight
            << "a { color: #fcfcfc; } b { color: #141414; }";
    }

    void remapping()
    {
        QFETCH(QString, sheet);
        QFETCH(ThemeManager::ResolvedTheme, to);
        QFETCH(QString, expected);
        // The source palette follows from the target: classic dark is remapped from dark, and
        // anything else from light. A row with a target other than the two classic themes would
        // therefore start from the light palette.
        const bool dark = to == ThemeManager::ClassicDark;
        const BrandPalette from = dark ? BrandPalette::dark() : BrandPalette::light();
        QCOMPARE(ThemeManager::remapStylesheet(sheet, from, paletteOf(to)), expected);
    }

    void samePaletteLeavesTheSheet_data()
    {
        QTest::addColumn<ThemeManager::ResolvedTheme>("theme");
        QTest::newRow("light") << ThemeManager::Light;
        QTest::newRow("dark") << ThemeManager::Dark;
        QTest::newRow("classic light") << ThemeManager::ClassicLight;
        QTest::newRow("classic dark") << ThemeManager::ClassicDark;
    }

    void samePaletteLeavesTheSheet()
    {
        QFETCH(ThemeManager::ResolvedTheme, theme);
        const BrandPalette palette = paletteOf(theme);
        // Upper case too: a skipped pair must not even change the letter case.
        const QString sheet = sheetOf(palette) + sheetOf(palette).toUpper();
        QCOMPARE(ThemeManager::remapStylesheet(sheet, palette, palette), sheet);
    }

    void applicationPalette_data()
    {
        QTest::addColumn<ThemeManager::ResolvedTheme>("theme");
        QTest::addColumn<QPalette::ColorGroup>("group");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addColumn<int>("brandRole");
        using P = QPalette;
        // Indices into kAllRoles.
        enum { Bg, Panel, Surface, Border, Strong, Secondary, Muted, Accent, AccentHover,
               // The order must match kAllRoles, since the test uses these numbers to index it:
               // Soft is 16 and picks kAllRoles[16]. Enumerators that no row uses still hold their
               // places, and removing one would shift all those after it.
               OnAccent, Success, Danger, Inset, Primary, OnPrimary, PanelAlt, Soft, Text };
        const std::tuple<const char *, P::ColorGroup, P::ColorRole, int> rows[] = {
            {"Window", P::All, P::Window, Bg},
            {"WindowText", P::All, P::WindowText, Strong},
            {"Base", P::All, P::Base, Surface},
            {"AlternateBase", P::All, P::AlternateBase, Panel},
            {"Text", P::All, P::Text, Strong},
            {"Button", P::All, P::Button, Surface},
            {"ButtonText", P::All, P::ButtonText, Strong},
            {"BrightText", P::All, P::BrightText, Accent},
            {"Highlight", P::All, P::Highlight, Soft},
            {"HighlightedText", P::All, P::HighlightedText, Strong},
            {"PlaceholderText", P::All, P::PlaceholderText, Muted},
            {"ToolTipBase", P::All, P::ToolTipBase, Surface},
            {"ToolTipText", P::All, P::ToolTipText, Strong},
            {"Link", P::All, P::Link, Accent},
            {"Light", P::All, P::Light, Border},
            {"Mid", P::All, P::Mid, Secondary},
            {"Dark", P::All, P::Dark, Muted},
            {"disabled WindowText", P::Disabled, P::WindowText, Muted},
            {"disabled Text", P::Disabled, P::Text, Muted},
            {"disabled ButtonText", P::Disabled, P::ButtonText, Muted},
        };
        const std::pair<const char *, ThemeManager::ResolvedTheme> themes[] = {
            {"light", ThemeManager::Light},
            {"dark", ThemeManager::Dark},
            {"classic light", ThemeManager::ClassicLight},
            {"classic dark", ThemeManager::ClassicDark},
        };
        for (const auto &[themeName, theme] : themes) {
            // The 20 rows are crossed with the 4 themes to make 80 cases, with the theme in the
            // row name so that a failure shows both.
            for (const auto &[name, group, role, brand] : rows)
                QTest::addRow("%s %s", themeName, name) << theme << group << role << brand;
        }
    }

    void applicationPalette()
    {
        QFETCH(ThemeManager::ResolvedTheme, theme);
        QFETCH(QPalette::ColorGroup, group);
        QFETCH(QPalette::ColorRole, role);
        QFETCH(int, brandRole);
        manager()->applyResolvedTheme(theme);
        const QColor expected = paletteOf(theme).*(kAllRoles[brandRole]);
        const QPalette palette = QApplication::palette();
        // All is a group for setting, not for reading, so it is checked through Active and
        // Inactive. Disabled is left out because the text roles differ there; WindowText, for one,
        // is Strong in the other groups but Muted when disabled, and has its own row.
        const QList<QPalette::ColorGroup> groups =
            group == QPalette::All ? QList{QPalette::Active, QPalette::Inactive} : QList{group};
        for (QPalette::ColorGroup g : groups) {
            // A brush can carry the right colour and still paint nothing, so the style is checked
            // too. name() leaves out alpha, so the next comparison covers red, green and blue
            // only.
            QCOMPARE(palette.brush(g, role).style(), Qt::SolidPattern);
            QCOMPARE(palette.color(g, role).name(), expected.name());
        }
    }

    void themeChangeSignal_data()
    {
        QTest::addColumn<ThemeManager::ResolvedTheme>("from");
        QTest::addColumn<ThemeManager::ResolvedTheme>("to");
        QTest::addColumn<int>("emissions");
        QTest::addColumn<bool>("dark");
        // The signal carries only the dark flag, yet it must fire whenever the theme differs. Here
        // the flag is false on both sides and one emission is still expected.
        QTest::newRow("light to classic light, dark flag unchanged")
            << ThemeManager::Light << ThemeManager::ClassicLight << 1 << false;
        QTest::newRow("light to dark") << ThemeManager::Light << ThemeManager::Dark << 1 << true;
        QTest::newRow("dark to classic dark") << ThemeManager::Dark << ThemeManager::ClassicDark
                                             << 1 << true;
        QTest::newRow("classic dark to light") << ThemeManager::ClassicDark << ThemeManager::Light
                                              << 1 << false;
        QTest::newRow("re-applied classic light")
            << ThemeManager::ClassicLight << ThemeManager::ClassicLight << 0 << false;
    }

    void themeChangeSignal()
    {
        QFETCH(ThemeManager::ResolvedTheme, from);
        QFETCH(ThemeManager::ResolvedTheme, to);
        QFETCH(int, emissions);
        QFETCH(bool, dark);
        // Applied before connecting, so that reaching the starting theme is not counted as an
        // emission.
        manager()->applyResolvedTheme(from);
        QList<std::pair<bool, ThemeManager::ResolvedTheme>> seen;
        const QMetaObject::Connection connection =
            connect(manager(), &ThemeManager::effectiveThemeChanged, this, [&seen](bool d) {
                // Reads the manager inside the slot, because a value read after the call could not
                // show whether the theme was recorded before or after the signal was sent.
                seen.append({d, manager()->resolvedTheme()});
            });
        manager()->applyResolvedTheme(to);
        // The lambda holds a reference to the local `seen`, while both the manager and the test
        // object live on. Disconnecting comes before the comparisons because a failed QCOMPARE
        // returns at once and would leave the slot pointing at a dead list.
        disconnect(connection);
        QCOMPARE(seen.size(), emissions);
        if (emissions) {
            QCOMPARE(seen.first().first, dark);
            // The recorded theme is already the new one inside the slot.
            QCOMPARE(seen.first().second, to);
            QCOMPARE(BrandPalette::isDark(), dark);
        }
    }

    void reapplyAfterAPreferenceChangeEmitsNothing()
    {
        // Settles the shared manager on the current mode first, so any emission counted by the spy
        // can come only from the second apply.
        manager()->applyCurrentTheme();
        QSignalSpy spy(manager(), &ThemeManager::effectiveThemeChanged);
        UiTestKit::settings()->setPreference(QStringLiteral("font_smoothing"), false);
        manager()->applyCurrentTheme();
        QCOMPARE(spy.count(), 0);
    }

    void settingTheModeAppliesInsideTheCall()
    {
        AppSettings *settings = UiTestKit::settings();
        // Gives a known start that differs from classic dark, so the next setThemeMode() is a real
        // change. The spy is created only after this step and does not count it.
        settings->setThemeMode(AppSettings::Light);
        QSignalSpy spy(manager(), &ThemeManager::effectiveThemeChanged);
        settings->setThemeMode(AppSettings::ClassicDark);
        // Checked straight after the setter with no event loop in between, so a queued reaction
        // would still show 0. The application palette and BrandPalette::current() must have
        // switched by then as well.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(manager()->resolvedTheme(), ThemeManager::ClassicDark);
        QCOMPARE(QApplication::palette().color(QPalette::Window).name(),
                 BrandPalette::classicDark().background.name());
        QCOMPARE(BrandPalette::current().accent, BrandPalette::classicDark().accent);
    }

    void applicationFont_data()
    {
        QTest::addColumn<ThemeManager::ResolvedTheme>("theme");
        QTest::addColumn<QString>("primary");
        QTest::newRow("light") << ThemeManager::Light << "Outfit";
        QTest::newRow("dark") << ThemeManager::Dark << "Outfit";
        QTest::newRow("classic light") << ThemeManager::ClassicLight << "Segoe UI";
        QTest::newRow("classic dark") << ThemeManager::ClassicDark << "Segoe UI";
    }

    void applicationFont()
    {
        QFETCH(ThemeManager::ResolvedTheme, theme);
        QFETCH(QString, primary);
        manager()->applyResolvedTheme(theme);
        const QFont font = QApplication::font();
        const QStringList families = font.families();
        QVERIFY(!families.isEmpty());
        // The expected first family depends on the machine. If the primary family is installed it
        // must lead, with Vazirmatn somewhere behind it; otherwise Vazirmatn has to lead.
        if (QFont(primary).exactMatch()) {
            QCOMPARE(families.first(), primary);
            QVERIFY(families.contains(QStringLiteral("Vazirmatn"), Qt::CaseInsensitive));
        } else {
            QCOMPARE(families.first(), QStringLiteral("Vazirmatn"));
        }
        // Anchored at both ends, so a longer family name that merely contains the word is not
        // counted. Ignoring case means that the same name added twice in different spellings gives
        // 2 and fails.
        QCOMPARE(families.filter(QRegularExpression(QStringLiteral("^vazirmatn$"),
                                                    QRegularExpression::CaseInsensitiveOption))
                     .size(),
                 1);
        QCOMPARE(font.pointSize(), 9);
        QCOMPARE(font.styleHint(), QFont::SansSerif);
        // The bundled family is really there, not only named.
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Vazirmatn")));
    }

    void fontSmoothing_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QFont::StyleStrategy>("strategy");
        QTest::newRow("on") << true << QFont::PreferAntialias;
        QTest::newRow("off") << false << QFont::NoAntialias;
    }

    void fontSmoothing()
    {
        QFETCH(bool, on);
        QFETCH(QFont::StyleStrategy, strategy);
        // The preference alone is not relied on to change the font; the apply call below has to
        // pick it up. The strategy is then compared as a whole, so any extra flag fails too.
        UiTestKit::settings()->setPreference(QStringLiteral("font_smoothing"), on);
        manager()->applyCurrentTheme();
        QCOMPARE(QApplication::font().styleStrategy(), strategy);
    }

    void reduceTransparency_data()
    {
        QTest::addColumn<AppSettings::ThemeMode>("mode");
        QTest::addColumn<bool>("on");
        QTest::newRow("light, on") << AppSettings::Light << true;
        QTest::newRow("light, off") << AppSettings::Light << false;
        QTest::newRow("dark, on") << AppSettings::Dark << true;
        QTest::newRow("dark, off") << AppSettings::Dark << false;
    }

    void reduceTransparency()
    {
        QFETCH(AppSettings::ThemeMode, mode);
        QFETCH(bool, on);
        AppSettings *settings = UiTestKit::settings();
        settings->setThemeMode(mode);
        settings->setPreference(QStringLiteral("reduce_transparency"), on);
        manager()->applyCurrentTheme();
        // The light and dark modes must use their resource sheet unchanged, which allows an exact
        // comparison. With the preference on, the clip rule may only be appended, and with it off
        // no trace of the rule may remain.
        const QString sheet = resourceSheet(mode == AppSettings::Dark);
        QCOMPARE(qApp->styleSheet(), on ? sheet + kClipRule : sheet);
    }

    void fontResourcesLoad_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("regular") << ":/fonts/Vazirmatn-Regular.ttf";
        QTest::newRow("semibold") << ":/fonts/Vazirmatn-SemiBold.ttf";
        QTest::newRow("bold") << ":/fonts/Vazirmatn-Bold.ttf";
    }

    void fontResourcesLoad()
    {
        QFETCH(QString, file);
        const int id = QFontDatabase::addApplicationFont(file);
        // addApplicationFont() returns -1 when a font cannot be loaded. All three weights must
        // report the same family name, so that one name in the font list reaches each of them.
        QVERIFY2(id >= 0, qPrintable(file));
        QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Vazirmatn")));
        QVERIFY(QFile::exists(QStringLiteral(":/fonts/OFL.txt")));
    }
};

// Q_OBJECT is used in a source file, not a header, so the generated moc code has to be included
// below, after the class is complete.
VORLIX_UI_TEST_MAIN(TestThemeManager)

#include "tst_theme_manager.moc"
