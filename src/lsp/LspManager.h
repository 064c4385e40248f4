#pragma once

#include "lsp/IEditorDocument.h"
#include "lsp/LspRecords.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class IFileBackend;
class LspClient;
class QTimer;
class WorkspaceService;

// Runs the language servers of the open workspace (one client per server id), keeps the
// documents the editor declared open in sync with them, stores what they publish, answers
// typed queries and applies their workspace edits. Lives on the GUI thread.
class LspManager : public QObject
{
    Q_OBJECT
public:
    struct Spec
    {
        QString id;
        QString program;
        QStringList args;
    };

    struct OpenDoc
    {
        QString uri;
        QString languageId;
        QString serverId;
        int version = 1;
        QString text;
    };

    // The current text of one edit target, as the applier's text provider gives it.
    struct EditSource
    {
        bool ok = false;
        QString error;   // why the text could not be had
        QString text;
        bool hadByteOrderMark = false;
        bool isNew = false; // the file does not exist yet
        int version = -1;   // the open document's version, -1 when not open
    };
    using EditTextProvider = std::function<EditSource(const QString &path)>;

    // One file the applier computed: its final text and what to write back with it.
    struct EditOutput
    {
        QString path;
        QString text;
        bool hadByteOrderMark = false;
        bool isNew = false;
    };

    // The open documents' versions at one moment, by canonical path.
    using DocumentVersions = QHash<QString, int>;

    explicit LspManager(WorkspaceService *workspace, QObject *parent = nullptr);
    ~LspManager() override;

    void restartForWorkspace();
    void shutdown();
    void setRestartOnWorkspaceChange(bool on);
    void ensureServers();

    static QString languageIdForPath(const QString &path);
    static QString serverIdForLanguage(const QString &languageId);
    static QString findProgram(const QString &name);

    LspClient *clientForLanguage(const QString &languageId) const;
    bool hasReadyClientForPath(const QString &path) const;
    bool hasAnyReadyClient() const;
    void reOpenDocumentsFor(const QString &serverId);

    QString statusText() const;
    bool hasRemoteEndpoint() const;

    // Remote mode: the language servers run on a host, reached through its Local API. The
    // token is kept as given and only ever sent in the client's headers.
    void setRemoteEndpoint(const QString &host, quint16 port, const QString &token);
    void clearRemoteEndpoint();
    // Blocking POST to the host; on the manager's thread it waits in a local event loop so the
    // window keeps running. An empty object outside remote mode.
    QJsonObject remotePost(const QString &route, const QJsonObject &body, int timeoutMs);
    // POST on the thread pool; the callback runs on the manager's thread, with {"ok": false}
    // at once outside remote mode and for a reply meant for an endpoint since replaced.
    void remotePostAsync(const QString &route, const QJsonObject &body, int timeoutMs,
                         std::function<void(const QJsonObject &)> callback);
    void remoteSync(const QString &op, const QString &path, const QString &text);
    void pollRemoteSnapshot();
    void applySnapshotObject(const QJsonObject &snapshot);

    // Documents and diagnostics.
    QString canonicalDocPath(const QString &path) const;
    static QString fileUri(const QString &path);
    // Local path of a "file:" URI; anything else comes back unchanged.
    static QString pathFromUri(const QString &uri);
    bool isDocumentOpen(const QString &path) const;
    void documentOpened(const QString &path, const QString &text);
    void documentChanged(const QString &path, const QString &text);
    void documentSaved(const QString &path, const QString &text);
    void documentClosed(const QString &path);
    void flushPendingChange(const QString &canonicalPath);
    void onClientDiagnostics(const QString &serverId, const QString &uri, const QList<LspDiagnostic> &diagnostics);
    void emitDiagnosticsDebounced();
    QList<LspDiagnostic> diagnosticsFor(const QString &path) const;
    QStringList diagnosticPaths() const;
    QList<LspDiagnostic> allDiagnostics() const;

