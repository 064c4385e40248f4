#pragma once

#include "git/GitAuthRequest.h"
#include "git/GitSnapshot.h"
#include "ui/scm/DiffDocument.h"
#include "ui/scm/ScmServices.h"
#include "ui/scm/TimelineRow.h"
#include "workspace/FileChangeRecord.h"

#include <QList>
#include <QWidget>

#include <functional>

class AgentChangeLedger;
class AgentStatusSpinner;
class GitService;
class HoverRow;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The Source Control view of the side panel: branch and sync state, the commit box, and a
// hand-built list of sections drawn from the git service's latest snapshot and the agent's
// changes under review. GUI thread only; the service emits on that thread too. Bursts of
// snapshots and agent changes are folded into one rebuild on the next turn of the event loop.
class SourceControlWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SourceControlWidget(const ScmServices &services, QWidget *parent = nullptr);
    ~SourceControlWidget() override;

    void retranslateUi();
    void focusPanel();
    QString branchLabel() const;
    // While the connection to a remote folder's host is down its git answers nothing: the
    // view says so (the window's words, "Reconnecting to rbox…") instead of the snapshot's
    // "Not a repository". Empty once the connection is back.
    void setConnectionNotice(const QString &notice);
    int badgeCount() const;

    // Absolute paths are compared exactly on Linux and macOS roots ("/..."); other roots
    // (drive letters of remote Windows hosts) ignore letter case.
    static bool samePath(const QString &a, const QString &b);

    // The letter a git row shows for an entry listed as `kind`, and its label's object name.
    static QString statusLetter(const GitFileEntry &entry, DiffDocument::Kind kind);
    static QString statusObjectName(const QString &letter);
    // The History section's commits: the recent ones not also outgoing, or all of them when
    // every recent commit is outgoing.
    static QList<GitCommitInfo> historyCommits(const GitSnapshot &snapshot);
    // True when git's words say it refused to commit for want of the author's name or email.
    static bool isIdentityRefusal(const QString &gitText);
    // What the status line says of a repository state: the branch with its sync counts.
    static QString branchLabelFor(const GitSnapshot &snapshot);
    // HEAD names a commit, not a branch: nothing to publish or sync.
    static bool detachedHead(const GitSnapshot &snapshot);
    // What the hint describes: when it changes, the hint is about a state that has passed.
    static QString stateFingerprint(const GitSnapshot &snapshot);

    // Review of the agent's changes, as the change ledger lists them. One review runs at a
    // time: the file work goes off the GUI thread, and the rows' buttons stay disabled until
    // it is done.
    void acceptChangeAt(int index);
    void rejectChangeAt(int index);
    void acceptAllAgent();
    void rejectAllAgent();
    bool reviewRunning() const;
    // The agent's changes as the last rebuild drew them.
    const QList<FileChangeRecord> &agentChanges() const { return m_agentChanges; }

public slots:
    // True when a change was found and its review started. An id no longer listed falls back
    // to the listed change of `absolutePath`; when neither is listed the view says so.
    bool onDiffAccept(const QString &id, const QString &absolutePath = {});
    bool onDiffReject(const QString &id, const QString &absolutePath = {});
    void onDiffStage(const QString &absolutePath);
    void onDiffUnstage(const QString &absolutePath);
    void onDiffDiscard(const QString &absolutePath);

