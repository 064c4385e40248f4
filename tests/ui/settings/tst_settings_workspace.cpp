// The general and indexing sections' workspace extras over a real workspace in a temporary
// folder: the extra folders card, the ignore file handed to the desktop (recorded here), and
// the theme import from the other editor's settings file under the test's own config folder.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "../../support/FakeCloudServer.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/settings/SettingsPage.h"
#include "workspace/WorkspaceService.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Access = SettingsPageTestAccess;

// One service shared by the whole test program, so a workspace opened in one test stays open until
// it is closed there or by init().
WorkspaceService *workspace()
{
    return UiTestKit::app()->workspaceService();
}

// Returns the shown texts, placeholders included: "(None)" and "(No workspace open)" are list
// items too, so a list of one entry does not mean that there is one folder.
QStringList listTexts(const SettingsPage &page)
{
    QStringList texts;
    for (int i = 0; i < Access::extraFoldersList(page)->count(); ++i)
        texts << Access::extraFoldersList(page)->item(i)->text();
    return texts;
}

// Both the place where the tests write the settings file and the path expected in the page's
// failure message, so the two cannot drift apart.
QString vsCodeSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Code/User/settings.json");
}

} // namespace

// init() resets the workspace, the recorded URLs and the settings file, but not the application
// settings. A test that depends on the theme sets it first, and the one that changes the language
// puts it back. Most pages are driven through their buttons, and the outcome is read from labels,
// settings or disk.
class TestSettingsWorkspace : public QObject
{
    Q_OBJECT

