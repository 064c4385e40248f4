#pragma once

#include "lsp/LspRecords.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

class WorkspaceService;

// Runs the language servers of the open workspace. None is started yet; the result parsers
// that turn server replies into records are in place.
class LspManager : public QObject
{
    Q_OBJECT
public:
    explicit LspManager(WorkspaceService *workspace, QObject *parent = nullptr);

    void restartForWorkspace();

    // Local path of a "file:" URI; anything else comes back unchanged.
    static QString pathFromUri(const QString &uri);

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

private:
    WorkspaceService *m_workspace = nullptr;
};
