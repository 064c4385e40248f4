// Agent execution keys: time-out, shell confinement and web search.
#include "SettingsProbe.h"

#include "settings/SecureStore.h"

#include <QSignalSpy>
#include <QTest>

// Checks the defaults, clean-up rules and change signals of the agent-related settings. Tests
// either plant a raw value through the probe, bypassing the setters, or call a setter, and then
// compare what the getter returns, what is stored and how often aiSettingsChanged fired. The
// common rule is that a setter signals only when the cleaned value differs from the one currently
// in effect. Each function works on a fresh settings file, opened before it and discarded
// afterwards.
class TestAgentKeys : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;
    // Valid only between init and cleanup, since the object behind it is replaced each time.
    ProbeSettings &s() { return m_fx.settings(); }

private slots:
    // The names come first because standard data locations are derived from them, and cleanup
    // works on such a location.
    void initTestCase() { SettingsFixture::setIdentity(); }
    // Qt Test calls init and cleanup around every data row as well, so a value planted by one row
    // is never seen by the next.
    void init() { m_fx.open(); }
    void cleanup() { m_fx.close(); }

    void defaults()
    {
        QCOMPARE(s().aiTimeoutMs(), 180000);
        QCOMPARE(s().debugPromptAssembly(), false);
        QCOMPARE(s().shellConfineToWorkspace(), true);
        QCOMPARE(s().shellSandboxLevel(), QStringLiteral("soft"));
        QCOMPARE(s().webSearchProvider(), QStringLiteral("ddg"));
        QVERIFY(s().shellAllowPrefixes().isEmpty());
        QVERIFY(s().webSearchApiKey().isEmpty());
    }

    void timeout_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<int>("given");       // 0: no setter call
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("emits");
        QTest::newRow("500 stores 1000") << QVariant() << 500 << 1000 << 1;
        QTest::newRow("stored 0 reads 1000") << QVariant(0) << 0 << 1000 << 0;
        QTest::newRow("stored 180000") << QVariant(180000) << 0 << 180000 << 0;
        // Text that is not a number converts to 0 and is raised to the minimum, so it reads 1000
        // and not the default of 180000.
        QTest::newRow("text reads 1000") << QVariant(QStringLiteral("soon")) << 0 << 1000 << 0;
        // The stored 0 already reads as 1000, and the given 10 is raised to 1000 too. The value in
        // effect does not change, so there is no signal.
        QTest::newRow("below the minimum over a stored 0") << QVariant(0) << 10 << 1000 << 0;
        QTest::newRow("the default again") << QVariant() << 180000 << 180000 << 0;
    }

    void timeout()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, given);
        QFETCH(int, read);
        QFETCH(int, emits);
        if (stored.isValid())
            s().writeValue(QStringLiteral("ai/timeoutMs"), stored);
        // Created after the raw write, so only signals caused by the setter are counted.
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        if (given != 0)
            s().setAiTimeoutMs(given);
        QCOMPARE(s().aiTimeoutMs(), read);
        QCOMPARE(spy.count(), emits);
        // Checked only after a signal, because without one the file may still hold the planted raw
        // value, such as 0, while the getter returns 1000.
        if (emits)
            QCOMPARE(s().readValue(QStringLiteral("ai/timeoutMs")).toInt(), read);
    }

    // Only an absent key falls back to soft. A key that is present but not exactly one of the
    // three words, including an empty or capitalised one, reads as restricted, the strictest
    // level. The getter neither trims nor changes case.
    void storedSandboxLevel_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("level");
        QTest::newRow("absent reads soft") << QVariant() << "soft";
        QTest::newRow("off") << QVariant(QStringLiteral("off")) << "off";
        QTest::newRow("soft") << QVariant(QStringLiteral("soft")) << "soft";
        QTest::newRow("restricted") << QVariant(QStringLiteral("restricted")) << "restricted";
        QTest::newRow("capitalised reads restricted") << QVariant(QStringLiteral("Restricted"))
                                                      << "restricted";
        QTest::newRow("capitalised off reads restricted") << QVariant(QStringLiteral("OFF"))
                                                          << "restricted";
        QTest::newRow("garbled reads restricted") << QVariant(QStringLiteral("s0ft")) << "restricted";
        QTest::newRow("empty reads restricted") << QVariant(QString()) << "restricted";
    }

    void storedSandboxLevel()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, level);
        if (stored.isValid())
            s().writeValue(QStringLiteral("shell/sandboxLevel"), stored);
        QCOMPARE(s().shellSandboxLevel(), level);
    }

    // The setter is more lenient than the getter: it trims and lowers the case before matching,
    // and turns an unknown word into soft.
    void setSandboxLevel_data()
    {
        QTest::addColumn<QString>("given");
        // A null string and an empty one mean different things here, so rows expecting no write
        // have to use QString().
        QTest::addColumn<QString>("stored"); // null: nothing written
        QTest::addColumn<int>("emits");
        QTest::newRow("padded capitalised restricted") << " Restricted " << "restricted" << 1;
        QTest::newRow("off") << "off" << "off" << 1;
        QTest::newRow("unknown word becomes soft, the current level") << "strict" << QString() << 0;
        QTest::newRow("soft over the default") << "soft" << QString() << 0;
    }

    void setSandboxLevel()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(int, emits);
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        s().setShellSandboxLevel(given);
        QCOMPARE(spy.count(), emits);
        const QString key = QStringLiteral("shell/sandboxLevel");
        // Setting the level already in effect must not even create the key, so the absence of the
        // entry is checked along with the signal.
        QCOMPARE(s().containsKey(key), !stored.isNull());
        if (!stored.isNull())
            QCOMPARE(s().readValue(key).toString(), stored);
    }

    void unknownSandboxWordOverRestrictedStoresSoft()
    {
        s().setShellSandboxLevel(QStringLiteral("restricted"));
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        // The same rule for unknown words as above, but now soft differs from the current level,
        // so it is stored and signalled.
        s().setShellSandboxLevel(QStringLiteral("whatever"));
        QCOMPARE(s().shellSandboxLevel(), QStringLiteral("soft"));
        QCOMPARE(spy.count(), 1);
    }

    // Here reading and writing both trim and ignore case, and both turn an unknown word into ddg.
    // For example, a planted "  SerpApi " reads as serpapi.
    void webSearchProvider_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("given"); // null: no setter call
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("emits");
        QTest::newRow("upper case is stored lower") << QVariant() << "BRAVE" << "brave" << 1;
        QTest::newRow("mixed case with blanks in the file")
            << QVariant(QStringLiteral("  SerpApi ")) << QString() << "serpapi" << 0;
        QTest::newRow("another word reads ddg") << QVariant(QStringLiteral("google")) << QString()
                                                << "ddg" << 0;
        QTest::newRow("unknown word over the default") << QVariant() << "bing" << "ddg" << 0;
        // After cleaning, " Brave" equals the stored value, so nothing changes and no signal is
        // sent.
        QTest::newRow("same provider in another spelling")
            << QVariant(QStringLiteral("brave")) << " Brave" << "brave" << 0;
    }

    void webSearchProvider()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, given);
        QFETCH(QString, read);
        QFETCH(int, emits);
        if (stored.isValid())
            s().writeValue(QStringLiteral("network/webSearchProvider"), stored);
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        if (!given.isNull())
            s().setWebSearchProvider(given);
        QCOMPARE(s().webSearchProvider(), read);
        QCOMPARE(spy.count(), emits);
        if (emits)
            QCOMPARE(s().readValue(QStringLiteral("network/webSearchProvider")).toString(), read);
    }

    void lists_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("allowed prefixes") << "shell/allowPrefixes";
        QTest::newRow("extra deny patterns") << "shell/extraDenyPatterns";
    }

    void lists()
    {
        QFETCH(QString, key);
        // Both lists follow the same rules, so the key selects the accessor pair and one body
        // serves both rows.
        const bool prefixes = key == QLatin1String("shell/allowPrefixes");
        auto get = [&] { return prefixes ? s().shellAllowPrefixes() : s().shellExtraDenyPatterns(); };
        auto set = [&](const QStringList &l) {
            prefixes ? s().setShellAllowPrefixes(l) : s().setShellExtraDenyPatterns(l);
        };

        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        set({QStringLiteral("git "), QStringLiteral("   "), QString(), QStringLiteral("npm test"),
             QStringLiteral("git")});
        QCOMPARE(spy.count(), 1);
        // Entries are trimmed, blank ones dropped and the rest joined by newlines. Order and
        // repeats survive, so the five entries given become three, with git twice.
        QCOMPARE(s().readValue(key).toString(), QStringLiteral("git\nnpm test\ngit"));
        QCOMPARE(get(), (QStringList{QStringLiteral("git"), QStringLiteral("npm test"),
                                     QStringLiteral("git")}));
        set({QStringLiteral("git"), QStringLiteral("npm test"), QStringLiteral(" git")});
        // The comparison is made on cleaned entries: " git" is git, so setting the list again is
        // no change.
        QCOMPARE(spy.count(), 1);

        // The empty list is kept as the empty string.
        set({});
        QCOMPARE(spy.count(), 2);
        // An emptied list stays in the file as a present key, which keeps it distinct from one
        // that was never set.
        QVERIFY(s().containsKey(key));
        QCOMPARE(s().readValue(key).toString(), QString());
        QVERIFY(get().isEmpty());
        set({QStringLiteral(" ")});
        // A list holding only a blank cleans to the empty list already stored, so the count stays
        // at 2.
        QCOMPARE(spy.count(), 2);

        // Planted directly, as if edited by hand: the getter must clean as well, dropping blank
        // lines and outer whitespace but keeping the space inside an entry.
        s().writeValue(key, QStringLiteral("\n  make  \n\n\tcargo build\n"));
        QCOMPARE(get(), (QStringList{QStringLiteral("make"), QStringLiteral("cargo build")}));
    }

    void webSearchKey()
    {
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        s().setWebSearchApiKey(QString());
        QCOMPARE(spy.count(), 0);

        const QString key = QStringLiteral(" wsk-51f0 ");
        s().setWebSearchApiKey(key);
        QCOMPARE(spy.count(), 1);
        // Uses QVERIFY with a comparison, which does not print the two values on failure as
        // QCOMPARE would.
        QVERIFY(s().webSearchApiKey() == key); // taken as given, blanks included
        QVERIFY(SecureStore::read(QStringLiteral("webSearchApiKey")) == key.toUtf8());
        // The file is flushed before it is read, so a pending write cannot hide. The search leaves
        // out the surrounding blanks, so it does not depend on how the file format writes them.
        QVERIFY(!m_fx.fileBytes().contains("wsk-51f0"));
        s().setWebSearchApiKey(key);
        QCOMPARE(spy.count(), 1);

        s().setWebSearchApiKey(QString());
        QCOMPARE(spy.count(), 2);
        // Setting an empty key removes the secret: the store reads empty and no fallback file may
        // remain on disk.
        QVERIFY(SecureStore::read(QStringLiteral("webSearchApiKey")).isEmpty());
        QVERIFY(!QFile::exists(SecureStore::fallbackPath(QStringLiteral("webSearchApiKey"))));
    }

    void boolSwitches()
    {
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        s().setDebugPromptAssembly(false);
        s().setShellConfineToWorkspace(true);
        // This default is not fixed by the defaults test, so the current value is read and written
        // back. None of the three calls changes anything.
        s().setShellDenyNetworkByDefault(s().shellDenyNetworkByDefault());
        QCOMPARE(spy.count(), 0);
        s().setDebugPromptAssembly(true);
        s().setShellConfineToWorkspace(false);
        s().setShellDenyNetworkByDefault(!s().shellDenyNetworkByDefault());
        // One signal for each of the three real changes, with none merged or repeated.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(s().debugPromptAssembly(), true);
        QCOMPARE(s().shellConfineToWorkspace(), false);
    }
};

QTEST_MAIN(TestAgentKeys)
#include "tst_agent_keys.moc"
