// The problems of the open files as the agent is told them: severities and the lints block.

#include "agent/IdeContextStore.h"

#include "lsp/LspRecords.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

// Files past the twelve most recent get no lints, however severe their problems are.
const int kLintFiles = 12;
const int kMaxRows = 24;
const int kMaxRowsPerFile = 6;
const qsizetype kMaxMessageChars = 160;
// 157 characters and three dots give exactly the 160 of kMaxMessageChars, so the two change
// together.
const qsizetype kCutMessageChars = 157;
// Severities below 1 are not LSP values; they sort after everything else.
const int kUnknownSeveritySort = 9;

const QString kLintsOpen = QStringLiteral("<linter_errors>");
const QString kLintsIntro = QStringLiteral(
    "Diagnostics for currently open editors (capped). Prefer fixing errors you introduced.");
const QString kLintsClose = QStringLiteral("</linter_errors>");
// All five values go in through one arg call, so a %1 inside a path or message stays as it is.
const QString kLintRow = QStringLiteral("%1:%2:%3: %4: %5");

struct Row
{
    // Index in the recent files, 0 for the most recent.
    int fileRank;
    int sortSeverity;
    QString text;
};

QString rowFileKey(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon > 0 ? text.left(colon) : text;
}

} // namespace

QString IdeContextStore::severityLabel(int severity)
{
    return lspSeverityWord(severity);
}

QString IdeContextStore::buildLintsXml() const
{
    QList<IdeDiagnostic> diagnostics;
    QStringList recent;
    QString root;
    {
        // The lock covers just the copies. relativeTo gets the copied root, so the rest of the
        // method reads no member.
        QMutexLocker lock(&m_mutex);
        if (m_diagnostics.isEmpty() || m_recentFiles.isEmpty())
            return QString();
        diagnostics = m_diagnostics;
        recent = m_recentFiles.mid(0, kLintFiles);
        root = m_workspaceRoot;
    }

    QHash<QString, int> rank;
    for (int i = 0; i < recent.size(); ++i)
        rank.insert(recent.at(i), i);

    QList<Row> rows;
    for (const IdeDiagnostic &d : diagnostics) {
        const auto fileRank = rank.constFind(d.path);
        if (fileRank == rank.constEnd())
            continue;
        // simplified turns line breaks into spaces, which keeps a diagnostic on one row.
        QString message = d.message.simplified();
        if (message.isEmpty())
            continue;
        if (message.size() > kMaxMessageChars)
            message = message.left(kCutMessageChars) + QLatin1String("...");
        const QString shown = d.relativePath.isEmpty() ? relativeTo(root, d.path) : d.relativePath;
        rows.append({*fileRank, d.severity < 1 ? kUnknownSeveritySort : d.severity,
                     kLintRow.arg(shown, QString::number(qMax(1, d.line)),
                                  QString::number(qMax(1, d.column)),
                                  severityLabel(d.severity), message)});
    }
    // Severity goes before recency: an error in the file of rank 5 comes before a warning in the
    // file of rank 0. Equal rows keep their order from the snapshot, which needs the stable sort.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.sortSeverity != b.sortSeverity)
            return a.sortSeverity < b.sortSeverity;
        return a.fileRank < b.fileRank;
    });

    QStringList kept;
    QHash<QString, int> perFile;
    // Since the rows are sorted, the limit of 24 cuts off the least severe ones. A row over its
    // count is skipped without ending the loop, so later rows can still fill the list.
    for (const Row &row : rows) {
        if (kept.size() >= kMaxRows)
            break;
        int &count = perFile[rowFileKey(row.text)];
        if (count >= kMaxRowsPerFile)
            continue;
        ++count;
        kept.append(row.text);
    }
    if (kept.isEmpty())
        return QString();
    return (QStringList{kLintsOpen, kLintsIntro} + kept + QStringList{kLintsClose})
        .join(QLatin1Char('\n'));
}
