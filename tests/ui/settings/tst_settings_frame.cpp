// The settings page frame: its sections, titles and panels, showing a section by id, the
// search over section names and panels, the narrow layout, the loading flag and the refills
// that follow the settings, and retranslation.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsPrefsPanel.h"
#include "ui/workbench/BrandPalette.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>

namespace {

// Section ids in the order of the list's rows, so an id's index here is also its row number. "git"
// is at index 6, which the retranslation test uses directly; a new section placed before it shifts
// that number.
const QStringList kSectionIds{"general", "appearance", "agents", "tab",      "models", "indexing",
                              "git",     "network",    "mcp",    "skills",   "account", "beta"};
// The sections that hold a SettingsPrefsPanel. The three ids missing here, mcp, skills and
// account, are expected to have none.
const QStringList kPanelIds{"general", "appearance", "agents", "tab", "models", "indexing", "git", "network", "beta"};

// Looks the list up by object name, so renaming it in the page breaks these tests. findChild()
// gives null when there is no such child, and the callers use the result unchecked.
QListWidget *sectionList(SettingsPage &page)
{
    return page.findChild<QListWidget *>(QStringLiteral("settingsSectionList"));
}

QLineEdit *searchField(SettingsPage &page)
{
    return page.findChild<QLineEdit *>(QStringLiteral("settingsSearch"));
}

// Gives what the stack really displays, which can differ from currentSection(): when a search
// finds nothing, this is the "No settings match" label while the current section keeps its id.
QWidget *shownSection(SettingsPage &page)
{
    return page.findChild<QStackedWidget *>(QStringLiteral("settingsStack"))->currentWidget();
}

// Collects the ids of the rows the search left in, from top to bottom. The hidden state belongs to
// the row, so this also works on a page that was never shown.
QStringList visibleRowIds(SettingsPage &page)
{
    QStringList ids;
    QListWidget *list = sectionList(page);
    for (int row = 0; row < list->count(); ++row) {
        if (!list->isRowHidden(row))
            ids << list->item(row)->data(Qt::UserRole).toString();
    }
    return ids;
}

// Builds a minimal on/off catalog entry. The description is the same for each entry and holds none
// of the words that search_data() looks for, so a match has to come from somewhere else, such as
// the label.
PreferenceDef boolRow(const char *id, const char *tab, const char *section, const char *label)
{
    PreferenceDef def;
    def.id = QString::fromLatin1(id);
    def.tab = QString::fromLatin1(tab);
    def.section = QString::fromLatin1(section);
    def.label = QString::fromLatin1(label);
    def.description = QStringLiteral("A switch.");
    def.type = PreferenceDef::Bool;
    def.defaultValue = false;
    return def;
}

// A catalog where "git" shows up only in the git tab, and beta holds a word of its own.
struct SearchCatalog
{
    // Replaces the catalog for the whole process, not for one page, which is why the destructor
    // has to put it back.
    SearchCatalog()
    {
        UserPreferences::overrideCatalogForTests({
            boolRow("s_general", "general", "Basics", "Plain option"),
            boolRow("s_indexing", "indexing", "Index", "Chunk size"),
            boolRow("s_git", "git", "Review", "Review commits"),
            boolRow("s_beta", "beta", "Lab", "Frobnicate widgets"),
        });
    }
    // Runs on each way out of the test, including the early return of a failed QCOMPARE, so the
    // four test rows do not reach later tests.
    ~SearchCatalog() { UserPreferences::restoreBuiltInCatalog(); }
    // A copy would restore the built-in catalog when it went, while the first object still counted
    // on the override.
    SearchCatalog(const SearchCatalog &) = delete;
    SearchCatalog &operator=(const SearchCatalog &) = delete;
};

// Prefixes every text of the page's context, as a translation would replace it.
class MarkingTranslator : public QTranslator
{
public:
    // A null string tells Qt that this translator has no entry, so texts of other contexts stay
    // unmarked. For the two contexts it handles, "Git & PRs" becomes "fa:Git & PRs"; the plural
    // number is ignored.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "SettingsPage") != 0 && qstrcmp(context, "SettingsPrefsPanel") != 0)
            return QString();
        return QStringLiteral("fa:") + QString::fromUtf8(sourceText);
    }
    // A QTranslator with no file loaded calls itself empty, and installTranslator() returns false
    // for an empty one. Without this override the QVERIFY on the installation would fail.
    bool isEmpty() const override { return false; }
};

} // namespace

