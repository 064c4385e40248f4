// The texts and the retry judgement of a failed chat turn: pure tables.
#include "ui/chat/ChatErrorMessages.h"

#include <QtTest>

namespace {

// Expected texts used by more than one row. They are written out in full, so a change of wording
// has to be made here as well; the newline parts the headline from the advice.
const QString kSignIn = QStringLiteral("Sign in required.\nOpen Account and sign in to Vorlix, then retry.");
const QString kProvider = QStringLiteral("The AI provider is temporarily unavailable.\nWait a moment "
                                         "and retry. If it keeps failing, try another model.");
const QString kTimedOut = QStringLiteral("The model request timed out.\nRetry the turn, or try a "
                                         "smaller prompt / different model.");
const QString kByok = QStringLiteral("Bring-your-own-key could not be used for this model.\nCheck "
                                     "Settings → Agents → API keys, or pick a cloud model.");

} // namespace

// Both tests are table-driven: QtTest pairs each slot with the one of the same name ending in
// _data and runs it once per row. The functions under test are called with plain strings, so rows
// do not depend on one another or on their order.
class TestChatErrors : public QObject
{
    Q_OBJECT
private slots:
    // The isNull column is needed because Qt treats a null and an empty QString as equal, so the
    // text column alone could not tell them apart.
    void format_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNull");

        // Each row of the table once.
        QTest::newRow("auth_required") << "auth_required" << "x" << kSignIn << false;
        // The sign-in codes share one text and ignore the message: the row above passes "x" and it
        // does not appear.
        QTest::newRow("invalid_refresh") << "invalid_refresh" << "" << kSignIn << false;
        QTest::newRow("inactive") << "inactive" << "" << kSignIn << false;
        QTest::newRow("model_disabled")
            << "model_disabled" << ""
            << "This model is disabled in your account preferences.\nEnable it under Settings → "
               "Models, or clear the enabled-models list."
            << false;
        // Kept in a local because two codes must give exactly the same text; the offline, cloud
        // and busy texts below are shared in the same way.
        const QString unavailable = QStringLiteral(
            "The selected model is unavailable.\nChoose another model from the chat model picker.");
        QTest::newRow("model_required") << "model_required" << "" << unavailable << false;
        QTest::newRow("model_not_found") << "model_not_found" << "" << unavailable << false;
        const QString offline = QStringLiteral("No internet connection.\nYour account session is "
                                               "still saved locally. Reconnect and retry the turn.");
        QTest::newRow("model_network_error") << "model_network_error" << "" << offline << false;
        QTest::newRow("offline") << "offline" << "" << offline << false;
        QTest::newRow("network_error") << "network_error" << "" << offline << false;
        const QString cloud = QStringLiteral(
            "Cloud API is not configured.\nCheck the Vorlix server URL in settings, then retry.");
        QTest::newRow("cloud_api_required") << "cloud_api_required" << "" << cloud << false;
        QTest::newRow("ai_settings_missing") << "ai_settings_missing" << "" << cloud << false;
        QTest::newRow("upstream_unavailable") << "upstream_unavailable" << "" << kProvider << false;
        QTest::newRow("provider_unavailable") << "provider_unavailable" << "" << kProvider << false;
        QTest::newRow("provider_misconfigured") << "provider_misconfigured" << "" << kProvider << false;
        const QString busy = QStringLiteral("Too many requests right now.\nWait a few seconds and retry.");
        QTest::newRow("rate_limited") << "rate_limited" << "" << busy << false;
        QTest::newRow("model_busy") << "model_busy" << "" << busy << false;
        QTest::newRow("model_timeout") << "model_timeout" << "" << kTimedOut << false;
        QTest::newRow("timeout") << "timeout" << "" << kTimedOut << false;
        // The raw message is dropped here, unlike in the byok rows that follow.
        QTest::newRow("byok_removed")
            << "byok_removed" << "raw"
            << "Direct OpenAI provider mode is not supported.\nUse Settings → Agents → Bring your "
               "own key (proxy through Vorlix cloud)."
            << false;
        // For this code a message replaces the fixed text. It is trimmed, but its capitals stay as
        // they were.
        QTest::newRow("byok_invalid with message") << "byok_invalid" << "  Key Rejected  " << "Key Rejected" << false;
        // A single space counts as no message, so the fixed text is used.
        QTest::newRow("byok_provider_mismatch blank") << "byok_provider_mismatch" << " " << kByok << false;
        QTest::newRow("byok_not_supported blank") << "byok_not_supported" << "" << kByok << false;
        // Both spellings are accepted, and a message such as "boom" is not shown.
        QTest::newRow("cancelled") << "cancelled" << "boom" << "Agent stopped." << false;
        QTest::newRow("canceled") << "canceled" << "" << "Agent stopped." << false;
        // The result is null even though a message is given, so a caller can tell "no text for
        // this code" from an ordinary one.
        QTest::newRow("permission_requires_ask") << "permission_requires_ask" << "m" << "" << true;
        QTest::newRow("smart_mode_blocked") << "smart_mode_blocked" << "" << "" << true;
        // Unlike the two codes above, a denial does produce text: the trimmed message, or a fixed
        // sentence when that is blank.
        QTest::newRow("permission_denied with message")
            << "permission_denied" << "  User rejected the write  " << "User rejected the write" << false;
        QTest::newRow("permission_denied blank") << "permission_denied" << "  " << "The tool was rejected." << false;

