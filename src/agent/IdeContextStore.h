#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

// One open editor file as the prompt sees it.
struct IdeOpenFile
{
    QString path;
    QString relativePath;
    int focusedLine = 1;
    int lineCount = -1; // -1: no buffer line count known
};

// One language-server diagnostic of an open file (severity: 1 error .. 4 hint).
struct IdeDiagnostic
{
    QString path;
    QString relativePath; // shown instead of `path` when not empty
    QString message;
    int severity = 1;
    int line = 1;
    int column = 1;
};

// What the user has open in the workbench (files, focus, line counts, terminals and their
// last commands, diagnostics), rendered for the prompt. Written by the GUI thread and the
// agent's shell tool threads, read by the prompt assembler on workers. One per process.
class IdeContextStore
{
public:
    static IdeContextStore *instance();

    void setWorkspaceRoot(const QString &root);

    void fileOpened(const QString &path);
    void fileClosed(const QString &path);
    // An empty path clears the focus.
    void setCurrentFile(const QString &path, int line);
    // A negative line count or a focused line below 1 leaves that value alone.
    void setFileBufferMeta(const QString &path, int lineCount, int focusedLine);

    void setOpenTerminals(const QStringList &ids);
    // The command is stored with secrets and URL credentials removed, cut to 200 characters.
    // Empty values keep the stored ones.
    void setTerminalMeta(const QString &id, const QString &directory, const QString &command);
    void setCurrentTerminal(const QString &id);

    void setDiagnosticsSnapshot(const QList<IdeDiagnostic> &diagnostics);

    QString currentFile() const;
    // The most recent files first, at most `limit`.
    QList<IdeOpenFile> openFiles(int limit) const;

    // The open_and_recently_viewed_files section, or empty text when nothing is open.
    QString buildXml() const;
    // The linter_errors section, or empty text.
    QString buildLintsXml() const;
    static QString severityLabel(int severity);

    static int countLinesInText(const QString &text);
    // -1 when the file cannot be opened; reads at most 2 MiB and one byte.
    static int countLinesOnDisk(const QString &path);

    QString toRelative(const QString &path) const;
    // Relative to `root` with "/" separators; unchanged without a root or outside it.
    static QString relativeTo(const QString &root, const QString &path);

private:
    IdeContextStore() = default;
    // Both with the lock held.
    void putFrontLocked(const QString &path);
    int focusedLineForLocked(const QString &path) const;

    mutable QMutex m_mutex;
    QString m_workspaceRoot;
    QString m_focusedFile;
    int m_focusedLine = 1;
    QStringList m_recentFiles;
    QHash<QString, int> m_lineCounts;
    QHash<QString, int> m_focusedLines;
    QStringList m_openTerminals;
    QString m_focusedTerminal;
    QHash<QString, QString> m_terminalDirs;
    QHash<QString, QString> m_terminalCommands;
    QList<IdeDiagnostic> m_diagnostics;
};
