#pragma once

#include "lsp/LspRecords.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// Completes one request: the response's result and its error (empty on success).
using LspResponseCallback = std::function<void(const QJsonValue &result, const QJsonObject &error)>;

// One language server as a child process, JSON-RPC over Content-Length frames on its
// standard streams. Lives on the GUI thread; callbacks run synchronously and may re-enter.
class LspClient : public QObject
{
    Q_OBJECT
public:
    // Bounds on what one server message may occupy before we give up on the server.
    static constexpr qint64 MaxContentLength = 64 * 1024 * 1024;
    static constexpr qsizetype MaxHeaderLength = 64 * 1024;

    explicit LspClient(const QString &serverId, QObject *parent = nullptr);
    ~LspClient() override;

    bool start(const QString &program, const QStringList &arguments, const QString &workingDirectory,
               const QString &rootUri);
    void stop();
    bool isRunning() const;
    bool isReady() const;
    void setRequestTimeoutMs(int ms);

    void sendRequest(const QString &method, const QJsonObject &params, const LspResponseCallback &callback);
    void sendNotification(const QString &method, const QJsonObject &params);
    void reply(const QJsonValue &requestId, const QJsonValue &result);
    // Answers a server request we do not handle, so a server waiting on it goes on.
    void replyError(const QJsonValue &requestId, int code, const QString &message);

    static QString pathFromUri(const QString &uri);
    static QJsonObject positionParams(const QString &uri, int line, int character);
    // The capabilities this client declares in "initialize".
    static const QJsonObject &clientCapabilities();

    // Document notifications: dropped while not ready.
    void didOpen(const QString &uri, const QString &languageId, const QString &text, int version);
    void didChange(const QString &uri, const QString &text, int version);
    void didClose(const QString &uri);

    // Typed requests: before the handshake the callback gets "not ready" at once.
    void completion(const QString &uri, int line, int character, const LspResponseCallback &callback);
    void hover(const QString &uri, int line, int character, const LspResponseCallback &callback);
    void definition(const QString &uri, int line, int character, const LspResponseCallback &callback);
    void references(const QString &uri, int line, int character, const LspResponseCallback &callback);
    void rename(const QString &uri, int line, int character, const QString &newName,
                const LspResponseCallback &callback);
    void codeAction(const QString &uri, int startLine, int startCharacter, int endLine, int endCharacter,
                    const QJsonArray &diagnostics, const LspResponseCallback &callback);
    void formatting(const QString &uri, const LspResponseCallback &callback);
    void signatureHelp(const QString &uri, int line, int character, const LspResponseCallback &callback);
    void executeCommand(const QString &command, const QJsonArray &arguments, const LspResponseCallback &callback);
    void prepareCallHierarchy(const QString &uri, int line, int character, const LspResponseCallback &callback);
    void incomingCalls(const QJsonObject &item, const LspResponseCallback &callback);
    void outgoingCalls(const QJsonObject &item, const LspResponseCallback &callback);
    void documentSymbol(const QString &uri, const LspResponseCallback &callback);
    void workspaceSymbol(const QString &query, const LspResponseCallback &callback);

signals:
    void readyChanged(bool ready);
    void diagnosticsPublished(const QString &uri, const QList<LspDiagnostic> &diagnostics);
    void serverMessage(const QString &level, const QString &text);
    void failed(const QString &reason);
    void applyEditRequested(const QJsonObject &params, const QJsonValue &requestId);

private:
    void writeMessage(const QJsonObject &message);
    void onReadyRead();
    void onStandardError();
    void onProcessError();
    void onStartCheck();
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void failPending(const QString &message);
    void beginInitializeHandshake();
    void handleMessage(const QJsonObject &message);
    void handleDiagnostics(const QJsonObject &params);
    void failOversized();
    // Sends a typed request, or answers "not ready" at once.
    void request(const QString &method, const QJsonObject &params, const LspResponseCallback &callback);

    QString m_serverId;
    QProcess *m_process = nullptr;
    QByteArray m_readBuffer;
    quint64 m_bufferGeneration = 0; // bumped whenever stop() empties the buffer
    bool m_reading = false;
    int m_nextRequestId = 1;
    bool m_ready = false;
    bool m_stopping = false;
    bool m_initializeSent = false;
    int m_requestTimeoutMs = 15000;
    QString m_rootUri;
    QHash<int, LspResponseCallback> m_pending;
};