    UrlRecorder m_urls;

private slots:
    void initTestCase()
    {
        // File URLs opened through QDesktopServices now go to the recorder, so no desktop program
        // starts. The handler is a plain pointer to a member, which is why cleanupTestCase()
        // unregisters it while the object still exists.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
        // Under the test's private config folder, never the user's.
        QVERIFY(vsCodeSettingsPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        workspace()->close();
        m_urls.urls.clear();
        // themeImportFailures() counts on the file being absent at its start, whatever an earlier
        // test wrote.
        QFile::remove(vsCodeSettingsPath());
    }

    // Without a root there is nothing to attach folders or an ignore file to: the folder buttons
    // are disabled, while the ignore file button stays clickable and explains itself in the
    // section's lede.
    void noWorkspace()
    {
        SettingsPage page(appSettingsServices());
        QCOMPARE(listTexts(page), QStringList{QStringLiteral("(No workspace open)")});
        QVERIFY(!Access::extraFolderAddButton(page)->isEnabled());
        QVERIFY(!Access::extraFolderRemoveButton(page)->isEnabled());

        QSignalSpy opened(&page, &SettingsPage::openFileRequested);
        Access::ignoreFileButton(page)->click();
        QCOMPARE(Access::sectionLede(page, QStringLiteral("indexing"))->text(),
                 QStringLiteral("Open a workspace to edit .vorlixignore."));
        QVERIFY(m_urls.urls.isEmpty());
        QCOMPARE(opened.count(), 0);
    }

    // Walks one page through the whole life of the card, from opening the workspace to closing it.
    // The page exists before the workspace is opened, so each change in the list must come from
    // the page reacting to the service.
    void foldersAddAndRemove()
    {
        UiTestKit kit;
        QTemporaryDir rootDir;
        QTemporaryDir extraDir;
        // Canonical paths, because the list and the stored setting are compared as exact strings
        // and a temporary path may contain links.
        const QString root = QDir(rootDir.path()).canonicalPath();
        const QString extra = QDir(extraDir.path()).canonicalPath();
        SettingsPage page(appSettingsServices());
        QVERIFY(workspace()->open(root).ok);
        // Opening refreshed the card.
        QCOMPARE(listTexts(page), QStringList{QStringLiteral("(None)")});
        QVERIFY(Access::extraFolderAddButton(page)->isEnabled());
        // Selects the placeholder and presses Remove: it is an item of the list but no folder, so
        // nothing may change.
        Access::extraFoldersList(page)->setCurrentRow(0);
        Access::extraFolderRemoveButton(page)->click();
        QCOMPARE(listTexts(page), QStringList{QStringLiteral("(None)")});

        // The root itself is refused in the hint.
        ModalRecord *refused = kit.answerNextFileDialog(root);
        Access::extraFolderAddButton(page)->click();
        QVERIFY(refused->seen);
        QCOMPARE(refused->title, QStringLiteral("Add Extra Folder"));
        QCOMPARE(Access::extraFoldersHint(page)->text(), QStringLiteral("Already the primary workspace root"));
        QCOMPARE(listTexts(page), QStringList{QStringLiteral("(None)")});

        // Adds the same folder twice; the second time must not create a second entry.
        for (int i = 0; i < 2; ++i) {
            kit.answerNextFileDialog(extra);
            Access::extraFolderAddButton(page)->click();
        }
        QCOMPARE(listTexts(page), QStringList{extra});
        // The folders are stored under the root of their workspace, so the check goes past the
        // list to the saved setting.
        QCOMPARE(UiTestKit::settings()->extraFoldersForWorkspace(root), QStringList{extra});
        // A cancelled dialog changes nothing.
        kit.answerNextFileDialog(QString());
        Access::extraFolderAddButton(page)->click();
        QCOMPARE(listTexts(page), QStringList{extra});

        Access::extraFoldersList(page)->setCurrentRow(0);
        Access::extraFolderRemoveButton(page)->click();
        QCOMPARE(listTexts(page), QStringList{QStringLiteral("(None)")});
        QVERIFY(UiTestKit::settings()->extraFoldersForWorkspace(root).isEmpty());
        // Closing while the page is alive has to bring the placeholder back without a new page.
        workspace()->close();
        QCOMPARE(listTexts(page), QStringList{QStringLiteral("(No workspace open)")});
    }

    // The three states the path can be in before the button is pressed: nothing there, a file with
    // the user's own text, or a link whose target does not exist.
    void ignoreFile_data()
    {
        QTest::addColumn<QString>("existing"); // "", "file" or "dangling"
        QTest::newRow("new workspace") << "";
        QTest::newRow("existing file") << "file";
        QTest::newRow("dangling link") << "dangling";
    }

    void ignoreFile()
    {
        QFETCH(QString, existing);
        QTemporaryDir rootDir;
        const QString root = QDir(rootDir.path()).canonicalPath();
        const QString path = root + QStringLiteral("/.vorlixignore");
        // Never created by the test, so if it exists at the end, something wrote through the link.
        const QString target = root + QStringLiteral("/elsewhere");
        if (existing == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine\n");
        } else if (existing == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, path));
        }
        QVERIFY(workspace()->open(root).ok);
        SettingsPage page(appSettingsServices());
        QSignalSpy opened(&page, &SettingsPage::openFileRequested);
        // The second click meets the file left by the first. A new workspace must get its header
        // once, and an existing file must keep its text both times.
        for (int i = 0; i < 2; ++i)
            Access::ignoreFileButton(page)->click();
        // Each click hands the file to the desktop, and none goes through the page's own request
        // to open a file.
        QCOMPARE(m_urls.urls, QList<QUrl>({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)}));
        QCOMPARE(opened.count(), 0);
        // An existence check follows the link and reports a dangling one as missing; creating the
        // file on that basis would write to the target. The link must survive and the target stay
        // absent.
        if (existing == QLatin1String("dangling")) {
            QVERIFY(!QFile::exists(target));
            QVERIFY(QFileInfo(path).isSymLink());
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (existing.isEmpty()) {
                QCOMPARE(bytes, QByteArray("# Vorlix ignore (gitignore syntax)\n"));
                // 34 characters and a single newline: the file is written without a carriage
                // return on any platform.
                QCOMPARE(bytes.size(), 35);
            } else {
                QCOMPARE(bytes, QByteArray("mine\n"));
            }
        }
        workspace()->close();
    }

    // Theme modes travel as ints and are cast back in themeImport(). The starting mode differs
    // from the expected one wherever a change is due, so an import that does nothing fails;
    // "Monokai" holds none of the words and must leave the mode as it was.
    void themeImport_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // The names with "Modern" or "Default ...+" lead to the classic modes, while other names
        // holding "dark" or "light" lead to the plain ones, in either case of letters.
        QTest::newRow("dark modern") << QByteArray(R"({"workbench.colorTheme": "Dark Modern"})")
                                     << int(AppSettings::Light) << int(AppSettings::ClassicDark);
        QTest::newRow("default light plus") << QByteArray(R"({"workbench.colorTheme": "Default Light+"})")
                                            << int(AppSettings::Dark) << int(AppSettings::ClassicLight);
        QTest::newRow("plain dark") << QByteArray(R"({"workbench.colorTheme": "Monokai Dark"})")
                                    << int(AppSettings::Light) << int(AppSettings::Dark);
        QTest::newRow("lower-case light") << QByteArray(R"({"workbench.colorTheme": "solarized light"})")
                                          << int(AppSettings::Dark) << int(AppSettings::Light);
        QTest::newRow("none of the words") << QByteArray(R"({"workbench.colorTheme": "Monokai"})")
                                           << int(AppSettings::ClassicLight) << int(AppSettings::ClassicLight);
        // The settings file may hold comments and trailing commas, which strict JSON refuses. The
        // theme name contains "//" inside its string: cutting there would leave the string open,
        // parsing would fail and the mode would stay Light instead of becoming Dark.
        QTest::newRow("comments and trailing commas")
            << QByteArray("{\n  // the theme\n  \"editor.fontSize\": 14, /* size, \"x\" */\n"
                          "  \"workbench.colorTheme\": \"Dark // not a comment\",\n  \"list\": [1, 2,],\n}\n")
            << int(AppSettings::Light) << int(AppSettings::Dark);
    }

    void themeImport()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, before);
        QFETCH(int, after);
        QDir().mkpath(QFileInfo(vsCodeSettingsPath()).path());
        QFile out(vsCodeSettingsPath());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        // Closed before the click so that the buffered bytes are on disk when the page reads them.
        out.close();
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(before));
        SettingsPage page(appSettingsServices());
        Access::importButton(page)->click();
        // The success message is expected in each row, including the one where the theme name
        // matches nothing and the mode stays.
        QCOMPARE(int(UiTestKit::settings()->themeMode()), after);
        QCOMPARE(Access::sectionLede(page, QStringLiteral("general"))->text(),
                 QStringLiteral("Imported theme preferences from VS Code."));
    }

    // Checks that texts set by the cards' own code, the list placeholder included, are renewed by
    // retranslateUi(). Only a difference from the English is required, so changed translations do
    // not break it.
    void cardsFollowTheLanguage()
    {
        SettingsPage page(appSettingsServices());
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        page.retranslateUi();
        // The texts are collected first and compared only after English is back. A failing check
        // returns at once, and doing so earlier would leave the language switched for the tests
        // that follow.
        const QString add = Access::extraFolderAddButton(page)->text();
        const QString empty = listTexts(page).value(0);
        const QString skill = Access::skillNewButton(page)->text();
        const QString mcp = Access::mcpAddButton(page)->text();
        UiTestKit::settings()->setLanguage(QStringLiteral("en"));
        page.retranslateUi();
        QVERIFY(add != QLatin1String("Add folder"));
        QVERIFY(empty != QLatin1String("(No workspace open)"));
        QVERIFY(skill != QLatin1String("New Skill"));
        QVERIFY(mcp != QLatin1String("Add / update"));
        QCOMPARE(Access::extraFolderAddButton(page)->text(), QStringLiteral("Add folder"));
        QCOMPARE(listTexts(page), QStringList{QStringLiteral("(No workspace open)")});
    }

    // Two failures with different outcomes: a missing file is reported with its path, while a file
    // that cannot be parsed changes neither the lede nor the theme.
    void themeImportFailures()
    {
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
        SettingsPage page(appSettingsServices());
        // Kept as the reference for the second half, before the first failure overwrites the
        // label.
        const QString lede = Access::sectionLede(page, QStringLiteral("general"))->text();
        Access::importButton(page)->click();
        QCOMPARE(Access::sectionLede(page, QStringLiteral("general"))->text(),
                 QStringLiteral("Could not read VS Code settings at %1").arg(vsCodeSettingsPath()));

        // Still not JSON after the clean-up: silent.
        page.retranslateUi();
        QDir().mkpath(QFileInfo(vsCodeSettingsPath()).path());
        QFile out(vsCodeSettingsPath());
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The closing brace is missing. The name would select Dark if it were read, so the theme
        // staying Light shows that nothing was taken from the broken file.
        out.write("{ \"workbench.colorTheme\": \"Dark\" ");
        out.close();
        Access::importButton(page)->click();
        QCOMPARE(Access::sectionLede(page, QStringLiteral("general"))->text(), lede);
        QCOMPARE(UiTestKit::settings()->themeMode(), AppSettings::Light);
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsWorkspace)
#include "tst_settings_workspace.moc"