        // The edge cases.
        QTest::newRow("both empty")
            << "" << "" << "Something went wrong. Retry the turn, or check Account and Settings." << false;
        // The code is trimmed and lower-cased before the lookup, so " Auth_Required " finds
        // auth_required.
        QTest::newRow("mixed case, padded code") << " Auth_Required " << "" << kSignIn << false;
        // This code says too little by itself, so the message decides: a 401 asks for sign-in, a
        // failed stream gives the provider text, and anything else falls to the general wording.
        QTest::newRow("http error, 401") << "model_http_error" << "HTTP 401 Unauthorized" << kSignIn << false;
        QTest::newRow("http error, stream failed") << "model_http_error" << "Stream failed: eof" << kProvider << false;
        QTest::newRow("http error, other message")
            << "model_http_error" << "Bad gateway" << "Something went wrong: Bad gateway" << false;
        QTest::newRow("http error, no message")
            << "model_http_error" << "" << "Something went wrong (model_http_error)." << false;
        // With no code, the message is searched for known phrases; the next row shows that its
        // case does not matter.
        QTest::newRow("empty code, no providers") << "" << "No providers found" << kProvider << false;
        QTest::newRow("empty code, upstream outage") << "" << "an UPSTREAM OUTAGE" << kProvider << false;
        // The message here mentions 401, which would mean sign-in under model_http_error, but a
        // listed code is settled first.
        QTest::newRow("a code wins over the message") << "timeout" << "got http 401" << kTimedOut << false;
        // An unlisted code is left out of the text when there is a message; without one, as in the
        // next row, the code is shown in lower case.
        QTest::newRow("unlisted code, message") << "weird_code" << "  Boom  " << "Something went wrong: Boom" << false;
        QTest::newRow("unlisted code, no message")
            << "Weird_Code" << "" << "Something went wrong (weird_code)." << false;
        // Has no text of its own, unlike smart_mode_blocked, which gives null.
        QTest::newRow("mode_blocked falls through")
            << "mode_blocked" << "" << "Something went wrong (mode_blocked)." << false;
        // A placeholder in the message is kept as it is.
        QTest::newRow("message with %1") << "x" << "bad %1 value" << "Something went wrong: bad %1 value" << false;
    }

    void format()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, text);
        QFETCH(bool, isNull);
        const QString got = ChatErrorMessages::format(code, message);
        QCOMPARE(got, text);
        // Tells a null result from an empty one, which the compare above lets pass as equal.
        QCOMPARE(got.isNull(), isNull);
    }

    // The rows fix an order of precedence: certain codes are never retried, then any sign of
    // cancelling rules a retry out, and only then do hints of a passing failure allow one. With no
    // hint the answer is no.
    void isAutoRetryable_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retry");
        QTest::newRow("both empty") << "" << "" << false;
        // The message alone would speak for a retry, but the code forbids it.
        QTest::newRow("never-retry list wins") << "auth_required" << "network timeout" << false;
        // The code is trimmed and lower-cased here too, so the 503 in the message does not help.
        QTest::newRow("never-retry, padded and cased") << " Model_HTTP_Error " << "503" << false;
        QTest::newRow("mode_blocked") << "mode_blocked" << "timeout" << false;
        QTest::newRow("connection reset") << "" << "Connection reset by peer" << true;
        // "cancel" outweighs "timeout" when both occur in the message; the next row shows the same
        // when it occurs only in the code.
        QTest::newRow("cancel before timeout") << "" << "Request cancelled after timeout" << false;
        QTest::newRow("cancel in the code") << "user_cancel" << "timeout" << false;
        // Hints are matched as substrings, not whole words: "generate" contains "rate", and that
        // is enough for a retry.
        QTest::newRow("generate contains rate") << "" << "could not generate" << true;
        // The code is searched as well as the message, so an empty message can still lead to a
        // retry.
        QTest::newRow("code takes part") << "stream_error" << "" << true;
        QTest::newRow("529") << "" << "status 529" << true;
        QTest::newRow("model_busy, no message") << "model_busy" << "" << true;
        QTest::newRow("upstream_unavailable") << "upstream_unavailable" << "" << true;
        QTest::newRow("model_timeout") << "model_timeout" << "" << true;
        QTest::newRow("rate_limited") << "rate_limited" << "" << true;
        QTest::newRow("message in upper case") << "" << "OVERLOADED" << true;
        // Neither the code nor the message contains a hint, so the turn is not retried.
        QTest::newRow("plain failure") << "tool_failed" << "bad input" << false;
    }

    void isAutoRetryable()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, retry);
        QCOMPARE(ChatErrorMessages::isAutoRetryable(code, message), retry);
    }
};

// Only string functions are tested, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestChatErrors)

#include "tst_chaterrors.moc"