    // Typed queries: positions 1-based; the callback runs on the manager's thread.
    void requestHover(const QString &path, int line, int column, std::function<void(const LspHoverInfo &)> callback);
    void requestDefinition(const QString &path, int line, int column,
                           std::function<void(const QList<LspLocation> &)> callback);
    void requestReferences(const QString &path, int line, int column,
                           std::function<void(const QList<LspLocation> &)> callback);
    void requestCompletion(const QString &path, int line, int column,
                           std::function<void(const QList<LspCompletionItem> &)> callback);
    void requestSignatureHelp(const QString &path, int line, int column,
                              std::function<void(const LspSignatureHelp &)> callback);
    void requestCodeActions(const QString &path, int line, int column,
                            std::function<void(const QList<LspCodeAction> &)> callback);
    void requestCallHierarchy(const QString &path, int line, int column, bool incoming,
                              std::function<void(const QList<LspLocation> &)> callback);
    void requestDocumentSymbols(const QString &path, std::function<void(const QList<LspDocumentSymbol> &)> callback);
    void requestWorkspaceSymbols(const QString &query, std::function<void(const QList<LspWorkspaceSymbol> &)> callback);

    // Editors' buffers: a workspace edit of a file one holds goes into that buffer, not to disk.
    // An editor registers for its lifetime and unregisters before it is destroyed.
    void addEditorDocument(IEditorDocument *document);
    void removeEditorDocument(IEditorDocument *document);
    // Sends every change still waiting for its debounce and returns the versions the servers
    // now hold: an edit computed from here on is stale for a document whose version moved.
    DocumentVersions syncedDocumentVersions();

    // Workspace edits: every target must lie inside a workspace root; nothing is written
    // unless every target could be read, decoded and edited. Targets an editor holds are
    // edited in its buffer, and refused as stale when the buffer moved on since `syncedAt`
    // (or since its text was last sent, without one).
    bool applyWorkspaceEdit(const QJsonObject &edit, int *filesChanged = nullptr, QString *error = nullptr);
    bool applyWorkspaceEdit(const QJsonObject &edit, const DocumentVersions &syncedAt, int *filesChanged,
                            QString *error);
    bool applyWorkspaceEditPublic(const QJsonObject &edit, int *filesChanged = nullptr, QString *error = nullptr);
    void requestRename(const QString &path, int line, int column, const QString &newName,
                       std::function<void(bool ok, const QString &error, int filesChanged)> callback);
    void requestFormatDocument(const QString &path, std::function<void(bool ok, const QString &error)> callback);
    void requestExecuteCommand(const QString &path, const QString &command, const QJsonArray &arguments,
                               std::function<void(bool ok, const QString &error)> callback);

    // The applier without files: resolves, checks and edits every target in memory.
    static bool computeWorkspaceEdit(const QJsonObject &edit, const EditTextProvider &provider,
                                     const QStringList &roots, QList<EditOutput> *outputs, QString *error);
    // The text edits of one document applied to its text; the replacements made, in the
    // order made, are appended to `replacements` when given.
    static QString applyTextEdits(const QString &text, const QJsonArray &edits,
                                  QList<LspTextReplacement> *replacements = nullptr);
    // Whether a save formats `path` first: only where the project carries its own style for
    // the file's server (for clangd a ".clang-format" or "_clang-format" in the file's folder
    // or above, within its workspace root). Reads through `backend`; call off the GUI thread.
    static bool formatsOnSave(const QString &path, const QStringList &roots, IFileBackend *backend);

    // The host side: what a desktop working on this host's folder polls and asks.
    QJsonObject snapshotJson() const;
    // Runs one query and waits for it at most `timeoutMs` (at least 1000); an answer after
    // the wait ended changes nothing. On the manager's thread the wait is a nested event
    // loop; from any other thread the query starts here through a hop and only the calling
    // thread waits, giving up early once `stop` says so.
    QJsonObject invokeRequestJson(const QJsonObject &request, int timeoutMs,
                                  const std::function<bool()> &stop = {});
    // Starts the query a host request names; `answer` gets its key and value on this
    // thread. False for a method it does not know.
    bool startRequestJson(const QJsonObject &request,
                          std::function<void(const QString &, const QJsonValue &)> answer);

