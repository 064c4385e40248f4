// Language, theme, workbench layout, recent workspaces and extra folders.
#include "SettingsProbe.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

namespace {

QString uri(const QString &path)
{
    return QStringLiteral("local://") + path;
}

// Works out the expected key independently of the settings class: the letter p and the SHA-256 of
// the path in hex. The path must already be cleaned; passing /a/b/ instead of /a/b gives a
// different hash and a key that is not in use.
QString extrasKey(const QString &cleaned)
{
    return QStringLiteral("workspace/extraFolders/p")
           + QString::fromLatin1(QCryptographicHash::hash(cleaned.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestWorkbenchKeys : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;
    // Valid between init() and cleanup(), while the fixture is open.
    ProbeSettings &s() { return m_fx.settings(); }

private slots:
    // Runs once, before the first init(), so the identity is set before any settings are opened.
    void initTestCase() { SettingsFixture::setIdentity(); }
    // QtTest calls init() and cleanup() around every test function and every data row, so the
    // fixture is opened and closed for each row as well.
    void init() { m_fx.open(); }
    void cleanup() { m_fx.close(); }

    // The canonical column is what the mode turns back into. Several spellings may lead to one
    // mode, but one spelling comes out: classic-dark and classicdark both return as classic_dark.
    void themeSpellings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("system") << "system" << int(AppSettings::System) << "system";
        QTest::newRow("light") << "light" << int(AppSettings::Light) << "light";
        QTest::newRow("dark") << "dark" << int(AppSettings::Dark) << "dark";
        QTest::newRow("classic_light") << "classic_light" << int(AppSettings::ClassicLight) << "classic_light";
        QTest::newRow("classic-light") << "classic-light" << int(AppSettings::ClassicLight) << "classic_light";
        QTest::newRow("classiclight") << "classiclight" << int(AppSettings::ClassicLight) << "classic_light";
        QTest::newRow("classic_dark") << "classic_dark" << int(AppSettings::ClassicDark) << "classic_dark";
        QTest::newRow("classic-dark") << "classic-dark" << int(AppSettings::ClassicDark) << "classic_dark";
        QTest::newRow("classicdark") << "classicdark" << int(AppSettings::ClassicDark) << "classic_dark";
        // Text is matched exactly. A capital, a leading blank or an empty string is no known
        // spelling and falls back to System.
        QTest::newRow("Dark is case-sensitive") << "Dark" << int(AppSettings::System) << "system";
        QTest::newRow("blanks are not trimmed") << " dark" << int(AppSettings::System) << "system";
        QTest::newRow("empty") << "" << int(AppSettings::System) << "system";
    }

    void themeSpellings()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(QString, canonical);
        QCOMPARE(int(AppSettings::themeModeFromString(text)), mode);
        QCOMPARE(AppSettings::themeModeToString(AppSettings::ThemeMode(mode)), canonical);
        // Writes the raw text past the setter, so the getter has to parse it just as it would a
        // hand-edited file.
        s().writeValue(QStringLiteral("interface/themeMode"), text);
        QCOMPARE(int(s().themeMode()), mode);
    }

    // Source control and agents have aliases that are read but not produced: git and sourceControl
    // come back as scm, ai and chat as agents. Unknown text, such as Git with a capital, falls
    // back to Explorer.
    void activitySpellings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("activity");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("explorer") << "explorer" << int(AppSettings::Explorer) << "explorer";
        QTest::newRow("search") << "search" << int(AppSettings::Search) << "search";
        QTest::newRow("terminal") << "terminal" << int(AppSettings::Terminal) << "terminal";
        QTest::newRow("scm") << "scm" << int(AppSettings::SourceControl) << "scm";
        QTest::newRow("git") << "git" << int(AppSettings::SourceControl) << "scm";
        QTest::newRow("sourceControl") << "sourceControl" << int(AppSettings::SourceControl) << "scm";
        QTest::newRow("agents") << "agents" << int(AppSettings::Agents) << "agents";
        QTest::newRow("ai") << "ai" << int(AppSettings::Agents) << "agents";
        QTest::newRow("chat") << "chat" << int(AppSettings::Agents) << "agents";
        QTest::newRow("Git is case-sensitive") << "Git" << int(AppSettings::Explorer) << "explorer";
        QTest::newRow("sourcecontrol") << "sourcecontrol" << int(AppSettings::Explorer) << "explorer";
    }

