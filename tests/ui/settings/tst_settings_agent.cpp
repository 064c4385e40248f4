// The agents section's run-time rows and the MCP section's hooks card: what they show from
// the stored settings, what each change stores, the two list editors that commit when the
// focus leaves them, automatic apply against its two preferences, and the hooks status over
// the application's real hooks service reading files in the test's own home.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "mcp/HooksService.h"
#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"
#include "ui/settings/SettingsPage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

using Access = SettingsPageTestAccess;

// Every expected status begins with these two lines. The closing line break puts the part that
// varies on a line of its own.
const QString kFixedHooksText = QStringLiteral("Loaded from ~/.vorlix/hooks.json (and project .vorlix/.agents "
                                               "overlays).\nEvents: sessionStart, sessionEnd, before/after tool "
                                               "hooks.\n");

// A second view of the settings file, for planting values and for seeing what was really stored,
// past the defaults and clean-up of AppSettings. Qt lets QSettings objects for the same file in
// one process share their data, so changes show without a reload. QSettings cannot be copied;
// returning the temporary directly works because C++17 constructs it in place.
QSettings rawFile()
{
    return QSettings(qEnvironmentVariable("VORLIX_SETTINGS_INI"), QSettings::IniFormat);
}

// Asks the preference table for the storage key, so the tests need not repeat it. The lookup
// result is dereferenced at once, so the id must be one the table knows.
QString prefKey(const char *id)
{
    return UserPreferences::resolvedStorageKey(*UserPreferences::find(QString::fromLatin1(id)));
}

// The keys behind the agent card's rows, so every row starts from nothing stored.
void forgetAgentSettings()
{
    QSettings file = rawFile();
    // A row added to the card needs its key here as well. Otherwise a value stored by one test
    // would be taken for the default by the next.
    for (const char *key : {"ai/timeoutMs", "ai/agentAutoApplyWrites", "ai/agentPermissionMode",
                            "ai/debugPromptAssembly", "shell/confineToWorkspace", "shell/extraDenyPatterns",
                            "shell/allowPrefixes", "shell/sandboxLevel", "shell/denyNetworkByDefault",
                            "ai/agentProtocol"})
        file.remove(QString::fromLatin1(key));
    // Automatic apply depends on these two preferences as well as on its own key, so all three
    // have to go for its box to start from the default.
    file.remove(prefKey("inline_diffs"));
    file.remove(prefKey("enable_shadow_workspace"));
    // Brings the file on disk in line with the removals before a page is built.
    file.sync();
}

// Built from the home directory on each call, so it follows the home the test run was given.
QString userHooksPath()
{
    return QDir::homePath() + QStringLiteral("/.vorlix/hooks.json");
}

// Replaces the user's hooks file but does not tell the hooks service, so a test decides for itself
// when the change is read. It returns void because QVERIFY leaves the function with a bare return.
void writeHooks(const QByteArray &json)
{
    // The folder may not exist yet in a fresh home, and QSaveFile does not create it.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.vorlix"));
    QSaveFile file(userHooksPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    // Until commit() the text sits in a temporary file. The real path changes in one step, so the
    // service cannot read half a file.
    QVERIFY(file.commit());
}

// A page shown and active, so focus changes deliver focus events offscreen.
void showActive(SettingsPage &page)
{
    page.resize(1000, 800);
    page.show();
    QVERIFY(UiTestKit::waitExposed(&page));
    // Offscreen there is no user or window manager to activate the window, so it is done by hand.
    // The activation may arrive through the event loop, hence the retrying check after it.
    QApplication::setActiveWindow(&page);
    QTRY_VERIFY(page.isActiveWindow());
}

} // namespace

