#pragma once

#include "lsp/LspRecords.h"

#include <QList>
#include <QString>

#include <initializer_list>

// One made-up diagnostic row of a scene: severity, workspace-relative path, line, message.
struct SceneDiagnostic
{
    int severity;
    const char *path;
    int line;
    const char *message;
};

// The rows as the language-server manager hands them out, under a made-up workspace root.
inline QList<LspDiagnostic> sceneDiagnostics(std::initializer_list<SceneDiagnostic> rows)
{
    QList<LspDiagnostic> out;
    for (const SceneDiagnostic &row : rows) {
        LspDiagnostic diagnostic;
        diagnostic.severity = row.severity;
        diagnostic.relativePath = QString::fromUtf8(row.path);
        diagnostic.absolutePath = QStringLiteral("/home/dev/vorlix/") + diagnostic.relativePath;
        diagnostic.line = row.line;
        diagnostic.message = QString::fromUtf8(row.message);
        out << diagnostic;
    }
    return out;
}
