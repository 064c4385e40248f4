// The settings page's model controls against the fake cloud: the catalog fetch and its
// replies, the list that chooses which models the chat picker offers, the default model
// through the shared picker, and the own provider keys.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "account/SessionManager.h"
#include "app/VorlixApp.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "settings/AppSettings.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"
#include "ui/settings/SettingsPage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using Access = SettingsPageTestAccess;

const QString kModelsRoute = QStringLiteral("/api/v1/models");
const QString kRefreshRoute = QStringLiteral("/api/v1/auth/refresh");
// An empty list under this key means that all models are enabled, not that none is. Several tests
// below turn on that difference.
const QString kEnabled = QStringLiteral("enabled_models");
// The wording for exactly one model off out of the fake's three; the test data spells out the text
// for other counts.
const QString kHiddenOneOfThree = QStringLiteral("1 of 3 models are hidden from the chat picker. Check a model here "
                                                 "to restore it.");
const QString kNoEnabled = QStringLiteral("No enabled models in this list. Click Show all models to restore one.");

// The tests rely on order and content: Beta is the second row and has markup as its description,
// and "deep reasoning" occurs in Gamma alone, so a search for it has one match.
QJsonArray threeModels()
{
    return QJsonArray{
        QJsonObject{{"id", "vx-alpha"}, {"display_name", "Alpha"}, {"description", "General work"}, {"byok_provider", ""}},
        QJsonObject{{"id", "vx-beta"}, {"display_name", "Beta"}, {"description", "<b>x</b>"}, {"byok_provider", ""}},
        QJsonObject{{"id", "vx-gamma"},
                    {"display_name", "Gamma"},
                    {"description", "Deep reasoning for long tasks"},
                    {"byok_provider", "openai"}},
    };
}

// Copies of what a row's widgets show, so the values stay usable after the page has rebuilt its
// list and deleted those widgets.
struct Row
{
    QString id;
    bool checked = false;
    bool disabled = false;
    QString name;
    QString detail;
};

// The rows the list shows now; rows of an earlier build wait hidden for their deletion.
QList<Row> rows(const SettingsPage &page)
{
    QList<Row> out;
    for (QWidget *row : Access::modelList(page)->findChildren<QWidget *>(QStringLiteral("settingsModelRow"),
                                                                           Qt::FindDirectChildrenOnly)) {
        // isHidden() is true for widgets hidden on purpose. isVisible() would not do, as it is
        // false for all rows of a page that was not shown, which is how most tests here use it.
        if (row->isHidden())
            continue;
        Row r;
        r.id = row->property("modelId").toString();
        r.checked = row->findChild<QCheckBox *>(QStringLiteral("settingsModelCheck"))->isChecked();
        r.disabled = row->property("disabledModel").toBool();
        r.name = row->findChild<QLabel *>(QStringLiteral("settingsModelName"))->text();
        r.detail = row->findChild<QLabel *>(QStringLiteral("mutedLabel"))->text();
        out << r;
    }
    return out;
}

// Keeps the order on the page, so comparing with a list of ids checks the order as well as the
// choice of rows.
QStringList rowIds(const SettingsPage &page)
{
    QStringList ids;
    for (const Row &row : rows(page))
        ids << row.id;
    return ids;
}

// Skips hidden rows as rows() does, or a click could go to the box of a row that is waiting for
// deletion. Null means that the model is not listed, so callers that click at once must ask for a
// listed id. They look the box up again after a change, since the row may be a new one.
QCheckBox *rowCheck(const SettingsPage &page, const QString &id)
{
    for (QWidget *row : Access::modelList(page)->findChildren<QWidget *>(QStringLiteral("settingsModelRow"),
                                                                           Qt::FindDirectChildrenOnly)) {
        if (!row->isHidden() && row->property("modelId").toString() == id)
            return row->findChild<QCheckBox *>(QStringLiteral("settingsModelCheck"));
    }
    return nullptr;
}

// The fake logs headers as pairs of name and value. HTTP header names do not depend on letter
// case, so neither does the comparison. An absent header gives an empty string, which fails
// against any expected token.
QString header(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &h : entry.value(QStringLiteral("headers")).toArray()) {
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString();
    }
    return QString();
}