    // The records' wire forms.
    static QJsonObject diagnosticToJson(const LspDiagnostic &diagnostic);
    static QJsonObject locationToJson(const LspLocation &location);
    static QJsonArray locationsToJson(const QList<LspLocation> &locations);
    static QJsonObject hoverToJson(const LspHoverInfo &hover);
    static QJsonObject symbolToJson(const LspDocumentSymbol &symbol);
    static QJsonArray symbolsToJson(const QList<LspDocumentSymbol> &symbols);
    static QJsonObject workspaceSymbolToJson(const LspWorkspaceSymbol &symbol);
    // Their readers: a missing key takes the record's default, a missing end its start.
    static LspDiagnostic diagnosticFromJson(const QJsonObject &object);
    static LspLocation locationFromJson(const QJsonObject &object);
    // Entries without a path are dropped.
    static QList<LspLocation> locationsFromJson(const QJsonArray &array);
    static LspHoverInfo hoverFromJson(const QJsonObject &object);
    static LspDocumentSymbol symbolFromJson(const QJsonObject &object);
    // At most 500 entries, at every level of the tree.
    static QList<LspDocumentSymbol> symbolsFromJson(const QJsonArray &array);
    // The host's workspace-symbol form: "path" is relative, the column is always 1.
    static LspWorkspaceSymbol workspaceSymbolFromJson(const QJsonObject &object);
    static QList<LspWorkspaceSymbol> workspaceSymbolsFromJson(const QJsonArray &array);

    // Result parsers: every shape the protocol allows, flattened, positions 1-based.
    static QString markupToPlain(const QJsonValue &value);
    static LspHoverInfo parseHoverResult(const QJsonValue &result);
    static LspSignatureHelp parseSignatureHelpResult(const QJsonValue &result);
    static QList<LspDocumentSymbol> parseDocumentSymbolsResult(const QJsonValue &result);
    static LspDocumentSymbol parseDocumentSymbol(const QJsonObject &symbol);
    QList<LspWorkspaceSymbol> parseWorkspaceSymbolsResult(const QJsonValue &result) const;
    static QList<LspCompletionItem> parseCompletionResult(const QJsonValue &result);
    static QList<LspLocation> parseLocationsResult(const QJsonValue &result);
    static QList<LspCodeAction> parseCodeActionsResult(const QJsonValue &result);

signals:
    void diagnosticsChanged();
    void statusChanged();
    void filesMutated(const QStringList &paths);

private:
    // Stops the servers and starts them for the workspace again, its documents reopened.
    void restartServers();
    void setStatus(const QString &text);
    void onClientReady(const QString &serverId, bool ready);
    void onClientFailed(const QString &serverId, const QString &message);
    void onApplyEditRequested(LspClient *client, const QJsonObject &params, const QJsonValue &requestId);
    bool onManagerThread() const;
    // The open document's ready client, its pending change sent; null (with the reason) when
    // the document is not open or its server not ready.
    LspClient *flushedClientFor(const QString &path, OpenDoc *doc, QString *error = nullptr);
    bool applyWorkspaceEditHere(const QJsonObject &edit, const DocumentVersions *syncedAt, int *filesChanged,
                                QString *error);
    // The edit written to the files (or sent to the host), for targets no editor holds.
    bool applyWorkspaceEditToFiles(const QJsonObject &edit, int *filesChanged, QString *error);
    QList<IEditorDocument *> editorsHolding(const QString &canonicalPath) const;
    EditSource editSourceFor(const QString &path) const;
    void sendNextRemoteSync();

    WorkspaceService *m_workspace = nullptr;
    QMap<QString, LspClient *> m_clients;
    QMap<QString, OpenDoc> m_docs;
    QMap<QString, QList<LspDiagnostic>> m_diagnostics;
    QHash<QString, QTimer *> m_changeTimers;
    QHash<QString, int> m_restartCounts;
    QString m_status;
    bool m_restartOnWorkspaceChange = true;
    // Raised by each restart asked for from outside: a workspace change's restart still
    // waiting then is already served by it and is dropped.
    quint64 m_restartGeneration = 0;
    QTimer *m_snapshotPollTimer = nullptr;
    QTimer *m_diagnosticsTimer = nullptr;
    bool m_snapshotPollInFlight = false;
    QStringList m_remoteReadyServers;
    QString m_remoteHost;
    QString m_remoteToken;
    unsigned short m_remotePort = 0;
    // Bumped by every endpoint change: a reply started under another generation is stale.
    quint64 m_remoteGeneration = 0;
    // Syncs go out one at a time, so the host sees a document's operations in their order.
    QList<QJsonObject> m_remoteSyncQueue;
    bool m_remoteSyncInFlight = false;
    // Execute-command requests awaiting their answer, per client: while one does, the
    // server's own edit requests are applied.
    QHash<LspClient *, int> m_commandsInFlight;
    // The versions synced when the latest of those commands was sent.
    QHash<LspClient *, DocumentVersions> m_commandVersions;
    QList<IEditorDocument *> m_editorDocuments;
};
