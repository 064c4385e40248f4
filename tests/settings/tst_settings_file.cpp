/*
 * Runs the settings object over INI files that are damaged, read-only, edited by hand or not there
 * yet, and checks what it reads, what it leaves on disk and what it logs. init() points
 * VORLIX_SETTINGS_INI at a path in a fresh temporary folder, which has to happen before a
 * ProbeSettings is built. A test then plants bytes or keys, builds the object, and ends its scope
 * before looking at the file, so that pending changes are written. Building a second object over
 * the same path plays the part of a restart.
 */
#include "SettingsProbe.h"

#include "core/AppLog.h"
#include "settings/UserPreferences.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>

namespace {

// Starts with the byte order mark FF FE and copies the code units in the host's own order, which
// agrees with that mark on a little-endian machine.
QByteArray utf16Copy(const QByteArray &text)
{
    QByteArray out("\xFF\xFE", 2);
    const QString s = QString::fromUtf8(text);
    // size() counts 16-bit units, hence twice as many bytes.
    out.append(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    return out;
}

// Pads each byte with three zeros, which is right for ASCII text such as kAskingFile. The length
// of the mark is given because it ends in zero bytes. Its first two bytes are also the UTF-16
// mark.
QByteArray utf32Copy(const QByteArray &text)
{
    QByteArray out("\xFF\xFE\x00\x00", 4);
    for (const char c : text)
        out.append(QByteArray(1, c) + QByteArray(3, '\0'));
    return out;
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because the QtTest checks leave with a bare return. A failure here marks the test
// as failed but ends just this helper, and the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The files in a folder whose names begin with `prefix`.
QStringList filesStartingWith(const QString &folder, const QString &prefix)
{
    return QDir(folder).entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
}

mode_t modeOf(const QString &path)
{
    // The mask cuts off the file type: a regular file's 0100400 becomes 0400. A path that cannot
    // be examined gives 0.
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every warning the application log receives while it lives.
struct LogLines
{
    QStringList lines;
    // Kept so that the destructor can cut the link. The lambda holds a pointer to this object, and
    // the application log lives on after it. Create the object before the settings, or warnings
    // from their constructor are missed.
    QMetaObject::Connection connection;
    LogLines()
    {
        connection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                      [this](const QString &, const QString &line) { lines << line; });
    }
    ~LogLines() { QObject::disconnect(connection); }
    QStringList containing(const QString &text) const { return lines.filter(text); }
};

// The stored choices are the restrictive ones. The local API is on when nothing is stored, so
// reading it as off shows that the file was respected or that the strict fallback applied.
const QByteArray kAskingFile = "[ai]\nagentPermissionMode=ask\nagentAutoApplyWrites=false\n"
                               "[localApi]\nenabled=false\n";

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }

    void init()
    {
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        m_ini = m_dir->path(QStringLiteral("settings.ini"));
        // Replaces the path for settings built from here on. modesIgnoreTheUmask() sets it once
        // more for a path of its own.
        qputenv("VORLIX_SETTINGS_INI", m_ini.toUtf8());
    }

    void cleanup()
    {
        // Runs after failed tests too. Deleting entries needs write permission on the folder,
        // which some rows take away, so the rights come back before the workspace is released.
        QFile::setPermissions(m_dir->root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const QString &name : QDir(m_dir->root()).entryList(QDir::Files | QDir::Hidden))
            QFile::setPermissions(m_dir->path(name), QFile::ReadOwner | QFile::WriteOwner);
        qunsetenv("VORLIX_SETTINGS_INI");
        m_dir.reset();
    }

    void unreadableFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("UTF-16 copy") << utf16Copy(kAskingFile);
        QTest::newRow("UTF-32 copy") << utf32Copy(kAskingFile);
        // The length 15 covers two zero bytes, "junk", "[x]", "y=1" and three line ends. Without
        // it the text would stop at the first zero.
        QTest::newRow("zero byte in the middle")
            << QByteArray(kAskingFile + QByteArray("\0\0junk\n[x]\ny=1\n", 15));
        QTest::newRow("section never closed") << QByteArray("[ai\nagentPermissionMode=ask\n");
        // Text the INI reader takes without complaint, holding nothing this program writes.
        QTest::newRow("structureless text") << QByteArray("just some notes\nabout the weekend = fun\n");
        QTest::newRow("another program's groups") << QByteArray("[Desktop Entry]\nName=Other\nExec=other\n");
    }

