#include "agent/IdeContextStore.h"

#include "settings/PrefRuntime.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

namespace {

const int kMaxRecentFiles = 24;
const int kRenderedFiles = 12;
const qsizetype kMaxCommandChars = 200;
const qsizetype kShownTerminalIdChars = 12;
const qint64 kDiskLineCountBytes = 2 * 1024 * 1024 + 1;

const QString kOpenFilesOpen = QStringLiteral("<open_and_recently_viewed_files>");
const QString kOpenFilesClose = QStringLiteral("</open_and_recently_viewed_files>");
const QString kFileLine = QStringLiteral("- %1 (total lines: %2, currently focused line: %3)");
const QString kFocusedLine = QStringLiteral("Currently focused: %1");
const QString kTerminalsHeader = QStringLiteral("Open terminals:");
const QString kTerminalLine = QStringLiteral("- %1");
const QString kTerminalCwd = QStringLiteral(" cwd=%1");
const QString kTerminalLast = QStringLiteral(" last=%1");
const QString kTerminalFocused = QStringLiteral(" (focused)");

bool endsAuthority(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')
           || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')
           || c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace();
}

// "scheme://user:pass@host/..." becomes "scheme://host/...", for every URL in the text;
// the authority is cut up to its last "@".
QString withoutUrlCredentials(const QString &text)
{
    QString out = text;
    qsizetype from = 0;
    while (true) {
        const qsizetype sep = out.indexOf(QLatin1String("://"), from);
        if (sep < 0)
            break;
        const qsizetype start = sep + 3;
        qsizetype end = start;
        while (end < out.size() && !endsAuthority(out.at(end)))
            ++end;
        const qsizetype at = out.lastIndexOf(QLatin1Char('@'), end - 1);
        if (end > start && at >= start)
            out.remove(start, at + 1 - start);
        from = start;
    }
    return out;
}

// What a terminal's last command may carry to the model and the debug dump.
QString commandForPrompt(const QString &command)
{
    return withoutUrlCredentials(PrefRuntime::redactSecrets(command)).left(kMaxCommandChars);
}

// A final line feed ends the last line rather than starting another one.
int linesFrom(qsizetype size, qsizetype feeds, bool endsWithFeed)
{
    if (size == 0)
        return 0;
    return int(qMax<qsizetype>(1, feeds + 1 - (endsWithFeed ? 1 : 0)));
}

} // namespace

IdeContextStore *IdeContextStore::instance()
{
    static IdeContextStore store;
    return &store;
}

void IdeContextStore::setWorkspaceRoot(const QString &root)
{
    QMutexLocker lock(&m_mutex);
    m_workspaceRoot = root;
}

void IdeContextStore::putFrontLocked(const QString &path)
{
    m_recentFiles.removeAll(path);
    m_recentFiles.prepend(path);
    while (m_recentFiles.size() > kMaxRecentFiles) {
        const QString dropped = m_recentFiles.takeLast();
        if (dropped != m_focusedFile && dropped != path) {
            m_lineCounts.remove(dropped);
            m_focusedLines.remove(dropped);
        }
    }
}

int IdeContextStore::focusedLineForLocked(const QString &path) const
{
    const auto it = m_focusedLines.constFind(path);
    if (it != m_focusedLines.constEnd())
        return *it;
    if (path == m_focusedFile)
        return m_focusedLine;
    return 1;
}

void IdeContextStore::fileOpened(const QString &path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    putFrontLocked(path);
    if (m_focusedFile.isEmpty())
        m_focusedFile = path;
}

void IdeContextStore::fileClosed(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_recentFiles.removeAll(path);
    m_lineCounts.remove(path);
    m_focusedLines.remove(path);
    if (path != m_focusedFile)
        return;
    m_focusedFile = m_recentFiles.isEmpty() ? QString() : m_recentFiles.first();
    m_focusedLine = m_focusedLines.value(m_focusedFile, 1);
}

void IdeContextStore::setCurrentFile(const QString &path, int line)
{
    QMutexLocker lock(&m_mutex);
    m_focusedFile = path;
    m_focusedLine = qMax(1, line);
    if (path.isEmpty())
        return;
    m_focusedLines.insert(path, m_focusedLine);
    putFrontLocked(path);
}

void IdeContextStore::setFileBufferMeta(const QString &path, int lineCount, int focusedLine)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    if (lineCount >= 0)
        m_lineCounts.insert(path, lineCount);
    if (focusedLine >= 1) {
        m_focusedLines.insert(path, focusedLine);
        if (path == m_focusedFile)
            m_focusedLine = focusedLine;
    }
    if (!m_recentFiles.contains(path))
        putFrontLocked(path);
}

