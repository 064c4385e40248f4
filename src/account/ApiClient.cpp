#include "account/ApiClient.h"

#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "settings/UserPreferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

constexpr int kTransferTimeoutMs = 20000;

QString shortUnreachable()
{
    return ApiClient::tr("Unable to reach the server.");
}

QString version()
{
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral(VORLIX_VERSION) : v;
}

int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool unreachable(const QNetworkReply *reply, int status)
{
    return status == 0 && reply->error() != QNetworkReply::NoError;
}

QByteArray readBody(QNetworkReply *reply)
{
    // An aborted reply is closed; reading it would only warn.
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

bool is2xx(int status)
{
    return status >= 200 && status <= 299;
}

QJsonObject jsonObject(const QByteArray &body, bool *isObject)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    *isObject = doc.isObject();
    return doc.object();
}

void setBearer(QNetworkRequest *request, const QString &token)
{
    request->setRawHeader("Authorization", "Bearer " + token.toUtf8());
}

QByteArray compact(const QJsonObject &body)
{
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

struct Answer
{
    int status = 0;
    QByteArray body;
};

// The first steps of a route's reply handler: the reply goes, its status and body are
// read, and the routes that log write their line.
Answer takeAnswer(QNetworkReply *reply, const char *logMethod = nullptr)
{
    reply->deleteLater();
    Answer answer{statusOf(reply), readBody(reply)};
    if (logMethod)
        PrefRuntime::logRpc(QString::fromLatin1(logMethod), reply->url(), answer.status, answer.body.left(200));
    return answer;
}

} // namespace

ApiClient::ApiClient(AppSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<AuthResult>();
    qRegisterMetaType<ModelInfo>();
    qRegisterMetaType<ModelsResult>();
    qRegisterMetaType<PreferencesResult>();
    qRegisterMetaType<DiagnosticsResult>();
    qRegisterMetaType<ProductInboxItem>();
    qRegisterMetaType<ProductInboxResult>();
#if QT_CONFIG(ssl)
    // No certificate problem is ever ignored: the request ends and reads as unreachable.
    connect(m_network, &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &) { reply->abort(); });
#endif
}

ApiClient::~ApiClient()
{
    // Replies still in flight may finish while the manager goes; none may reach a handler
    // of a client that is half destroyed.
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        reply->disconnect(this);
    m_network->disconnect(this);
    delete m_network;
}

void ApiClient::setDefaultTransferTimeoutMs(int ms)
{
    m_presetTimeoutMs = qMax(0, ms);
}

int ApiClient::presetTimeoutMs() const
{
    return m_presetTimeoutMs;
}

QString ApiClient::baseText() const
{
    const QString base = m_settings ? m_settings->apiBaseUrl() : QString();
    // Credentials in the address never travel, in the URL or as an automatic login.
    const QUrl parsed(base, QUrl::TolerantMode);
    if (!parsed.userInfo().isEmpty())
        return parsed.adjusted(QUrl::RemoveUserInfo).toString();
    return base;
}

bool ApiClient::baseAddressAllowed(const QString &base, QString *refusal) const
{
    if (!AppSettings::isTrustedApiUrl(base)) {
        if (refusal)
            *refusal = tr("HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed.");
        return false;
    }
    const QStringList domains = m_settings ? m_settings->listPref(QStringLiteral("required_domains"))
                                           : QStringList();
    if (!domains.isEmpty()) {
        const QString host = QUrl(base, QUrl::TolerantMode).host(QUrl::FullyDecoded);
        if (!UserPreferences::hostMatchesAllowlist(host, domains)) {
            if (refusal)
                *refusal = tr("API host is not in the required domains list.");
            return false;
        }
    }
    return true;
}

bool ApiClient::prepareRequest(QNetworkRequest *request, const QString &path, QString *refusal) const
{
    const QString base = baseText();
    if (!AppSettings::isTrustedApiUrl(base))
        return baseAddressAllowed(base, refusal);

    request->setUrl(QUrl(base + path));
    // A redirect would carry the Bearer header, or a refresh token in a body, to a host
    // that was never checked.
    request->setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    if (presetTimeoutMs() > 0)
        request->setTransferTimeout(presetTimeoutMs());
    PrefRuntime::applyHttp(request, false);
    if (request->transferTimeout() <= 0)
        request->setTransferTimeout(kTransferTimeoutMs);

    const QString v = version();
    request->setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vorlix/%1").arg(v));
    request->setRawHeader("X-Vorlix-App-Version", v.toUtf8());
    const bool persian = m_settings
                         && m_settings->language().startsWith(QLatin1String("fa"), Qt::CaseInsensitive);
    request->setRawHeader("X-Vorlix-Locale", persian ? "fa" : "en");
    request->setRawHeader("X-Vorlix-OS", "linux");

    return baseAddressAllowed(base, refusal);
}