// Both conditions count: a hidden label can still hold the text of an earlier state.
bool hintShows(const SettingsPage &page, const QString &text)
{
    return !Access::modelHint(page)->isHidden() && Access::modelHint(page)->text() == text;
}

} // namespace

// The fake server, the settings and the catalog are shared by all tests, so init() sets them back
// and each test then changes what it needs before it builds a page. The order matters because the
// page starts its first fetch while it is built.
class TestSettingsModels : public QObject
{
    Q_OBJECT

private slots:
    // The server's address is known only once it has started. It goes into the settings before any
    // page exists, so the pages of all tests talk to the fake.
    void initTestCase()
    {
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(m_server->baseUrl());
    }

    // Session, enabled list, default model and catalog are put back for every test and data row.
    // The own provider keys and the OpenAI address are not, so the tests that use those must
    // restore them.
    void init()
    {
        AppSettings *settings = UiTestKit::settings();
        signIn();
        settings->setPreference(kEnabled, QStringList());
        settings->setAiModel(QStringLiteral("auto"));
        ModelCatalog::instance()->setModels({});
        // Work queued by the changes above runs now, before the server is reset, and not in the
        // middle of a test that counts requests.
        QCoreApplication::processEvents();
        m_server->reset();
        m_server->send(QJsonObject{{"cmd", "account"}, {"models", threeModels()}});
    }

    // Destroys the page even when a test returned early at a failed check, so that an old page
    // does not react to the settings the next init() changes.
    void cleanup()
    {
        m_page.reset();
        QCoreApplication::processEvents();
    }

