// The language manager: codes normalised and stored, translations installed and removed,
// the layout direction, one announcement per change, and the plural forms English and
// Persian give a count.
#include "SettingsProbe.h"

#include "settings/LocaleManager.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

class TestLocaleManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    void init() { m_fixture.open(); }
    void cleanup()
    {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        m_fixture.close();
    }

    void applies_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("applied");
        QTest::newRow("fa") << "fa" << "fa_IR";
        QTest::newRow("fa_IR") << "fa_IR" << "fa_IR";
        QTest::newRow("en") << "en" << "en";
        QTest::newRow("empty") << "" << "en";
        QTest::newRow("unsupported") << "de" << "en";
        QTest::newRow("capitals") << "FA_IR" << "en";
    }
    void applies()
    {
        QFETCH(QString, asked);
        QFETCH(QString, applied);
        AppSettings *settings = &m_fixture.settings();
        // Something else first, so the change to the asked code is a real one.
        settings->setLanguage(applied == QLatin1String("en") ? QStringLiteral("fa_IR") : QStringLiteral("en"));
        LocaleManager manager(settings);
        QVERIFY(manager.currentLanguage().isEmpty());
        QSignalSpy announced(&manager, &LocaleManager::languageApplied);
        settings->setLanguage(asked);
        QCOMPARE(manager.currentLanguage(), applied);
        QCOMPARE(settings->language(), applied);
        QCOMPARE(QGuiApplication::layoutDirection(),
                 applied == QLatin1String("fa_IR") ? Qt::RightToLeft : Qt::LeftToRight);
        // One announcement, also when storing the normalised code ran the change once more.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().first().toString(), applied);
    }

    void applyCurrentLanguage()
    {
        AppSettings *settings = &m_fixture.settings();
        settings->setLanguage(QStringLiteral("fa"));
        LocaleManager manager(settings);
        QSignalSpy announced(&manager, &LocaleManager::languageApplied);
        QVERIFY(manager.currentLanguage().isEmpty());
        manager.applyCurrentLanguage();
        QCOMPARE(manager.currentLanguage(), QStringLiteral("fa_IR"));
        QCOMPARE(announced.size(), 1);
    }

    // The same text of one count in each language: English gets its own plural forms.
    void countsInBothLanguages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("en 1") << "en" << 1 << "1 file";
        QTest::newRow("en 12") << "en" << 12 << "12 files";
        QTest::newRow("en 0") << "en" << 0 << "0 files";
        // Counts in Persian take Persian digits.
        QTest::newRow("fa 1") << "fa_IR" << 1 << QStringLiteral("\u06f1 \u067e\u0631\u0648\u0646\u062f\u0647");
        QTest::newRow("fa 12") << "fa_IR" << 12 << QStringLiteral("\u06f1\u06f2 \u067e\u0631\u0648\u0646\u062f\u0647");
    }
    void countsInBothLanguages()
    {
        QFETCH(QString, language);
        QFETCH(int, count);
        QFETCH(QString, text);
        AppSettings *settings = &m_fixture.settings();
        LocaleManager manager(settings);
        settings->setLanguage(language);
        manager.applyCurrentLanguage();
        QCOMPARE(QCoreApplication::translate("ChatPage", "%n file(s)", nullptr, count), text);
    }

    // English after Persian takes the Persian translation away again.
    void englishAfterPersian()
    {
        AppSettings *settings = &m_fixture.settings();
        LocaleManager manager(settings);
        settings->setLanguage(QStringLiteral("fa_IR"));
        manager.applyCurrentLanguage();
        QCOMPARE(QCoreApplication::translate("TopBar", "&File"), QStringLiteral("&\u067e\u0631\u0648\u0646\u062f\u0647"));
        settings->setLanguage(QStringLiteral("en"));
        QCOMPARE(QCoreApplication::translate("TopBar", "&File"), QStringLiteral("&File"));
        QCOMPARE(QCoreApplication::translate("ChatPage", "%n file(s)", nullptr, 12), QStringLiteral("12 files"));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QCOMPARE(manager.currentLanguage(), QStringLiteral("en"));
    }

    void names_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("rtl");
        const QString persian = QStringLiteral("\u0641\u0627\u0631\u0633\u06cc");
        QTest::newRow("fa_IR") << "fa_IR" << persian << true;
        QTest::newRow("fa") << "fa" << persian << true;
        QTest::newRow("en") << "en" << "English" << false;
        QTest::newRow("de") << "de" << "English" << false;
        QTest::newRow("capitals") << "FA_IR" << "English" << false;
        QTest::newRow("fa prefix") << "fa_AF" << "English" << true;
    }
    void names()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(bool, rtl);
        QCOMPARE(LocaleManager::languageDisplayName(code), name);
        QCOMPARE(LocaleManager::isRtlLanguage(code), rtl);
        QCOMPARE(LocaleManager::supportedLanguages(), (QStringList{"en", "fa_IR"}));
    }

private:
    SettingsFixture m_fixture;
};

QTEST_MAIN(TestLocaleManager)
#include "tst_localemanager.moc"