template <typename Result>
bool ApiClient::prepareOrRefuse(QNetworkRequest *request, const QString &path,
                                void (ApiClient::*signal)(const Result &))
{
    QString refusal;
    if (prepareRequest(request, path, &refusal))
        return true;
    Result refused;
    refused.error = refusal;
    emit(this->*signal)(refused);
    return false;
}

void ApiClient::postJson(const QString &path, const QJsonObject &body, AuthSignal signal)
{
    QNetworkRequest request;
    if (!prepareOrRefuse(&request, path, signal))
        return;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_network->post(request, compact(body));
    connect(reply, &QNetworkReply::finished, this, [this, reply, signal] { handleAuthReply(reply, signal); });
}

void ApiClient::getAuthorized(const QString &path, const QString &accessToken, AuthSignal signal)
{
    QNetworkRequest request;
    if (!prepareOrRefuse(&request, path, signal))
        return;
    setBearer(&request, accessToken);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, signal] { handleAuthReply(reply, signal); });
}

void ApiClient::handleAuthReply(QNetworkReply *reply, AuthSignal signal)
{
    const auto [status, body] = takeAnswer(reply);
    AuthResult result;
    if (unreachable(reply, status)) {
        result.error = tr("Unable to reach the server. Check the API address and your connection.");
    } else {
        result = signal == &ApiClient::meFinished ? parseMePayload(body, status)
                                                   : parseAuthPayload(body, status);
        result.retryAfter = extractRetryAfter(reply);
        if (!result.ok && result.error.isEmpty())
            result.error = extractErrorMessage(body, status);
    }
    emit(this->*signal)(result);
}

namespace {

AuthResult parseAccountReply(const QByteArray &body, int status, bool userForm)
{
    AuthResult result;
    result.statusCode = status;
    bool isObject = false;
    const QJsonObject object = jsonObject(body, &isObject);
    if (!isObject)
        return result;
    if (!is2xx(status)) {
        result.error = ApiClient::extractErrorMessage(body, status);
        result.errorCode = ApiClient::extractErrorCode(body);
        return result;
    }
    result.ok = true;
    QJsonObject user = object;
    if (!userForm) {
        result.accessToken = object.value(QLatin1String("access_token")).toString();
        result.refreshToken = object.value(QLatin1String("refresh_token")).toString();
        result.expiresIn = object.value(QLatin1String("expires_in")).toInt(0);
        user = object.value(QLatin1String("user")).toObject();
    }
    result.userId = user.value(QLatin1String("id")).toInt(0);
    result.email = user.value(QLatin1String("email")).toString();
    result.fullName = user.value(QLatin1String("full_name")).toString();
    result.isActive = user.value(QLatin1String("is_active")).toBool(true);
    return result;
}

} // namespace

AuthResult ApiClient::parseAuthPayload(const QByteArray &body, int status)
{
    return parseAccountReply(body, status, false);
}

AuthResult ApiClient::parseMePayload(const QByteArray &body, int status)
{
    return parseAccountReply(body, status, true);
}

QString ApiClient::extractErrorMessage(const QByteArray &body, int status)
{
    bool isObject = false;
    const QJsonObject object = jsonObject(body, &isObject);
    if (isObject) {
        const QJsonValue detail = object.value(QLatin1String("detail"));
        if (detail.isString())
            return detail.toString();
        if (detail.isObject()) {
            const QString message = detail.toObject().value(QLatin1String("message")).toString();
            if (!message.isEmpty())
                return message;
        } else if (detail.isArray() && !detail.toArray().isEmpty()) {
            const QString msg = detail.toArray().first().toObject().value(QLatin1String("msg")).toString();
            if (!msg.isEmpty())
                return msg;
        }
    }
    switch (status) {
    case 401:
        return tr("Invalid email or password.");
    case 409:
        return tr("Unable to create this account.");
    case 429:
        return tr("Too many attempts. Try again later.");
    default:
        break;
    }
    if (status <= 0)
        return tr("Unexpected server response.");
    return tr("Request failed (HTTP %1).").arg(status);
}

