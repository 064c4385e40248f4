#pragma once

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "git/GitService.h"
#include "support/GitTestRepo.h"
#include "ui/scm/SourceControlWidget.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>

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
    static QWidget *emptyPanel(const SourceControlWidget &view) { return view.m_emptyPanel; }
    static QLabel *emptyLabel(const SourceControlWidget &view) { return view.m_emptyLabel; }
    static QPushButton *primaryButton(const SourceControlWidget &view) { return view.m_primaryButton; }
    static QScrollArea *listScroll(const SourceControlWidget &view) { return view.m_listScroll; }
    static QWidget *listHost(const SourceControlWidget &view) { return view.m_listHost; }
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

inline bool open(const QString &dir)
{
    return UiTestKit::app()->workspaceService()->open(dir).ok;
}

inline void closeWorkspace()
{
    UiTestKit::app()->workspaceService()->close();
}

} // namespace ScmTestKit