void IdeContextStore::setOpenTerminals(const QStringList &ids)
{
    QMutexLocker lock(&m_mutex);
    m_openTerminals = ids;
    for (auto it = m_terminalDirs.begin(); it != m_terminalDirs.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_terminalDirs.erase(it);
    for (auto it = m_terminalCommands.begin(); it != m_terminalCommands.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_terminalCommands.erase(it);
}

void IdeContextStore::setTerminalMeta(const QString &id, const QString &directory,
                                      const QString &command)
{
    if (id.isEmpty())
        return;
    const QString shownCommand = command.isEmpty() ? QString() : commandForPrompt(command);
    QMutexLocker lock(&m_mutex);
    if (!directory.isEmpty())
        m_terminalDirs.insert(id, directory);
    if (!shownCommand.isEmpty())
        m_terminalCommands.insert(id, shownCommand);
}

void IdeContextStore::setCurrentTerminal(const QString &id)
{
    QMutexLocker lock(&m_mutex);
    m_focusedTerminal = id;
}

void IdeContextStore::setDiagnosticsSnapshot(const QList<IdeDiagnostic> &diagnostics)
{
    QMutexLocker lock(&m_mutex);
    m_diagnostics = diagnostics;
}

QString IdeContextStore::currentFile() const
{
    QMutexLocker lock(&m_mutex);
    return m_focusedFile;
}

QList<IdeOpenFile> IdeContextStore::openFiles(int limit) const
{
    QMutexLocker lock(&m_mutex);
    QList<IdeOpenFile> out;
    const qsizetype count = qMin<qsizetype>(qMax(0, limit), m_recentFiles.size());
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = m_recentFiles.at(i);
        IdeOpenFile file;
        file.path = path;
        file.relativePath = relativeTo(m_workspaceRoot, path);
        file.focusedLine = focusedLineForLocked(path);
        file.lineCount = m_lineCounts.value(path, -1);
        out.append(file);
    }
    return out;
}

QString IdeContextStore::buildXml() const
{
    struct FileRow
    {
        QString path;
        int lineCount;
        int focusedLine;
    };
    QList<FileRow> files;
    QString root;
    QString focusedFile;
    QStringList terminals;
    QString focusedTerminal;
    QHash<QString, QString> dirs;
    QHash<QString, QString> commands;
    {
        QMutexLocker lock(&m_mutex);
        if (m_recentFiles.isEmpty() && m_openTerminals.isEmpty())
            return QString();
        for (qsizetype i = 0; i < qMin<qsizetype>(kRenderedFiles, m_recentFiles.size()); ++i) {
            const QString &path = m_recentFiles.at(i);
            files.append({path, m_lineCounts.value(path, -1), focusedLineForLocked(path)});
        }
        root = m_workspaceRoot;
        focusedFile = m_focusedFile;
        terminals = m_openTerminals;
        focusedTerminal = m_focusedTerminal;
        dirs = m_terminalDirs;
        commands = m_terminalCommands;
    }

    // Disk reads happen here, after the lock is gone, so the workbench never waits on them.
    QStringList lines{kOpenFilesOpen};
    for (const FileRow &file : files) {
        const int count = file.lineCount >= 0 ? file.lineCount : countLinesOnDisk(file.path);
        lines.append(kFileLine.arg(relativeTo(root, file.path),
                                   count >= 0 ? QString::number(count)
                                              : QStringLiteral("unknown"),
                                   QString::number(qMax(1, file.focusedLine))));
    }
    if (!focusedFile.isEmpty())
        lines.append(kFocusedLine.arg(relativeTo(root, focusedFile)));
    if (!terminals.isEmpty()) {
        lines.append(kTerminalsHeader);
        for (const QString &id : terminals) {
            QString line = kTerminalLine.arg(id.left(kShownTerminalIdChars));
            const QString dir = dirs.value(id);
            if (!dir.isEmpty())
                line += kTerminalCwd.arg(dir);
            const QString command = commands.value(id);
            if (!command.isEmpty())
                line += kTerminalLast.arg(command);
            if (id == focusedTerminal)
                line += kTerminalFocused;
            lines.append(line);
        }
    }
    lines.append(kOpenFilesClose);
    return lines.join(QLatin1Char('\n'));
}

int IdeContextStore::countLinesInText(const QString &text)
{
    return linesFrom(text.size(), text.count(QLatin1Char('\n')), text.endsWith(QLatin1Char('\n')));
}

int IdeContextStore::countLinesOnDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.read(kDiskLineCountBytes);
    const qsizetype feeds = bytes.count('\n');
    // Past the cap the last line is taken as unfinished.
    if (bytes.size() >= kDiskLineCountBytes)
        return int(feeds + 1);
    return linesFrom(bytes.size(), feeds, bytes.endsWith('\n'));
}

QString IdeContextStore::toRelative(const QString &path) const
{
    QString root;
    {
        QMutexLocker lock(&m_mutex);
        root = m_workspaceRoot;
    }
    return relativeTo(root, path);
}

QString IdeContextStore::relativeTo(const QString &root, const QString &path)
{
    if (root.isEmpty())
        return path;
    // A backslash is a byte of a name, never a separator.
    const QString relative = QDir(root).relativeFilePath(path);
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")))
        return path;
    return relative;
}
