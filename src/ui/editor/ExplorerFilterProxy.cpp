/*
 * Filters and decorates the explorer's rows for a WorkspaceTreeModel source, and falls back to
 * plain QSortFilterProxyModel behaviour for another source. The setters store their input and
 * invalidate; setCutPaths and setSnapshot also build lookup tables keyed by cleaned path, which
 * data() reads while rows are painted. gitLetter answers the same question by scanning a snapshot.
 * Both ways share searchOrder and entryLetter, so a change there affects them together.
 */
#include "ui/editor/ExplorerFilterProxy.h"

#include "ui/editor/WorkspaceTreeModel.h"
#include "ui/workbench/BrandPalette.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IFileBackend.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QStyle>

namespace {

// A blank and '?' are column values that do not count as a letter.
bool isStatusLetter(QChar c)
{
    return !c.isNull() && c != QLatin1Char(' ') && c != QLatin1Char('?');
}

// The letter one entry gives, NUL for an entry without status letters.
QChar entryLetter(const GitFileEntry &entry)
{
    if (entry.conflict)
        return QLatin1Char('C');
    if (entry.untracked)
        return QLatin1Char('U');
    if (entry.indexStatus.isNull() && entry.worktreeStatus.isNull())
        return QChar();
    // The worktree side wins: index 'A' with worktree 'M' gives 'M', index 'A' with a blank
    // worktree gives 'A'. If neither is a letter but one is set, the result is 'M'.
    if (isStatusLetter(entry.worktreeStatus))
        return entry.worktreeStatus;
    if (isStatusLetter(entry.indexStatus))
        return entry.indexStatus;
    return QLatin1Char('M');
}

// The lists in the order their letters win.
QList<const QList<GitFileEntry> *> searchOrder(const GitSnapshot &snapshot)
{
    // These are pointers into the snapshot, so it has to outlive the returned list.
    return {&snapshot.conflicts, &snapshot.unstaged, &snapshot.untracked, &snapshot.staged};
}

} // namespace

QChar gitLetter(const GitSnapshot &snapshot, const QString &path)
{
    // If the first match in a list yields no letter, the search goes on with the next list.
    for (const QList<GitFileEntry> *list : searchOrder(snapshot)) {
        for (const GitFileEntry &entry : *list) {
            if (!filePathsEqual(entry.absolutePath, path))
                continue;
            const QChar letter = entryLetter(entry);
            if (!letter.isNull())
                return letter;
            break; // only the first entry of a list counts
        }
    }
    return QChar();
}

ExplorerFilterProxy::ExplorerFilterProxy(const ThemeManager *theme, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_theme(theme)
{
    // A folder stays visible when something below it matches, so that matches remain reachable.
    setRecursiveFilteringEnabled(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(false);
}

void ExplorerFilterProxy::setFilterText(const QString &text)
{
    m_filterText = text;
    invalidateFilter();
}

void ExplorerFilterProxy::setShowHidden(bool show)
{
    m_showHidden = show;
    invalidateFilter();
}

// The list is kept as given for cutPaths(), the set holds cleaned paths for lookup. The accepted
// rows stay the same, but invalidate() makes views ask for colour and font again.
void ExplorerFilterProxy::setCutPaths(const QStringList &paths)
{
    m_cutPaths = paths;
    m_cutSet.clear();
    for (const QString &path : paths)
        m_cutSet.insert(QDir::cleanPath(path));
    invalidate();
}

void ExplorerFilterProxy::setSnapshot(const GitSnapshot &snapshot)
{
    m_snapshot = snapshot;
    // Same answers as gitLetter: per list only its first entry of a path counts, and the
    // first list that gives a letter wins.
    m_letters.clear();
    for (const QList<GitFileEntry> *list : searchOrder(m_snapshot)) {
        QSet<QString> seen;
        for (const GitFileEntry &entry : *list) {
            const QString key = QDir::cleanPath(entry.absolutePath);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            // An earlier list has settled this path: an 'M' from unstaged is not replaced by an
            // 'A' from staged.
            if (m_letters.contains(key))
                continue;
            const QChar letter = entryLetter(entry);
            if (!letter.isNull())
                m_letters.insert(key, letter);
        }
    }
    invalidate();
}

QChar ExplorerFilterProxy::letterFor(const QString &path) const
{
    return m_letters.value(QDir::cleanPath(path));
}

bool ExplorerFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    auto *model = qobject_cast<WorkspaceTreeModel *>(sourceModel());
    if (!model)
        return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    const QModelIndex index = model->index(sourceRow, 0, sourceParent);
    if (!index.isValid())
        return false;
    // Accepted before the name checks; otherwise a root folder whose own name starts with a dot
    // would be filtered out.
    if (filePathsEqual(model->filePath(index), model->rootPath()))
        return true;
    const QString name = model->fileName(index);
    if (!m_showHidden) {
        if (index.data(WorkspaceTreeModel::IsHiddenRole).toBool()
            || name.startsWith(QLatin1Char('.'))
            || kExcludedNames.contains(name, Qt::CaseInsensitive))
            return false;
    }
    if (m_filterText.isEmpty())
        return true;
    return name.contains(m_filterText, Qt::CaseInsensitive);
}

QIcon ExplorerFilterProxy::rowIcon(bool folder) const
{
    QStyle *style = QApplication::style();
    const QString theme = QIcon::themeName();
    // A deleted style clears the QPointer, so the comparison fails then too and both icons are
    // fetched again.
    if (m_iconStyle != style || m_iconTheme != theme) {
        m_iconStyle = style;
        m_iconTheme = theme;
        m_folderIcon = QIcon();
        m_fileIcon = QIcon();
    }
    QIcon &icon = folder ? m_folderIcon : m_fileIcon;
    if (icon.isNull())
        icon = style->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    return icon;
}

QVariant ExplorerFilterProxy::data(const QModelIndex &index, int role) const
{
    auto *model = qobject_cast<WorkspaceTreeModel *>(sourceModel());
    if (!model || !index.isValid())
        return QSortFilterProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (role) {
    case Qt::DecorationRole:
        return rowIcon(model->isDir(source));
    case Qt::ForegroundRole: {
        const QString path = model->filePath(source);
        // A pending cut takes precedence over the git colour.
        if (m_cutSet.contains(QDir::cleanPath(path)))
            return BrandPalette::of(m_theme).textSecondary;
        const QChar letter = letterFor(path);
        if (letter.isNull())
            break;
        const BrandPalette palette = BrandPalette::of(m_theme);
        if (letter == QLatin1Char('?') || letter == QLatin1Char('U'))
            return palette.success;
        if (letter == QLatin1Char('C'))
            return palette.danger;
        return palette.accent;
    }
    case Qt::FontRole: {
        if (!m_cutSet.contains(QDir::cleanPath(model->filePath(source))))
            break;
        // The strike-out goes on top of the font the source supplies, or of the default font when
        // it supplies none.
        const QVariant base = QSortFilterProxyModel::data(index, role);
        QFont font = base.canConvert<QFont>() ? base.value<QFont>() : QFont();
        if (font.family().isEmpty())
            font = QApplication::font();
        font.setStrikeOut(true);
        return font;
    }
    case Qt::ToolTipRole: {
        const QString path = model->filePath(source);
        QString tip = FileNameBytes::shownPath(path);
        const QChar letter = letterFor(path);
        if (!letter.isNull())
            tip += QStringLiteral("\nGit: %1").arg(letter);
        return tip;
    }
    default:
        break;
    }
    return QSortFilterProxyModel::data(index, role);
}
