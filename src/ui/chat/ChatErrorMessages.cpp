/*
 * Turns the error code and message of a failed turn into text for the user, and decides whether
 * the turn may be repeated without asking. Both functions trim and lower-case the code first, and
 * both read the message when the code says too little. Specific codes are tested before the
 * general fallbacks, so the order of the tests is part of the result. No state is kept between
 * calls.
 */
#include "ui/chat/ChatErrorMessages.h"

#include <QSet>

#include <initializer_list>

namespace {

// The comparison is case-sensitive, so the needles are written in lower case and callers pass
// lowered text.
bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// Compares the whole code, unlike containsAny, so "timeout" does not match "model_timeout" and
// both have to be listed.
bool isOneOf(const QString &code, std::initializer_list<const char *> codes)
{
    for (const char *c : codes) {
        if (code == QLatin1String(c))
            return true;
    }
    return false;
}

} // namespace

QString ChatErrorMessages::format(const QString &errorCode, const QString &message)
{
    const QString c = errorCode.trimmed().toLower();
    const QString m = message.trimmed().toLower();
    QString n = c;
    // A missing or generic code is refined from the message: an empty code with "HTTP 401
    // Unauthorized" becomes "auth_required". A more specific code is left alone, whatever the
    // message says.
    if (n.isEmpty() || n == QLatin1String("model_http_error")) {
        if (m.contains(QLatin1String("http 401")))
            n = QStringLiteral("auth_required");
        else if (containsAny(m, {"stream failed", "no providers found", "upstream outage"}))
            n = QStringLiteral("upstream_unavailable");
    }
    // Kept in its original case, because this copy may be shown to the user; the lowered one is
    // for matching.
    const QString t = message.trimmed();

    if (isOneOf(n, {"auth_required", "invalid_refresh", "inactive"}))
        return tr("Sign in required.\nOpen Account and sign in to Vorlix, then retry.");
    if (n == QLatin1String("model_disabled"))
        return tr("This model is disabled in your account preferences.\nEnable it under "
                      "Settings → Models, or clear the enabled-models list.");
    if (isOneOf(n, {"model_required", "model_not_found"}))
        return tr("The selected model is unavailable.\nChoose another model from the chat "
                      "model picker.");
    if (isOneOf(n, {"model_network_error", "offline", "network_error"}))
        return tr("No internet connection.\nYour account session is still saved locally. "
                      "Reconnect and retry the turn.");
    if (isOneOf(n, {"cloud_api_required", "ai_settings_missing"}))
        return tr("Cloud API is not configured.\nCheck the Vorlix server URL in settings, "
                      "then retry.");
    if (isOneOf(n, {"upstream_unavailable", "provider_unavailable", "provider_misconfigured"}))
        return tr("The AI provider is temporarily unavailable.\nWait a moment and retry. If "
                      "it keeps failing, try another model.");
    if (isOneOf(n, {"rate_limited", "model_busy"}))
        return tr("Too many requests right now.\nWait a few seconds and retry.");
    if (isOneOf(n, {"model_timeout", "timeout"}))
        return tr("The model request timed out.\nRetry the turn, or try a smaller prompt / "
                      "different model.");
    if (n == QLatin1String("byok_removed"))
        return tr("Direct OpenAI provider mode is not supported.\nUse Settings → Agents → "
                      "Bring your own key (proxy through Vorlix cloud).");
    if (isOneOf(n, {"byok_invalid", "byok_provider_mismatch", "byok_not_supported"})) {
        // For these codes a supplied message is shown as it is, and the general advice is used
        // only when there is none.
        if (!t.isEmpty())
            return t;
        return tr("Bring-your-own-key could not be used for this model.\nCheck Settings → "
                      "Agents → API keys, or pick a cloud model.");
    }
    if (isOneOf(n, {"cancelled", "canceled"}))
        return tr("Agent stopped.");
    if (isOneOf(n, {"permission_requires_ask", "smart_mode_blocked"}))
        return QString();
    if (n == QLatin1String("permission_denied"))
        return t.isEmpty() ? tr("The tool was rejected.") : t;

    // Codes without a text of their own end here. The message is preferred over the code: "Disk
    // full" gives "Something went wrong: Disk full", while an empty message with code "x_failed"
    // gives "Something went wrong (x_failed)."
    if (!t.isEmpty())
        return tr("Something went wrong: %1").arg(t);
    if (!n.isEmpty())
        return tr("Something went wrong (%1).").arg(n);
    return tr("Something went wrong. Retry the turn, or check Account and Settings.");
}

// Exact codes that rule a retry out come first, then signs of cancelling, then words that point to
// a passing failure. What matches none of these is not retried.
bool ChatErrorMessages::isAutoRetryable(const QString &errorCode, const QString &message)
{
    static const QSet<QString> kNonRetryable{
        QStringLiteral("model_disabled"),   QStringLiteral("model_not_found"),
        QStringLiteral("model_required"),   QStringLiteral("auth_required"),
        QStringLiteral("inactive"),         QStringLiteral("byok_removed"),
        QStringLiteral("byok_invalid"),     QStringLiteral("byok_provider_mismatch"),
        QStringLiteral("byok_not_supported"), QStringLiteral("cancelled"),
        QStringLiteral("canceled"),         QStringLiteral("permission_requires_ask"),
        QStringLiteral("smart_mode_blocked"), QStringLiteral("permission_denied"),
        QStringLiteral("mode_blocked"),     QStringLiteral("model_http_error"),
    };
    const QString c = errorCode.trimmed().toLower();
    // Tested before the message, so "model_not_found" is not retried even if its message mentions
    // the network.
    if (kNonRetryable.contains(c))
        return false;
    // Code and message are joined so that a hint in either one counts.
    const QString s = (c + QLatin1Char(' ') + message).toLower();
    // Must precede the hints below: "Request cancelled, connection closed" contains "connection"
    // but was stopped on purpose.
    if (s.contains(QLatin1String("cancel")))
        return false;
    if (containsAny(s, {"timeout", "network", "rate", "overload", "unavailable", "connection",
                        "stream", "reset", "eof", "502", "503", "529"}))
        return true;
    // Three of these codes already match a hint word above, such as "rate" in "rate_limited";
    // "model_busy" contains none and depends on this line.
    return isOneOf(c, {"upstream_unavailable", "model_timeout", "model_busy", "rate_limited"});
}