    // The third row is the edge case: the list is not empty but names no known model, so all three
    // count as hidden. Treating it like the empty list would turn everything on.
    void enabledLists_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("listButtons");
        QTest::newRow("empty: all enabled") << QStringList() << QStringList{"vx-alpha", "vx-beta", "vx-gamma"}
                                            << QString() << false;
        QTest::newRow("one of three off") << QStringList{"vx-alpha", "vx-gamma"} << QStringList{"vx-alpha", "vx-gamma"}
                                          << kHiddenOneOfThree << true;
        QTest::newRow("only ids outside the catalog")
            << QStringList{"old-model"} << QStringList()
            << QStringLiteral("3 of 3 models are hidden from the chat picker. Check a model here to restore it.")
            << true;
    }
    void enabledLists()
    {
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, checked);
        QFETCH(QString, hint);
        QFETCH(bool, listButtons);
        UiTestKit::settings()->setPreference(kEnabled, enabled);
        SettingsPage &page = openLoaded();
        QCOMPARE(rowIds(page), (QStringList{"vx-alpha", "vx-beta", "vx-gamma"}));
        for (const Row &row : rows(page)) {
            // Checked and disabled are read from different places, the box and a property of the
            // row, and must be exact opposites.
            QCOMPARE(row.checked, checked.contains(row.id));
            QCOMPARE(row.disabled, !checked.contains(row.id));
        }
        if (hint.isEmpty())
            QVERIFY(Access::modelHint(page)->isHidden());
        else
            QVERIFY2(hintShows(page, hint), qPrintable(Access::modelHint(page)->text()));
        QCOMPARE(!Access::showAllModelsButton(page)->isHidden(), listButtons);
        QCOMPARE(!Access::enableAllModelsButton(page)->isHidden(), listButtons);
        // With all models enabled there is no shorter view to switch to, so the rest does not
        // apply to that row.
        if (!listButtons)
            return;
        QCOMPARE(Access::showAllModelsButton(page)->text(), QStringLiteral("Show enabled only"));
        QCOMPARE(Access::enableAllModelsButton(page)->text(), QStringLiteral("Enable all"));

        // The enabled-only view keeps the checked rows.
        Access::showAllModelsButton(page)->click();
        // For the list with only an unknown id this is an empty view. The hint checked below then
        // tells the user how to get the rows back.
        QCOMPARE(rowIds(page), checked);
        // The button names what the next click does, not the view that is showing.
        QCOMPARE(Access::showAllModelsButton(page)->text(), QStringLiteral("Show all models"));
        QVERIFY(!Access::showAllModelsButton(page)->isHidden());
        if (checked.isEmpty())
            QVERIFY(hintShows(page, kNoEnabled));
    }

    void disabledRowLooksDisabled()
    {
        UiTestKit::settings()->setPreference(kEnabled, QStringList{"vx-alpha", "vx-gamma"});
        SettingsPage &page = openLoaded();
        for (QWidget *row : Access::modelList(page)->findChildren<QWidget *>(QStringLiteral("settingsModelRow"))) {
            // Beta is the one model off, so its name label alone is greyed while the other two
            // stay enabled.
            const bool beta = row->property("modelId").toString() == QLatin1String("vx-beta");
            QCOMPARE(row->findChild<QLabel *>(QStringLiteral("settingsModelName"))->isEnabled(), !beta);
        }
        // Outside text shows as it is: a description of markup stays markup.
        const QList<Row> shown = rows(page);
        QCOMPARE(shown.at(1).name, QStringLiteral("Beta"));
        // The detail line joins id and description, and the tags come through as typed characters.
        QCOMPARE(shown.at(1).detail, QStringLiteral("vx-beta — <b>x</b>"));
        for (QLabel *label : Access::modelList(page)->findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        // The status line repeats the catalog's last error, which can carry text from a server's
        // reply, so it must not be read as markup either.
        QCOMPARE(Access::modelStatus(page)->textFormat(), Qt::PlainText);
        QCOMPARE(Access::modelHint(page)->textFormat(), Qt::PlainText);
    }

    // Starts from the empty list, where no ids are stored. Turning one model off therefore has to
    // write out the other two, and turning it on again has to store the empty list and not all
    // three ids.
    void uncheckAndCheckAgain()
    {
        AppSettings *settings = UiTestKit::settings();
        SettingsPage &page = openLoaded();
        rowCheck(page, QStringLiteral("vx-beta"))->click();
        // Waited for, because the page need not have stored the choice when the click returns.
        QTRY_COMPARE(settings->listPref(kEnabled), (QStringList{"vx-alpha", "vx-gamma"}));
        QTRY_VERIFY(hintShows(page, kHiddenOneOfThree));
        QVERIFY(!Access::enableAllModelsButton(page)->isHidden());
        // Still listed, greyed, in the show-all view.
        QCOMPARE(rowIds(page).size(), 3);
        QCOMPARE(rows(page).at(1).disabled, true);
        // The box is looked up again since the list may have been rebuilt after the first click.
        rowCheck(page, QStringLiteral("vx-beta"))->click();
        QTRY_COMPARE(settings->listPref(kEnabled), QStringList());
        QTRY_VERIFY(Access::modelHint(page)->isHidden());
        QVERIFY(Access::enableAllModelsButton(page)->isHidden());
        QVERIFY(Access::showAllModelsButton(page)->isHidden());
    }

    // In the enabled-only view a model turned off leaves the list.
    void uncheckInEnabledOnlyView()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(kEnabled, QStringList{"vx-alpha", "vx-gamma"});
        SettingsPage &page = openLoaded();
        // The page opens with all models listed, so one click leads to the enabled-only view.
        Access::showAllModelsButton(page)->click();
        QCOMPARE(rowIds(page), (QStringList{"vx-alpha", "vx-gamma"}));
        rowCheck(page, QStringLiteral("vx-gamma"))->click();
        QTRY_COMPARE(rowIds(page), QStringList{"vx-alpha"});
        QCOMPARE(settings->listPref(kEnabled), QStringList{"vx-alpha"});
    }

    // The last enabled model cannot be turned off: its box comes back, nothing is stored.
    void lastEnabledModelStaysOn()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(kEnabled, QStringList{"vx-alpha"});
        SettingsPage &page = openLoaded();
        // Kept for comparison at the end: a refused change must leave the hint as it was.
        const QString hint = Access::modelHint(page)->text();
        QSignalSpy changed(settings, &AppSettings::preferenceChanged);
        QCheckBox *check = rowCheck(page, QStringLiteral("vx-alpha"));
        check->click();
        // Qt has already cleared the box when click() returns. The page sets it again a little
        // later, which is why the next check waits.
        QVERIFY(!check->isChecked());
        QTRY_VERIFY(check->isChecked());
        // An empty list must not be stored here. It would mean that all models are enabled, so
        // turning the last one off would turn the other two on.
        QCOMPARE(settings->listPref(kEnabled), QStringList{"vx-alpha"});
        // Other preferences are free to change; only the list of enabled models must not be
        // written, not even with the same value.
        for (const QList<QVariant> &emitted : std::as_const(changed))
            QVERIFY(emitted.at(0).toString() != kEnabled);
        QCOMPARE(Access::modelHint(page)->text(), hint);
        QVERIFY(!Access::enableAllModelsButton(page)->isHidden());
        QCOMPARE(rows(page).at(0).disabled, false);
    }

    // The first row tests three things at once: outer spaces are dropped, letter case is ignored
    // and the description is searched. The next two cover display name and id.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("description, other case") << "  DEEP reasoning " << QStringList{"vx-gamma"};
        QTest::newRow("display name") << "beta" << QStringList{"vx-beta"};
        QTest::newRow("id") << "VX-ALPHA" << QStringList{"vx-alpha"};
        QTest::newRow("nothing") << "zzz" << QStringList();
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, listed);
        // Gamma is off and the view shows enabled models only: a search lists it anyway.
        UiTestKit::settings()->setPreference(kEnabled, QStringList{"vx-alpha", "vx-beta"});
        SettingsPage &page = openLoaded();
        Access::showAllModelsButton(page)->click();
        QCOMPARE(rowIds(page), (QStringList{"vx-alpha", "vx-beta"}));
        // Compared without waiting, so the list has to be filtered within setText() itself.
        Access::modelSearch(page)->setText(text);
        QCOMPARE(rowIds(page), listed);
        // A search looks through all models, so a button that switches between the two views would
        // have no effect and is hidden.
        QVERIFY(Access::showAllModelsButton(page)->isHidden());
        // The hidden count covers the whole catalog whatever the search.
        if (listed.isEmpty())
            QVERIFY(hintShows(page, QStringLiteral("No models match that search. Try the model id or display name.")));
        else
            QVERIFY(hintShows(page, kHiddenOneOfThree));
        // Clearing the search leads back to the enabled-only view, without Gamma: the search must
        // not have changed the chosen view.
        Access::modelSearch(page)->clear();
        QCOMPARE(rowIds(page), (QStringList{"vx-alpha", "vx-beta"}));
    }

    // Begins in the enabled-only view with one row. Enable all has to store the empty list and
    // also leave that view, since with nothing hidden the button for going back is gone.
    void enableAllShowsAll()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(kEnabled, QStringList{"vx-beta"});
        SettingsPage &page = openLoaded();
        Access::showAllModelsButton(page)->click();
        QCOMPARE(rowIds(page), QStringList{"vx-beta"});
        Access::enableAllModelsButton(page)->click();
        QCOMPARE(settings->listPref(kEnabled), QStringList());
        QCOMPARE(rowIds(page), (QStringList{"vx-alpha", "vx-beta", "vx-gamma"}));
        for (const Row &row : rows(page))
            QVERIFY(row.checked);
        QVERIFY(Access::enableAllModelsButton(page)->isHidden());
        QVERIFY(Access::showAllModelsButton(page)->isHidden());
        QVERIFY(Access::modelHint(page)->isHidden());
    }

    void failedReplyKeepsRows()
    {
        SettingsPage &page = openLoaded();
        // Scripted after the page has loaded, so the first fetch succeeds and the refresh alone
        // meets the 503.
        m_server->scriptRoute(kModelsRoute, QJsonObject{{"status", 503}, {"json", QJsonObject{{"detail", "Pool <i>busy</i>"}}}});
        Access::modelsRefreshButton(page)->click();
        QTRY_VERIFY(Access::modelStatus(page)->text().startsWith(QLatin1String("Could not load models: ")));
        const QString error = ModelCatalog::instance()->lastError();
        QVERIFY(!error.isEmpty());
        // The status must be the catalog's own error behind a fixed beginning. The rows and the
        // catalog keep the three models from the earlier reply.
        QCOMPARE(Access::modelStatus(page)->text(), QStringLiteral("Could not load models: ") + error);
        QCOMPARE(rowIds(page), (QStringList{"vx-alpha", "vx-beta", "vx-gamma"}));
        QCOMPARE(ModelCatalog::instance()->models().size(), 3);
    }

    // Signed in, an empty list says there are no models, not that one should sign in.
    void emptyReply()
    {
        // Replaces the three models that init() gave the account.
        m_server->send(QJsonObject{{"cmd", "account"}, {"models", QJsonArray()}});
        // A model is put into the catalog first, so finding it empty later proves that the reply
        // cleared it. init() leaves the catalog empty, and without this line the check would pass
        // with no reply at all.
        ModelCatalog::instance()->setModels({{"stale", "Stale", "", ""}});
        // Built directly because openLoaded() waits for the status of three models, which does not
        // come here.
        m_page = std::make_unique<SettingsPage>(appSettingsServices());
        SettingsPage &page = *m_page;
        const QString none = QStringLiteral("No models are available for your account.");
        QTRY_COMPARE(Access::modelStatus(page)->text(), none);
        QVERIFY(ModelCatalog::instance()->models().isEmpty());
        QVERIFY(rowIds(page).isEmpty());
        QVERIFY(hintShows(page, none));
        QVERIFY(Access::showAllModelsButton(page)->isHidden());
        QVERIFY(Access::enableAllModelsButton(page)->isHidden());
    }

    void signedOutSendsNothing()
    {
        // init() has signed in, so the session is cleared before the page is built and can start
        // its first fetch.
        UiTestKit::settings()->clearSession();
        QVERIFY(!UiTestKit::app()->sessionManager()->isLoggedIn());
        m_page = std::make_unique<SettingsPage>(appSettingsServices());
        SettingsPage &page = *m_page;
        QCOMPARE(Access::modelStatus(page)->text(), QStringLiteral("Sign in to load cloud models from vorlix-server."));
        QVERIFY(hintShows(page, QStringLiteral("Sign in to load the model list.")));
        // Together with building the page, the button and the change of section are the three
        // occasions on which it could ask for the list.
        Access::modelsRefreshButton(page)->click();
        page.showSection(QStringLiteral("models"));
        QCoreApplication::processEvents();
        // A command is answered after every request before it.
        m_server->send(QJsonObject{{"cmd", "account"}});
        QCOMPARE(m_server->requests(kModelsRoute).size(), 0);
    }

    // A token about to expire is refreshed once before the list is asked for.
    void expiredTokenRefreshedFirst()
    {
        // One second ahead is close enough to the end to call for a refresh, yet the token has not
        // run out when the page is built.
        UiTestKit::settings()->setAccessTokenExpiresAtMs(QDateTime::currentMSecsSinceEpoch() + 1000);
        SettingsPage &page = openLoaded();
        QStringList order;
        // The log holds requests to all routes in the order they came; just the two that matter
        // here are kept for comparing.
        for (const QJsonObject &entry : m_server->log()) {
            const QString route = entry.value(QStringLiteral("route")).toString();
            if (route == kModelsRoute || route == kRefreshRoute)
                order << route;
        }
        QVERIFY2(order.size() >= 2, qPrintable(order.join(QLatin1Char(' '))));
        QCOMPARE(order.first(), kRefreshRoute);
        // The list may be asked for more than once, but those requests have to share one refresh.
        QCOMPARE(order.count(kRefreshRoute), 1);
        const QString token = UiTestKit::settings()->accessToken();
        // Must differ from the token signIn() stored, or the check of the headers below would also
        // pass with the old one.
        QVERIFY(token != QLatin1String("test-token"));
        // A request still carrying the old token would show that it was sent without waiting for
        // the refresh.
        for (const QJsonObject &entry : m_server->requests(kModelsRoute))
            QCOMPARE(header(entry, QStringLiteral("Authorization")), QStringLiteral("Bearer ") + token);
        QCOMPARE(rowIds(page).size(), 3);
    }

    // The refresh ends after the page closed: nothing is asked for it.
    void closedPageAsksNothing()
    {
        UiTestKit::settings()->setAccessTokenExpiresAtMs(QDateTime::currentMSecsSinceEpoch() + 1000);
        auto page = std::make_unique<SettingsPage>(appSettingsServices());
        // The page goes before the event loop has run, so the refresh it began can only end when
        // the page no longer exists.
        page.reset();
        QVERIFY(m_server->waitForRequests(kRefreshRoute, 1));
        // The request having arrived is not enough. Once the new token is stored, the answer has
        // been dealt with, and that is the moment a leftover step of the page would ask for the
        // list.
        QVERIFY(TestSupport::waitFor(
            [] { return UiTestKit::settings()->accessToken() != QLatin1String("test-token"); }));
        QCoreApplication::processEvents();
        m_server->send(QJsonObject{{"cmd", "account"}});
        QCOMPARE(m_server->requests(kModelsRoute).size(), 0);
    }

    void defaultModelFromThePicker()
    {
        AppSettings *settings = UiTestKit::settings();
        // Another provider is set first, so that the change to "vorlix" after choosing a cloud
        // model can be seen.
        settings->setAiProvider(QStringLiteral("scripted"));
        SettingsPage &page = openLoaded();
        page.resize(1000, 800);
        // Shown, unlike most pages here, because the picker is opened at one of its buttons.
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        QCOMPARE(Access::agentModelTrigger(page)->text(), QStringLiteral("Auto"));
        QCOMPARE(Access::modeChip(page)->text(), QStringLiteral("cloud"));

        Access::openDefaultModelPicker(page, Access::modelsModelTrigger(page));
        ModelPickerPopup *popup = Access::modelPicker(page);
        QVERIFY(popup);
        // The page is the parent, so the popup is destroyed along with it in cleanup().
        QCOMPARE(popup->parent(), &page);
        QCOMPARE(popup->currentId(), QStringLiteral("auto"));
        popup->selectModel(QStringLiteral("vx-gamma"), true);
        QCOMPARE(settings->aiModel(), QStringLiteral("vx-gamma"));
        QCOMPARE(settings->aiProvider(), QStringLiteral("vorlix"));
        // The fast flag was never stored: the label reads it as on.
        const QString label = ModelSelection::triggerLabel(settings, QStringLiteral("vx-gamma"),
                                                           ModelCatalog::instance()->models());
        // The label is checked against fixed words first. Otherwise the two comparisons below
        // would only show that the page and triggerLabel() agree, even on a wrong text.
        QCOMPARE(label, QStringLiteral("Gamma Fast"));
        QCOMPARE(Access::agentModelTrigger(page)->text(), label);
        QCOMPARE(Access::modelsModelTrigger(page)->text(), label);

        // One popup for both buttons; a blank choice is the automatic one.
        Access::openDefaultModelPicker(page, Access::agentModelTrigger(page));
        QCOMPARE(Access::modelPicker(page), popup);
        QCOMPARE(popup->currentId(), QStringLiteral("vx-gamma"));
        // The signal is sent by hand to give the page a choice of nothing but spaces, which must
        // be stored as "auto" and not as typed.
        emit popup->modelChosen(QStringLiteral("   "));
        QCOMPARE(settings->aiModel(), QStringLiteral("auto"));
        QCOMPARE(Access::agentModelTrigger(page)->text(), QStringLiteral("Auto"));
        QCOMPARE(Access::modelsModelTrigger(page)->text(), QStringLiteral("Auto"));
        emit popup->addModelsRequested();
        QCOMPARE(page.currentSection(), QStringLiteral("models"));
        popup->hide();
    }

    void ownKeys_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("openai") << "openai";
        QTest::newRow("anthropic") << "anthropic";
        QTest::newRow("google") << "google";
    }
    // Follows one key through its life: locked while the switch is off, stored without outer
    // spaces on Return, kept when the switch goes off, and removed by Return in an empty field.
    void ownKeys()
    {
        QFETCH(QString, provider);
        AppSettings *settings = UiTestKit::settings();
        m_page = std::make_unique<SettingsPage>(appSettingsServices());
        SettingsPage &page = *m_page;
        QCheckBox *providerSwitch = provider == QLatin1String("openai")      ? Access::openAiSwitch(page)
                                    : provider == QLatin1String("anthropic") ? Access::anthropicSwitch(page)
                                                                             : Access::googleSwitch(page);
        const auto field = [&] {
            return provider == QLatin1String("openai")      ? Access::openAiKeyField(page)
                   : provider == QLatin1String("anthropic") ? Access::anthropicKeyField(page)
                                                            : Access::googleKeyField(page);
        };
        const auto storedKey = [&] { return settings->byokApiKeyForProvider(provider); };
        QVERIFY(!providerSwitch->isChecked());
        QVERIFY(!field()->isEnabled());
        // The field must hide its characters, as the key is a secret.
        QCOMPARE(field()->echoMode(), QLineEdit::Password);

        providerSwitch->click();
        QVERIFY(field()->isEnabled());
        field()->setText(QStringLiteral("  key-123  "));
        // Return stands for the user finishing the entry; setText() alone does not make QLineEdit
        // report that editing has finished.
        QTest::keyClick(field(), Qt::Key_Return);
        QCOMPARE(storedKey(), QStringLiteral("key-123"));
        QCOMPARE(field()->text(), QStringLiteral("key-123"));

        // Off: the fields are disabled and the key stays.
        providerSwitch->click();
        QVERIFY(!field()->isEnabled());
        // OpenAI is the one provider here with a second field, its address, which has to follow
        // the switch too.
        if (provider == QLatin1String("openai"))
            QVERIFY(!Access::openAiBaseUrlField(page)->isEnabled());
        QCOMPARE(storedKey(), QStringLiteral("key-123"));

        // Switched on again because a disabled field takes no keyboard input, so Return would not
        // reach it.
        providerSwitch->click();
        field()->clear();
        QTest::keyClick(field(), Qt::Key_Return);
        QVERIFY(storedKey().isEmpty());
        QVERIFY(field()->text().isEmpty());
        // Leaves the switch off. init() does not reset it, and this test expects it off when it
        // starts.
        providerSwitch->click();
    }

    // The first two rows are accepted, one after trimming and one because plain http is allowed to
    // the own machine. The other two are refused, so the address set before typing has to remain.
    void openAiBaseUrl_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("https") << " https://proxy.example.test/v1 " << "https://proxy.example.test/v1";
        QTest::newRow("loopback http") << "http://127.0.0.1:8080/v1" << "http://127.0.0.1:8080/v1";
        QTest::newRow("remote http") << "http://example.com" << "https://first.example.test";
        QTest::newRow("user information") << "https://me:pw@proxy.example.test" << "https://first.example.test";
    }
    void openAiBaseUrl()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        AppSettings *settings = UiTestKit::settings();
        settings->setByokOpenAiEnabled(true);
        // The setter reports whether it took the address. A refusal here would leave nothing to
        // tell a kept value from a changed one.
        QVERIFY(settings->setByokOpenAiBaseUrl(QStringLiteral("https://first.example.test")));
        m_page = std::make_unique<SettingsPage>(appSettingsServices());
        QLineEdit *field = Access::openAiBaseUrlField(*m_page);
        QCOMPARE(field->text(), QStringLiteral("https://first.example.test"));
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        field->setText(typed);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(settings->byokOpenAiBaseUrl(), stored);
        // After a refused entry the field returns to the stored address, so it does not show one
        // that is not in use.
        QCOMPARE(field->text(), stored);
        // Address and switch are put back by hand, since init() leaves both alone.
        settings->setByokOpenAiBaseUrl(QString());
        settings->setByokOpenAiEnabled(false);
    }

