#pragma once

#include "git/GitSnapshot.h"

#include <QChar>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

class QStyle;
class ThemeManager;

// Repository folders hidden together with hidden files.
inline const QStringList kExcludedNames{QStringLiteral(".git"), QStringLiteral(".svn"),
                                        QStringLiteral(".hg")};

// The git status letter of `path` in `snapshot`, NUL when it has none. Conflicts are
// searched first, then unstaged, untracked and staged entries.
QChar gitLetter(const GitSnapshot &snapshot, const QString &path);

// The explorer's view of the tree model: hides hidden and excluded names, filters by name,
// and colours rows by git status and pending cut. It never sorts.
class ExplorerFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    // Rows are coloured in the palette of `theme` (dark without one).
    explicit ExplorerFilterProxy(const ThemeManager *theme, QObject *parent = nullptr);

    QString filterText() const { return m_filterText; }
    bool showHidden() const { return m_showHidden; }
    QStringList cutPaths() const { return m_cutPaths; }
    GitSnapshot snapshot() const { return m_snapshot; }

    // Each write re-filters or re-decorates the rows; the base's invalidate calls are
    // protected in this Qt.
    void setFilterText(const QString &text);
    void setShowHidden(bool show);
    void setCutPaths(const QStringList &paths);
    void setSnapshot(const GitSnapshot &snapshot);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QChar letterFor(const QString &path) const;
    // The application style's folder or file icon, kept while that style and icon theme
    // stay: the style reads every size of them from images on each request.
    QIcon rowIcon(bool folder) const;

    const ThemeManager *m_theme = nullptr;
    QString m_filterText;
    bool m_showHidden = false;
    QStringList m_cutPaths;
    GitSnapshot m_snapshot;
    // Built once per write so painting a row looks its path up instead of scanning lists.
    QHash<QString, QChar> m_letters;
    QSet<QString> m_cutSet;
    mutable QPointer<QStyle> m_iconStyle;
    mutable QString m_iconTheme;
    mutable QIcon m_folderIcon;
    mutable QIcon m_fileIcon;
};
