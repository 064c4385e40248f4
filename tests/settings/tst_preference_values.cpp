// Catalog preference values, their change notices and the account payload.
#include "SettingsProbe.h"

#include "settings/UserPreferences.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// Drives the catalog preferences through one settings object, held by the fixture and reached
// through s(). The fixture is opened before and closed after each test function and each data row,
// and the expectations assume that a test starts with nothing stored. Tests change a value through
// setPreference(), a dedicated setter, a raw key write or the account merge, then read it back
// through the typed getters. Where the order of notices matters, record() fills m_seen and the
// test compares the whole list.
class TestPreferenceValues : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;
    // Asks the fixture on each call instead of keeping a reference, because init() opens the
    // fixture anew. It may be used only between init() and the close in cleanup().
    ProbeSettings &s() { return m_fx.settings(); }

    // Every notice the settings object gives, in order, as "signal:argument".
    QStringList record()
    {
        // This empties the list but leaves connections alone, so tests clear m_seen directly
        // between steps. A second record() in the same test would connect the lambdas again and
        // list each notice twice.
        m_seen.clear();
        // Sender and receiver live in the same thread, so the lambda runs inside the emit and
        // m_seen keeps the order in which the signals were given.
        connect(&s(), &AppSettings::preferenceChanged, this,
                [this](const QString &id) { m_seen << QStringLiteral("pref:") + id; });
        connect(&s(), &AppSettings::aiSettingsChanged, this, [this] { m_seen << QStringLiteral("ai"); });
        connect(&s(), &AppSettings::localApiSettingsChanged, this,
                [this] { m_seen << QStringLiteral("localApi"); });
        return m_seen;
    }
    // Filled by the lambdas that record() connects. Tests compare it as a whole list, so an extra,
    // missing or reordered notice fails.
    QStringList m_seen;

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    // Qt Test calls this before each data row too, so the rows of one table don't build on each
    // other.
    void init() { m_fx.open(); }
    void cleanup()
    {
        // Null signal and slot drop all connections from the settings object to this test,
        // including lambdas that captured a test's local variables by reference. It must come
        // before close(), as s() needs the open fixture.
        disconnect(&s(), nullptr, this, nullptr);
        m_fx.close();
    }

    void defaultsWithNothingStored()
    {
        // The default for an absent value is not the fallback for a garbled one: with nothing
        // stored this reads no_training, while unrecognised text reads no_storage.
        QCOMPARE(s().stringPref("privacy_mode"), QStringLiteral("no_training"));
        QCOMPARE(s().intPref("max_local_lsp_workspaces"), 8);
        QCOMPARE(s().doublePref("text_size_scale"), 1.0);
        QVERIFY(s().listPref("docs_urls").isEmpty());
        QCOMPARE(s().stringPref("default_model"), QStringLiteral("auto"));
        QCOMPARE(s().stringPref("auto_optimize_for"), QStringLiteral("balanced"));
        QCOMPARE(s().boolPref("remote_control_enabled"), true);
        QCOMPARE(s().boolPref("status_bar_visible"), true);
        QCOMPARE(s().boolPref("leak_detection"), true);
        QCOMPARE(s().stringPref("branch_prefix"), QStringLiteral("vorlix/"));
        // Every row reads in its own type.
        for (const PreferenceDef &row : UserPreferences::catalog())
            QVERIFY2(s().preference(row.id).metaType() == row.defaultValue.metaType(), qPrintable(row.id));
    }

    void unknownIdIsNeverWritten()
    {
        record();
        QVERIFY(!s().preference("no_such_pref").isValid());
        // Ids are matched case-sensitively, so this spelling of privacy_mode counts as unknown.
        QVERIFY(!s().preference("Privacy_Mode").isValid());
        QCOMPARE(s().boolPref("no_such_pref"), false);
        QCOMPARE(s().intPref("no_such_pref"), 0);
        QVERIFY(s().stringPref("no_such_pref").isEmpty());
        // Taken after the reads and just before the write, so the comparison at the end covers
        // what setPreference() does to the file.
        const QByteArray before = m_fx.fileBytes();
        s().setPreference("no_such_pref", true);
        QVERIFY(m_seen.isEmpty());
        // Both groups are checked because catalog rows are stored under either prefs/ or account/.
        QVERIFY(!s().containsKey("prefs/no_such_pref"));
        QVERIFY(!s().containsKey("account/no_such_pref"));
        QCOMPARE(m_fx.fileBytes(), before);
    }

    void storedValuesAreDecoded_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("read");
        QTest::newRow("invalid privacy mode reads the strictest") << "privacy_mode" << QVariant("everything") << QVariant("no_storage");
        QTest::newRow("enum is case-sensitive") << "privacy_mode" << QVariant("Off") << QVariant("no_storage");
        QTest::newRow("valid enum") << "privacy_mode" << QVariant("off") << QVariant("off");
        QTest::newRow("bool as text") << "tips_enabled" << QVariant("false") << QVariant(false);
        QTest::newRow("int as text") << "worktree_max_count" << QVariant("12") << QVariant(12);
        // Text that is no number reads as 0, not as the row's default, which is 4.
        QTest::newRow("int not a number") << "worktree_max_count" << QVariant("many") << QVariant(0);
        QTest::newRow("double as text") << "text_size_scale" << QVariant("1.25") << QVariant(1.25);
        // A lone string is read as a list of one item.
        QTest::newRow("single string as a list") << "docs_urls" << QVariant("https://a.test")
                                                 << QVariant(QStringList{"https://a.test"});
        // An unknown network policy reads as its strictest choice.
        QTest::newRow("garbled network access") << "auto_run_network_access" << QVariant("Allow")
                                                << QVariant("deny");
        QTest::newRow("known network access") << "auto_run_network_access" << QVariant("default")
                                              << QVariant("default");
        QTest::newRow("garbled cloud network mode") << "cloud_network_mode" << QVariant("open")
                                                    << QVariant("allowlist_only");
        QTest::newRow("known cloud network mode") << "cloud_network_mode" << QVariant("allow_all")
                                                  << QVariant("allow_all");
    }

    void storedValuesAreDecoded()
    {
        QFETCH(QString, id);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, read);
        // Writes the raw value under the row's resolved key, bypassing setPreference(), so that
        // only the decoding on read is tested. find() is dereferenced at once, so each id in the
        // table must exist in the catalog.
        s().writeValue(UserPreferences::resolvedStorageKey(*UserPreferences::find(id)), stored);
        // The types must agree as well as the values: Qt 6 doesn't convert text to a number when
        // comparing variants, so a stored "12" passed through undecoded would not equal 12.
        QCOMPARE(s().preference(id), read);
    }

    void absentNetworkPoliciesKeepTheirDefaults()
    {
        // An absent policy gives its default, allow, whereas a stored value outside the options
        // gives deny. Merging the two cases in the decoder would change what a fresh installation
        // reads.
        QCOMPARE(s().stringPref("auto_run_network_access"), QStringLiteral("allow"));
        QCOMPARE(s().stringPref("cloud_network_mode"), QStringLiteral("default_allowlist"));
    }

    void incomingValues_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariant>("first"); // invalid: no first call
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<QVariant>("read");
        QTest::addColumn<int>("notices"); // preferenceChanged from the second call
        // The first call stores off; the second turns bogus into no_storage, a different value,
        // hence one notice.
        QTest::newRow("invalid privacy mode over off") << "privacy_mode" << QVariant("off")
                                                       << QVariant("bogus") << QVariant("no_storage") << 1;
        // With nothing stored the value reads no_training, so the fallback to no_storage is still
        // a change and gives one notice.
        QTest::newRow("invalid privacy mode over the default") << "privacy_mode" << QVariant()
                                                               << QVariant("bogus") << QVariant("no_storage") << 1;
        QTest::newRow("same value again") << "tips_enabled" << QVariant(false) << QVariant(false)
                                          << QVariant(false) << 0;
        // Nothing is stored and the row already reads 4, so setting 4 explicitly is no change and
        // gives no notice.
        QTest::newRow("default again") << "worktree_max_count" << QVariant() << QVariant(4) << QVariant(4) << 0;
        QTest::newRow("new int") << "worktree_max_count" << QVariant() << QVariant("6") << QVariant(6) << 1;
        QTest::newRow("network access outside the options") << "auto_run_network_access" << QVariant()
                                                           << QVariant("sometimes") << QVariant("deny") << 1;
        QTest::newRow("cloud mode outside the options") << "cloud_network_mode" << QVariant()
                                                       << QVariant(7) << QVariant("allowlist_only") << 1;
        // An invalid QVariant as the new value means reset: x/ goes back to vorlix/, which is one
        // change.
        QTest::newRow("invalid value resets to the default") << "branch_prefix" << QVariant("x/")
                                                            << QVariant() << QVariant("vorlix/") << 1;
    }

    void incomingValues()
    {
        QFETCH(QString, id);
        QFETCH(QVariant, first);
        QFETCH(QVariant, given);
        QFETCH(QVariant, read);
        QFETCH(int, notices);
        if (first.isValid())
            s().setPreference(id, first);
        // Created after the optional first call, so the count covers the second call alone.
        QSignalSpy spy(&s(), &AppSettings::preferenceChanged);
        s().setPreference(id, given);
        QCOMPARE(spy.count(), notices);
        QCOMPARE(s().preference(id), read);
        // The spy holds no entry to index when no notice is expected, hence the condition.
        if (notices)
            QCOMPARE(spy.at(0).at(0).toString(), id);
    }

    void valuesSurviveTheFile()
    {
        // The empty middle item must survive; dropping it on write or read would shorten the list
        // to two.
        s().setPreference("docs_urls", QStringList{"https://a.test", "", "https://b.test"});
        s().setPreference("text_size_scale", 1.4);
        s().setPreference("crash_hang_threshold_ms", 9000);
        s().setPreference("update_mode", "manual");
        s().setPreference("voice_submit_keywords", QStringList{"go, now"});
        const QByteArray file = m_fx.fileBytes();
        QVERIFY(file.contains("docs_urls=https://a.test, , https://b.test"));
        // The quotes keep the comma inside the item. Without them the text would read back as two
        // items, go and now.
        QVERIFY(file.contains("voice_submit_keywords=\"go, now\""));
        ProbeSettings reopened; // a second object on the same file
        QCOMPARE(reopened.listPref("docs_urls"), (QStringList{"https://a.test", "", "https://b.test"}));
        QCOMPARE(reopened.doublePref("text_size_scale"), 1.4);
        QCOMPARE(reopened.intPref("crash_hang_threshold_ms"), 9000);
        QCOMPARE(reopened.stringPref("update_mode"), QStringLiteral("manual"));
        QCOMPARE(reopened.listPref("voice_submit_keywords"), QStringList{"go, now"});
        // The two keys show where rows go: update_mode under prefs/, docs_urls under account/.
        QVERIFY(reopened.containsKey("prefs/update_mode"));
        QVERIFY(reopened.containsKey("account/docs_urls"));
    }

    // Switch reads are answered from memory; every way the stored value changes shows.
    void boolReadsFollowEveryChange()
    {
        const QString key = UserPreferences::resolvedStorageKey(*UserPreferences::find("leak_detection"));
        // This first read puts the value in memory, so the later reads would expose an answer that
        // was not refreshed.
        QCOMPARE(s().boolPref("leak_detection"), true);
        s().setPreference("leak_detection", false);
        QCOMPARE(s().boolPref("leak_detection"), false);
        ProbeSettings other; // a second object on the same file
        QCOMPARE(other.boolPref("leak_detection"), false);
        // Changes the key through another object and without setPreference(), so the first object
        // must notice a write it didn't make itself.
        other.writeValue(key, true);
        QCOMPARE(s().boolPref("leak_detection"), true);
        s().writeValue(key, false);
        QCOMPARE(other.boolPref("leak_detection"), false);
        // With the key gone the read must fall back to the default, true, not to the last
        // remembered value.
        other.removeKey(key);
        QCOMPARE(s().boolPref("leak_detection"), true);
        // A key the switch follows until it has a value of its own.
        s().setLocalApiEnabled(false);
        // The row's own key was not touched here. The remembered answer therefore has to depend on
        // the Local API switch as well.
        QCOMPARE(s().boolPref("remote_control_enabled"), false);
        s().setLocalApiEnabled(true);
        QCOMPARE(s().boolPref("remote_control_enabled"), true);
    }

    void settingsBackedIds()
    {
        record();
        // This id is backed by an accessor of its own: the value shows in statusBarVisible() and
        // no copy appears under prefs/, so there is a single place to keep right.
        s().setPreference("status_bar_visible", false);
        QCOMPARE(s().statusBarVisible(), false);
        QVERIFY(!s().containsKey("prefs/status_bar_visible"));
        QCOMPARE(m_seen, QStringList{"pref:status_bar_visible"});

        m_seen.clear();
        s().setPreference("command_allowlist", QStringList{" git ", "make"});
        // The accessor trims each item, so " git " comes back as "git".
        QCOMPARE(s().shellAllowPrefixes(), (QStringList{"git", "make"}));
        // The accessor's own signal comes first, then the preference notice.
        QCOMPARE(m_seen, (QStringList{"ai", "pref:command_allowlist"}));

        m_seen.clear();
        s().setPreference("default_model", "gpt-x");
        QCOMPARE(s().aiModel(), QStringLiteral("gpt-x"));
        // One change of model gives one aiSettingsChanged and two preferenceChanged notices, so a
        // listener must cope with the repeat.
        QCOMPARE(m_seen, (QStringList{"ai", "pref:default_model", "pref:default_model"}));

        m_seen.clear();
        s().setPreference("default_model", " gpt-x ");
        QVERIFY(m_seen.isEmpty()); // the accessor trims it back to the current model

        s().setPreference("auto_optimize_for", "cost");
        // This row is stored under an ai/ key, outside the prefs/ and account/ groups.
        QCOMPARE(s().readValue("ai/autoOptimizeFor").toString(), QStringLiteral("cost"));
        QCOMPARE(s().stringPref("auto_optimize_for"), QStringLiteral("cost"));
    }

    void inlineDiffsRewritesAutoApply()
    {
        // The text is neither true nor false, so finding "false" here later proves that the key
        // was rewritten, not merely read as false.
        s().writeValue("ai/agentAutoApplyWrites", QStringLiteral("stale"));
        record();
        s().setPreference("inline_diffs", true);
        // Here the preference notice comes before the ai signal, the reverse of the
        // accessor-backed ids.
        QCOMPARE(m_seen, (QStringList{"pref:inline_diffs", "ai"}));
        QCOMPARE(s().readValue("prefs/inline_diffs").toBool(), true);
        QCOMPARE(s().readValue("ai/agentAutoApplyWrites").toString(), QStringLiteral("false"));
        QCOMPARE(s().agentAutoApplyWrites(), false);

        m_seen.clear();
        s().setPreference("inline_diffs", true);
        QVERIFY(m_seen.isEmpty());
        s().setPreference("inline_diffs", false);
        // The two settings are opposites: inline diffs on stores false for auto-apply, and off
        // stores true.
        QCOMPARE(s().readValue("ai/agentAutoApplyWrites").toBool(), true);
    }

    // Whoever restarts the Local API on its signal must already see the new preference.
    void remoteControlIsWrittenBeforeTheLocalApiSignal()
    {
        QList<bool> seenInSlot;
        // Reads the preference inside the signal, which captures what a listener sees at that
        // moment. A check after setPreference() returned could not show the order of write and
        // signal.
        connect(&s(), &AppSettings::localApiSettingsChanged, this,
                [&] { seenInSlot << s().boolPref("remote_control_enabled"); });
        record();
        s().setPreference("remote_control_enabled", false);
        // A single false means that the signal was given once and that the new value was readable
        // by then.
        QCOMPARE(seenInSlot, QList<bool>{false});
        QCOMPARE(m_seen, (QStringList{"localApi", "pref:remote_control_enabled"}));
        QCOMPARE(s().localApiEnabled(), false);
        QCOMPARE(s().readValue("account/remote_control_enabled").toBool(), false);

        // Its own value now holds whatever the switch does.
        s().setLocalApiEnabled(true);
        // Once the preference has been set, turning the switch on no longer changes what it reads.
        QCOMPARE(s().boolPref("remote_control_enabled"), false);

        seenInSlot.clear();
        s().setPreference("remote_control_enabled", true);
        QCOMPARE(seenInSlot, QList<bool>{}); // the switch was on already
        QCOMPARE(s().boolPref("remote_control_enabled"), true);
    }

    void remoteControlFollowsTheSwitchUntilSet()
    {
        // Nothing calls setPreference() in this test, so the row has no value of its own and
        // mirrors the switch both ways.
        s().setLocalApiEnabled(false);
        QCOMPARE(s().boolPref("remote_control_enabled"), false);
        s().setLocalApiEnabled(true);
        QCOMPARE(s().boolPref("remote_control_enabled"), true);
    }

    void mergeAccountPrefs_data()
    {
        QTest::addColumn<QJsonObject>("incoming");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariant>("read");
        // Rows kept local ignore the account: the incoming default is dropped and the row still
        // reads remember.
        QTest::newRow("local row is skipped") << QJsonObject{{"window_layout", "default"}}
                                              << "window_layout" << QVariant("remember");
        // The unknown name has nothing to read back, so the row checks that another preference
        // kept its default.
        QTest::newRow("unknown name is skipped") << QJsonObject{{"nope", true}} << "tips_enabled"
                                                 << QVariant(true);
        // Text is split at line breaks and keeps empty lines, so this gives three items.
        QTest::newRow("list from lines") << QJsonObject{{"docs_urls", "https://a.test\n\nhttps://b.test"}}
                                         << "docs_urls" << QVariant(QStringList{"https://a.test", "", "https://b.test"});
        // An array is treated differently from text: items are trimmed, and the empty one and the
        // number 5 are dropped, leaving one item of three.
        QTest::newRow("list from an array")
            << QJsonObject{{"docs_urls", QJsonArray{"  https://a.test  ", "", 5}}} << "docs_urls"
            << QVariant(QStringList{"https://a.test"});
        QTest::newRow("list from a number") << QJsonObject{{"docs_urls", 3}} << "docs_urls" << QVariant(QStringList{});
        // Incoming JSON is held to its type: the string "false" gives the default, true, although
        // the same text in the settings file decodes to false.
        QTest::newRow("bool as a string gives the default") << QJsonObject{{"tips_enabled", "false"}}
                                                            << "tips_enabled" << QVariant(true);
        QTest::newRow("bool") << QJsonObject{{"completion_sound", true}} << "completion_sound" << QVariant(true);
        QTest::newRow("enum as a number gives the strictest") << QJsonObject{{"privacy_mode", 2}}
                                                            << "privacy_mode" << QVariant("no_storage");
        QTest::newRow("enum") << QJsonObject{{"privacy_mode", "no_storage"}} << "privacy_mode"
                              << QVariant("no_storage");
        QTest::newRow("network access as a number") << QJsonObject{{"auto_run_network_access", 1}}
                                                    << "auto_run_network_access" << QVariant("deny");
        QTest::newRow("string") << QJsonObject{{"branch_prefix", "team/"}} << "branch_prefix" << QVariant("team/");
        QTest::newRow("remote control from the account") << QJsonObject{{"remote_control_enabled", false}}
                                                         << "remote_control_enabled" << QVariant(false);
        QTest::newRow("model through its accessor") << QJsonObject{{"default_model", "m-1"}}
                                                    << "default_model" << QVariant("m-1");
    }

    void mergeAccountPrefs()
    {
        QFETCH(QJsonObject, incoming);
        QFETCH(QString, id);
        QFETCH(QVariant, read);
        s().mergeAccountPrefs(incoming);
        QCOMPARE(s().preference(id), read);
        // A read alone would not show whether something was stored, so the key itself is checked
        // too.
        if (incoming.contains("window_layout"))
            QVERIFY(!s().containsKey("prefs/window_layout"));
    }

    void accountPayloadOfAFreshFile()
    {
        const QJsonObject payload = s().accountPrefsPayload();
        // The number of account rows in the catalog. Adding or removing such a row means changing
        // it here.
        QCOMPARE(payload.size(), 48);
        // Equal sizes, together with the check in the loop that each account id is present, rule
        // out extra names in the payload.
        QCOMPARE(QStringList(payload.keys()).size(), UserPreferences::accountIds().size());
        for (const QString &id : UserPreferences::accountIds()) {
            QVERIFY2(payload.contains(id), qPrintable(id));
            const QJsonValue v = payload.value(id);
            switch (UserPreferences::find(id)->type) {
            case PreferenceDef::Bool:
                QVERIFY2(v.isBool(), qPrintable(id));
                break;
            case PreferenceDef::Int:
            case PreferenceDef::Double:
                // JSON has one number type, so whole numbers are checked with isDouble() too.
                QVERIFY2(v.isDouble(), qPrintable(id));
                break;
            case PreferenceDef::String:
            case PreferenceDef::Enum:
                QVERIFY2(v.isString(), qPrintable(id));
                break;
            case PreferenceDef::List:
                QVERIFY2(v.isArray(), qPrintable(id));
                break;
            }
        }
        QCOMPARE(payload.value("privacy_mode"), QJsonValue("no_training"));
        QCOMPARE(payload.value("tips_enabled"), QJsonValue(true));
        QCOMPARE(payload.value("default_model"), QJsonValue("auto"));
        QCOMPARE(payload.value("remote_control_enabled"), QJsonValue(true));
        QCOMPARE(payload.value("branch_prefix"), QJsonValue("vorlix/"));
        // An empty list is sent as an empty array, not left out.
        QCOMPARE(payload.value("docs_urls"), QJsonValue(QJsonArray()));
        QVERIFY(!payload.contains("window_layout"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(TestPreferenceValues)
#include "tst_preference_values.moc"
