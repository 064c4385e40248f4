#pragma once

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "git/GitService.h"
#include "support/GitTestRepo.h"
#include "ui/scm/SourceControlWidget.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

// The view's services as the running test application has them.
inline ScmServices appScmServices()
{
    return ScmServices::from(UiTestKit::app()->windowServices());
}

// The view's parts, as the tests read them.
class SourceControlTestAccess
{
public:
    static int rebuildRuns(const SourceControlWidget &view) { return view.m_rebuildRuns; }
    static const GitSnapshot &snapshot(const SourceControlWidget &view) { return view.m_snapshot; }
    static QToolButton *branchButton(const SourceControlWidget &view) { return view.m_branchButton; }
    static QToolButton *syncButton(const SourceControlWidget &view) { return view.m_syncButton; }
    static QToolButton *refreshButton(const SourceControlWidget &view) { return view.m_refreshButton; }
    static QToolButton *moreButton(const SourceControlWidget &view) { return view.m_moreButton; }
    static QLabel *syncSummary(const SourceControlWidget &view) { return view.m_syncSummary; }
    static QPlainTextEdit *commitEdit(const SourceControlWidget &view) { return view.m_commitEdit; }
    static QPushButton *commitButton(const SourceControlWidget &view) { return view.m_commitButton; }
    static QToolButton *commitMenuButton(const SourceControlWidget &view) { return view.m_commitMenuButton; }
    static QWidget *commitRow(const SourceControlWidget &view) { return view.m_commitRow; }
    static QLabel *hint(const SourceControlWidget &view) { return view.m_hint; }
    static QToolButton *hintDetailsToggle(const SourceControlWidget &view) { return view.m_hintDetailsToggle; }
    static QLabel *hintDetails(const SourceControlWidget &view) { return view.m_hintDetails; }
    static QWidget *emptyPanel(const SourceControlWidget &view) { return view.m_emptyPanel; }
    static QLabel *emptyLabel(const SourceControlWidget &view) { return view.m_emptyLabel; }
    static QPushButton *primaryButton(const SourceControlWidget &view) { return view.m_primaryButton; }
    static QScrollArea *listScroll(const SourceControlWidget &view) { return view.m_listScroll; }
    static QWidget *listHost(const SourceControlWidget &view) { return view.m_listHost; }
    static QVBoxLayout *listLayout(const SourceControlWidget &view) { return view.m_listLayout; }
    static const QList<FileChangeRecord> &changes(const SourceControlWidget &view) { return view.m_agentChanges; }
    static void openGitDiff(SourceControlWidget &view, const GitFileEntry &entry, DiffDocument::Kind kind)
    {
        view.openGitDiff(entry, kind);
    }
    static void showCommitDetails(SourceControlWidget &view, const GitCommitInfo &commit)
    {
        view.showCommitDetails(commit);
    }
};

namespace ScmTestKit {

using Access = SourceControlTestAccess;

// Git under a repository's refresh can be slow on a loaded machine.
constexpr int kSettleMs = 20000;

inline QString shown(const QWidget *widget, const QWidget *view, const QString &text)
{
    return widget->isVisibleTo(view) ? text : QStringLiteral("hidden");
}

// One line per part of the chrome, so a wait for a state prints what differs.
inline QStringList describe(const SourceControlWidget &view)
{
    QToolButton *branch = Access::branchButton(view);
    return {
        QStringLiteral("branch=%1%2").arg(branch->text(), branch->isEnabled() ? QString() : QStringLiteral(" (disabled)")),
        QStringLiteral("sync=") + shown(Access::syncButton(view), &view, Access::syncButton(view)->text()),
        QStringLiteral("summary=") + shown(Access::syncSummary(view), &view, Access::syncSummary(view)->text()),
        QStringLiteral("empty=") + shown(Access::emptyLabel(view), &view, Access::emptyLabel(view)->text()),
        QStringLiteral("primary=") + shown(Access::primaryButton(view), &view, Access::primaryButton(view)->text()),
        QStringLiteral("list=") + shown(Access::listScroll(view), &view, QStringLiteral("shown")),
        QStringLiteral("commitEdit=") + shown(Access::commitEdit(view), &view, QStringLiteral("shown")),
        QStringLiteral("commitRow=") + shown(Access::commitRow(view), &view, QStringLiteral("shown")),
    };
}

// The canonical path of a fresh folder under `base`.
inline QString folder(const QString &base, const QString &name)
{
    const QString path = QDir(base).filePath(name);
    QDir().mkpath(path);
    return QDir(path).canonicalPath();
}

// Opens `dir` as the workspace. The files a test itself makes as the application would (a
// ".gitignore" from "Add to .gitignore", caches in ".vorlix/") are kept out of its status,
// so the tests' counts stay exact; so is the temporary file a write goes through, which the
// application's own exclude rules cover only once its upkeep has run.
inline bool open(const QString &dir)
{
    if (QFileInfo(dir + QStringLiteral("/.git")).isDir()) {
        QDir().mkpath(dir + QStringLiteral("/.git/info"));
        QFile exclude(dir + QStringLiteral("/.git/info/exclude"));
        if (!exclude.open(QIODevice::Append) || exclude.write("/.vorlix/\n/.gitignore\n.vorlix-*.tmp\n") < 0)
            return false;
    }
    return UiTestKit::app()->workspaceService()->open(dir).ok;
}

inline void closeWorkspace()
{
    UiTestKit::app()->workspaceService()->close();
}

// The chrome has been drawn from a repository's snapshot (rebuilds follow snapshots on the
// next turn of the event loop).
inline bool showsRepository(const SourceControlWidget &view)
{
    return Access::snapshot(view).isRepo && Access::commitRow(view)->isVisibleTo(&view)
        && Access::commitEdit(view)->isEnabled();
}

// The sections the list shows now, top first.
inline QList<QWidget *> sections(const SourceControlWidget &view)
{
    QList<QWidget *> found;
    QVBoxLayout *layout = Access::listLayout(view);
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *widget = layout->itemAt(i)->widget())
            found << widget;
    }
    return found;
}