private:
    static void signIn()
    {
        UiTestKit::settings()->setSession(QStringLiteral("test-token"), QStringLiteral("test-refresh"), 1,
                                          QStringLiteral("user@example.com"), QStringLiteral("Test User"));
        // Clears an expiry that an earlier test may have set a second ahead. Tests about
        // refreshing set theirs after init() has called this.
        UiTestKit::settings()->setAccessTokenExpiresAtMs(0);
    }

    // A page whose first fetch has come back with the fake's three models.
    SettingsPage &openLoaded()
    {
        // The settings under test have to be in place before this call, because the page reads
        // them and starts fetching while it is built.
        m_page = std::make_unique<SettingsPage>(appSettingsServices());
        SettingsPage *page = m_page.get();
        const bool loaded = QTest::qWaitFor(
            [page] { return Access::modelStatus(*page)->text() == QLatin1String("3 model(s) available"); }, 10000);
        // Only a warning, since QVERIFY returns without a value and cannot be used in a function
        // that returns a reference. The test goes on, and the printed status explains the checks
        // that fail after it.
        if (!loaded)
            qWarning("models not loaded: %s", qPrintable(Access::modelStatus(*page)->text()));
        return *page;
    }

    // Declared before the page, so the page is destroyed first if both are still there at the end.
    std::unique_ptr<FakeCloudServer> m_server;
    // Held as a member and not in the test function, so the reference from openLoaded() stays
    // valid until cleanup() destroys the page.
    std::unique_ptr<SettingsPage> m_page;
};

VORLIX_UI_TEST_MAIN(TestSettingsModels)
#include "tst_settings_models.moc"