    void activitySpellings()
    {
        QFETCH(QString, text);
        QFETCH(int, activity);
        QFETCH(QString, canonical);
        QCOMPARE(int(AppSettings::activityFromString(text)), activity);
        QCOMPARE(AppSettings::activityToString(AppSettings::Activity(activity)), canonical);
        s().writeValue(QStringLiteral("workbench/activeActivity"), text);
        QCOMPARE(int(s().activeActivity()), activity);
    }

    // Numbers in the file (an older or hand-edited one) read through the stored-value path;
    // casting them into the enumerations directly would be undefined.
    void storedNumbersOutOfRange_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("9") << QVariant(9);
        QTest::newRow("-1") << QVariant(-1);
        QTest::newRow("5 as text") << QVariant(QStringLiteral("5"));
        // A number is not taken as a position in the enumeration. It is no known spelling, so it
        // gives the default like other unknown text.
        QTest::newRow("2 is not dark") << QVariant(2);
    }

    void storedNumbersOutOfRange()
    {
        QFETCH(QVariant, stored);
        // The same stored value goes under both keys, and each getter must fall back to its own
        // default.
        s().writeValue(QStringLiteral("interface/themeMode"), stored);
        QCOMPARE(s().themeMode(), AppSettings::System);
        QCOMPARE(AppSettings::themeModeToString(s().themeMode()), QStringLiteral("system"));
        s().writeValue(QStringLiteral("workbench/activeActivity"), stored);
        QCOMPARE(s().activeActivity(), AppSettings::Explorer);
        QCOMPARE(AppSettings::activityToString(s().activeActivity()), QStringLiteral("explorer"));
        // The fallback has to be an activity that the sidebar can show.
        QVERIFY(AppSettings::isSidebarActivity(s().activeActivity()));
    }

    void sidebarActivities()
    {
        for (AppSettings::Activity a : {AppSettings::Explorer, AppSettings::Search, AppSettings::Terminal,
                                        AppSettings::SourceControl, AppSettings::Agents})
            QVERIFY(AppSettings::isSidebarActivity(a));
    }

    void setThemeComparesParsedValues()
    {
        QSignalSpy spy(&s(), &AppSettings::themeModeChanged);
        // Dark with a capital is no known spelling, so the current mode is System. Setting Dark is
        // therefore a real change: it emits once and replaces the text with the canonical dark.
        s().writeValue(QStringLiteral("interface/themeMode"), QStringLiteral("Dark"));
        s().setThemeMode(AppSettings::Dark);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<AppSettings::ThemeMode>(), AppSettings::Dark);
        QCOMPARE(s().readValue(QStringLiteral("interface/themeMode")).toString(), QStringLiteral("dark"));

        // This spelling already parses to ClassicDark, so setting that mode emits nothing. A
        // comparison of the stored texts would see classic-dark against classic_dark and signal a
        // change that did not happen.
        s().writeValue(QStringLiteral("interface/themeMode"), QStringLiteral("classic-dark"));
        s().setThemeMode(AppSettings::ClassicDark);
        QCOMPARE(spy.count(), 1);
        s().setThemeMode(AppSettings::Light);
        QCOMPARE(spy.count(), 2);
    }

    void setActivityComparesParsedValues()
    {
        QSignalSpy spy(&s(), &AppSettings::activeActivityChanged);
        s().writeValue(QStringLiteral("workbench/activeActivity"), QStringLiteral("git"));
        s().setActiveActivity(AppSettings::SourceControl);
        QCOMPARE(spy.count(), 0);
        // A setter call that changes nothing also leaves the stored alias alone; scm is not
        // written over git.
        QCOMPARE(s().readValue(QStringLiteral("workbench/activeActivity")).toString(), QStringLiteral("git"));
        s().setActiveActivity(AppSettings::Agents);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<AppSettings::Activity>(), AppSettings::Agents);
        QCOMPARE(s().readValue(QStringLiteral("workbench/activeActivity")).toString(), QStringLiteral("agents"));
    }

    void language()
    {
        QSignalSpy spy(&s(), &AppSettings::languageChanged);
        // The starting language is read instead of assumed, and the other one is picked below, so
        // the second call is a change whichever it was.
        const QString first = s().language();
        s().setLanguage(first);
        QCOMPARE(spy.count(), 0);
        s().setLanguage(QStringLiteral("fa_IR") == first ? QStringLiteral("en") : QStringLiteral("fa_IR"));
        QCOMPARE(spy.count(), 1);
        s().removeKey(QStringLiteral("interface/language"));
        // With the key gone the language is English, whatever was set before.
        QCOMPARE(s().language(), QStringLiteral("en"));
    }

    void sizes()
    {
        QSignalSpy spy(&s(), &AppSettings::layoutGeometryChanged);
        QCOMPARE(s().primarySideWidth(), 260);
        QCOMPARE(s().auxiliarySideWidth(), 280);
        QCOMPARE(s().bottomPanelHeight(), 180);
        // A width below the minimum is raised to it before it is compared and stored. 100 becomes
        // 180, which differs from 260 and emits; 150 also becomes 180, equals the current width
        // and stays silent.
        s().setPrimarySideWidth(100);
        QCOMPARE(s().primarySideWidth(), 180);
        s().setPrimarySideWidth(150);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s().readValue(QStringLiteral("workbench/primarySideWidth")).toInt(), 180);

        // There is no upper limit at this size: 5000 is kept as given. The height of 10 is raised
        // to 120, and the two calls bring the count from 1 to 3.
        s().setAuxiliarySideWidth(5000);
        s().setBottomPanelHeight(10);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(s().auxiliarySideWidth(), 5000);
        QCOMPARE(s().bottomPanelHeight(), 120);

        // Text that is no number reads as the minimum 200, not as the default 280. Setting 0 then
        // also comes to 200, so there is no change to signal.
        s().writeValue(QStringLiteral("workbench/auxiliarySideWidth"), QStringLiteral("wide"));
        QCOMPARE(s().auxiliarySideWidth(), 200);
        s().setAuxiliarySideWidth(0);
        QCOMPARE(spy.count(), 3);
    }

    void visibilityFlags()
    {
        QSignalSpy primary(&s(), &AppSettings::primarySideVisibleChanged);
        QSignalSpy auxiliary(&s(), &AppSettings::auxiliarySideVisibleChanged);
        QSignalSpy status(&s(), &AppSettings::statusBarVisibleChanged);
        QSignalSpy bottom(&s(), &AppSettings::bottomPanelVisibleChanged);
        // These four values are the defaults, so no signal may come. Counts cannot be negative, so
        // a sum of 0 means that each of them is 0.
        s().setPrimarySideVisible(true);
        s().setAuxiliarySideVisible(false);
        s().setStatusBarVisible(true);
        s().setBottomPanelVisible(false);
        QCOMPARE(primary.count() + auxiliary.count() + status.count() + bottom.count(), 0);
        s().setPrimarySideVisible(false);
        s().setAuxiliarySideVisible(true);
        s().setStatusBarVisible(false);
        s().setBottomPanelVisible(true);
        QCOMPARE(primary.count(), 1);
        QCOMPARE(primary.at(0).at(0).toBool(), false);
        QCOMPARE(auxiliary.at(0).at(0).toBool(), true);
        QCOMPARE(status.at(0).at(0).toBool(), false);
        QCOMPARE(bottom.at(0).at(0).toBool(), true);
        QVERIFY(!s().primarySideVisible() && s().auxiliarySideVisible());
        QVERIFY(!s().statusBarVisible() && s().bottomPanelVisible());
    }

    void geometryPinnedTabsAndSshTarget()
    {
        // The length is passed explicitly because the third byte is zero; without it the array
        // would end after two bytes. The binary state must come back whole.
        s().setWindowGeometry(QByteArray("\x01\x02\x00\x03", 4));
        // An empty geometry is ignored and the saved one stays. The pinned tabs below differ:
        // there an empty list does clear what was stored.
        s().setWindowGeometry(QByteArray());
        QCOMPARE(s().windowGeometry(), QByteArray("\x01\x02\x00\x03", 4));

        // Entries are trimmed first, then blank ones and repeats go, so " /a.cpp " and "/a.cpp"
        // become one entry at the place of the first.
        s().setPinnedEditorTabs({QStringLiteral(" /a.cpp "), QString(), QStringLiteral("/b.h"),
                                 QStringLiteral("/a.cpp")});
        QCOMPARE(s().pinnedEditorTabs(), (QStringList{QStringLiteral("/a.cpp"), QStringLiteral("/b.h")}));
        s().setPinnedEditorTabs({});
        QVERIFY(s().pinnedEditorTabs().isEmpty());

        s().setLastSshTarget(QStringLiteral("  ana@devbox "));
        QCOMPARE(s().readValue(QStringLiteral("workbench/lastSshTarget")).toString(), QStringLiteral("ana@devbox"));
        // A target of blanks removes the key instead of storing an empty string.
        s().setLastSshTarget(QStringLiteral("   "));
        QVERIFY(!s().containsKey(QStringLiteral("workbench/lastSshTarget")));
        QCOMPARE(s().lastSshTarget(), QString());
    }

    void recentWorkspaces()
    {
        QSignalSpy spy(&s(), &AppSettings::recentWorkspacesChanged);
        // Clearing a list that is already empty is no change and emits nothing.
        s().clearRecentWorkspaces();
        QCOMPARE(spy.count(), 0);

        for (const char *p : {"/w1", "/w2", "/w3"})
            s().addRecentWorkspace(QLatin1String(p));
        QCOMPARE(spy.count(), 3);
        QCOMPARE(s().recentWorkspaces(), (QStringList{uri("/w3"), uri("/w2"), uri("/w1")}));

        // The URI and its trailing slash are normalised before comparing, so this is the /w3 that
        // already leads the list.
        s().addRecentWorkspace(QStringLiteral("local:///w3/"));
        QCOMPARE(spy.count(), 3); // already first

        // A known workspace moves to the front instead of being added twice, which leaves /w2 as
        // the last entry.
        s().addRecentWorkspace(QStringLiteral("/w1"));
        QCOMPARE(spy.count(), 4);
        QCOMPARE(s().recentWorkspaces(), (QStringList{uri("/w1"), uri("/w3"), uri("/w2")}));

        // A scheme that is not known is refused without touching the list or emitting.
        s().addRecentWorkspace(QStringLiteral("bogus://x"));
        QCOMPARE(spy.count(), 4);

        // Six more would make nine entries where eight are kept. /w2 falls off the end although
        // /w1 was added before it, because /w1 was moved up above.
        for (int i = 4; i <= 9; ++i)
            s().addRecentWorkspace(QStringLiteral("/w%1").arg(i));
        const QStringList list = s().recentWorkspaces();
        QCOMPARE(list.size(), 8);
        QCOMPARE(list.first(), uri("/w9"));
        QVERIFY(!list.contains(uri("/w2"))); // the oldest went
        QVERIFY(list.contains(uri("/w3")));

        s().clearRecentWorkspaces();
        // Four signals so far, six for the new entries and one for clearing. The add that pushes
        // out /w2 still emits once.
        QCOMPARE(spy.count(), 11);
        QVERIFY(!s().containsKey(QStringLiteral("workbench/recentWorkspaces")));
    }

    void storedRecentListIsRewrittenQuietly()
    {
        const QString key = QStringLiteral("workbench/recentWorkspaces");
        s().writeValue(key, QStringList{QStringLiteral("/home/ana/My Project"), QStringLiteral("local:///b"),
                                        QStringLiteral("/b/"), QStringLiteral("::bad://")});
        QSignalSpy spy(&s(), &AppSettings::recentWorkspacesChanged);
        const QStringList expected{QStringLiteral("local:///home/ana/My%20Project"), uri("/b")};
        QCOMPARE(s().recentWorkspaces(), expected);
        // The getter called above also writes the repaired list back, so the raw key is read after
        // it. No signal follows, since the user changed nothing.
        QCOMPARE(s().readValue(key).toStringList(), expected);
        QCOMPARE(spy.count(), 0);
    }

    void longStoredListIsTrimmedOnTheNextAdd()
    {
        QStringList stored;
        for (int i = 0; i < 10; ++i)
            stored << uri(QStringLiteral("/s%1").arg(i));
        s().writeValue(QStringLiteral("workbench/recentWorkspaces"), stored);
        // Reading alone does not apply the limit of eight: all ten entries come back.
        QCOMPARE(s().recentWorkspaces(), stored);
        // /s0 is already first, so the order stays the same, but the add still has to cut the list
        // to its first eight entries.
        s().addRecentWorkspace(QStringLiteral("/s0"));
        QCOMPARE(s().recentWorkspaces(), stored.mid(0, 8));
    }

    void extraFolders_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("stored");
        // Folders are trimmed and cleaned before repeats are merged: /a/b/ and /a/./b both become
        // /a/b, the empty entry goes, and /c//d loses its double slash.
        QTest::newRow("cleaned and merged") << "/home/a/proj"
                                            << QStringList{"/a/b/", "/a/./b", "", " /c//d "}
                                            << QStringList{"/a/b", "/c/d"};
        QTest::newRow("one entry") << "/p" << QStringList{"/a/b/", "/a/./b", "  "} << QStringList{"/a/b"};
        QTest::newRow("empty list") << "/p" << QStringList{} << QStringList{};
    }

    void extraFolders()
    {
        QFETCH(QString, workspace);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, stored);
        s().setExtraFoldersForWorkspace(workspace, folders);
        QCOMPARE(s().extraFoldersForWorkspace(workspace), stored);
        // extrasKey() does no cleaning, so the workspace column must hold paths that are already
        // clean.
        const QString key = extrasKey(workspace);
        // The key exists exactly when something is left to store; an empty result leaves no empty
        // entry behind.
        QCOMPARE(s().containsKey(key), !stored.isEmpty());
        if (!stored.isEmpty())
            QCOMPARE(s().readValue(key).toStringList(), stored);
    }

    void extraFoldersEmptyListRemovesTheKey()
    {
        s().setExtraFoldersForWorkspace(QStringLiteral("/p"), {QStringLiteral("/x")});
        QVERIFY(s().containsKey(extrasKey(QStringLiteral("/p"))));
        // A list with nothing but blanks cleans down to an empty one and so removes the key stored
        // above.
        s().setExtraFoldersForWorkspace(QStringLiteral("/p"), {QStringLiteral(" ")});
        QVERIFY(!s().containsKey(extrasKey(QStringLiteral("/p"))));
        // A blank workspace names no place to store under, so reading it back yields nothing.
        s().setExtraFoldersForWorkspace(QStringLiteral("  "), {QStringLiteral("/x")});
        QVERIFY(s().extraFoldersForWorkspace(QStringLiteral("  ")).isEmpty());
    }

    void extraFolderKeysKeepWorkspacesApart_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("shared");
        // A key made by replacing slashes with underscores would give both of these paths the same
        // name; hashing the full path keeps them apart.
        QTest::newRow("underscore against slash") << "/home/a/my_proj" << "/home/a/my/proj" << false;
        QTest::newRow("letter case") << "/Proj" << "/proj" << false;
        QTest::newRow("colon against underscore") << "/a:b" << "/a_b" << false;
        // The path is cleaned before it is hashed, so different spellings of one folder share a
        // key.
        QTest::newRow("trailing slash") << "/a/b/" << "/a/b" << true;
        QTest::newRow("dot segment") << "/a/./b" << "/a/b" << true;
    }

    void extraFolderKeysKeepWorkspacesApart()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, shared);
        // The second write overwrites the first if both paths lead to one key. Reading the first
        // path then gives /two when the key is shared and /one when it is not.
        s().setExtraFoldersForWorkspace(first, {QStringLiteral("/one")});
        s().setExtraFoldersForWorkspace(second, {QStringLiteral("/two")});
        QCOMPARE(s().extraFoldersForWorkspace(first),
                 QStringList{shared ? QStringLiteral("/two") : QStringLiteral("/one")});
        QCOMPARE(s().extraFoldersForWorkspace(second), QStringList{QStringLiteral("/two")});
        // One flat key inside the group, whatever the path holds.
        QVERIFY(!extrasKey(QStringLiteral("/a/b")).mid(QStringLiteral("workspace/extraFolders/").size())
                     .contains(QLatin1Char('/')));
    }
};

// The generated main() creates the application object before the test object, so m_fx is
// constructed with the application already in place.
QTEST_MAIN(TestWorkbenchKeys)
#include "tst_workbench_keys.moc"