// Each test builds a page of its own, so the search text and current section do not pass from one
// test to the next. The AppSettings object and the preference catalog are shared, so a test that
// changes them puts back what later tests rely on.
class TestSettingsFrame : public QObject
{
    Q_OBJECT

private slots:
    // The list row, the section id and the widget in the stack are three views of one state; a new
    // page must have all three on General.
    void constructionShowsGeneral()
    {
        SettingsPage page(appSettingsServices());
        QCOMPARE(sectionList(page)->currentRow(), 0);
        QCOMPARE(page.currentSection(), QStringLiteral("general"));
        QCOMPARE(shownSection(page), SettingsPageTestAccess::sectionPage(page, QStringLiteral("general")));
        QCOMPARE(page.objectName(), QStringLiteral("settingsPage"));
        QStringList rowIds;
        for (int row = 0; row < sectionList(page)->count(); ++row)
            rowIds << sectionList(page)->item(row)->data(Qt::UserRole).toString();
        // Compares whole lists, so a missing, extra or moved row fails, not just a wrong id.
        QCOMPARE(rowIds, kSectionIds);
        // Building the page fills its controls once. Tests that count fills take their starting
        // value after construction for this reason.
        QCOMPARE(SettingsPageTestAccess::fills(page), 1);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("settingsNavTitle"))->text(), QStringLiteral("SETTINGS"));
        QCOMPARE(searchField(page)->placeholderText(), QStringLiteral("Search settings"));
        // A tab of the editor area may be smaller than any section's content.
        QVERIFY2(page.minimumSizeHint().width() <= 400, qPrintable(QString::number(page.minimumSizeHint().width())));
        QVERIFY2(page.minimumSizeHint().height() <= 300, qPrintable(QString::number(page.minimumSizeHint().height())));
    }

    // One row per section, with the source texts written out in full. They are compared character
    // by character, so a change of wording in the page needs the same change here.
    void sectionTexts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lede");
        QTest::newRow("general") << "general" << "General"
                                 << "Privacy, notifications, tips, and system behavior. Account-scoped rows sync when you are signed in.";
        QTest::newRow("appearance") << "appearance" << "Appearance"
                                    << "Theme, window chrome, title bar, and layout restoration.";
        QTest::newRow("agents") << "agents" << "Agents"
                                << "Conversation, auto-run, and how agent writes are applied. Cloud inference goes through "
                                   "vorlix-server; optional BYOK keys are proxied the same way.";
        QTest::newRow("tab") << "tab" << "Tab"
                             << "Language-server completions as you type. These apply to the editor, not cloud inference.";
        QTest::newRow("models") << "models" << "Models"
                                << "Pick the default model, then choose which models appear in the chat picker. Unchecked "
                                   "models stay in this list so you can turn them back on.";
        QTest::newRow("indexing") << "indexing" << "Indexing" << "Local codebase index, ignore rules, and language servers.";
        QTest::newRow("git") << "git" << "Git & PRs" << "Commit attribution, branch names, and agent review prompts.";
        QTest::newRow("network") << "network" << "Network" << "vorlix-server URL, HTTP compatibility, and cloud-agent defaults.";
        QTest::newRow("mcp") << "mcp" << "MCP"
                             << "Connect Model Context Protocol servers (stdio or SSE). Saved to ~/.vorlix/mcp.json.";
        QTest::newRow("skills") << "skills" << "Skills"
                                << "Skills package domain-specific knowledge that the agent applies when relevant. User "
                                   "skills live in ~/.vorlix/skills. Project skills live in .vorlix/skills. Built-in skills "
                                   "cannot be deleted.";
        QTest::newRow("account") << "account" << "Account"
                                 << "Sign in so that your models, preferences, and agent sessions sync with vorlix-server.";
        QTest::newRow("beta") << "beta" << "Beta" << "Diagnostics, traces, and experimental editor behavior.";
    }
    void sectionTexts()
    {
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, lede);
        SettingsPage page(appSettingsServices());
        QWidget *section = SettingsPageTestAccess::sectionPage(page, id);
        QVERIFY(section);
        QCOMPARE(section->objectName(), QStringLiteral("settingsRoot"));
        QCOMPARE(section->findChild<QLabel *>(QStringLiteral("settingsTitle"))->text(), title);
        QCOMPARE(section->findChild<QLabel *>(QStringLiteral("settingsLede"))->text(), lede);
        // The row in the list and the heading on the page must carry the same title. The index of
        // the id serves as the row number, so "git" reads row 6.
        QCOMPARE(sectionList(page)->item(int(kSectionIds.indexOf(id)))->text(), title);
        QStringList panels;
        for (SettingsPrefsPanel *panel : section->findChildren<SettingsPrefsPanel *>())
            panels << panel->tab();
        // A panel's tab equals the id of the section that holds it. For "git" the list must be
        // exactly {"git"}; for "mcp" it must be empty. A second panel in a section would fail too.
        QCOMPARE(panels, kPanelIds.contains(id) ? QStringList{id} : QStringList());
    }

    // The page first goes to "from", then "id" is asked for and "shown" is what must result. The
    // three run columns count the refreshes caused by that second step alone.
    void showSection_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("mcpRuns");
        QTest::addColumn<int>("skillsRuns");
        QTest::addColumn<int>("modelRuns");
        // "ai" is accepted as another id for agents, and currentSection() then reports "agents",
        // not "ai". Arriving there refreshes the AI models once, as arriving at "models" does.
        QTest::newRow("ai is agents") << "general" << "ai" << "agents" << 0 << 0 << 1;
        QTest::newRow("ids are case-sensitive") << "general" << "Agents" << "general" << 0 << 0 << 0;
        QTest::newRow("unknown id") << "general" << "nowhere" << "general" << 0 << 0 << 0;
        QTest::newRow("mcp from another section") << "general" << "mcp" << "mcp" << 1 << 0 << 0;
        // Asking for the section already shown refreshes nothing; the refresh belongs to the
        // change of section, not to the call.
        QTest::newRow("mcp again") << "mcp" << "mcp" << "mcp" << 0 << 0 << 0;
        QTest::newRow("skills") << "tab" << "skills" << "skills" << 0 << 1 << 0;
        QTest::newRow("models") << "general" << "models" << "models" << 0 << 0 << 1;
    }
    void showSection()
    {
        QFETCH(QString, from);
        QFETCH(QString, id);
        QFETCH(QString, shown);
        QFETCH(int, mcpRuns);
        QFETCH(int, skillsRuns);
        QFETCH(int, modelRuns);
        SettingsPage page(appSettingsServices());
        page.showSection(from);
        QCOMPARE(page.currentSection(), from);
        // Read after the first showSection(), because that step can refresh too. In the "mcp
        // again" row it has already done so, and only the difference from here on has to be 0.
        const int mcp = SettingsPageTestAccess::mcpRefreshes(page);
        const int hooks = SettingsPageTestAccess::hooksRefreshes(page);
        const int skills = SettingsPageTestAccess::skillsRefreshes(page);
        const int models = SettingsPageTestAccess::aiModelRefreshes(page);
        page.showSection(id);
        QCOMPARE(page.currentSection(), shown);
        QCOMPARE(shownSection(page), SettingsPageTestAccess::sectionPage(page, shown));
        QCOMPARE(SettingsPageTestAccess::mcpRefreshes(page) - mcp, mcpRuns);
        // Hooks have no column of their own: they must refresh exactly as often as the MCP
        // servers, so mcpRuns serves for both.
        QCOMPARE(SettingsPageTestAccess::hooksRefreshes(page) - hooks, mcpRuns);
        QCOMPARE(SettingsPageTestAccess::skillsRefreshes(page) - skills, skillsRuns);
        QCOMPARE(SettingsPageTestAccess::aiModelRefreshes(page) - models, modelRuns);
    }

    void hiddenRowCanStillBeShown()
    {
        SettingsPage page(appSettingsServices());
        // The search takes the mcp row out of the list first. The filter only limits what the list
        // offers; a direct showSection() must still reach the section.
        searchField(page)->setText(QStringLiteral("Network"));
        QVERIFY(!visibleRowIds(page).contains(QStringLiteral("mcp")));
        page.showSection(QStringLiteral("mcp"));
        QCOMPARE(page.currentSection(), QStringLiteral("mcp"));
        QCOMPARE(shownSection(page), SettingsPageTestAccess::sectionPage(page, QStringLiteral("mcp")));
    }

    // The expected rows hold for the small SearchCatalog, not for the built-in one. "frobnicate"
    // and "chunk" are in no section name, so they can match only through the labels "Frobnicate
    // widgets" and "Chunk size". The "  GIT  " row shows that outer blanks and letter case do not
    // count.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("current");
        QTest::newRow("git in capitals between blanks") << "  GIT  " << QStringList{"git"} << "git";
        QTest::newRow("a panel's match keeps its section") << "frobnicate" << QStringList{"beta"} << "beta";
        QTest::newRow("the first row left stays current") << "plain" << QStringList{"general"} << "general";
        QTest::newRow("section name and its panel") << "chunk" << QStringList{"indexing"} << "indexing";
        // With no row left there is nothing to move to, so the current id stays "general" although
        // the stack shows the label instead.
        QTest::newRow("nothing matches") << "qqq nothing" << QStringList() << "general";
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QFETCH(QString, current);
        // Must come before the page, so that the page is built from the four test rows. Locals are
        // destroyed in reverse order, so the page is also gone before the built-in catalog
        // returns.
        SearchCatalog table;
        SettingsPage page(appSettingsServices());
        // Kept so that the end of the test can check that clearing an unmatched search brings back
        // this same widget in place of the label.
        QWidget *before = shownSection(page);
        searchField(page)->setText(text);
        QCOMPARE(visibleRowIds(page), rows);
        QCOMPARE(page.currentSection(), current);
        if (rows.isEmpty()) {
            // Nothing found says so instead of showing a page that holds no match.
            auto *none = qobject_cast<QLabel *>(shownSection(page));
            QVERIFY(none);
            QCOMPARE(none->objectName(), QStringLiteral("settingsNoMatch"));
            QCOMPARE(none->text(), QStringLiteral("No settings match"));
        } else {
            QCOMPARE(shownSection(page), SettingsPageTestAccess::sectionPage(page, current));
        }
        // Clearing shows every row and leaves the section where it is.
        searchField(page)->clear();
        QCOMPARE(visibleRowIds(page), kSectionIds);
        QCOMPARE(page.currentSection(), current);
        if (rows.isEmpty())
            QCOMPARE(shownSection(page), before);
    }

    void searchOverTheRealCatalog()
    {
        SettingsPage page(appSettingsServices());
        searchField(page)->setText(QStringLiteral(" GIT "));
        const QStringList rows = visibleRowIds(page);
        QVERIFY(rows.contains(QStringLiteral("git")));
        // The page opens on General. Whether or not General matches, the current section has to be
        // the first row left in the list.
        QCOMPARE(page.currentSection(), rows.first());
        // Every panel was filtered with the text, on screen or not.
        for (SettingsPrefsPanel *panel : page.findChildren<SettingsPrefsPanel *>()) {
            // The panels receive the text with its blanks cut but its case kept, so " GIT "
            // arrives as "GIT"; ignoring case is left to the matching.
            QCOMPARE(panel->filter(), QStringLiteral("GIT"));
            // For a section with a panel, the row stays exactly when the panel has a match. "git"
            // is the exception, because its section name matches by itself and would keep the row
            // even with no match in the panel.
            QCOMPARE(rows.contains(panel->tab()), panel->visibleMatchCount() > 0 || panel->tab() == QLatin1String("git"));
        }
    }

    // Over the real catalog and the hand-built cards, in the current language.
    void searchFindsHandBuiltCards_data()
    {
        // The card column names the control through which the test finds the card: "port" stands
        // for the port box, whose card also carries the "Enable Local API" label being searched
        // for.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("card");
        QTest::newRow("the Language card on General") << "language" << "general" << "language";
        QTest::newRow("in capitals") << " LANGUAGE " << "general" << "language";
        QTest::newRow("the Theme card") << "theme" << "appearance" << "theme";
        QTest::newRow("a field label of the Local API card") << "Enable Local API" << "network" << "port";
    }
    void searchFindsHandBuiltCards()
    {
        QFETCH(QString, text);
        QFETCH(QString, section);
        QFETCH(QString, card);
        SettingsPage page(appSettingsServices());
        // The expected sections all come before beta in the list, so the first visible row cannot
        // be beta. The check on the current section therefore proves that the search moved the
        // page.
        page.showSection(QStringLiteral("beta"));
        searchField(page)->setText(text);
        QVERIFY(visibleRowIds(page).contains(section));
        QCOMPARE(page.currentSection(), visibleRowIds(page).first());
        // The casts give the branches of the conditional one common type, QWidget, which cardOf()
        // then takes to find the surrounding card.
        QWidget *control = card == QLatin1String("language") ? static_cast<QWidget *>(SettingsPageTestAccess::languageBox(page))
                           : card == QLatin1String("theme") ? static_cast<QWidget *>(SettingsPageTestAccess::themeBox(page))
                                                            : static_cast<QWidget *>(SettingsPageTestAccess::portBox(page));
        QWidget *frame = SettingsPageTestAccess::cardOf(control);
        QVERIFY(frame);
        // The page is never shown, so isVisible() would be false for every card. isHidden() tells
        // whether this card itself was hidden, which is what the filter decides.
        QVERIFY(!frame->isHidden());
        searchField(page)->clear();
        QVERIFY(!frame->isHidden());
    }

    void searchHidesCardsThatDoNotMatch()
    {
        SettingsPage page(appSettingsServices());
        searchField(page)->setText(QStringLiteral("language"));
        // The extra folders card on General holds no such word.
        QWidget *folders = SettingsPageTestAccess::cardOf(SettingsPageTestAccess::extraFoldersList(page));
        // General stays in the list for this word because of its Language card, so cards are
        // filtered one by one and not together with their section.
        QVERIFY(folders && folders->isHidden());
        searchField(page)->clear();
        QVERIFY(!folders->isHidden());
    }

    // These words run against the built-in catalog, as no SearchCatalog is made here. The row's
    // name is the text itself, so a failure shows which search left a heading behind.
    void searchLeavesNoEmptyHeading_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : {"permission", "language", "sound", "git", "model", "qqq nothing"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }
    void searchLeavesNoEmptyHeading()
    {
        QFETCH(QString, text);
        SettingsPage page(appSettingsServices());
        searchField(page)->setText(text);
        QCOMPARE(SettingsPageTestAccess::emptyHeadings(page), QStringList());
        // Cleared, every heading is back.
        searchField(page)->clear();
        QCOMPARE(SettingsPageTestAccess::emptyHeadings(page), QStringList());
        int titles = 0;
        for (SettingsPrefsPanel *panel : page.findChildren<SettingsPrefsPanel *>()) {
            for (QLabel *title : panel->findChildren<QLabel *>(QStringLiteral("settingsCardTitle"))) {
                // indexOf() gives -1 for a widget that is not an item of this very layout, so only
                // titles placed directly in the panel count; those nested deeper, inside a card,
                // are passed over.
                if (panel->layout()->indexOf(title) >= 0) {
                    QVERIFY(!title->isHidden());
                    ++titles;
                }
            }
        }
        // Without this the loop above would also pass if it had found no titles at all.
        QVERIFY(titles > 0);
    }

    // The two widths sit on either side of the limit: below 720 the navigation goes above the
    // content, and from 720 on it stands beside it.
    void responsiveLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("719 stacks") << 719 << true;
        QTest::newRow("720 side by side") << 720 << false;
    }
    void responsiveLayout()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        SettingsPage page(appSettingsServices());
        page.resize(width, 700);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        // Carries out any pending layout work now, so the sizes and positions read below are final
        // for this width.
        page.layout()->activate();
        auto *nav = page.findChild<QWidget *>(QStringLiteral("settingsNav"));
        auto *stack = page.findChild<QStackedWidget *>(QStringLiteral("settingsStack"));
        QCOMPARE(nav->property("stackedNav").toBool(), stacked);
        QCOMPARE(qobject_cast<QBoxLayout *>(page.layout())->direction(),
                 stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        if (stacked) {
            // Above the content the navigation takes the full width and may vary in height only
            // within this range. Beside it, the width is fixed at 216 and the height is that of
            // the page, 700.
            QVERIFY2(nav->height() >= 160 && nav->height() <= 188, qPrintable(QString::number(nav->height())));
            QVERIFY(sectionList(page)->height() <= 120);
            QCOMPARE(nav->width(), width);
            QVERIFY(nav->geometry().bottom() < stack->geometry().top());
        } else {
            QCOMPARE(nav->width(), 216);
            QCOMPARE(nav->height(), 700);
            QVERIFY(nav->geometry().right() < stack->geometry().left());
        }
        // The sheet's rule for the property applies at once: the border moves from the
        // side to the bottom.
        const QImage image = nav->grab().toImage();
        const QColor border = BrandPalette::current().border;
        // Samples the middle of the right and bottom edges, away from the corner where the two
        // meet. The positions come from the image's own size, which can be larger than the
        // widget's on a scaled display.
        const QColor right = image.pixelColor(image.width() - 1, image.height() / 2);
        const QColor bottom = image.pixelColor(image.width() / 2, image.height() - 1);
        QCOMPARE(right == border, !stacked);
        QCOMPARE(bottom == border, stacked);
        // Back to the other state when the width crosses again.
        page.resize(stacked ? 900 : 600, 700);
        // 900 and 600 lie on opposite sides of 720. Nothing waits here, so the property has to
        // change during resize() itself.
        QCOMPARE(nav->property("stackedNav").toBool(), !stacked);
    }

    // A step that sets the loading flag inside a fill, and a fill inside such a step, each
    // leave the flag as they found it.
    void nestedLoadingKeepsTheOuterFlag()
    {
        SettingsPage page(appSettingsServices());
        QVERIFY(!SettingsPageTestAccess::loading(page));
        bool insideAfterNestedFill = false;
        // The flag must be put back to its earlier value, not simply cleared. It goes from false
        // to true for this step, has to be still true after the fill and after the empty inner
        // step, and is false again only once the outer step ends.
        SettingsPageTestAccess::whileLoading(page, [&] {
            page.loadFromSettings();
            insideAfterNestedFill = SettingsPageTestAccess::loading(page);
            SettingsPageTestAccess::whileLoading(page, [] {});
            // Joined with the first reading, so a flag lost after either nested step makes the
            // final check fail.
            insideAfterNestedFill = insideAfterNestedFill && SettingsPageTestAccess::loading(page);
        });
        QVERIFY(insideAfterNestedFill);
        QVERIFY(!SettingsPageTestAccess::loading(page));
    }

    // The text picks the branch in the test that changes one setting; each of the three changes
    // must lead to exactly one fill.
    void announcementsFillOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("ai settings") << "ai";
        QTest::newRow("theme") << "theme";
        QTest::newRow("custom server switch") << "custom";
    }
    void announcementsFillOnce()
    {
        QFETCH(QString, change);
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        const int before = SettingsPageTestAccess::fills(page);
        if (change == QLatin1String("ai")) {
            QSignalSpy spy(settings, &AppSettings::aiSettingsChanged);
            // Counts up from the present value, so this is a real change whatever an earlier row
            // left there. The spy confirms a single signal, so the single fill below is not
            // several announcements merged into one.
            settings->setAiTimeoutMs(settings->aiTimeoutMs() + 1000);
            QCOMPARE(spy.count(), 1);
        } else if (change == QLatin1String("theme")) {
            // Light turns to Dark, and both Dark and System turn to Light, so the mode changes
            // from any starting value.
            settings->setThemeMode(settings->themeMode() == AppSettings::Light ? AppSettings::Dark : AppSettings::Light);
        } else {
            settings->setCustomApiBaseUrlEnabled(!settings->customApiBaseUrlEnabled());
        }
        QCOMPARE(SettingsPageTestAccess::fills(page) - before, 1);
        // While a fill runs, announcements do not start another.
        SettingsPageTestAccess::whileLoading(page, [&] { settings->setAiTimeoutMs(settings->aiTimeoutMs() + 1000); });
        QCOMPARE(SettingsPageTestAccess::fills(page) - before, 1);
        // The settings outlive this page, so the server switch and the theme are set to fixed
        // values for the tests that follow, whichever row ran.
        settings->setCustomApiBaseUrlEnabled(false);
        settings->setThemeMode(AppSettings::System);
    }

    void retranslationKeepsRowIds()
    {
        SettingsPage page(appSettingsServices());
        page.showSection(QStringLiteral("git"));
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Rewrites the texts of the existing rows and labels while the marking translator is
        // installed. The ids live in Qt::UserRole, apart from the text, and so must come through
        // unchanged.
        page.retranslateUi();
        // Only the rewriting above needs the translator. The checks below read the marked texts
        // that it left in the widgets.
        QCoreApplication::removeTranslator(&translator);
        QListWidget *list = sectionList(page);
        QCOMPARE(list->count(), int(kSectionIds.size()));
        for (int row = 0; row < list->count(); ++row)
            QCOMPARE(list->item(row)->data(Qt::UserRole).toString(), kSectionIds.at(row));
        QCOMPARE(list->item(6)->text(), QStringLiteral("fa:Git & PRs"));
        QCOMPARE(SettingsPageTestAccess::sectionPage(page, QStringLiteral("git"))
                     ->findChild<QLabel *>(QStringLiteral("settingsTitle"))->text(),
                 QStringLiteral("fa:Git & PRs"));
        QCOMPARE(searchField(page)->placeholderText(), QStringLiteral("fa:Search settings"));
        // The panels follow too, though the page skips them while it is being built.
        QStringList placeholders;
        for (SettingsPrefsPanel *panel : page.findChildren<SettingsPrefsPanel *>()) {
            for (QPlainTextEdit *list : panel->findChildren<QPlainTextEdit *>()) {
                // Takes only editors whose parent widget is placed directly in the panel's layout;
                // editors nested deeper may have placeholders of their own.
                if (panel->layout()->indexOf(list->parentWidget()) >= 0)
                    placeholders << list->placeholderText();
            }
        }
        QVERIFY(!placeholders.isEmpty());
        // Leaves one entry if all the editors agree. An editor that was missed would keep the
        // unmarked text, add a second entry and fail the comparison.
        placeholders.removeDuplicates();
        QCOMPARE(placeholders, QStringList{"fa:One entry per line"});
        QCOMPARE(page.currentSection(), QStringLiteral("git"));
        page.retranslateUi();
        // With the translator gone the plain title returns, so each call starts from the source
        // text and not from what the row shows, which would have kept the "fa:" mark.
        QCOMPARE(list->item(6)->text(), QStringLiteral("Git & PRs"));
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsFrame)
#include "tst_settings_frame.moc"
