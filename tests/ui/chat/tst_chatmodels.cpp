/*
 * Checks how the chat page picks a model and its effort, and how it fetches the model catalogue.
 * One group of tests drives the trigger, the effort selector and the picker, and expects the page,
 * the settings and the conversation record to agree. The other lets the page send requests to the
 * kit's server and reads the server's log to see what was sent, in which order and with which
 * token. Both rest on application-wide state, the settings, the catalogue and the signed-in
 * session, which init() builds anew before each test.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "account/SessionManager.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/ConversationRecord.h"
#include "support/TestSupport.h"
#include "ui/chat/ModelPickerPopup.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>

namespace {

// Passed to the server's request lookup and matched against the end of logged routes.
const char kModels[] = "/api/v1/models";
const char kRefresh[] = "/api/v1/auth/refresh";
// Has to equal the catalogue's error text exactly. It is expected both when signed out and when a
// token refresh fails.
const char kSignInText[] = "Sign in to load models.";

// Reads one header of a logged request, whose headers are stored as [name, value] pairs. The first
// match wins, and a missing header gives an empty string, which then fails the comparison with the
// expected token.
QString header(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &h : entry.value(QStringLiteral("headers")).toArray()) {
        // HTTP header names are case-insensitive, so the test does not depend on how the client
        // spells them.
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString();
    }
    return QString();
}

// Collects the stored ids and not the visible texts, which differ: the id "xhigh" is shown as
// "Extra High".
QStringList ids(QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemData(i).toString();
    return out;
}

} // namespace

class TestChatModels : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    // The order matters: account, catalogue, sign-in and settings are put in place first, then the
    // events they caused are handled, and the server is reset last, so that the request counts in
    // the tests start from zero.
    void init()
    {
        m_kit.reset();
        // Two models on the server, and the same two in the catalogue.
        QJsonArray models;
        // The character at index 6 is the letter after the hyphen, so "model-a" gets the display
        // name "Model A". An id of another shape would need another way to build its name.
        for (const char *id : {"model-a", "model-b"})
            models.append(QJsonObject{{"id", id},
                                      {"display_name", QStringLiteral("Model %1").arg(QChar(id[6]).toUpper())},
                                      {"description", ""},
                                      {"byok_provider", ""}});
        m_kit.server().send(QJsonObject{{"cmd", "account"}, {"models", models}});
        // Filled directly, so tests that are about selection need not wait for a fetch.
        ModelCatalog::instance()->setModels({{"model-a", "Model A", "", ""}, {"model-b", "Model B", "", ""}});
        ChatTurnKit::signIn();
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(QStringLiteral("enabled_models"), QStringList{"model-a", "model-b"});
        // The starting choice for pages built in the tests. signedInSendsOneRequest() relies on it
        // when it expects model-a to survive the server's reply.
        settings->setAiModel(QStringLiteral("model-a"));
        settings->setAutoOptimizeFor(QStringLiteral("balanced"));
        // What the set-up above sent is not the tests' business.
        QCoreApplication::processEvents();
        m_kit.server().reset();
        // Sent a second time because the reset came in between. The later fetches should find both
        // models.
        m_kit.server().send(QJsonObject{{"cmd", "account"}, {"models", models}});
    }

    void cleanup() { m_kit.reset(); }

    void selectedModelId_data()
    {
        QTest::addColumn<bool>("withTrigger");
        QTest::addColumn<QString>("triggerId");
        QTest::addColumn<QString>("aiModel");
        QTest::addColumn<QString>("expected");
        // The trigger and the setting name different models here, so the row shows that the
        // trigger wins.
        QTest::newRow("the trigger's id") << true << "model-b" << "model-a" << "model-b";
        QTest::newRow("no trigger: ai/model") << false << "" << "model-b" << "model-b";
        QTest::newRow("no trigger, ai/model auto") << false << "" << "auto" << "auto";
    }

    void selectedModelId()
    {
        QFETCH(bool, withTrigger);
        QFETCH(QString, triggerId);
        QFETCH(QString, aiModel);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        UiTestKit::settings()->setAiModel(aiModel);
        ModelPickerTrigger *trigger = a.modelTrigger();
        // Without a trigger the page has to fall back on the ai/model setting. The slot gives
        // write access to the page's own pointer, which is how the test takes the trigger away
        // while the widget itself lives on.
        if (withTrigger)
            trigger->setSelectedId(triggerId);
        else
            a.modelTriggerSlot() = nullptr;
        const QString selected = a.selectedModelId();
        // Put back before the comparison, since a failing QTEST returns at once and the page would
        // then be destroyed with its trigger pointer still null.
        a.modelTriggerSlot() = trigger;
        QTEST(selected, "expected");
    }

    void applyBlankSelectsAuto()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        // The id comes with blanks around it and has to be stored trimmed. The same value must
        // reach the trigger, the setting and the conversation record.
        a.applySelectedModel(QStringLiteral(" model-b "));
        QCOMPARE(a.modelTrigger()->selectedId(), QStringLiteral("model-b"));
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("model-b"));
        QCOMPARE(ChatTurnKit::sessions()->session(id)->model, QStringLiteral("model-b"));

        // Blanks alone trim to nothing, and an empty choice means "auto" in all the places checked
        // above.
        a.applySelectedModel(QStringLiteral("  "));
        QCOMPARE(a.modelTrigger()->selectedId(), QStringLiteral("auto"));
        QCOMPARE(a.selectedModelId(), QStringLiteral("auto"));
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("auto"));
        QCOMPARE(ChatTurnKit::sessions()->session(id)->model, QStringLiteral("auto"));
        auto *label = qobject_cast<QLabel *>(a.widget(QStringLiteral("effortLabel")));
        // With "auto" the selector holds optimization goals and no longer reasoning efforts, so
        // its label changes too.
        QCOMPARE(label->text(), QStringLiteral("Optimize"));
    }

    void cycleModelVisitsAndWraps()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        a.applySelectedModel(QStringLiteral("auto"));
        // The same two ids that init() enabled, so the list handed to cycleModel() is the one the
        // page should be cycling through.
        const QList<CatalogModel> enabled =
            ModelCatalog::instance()->enabledModels({"model-a", "model-b"});
        QCOMPARE(enabled.size(), 2);
        QString expected = QStringLiteral("auto");
        QStringList visited;
        for (int step = 0; step < 3; ++step) {
            // The expected id is computed from the previous expected id and not from the page, so
            // one wrong step of the page cannot hide itself in the next.
            expected = ModelSelection::cycleModel(expected, enabled, 1);
            a.cycleSelectedModel(1);
            QCOMPARE(a.selectedModelId(), expected);
            QCOMPARE(UiTestKit::settings()->aiModel(), expected);
            QCOMPARE(ChatTurnKit::sessions()->session(id)->model, expected);
            visited << expected;
        }
        // The literal list pins the order that the loop took from cycleModel(): from "auto"
        // through both models and back to "auto", which counts as a stop of its own.
        QCOMPARE(visited, (QStringList{"model-a", "model-b", "auto"}));
        // One step back from "auto" wraps to the last model, model-b.
        a.cycleSelectedModel(-1);
        QCOMPARE(a.selectedModelId(), QStringLiteral("model-b"));
    }

    void cycleEffortFollowsTheSelector()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        AppSettings *settings = UiTestKit::settings();
        // Stored before the model is applied, so applying it has to load this effort into the
        // selector. "xhigh" is the last of the four efforts, which makes the next step one past
        // the end of the list.
        settings->setModelEffort(QStringLiteral("model-a"), QStringLiteral("xhigh"));
        a.applySelectedModel(QStringLiteral("model-a"));
        QCOMPARE(a.effortCombo()->currentData().toString(), QStringLiteral("xhigh"));
        const QString next = ModelSelection::cycleEffort(QStringLiteral("xhigh"), 1);
        a.cycleSelectedEffort(1);
        QCOMPARE(settings->modelEffort(QStringLiteral("model-a")), next);
        QCOMPARE(a.effortCombo()->currentData().toString(), next);
        // A second step starts from the value the first one stored, so setting and selector must
        // have moved together.
        a.cycleSelectedEffort(1);
        QCOMPARE(settings->modelEffort(QStringLiteral("model-a")), ModelSelection::cycleEffort(next, 1));
    }

    // Stepping the effort applies to a concrete model. Under "auto" the selector holds goals, and
    // a step must change neither the goal nor the effort of any model the test looks at.
    void cycleEffortIgnoresAuto()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        AppSettings *settings = UiTestKit::settings();
        a.applySelectedModel(QStringLiteral("auto"));
        settings->setAutoOptimizeFor(QStringLiteral("cost"));
        // Brings the selector in line with the goal just set. The spy is created after this, so
        // the signals of the preparation are not counted.
        a.refreshComposerModelControls();
        const QString effortA = settings->modelEffort(QStringLiteral("model-a"));
        QSignalSpy changed(settings, &AppSettings::aiSettingsChanged);
        a.cycleSelectedEffort(1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(settings->autoOptimizeFor(), QStringLiteral("cost"));
        // model-a was the choice before "auto", which makes it the likeliest model to be changed
        // by mistake.
        QCOMPARE(settings->modelEffort(QStringLiteral("model-a")), effortA);
        QCOMPARE(a.effortCombo()->currentData().toString(), QStringLiteral("cost"));
    }

    void selectorFill_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("fastChecked");
        QTest::addColumn<QString>("toolTip");
        const QStringList goals = ModelSelection::optimizeForIds();
        const QStringList efforts = {"low", "medium", "high", "xhigh"};
        // Fast is stored as true for both models in this row, and the button must still be
        // unchecked: under "auto" there is no single model the flag could belong to.
        QTest::newRow("auto, cost") << "auto" << "cost" << true << goals << "Optimize" << false
                                    << "Choose how automatic model selection is optimized";
        QTest::newRow("auto, intelligence") << "auto" << "intelligence" << false << goals << "Optimize"
                                            << false << "Choose how automatic model selection is optimized";
        QTest::newRow("model, medium, fast") << "model-a" << "medium" << true << efforts << "Reasoning"
                                             << true << "Reasoning effort for the selected model";
        QTest::newRow("model, low, slow") << "model-b" << "low" << false << efforts << "Reasoning"
                                          << false << "Reasoning effort for the selected model";
    }

    void selectorFill()
    {
        QFETCH(QString, model);
        QFETCH(QString, stored);
        QFETCH(bool, fast);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(900, 600);
        AppSettings *settings = UiTestKit::settings();
        // The stored value lives in different places: one goal for "auto", and one effort for each
        // model.
        if (ModelSelection::isAutoId(model))
            settings->setAutoOptimizeFor(stored);
        else
            settings->setModelEffort(model, stored);
        for (const char *m : {"model-a", "model-b"})
            settings->setModelFast(QString::fromLatin1(m), fast);
        a.applySelectedModel(model);

        // The spies start after the model was applied, so they watch the refresh alone. Refilling
        // the selector must not look like a choice of the user: a signal escaping here could write
        // a half-filled selector's value back to the settings.
        QSignalSpy ai(settings, &AppSettings::aiSettingsChanged);
        QSignalSpy prefs(settings, &AppSettings::preferenceChanged);
        QSignalSpy index(a.effortCombo(), &QComboBox::currentIndexChanged);
        a.refreshComposerModelControls();
        QCOMPARE(ai.count(), 0);
        QCOMPARE(prefs.count(), 0);
        QCOMPARE(index.count(), 0);

        // QTEST compares with the named column of the current row, so these columns need no QFETCH
        // above.
        QTEST(ids(a.effortCombo()), "items");
        QCOMPARE(a.effortCombo()->currentData().toString(), stored);
        QTEST(qobject_cast<QLabel *>(a.widget(QStringLiteral("effortLabel")))->text(), "label");
        QTEST(a.fastButton()->isChecked(), "fastChecked");
        QTEST(a.effortCombo()->toolTip(), "toolTip");
        if (ModelSelection::isAutoId(model)) {
            QCOMPARE(a.effortCombo()->itemText(0), ModelSelection::optimizeForLabel(ModelSelection::optimizeForIds().first()));
            QCOMPARE(a.fastButton()->toolTip(), QStringLiteral("Choose a specific model to control Fast mode"));
        } else {
            // Position 3 is "xhigh", the one effort whose shown text is not simply its id with a
            // capital.
            QCOMPARE(a.effortCombo()->itemText(3), QStringLiteral("Extra High"));
            QCOMPARE(a.fastButton()->toolTip(), QStringLiteral("Use fast mode for the selected model"));
        }
        // The user's choice is stored.
        const int other = (a.effortCombo()->currentIndex() + 1) % a.effortCombo()->count();
        // One position further, wrapping at the end, so that the index really changes and the
        // combo box emits its signal: "medium" at 1 goes to "high" at 2. Selecting the current
        // item again would emit nothing.
        const QString chosen = a.effortCombo()->itemData(other).toString();
        a.effortCombo()->setCurrentIndex(other);
        if (ModelSelection::isAutoId(model))
            QCOMPARE(settings->autoOptimizeFor(), chosen);
        else
            QCOMPARE(settings->modelEffort(model), chosen);
    }

    void signedOutSendsNothing()
    {
        UiTestKit::settings()->clearSession();
        QVERIFY(!UiTestKit::app()->sessionManager()->isLoggedIn());
        // Emptied first, so the sign-in text found below must have been set by this page.
        ModelCatalog::instance()->setLastError(QString());
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        a.refreshCloudCatalog();
        QCOMPARE(ModelCatalog::instance()->lastError(), QString::fromLatin1(kSignInText));
        // Signed in again, every request the fake sees carries the token: none went out
        // without one.
        ChatTurnKit::signIn();
        a.refreshCloudCatalog();
        QVERIFY(m_kit.server().waitForRequests(kModels, 1));
        m_kit.server().send(QJsonObject{{"cmd", "account"}});
        // The log also covers the time spent signed out, so a request sent then would show up here
        // with a missing or different header.
        for (const QJsonObject &entry : m_kit.server().requests(kModels))
            QCOMPARE(header(entry, QStringLiteral("Authorization")), QStringLiteral("Bearer test-token"));
    }

    void signedInSendsOneRequest()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        // The test does not call refreshCloudCatalog() itself: the page's deferred setup has to
        // start the fetch.
        QVERIFY(m_kit.server().waitForRequests(kModels, 1));
        m_kit.server().send(QJsonObject{{"cmd", "account"}});
        const QList<QJsonObject> sent = m_kit.server().requests(kModels);
        // Waiting for one request would be satisfied by two as well, so the exact number is
        // checked separately.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(header(sent.first(), QStringLiteral("Authorization")), QStringLiteral("Bearer test-token"));
        // The reply fills the catalogue and keeps the page's choice.
        QVERIFY(TestSupport::waitFor([] { return ModelCatalog::instance()->lastError().isEmpty(); }));
        QCOMPARE(a.selectedModelId(), QStringLiteral("model-a"));
    }

    // A token about to expire is refreshed before the catalogue is asked for.
    void expiringTokenIsRefreshedFirst()
    {
        // Ten seconds of remaining life is short enough for the page to refresh the token before
        // using it.
        UiTestKit::settings()->setAccessTokenExpiresAtMs(QDateTime::currentMSecsSinceEpoch() + 10000);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatTurnKit::runDeferredSetup(page);
        QVERIFY(m_kit.server().waitForRequests(kModels, 1));
        // The refresh first; every models request after it carries the refreshed token.
        QStringList order;
        // The log keeps the order of arrival across routes, which the per-route lists cannot show.
        // Other requests are skipped.
        for (const QJsonObject &entry : m_kit.server().log()) {
            const QString route = entry.value(QStringLiteral("route")).toString();
            if (route.endsWith(QLatin1String(kModels)) || route.endsWith(QLatin1String(kRefresh)))
                order << route;
        }
        // At least one refresh and one models request. More models requests are allowed, while the
        // refresh is held to one below.
        QVERIFY2(order.size() >= 2, qPrintable(order.join(QLatin1Char(' '))));
        QVERIFY(order.at(0).endsWith(QLatin1String(kRefresh)));
        QCOMPARE(order.count(QLatin1String(kRefresh)), 1);
        // Read after the requests arrived, so it is the refreshed token. The check that it differs
        // from the sign-in token keeps the loop below from passing with the old one.
        const QString token = UiTestKit::settings()->accessToken();
        QVERIFY(token != QLatin1String("test-token"));
        for (const QJsonObject &entry : m_kit.server().requests(kModels))
            QCOMPARE(header(entry, QStringLiteral("Authorization")), QStringLiteral("Bearer ") + token);
    }

    // The refresh ends after the page closed: nothing is asked for it.
    void closedPageAsksNothing()
    {
        UiTestKit::settings()->setAccessTokenExpiresAtMs(QDateTime::currentMSecsSinceEpoch() + 10000);
        // Created on the heap so it can be deleted while its refresh is still under way.
        auto *page = new ChatPage(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess(*page).refreshCloudCatalog();
        delete page;
        // The refresh belongs to the session and goes on without the page.
        QVERIFY(m_kit.server().waitForRequests(kRefresh, 1));
        // The new token marks the point at which a living page would go on to ask for the models.
        QVERIFY(TestSupport::waitFor(
            [] { return UiTestKit::settings()->accessToken() != QLatin1String("test-token"); }));
        // Lets calls already queued by the refresh run, so that a late request would be counted.
        QCoreApplication::processEvents();
        m_kit.server().send(QJsonObject{{"cmd", "account"}});
        QCOMPARE(m_kit.server().requests(kModels).size(), 0);
    }

    void enabledModelsChangeFetchesAgain()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatTurnKit::runDeferredSetup(page);
        // The first fetch must have reached the server before the setting changes, or the second
        // could not be told from it.
        QVERIFY(m_kit.server().waitForRequests(kModels, 1));
        UiTestKit::settings()->setPreference(QStringLiteral("enabled_models"), QStringList{"model-a"});
        QVERIFY(m_kit.server().waitForRequests(kModels, 2));
        m_kit.server().send(QJsonObject{{"cmd", "account"}});
        // One change of the enabled models causes one more fetch, not several.
        QCOMPARE(m_kit.server().requests(kModels).size(), 2);
    }

    void pickerChoiceIsApplied()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        page.resize(900, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        a.openModelPicker();
        QVERIFY(a.modelPicker());
        QCOMPARE(a.modelPicker()->parent(), a.widget(QStringLiteral("composerShell")));
        QSignalSpy settingsRequested(&page, &ChatPage::modelsSettingsRequested);
        // The picker's signals are emitted by hand, in place of clicks. What is tested is the
        // page's reaction: the choice is applied and stored in the conversation.
        emit a.modelPicker()->modelChosen(QStringLiteral("model-b"));
        QCOMPARE(a.selectedModelId(), QStringLiteral("model-b"));
        QCOMPARE(ChatTurnKit::sessions()->session(id)->model, QStringLiteral("model-b"));
        // This request is not handled in the page but passed on through a signal of its own, for
        // its owner to open the settings.
        emit a.modelPicker()->addModelsRequested();
        QCOMPARE(settingsRequested.count(), 1);
        ModelPickerPopup *first = a.modelPicker();
        a.openModelPicker();
        // Opening again reuses the popup, so the connections made for it are not made twice.
        QCOMPARE(a.modelPicker(), first);
        a.modelPicker()->hide();
    }

    // The refresh fails, the session stays: the catalogue asks for a sign-in and nothing is
    // sent with the stale token. The server keeps failing: a preference push the set-up left
    // due asks for a refresh of its own on a slow machine. Last, so that the retries a failed
    // refresh may start stay out of the other tests.
    void failedRefreshAsksToSignIn()
    {
        UiTestKit::settings()->setAccessTokenExpiresAtMs(QDateTime::currentMSecsSinceEpoch() + 10000);
        for (int i = 0; i < 4; ++i)
            m_kit.server().scriptRoute(QString::fromLatin1(kRefresh), QJsonObject{{"status", 503}});
        // Cleared so that the wait below cannot end on a text left by an earlier test.
        ModelCatalog::instance()->setLastError(QString());
        auto *page = new ChatPage(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess(*page).refreshCloudCatalog();
        QVERIFY(m_kit.server().waitForRequests(kRefresh, 1));
        QVERIFY(TestSupport::waitFor(
            [] { return ModelCatalog::instance()->lastError() == QLatin1String(kSignInText); }));
        // A 503 says nothing about the credentials, so the session survives although the user is
        // asked to sign in.
        QVERIFY(UiTestKit::app()->sessionManager()->isLoggedIn());
        // Closed before the count, so nothing this page might still do adds to it.
        delete page;
        m_kit.server().send(QJsonObject{{"cmd", "account"}});
        QCOMPARE(m_kit.server().requests(kModels).size(), 0);
    }

private:
    // The tests share its server, so request counts are right only because init() resets it.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatModels)
#include "tst_chatmodels.moc"