// A commit timeline reads as a section does: "History  3".
inline QString sectionTitle(const QWidget *section)
{
    if (const auto *label = section->findChild<QLabel *>(QStringLiteral("scmSectionTitle")))
        return label->text();
    const auto *title = section->findChild<QLabel *>(QStringLiteral("scmTimelineTitle"));
    const auto *count = section->findChild<QLabel *>(QStringLiteral("scmTimelineCount"));
    return title && count ? title->text() + QStringLiteral("  ") + count->text() : QString();
}

inline QStringList sectionTitles(const SourceControlWidget &view)
{
    QStringList titles;
    for (const QWidget *section : sections(view))
        titles << sectionTitle(section);
    return titles;
}

inline QWidget *section(const SourceControlWidget &view, const QString &titlePrefix)
{
    for (QWidget *found : sections(view)) {
        if (sectionTitle(found).startsWith(titlePrefix + QStringLiteral("  ")))
            return found;
    }
    return nullptr;
}

// The file rows of a section, in order (the hint row is a label, not among them).
inline QList<QWidget *> rowsOf(const QWidget *section)
{
    QList<QWidget *> rows;
    if (!section)
        return rows;
    for (QWidget *child : section->findChildren<QWidget *>(QStringLiteral("scmFileRow"), Qt::FindDirectChildrenOnly))
        rows << child;
    return rows;
}

inline QLabel *hintOf(const QWidget *section)
{
    return section ? section->findChild<QLabel *>(QStringLiteral("scmSectionHint"), Qt::FindDirectChildrenOnly)
                   : nullptr;
}

// The row whose tool tip (its workspace-relative path) is `path`, in any section.
inline QWidget *rowFor(const SourceControlWidget &view, const QString &path)
{
    for (const QWidget *found : sections(view)) {
        for (QWidget *row : rowsOf(found)) {
            if (row->toolTip() == path)
                return row;
        }
    }
    return nullptr;
}

inline QLabel *letterOf(const QWidget *row);

// The row of `path` is listed in the section titled `title`. Waits use it: a snapshot of the
// workspace opened before may still arrive first.
inline bool listedUnder(const SourceControlWidget &view, const QString &path, const QString &title)
{
    const QWidget *row = rowFor(view, path);
    return row && sectionTitle(row->parentWidget()).startsWith(title + QStringLiteral("  "));
}

inline QLabel *letterOf(const QWidget *row)
{
    for (QLabel *label : row->findChildren<QLabel *>()) {
        if (label->objectName().startsWith(QStringLiteral("scmLetter")))
            return label;
    }
    return nullptr;
}

inline QToolButton *rowButton(const QWidget *row, const QString &toolTip)
{
    for (QToolButton *button : row->findChildren<QToolButton *>(QStringLiteral("scmRowAction"))) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

inline bool git(const QString &dir, const QStringList &args)
{
    return TestSupport::GitTestRepo::git(dir, args).exitCode == 0;
}

} // namespace ScmTestKit
