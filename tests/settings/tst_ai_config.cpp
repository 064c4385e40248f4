// AI configuration: provider, model, per-model parameters, own provider keys, permission
// mode, protocol, automatic apply, and the JSON view and patch.
#include "SettingsProbe.h"

#include "settings/SecureStore.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// The three keys begin differently, and providerKeys searches the settings file for exactly those
// beginnings: sk-open, sk-anth and gk-goog. Change a key here without changing that search, and
// the search passes whatever the file holds.
const QString kOpenAiKey = QStringLiteral("sk-open-3f9a1c");
const QString kAnthropicKey = QStringLiteral("sk-anth-77b2e0");
const QString kGoogleKey = QStringLiteral("gk-goog-51d4aa");

} // namespace

// Qt Test calls init and cleanup around every data row, not just around every function, so each
// row starts from a newly opened fixture. Tests that write raw through writeValue check what the
// getters make of stored text; tests that call a setter check what gets stored and how often
// aiSettingsChanged fires. The two are kept apart because the getters also have to cope with
// values that the setters would not store.
class TestAiConfig : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;
    // Asks the fixture at each call, so the tests hold no reference across close and the next
    // open.
    ProbeSettings &s() { return m_fx.settings(); }

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    void init() { m_fx.open(); }
    void cleanup() { m_fx.close(); }

    // An invalid stored value means that nothing is written before the setter runs. For given, a
    // null string skips the setter; an empty string would not do, since it could itself be a value
    // to pass.
    void provider_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("given"); // null: no setter call
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("emits");
        QTest::newRow("scripted in capitals with blanks") << QVariant() << " SCRIPTED " << "scripted" << 1;
        // The stored word scripted makes this a real change to vorlix, hence one signal. The next
        // row starts from the default, which already reads vorlix, and so expects none.
        QTest::newRow("openai selects vorlix") << QVariant("scripted") << "openai" << "vorlix" << 1;
        QTest::newRow("vorlix over the default") << QVariant() << "vorlix" << "vorlix" << 0;
        QTest::newRow("stored scripted in capitals") << QVariant(" Scripted") << QString() << "scripted" << 0;
        // A stored word that is not known is no error; it reads as vorlix.
        QTest::newRow("stored other word") << QVariant("local") << QString() << "vorlix" << 0;
    }

    void provider()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, given);
        QFETCH(QString, read);
        QFETCH(int, emits);
        if (stored.isValid())
            s().writeValue("ai/provider", stored);
        // Created after the raw write, so the count covers the setter call alone.
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        if (!given.isNull())
            s().setAiProvider(given);
        QCOMPARE(s().aiProvider(), read);
        QCOMPARE(spy.count(), emits);
        // Rows without a change are not compared: there the raw text written above, such as local,
        // need not match the normalised word that the getter returns.
        if (emits)
            QCOMPARE(s().readValue("ai/provider").toString(), read);
    }

    // Both signals append to the same list, so the test fixes their order as well as their number:
    // the general signal first, then the preference id.
    void modelAndItsTwoSignals()
    {
        QStringList seen;
        connect(&s(), &AppSettings::aiSettingsChanged, this, [&] { seen << "ai"; });
        connect(&s(), &AppSettings::preferenceChanged, this, [&](const QString &id) { seen << id; });
        QCOMPARE(s().aiModel(), QStringLiteral("auto"));
        // A blank model name is ignored; it is neither stored nor taken as a wish to go back to
        // auto.
        s().setAiModel("   ");
        QVERIFY(seen.isEmpty());
        s().setAiModel("  gpt-5.1 ");
        QCOMPARE(s().readValue("ai/model").toString(), QStringLiteral("gpt-5.1"));
        QCOMPARE(seen, (QStringList{"ai", "default_model"}));
        // The earlier call was trimmed before storing, so this is the same value and the list
        // stays at two entries.
        s().setAiModel("gpt-5.1");
        QCOMPARE(seen.size(), 2);

        // Trimming belongs to the setter. Text written straight under the key comes back from the
        // getter with its blanks.
        s().writeValue("ai/model", QStringLiteral(" stored as is "));
        QCOMPARE(s().aiModel(), QStringLiteral(" stored as is "));

        seen.clear();
        s().setAutoOptimizeFor(" COST ");
        QCOMPARE(seen, (QStringList{"ai", "auto_optimize_for"}));
        QCOMPARE(s().autoOptimizeFor(), QStringLiteral("cost"));
        // A stored word that the getter does not know reads as balanced, whatever was chosen
        // before it.
        s().writeValue("ai/autoOptimizeFor", QStringLiteral("speed"));
        QCOMPARE(s().autoOptimizeFor(), QStringLiteral("balanced"));
        // The lambdas hold seen by reference, and their context object, this, outlives the
        // function. Without the disconnect, a later signal from the same settings object would
        // write to a destroyed list.
        disconnect(&s(), nullptr, this, nullptr);
    }

    // Setting a parameter to the value it already reads is not a change, even when that value is
    // only the default. "HIGH " has to be normalised before the comparison, or it would count as a
    // new value and create the key.
    void modelParameterDefaultsWriteNothing()
    {
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        QCOMPARE(s().modelFast("any"), true);
        QCOMPARE(s().modelEffort("any"), QStringLiteral("high"));
        s().setModelFast("any", true);
        s().setModelEffort("any", "high");
        s().setModelEffort("any", "HIGH ");
        QCOMPARE(spy.count(), 0);
        QVERIFY(!s().containsKey("ai/modelParameters"));
    }

    void modelParameters()
    {
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        s().setModelFast("m1", false);
        QCOMPARE(spy.count(), 1);
        // Compares the exact bytes: compact JSON that holds just the member that was set. The
        // effort of m1 is still the default and is not written out.
        QCOMPARE(s().readValue("ai/modelParameters").toByteArray(), QByteArray(R"({"m1":{"fast":false}})"));

        // An empty id is filed under auto, and extra-high is stored as xhigh. The getter maps a
        // blank id the same way, so both calls below reach this entry.
        s().setModelEffort("", "extra-high");
        QCOMPARE(s().modelEffort("auto"), QStringLiteral("xhigh"));
        QCOMPARE(s().modelEffort("  "), QStringLiteral("xhigh"));
        s().setModelEffort(" m1 ", "low");
        // Three calls have changed something by now: fast for m1, effort for auto and effort for
        // m1.
        QCOMPARE(spy.count(), 3);
        const QJsonObject all = QJsonDocument::fromJson(s().readValue("ai/modelParameters").toByteArray()).object();
        QCOMPARE(all.value("auto").toObject().value("effort").toString(), QStringLiteral("xhigh"));
        // The fallback true is the opposite of the expected value, so a missing member fails here.
        // It would go missing if setModelEffort replaced the object of m1 instead of adding to it.
        QCOMPARE(all.value("m1").toObject().value("fast").toBool(true), false);
        QCOMPARE(all.value("m1").toObject().value("effort").toString(), QStringLiteral("low"));

        // Ids that differ in case are separate models.
        QCOMPARE(s().modelEffort("M1"), QStringLiteral("high"));
        QCOMPARE(s().modelFast("M1"), true);
        // The getter trims the id too, so this finds the entry written as m1 at the start.
        QCOMPARE(s().modelFast(" m1"), false);
    }

    // The first five rows expect the defaults, fast true and effort high, at whichever level the
    // stored JSON stops making sense: the value of a member, the entry of the model, or the whole
    // document.
    void storedModelParameters_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QString>("effort");
        QTest::newRow("unknown effort word") << QVariant(QByteArray(R"({"m":{"effort":"max"}})")) << true << "high";
        QTest::newRow("fast not a bool") << QVariant(QByteArray(R"({"m":{"fast":"no"}})")) << true << "high";
        QTest::newRow("member not an object") << QVariant(QByteArray(R"({"m":3})")) << true << "high";
        QTest::newRow("not JSON") << QVariant(QByteArray("{oops")) << true << "high";
        QTest::newRow("top level not an object") << QVariant(QByteArray("[1]")) << true << "high";
        // The value is a QString here and a QByteArray in the rows above, and the getters have to
        // parse both. Medium is also lowered on reading.
        QTest::newRow("plain text in the file") << QVariant(QStringLiteral(R"({"m":{"fast":false,"effort":"Medium"}})"))
                                                << false << "medium";
    }

    void storedModelParameters()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, fast);
        QFETCH(QString, effort);
        s().writeValue("ai/modelParameters", stored);
        QCOMPARE(s().modelFast("m"), fast);
        QCOMPARE(s().modelEffort("m"), effort);
    }

    // A document that does not parse has nothing worth merging with. The first setter call starts
    // a new one that holds x alone, so damaged text does not block later changes.
    void corruptParametersAreReplaced()
    {
        s().writeValue("ai/modelParameters", QByteArray("{oops"));
        s().setModelFast("x", false);
        QCOMPARE(s().readValue("ai/modelParameters").toByteArray(), QByteArray(R"({"x":{"fast":false}})"));
    }

    // An empty provider means that the model does not run on one of the user's own keys. Case and
    // surrounding blanks in the id do not matter. A name that matches no other rule belongs to
    // openai, so the Vorlix and blank ids need rules of their own to stay out of that catch-all.
    void byokProviderForModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("switchesOn");
        QTest::addColumn<bool>("keysStored");
        QTest::addColumn<QString>("provider");
        QTest::newRow("claude in capitals") << "Claude-Sonnet" << true << true << "anthropic";
        QTest::newRow("claude, switch off") << "claude-x" << false << true << "";
        // The switch alone is not enough. A provider is returned when it is switched on and also
        // has a key stored.
        QTest::newRow("claude, no key") << "claude-x" << true << false << "";
        QTest::newRow("anthropic in the id") << "anthropic/large" << true << true << "anthropic";
        QTest::newRow("gemini") << " gemini-2 " << true << true << "google";
        QTest::newRow("google in the id") << "google/flash" << true << true << "google";
        QTest::newRow("gemini, no key") << "gemini-2" << true << false << "";
        QTest::newRow("other model") << "gpt-5" << true << true << "openai";
        QTest::newRow("other model, switch off") << "gpt-5" << false << true << "";
        // Here vorlix-agent stands in the middle of the id, while the next row matches by its
        // beginning. Both expect no provider although the switches are on and the keys are stored.
        QTest::newRow("vorlix-agent in the id") << "my-Vorlix-Agent-1" << true << true << "";
        QTest::newRow("vorlix prefix") << "Vorlix-fast" << true << true << "";
        QTest::newRow("empty") << "  " << true << true << "";
        // Both names occur in this id, so the test for claude has to come before the one for
        // gemini.
        QTest::newRow("claude wins over gemini") << "gemini-claude" << true << true << "anthropic";
    }

    void byokProviderForModel()
    {
        QFETCH(QString, model);
        QFETCH(bool, switchesOn);
        QFETCH(bool, keysStored);
        QFETCH(QString, provider);
        // The three switches move together, and so do the three keys, which leaves the model id to
        // decide between providers. Rows without keys write none, so they depend on the fixture
        // starting with no provider key stored.
        s().setByokOpenAiEnabled(switchesOn);
        s().setByokAnthropicEnabled(switchesOn);
        s().setByokGoogleEnabled(switchesOn);
        if (keysStored) {
            s().setByokOpenAiApiKey(kOpenAiKey);
            s().setByokAnthropicApiKey(kAnthropicKey);
            s().setByokGoogleApiKey(kGoogleKey);
        }
        QCOMPARE(s().byokProviderForModel(model), provider);
    }

    void providerKeys()
    {
        // The count ends at 4: one for each of the three keys stored, none for repeating the
        // OpenAI key, and one for clearing the Google key.
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        s().setByokOpenAiApiKey("  " + kOpenAiKey + " ");
        QCOMPARE(spy.count(), 1);
        // The store holds the trimmed key as UTF-8. QVERIFY prints the expression and not the two
        // values when it fails, unlike QCOMPARE.
        QVERIFY(SecureStore::read("byokOpenAiKey") == kOpenAiKey.toUtf8());
        QVERIFY(s().byokApiKeyForProvider(" OPENAI ") == kOpenAiKey);
        s().setByokOpenAiApiKey(kOpenAiKey);
        QCOMPARE(spy.count(), 1);
        s().setByokAnthropicApiKey(kAnthropicKey);
        s().setByokGoogleApiKey(kGoogleKey);
        QVERIFY(SecureStore::read("byokAnthropicKey") == kAnthropicKey.toUtf8());
        QVERIFY(SecureStore::read("byokGoogleKey") == kGoogleKey.toUtf8());
        QVERIFY(s().byokApiKeyForProvider("google") == kGoogleKey);
        QVERIFY(s().byokApiKeyForProvider("vorlix").isEmpty());
        // Read after the three keys are stored. Searching for their beginnings also finds a key
        // that was written only in part.
        const QByteArray file = m_fx.fileBytes();
        QVERIFY(!file.contains("sk-open") && !file.contains("sk-anth") && !file.contains("gk-goog"));

        // A blank key means removal. It counts as a change, the getter then returns an empty
        // string, and the fallback file has to be gone, not merely emptied.
        s().setByokGoogleApiKey("   ");
        QCOMPARE(spy.count(), 4);
        QVERIFY(s().byokGoogleApiKey().isEmpty());
        QVERIFY(!QFile::exists(SecureStore::fallbackPath("byokGoogleKey")));
    }

    // The rule takes https, http to a loopback address, and an empty address. The rejected rows
    // break it in different ways: the host, the user part, the scheme, and a missing scheme.
    void baseUrlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain http elsewhere") << "http://example.com" << false;
        // The scheme would pass; the user and password in front of the host are what gets this one
        // refused.
        QTest::newRow("user information") << "https://u:p@host.example/v1" << false;
        // A loopback host excuses http, not other schemes.
        QTest::newRow("ftp to localhost") << "ftp://localhost" << false;
        QTest::newRow("no scheme") << "proxy.example/v1" << false;
        QTest::newRow("http to loopback") << "http://127.0.0.1:8080/v1" << true;
        QTest::newRow("https") << " https://proxy.example/v1 " << true;
        QTest::newRow("empty clears it") << "   " << true;
    }

    void baseUrlRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        // Gives a refused URL something to leave untouched. It also makes every accepted row a
        // real change, so that exactly one signal can be expected from it.
        s().setByokOpenAiBaseUrl("https://before.example");
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        QCOMPARE(s().setByokOpenAiBaseUrl(url), accepted);
        QCOMPARE(spy.count(), accepted ? 1 : 0);
        // An accepted URL is stored trimmed, so the row of three blanks expects an empty string.
        const QString expected = accepted ? url.trimmed() : QStringLiteral("https://before.example");
        QCOMPARE(s().byokOpenAiBaseUrl(), expected);
        QCOMPARE(s().byokBaseUrlForProvider(" OpenAI "), expected);
        QVERIFY(s().containsKey("ai/byokOpenAiBaseUrl")); // an empty URL is stored, not removed

        QString code, message;
        // The same URL goes through the JSON patch next, because both ways in have to follow the
        // same rule.
        const QJsonObject patch{{"byok", QJsonObject{{"openai", QJsonObject{{"base_url", url}}}}}};
        // Puts the earlier address back. Without this, the value left by the setter could hide a
        // patch that stored nothing.
        s().setByokOpenAiBaseUrl("https://before.example");
        QCOMPARE(s().applyAiConfig(patch, &code, &message), accepted);
        QCOMPARE(s().byokOpenAiBaseUrl(), expected);
        // The setter answers with a bare false. The patch also gives a code, and a message that
        // names the member by its dotted path.
        if (!accepted) {
            QCOMPARE(code, QStringLiteral("invalid_base_url"));
            QCOMPARE(message, QStringLiteral("byok.openai.base_url must use https, or http to a loopback address"));
        }
    }

    // The plain getter shows what is stored, trimmed but not judged, so an edited address can
    // still be displayed. byokBaseUrlForProvider applies the rule again on reading and returns an
    // empty string, since a value written straight to the file has not been through the setter.
    void handEditedBaseUrlIsNotHandedOut()
    {
        s().writeValue("ai/byokOpenAiBaseUrl", QStringLiteral(" http://example.com/v1 "));
        QCOMPARE(s().byokOpenAiBaseUrl(), QStringLiteral("http://example.com/v1"));
        QVERIFY(s().byokBaseUrlForProvider("openai").isEmpty());
        // A valid OpenAI address must not be returned for another provider.
        s().setByokOpenAiBaseUrl("https://proxy.example");
        QVERIFY(s().byokBaseUrlForProvider("anthropic").isEmpty());
    }

    // A missing key and an unknown word differ: the missing key reads allow_all, while text that
    // is not understood, the empty string included, falls to ask.
    void permissionMode_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: key removed
        QTest::addColumn<QString>("read");
        QTest::newRow("ask in capitals with a blank") << QVariant("ASK ") << "ask";
        QTest::newRow("allow_safe") << QVariant("allow_safe") << "allow_safe";
        QTest::newRow("allow_all") << QVariant(" Allow_All") << "allow_all";
        QTest::newRow("unknown word reads ask") << QVariant("sometimes") << "ask";
        QTest::newRow("empty reads ask") << QVariant("") << "ask";
        QTest::newRow("nothing stored") << QVariant() << "allow_all";
    }

    void permissionMode()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        // Settings made from a fresh file already store allow_all here. Without the removal, the
        // row with nothing stored would read that value and not the getter's own fallback.
        s().removeKey("ai/agentPermissionMode");
        if (stored.isValid())
            s().writeValue("ai/agentPermissionMode", stored);
        QCOMPARE(s().agentPermissionMode(), read);
    }

    void setPermissionMode()
    {
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        // The setter stores the normalised word, so an unknown one becomes ask in the file as
        // well.
        s().setAgentPermissionMode("sometimes");
        QCOMPARE(s().readValue("ai/agentPermissionMode").toString(), QStringLiteral("ask"));
        // The same mode in another spelling is no change, and the count stays at 1 until
        // allow_safe follows.
        s().setAgentPermissionMode(" ASK");
        QCOMPARE(spy.count(), 1);
        s().setAgentPermissionMode("Allow_Safe ");
        QCOMPARE(s().agentPermissionMode(), QStringLiteral("allow_safe"));
        QCOMPARE(spy.count(), 2);
    }

    // The words b, agent_v1 and dudi_r all mean dudi_r, without regard to case or outer blanks.
    // Other words, such as v2, read path_a.
    void protocol_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("B in capitals") << " B " << "dudi_r";
        QTest::newRow("agent_v1") << "agent_v1" << "dudi_r";
        QTest::newRow("dudi_r") << "DUDI_R" << "dudi_r";
        QTest::newRow("other word") << "v2" << "path_a";
        QTest::newRow("path_a") << "path_a" << "path_a";
    }

    void protocol()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        s().writeValue("ai/agentProtocol", stored);
        QCOMPARE(s().agentProtocol(), read);
        // The setter has to start from the default, not from the raw value just tested. The
        // default is path_a, so the rows that read path_a change nothing and expect no signal.
        s().removeKey("ai/agentProtocol");
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        s().setAgentProtocol(stored);
        QCOMPARE(spy.count(), read == QLatin1String("path_a") ? 0 : 1);
        QCOMPARE(s().agentProtocol(), read);
    }

    // The rows give the order of precedence. A preference that is on turns automatic apply off. If
    // the shadow workspace is stored as false, the result is true even against the older key. That
    // older key decides when neither preference is stored, and with nothing stored at all the
    // answer is true.
    void autoApply_data()
    {
        QTest::addColumn<QVariantMap>("stored"); // an invalid value removes the key
        QTest::addColumn<bool>("apply");
        // An invalid QVariant marks a key to remove. Leaving the key out of the map is different:
        // it then keeps the value the fixture gave it.
        const QVariant gone;
        QTest::newRow("fresh file") << QVariantMap{} << true;
        QTest::newRow("inline diffs stored false, nothing else")
            << QVariantMap{{"prefs/inline_diffs", false}, {"prefs/enable_shadow_workspace", gone},
                           {"ai/agentAutoApplyWrites", gone}}
            << true;
        QTest::newRow("only the legacy key, false")
            << QVariantMap{{"prefs/inline_diffs", gone}, {"prefs/enable_shadow_workspace", gone},
                           {"ai/agentAutoApplyWrites", false}}
            << false;
        QTest::newRow("nothing at all")
            << QVariantMap{{"prefs/inline_diffs", gone}, {"prefs/enable_shadow_workspace", gone},
                           {"ai/agentAutoApplyWrites", gone}}
            << true;
        // The older key says true here, so the false result can come only from the preference.
        QTest::newRow("shadow workspace on wins")
            << QVariantMap{{"prefs/inline_diffs", false}, {"prefs/enable_shadow_workspace", true},
                           {"ai/agentAutoApplyWrites", true}}
            << false;
        // The shadow workspace key is not named in this row and therefore stays as the fixture
        // left it.
        QTest::newRow("inline diffs on")
            << QVariantMap{{"prefs/inline_diffs", true}, {"ai/agentAutoApplyWrites", true}} << false;
        // With inline_diffs removed, the stored false of the shadow workspace is all that stands
        // against the older key, and it wins.
        QTest::newRow("shadow stored false outweighs the legacy key")
            << QVariantMap{{"prefs/inline_diffs", gone}, {"prefs/enable_shadow_workspace", false},
                           {"ai/agentAutoApplyWrites", false}}
            << true;
    }

    void autoApply()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, apply);
        // Brings the store to the state of the row through raw writes, because the setters would
        // change several of these keys at once.
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (it.value().isValid())
                s().writeValue(it.key(), it.value());
            else
                s().removeKey(it.key());
        }
        QCOMPARE(s().agentAutoApplyWrites(), apply);
    }

    // Automatic apply is the reverse of the two review preferences, so its setter has to move them
    // too. Turning it off switches inline_diffs on; turning it on has to clear both, or the one
    // still on would keep the getter at false.
    void setAutoApply()
    {
        s().setAgentAutoApplyWrites(false);
        QCOMPARE(s().boolPref("inline_diffs"), true);
        QCOMPARE(s().agentAutoApplyWrites(), false);
        s().setPreference("enable_shadow_workspace", true);
        // Starts counting after both preferences are on, so that the next call has two preferences
        // to clear.
        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        s().setAgentAutoApplyWrites(true);
        QCOMPARE(s().boolPref("inline_diffs"), false);
        QCOMPARE(s().boolPref("enable_shadow_workspace"), false);
        QCOMPARE(s().readValue("ai/agentAutoApplyWrites").toBool(), true);
        QCOMPARE(s().agentAutoApplyWrites(), true);
        QCOMPARE(spy.count(), 3); // one per preference and one of its own
    }

    // Each row gives a patch and the complete state expected after it, not just the part it
    // touches. This is how a refused patch shows that none of its members got through.
    void applyAiConfig_data()
    {
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("openAiKey");
        QTest::addColumn<bool>("googleOn");

        const QString direct = QStringLiteral(
            "Direct provider keys/base_url are removed. Use byok.openai / byok.anthropic / byok.google");
        const QString noOpenAi = QStringLiteral("provider=openai is removed; use vorlix or scripted");
        // The starting state of every row: provider vorlix, model base-model, time-out 5000,
        // an OpenAI key stored, the Google switch off.
        QTest::newRow("api_key with provider scripted")
            << QJsonObject{{"api_key", "x"}, {"provider", "scripted"}} << false << "byok_removed" << direct
            << "vorlix" << "base-model" << 5000 << true << false;
        // The presence of the key is enough for the refusal; its value, here null, is not
        // considered.
        QTest::newRow("base_url at the top, whatever its value")
            << QJsonObject{{"base_url", QJsonValue::Null}, {"selected_model", "m2"}} << false << "byok_removed"
            << direct << "vorlix" << "base-model" << 5000 << true << false;
        // The provider is compared after trimming and lowering. The model and time-out in the same
        // patch are valid but must not be applied either.
        QTest::newRow("provider openai with blanks")
            << QJsonObject{{"provider", " OpenAI "}, {"selected_model", "m2"}, {"timeout_ms", 9000}} << false
            << "byok_removed" << noOpenAi << "vorlix" << "base-model" << 5000 << true << false;
        // The provider change and the empty key, which would remove the stored one, are both
        // valid. They stay without effect only if the URL is checked before the first write.
        QTest::newRow("bad base URL rejects the whole patch")
            << QJsonObject{{"provider", "scripted"},
                           {"byok", QJsonObject{{"openai", QJsonObject{{"api_key", ""}, {"base_url", "http://x.test"}}}}}}
            << false << "invalid_base_url" << "byok.openai.base_url must use https, or http to a loopback address"
            << "vorlix" << "base-model" << 5000 << true << false;
        QTest::newRow("provider scripted") << QJsonObject{{"provider", " Scripted"}} << true << "" << ""
                                           << "scripted" << "base-model" << 5000 << true << false;
        // A provider that is not text is not refused; it ends up as vorlix like an unknown word,
        // which changes nothing here.
        QTest::newRow("provider not a string selects vorlix") << QJsonObject{{"provider", 3}} << true << "" << ""
                                                              << "vorlix" << "base-model" << 5000 << true << false;
        QTest::newRow("selected_model wins") << QJsonObject{{"selected_model", " m2 "}, {"model", "m3"}} << true
                                             << "" << "" << "vorlix" << "m2" << 5000 << true << false;
        QTest::newRow("model alone") << QJsonObject{{"model", "m3"}} << true << "" << "" << "vorlix" << "m3"
                                     << 5000 << true << false;
        // The presence of selected_model decides, not its content: a blank one still hides model,
        // so m3 is not used.
        QTest::newRow("blank selected_model changes nothing")
            << QJsonObject{{"selected_model", "  "}, {"model", "m3"}} << true << "" << "" << "vorlix"
            << "base-model" << 5000 << true << false;
        // A time-out that is too short is raised to 1000 instead of being refused.
        QTest::newRow("timeout 500 stores 1000") << QJsonObject{{"timeout_ms", 500}} << true << "" << ""
                                                 << "vorlix" << "base-model" << 1000 << true << false;
        // A number with a fraction is ignored, not rounded, and the patch still succeeds. The next
        // row expects the same for a number sent as text.
        QTest::newRow("timeout not whole") << QJsonObject{{"timeout_ms", 2500.5}} << true << "" << ""
                                           << "vorlix" << "base-model" << 5000 << true << false;
        QTest::newRow("timeout as text") << QJsonObject{{"timeout_ms", "9000"}} << true << "" << "" << "vorlix"
                                         << "base-model" << 5000 << true << false;
        QTest::newRow("empty openai key removes it")
            << QJsonObject{{"byok", QJsonObject{{"openai", QJsonObject{{"api_key", ""}}}}}} << true << "" << ""
            << "vorlix" << "base-model" << 5000 << false << false;
        // The message gives the full path of the key. The provider change in the same patch is
        // dropped as well.
        QTest::newRow("google has no base_url: refused, naming it")
            << QJsonObject{{"provider", "scripted"},
                           {"byok", QJsonObject{{"google", QJsonObject{{"base_url", "https://g.example"}}}}}}
            << false << "unsupported_config_keys" << "These keys cannot be set: byok.google.base_url"
            << "vorlix" << "base-model" << 5000 << true << false;
        // The message names both keys at once, with the one at the top level before the one inside
        // byok. Iterating a QJsonObject would give byok before colour, so this order is something
        // the code has to keep.
        QTest::newRow("unknown keys refused before any write")
            << QJsonObject{{"timeout_ms", 9000}, {"colour", "red"}, {"byok", QJsonObject{{"other", true}}}}
            << false << "unsupported_config_keys" << "These keys cannot be set: colour, byok.other"
            << "vorlix" << "base-model" << 5000 << true << false;
        // A caller may read the view, edit it and send it back. Members that are only reported are
        // therefore accepted while they equal the current state, as has_key false does with no
        // Google key stored. The enabled member beside it is a real setting and takes effect.
        QTest::newRow("reported keys holding the view's values")
            << QJsonObject{{"mode", "cloud"}, {"byok_allowed", true}, {"signed_in", false},
                           {"byok", QJsonObject{{"google", QJsonObject{{"has_key", false}, {"enabled", true}}}}}}
            << true << "" << "" << "vorlix" << "base-model" << 5000 << true << true;
        // The view reports mode as cloud, so local is an attempt to change a reported value and is
        // refused.
        QTest::newRow("reported key with another value")
            << QJsonObject{{"provider", "scripted"}, {"mode", "local"}} << false << "unsupported_config_keys"
            << "These keys cannot be set: mode" << "vorlix" << "base-model" << 5000 << true << false;
        QTest::newRow("google switch on") << QJsonObject{{"byok", QJsonObject{{"google", QJsonObject{{"enabled", true}}}}}}
                                          << true << "" << "" << "vorlix" << "base-model" << 5000 << true << true;
        // Text where a switch is expected counts as false; the patch itself still succeeds.
        QTest::newRow("enabled not a bool counts as false")
            << QJsonObject{{"byok", QJsonObject{{"google", QJsonObject{{"enabled", "yes"}}}}}} << true << "" << ""
            << "vorlix" << "base-model" << 5000 << true << false;
        QTest::newRow("empty patch") << QJsonObject{} << true << "" << "" << "vorlix" << "base-model" << 5000
                                     << true << false;
    }

    void applyAiConfig()
    {
        QFETCH(QJsonObject, patch);
        QFETCH(bool, ok);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(int, timeout);
        QFETCH(bool, openAiKey);
        QFETCH(bool, googleOn);

        // Builds the starting state named above the rows. Provider and Google switch are not set,
        // so those two rely on their defaults.
        s().setAiModel("base-model");
        s().setAiTimeoutMs(5000);
        s().setByokOpenAiApiKey(kOpenAiKey);
        // The snapshot and the spy come after the setup, so that both show the effect of the patch
        // alone.
        const QByteArray before = m_fx.fileBytes();

        QSignalSpy spy(&s(), &AppSettings::aiSettingsChanged);
        QString gotCode, gotMessage;
        QCOMPARE(s().applyAiConfig(patch, &gotCode, &gotMessage), ok);
        QCOMPARE(gotCode, code);
        QCOMPARE(gotMessage, message);
        QCOMPARE(s().aiProvider(), provider);
        QCOMPARE(s().aiModel(), model);
        QCOMPARE(s().aiTimeoutMs(), timeout);
        QCOMPARE(!s().byokOpenAiApiKey().isEmpty(), openAiKey);
        QCOMPARE(s().byokGoogleEnabled(), googleOn);

        // A rejected patch, and one that changes nothing, write nothing.
        const bool changed = provider != QLatin1String("vorlix") || model != QLatin1String("base-model")
                             || timeout != 5000 || !openAiKey || googleOn;
        // Derived from the expected columns, so this covers the refused rows and also accepted
        // ones without effect, such as the fractional time-out. Comparing the bytes catches a
        // rewrite of the file that no getter would show.
        if (!changed) {
            QCOMPARE(spy.count(), 0);
            QCOMPARE(m_fx.fileBytes(), before);
        }
    }

    void configJsonNeverShowsKeys()
    {
        s().setByokOpenAiApiKey(kOpenAiKey);
        s().setByokAnthropicApiKey(kAnthropicKey);
        s().setByokGoogleApiKey(kGoogleKey);
        s().setByokAnthropicEnabled(true);
        s().setByokOpenAiBaseUrl("https://proxy.example/v1");
        // A token made of blanks counts as none, which is why signed_in is expected to be false
        // below.
        s().setAccessToken(" \t ");

        const QJsonObject o = s().aiConfigJson(false);
        const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
        QVERIFY(!text.contains(kOpenAiKey.toUtf8()));
        QVERIFY(!text.contains(kAnthropicKey.toUtf8()));
        QVERIFY(!text.contains(kGoogleKey.toUtf8()));
        // The keys appear in the view only as a flag, one for each of the three providers.
        QCOMPARE(text.count("\"has_key\":true"), 3);
        // The argument makes no difference to the view, even with three keys stored.
        QCOMPARE(QJsonDocument(s().aiConfigJson(true)).toJson(QJsonDocument::Compact), text);

        QCOMPARE(o.value("mode").toString(), QStringLiteral("cloud"));
        QCOMPARE(o.value("provider").toString(), QStringLiteral("vorlix"));
        QCOMPARE(o.value("selected_model").toString(), QStringLiteral("auto"));
        QCOMPARE(o.value("timeout_ms").toInt(), 180000);
        // The fallbacks passed to toBool here and below are the opposite of the expected values,
        // so a missing member fails instead of passing by accident.
        QCOMPARE(o.value("agent_auto_apply_writes").toBool(false), true);
        QCOMPARE(o.value("agent_permission_mode").toString(), QStringLiteral("allow_all"));
        QCOMPARE(o.value("debug_prompt_assembly").toBool(true), false);
        QCOMPARE(o.value("signed_in").toBool(true), false);
        QCOMPARE(o.value("cloud_api_base_url").toString(), AppSettings::defaultApiBaseUrl());
        QCOMPARE(o.value("byok_allowed").toBool(false), true);
        const QJsonObject byok = o.value("byok").toObject();
        QCOMPARE(byok.value("openai").toObject().value("base_url").toString(), QStringLiteral("https://proxy.example/v1"));
        QCOMPARE(byok.value("anthropic").toObject().value("enabled").toBool(false), true);
        QCOMPARE(byok.value("google").toObject().value("enabled").toBool(true), false);
        // Matches the patch, which refuses base_url for google.
        QVERIFY(!byok.value("google").toObject().contains("base_url"));

        // A real token turns signed_in to true, but its text must not appear in the view.
        s().setAccessToken("tok-9c2e");
        const QJsonObject signedIn = s().aiConfigJson(false);
        QCOMPARE(signedIn.value("signed_in").toBool(false), true);
        QVERIFY(!QJsonDocument(signedIn).toJson().contains("tok-9c2e"));
    }
};

QTEST_MAIN(TestAiConfig)
#include "tst_ai_config.moc"
