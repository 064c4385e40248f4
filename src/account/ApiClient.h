#pragma once

#include "account/AccountResults.h"
#include "account/AuthResult.h"
#include "account/ProductInbox.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class AppSettings;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Client of the cloud server's JSON account interface. Every route reports exactly once
// through its own signal: later from the reply, or before the call returns when the
// configured address is refused. Replies are broadcast: a receiver cannot tell whose
// request a reply answers. GUI thread only.
class ApiClient : public QObject
{
    Q_OBJECT
public:
    using AuthSignal = void (ApiClient::*)(const AuthResult &);

    explicit ApiClient(AppSettings *settings, QObject *parent = nullptr);
    ~ApiClient() override;

    // Fills `request` for `path` below the configured base address. False, with the
    // refusal text, when the address is not trusted or not in the required domains.
    bool prepareRequest(QNetworkRequest *request, const QString &path, QString *refusal) const;
    void postJson(const QString &path, const QJsonObject &body, AuthSignal signal);
    void getAuthorized(const QString &path, const QString &accessToken, AuthSignal signal);
    void handleAuthReply(QNetworkReply *reply, AuthSignal signal);

    static AuthResult parseAuthPayload(const QByteArray &body, int status);
    static AuthResult parseMePayload(const QByteArray &body, int status);
    static QString extractErrorMessage(const QByteArray &body, int status);
    static QString extractErrorCode(const QByteArray &body);
    static int extractRetryAfter(const QNetworkReply *reply);

    void pollDesktopAuth(const QString &requestId, const QString &verifier);
    void refreshSession(const QString &refreshToken);
    void logoutRemote(const QString &accessToken, const QString &refreshToken);
    void fetchMe(const QString &accessToken);
    // Each answers the id its preferencesFinished result will carry (0: refused at once).
    quint64 fetchPreferences(const QString &accessToken);
    quint64 patchPreferences(const QString &accessToken, const QJsonObject &preferences);
    void pingDiagnostics();
    void fetchProductInbox(const QString &accessToken);
    void ackProductNotification(const QString &accessToken, qint64 id, const QString &event);
    void fetchModels(const QString &accessToken);

    // Test hook: requests start with this transfer time-out (the network preferences keep
    // a preset one), so a stalled server ends in a test's time. 0, the default, presets
    // nothing and the frame's 20000 ms applies.
    void setDefaultTransferTimeoutMs(int ms);

signals:
    void meFinished(const AuthResult &result);
    void refreshFinished(const AuthResult &result);
    void desktopAuthPollFinished(const AuthResult &result);
    void logoutFinished(bool ok);
    void modelsFinished(const ModelsResult &result);
    void preferencesFinished(const PreferencesResult &result);
    void productInboxFinished(const ProductInboxResult &result);
    void productAckFinished(bool ok, qint64 id, const QString &event, const QString &error);
    void diagnosticsFinished(const DiagnosticsResult &result);

private:
    // prepareRequest, or the route's signal at once with the refusal text.
    template <typename Result>
    bool prepareOrRefuse(QNetworkRequest *request, const QString &path,
                         void (ApiClient::*signal)(const Result &));
    // The trust rule and the required domains, on the configured base address.
    bool baseAddressAllowed(const QString &base, QString *refusal) const;
    // The base address as text, without user information.
    QString baseText() const;
    int presetTimeoutMs() const;

    AppSettings *m_settings = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    int m_presetTimeoutMs = 0;
    quint64 m_lastPreferencesRequest = 0;
};
