/*
 * Checks what constructing AppSettings does to an INI file: creating it, moving older keys,
 * running one-time migrations and carrying plain-text secrets into SecureStore. Most tests follow
 * the same path: prefill writes the file, an AppSettings object is made and destroyed in its own
 * scope, and a separate QSettings reads the result. The file is chosen through
 * VORLIX_SETTINGS_INI, which init sets and which therefore has to be in place before an object is
 * constructed. The last two tests cover the live instance pointer and reads from worker threads
 * during writes.
 */
#include "settings/AppSettings.h"
#include "settings/SecureStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Reaches the store helpers that the key accessors are built on.
class ProbeSettings : public AppSettings
{
public:
    using AppSettings::containsKey;
    using AppSettings::readValue;
    using AppSettings::removeKey;
    using AppSettings::writeValue;
};

// Plays the part of an earlier run, so it has to be called before the AppSettings under test is
// constructed.
void prefill(const QString &path, const QVariantMap &values)
{
    QSettings s(path, QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        s.setValue(it.key(), it.value());
    // Puts the values into the file now, and the settings object made next finds them.
    s.sync();
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The presence of a marker stops the migration it belongs to. The constructor writes all three
// with the value 1.
const QString kAgentApplyNow = QStringLiteral("migrations/agentApplyNowDefault");
const QString kOfficialApi = QStringLiteral("migrations/officialApiDefault");
const QString kAllowAll = QStringLiteral("migrations/agentDrivenAllowAllDefault");

} // namespace

// Every row gets its own folder and INI path from init. The tests keep their AppSettings objects
// local, because one left alive would still be the live instance when the next test begins.
class TestAppSettings : public QObject
{
    Q_OBJECT
private:
    // Owns the folder of the current row. Assigning a new one in init destroys the one before it.
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;
    // The folder config in this path belongs to the temporary workspace, and the file is absent
    // until prefill or AppSettings writes it.
    QString m_ini;

private slots:
    // These names become part of the per-user paths, both the native settings file tested below
    // and the data folder that cleanup deletes. They have to be set before either path is asked
    // for.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
    }

    void init()
    {
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        m_ini = m_dir->path(QStringLiteral("config/settings.ini"));
        qputenv("VORLIX_SETTINGS_INI", m_ini.toUtf8());
    }

    void cleanup()
    {
        qunsetenv("VORLIX_SETTINGS_INI");
        // Empties the per-user data folder of this application name, so that nothing stored there
        // reaches the next row.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
            .removeRecursively();
    }

    void missingIniFileIsCreated()
    {
        QVERIFY(!QFileInfo::exists(m_ini));
        { AppSettings settings; }
        QVERIFY(QFileInfo::exists(m_ini));

        // An independent INI reader sees the first-run language and the markers.
        const char *script =
            "import configparser, json, sys\n"
            "c = configparser.ConfigParser(interpolation=None)\n"
            "c.optionxform = str\n"
            "c.read(sys.argv[1])\n"
            "print(json.dumps({'language': c.get('interface', 'language'),\n"
            "                  'migrations': dict(c.items('migrations'))}))\n";
        // Setting optionxform to str keeps the case of the key names, which configparser would
        // otherwise lower, and agentApplyNowDefault would not be found. Turning interpolation off
        // lets values contain percent signs.
        const TestSupport::ProcessResult r = TestSupport::runProcess(
            QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), m_ini});
        QVERIFY2(r.exitCode == 0, (r.err + fileBytes(m_ini)).constData());
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        // The expected language is worked out from the locale of the machine, so the test does not
        // depend on where it runs.
        QCOMPARE(o.value("language").toString(),
                 AppSettings::firstRunLanguage(QLocale::system().name()));
        const QJsonObject markers = o.value("migrations").toObject();
        // An exact count: a new migration with its own marker has to be added here as well.
        QCOMPARE(markers.size(), 3);
        QCOMPARE(markers.value("agentApplyNowDefault").toString(), QStringLiteral("1"));
        QCOMPARE(markers.value("officialApiDefault").toString(), QStringLiteral("1"));
        QCOMPARE(markers.value("agentDrivenAllowAllDefault").toString(), QStringLiteral("1"));
    }

    // A variable that is set but empty counts as not set. The object then uses the native file and
    // must leave the INI path of this row alone.
    void emptyVariableUsesThePerUserStore()
    {
        qputenv("VORLIX_SETTINGS_INI", QByteArray());
        const QString native = qEnvironmentVariable("XDG_CONFIG_HOME")
                               + QStringLiteral("/Vorlix/Vorlix.conf");
        QVERIFY(native.startsWith(QStringLiteral("/")));
        // The file must not exist beforehand, or finding it afterwards would prove nothing.
        QVERIFY(!QFileInfo::exists(native));
        { AppSettings settings; }
        QVERIFY(QFileInfo::exists(native));
        QVERIFY(!QFileInfo::exists(m_ini));
        QSettings check(native, QSettings::IniFormat);
        QVERIFY(check.contains(kOfficialApi));
        // cleanup deletes the data folder, not the configuration folder, so this file has to be
        // removed here for the next run to start without it.
        QFile::remove(native);
    }

    // The country does not matter for Persian: fa_AF also gives fa_IR, the one Persian translation
    // named here. Other locales get en, and so does FA_IR, since the comparison respects case.
    void firstRunLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("Persian of Iran") << "fa_IR" << "fa_IR";
        QTest::newRow("Persian of Afghanistan") << "fa_AF" << "fa_IR";
        QTest::newRow("English") << "en_US" << "en";
        QTest::newRow("German") << "de_DE" << "en";
        QTest::newRow("C locale") << "C" << "en";
        QTest::newRow("prefix is case-sensitive") << "FA_IR" << "en";
    }

    void firstRunLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QCOMPARE(AppSettings::firstRunLanguage(locale), language);
    }

    // A stored value is a choice even when it is empty, so the first-run language must not replace
    // it.
    void storedLanguageIsKept_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("another language") << "de";
        QTest::newRow("Persian") << "fa_IR";
        QTest::newRow("empty value") << "";
    }

    void storedLanguageIsKept()
    {
        QFETCH(QString, stored);
        // Written under the older key, so keeping the value also means moving it.
        prefill(m_ini, {{QStringLiteral("general/language"), stored}});
        { AppSettings settings; }
        // Kept, and moved out of the group QSettings confuses with its own "[General]".
        QSettings check(m_ini, QSettings::IniFormat);
        QCOMPARE(check.value(QStringLiteral("interface/language")).toString(), stored);
        QVERIFY(!check.contains(QStringLiteral("general/language")));
    }

    // The older key is read once and moved to the one in use; a value already under the key
    // in use is the user's and stays.
    void olderLanguageKeyMovesOnce_data()
    {
        QTest::addColumn<QVariantMap>("before");
        QTest::addColumn<QString>("language");
        QTest::newRow("only the older key")
            << QVariantMap{{"general/language", "fa_IR"}} << "fa_IR";
        // The older key is deleted here too, though its value is not used. Left in the file, it
        // would have to be weighed again at each start.
        QTest::newRow("both: the key in use wins")
            << QVariantMap{{"general/language", "fa_IR"}, {"interface/language", "en"}} << "en";
        QTest::newRow("only the key in use") << QVariantMap{{"interface/language", "fa_IR"}} << "fa_IR";
    }
    void olderLanguageKeyMovesOnce()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QString, language);
        prefill(m_ini, before);
        {
            // The inner scope destroys the object before the file is checked, so its pending
            // writes are finished.
            AppSettings settings;
            QCOMPARE(settings.language(), language);
        }
        QSettings check(m_ini, QSettings::IniFormat);
        QCOMPARE(check.value(QStringLiteral("interface/language")).toString(), language);
        QVERIFY(!check.contains(QStringLiteral("general/language")));
        // A later start finds nothing more to move and keeps the choice.
        { AppSettings again; QCOMPARE(again.language(), language); }
    }

    // Each row gives the file before the start and the keys expected after it. Keys that a row
    // does not name are not checked.
    void migrations_data()
    {
        QTest::addColumn<QVariantMap>("before");
        // An invalid value means the key must be absent afterwards.
        QTest::addColumn<QVariantMap>("after");

        const QVariantMap markers{{kAgentApplyNow, 1}, {kOfficialApi, 1}, {kAllowAll, 1}};
        // Adds the three markers to an expectation, since each row ends with all of them present,
        // whether they ran now or were there before.
        auto with = [&](QVariantMap m) {
            for (auto it = markers.begin(); it != markers.end(); ++it)
                m.insert(it.key(), it.value());
            return m;
        };
        // The API address is listed as invalid because a fresh start must not write one; it sets
        // only the switch to off.
        const QVariantMap freshDefaults{
            {"prefs/inline_diffs", false},
            {"prefs/enable_shadow_workspace", false},
            {"ai/agentAutoApplyWrites", true},
            {"network/customApiBaseUrlEnabled", false},
            {"network/apiBaseUrl", QVariant()},
            {"ai/agentPermissionMode", "allow_all"},
            {"prefs/terminal_ai_checks", false},
            {"shell/denyNetworkByDefault", false},
        };

        QTest::newRow("fresh file gets every default") << QVariantMap() << with(freshDefaults);

        // Each value is the opposite of the fresh default, so a migration that overwrites a choice
        // shows up in the comparison.
        const QVariantMap choices{
            {"prefs/inline_diffs", true},
            {"prefs/enable_shadow_workspace", true},
            {"ai/agentAutoApplyWrites", false},
            {"ai/agentPermissionMode", "ask"},
            {"prefs/terminal_ai_checks", true},
            {"shell/denyNetworkByDefault", true},
        };
        QTest::newRow("stored choices survive") << choices << with(choices);

        // Differs from the default in outer blanks, case and trailing slashes. It has to be
        // recognised as the same address, yet the stored text stays as it was.
        const QString defaultUrlVariant = QStringLiteral(" HTTPS://API.Vorlix.EXAMPLE// ");
        QTest::newRow("default URL in another spelling: switch off, URL untouched")
            << QVariantMap{{"network/apiBaseUrl", defaultUrlVariant}}
            << with({{"network/apiBaseUrl", defaultUrlVariant},
                     {"network/customApiBaseUrlEnabled", false}});
        QTest::newRow("empty URL: switch off, URL untouched")
            << QVariantMap{{"network/apiBaseUrl", ""}}
            << with({{"network/apiBaseUrl", ""}, {"network/customApiBaseUrlEnabled", false}});
        // A foreign address shows that the user had chosen a server, so the switch goes on and
        // that server stays in use.
        QTest::newRow("another URL: switch on, URL untouched")
            << QVariantMap{{"network/apiBaseUrl", "https://models.example.org/"}}
            << with({{"network/apiBaseUrl", "https://models.example.org/"},
                     {"network/customApiBaseUrlEnabled", true}});
        // This row and the next store the switch against what the address suggests. The stored
        // switch wins both times, so the address is consulted only when there is no switch.
        QTest::newRow("stored switch off survives another URL")
            << QVariantMap{{"network/apiBaseUrl", "https://models.example.org"},
                           {"network/customApiBaseUrlEnabled", false}}
            << with({{"network/apiBaseUrl", "https://models.example.org"},
                     {"network/customApiBaseUrlEnabled", false}});
        QTest::newRow("stored switch on survives the default URL")
            << QVariantMap{{"network/apiBaseUrl", AppSettings::defaultApiBaseUrl()},
                           {"network/customApiBaseUrlEnabled", true}}
            << with({{"network/apiBaseUrl", AppSettings::defaultApiBaseUrl()},
                     {"network/customApiBaseUrlEnabled", true}});

        // The same keys as the fresh defaults, all expected to be absent: with the markers there,
        // not even a missing default is filled in.
        QVariantMap nothingWritten;
        for (auto it = freshDefaults.begin(); it != freshDefaults.end(); ++it)
            nothingWritten.insert(it.key(), QVariant());
        QTest::newRow("markers present: nothing runs") << markers << with(nothingWritten);

        // The address alone would turn the switch on, as an earlier row shows. Its marker is
        // already present, so the switch stays absent while the other two migrations write their
        // defaults.
        QVariantMap onlyUrlDone = freshDefaults;
        onlyUrlDone.insert("network/customApiBaseUrlEnabled", QVariant());
        onlyUrlDone.insert("network/apiBaseUrl", "https://models.example.org");
        QTest::newRow("each marker guards its own migration")
            << QVariantMap{{kOfficialApi, 1}, {"network/apiBaseUrl", "https://models.example.org"}}
            << with(onlyUrlDone);
    }

    void migrations()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QVariantMap, after);
        // With nothing to write, prefill is skipped, so the fresh row starts without a file and
        // not with an empty one.
        if (!before.isEmpty())
            prefill(m_ini, before);

        { AppSettings settings; }
        {
            QSettings check(m_ini, QSettings::IniFormat);
            for (auto it = after.begin(); it != after.end(); ++it) {
                const QString key = it.key();
                if (!it.value().isValid()) {
                    QVERIFY2(!check.contains(key), qPrintable(key));
                    continue;
                }
                QVERIFY2(check.contains(key), qPrintable(key));
                // Values are compared as text because an INI file keeps no types: a stored false
                // reads back as the word false.
                QCOMPARE(check.value(key).toString(), it.value().toString());
            }
        }

        // A second start changes nothing.
        const QByteArray once = fileBytes(m_ini);
        { AppSettings settings; }
        // Byte equality also catches a second start that rewrites the file with the same meaning
        // in another form.
        QCOMPARE(fileBytes(m_ini), once);
    }

    // An empty storedBefore means that the store starts without the entry. The key may leave the
    // INI file in each of these cases except one: when the store could not take the value.
    void legacySecrets_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<QByteArray>("storedBefore");
        QTest::addColumn<bool>("storeBroken");
        QTest::addColumn<QByteArray>("storedAfter");
        QTest::addColumn<bool>("keyKept");

        const QString token = QStringLiteral("session/accessToken");
        const QString search = QStringLiteral("network/webSearchApiKey");
        QTest::newRow("token moves into the store")
            << token << "accessToken" << "tok-legacy" << QByteArray() << false
            << QByteArray("tok-legacy") << false;
        // The value in the store is taken as the newer one. The older key is still deleted, so the
        // plain text does not stay in the file.
        QTest::newRow("token already in the store wins")
            << token << "accessToken" << "tok-old" << QByteArray("tok-new") << false
            << QByteArray("tok-new") << false;
        // Deleting the key here would lose the only copy of the token, so it waits in the file for
        // a later start.
        QTest::newRow("failed store write keeps the key")
            << token << "accessToken" << "tok-legacy" << QByteArray() << true << QByteArray()
            << true;
        QTest::newRow("empty legacy key is removed")
            << token << "accessToken" << "" << QByteArray() << false << QByteArray() << false;
        QTest::newRow("web search key moves into the store")
            << search << "webSearchApiKey" << "k-123" << QByteArray() << false
            << QByteArray("k-123") << false;
        // The three characters become four bytes, since the accented letter takes two in UTF-8. A
        // conversion to Latin-1 would give three and fail.
        QTest::newRow("non-ASCII key is stored as UTF-8")
            << search << "webSearchApiKey" << QStringLiteral("k\u00e9y") << QByteArray() << false
            << QStringLiteral("k\u00e9y").toUtf8() << false;
    }

    void legacySecrets()
    {
        QFETCH(QString, key);
        QFETCH(QString, entry);
        QFETCH(QString, legacy);
        QFETCH(QByteArray, storedBefore);
        QFETCH(bool, storeBroken);
        QFETCH(QByteArray, storedAfter);
        QFETCH(bool, keyKept);

        prefill(m_ini, {{key, legacy}});
        if (!storedBefore.isEmpty())
            QVERIFY(SecureStore::write(entry, storedBefore));
        // Puts a directory where the store wants its file, which makes the write fail without
        // touching permissions.
        if (storeBroken)
            QVERIFY(QDir().mkpath(SecureStore::fallbackPath(entry)));

        { AppSettings settings; }
        QCOMPARE(SecureStore::read(entry), storedAfter);
        QSettings check(m_ini, QSettings::IniFormat);
        QCOMPARE(check.contains(key), keyKept);
        if (keyKept)
            QCOMPARE(check.value(key).toString(), legacy);
    }

    // The application's object stays live while others come and go; only it clears it.
    void liveBelongsToTheFirstInstance()
    {
        // Fails if an earlier test left an object alive.
        QVERIFY(AppSettings::live() == nullptr);
        auto first = std::make_unique<AppSettings>();
        QCOMPARE(AppSettings::live(), first.get());
        auto second = std::make_unique<AppSettings>();
        QCOMPARE(AppSettings::live(), first.get());
        second.reset();
        QCOMPARE(AppSettings::live(), first.get());
        // Made while the first is still alive, so it does not become live, and it is not promoted
        // when the first goes away.
        auto third = std::make_unique<AppSettings>();
        first.reset();
        QVERIFY(AppSettings::live() == nullptr);
        third.reset();
        QVERIFY(AppSettings::live() == nullptr);
        // With none live, the next one made takes the place.
        auto next = std::make_unique<AppSettings>();
        QCOMPARE(AppSettings::live(), next.get());
    }

    // Eight threads read while this one writes. Qt Test macros return from the function on
    // failure, and destroying a std::thread that has not been joined ends the program. The readers
    // therefore only count faults, and the checks come after the join.
    void workersReadWhileTheGuiThreadWrites()
    {
        constexpr int kThreads = 8;
        constexpr int kKeys = 8;
        constexpr int kRounds = 300;
        constexpr int kMaxReads = 200000; // per thread, in case the writer is slow
        auto key = [](int k) { return QStringLiteral("stress/key%1").arg(k); };

        // Declared before the threads and destroyed after the join, because the readers use it by
        // reference.
        ProbeSettings settings;
        // The keys exist before the first reader starts, so a missing one later is a fault and not
        // a matter of timing.
        for (int k = 0; k < kKeys; ++k)
            settings.writeValue(key(k), 0);

        std::atomic<bool> done{false};
        std::atomic<int> faults{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&] {
                // Each thread keeps its own record of the last value seen per key, so it needs no
                // lock.
                std::vector<int> last(kKeys, 0);
                for (int i = 0; i < kMaxReads && !done.load(); ++i) {
                    const int k = i % kKeys;
                    bool ok = false;
                    // The fallback -1 lies below every written value, so a key that vanishes for a
                    // moment counts as a fault through the comparison with last.
                    const int v = settings.readValue(key(k), -1).toInt(&ok);
                    // Values only grow and never vanish while the file is rewritten.
                    if (!ok || v < last[k] || v >= kRounds)
                        faults.fetch_add(1);
                    else
                        last[k] = v;
                    if (!settings.containsKey(key(k)))
                        faults.fetch_add(1);
                }
            });
        }
        for (int round = 1; round < kRounds; ++round) {
            for (int k = 0; k < kKeys; ++k)
                settings.writeValue(key(k), round);
            // Adds and removes a key in each round, so the set of keys changes under the readers
            // and not just the values.
            settings.writeValue(QStringLiteral("stress/scratch"), round);
            settings.removeKey(QStringLiteral("stress/scratch"));
            QCoreApplication::processEvents(); // lets the store write its file meanwhile
        }
        // Has to come before the join, or the readers would run on until their read limit.
        done = true;
        for (std::thread &t : readers)
            t.join();
        QCOMPARE(faults.load(), 0);
        // The rounds run from 1 to 299, so each key must end at 299. This shows that no write was
        // lost to the readers.
        for (int k = 0; k < kKeys; ++k)
            QCOMPARE(settings.readValue(key(k)).toInt(), kRounds - 1);
    }
};

QTEST_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
