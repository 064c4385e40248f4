// The settings page's language, theme, cloud server, Local API, web search and diagnostics
// cards: what they show from the stored settings, what each change stores, the warning
// before a custom server, the unsaved address, and the health probe against the fake cloud.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "account/AccountResults.h"
#include "account/ApiClient.h"
#include "app/VorlixApp.h"
#include "localapi/LocalApiServer.h"
#include "settings/AppSettings.h"
#include "settings/LocaleManager.h"
#include "settings/UserPreferences.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"
#include "ui/settings/ChoiceBox.h"
#include "ui/settings/SettingsPage.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

using Access = SettingsPageTestAccess;

const QString kRemoteHttp = QStringLiteral("http://cloud.example.test:8080");
const QString kWarningText = QStringLiteral("This option is for custom / self-hosted use only.\n\nConnecting to "
                                            "unknown sources may increase the risk of credential or data theft. "
                                            "Continue only if you trust the server.");

// The settings file the application reads, for values no setter would write.
QSettings rawFile()
{
    return QSettings(qEnvironmentVariable("VORLIX_SETTINGS_INI"), QSettings::IniFormat);
}

QString remoteControlKey()
{
    return UserPreferences::resolvedStorageKey(*UserPreferences::find(QStringLiteral("remote_control_enabled")));
}

// Replaces the field's text as a person does: select all, then type.
void typeOver(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

bool connects(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}

} // namespace

class TestSettingsNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
    }

    // Every row starts from the settings a fresh file has, with the test kit's Local API off.
    void init()
    {
        AppSettings *settings = UiTestKit::settings();
        {
            // Unknown codes written by a row are put back where the language manager hears none.
            const QSignalBlocker quiet(settings);
            settings->setLanguage(QStringLiteral("en"));
        }
        if (UiTestKit::app()->localeManager()->currentLanguage() != QLatin1String("en"))
            UiTestKit::app()->localeManager()->onLanguageChanged(QStringLiteral("en"));
        settings->setThemeMode(AppSettings::System);
        settings->setCustomApiBaseUrlEnabled(false);
        settings->setLocalApiEnabled(false);
        settings->setLocalApiHost(QStringLiteral("127.0.0.1"));
        settings->setLocalApiPort(AppSettings::kDefaultLocalApiPort);
        settings->setWebSearchProvider(QStringLiteral("ddg"));
        settings->setWebSearchApiKey(QString());
        rawFile().remove(remoteControlKey());
        m_server->reset();
    }

    void defaultsWithNothingStored()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setLocalApiEnabled(true); // the kit stores it off
        SettingsPage page(appSettingsServices());
        QCOMPARE(Access::languageBox(page)->currentText(), QStringLiteral("English"));
        QCOMPARE(itemTexts(Access::languageBox(page)), (QStringList{"English", "فارسی"}));
        QCOMPARE(Access::themeBox(page)->currentText(), QStringLiteral("System"));
        QCOMPARE(itemTexts(Access::themeBox(page)),
                 (QStringList{"System", "Light", "Dark", "Classic Light", "Classic Dark"}));
        QVERIFY(Access::officialSwitch(page)->isChecked());
        QCOMPARE(Access::officialSwitch(page)->text(), QStringLiteral("Use official Vorlix server (%1)")
                                                           .arg(QUrl(AppSettings::defaultApiBaseUrl()).host()));
        QLineEdit *address = Access::addressField(page);
        QCOMPARE(address->text(), AppSettings::defaultApiBaseUrl());
        QCOMPARE(address->placeholderText(), AppSettings::defaultApiBaseUrl());
        QVERIFY(!address->isEnabled());
        QVERIFY(address->isReadOnly());
        QVERIFY(Access::customModeNote(page)->isHidden());
        QVERIFY(Access::addressWarning(page)->isHidden());
        QCOMPARE(Access::customModeNote(page)->objectName(), QStringLiteral("errorLabel"));
        QCOMPARE(Access::addressWarning(page)->objectName(), QStringLiteral("errorLabel"));
        QVERIFY(Access::localApiSwitch(page)->isChecked());
        QCOMPARE(Access::localApiSwitch(page)->text(), QStringLiteral("Enable Local API"));
        QCOMPARE(Access::hostField(page)->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Access::portBox(page)->value(), 17300);
        QCOMPARE(Access::portBox(page)->minimum(), 1);
        QCOMPARE(Access::portBox(page)->maximum(), 65535);
        QVERIFY(Access::hostField(page)->isEnabled());
        // A script needs the token, so the card says where it is.
        QVERIFY2(Access::localApiNote(page)->text().contains(LocalApiServer::tokenFilePath()),
                 qPrintable(Access::localApiNote(page)->text()));
        QCOMPARE(Access::providerBox(page)->currentText(), QStringLiteral("DuckDuckGo (no key)"));
        QCOMPARE(Access::providerBox(page)->currentData().toString(), QStringLiteral("ddg"));
        QVERIFY(Access::keyField(page)->text().isEmpty());
        QVERIFY(!Access::keyField(page)->isEnabled());
        QCOMPARE(Access::keyField(page)->echoMode(), QLineEdit::Password);
        QCOMPARE(Access::diagnosticsButton(page)->text(), QStringLiteral("Run network diagnostics"));
        QVERIFY(Access::diagnosticsResult(page)->text().isEmpty());
        QCOMPARE(Access::diagnosticsResult(page)->textFormat(), Qt::PlainText);
        QCOMPARE(Access::addressWarning(page)->textFormat(), Qt::PlainText);
    }

    // The themes have one name each: the settings page calls them what View > Theme does.
    void themeNamesMatchTheViewMenu()
    {
        SettingsPage page(appSettingsServices());
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        QMenu *themeMenu = nullptr;
        for (QMenu *menu : bar.findChildren<QMenu *>()) {
            if (menu->title().remove(u'&') == QLatin1String("Theme"))
                themeMenu = menu;
        }
        QVERIFY(themeMenu);
        QStringList menuNames;
        for (QAction *action : themeMenu->actions())
            menuNames << action->text().remove(u'&');
        QCOMPARE(itemTexts(Access::themeBox(page)), menuNames);
    }

    // Every choice over a closed set is a box that shows it is one (its chevron), never a
    // box drawn like a text field.
    void everyChoiceShowsItsArrow()
    {
        SettingsPage page(appSettingsServices());
        const QList<QComboBox *> boxes = page.findChildren<QComboBox *>();
        QVERIFY(boxes.size() >= 7);
        for (QComboBox *box : boxes) {
            QVERIFY2(qobject_cast<ChoiceBox *>(box),
                     qPrintable(QStringLiteral("%1 with %2").arg(box->objectName(), box->itemText(0))));
            QVERIFY(!box->isEditable());
        }
    }

    void storedLanguageNotOffered_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("de") << "de";
        QTest::newRow("fa without region") << "fa";
        QTest::newRow("en in capitals") << "EN";
    }
    void storedLanguageNotOffered()
    {
        QFETCH(QString, code);
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        QCOMPARE(Access::languageBox(page)->currentIndex(), 0);
        {
            const QSignalBlocker quiet(settings);
            settings->setLanguage(code);
        }
        QSignalSpy announced(settings, &AppSettings::languageChanged);
        page.loadFromSettings();
        QCOMPARE(Access::languageBox(page)->currentIndex(), 0);
        QCOMPARE(settings->language(), code);
        QCOMPARE(announced.count(), 0);
    }

    void languageAndThemeApplyAtOnce()
    {
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        QComboBox *themes = Access::themeBox(page);
        themes->setCurrentIndex(themes->findData(int(AppSettings::Dark)));
        QCOMPARE(settings->themeMode(), AppSettings::Dark);
        themes->setCurrentIndex(themes->findData(int(AppSettings::ClassicLight)));
        QCOMPARE(settings->themeMode(), AppSettings::ClassicLight);
        QCOMPARE(themes->currentText(), QStringLiteral("Classic Light"));

        QComboBox *languages = Access::languageBox(page);
        languages->setCurrentIndex(languages->findData(QStringLiteral("fa_IR")));
        QCOMPARE(settings->language(), QStringLiteral("fa_IR"));
        QCOMPARE(UiTestKit::app()->localeManager()->currentLanguage(), QStringLiteral("fa_IR"));
        // The host retranslates every page once the language is applied.
        page.retranslateUi();
        QCOMPARE(itemTexts(languages), (QStringList{"English", "فارسی"}));
        QCOMPARE(languages->currentData().toString(), QStringLiteral("fa_IR"));
        const QStringList themeTexts{"System", "Light", "Dark", "Classic Light", "Classic Dark"};
        for (int i = 0; i < themeTexts.size(); ++i) {
            const QString persian = QCoreApplication::translate("SettingsPage", qPrintable(themeTexts.at(i)));
            QVERIFY2(persian != themeTexts.at(i), qPrintable(themeTexts.at(i)));
            QCOMPARE(themes->itemText(i), persian);
        }
        QCOMPARE(Access::providerBox(page)->itemText(0),
                 QCoreApplication::translate("SettingsPage", "DuckDuckGo (no key)"));
        QVERIFY(Access::providerBox(page)->itemText(0) != QLatin1String("DuckDuckGo (no key)"));
        QVERIFY(Access::localApiSwitch(page)->text() != QLatin1String("Enable Local API"));

        languages->setCurrentIndex(languages->findData(QStringLiteral("en")));
        page.retranslateUi();
        QCOMPARE(settings->language(), QStringLiteral("en"));
        QCOMPARE(themes->itemText(0), QStringLiteral("System"));
        QCOMPARE(Access::providerBox(page)->itemText(0), QStringLiteral("DuckDuckGo (no key)"));
    }

    void refusedCustomServerWarning_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("cancel") << int(QMessageBox::Cancel);
        // A button the box lacks: the kit rejects it, as Escape or closing the box does.
        QTest::newRow("escape") << int(QMessageBox::Close);
    }
    void refusedCustomServerWarning()
    {
        QFETCH(int, answer);
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        UiTestKit kit;
        QSignalSpy toggled(Access::officialSwitch(page), &QAbstractButton::toggled);
        QSignalSpy custom(settings, &AppSettings::customApiBaseUrlEnabledChanged);
        const int fills = Access::fills(page);
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        Access::officialSwitch(page)->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Custom vorlix-server"));
        QCOMPARE(box->text, kWarningText);
        QCOMPARE(box->buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box->defaultButton, QMessageBox::Cancel);
        QVERIFY(Access::officialSwitch(page)->isChecked());
        // The click's own toggle only: putting the switch back is silent.
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(custom.count(), 0);
        QVERIFY(!settings->customApiBaseUrlEnabled());
        QCOMPARE(Access::fills(page), fills);
        QVERIFY(!Access::addressField(page)->isEnabled());
        QVERIFY(Access::customModeNote(page)->isHidden());
    }

    void acceptedCustomServerWarning_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("warning");
        QTest::newRow("default address") << QString() << false;
        QTest::newRow("stored http remote") << kRemoteHttp << true;
        QTest::newRow("stored loopback http") << "http://127.0.0.1:9000" << false;
    }
    void acceptedCustomServerWarning()
    {
        QFETCH(QString, stored);
        QFETCH(bool, warning);
        AppSettings *settings = UiTestKit::settings();
        if (!stored.isEmpty())
            rawFile().setValue(QStringLiteral("network/apiBaseUrl"), stored);
        SettingsPage page(appSettingsServices());
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        QApplication::setActiveWindow(&page);
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        Access::officialSwitch(page)->click();
        QVERIFY(box->seen);
        QVERIFY(settings->customApiBaseUrlEnabled());
        QVERIFY(!Access::officialSwitch(page)->isChecked());
        QLineEdit *address = Access::addressField(page);
        const QString expected = stored.isEmpty() ? AppSettings::defaultApiBaseUrl() : stored;
        QCOMPARE(address->text(), expected);
        QVERIFY(address->isEnabled());
        QVERIFY(!address->isReadOnly());
        QCOMPARE(page.focusWidget(), address);
        QCOMPARE(address->selectedText(), expected);
        QVERIFY(!Access::customModeNote(page)->isHidden());
        QCOMPARE(!Access::addressWarning(page)->isHidden(), warning);
    }

    void officialAgainDiscardsCustomAddress()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(kRemoteHttp);
        SettingsPage page(appSettingsServices());
        QVERIFY(!Access::addressWarning(page)->isHidden());
        Access::officialSwitch(page)->click();
        QVERIFY(!settings->customApiBaseUrlEnabled());
        QCOMPARE(rawFile().value(QStringLiteral("network/apiBaseUrl")).toString(), AppSettings::defaultApiBaseUrl());
        QCOMPARE(Access::addressField(page)->text(), AppSettings::defaultApiBaseUrl());
        QVERIFY(!Access::addressField(page)->isEnabled());
        QVERIFY(Access::addressWarning(page)->isHidden());
        QVERIFY(Access::customModeNote(page)->isHidden());
        // Leaving the official server later starts from the default address.
        UiTestKit kit;
        kit.answerNextMessageBox(QMessageBox::Ok);
        Access::officialSwitch(page)->click();
        QCOMPARE(settings->apiBaseUrl(), AppSettings::defaultApiBaseUrl());
        QCOMPARE(Access::addressField(page)->text(), AppSettings::defaultApiBaseUrl());
    }

    void customAddresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("warningWhileTyping");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("warningAfter");
        QTest::newRow("http remote") << kRemoteHttp << true << kRemoteHttp << true;
        QTest::newRow("http localhost, port, slash") << "http://localhost:8123/" << false << "http://localhost:8123" << false;
        QTest::newRow("https remote, slashes") << "https://cloud.example.test//" << false << "https://cloud.example.test"
                                               << false;
        QTest::newRow("blanks") << "   " << false << AppSettings::defaultApiBaseUrl() << false;
        // Credentials in the address are refused: the stored address stays and shows again.
        QTest::newRow("user information") << "https://me:secret@cloud.example.test" << false
                                          << "http://127.0.0.1:9000" << false;
    }
    void customAddresses()
    {
        QFETCH(QString, typed);
        QFETCH(bool, warningWhileTyping);
        QFETCH(QString, stored);
        QFETCH(bool, warningAfter);
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:9000"));
        SettingsPage page(appSettingsServices());
        QLineEdit *address = Access::addressField(page);
        typeOver(address, typed);
        QCOMPARE(address->text(), typed);
        QCOMPARE(!Access::addressWarning(page)->isHidden(), warningWhileTyping);
        QTest::keyClick(address, Qt::Key_Return);
        QCOMPARE(settings->apiBaseUrl(), stored);
        QCOMPARE(address->text(), stored);
        QCOMPARE(!Access::addressWarning(page)->isHidden(), warningAfter);
    }

    void unsavedAddress_data()
    {
        QTest::addColumn<bool>("storeIt");
        QTest::newRow("stored text restored") << false;
        QTest::newRow("finished") << true;
    }
    void unsavedAddress()
    {
        QFETCH(bool, storeIt);
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(QStringLiteral("https://one.example.test"));
        SettingsPage page(appSettingsServices());
        QSignalSpy dirty(&page, &SettingsPage::dirtyChanged);
        QLineEdit *address = Access::addressField(page);
        address->selectAll();
        QTest::keyClicks(address, QStringLiteral("https://two.example"));
        QCOMPARE(dirty.count(), 1);
        QCOMPARE(dirty.at(0).at(0).toBool(), true);
        QTest::keyClicks(address, QStringLiteral(".test"));
        QCOMPARE(dirty.count(), 1);
        if (storeIt) {
            QTest::keyClick(address, Qt::Key_Return);
            QCOMPARE(settings->apiBaseUrl(), QStringLiteral("https://two.example.test"));
        } else {
            address->setText(QStringLiteral("https://one.example.test"));
            QCOMPARE(settings->apiBaseUrl(), QStringLiteral("https://one.example.test"));
        }
        QCOMPARE(dirty.count(), 2);
        QCOMPARE(dirty.at(1).at(0).toBool(), false);
    }

    void neverUnsaved_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("text");
        QTest::newRow("surrounding blanks") << true << "  https://one.example.test \t";
        QTest::newRow("switch off") << false << "https://other.example.test";
    }
    void neverUnsaved()
    {
        QFETCH(bool, custom);
        QFETCH(QString, text);
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(custom);
        settings->setApiBaseUrl(QStringLiteral("https://one.example.test"));
        SettingsPage page(appSettingsServices());
        QSignalSpy dirty(&page, &SettingsPage::dirtyChanged);
        Access::addressField(page)->setText(text);
        QCOMPARE(dirty.count(), 0);
    }

    void clearedHostStoresLoopback()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setLocalApiHost(QStringLiteral("localhost"));
        settings->setLocalApiEnabled(true);
        SettingsPage page(appSettingsServices());
        QSignalSpy announced(settings, &AppSettings::localApiSettingsChanged);
        QLineEdit *host = Access::hostField(page);
        QCOMPARE(host->text(), QStringLiteral("localhost"));
        host->selectAll();
        QTest::keyClick(host, Qt::Key_Backspace);
        QTest::keyClick(host, Qt::Key_Return);
        QCOMPARE(settings->localApiHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(host->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(announced.count(), 1);
    }

    void portStoresEveryDigit()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setLocalApiEnabled(true);
        SettingsPage page(appSettingsServices());
        QList<int> stored;
        connect(settings, &AppSettings::localApiSettingsChanged, &page,
                [&stored, settings] { stored << settings->localApiPort(); });
        QSpinBox *port = Access::portBox(page);
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("8080"));
        QCOMPARE(stored, (QList<int>{8, 80, 808, 8080}));
        QCOMPARE(port->value(), 8080);
        QCOMPARE(settings->localApiPort(), 8080);
    }

    // Ruling of the Local API switch: it writes only the Local API values, and with nothing
    // stored for remote control the server follows it.
    void switchStopsAndStartsTheServer()
    {
        AppSettings *settings = UiTestKit::settings();
        LocalApiServer *server = UiTestKit::app()->localApiServer();
        settings->setLocalApiEnabled(true);
        QVERIFY(server->isListening());
        const quint16 listening = server->port();
        QVERIFY(connects(listening));
        SettingsPage page(appSettingsServices());
        QSignalSpy announced(settings, &AppSettings::localApiSettingsChanged);
        Access::localApiSwitch(page)->click();
        QCOMPARE(announced.count(), 1);
        QVERIFY(!settings->localApiEnabled());
        QVERIFY(!Access::hostField(page)->isEnabled());
        QVERIFY(!Access::portBox(page)->isEnabled());
        QVERIFY(!server->isListening());
        QVERIFY(!connects(listening));
        QVERIFY(!rawFile().contains(remoteControlKey()));
        Access::localApiSwitch(page)->click();
        QCOMPARE(announced.count(), 2);
        QVERIFY(settings->localApiEnabled());
        QVERIFY(Access::hostField(page)->isEnabled());
        QVERIFY(server->isListening());
        QVERIFY(!rawFile().contains(remoteControlKey()));
    }

    void webSearch()
    {
        AppSettings *settings = UiTestKit::settings();
        SettingsPage page(appSettingsServices());
        QComboBox *provider = Access::providerBox(page);
        QLineEdit *key = Access::keyField(page);
        provider->setCurrentIndex(provider->findText(QStringLiteral("Brave Search")));
        QCOMPARE(settings->webSearchProvider(), QStringLiteral("brave"));
        QVERIFY(key->isEnabled());
        // Stored as typed, blanks and all.
        QTest::keyClicks(key, QStringLiteral("  brave key 1 "));
        QTest::keyClick(key, Qt::Key_Return);
        QCOMPARE(settings->webSearchApiKey(), QStringLiteral("  brave key 1 "));
        provider->setCurrentIndex(provider->findText(QStringLiteral("SerpAPI")));
        QCOMPARE(settings->webSearchProvider(), QStringLiteral("serpapi"));
        QVERIFY(key->isEnabled());
        provider->setCurrentIndex(provider->findText(QStringLiteral("DuckDuckGo (no key)")));
        QCOMPARE(settings->webSearchProvider(), QStringLiteral("ddg"));
        QVERIFY(!key->isEnabled());
        QCOMPARE(key->text(), QStringLiteral("  brave key 1 "));
        QCOMPARE(settings->webSearchApiKey(), QStringLiteral("  brave key 1 "));
    }

    void diagnostics_data()
    {
        QTest::addColumn<QString>("address"); // empty: the fake
        QTest::addColumn<int>("status");      // 0: the fake's own reply
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("health reply") << QString() << 0 << false << "Reached ";
        QTest::newRow("refused by the server") << QString() << 503 << false << "Diagnostics failed: ";
        QTest::newRow("untrusted address") << kRemoteHttp << 0 << true << QString();
    }
    void diagnostics()
    {
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(bool, atOnce);
        QFETCH(QString, prefix);
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(address.isEmpty() ? m_server->baseUrl() : address);
        if (status)
            m_server->scriptRoute(QStringLiteral("/health"), {{QStringLiteral("status"), status}});
        SettingsPage page(appSettingsServices());
        SettingsPage other(appSettingsServices());
        QSignalSpy finished(UiTestKit::app()->apiClient(), &ApiClient::diagnosticsFinished);
        Access::diagnosticsButton(page)->click();
        QLabel *result = Access::diagnosticsResult(page);
        if (atOnce) {
            QCOMPARE(finished.count(), 1);
        } else {
            QCOMPARE(result->text(), QStringLiteral("Pinging vorlix-server…"));
            QVERIFY(TestSupport::waitForSignals(finished));
        }
        const DiagnosticsResult reply = finished.at(0).at(0).value<DiagnosticsResult>();
        QVERIFY(!reply.message.isEmpty());
        QVERIFY2(reply.message.startsWith(prefix), qPrintable(reply.message));
        QCOMPARE(result->text(), reply.message);
        // Every open page shows every result.
        QCOMPARE(Access::diagnosticsResult(other)->text(), reply.message);
        if (!atOnce)
            QCOMPARE(m_server->requests(QStringLiteral("/health")).size(), 1);
    }

private:
    std::unique_ptr<FakeCloudServer> m_server;
};

VORLIX_UI_TEST_MAIN(TestSettingsNetwork)
#include "tst_settings_network.moc"