QString ApiClient::extractErrorCode(const QByteArray &body)
{
    bool isObject = false;
    const QJsonObject object = jsonObject(body, &isObject);
    const QJsonValue detail = object.value(QLatin1String("detail"));
    if (!isObject || !detail.isObject())
        return {};
    return detail.toObject().value(QLatin1String("code")).toString();
}

int ApiClient::extractRetryAfter(const QNetworkReply *reply)
{
    if (!reply)
        return 0;
    bool ok = false;
    const int seconds = reply->rawHeader("Retry-After").trimmed().toInt(&ok, 10);
    return ok && seconds > 0 ? seconds : 0;
}

void ApiClient::pollDesktopAuth(const QString &requestId, const QString &verifier)
{
    postJson(QStringLiteral("/api/v1/auth/desktop/poll"),
             {{QStringLiteral("uuid"), requestId}, {QStringLiteral("verifier"), verifier}},
             &ApiClient::desktopAuthPollFinished);
}

void ApiClient::refreshSession(const QString &refreshToken)
{
    postJson(QStringLiteral("/api/v1/auth/refresh"), {{QStringLiteral("refresh_token"), refreshToken}},
             &ApiClient::refreshFinished);
}

void ApiClient::logoutRemote(const QString &accessToken, const QString &refreshToken)
{
    QNetworkRequest request;
    if (!prepareRequest(&request, QStringLiteral("/api/v1/auth/logout"), nullptr)) {
        emit logoutFinished(false);
        return;
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!accessToken.isEmpty())
        setBearer(&request, accessToken);
    QJsonObject body;
    if (!refreshToken.isEmpty())
        body.insert(QStringLiteral("refresh_token"), refreshToken);
    QNetworkReply *reply = m_network->post(request, compact(body));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = statusOf(reply);
        // A redirect is not followed, and not having signed out is no success.
        emit logoutFinished(status == 200 || status == 204
                            || (reply->error() == QNetworkReply::NoError && is2xx(status)));
    });
}

void ApiClient::fetchMe(const QString &accessToken)
{
    getAuthorized(QStringLiteral("/api/v1/auth/me"), accessToken, &ApiClient::meFinished);
}

quint64 ApiClient::fetchPreferences(const QString &accessToken)
{
    QNetworkRequest request;
    if (!prepareOrRefuse(&request, QStringLiteral("/api/v1/account/preferences"), &ApiClient::preferencesFinished))
        return 0;
    setBearer(&request, accessToken);
    QNetworkReply *reply = m_network->get(request);
    const quint64 id = ++m_lastPreferencesRequest;
    connect(reply, &QNetworkReply::finished, this, [this, reply, id] {
        const auto [status, body] = takeAnswer(reply, "GET");
        PreferencesResult result;
        result.requestId = id;
        result.statusCode = status;
        bool isObject = false;
        const QJsonObject object = jsonObject(body, &isObject);
        if (unreachable(reply, result.statusCode)) {
            result.error = shortUnreachable();
        } else if (is2xx(result.statusCode) && isObject) {
            result.ok = true;
            result.preferences = object.value(QLatin1String("preferences")).toObject();
        } else {
            result.error = extractErrorMessage(body, result.statusCode);
        }
        emit preferencesFinished(result);
    });
    return id;
}

quint64 ApiClient::patchPreferences(const QString &accessToken, const QJsonObject &preferences)
{
    QNetworkRequest request;
    if (!prepareOrRefuse(&request, QStringLiteral("/api/v1/account/preferences"), &ApiClient::preferencesFinished))
        return 0;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    setBearer(&request, accessToken);
    QNetworkReply *reply = m_network->sendCustomRequest(
        request, "PATCH", compact({{QStringLiteral("preferences"), preferences}}));
    const quint64 id = ++m_lastPreferencesRequest;
    connect(reply, &QNetworkReply::finished, this, [this, reply, id] {
        const auto [status, body] = takeAnswer(reply, "PATCH");
        PreferencesResult result;
        result.requestId = id;
        result.statusCode = status;
        if (is2xx(result.statusCode)) {
            bool isObject = false;
            const QJsonObject object = jsonObject(body, &isObject);
            result.ok = isObject;
            result.preferences = object.value(QLatin1String("preferences")).toObject();
        } else {
            result.error = extractErrorMessage(body, result.statusCode);
        }
        emit preferencesFinished(result);
    });
    return id;
}