signals:
    void openFolderRequested();
    void openFileRequested(const QString &absolutePath);
    void openUrlRequested(const QString &url);
    void openDiffRequested(const DiffDocument &document);
    void badgeCountChanged(int count);
    void branchLabelChanged(const QString &text);
    void statusMessage(const QString &text);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    static QToolButton *makeIconButton(QWidget *parent, const QString &glyph,
                                       const QString &objectName);

    void buildUi();
    void rebuild();
    void scheduleRebuild();
    void refreshChrome();
    void rebuildList();
    // `details`, when given, is shown behind a toggle under the hint (git's own words).
    void setHint(const QString &text, bool isError, const QString &details = QString());

    QWidget *buildSection(const QString &title, int count, const QList<QWidget *> &rows,
                          const QString &firstText, const std::function<void()> &firstAction,
                          const QString &secondText, const std::function<void()> &secondAction);
    QWidget *buildGitRow(const GitFileEntry &entry, DiffDocument::Kind kind);
    QWidget *buildAgentRow(int index);
    // The part git and agent rows share; `actions`, when given, receives the row's button group.
    QWidget *buildTimelineSection(const QString &title, GitTimelineKind kind, const QList<GitCommitInfo> &commits,
                                  const QString &actionText, const std::function<void()> &action);
    QWidget *buildCommitRow(const GitCommitInfo &commit, GitTimelineKind kind, bool first, bool last);
    void showCommitDetails(const GitCommitInfo &commit);
    void openPullRequest();
    // `fromPath`, when not empty, is where a renamed file came from; the row names both.
    HoverRow *makeFileRow(const QString &letter, const QString &relativePath, QWidget **actions,
                          const QString &fromPath = QString());
    void openGitDiff(const GitFileEntry &entry, DiffDocument::Kind kind);
    void openAgentDiff(const FileChangeRecord &change);
    void confirmDiscard(const QStringList &paths, const QString &label);
    // `absolutePath` made relative to the workspace root; empty without a workspace.
    QString workspaceRelative(const QString &absolutePath) const;

    void onSnapshot(const GitSnapshot &snapshot);
    void onBusy(bool busy);
    void onOperationFinished(bool ok, const QString &message);
    void primaryAction();
    void commitStaged();
    void commitAndPush();
    void commitAll();
    void undoLastCommit();
    void amendCommit();
    void syncRemote();
    void checkoutBranch(const QString &name);
    void createBranch();
    void createWorktree();
    void promptGitAuth(const GitAuthRequest &request);
    void showMoreMenu();
    void showBranchMenu();
    void showCommitMenu();
    void execMenu(QMenu *menu, QWidget *anchor);
    // The last commit is on the remote already: there is an upstream and nothing ahead of it.
    bool lastCommitPushed() const;
    // What the view's own commits report back: only they clear the editor and start a review.
    std::function<void(bool ok, const QString &message)> commitReported();
    // False (and nothing is asked of git) while an earlier commit still waits.
    bool beginCommit();

    void startReview(const QList<FileChangeRecord> &records, bool accept, bool openAfter);
    // Keeps (`accept`) or undoes the change of the row at `index`.
    void reviewChangeAt(int index, bool accept);
    // The change a diff page names, by its id or else its path, kept or undone.
    bool reviewFromDiff(const QString &id, const QString &absolutePath, bool accept);

    int indexOfChange(const QString &id) const;
    int indexOfPath(const QString &absolutePath) const;

    QLabel *m_title = nullptr;
    QToolButton *m_refreshButton = nullptr;
    // Turns while git works; the buttons stay usable, their jobs queue behind.
    AgentStatusSpinner *m_busySpinner = nullptr;
    QToolButton *m_moreButton = nullptr;
    QToolButton *m_branchButton = nullptr;
    QToolButton *m_syncButton = nullptr;
    QLabel *m_syncSummary = nullptr;
    QPlainTextEdit *m_commitEdit = nullptr;
    QPushButton *m_commitButton = nullptr;
    QToolButton *m_commitMenuButton = nullptr;
    QLabel *m_hint = nullptr;
    QToolButton *m_hintDetailsToggle = nullptr;
    QLabel *m_hintDetails = nullptr;
    QWidget *m_emptyPanel = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QPushButton *m_primaryButton = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QScrollArea *m_listScroll = nullptr;
    ScmServices m_services;
    AgentChangeLedger *m_changes = nullptr;
    // What the last rebuild read from the ledger: the view keeps no list of its own.
    QList<FileChangeRecord> m_agentChanges;
    GitSnapshot m_snapshot;
    QString m_connectionNotice;
    GitService *m_git = nullptr;
    bool m_rebuilding = false;

    QWidget *m_commitRow = nullptr;
    // The service's last busy state, shown by the spinner.
    bool m_busy = false;
    // The window was left since it was last active: coming back reads the repository again.
    bool m_windowLeft = false;
    bool m_rebuildScheduled = false;
    int m_rebuildRuns = 0;
    // A commit the view asked for has not answered yet: further clicks are not commits.
    bool m_commitWaiting = false;
    // The repository state the hint was about, once the operation's own refresh is in.
    QString m_hintState;
    bool m_hintStateKnown = false;

    friend class SourceControlTestAccess;
};
