#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <algorithm>

// What the language servers report, flattened. Positions are 1-based lines and 1-based
// UTF-16 columns; only the wire to a server counts from 0.

struct LspDiagnostic
{
    QString absolutePath;
    QString relativePath;
    QString message;
    QString source;
    int severity = 1;
    int line = 1;
    int column = 1;
    int endLine = 1;
    int endColumn = 1;
};

struct LspLocation
{
    QString absolutePath;
    QString uri;
    int line = 1;
    int column = 1;
    int endLine = 1;
    int endColumn = 1;
};

struct LspHoverInfo
{
    QString contents;
    bool valid = false;
};

struct LspDocumentSymbol
{
    QString name;
    QString detail;
    int kind = 0;
    int line = 1;
    int column = 1;
    int endLine = 1;
    int endColumn = 1;
    QList<LspDocumentSymbol> children;
};

struct LspWorkspaceSymbol
{
    QString name;
    QString containerName;
    QString absolutePath;
    QString relativePath;
    int kind = 0;
    int line = 1;
    int column = 1;
};

struct LspCompletionItem
{
    QString label;
    QString insertText;
    QString detail;
    QString documentation;
    QString additionalText;
    int kind = 0;
};

struct LspCodeAction
{
    QString title;
    QString kind;
    QJsonObject edit;
    bool hasEdit = false;
    QString command;
    QJsonArray arguments;
    bool hasCommand = false;
};

struct LspSignatureHelp
{
    QString label;
    QString documentation;
    QString activeParameter;
    bool valid = false;
};

// A diagnostic's severity as the word people read: 1 "Error" to 4 "Hint", anything else
// "Note". Not translated: the servers' own vocabulary.
inline QString lspSeverityWord(int severity)
{
    switch (severity) {
    case 1:
        return QStringLiteral("Error");
    case 2:
        return QStringLiteral("Warning");
    case 3:
        return QStringLiteral("Info");
    case 4:
        return QStringLiteral("Hint");
    default:
        return QStringLiteral("Note");
    }
}

// The one place where positions change numbering between the records and the wire.
namespace LspPosition {
// A server's 0-based line or character as a record's 1-based value.
inline int fromServer(int zeroBased) { return zeroBased + 1; }
// A caller's 1-based line or column as the server's 0-based value, never below 0.
inline int toServer(int oneBased) { return std::max(0, oneBased - 1); }
} // namespace LspPosition

Q_DECLARE_METATYPE(LspDiagnostic)
Q_DECLARE_METATYPE(QList<LspDiagnostic>)