void ApiClient::pingDiagnostics()
{
    QElapsedTimer timer;
    timer.start();
    QNetworkRequest request;
    QString refusal;
    if (!prepareRequest(&request, QStringLiteral("/health"), &refusal)) {
        DiagnosticsResult refused;
        refused.message = refusal;
        emit diagnosticsFinished(refused);
        return;
    }
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, timer] {
        const auto [status, body] = takeAnswer(reply, "GET");
        DiagnosticsResult result;
        result.elapsedMs = static_cast<int>(timer.elapsed());
        result.statusCode = status;
        if (reply->error() != QNetworkReply::NoError || !is2xx(result.statusCode)) {
            const QString why = reply->errorString().isEmpty()
                                    ? extractErrorMessage(body, result.statusCode)
                                    : reply->errorString();
            result.message = tr("Diagnostics failed: %1").arg(why);
        } else {
            result.ok = true;
            result.message = tr("Reached %1 in %2 ms (HTTP %3)")
                                 .arg(reply->url().toString())
                                 .arg(result.elapsedMs)
                                 .arg(result.statusCode);
        }
        emit diagnosticsFinished(result);
    });
}

void ApiClient::fetchProductInbox(const QString &accessToken)
{
    QNetworkRequest request;
    if (!prepareOrRefuse(&request, QStringLiteral("/api/v1/notifications/inbox"), &ApiClient::productInboxFinished))
        return;
    setBearer(&request, accessToken);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        const auto [status, body] = takeAnswer(reply, "GET");
        bool isObject = false;
        const QJsonObject object = jsonObject(body, &isObject);
        ProductInboxResult result;
        if (unreachable(reply, status)) {
            result.error = shortUnreachable();
        } else if (is2xx(status) && isObject) {
            result = ProductInboxResult::fromJson(object);
            result.ok = true;
        } else {
            result.error = extractErrorMessage(body, status);
        }
        result.statusCode = status;
        emit productInboxFinished(result);
    });
}

void ApiClient::ackProductNotification(const QString &accessToken, qint64 id, const QString &event)
{
    QNetworkRequest request;
    QString refusal;
    const QString path = QStringLiteral("/api/v1/notifications/%1/ack").arg(id);
    if (!prepareRequest(&request, path, &refusal)) {
        emit productAckFinished(false, id, event, refusal);
        return;
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    setBearer(&request, accessToken);
    QNetworkReply *reply = m_network->post(request, compact({{QStringLiteral("event"), event}}));
    connect(reply, &QNetworkReply::finished, this, [this, reply, id, event] {
        const auto [status, body] = takeAnswer(reply, "POST");
        if (is2xx(status))
            emit productAckFinished(true, id, event, QString());
        else if (unreachable(reply, status))
            emit productAckFinished(false, id, event, shortUnreachable());
        else
            emit productAckFinished(false, id, event, extractErrorMessage(body, status));
    });
}

void ApiClient::fetchModels(const QString &accessToken)
{
    const QString base = baseText();
    QString refusal;
    if (!baseAddressAllowed(base, &refusal)) {
        ModelsResult refused;
        refused.error = refusal;
        emit modelsFinished(refused);
        return;
    }
    QNetworkRequest request(QUrl(base + QStringLiteral("/api/v1/models"), QUrl::TolerantMode));
    setBearer(&request, accessToken);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The frame's time-out, so a server that never answers cannot leave the list pending;
    // taken from a probe so that no other network preference reaches this request.
    QNetworkRequest probe;
    if (presetTimeoutMs() > 0)
        probe.setTransferTimeout(presetTimeoutMs());
    PrefRuntime::applyHttp(&probe, false);
    request.setTransferTimeout(probe.transferTimeout() > 0 ? probe.transferTimeout() : kTransferTimeoutMs);

    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        const auto [status, body] = takeAnswer(reply);
        ModelsResult result;
        result.statusCode = status;
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (unreachable(reply, result.statusCode)) {
            result.error = shortUnreachable();
        } else if (!is2xx(result.statusCode)) {
            result.error = extractErrorMessage(body, result.statusCode);
        } else if (!doc.isArray()) {
            result.error = tr("Invalid models response.");
        } else {
            for (const QJsonValue &entry : doc.array()) {
                const QJsonObject object = entry.toObject();
                result.models.append({object.value(QLatin1String("id")).toString(),
                                      object.value(QLatin1String("display_name")).toString(),
                                      object.value(QLatin1String("description")).toString(),
                                      object.value(QLatin1String("byok_provider")).toString()});
            }
            result.ok = true;
        }
        emit modelsFinished(result);
    });
}