    void unreadableFileIsSetAside()
    {
        QFETCH(QByteArray, bytes);
        writeFile(m_ini, bytes);
        LogLines log;
        {
            ProbeSettings s;
            // Nothing is known of the choices, so none is looser than the strictest.
            QCOMPARE(s.agentPermissionMode(), QStringLiteral("ask"));
            // The strict answers differ from those for a file that is simply absent, where the
            // local API is on. An unreadable file may have held a refusal, so it must not be
            // treated as a first start.
            QVERIFY(!s.agentAutoApplyWrites());
            QVERIFY(!s.localApiEnabled());
            QVERIFY(!s.boolPref(QStringLiteral("auto_accept_web_search")));
            QCOMPARE(s.stringPref(QStringLiteral("privacy_mode")), QStringLiteral("no_storage"));
            // Makes the program write a file. By then the unreadable one must have been moved
            // away, or the save would destroy it.
            s.setLanguage(QStringLiteral("de"));
        }
        const QStringList aside = filesStartingWith(m_dir->root(), QStringLiteral("settings.ini.unreadable-"));
        QCOMPARE(aside.size(), 1);
        // Moved aside byte for byte, so whatever the user had in it can still be recovered.
        QCOMPARE(readFile(m_dir->path(aside.first())), bytes);
        // The new file is ordinary INI text with the new choice in it.
        QVERIFY(readFile(m_ini).contains("language=de"));
        // The new name begins with the old path, so this filter catches a line that mentions
        // either one. A single warning has to name the place where the old file went.
        const QStringList warnings = log.containing(m_ini);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(m_dir->path(aside.first())));
    }

    void fileThatCannotBeWrittenIsKept_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("read-only file") << false << kAskingFile;
        QTest::newRow("read-only folder") << true << kAskingFile;
        // Setting a file aside needs write permission on its folder, so here the unreadable file
        // has to stay where it is.
        QTest::newRow("unreadable file in a read-only folder") << true << utf16Copy(kAskingFile);
    }

    void fileThatCannotBeWrittenIsKept()
    {
        QFETCH(bool, readOnlyFolder);
        QFETCH(QByteArray, bytes);
        writeFile(m_ini, bytes);
        // In a folder that can be written, a read-only file could still be replaced by renaming a
        // new one over it. The first row checks that this does not happen.
        QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner));
        if (readOnlyFolder)
            QVERIFY(QFile::setPermissions(m_dir->root(), QFile::ReadOwner | QFile::ExeOwner));
        LogLines log;
        {
            ProbeSettings s;
            QCOMPARE(s.agentPermissionMode(), QStringLiteral("ask"));
            QVERIFY(!s.agentAutoApplyWrites());
            QVERIFY(!s.localApiEnabled());
            // Changes work for as long as the program runs.
            s.setAgentPermissionMode(QStringLiteral("allow_safe"));
            // The looser choice holds in memory although it cannot be saved. The next start reads
            // the file's strict value again.
            QCOMPARE(s.agentPermissionMode(), QStringLiteral("allow_safe"));
            s.setLanguage(QStringLiteral("de"));
            QCOMPARE(s.language(), QStringLiteral("de"));
            // Lets a save that waits in the event loop run now, so the attempt is part of what is
            // checked.
            QCoreApplication::processEvents();
        }
        QCOMPARE(readFile(m_ini), bytes);
        QCOMPARE(modeOf(m_ini), mode_t(0400));
        // The whole listing is compared, so a leftover temporary or set-aside file fails too.
        QCOMPARE(QDir(m_dir->root()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.ini"});
        // Two settings were changed, yet the problem is reported once.
        QCOMPARE(log.containing(m_ini).size(), 1);
    }

    void securitySwitchesReadUnknownAsRestrictive_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        // Names with a slash are storage keys and the others are preference ids. The test function
        // below tells them apart by that slash.
        const QStringList switches{"localApi/enabled", "ai/agentAutoApplyWrites",
                                   "remote_control_enabled", "auto_accept_web_search",
                                   "auto_approve_mode_transitions"};
        for (const QString &name : switches) {
            // Near misses of "true" and "1", and the empty text. A lenient reading would turn some
            // of them on, while these switches accept just the exact spelling.
            for (const char *stored : {"yes", "1 ", "TRUE!", ""}) {
                const QByteArray row = name.toUtf8() + " = '" + stored + "'";
                QTest::newRow(row.constData()) << name << QString::fromLatin1(stored) << false;
            }
            QTest::newRow(qPrintable(name + " = true")) << name << "true" << true;
            QTest::newRow(qPrintable(name + " = false")) << name << "false" << false;
        }
        // Protections and review read an unknown value as on.
        QTest::newRow("leak_detection = 'off'") << "leak_detection" << "off" << true;
        QTest::newRow("inline_diffs = 'no'") << "inline_diffs" << "no" << true;
        // Settings that are not about security keep Qt's reading.
        QTest::newRow("tips_enabled = ''") << "tips_enabled" << "" << false;
        // The same "yes" that reads as off for the switches above reads as on here.
        QTest::newRow("tips_enabled = 'yes'") << "tips_enabled" << "yes" << true;
    }

    void securitySwitchesReadUnknownAsRestrictive()
    {
        QFETCH(QString, setting);
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        ProbeSettings s;
        if (setting.contains(QLatin1Char('/'))) {
            // Automatic apply follows the review switches while they are stored.
            s.removeKey(QStringLiteral("prefs/inline_diffs"));
            s.removeKey(QStringLiteral("prefs/enable_shadow_workspace"));
            s.writeValue(setting, stored);
            const bool read = setting == QLatin1String("localApi/enabled") ? s.localApiEnabled()
                                                                           : s.agentAutoApplyWrites();
            QCOMPARE(read, expected);
            return;
        }
        // The id has to be known before its row is used, and the value may be stored under a key
        // that differs from the id, so the row supplies the key.
        const PreferenceDef *row = UserPreferences::find(setting);
        QVERIFY(row);
        s.writeValue(UserPreferences::resolvedStorageKey(*row), stored);
        QCOMPARE(s.boolPref(setting), expected);
    }

    void securityEnumsReadUnknownAsStrictest_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("privacy mode") << "privacy_mode" << "maybe" << "no_storage";
        // Case matters: a value that differs from a known one in its capitals counts as unknown
        // and gets the strictest mode, not the one it resembles.
        QTest::newRow("privacy mode, other case") << "privacy_mode" << "No_Training" << "no_storage";
        // A known value is respected even though it is not the strictest one.
        QTest::newRow("privacy mode, known") << "privacy_mode" << "off" << "off";
        QTest::newRow("permission mode") << "ai/agentPermissionMode" << "always" << "ask";
    }

    void securityEnumsReadUnknownAsStrictest()
    {
        QFETCH(QString, id);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        ProbeSettings s;
        if (id.contains(QLatin1Char('/'))) {
            s.writeValue(id, stored);
            QCOMPARE(s.agentPermissionMode(), expected);
            return;
        }
        s.writeValue(UserPreferences::resolvedStorageKey(*UserPreferences::find(id)), stored);
        QCOMPARE(s.stringPref(id), expected);
    }

    // Every migration over a file that holds the opposite of what each one fills in.
    void migrationsKeepStoredChoices_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::newRow("opposite of every default")
            << QVariantMap{{"ai/agentAutoApplyWrites", false},
                           {"prefs/inline_diffs", true},
                           {"prefs/enable_shadow_workspace", true},
                           {"ai/agentPermissionMode", "ask"},
                           {"prefs/terminal_ai_checks", true},
                           {"shell/denyNetworkByDefault", true},
                           {"network/apiBaseUrl", "https://api.vorlix.example"},
                           {"network/customApiBaseUrlEnabled", true}};
        // With the other keys absent the migrations are free to fill them in, and none of that may
        // turn automatic apply back on.
        QTest::newRow("automatic apply off alone") << QVariantMap{{"ai/agentAutoApplyWrites", false}};
    }

    void migrationsKeepStoredChoices()
    {
        QFETCH(QVariantMap, stored);
        {
            // The inner scope matters: the destructor writes the keys to disk before ProbeSettings
            // opens the same file.
            QSettings file(m_ini, QSettings::IniFormat);
            for (auto it = stored.begin(); it != stored.end(); ++it)
                file.setValue(it.key(), it.value());
        }
        ProbeSettings s;
        // Compared as text, because an INI file gives back "false" as a string while the planted
        // value is a bool. Both turn into the same text.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            QCOMPARE(s.readValue(it.key()).toString(), it.value().toString());
        QVERIFY(!s.agentAutoApplyWrites());
        // The second row stores none of these, so their values come from the migrations and are
        // not its concern.
        if (stored.contains(QStringLiteral("ai/agentPermissionMode"))) {
            QCOMPARE(s.agentPermissionMode(), QStringLiteral("ask"));
            QVERIFY(s.boolPref(QStringLiteral("terminal_ai_checks")));
            QVERIFY(s.shellDenyNetworkByDefault());
            QVERIFY(s.customApiBaseUrlEnabled());
        }
    }

    void languageAndThemeSurvive_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        // Empty bytes tell the test to store the values through the setters instead of planting a
        // file.
        QTest::newRow("set and restart") << QByteArray() << "fa_IR" << int(AppSettings::Dark);
        // In Qt's INI format [General] holds the keys without a group, while a group really named
        // General is written as [%General]. This row and the next therefore store the language
        // under two different keys, and both have to be found.
        QTest::newRow("file of today's build")
            << QByteArray("[%General]\nlanguage=fa_IR\nthemeMode=classic_dark\n") << "fa_IR"
            << int(AppSettings::ClassicDark);
        QTest::newRow("hand-written general section")
            << QByteArray("[General]\nlanguage=de\nthemeMode=light\n") << "de"
            << int(AppSettings::Light);
    }

    void languageAndThemeSurvive()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, language);
        QFETCH(int, theme);
        if (file.isEmpty()) {
            ProbeSettings s;
            s.setLanguage(language);
            s.setThemeMode(AppSettings::ThemeMode(theme));
        } else {
            writeFile(m_ini, file);
        }
        // Two starts, because the first may move the values to another key and the second then has
        // to find them there.
        for (int restart = 0; restart < 2; ++restart) {
            ProbeSettings s;
            QCOMPARE(s.language(), language);
            QCOMPARE(int(s.themeMode()), theme);
        }
        // Matches both spellings of the section, so the values have to end up in a group of
        // another name.
        QVERIFY(!readFile(m_ini).contains("General"));
    }

    void modesIgnoreTheUmask()
    {
        const QString ini = m_dir->path(QStringLiteral("new/folder/settings.ini"));
        qputenv("VORLIX_SETTINGS_INI", ini.toUtf8());
        // With a umask of 0 nothing is taken away from the modes a program asks for, so 0700 and
        // 0600 have to be requested outright. The setting covers the whole process and is restored
        // before the comparisons, as a failing one leaves the function.
        const mode_t saved = ::umask(0);
        {
            ProbeSettings s;
            s.setLanguage(QStringLiteral("de"));
        }
        {
            // A second session saves over an existing file, which must not end up with wider
            // rights than the first one gave it.
            ProbeSettings s;
            s.setLanguage(QStringLiteral("en"));
            QCoreApplication::processEvents();
        }
        ::umask(saved);
        QCOMPARE(modeOf(m_dir->path(QStringLiteral("new"))), mode_t(0700));
        QCOMPARE(modeOf(m_dir->path(QStringLiteral("new/folder"))), mode_t(0700));
        QCOMPARE(modeOf(ini), mode_t(0600));
    }

    void urlsWithCredentials()
    {
        LogLines log;
        ProbeSettings s;
        s.setCustomApiBaseUrlEnabled(true);
        s.setApiBaseUrl(QStringLiteral("https://u:pw@api.example"));
        // The setter refuses a URL with a user name and password, so the built-in one stays in
        // force. The key setter below reports its refusal by returning false.
        QCOMPARE(s.apiBaseUrl(), AppSettings::defaultApiBaseUrl());
        QVERIFY(!s.setByokOpenAiBaseUrl(QStringLiteral("https://u:pw@llm.example/v1")));

        // Edited by hand: used without the credentials, the stored text left as written.
        s.writeValue(QStringLiteral("network/apiBaseUrl"), QStringLiteral("https://u:pw@api.example/v2"));
        s.writeValue(QStringLiteral("ai/byokOpenAiBaseUrl"), QStringLiteral("https://k:pw@llm.example/v1"));
        QCOMPARE(s.apiBaseUrl(), QStringLiteral("https://api.example/v2"));
        QCOMPARE(s.byokOpenAiBaseUrl(), QStringLiteral("https://llm.example/v1"));
        QCOMPARE(s.byokBaseUrlForProvider(QStringLiteral("openai")), QStringLiteral("https://llm.example/v1"));
        // The assembled AI configuration must not carry the password either, so it has to be built
        // from the cleaned URL and not from the stored text.
        QVERIFY(!QJsonDocument(s.aiConfigJson()).toJson().contains("pw"));
        QCOMPARE(s.readValue(QStringLiteral("network/apiBaseUrl")).toString(),
                 QStringLiteral("https://u:pw@api.example/v2"));
        QVERIFY(s.apiBaseUrl() == s.apiBaseUrl()); // a second read logs nothing new
        // One line although the URL was read several times since it was planted.
        QCOMPARE(log.containing(QStringLiteral("network/apiBaseUrl")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("ai/byokOpenAiBaseUrl")).size(), 1);
        // "pw" is the password in all the URLs above, so finding it in a line means a password was
        // logged.
        for (const QString &line : log.lines)
            QVERIFY2(!line.contains(QLatin1String("pw")), qPrintable(line));
    }

private:
    // Made anew by init() and released by cleanup(), so a test finds no files from the one before.
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;
    QString m_ini;
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