// Each test builds a fresh page over the application's shared settings and hooks service. Most
// plant a value in the file, act on a widget through Access, and then compare the widget with what
// was stored. The counts of aiSettingsChanged show that the page refills itself after a store
// without storing a second time.
class TestSettingsAgent : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        forgetAgentSettings();
        // Both hooks files in the home are removed before the reload. In the other order the
        // service would keep the commands of the previous row.
        QFile::remove(userHooksPath());
        QFile::remove(QDir::homePath() + QStringLiteral("/.agents/hooks.json"));
        UiTestKit::app()->hooksService()->reload();
    }

    void defaultsWithNothingStored()
    {
        SettingsPage page(appSettingsServices());
        // The box works in milliseconds: three minutes by default, from one second to ten minutes,
        // in steps of one second.
        QCOMPARE(Access::timeoutBox(page)->value(), 180000);
        QCOMPARE(Access::timeoutBox(page)->minimum(), 1000);
        QCOMPARE(Access::timeoutBox(page)->maximum(), 600000);
        QCOMPARE(Access::timeoutBox(page)->singleStep(), 1000);
        QCOMPARE(Access::timeoutBox(page)->suffix(), QStringLiteral(" ms"));
        QVERIFY(Access::autoApplyBox(page)->isChecked());
        QCOMPARE(Access::permissionBox(page)->currentText(), QStringLiteral("Allow all"));
        QVERIFY(!Access::promptDumpBox(page)->isChecked());
        QVERIFY(Access::confineBox(page)->isChecked());
        QVERIFY(Access::denyEditor(page)->toPlainText().isEmpty());
        QVERIFY(Access::allowEditor(page)->toPlainText().isEmpty());
        QCOMPARE(Access::denyEditor(page)->placeholderText(), QStringLiteral("one regex per line"));
        QCOMPARE(Access::allowEditor(page)->placeholderText(), QStringLiteral("optional; one prefix per line"));
        QCOMPARE(Access::denyEditor(page)->objectName(), QStringLiteral("settingsMultiline"));
        // Equal minimum and maximum heights fix the editor at 72 pixels however the page is
        // resized.
        QCOMPARE(Access::denyEditor(page)->minimumHeight(), 72);
        QCOMPARE(Access::denyEditor(page)->maximumHeight(), 72);
        QCOMPARE(Access::sandboxBox(page)->currentText(), QStringLiteral("Soft (Job / rlimits)"));
        QVERIFY(!Access::denyNetworkBox(page)->isChecked());
        QCOMPARE(Access::protocolBox(page)->currentText(), QStringLiteral("agent.v1 Connect"));

        // The items' data are the stored values; the permission items carry their tips.
        const QList<std::pair<QComboBox *, QStringList>> boxes{
            {Access::permissionBox(page), {"ask", "allow_safe", "allow_all"}},
            {Access::sandboxBox(page), {"off", "soft", "restricted"}},
            {Access::protocolBox(page), {"path_a", "dudi_r"}},
        };
        // The order is compared as well as the contents, since other tests read the permission
        // items by index.
        for (const auto &[box, data] : boxes) {
            QStringList seen;
            for (int i = 0; i < box->count(); ++i)
                seen << box->itemData(i).toString();
            QCOMPARE(seen, data);
        }
        QCOMPARE(Access::permissionBox(page)->itemData(0, Qt::ToolTipRole).toString(),
                 QStringLiteral("Confirm each tool before it runs."));
        // Nothing was written while the page filled itself.
        QVERIFY(!rawFile().contains(QStringLiteral("ai/timeoutMs")));
        QVERIFY(!rawFile().contains(QStringLiteral("ai/agentPermissionMode")));
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");
        // Blanks and capitals are ignored on reading: " ALLOW_SAFE " counts as allow_safe and
        // shows "Allow safe".
        QTest::newRow("allow_safe in capitals, blank") << "ai/agentPermissionMode" << QVariant(" ALLOW_SAFE ")
                                                       << "permission" << "Allow safe";
        // An unknown mode reads as the strictest.
        QTest::newRow("unknown mode") << "ai/agentPermissionMode" << QVariant("yolo") << "permission" << "Ask";
        // This value and agent_v1 below are older spellings that both land on the second item of
        // the box.
        QTest::newRow("protocol b") << "ai/agentProtocol" << QVariant("b") << "protocol"
                                    << "agent.v1 Connect (legacy label)";
        QTest::newRow("protocol agent_v1") << "ai/agentProtocol" << QVariant("agent_v1") << "protocol"
                                           << "agent.v1 Connect (legacy label)";
        // An unknown level falls to the tightest one, not to the default "soft", so a typing error
        // in the file cannot loosen the sandbox.
        QTest::newRow("unknown sandbox level") << "shell/sandboxLevel" << QVariant("sideways") << "sandbox"
                                               << "Restricted (fail-closed Job + tighter caps)";
        QTest::newRow("sandbox off") << "shell/sandboxLevel" << QVariant("off") << "sandbox" << "Off";
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        // The temporary QSettings writes its change out when it is destroyed at the end of this
        // statement, before the page is built.
        rawFile().setValue(key, stored);
        SettingsPage page(appSettingsServices());
        // Any name other than the first two picks the sandbox box, so a row for a fourth box needs
        // a branch here and in choicesStore().
        QComboBox *combo = box == QLatin1String("permission") ? Access::permissionBox(page)
                           : box == QLatin1String("protocol") ? Access::protocolBox(page)
                                                              : Access::sandboxBox(page);
        QCOMPARE(combo->currentText(), shown);
        // Showing it wrote nothing.
        QCOMPARE(rawFile().value(key), stored);
    }

    // Each row stores something other than its choice. Selecting the item that is already current
    // changes no index, so nothing would be announced or stored.
    void choicesStore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ask") << "ai/agentPermissionMode" << "allow_all" << "permission" << "Ask" << "ask";
        // Starting from the old value "b" the box shows the legacy item, and choosing the other
        // one must store "path_a".
        QTest::newRow("agent.v1 Connect from b") << "ai/agentProtocol" << "b" << "protocol" << "agent.v1 Connect"
                                                 << "path_a";
        QTest::newRow("restricted") << "shell/sandboxLevel" << "soft" << "sandbox"
                                    << "Restricted (fail-closed Job + tighter caps)" << "restricted";
    }
    void choicesStore()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, box);
        QFETCH(QString, choice);
        QFETCH(QString, expected);
        rawFile().setValue(key, stored);
        SettingsPage page(appSettingsServices());
        QComboBox *combo = box == QLatin1String("permission") ? Access::permissionBox(page)
                           : box == QLatin1String("protocol") ? Access::protocolBox(page)
                                                              : Access::sandboxBox(page);
        // The spy is created after the page, so only the choice itself is counted.
        QSignalSpy announced(UiTestKit::settings(), &AppSettings::aiSettingsChanged);
        // setCurrentIndex() reports a changed index but does not emit activated(), so a page that
        // stored only on activated() would fail here.
        combo->setCurrentIndex(combo->findText(choice));
        QCOMPARE(rawFile().value(key).toString(), expected);
        // One announcement means one store. The refill it triggers sets the box again and must not
        // count as another choice.
        QCOMPARE(announced.count(), 1);
        // The refill that followed shows the stored choice.
        QCOMPARE(combo->currentText(), choice);
    }

    void switchesStore_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("prompt dump") << "dump";
        QTest::newRow("confine") << "confine";
        QTest::newRow("deny network") << "network";
    }
    void switchesStore()
    {
        QFETCH(QString, which);
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        QCheckBox *box = which == QLatin1String("dump")      ? Access::promptDumpBox(page)
                         : which == QLatin1String("confine") ? Access::confineBox(page)
                                                             : Access::denyNetworkBox(page);
        // Reads the setting that belongs to the chosen box, so one test body serves all three
        // switches.
        const auto read = [&] {
            return which == QLatin1String("dump")      ? settings->debugPromptAssembly()
                   : which == QLatin1String("confine") ? settings->shellConfineToWorkspace()
                                                       : settings->shellDenyNetworkByDefault();
        };
        const bool before = box->isChecked();
        // The box and its setting must agree before the click. Otherwise the check after it could
        // pass for a box wired the wrong way round.
        QCOMPARE(read(), before);
        // The defaults make the rows cover both directions: confine goes from on to off, the other
        // two from off to on.
        box->click();
        QCOMPARE(read(), !before);
        QCOMPARE(box->isChecked(), !before);
    }

    void timeoutAboveMaximumStaysStored()
    {
        // The value lies above the box's maximum of 600000, so the box can only show it cut down
        // to that limit.
        rawFile().setValue(QStringLiteral("ai/timeoutMs"), 900000);
        SettingsPage page(appSettingsServices());
        QCOMPARE(Access::timeoutBox(page)->value(), 600000);
        // Storing what the box shows would shorten a timeout the user had set in the file. The
        // file and the setting must both keep 900000.
        QCOMPARE(rawFile().value(QStringLiteral("ai/timeoutMs")).toInt(), 900000);
        QCOMPARE(UiTestKit::settings()->aiTimeoutMs(), 900000);
    }

    // Typed digit by digit, the box stores every value it accepts: four digits, then five.
    void typedTimeoutStoresEachAcceptedValue()
    {
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        // Key presses reach the box as they would in use only when its window is active and it has
        // the focus.
        showActive(page);
        QSpinBox *box = Access::timeoutBox(page);
        box->setFocus();
        QSignalSpy announced(settings, &AppSettings::aiSettingsChanged);
        // The first key replaces the selected number instead of being added to 180000.
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("12345"));
        // "1", "12" and "123" are below the minimum of 1000 and count as unfinished input, so no
        // value is reported. "1234" and "12345" are accepted, which makes two stores.
        QCOMPARE(announced.count(), 2);
        QCOMPARE(settings->aiTimeoutMs(), 12345);
        // The refill after 1234 was stored must not disturb the text being typed, or the last
        // digit would not end up behind it.
        QCOMPARE(box->value(), 12345);
    }

    void listEditorsStoreOnFocusOut_data()
    {
        QTest::addColumn<bool>("deny");
        QTest::newRow("deny patterns") << true;
        QTest::newRow("allow prefixes") << false;
    }
    void listEditorsStoreOnFocusOut()
    {
        QFETCH(bool, deny);
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        // The editor has to be on the visible section, because a hidden widget cannot take the
        // focus.
        page.showSection(QStringLiteral("agents"));
        showActive(page);
        QPlainTextEdit *editor = deny ? Access::denyEditor(page) : Access::allowEditor(page);
        // Reads the list that belongs to the editor under test, so both rows run the same steps.
        const auto stored = [&] { return deny ? settings->shellExtraDenyPatterns() : settings->shellAllowPrefixes(); };
        QSignalSpy announced(settings, &AppSettings::aiSettingsChanged);

        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        editor->setPlainText(QStringLiteral("  rm -rf  \n\n\tcurl \t"));
        // setPlainText() leaves the document marked as unmodified. A real key press changes it the
        // way a user would, and the extra blank is trimmed away later.
        QTest::keyClicks(editor, QStringLiteral(" "));
        // Typing alone stores nothing.
        QCOMPARE(announced.count(), 0);
        QVERIFY(stored().isEmpty());

        // Any other widget that takes the focus would do. The box is focused and not clicked, so
        // its own setting stays untouched and adds no announcement.
        Access::confineBox(page)->setFocus();
        QTRY_VERIFY(!editor->hasFocus());
        // The text is split into lines, each is trimmed and empty ones are dropped: "  rm -rf  ",
        // "" and "\tcurl \t" leave two entries. The blank inside "rm -rf" stays.
        QCOMPARE(stored(), (QStringList{"rm -rf", "curl"}));
        QCOMPARE(announced.count(), 1);
        // The refill after the store shows the two entries at once.
        QCOMPARE(editor->toPlainText(), QStringLiteral("rm -rf\ncurl"));

        // Leaving again without a change announces nothing.
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        Access::confineBox(page)->setFocus();
        QTRY_VERIFY(!editor->hasFocus());
        // The count is still the one from the first store, so leaving the editor compares the
        // lists before it writes.
        QCOMPARE(announced.count(), 1);
        if (deny)
            settings->setShellExtraDenyPatterns({});
        else
            settings->setShellAllowPrefixes({});
    }

    // Both rows switch inline_diffs off again. Only the shadow workspace decides whether automatic
    // apply comes back with it.
    void autoApplyFollowsPreferences_data()
    {
        QTest::addColumn<bool>("shadow");
        QTest::addColumn<bool>("checkedAfter");
        QTest::newRow("shadow workspace off") << false << true;
        QTest::newRow("shadow workspace on") << true << false;
    }
    void autoApplyFollowsPreferences()
    {
        QFETCH(bool, shadow);
        QFETCH(bool, checkedAfter);
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        QCheckBox *box = Access::autoApplyBox(page);
        QVERIFY(box->isChecked());
        // Unchecking does two things, checked below: it turns inline_diffs on and makes the
        // effective setting false.
        box->click();
        QVERIFY(!box->isChecked());
        QVERIFY(settings->boolPref(QStringLiteral("inline_diffs")));
        QVERIFY(!settings->agentAutoApplyWrites());
        if (shadow)
            settings->setPreference(QStringLiteral("enable_shadow_workspace"), true);

        // Turned back in the agents panel: the box follows without a write of its own. The
        // settings announce the preference once themselves; a write from the page would
        // announce again.
        QSignalSpy announced(settings, &AppSettings::aiSettingsChanged);
        // Watches the box itself, to tell an update made by the page from a click.
        QSignalSpy toggled(box, &QAbstractButton::toggled);
        settings->setPreference(QStringLiteral("inline_diffs"), false);
        QCOMPARE(box->isChecked(), checkedAfter);
        QCOMPARE(announced.count(), 1);
        // In the first row the box does change, from unchecked to checked, and still emits
        // nothing. The page has to set it silently, or its own handler would store the value
        // again.
        QCOMPARE(toggled.count(), 0);
        QCOMPARE(settings->agentAutoApplyWrites(), checkedAfter);

        // Checking it again turns the shadow workspace off too.
        if (!box->isChecked()) {
            // Reached only in the row with the shadow workspace on, where the box stayed
            // unchecked.
            box->click();
            QVERIFY(!settings->boolPref(QStringLiteral("enable_shadow_workspace")));
            QVERIFY(settings->agentAutoApplyWrites());
        }
    }

    void hooksStatus_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("events");
        QTest::addColumn<int>("commands");
        // An empty array means that no file is written at all, which is a different case from a
        // file with unreadable contents.
        QTest::newRow("no files") << QByteArray() << 0 << 0;
        // sessionStart brings two commands and the second event one. The markup in that event's
        // name shows whether the status treats names as plain text.
        QTest::newRow("two events, three commands")
            << QByteArray(R"({"hooks": {"sessionStart": [{"command": "echo one"}, {"command": "echo two"}],)"
                          R"( "afterShell<b>": [{"command": "echo three"}]}})")
            << 2 << 3;
        // A file that cannot be parsed counts as holding no hooks, and the status reads the same
        // as with no file.
        QTest::newRow("malformed file") << QByteArray("{ not json") << 0 << 0;
    }
    void hooksStatus()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, events);
        QFETCH(int, commands);
        HooksService *hooks = UiTestKit::app()->hooksService();
        // Written after init() reloaded the service, so the service still holds nothing and only
        // the button's reload can bring the commands in.
        if (!file.isEmpty())
            writeHooks(file);
        SettingsPage page(appSettingsServices());
        // Computed on "Reload hooks" and on entering the section, never before.
        QVERIFY(Access::hooksStatus(page)->text().isEmpty());
        QCOMPARE(Access::hooksStatus(page)->textFormat(), Qt::PlainText);
        QCOMPARE(Access::hooksReloadButton(page)->text(), QStringLiteral("Reload hooks"));
        Access::hooksReloadButton(page)->click();
        // The service is checked apart from the label, so a failure tells whether the reading or
        // the wording went wrong.
        QCOMPARE(hooks->commandCount(), commands);
        QString expected = kFixedHooksText;
        if (events == 0) {
            expected += QStringLiteral("No hooks registered yet.");
        } else {
            // The names are taken in the service's own order, so the test demands that both events
            // are there but not which comes first.
            const QStringList names = hooks->registeredEvents();
            QCOMPARE(names.size(), events);
            QVERIFY(names.contains(QStringLiteral("sessionStart")));
            QVERIFY(names.contains(QStringLiteral("afterShell<b>")));
            // The three texts go into one arg() call, which fills all places in a single pass, so
            // a percent sign in an event name could not be taken for a place marker.
            expected += QStringLiteral("%1 event(s), %2 command(s): %3")
                            .arg(QString::number(events), QString::number(commands), names.join(QStringLiteral(", ")));
        }
        QCOMPARE(Access::hooksStatus(page)->text(), expected);
    }

    // A file edited on disk shows only after "Reload hooks"; entering the section recounts
    // what the service holds.
    void editedHooksFileShowsAfterReload()
    {
        SettingsPage page(appSettingsServices());
        // Entering the section fills the status for the first time, here with no hooks files in
        // the home.
        page.showSection(QStringLiteral("mcp"));
        QCOMPARE(Access::hooksStatus(page)->text(), kFixedHooksText + QStringLiteral("No hooks registered yet."));
        writeHooks(R"({"hooks": {"sessionEnd": [{"command": "echo bye"}]}})");
        // The section is left first, so that the next call really enters it again.
        page.showSection(QStringLiteral("agents"));
        page.showSection(QStringLiteral("mcp"));
        // The new file is already on disk, but entering only counts what the service holds, so the
        // text is unchanged.
        QCOMPARE(Access::hooksStatus(page)->text(), kFixedHooksText + QStringLiteral("No hooks registered yet."));
        Access::hooksReloadButton(page)->click();
        QCOMPARE(Access::hooksStatus(page)->text(),
                 kFixedHooksText + QStringLiteral("1 event(s), 1 command(s): sessionEnd"));
    }

    void persianTexts()
    {
        // The page is built before the language changes, so the new texts can come only from
        // retranslating it.
        SettingsPage page(appSettingsServices());
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        page.retranslateUi();
        // Items are read by index, because their texts are the very thing that changes.
        const QString ask = Access::permissionBox(page)->itemText(0);
        const QString tip = Access::permissionBox(page)->itemData(0, Qt::ToolTipRole).toString();
        const QString hooks = Access::hooksReloadButton(page)->text();
        // English is restored before the first check. A failing check leaves the function at once,
        // and the tests after it would otherwise run in Persian.
        UiTestKit::settings()->setLanguage(QStringLiteral("en"));
        page.retranslateUi();
        // The texts only have to differ from the English ones, so the translation can be reworded
        // without touching this test.
        QVERIFY(ask != QLatin1String("Ask"));
        QVERIFY(tip != QLatin1String("Confirm each tool before it runs."));
        QVERIFY(hooks != QLatin1String("Reload hooks"));
        QCOMPARE(Access::permissionBox(page)->itemText(0), QStringLiteral("Ask"));
        // The data stay what is stored.
        QCOMPARE(Access::permissionBox(page)->itemData(0).toString(), QStringLiteral("ask"));
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsAgent)
#include "tst_settings_agent.moc"
