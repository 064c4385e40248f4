/*
 * Draws a source control side panel from two inputs, the git service's snapshots and the agent
 * change ledger, and turns clicks and keys into git jobs or signals to the window. A new snapshot
 * is stored at once, but drawing waits: scheduleRebuild folds a burst into one rebuild, which
 * copies the ledger's list, updates the fixed controls, redraws the list and emits the badge count
 * and branch label. m_snapshot and m_agentChanges are the state the other methods read. The
 * widgets must be built before any text is set or any rebuild runs, since those steps use them
 * unchecked, while the git service and the ledger may be null.
 */
#include "ui/scm/SourceControlWidget.h"

#include "git/GitService.h"
#include "settings/AppSettings.h"
#include "ssh/SshSessionService.h"
#include "ui/scm/ScmTexts.h"
#include "ui/sessions/AgentStatusSpinner.h"
#include "ui/workbench/WorkbenchLayout.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The key two paths of one file share (see samePath).
QString pathKey(const QString &path)
{
    // "C:/Repo/A.txt" and "c:/repo/a.txt" both become "c:/repo/a.txt", while "/home/A" and
    // "/home/a" stay two keys. Pass absolute paths: a relative one has no leading slash and would
    // lose its case even on Linux.
    return path.startsWith(QLatin1Char('/')) ? path : path.toLower();
}

} // namespace

SourceControlWidget::SourceControlWidget(const ScmServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_changes(services.changeLedger)
    , m_git(services.gitService)
{
    qRegisterMetaType<DiffDocument>();
    // The queued connection below has to store a copy of its argument in an event, which needs the
    // type to be known to Qt's meta-object system.
    qRegisterMetaType<GitAuthRequest>();
    setObjectName(QStringLiteral("sourceControlPanel"));
    // Lets a click on the panel's bare areas give it focus, which focusInEvent then passes on to
    // the commit box.
    setFocusPolicy(Qt::StrongFocus);
    // Until the service answers, assume git is there rather than flash "Git unavailable".
    m_snapshot.gitAvailable = true;
    // The order matters: retranslateUi writes into the widgets built here and ends in a first
    // rebuild, so the snapshot's starting values must be in place before it too.
    buildUi();
    retranslateUi();
    if (m_git) {
        connect(m_git, &GitService::snapshotChanged, this, &SourceControlWidget::onSnapshot);
        connect(m_git, &GitService::busyChanged, this, &SourceControlWidget::onBusy);
        connect(m_git, &GitService::operationFinished, this,
                &SourceControlWidget::onOperationFinished);
        // Queued: the dialog's own event loop must not run inside the service's emission.
        connect(m_git, &GitService::authenticationRequired, this,
                &SourceControlWidget::promptGitAuth, Qt::QueuedConnection);
    }
    // Ledger signals go through scheduleRebuild, not rebuild, so a run of agent changes costs one
    // redraw.
    if (m_changes) {
        connect(m_changes, &AgentChangeLedger::changed, this, &SourceControlWidget::scheduleRebuild);
        connect(m_changes, &AgentChangeLedger::busyChanged, this, &SourceControlWidget::scheduleRebuild);
    }
    // These redraw even when no new snapshot comes, because the empty panel's wording is asked
    // afresh from preferRemoteFolderUi at each rebuild. The lambdas drop whatever arguments the
    // signals carry.
    if (SshSessionService *ssh = m_services.sshSessions) {
        connect(ssh, &SshSessionService::connectFinished, this, [this] { rebuild(); });
        connect(ssh, &SshSessionService::disconnected, this, [this] { rebuild(); });
    }
    // Starts from the snapshot the service already holds, so the panel has something to draw at
    // once, then asks for a newer one. The signals are connected before this, so the answer
    // reaches onSnapshot.
    if (m_git) {
        m_snapshot = m_git->snapshot();
        m_git->refresh();
    }
    rebuild();
}

// The child widgets go with the panel through Qt's parent ownership. The services are held by
// plain pointers and are not deleted here, so they belong to someone else.
SourceControlWidget::~SourceControlWidget() = default;

QToolButton *SourceControlWidget::makeIconButton(QWidget *parent, const QString &glyph,
                                                 const QString &objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(glyph);
    // The fixed square is 36 pixels a side where the layout is touch friendly, and 22 otherwise.
    const int side = WorkbenchLayout::touchFriendly(parent) ? 36 : 22;
    button->setFixedSize(side, side);
    // A click leaves the keyboard focus where it was, so someone typing a commit message can press
    // refresh and go on typing.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Runs once and adds the rows from top to bottom in the order they appear. Only glyphs are set as
// text here: words come from retranslateUi, and whatever depends on the repository from
// refreshChrome.
void SourceControlWidget::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("scmHeader"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 6, 4);
    headerLayout->setSpacing(4);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("sidePanelTitle"));
    headerLayout->addWidget(m_title, 1);
    m_busySpinner = new AgentStatusSpinner(m_services.themeManager, header);
    m_busySpinner->setObjectName(QStringLiteral("scmBusySpinner"));
    m_busySpinner->setFixedSize(14, 14);
    m_busySpinner->hide();
    headerLayout->addWidget(m_busySpinner, 0, Qt::AlignVCenter);
    headerLayout->addSpacing(4);
    m_refreshButton = makeIconButton(header, QStringLiteral("↻"), QStringLiteral("sidePanelIconButton"));
    m_moreButton = makeIconButton(header, QStringLiteral("⋯"), QStringLiteral("sidePanelIconButton"));
    headerLayout->addWidget(m_refreshButton);
    headerLayout->addWidget(m_moreButton);
    layout->addWidget(header);

    auto *branchRow = new QWidget(this);
    auto *branchLayout = new QHBoxLayout(branchRow);
    branchLayout->setContentsMargins(8, 0, 6, 4);
    branchLayout->setSpacing(4);
    m_branchButton = new QToolButton(branchRow);
    m_branchButton->setObjectName(QStringLiteral("scmBranchButton"));
    m_branchButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_branchButton->setAutoRaise(true);
    m_branchButton->setCursor(Qt::PointingHandCursor);
    m_branchButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    branchLayout->addWidget(m_branchButton, 1);
    m_syncButton = new QToolButton(branchRow);
    m_syncButton->setObjectName(QStringLiteral("scmSyncButton"));
    m_syncButton->setAutoRaise(true);
    m_syncButton->setCursor(Qt::PointingHandCursor);
    m_syncButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_syncButton->setFixedHeight(22);
    branchLayout->addWidget(m_syncButton);
    layout->addWidget(branchRow);

    m_syncSummary = new QLabel(this);
    m_syncSummary->setObjectName(QStringLiteral("scmSyncSummary"));
    m_syncSummary->setWordWrap(true);
    m_syncSummary->setContentsMargins(12, 0, 12, 4);
    layout->addWidget(m_syncSummary);

    m_commitEdit = new QPlainTextEdit(this);
    m_commitEdit->setObjectName(QStringLiteral("scmCommitEdit"));
    m_commitEdit->setFixedHeight(64);
    // Tab moves on to the next control instead of putting a tab character into the message.
    m_commitEdit->setTabChangesFocus(true);
    // Routes the box's key presses through eventFilter first, which is how Ctrl+Enter commits.
    // Without it the editor would handle the key itself.
    m_commitEdit->installEventFilter(this);
    layout->addWidget(m_commitEdit);

    m_commitRow = new QWidget(this);
    m_commitRow->setObjectName(QStringLiteral("scmCommitSplit"));
    auto *commitLayout = new QHBoxLayout(m_commitRow);
    commitLayout->setContentsMargins(8, 4, 8, 6);
    commitLayout->setSpacing(0);
    m_commitButton = new QPushButton(m_commitRow);
    m_commitButton->setObjectName(QStringLiteral("scmCommitButton"));
    m_commitButton->setCursor(Qt::PointingHandCursor);
    m_commitButton->setFixedHeight(28);
    m_commitButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    commitLayout->addWidget(m_commitButton, 1);
    m_commitMenuButton = new QToolButton(m_commitRow);
    m_commitMenuButton->setObjectName(QStringLiteral("scmCommitMenuButton"));
    m_commitMenuButton->setCursor(Qt::PointingHandCursor);
    m_commitMenuButton->setText(QStringLiteral("▾"));
    m_commitMenuButton->setFixedSize(28, 28);
    m_commitMenuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    commitLayout->addWidget(m_commitMenuButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_commitRow);

    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("mutedLabel"));
    // Git's and the user's words (commit messages, paths) are never read as markup.
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hint->setContentsMargins(12, 2, 12, 4);
    // Hidden explicitly because onSnapshot and onBusy ask isHidden() whether a hint is set. That
    // flag stays right while the whole panel is off screen, when isVisible() would be false for a
    // hint that is still in force.
    m_hint->hide();
    layout->addWidget(m_hint);
    m_hintDetailsToggle = new QToolButton(this);
    m_hintDetailsToggle->setObjectName(QStringLiteral("scmHintDetailsToggle"));
    m_hintDetailsToggle->setCheckable(true);
    m_hintDetailsToggle->setAutoRaise(true);
    m_hintDetailsToggle->setCursor(Qt::PointingHandCursor);
    m_hintDetailsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_hintDetailsToggle->setArrowType(Qt::RightArrow);
    m_hintDetailsToggle->hide();
    layout->addWidget(m_hintDetailsToggle, 0, Qt::AlignLeft);
    m_hintDetails = new QLabel(this);
    m_hintDetails->setObjectName(QStringLiteral("scmHintDetails"));
    m_hintDetails->setTextFormat(Qt::PlainText);
    m_hintDetails->setWordWrap(true);
    m_hintDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hintDetails->setContentsMargins(12, 0, 12, 4);
    m_hintDetails->hide();
    layout->addWidget(m_hintDetails);
    // Also runs when setHint unchecks the toggle, which is how a new hint folds away the details
    // of the last one. If the toggle was already unchecked no signal comes, and the details are
    // hidden anyway.
    connect(m_hintDetailsToggle, &QToolButton::toggled, this, [this](bool open) {
        m_hintDetailsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_hintDetails->setVisible(open && !m_hintDetails->text().isEmpty());
    });

    m_emptyPanel = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(m_emptyPanel);
    emptyLayout->setContentsMargins(14, 8, 14, 14);
    emptyLayout->setSpacing(10);
    m_emptyLabel = new QLabel(m_emptyPanel);
    m_emptyLabel->setObjectName(QStringLiteral("mutedLabel"));
    m_emptyLabel->setWordWrap(true);
    emptyLayout->addWidget(m_emptyLabel);
    m_primaryButton = new QPushButton(m_emptyPanel);
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    m_primaryButton->setCursor(Qt::PointingHandCursor);
    emptyLayout->addWidget(m_primaryButton, 0, Qt::AlignLeft);
    emptyLayout->addStretch(1);
    layout->addWidget(m_emptyPanel);

    m_listScroll = new QScrollArea(this);
    m_listScroll->setObjectName(QStringLiteral("scmListScroll"));
    // The host takes the width of the viewport. With the horizontal bar off, anything wider than
    // the panel cannot be scrolled to.
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setFrameShape(QFrame::NoFrame);
    m_listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHost = new QWidget(m_listScroll);
    m_listHost->setObjectName(QStringLiteral("scmListHost"));
    m_listLayout = new QVBoxLayout(m_listHost);
    m_listLayout->setContentsMargins(0, 0, 0, 8);
    m_listLayout->setSpacing(2);
    // The stretch takes up the spare height, so sections placed before it stay together at the top
    // of a tall panel.
    m_listLayout->addStretch(1);
    m_listScroll->setWidget(m_listHost);
    layout->addWidget(m_listScroll, 1);

    connect(m_refreshButton, &QToolButton::clicked, this, [this] {
        if (m_git)
            m_git->refresh();
    });
    connect(m_moreButton, &QToolButton::clicked, this, &SourceControlWidget::showMoreMenu);
    connect(m_branchButton, &QToolButton::clicked, this, &SourceControlWidget::showBranchMenu);
    connect(m_syncButton, &QToolButton::clicked, this, &SourceControlWidget::syncRemote);
    connect(m_commitButton, &QPushButton::clicked, this, &SourceControlWidget::commitStaged);
    connect(m_commitMenuButton, &QToolButton::clicked, this, &SourceControlWidget::showCommitMenu);
    connect(m_primaryButton, &QPushButton::clicked, this, &SourceControlWidget::primaryAction);
}

// Can be called again whenever the language changes, as long as buildUi has run. The refresh
// tooltip depends on m_busy, so a call in the middle of a git job keeps the right words.
void SourceControlWidget::retranslateUi()
{
    m_title->setText(ScmTexts::title());
    m_hintDetailsToggle->setText(ScmTexts::details());
    m_refreshButton->setToolTip(m_busy ? ScmTexts::refreshing() : ScmTexts::refresh());
    m_busySpinner->setToolTip(ScmTexts::refreshing());
    m_moreButton->setToolTip(ScmTexts::moreActions());
    m_commitEdit->setPlaceholderText(ScmTexts::commitPlaceholder());
    m_commitButton->setText(ScmTexts::commit());
    m_commitMenuButton->setToolTip(ScmTexts::commitOptions());
    m_commitButton->setToolTip(ScmTexts::commitToolTip());
    m_syncButton->setToolTip(ScmTexts::syncChanges());
    // Branch, sync and empty-panel texts depend on the snapshot and are written by refreshChrome,
    // so only a rebuild brings them into the new language.
    rebuild();
}

void SourceControlWidget::focusPanel()
{
    // The commit box shows only once a pending rebuild has run.
    if (m_rebuildScheduled)
        rebuild();
    // isRepo is also what refreshChrome needs to enable the commit box. In any other state the
    // panel takes the focus itself, as a disabled box could not.
    if (m_snapshot.isRepo)
        m_commitEdit->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

QString SourceControlWidget::branchLabel() const
{
    if (!m_connectionNotice.isEmpty())
        return m_connectionNotice;
    return branchLabelFor(m_snapshot);
}

// Updates the controls without redrawing the list. refreshChrome emits nothing, so the label
// signal is sent here, and a repeated notice returns early without a signal.
void SourceControlWidget::setConnectionNotice(const QString &notice)
{
    if (notice == m_connectionNotice)
        return;
    m_connectionNotice = notice;
    refreshChrome();
    emit branchLabelChanged(branchLabel());
}

QString SourceControlWidget::branchLabelFor(const GitSnapshot &s)
{
    // The checks run from the widest condition to the narrowest, and the first that fails decides
    // the label. The branch is looked at only once a workspace, git and a repository are all
    // there.
    if (!s.workspaceOpen)
        return ScmTexts::noWorkspace();
    if (!s.gitAvailable)
        return ScmTexts::gitUnavailable();
    if (!s.isRepo)
        return ScmTexts::notRepository();
    if (detachedHead(s))
        return s.recent.isEmpty() ? ScmTexts::head() : ScmTexts::detachedAt(s.recent.first().shortHash);
    // On "main", 2 behind and 1 ahead, the label is "main", a space, then syncBehind(2) directly
    // followed by syncAhead(1). With both counts at zero it is just "main".
    QString label = s.branch.isEmpty() ? ScmTexts::head() : s.branch;
    if (s.ahead > 0 || s.behind > 0) {
        label += QLatin1Char(' ');
        if (s.behind > 0)
            label += ScmTexts::syncBehind(s.behind);
        if (s.ahead > 0)
            label += ScmTexts::syncAhead(s.ahead);
    }
    return label;
}

// The first form must match in full, the second only by its start, because the commit follows it:
// "(HEAD detached at 1a2b3c4)" counts as detached, "main" does not. Outside a repository the
// answer is false whatever the branch text says.
bool SourceControlWidget::detachedHead(const GitSnapshot &s)
{
    // git's words for it (it runs with LC_ALL=C): "## HEAD (no branch)", "(HEAD detached at …)".
    return s.isRepo
           && (s.branch == QLatin1String("HEAD (no branch)") || s.branch.startsWith(QLatin1String("(HEAD detached")));
}

// Puts into one string what a git operation tends to move: branch, upstream, sync counts, newest
// commit, file totals and each kept entry with its two status characters. Further edits to a file
// already listed as modified leave it unchanged, since neither path nor status differs. The totals
// are in it because the lists may keep only some of the entries.
QString SourceControlWidget::stateFingerprint(const GitSnapshot &s)
{
    QStringList parts{s.branch, s.upstream, QString::number(s.ahead), QString::number(s.behind),
                      s.recent.isEmpty() ? QString() : s.recent.first().hash,
                      QString::number(s.stagedCount()), QString::number(s.unstagedCount()),
                      QString::number(s.untrackedCount())};
    // The bar marks where each list begins, so an entry that moves from one list to another
    // changes the result.
    for (const QList<GitFileEntry> *list : {&s.staged, &s.unstaged, &s.untracked, &s.conflicts}) {
        parts << QStringLiteral("|");
        for (const GitFileEntry &entry : *list)
            parts << entry.path + QChar(entry.indexStatus) + QChar(entry.worktreeStatus);
    }
    // A null character cannot occur in a path, so joining with it keeps neighbouring parts from
    // running together into the same text.
    return parts.join(QChar(0));
}

// Counts files, not rows. If the agent changed a.cpp, git lists a.cpp as both staged and unstaged,
// and b.cpp is untracked, the set holds two keys and the badge says 2.
int SourceControlWidget::badgeCount() const
{
    QSet<QString> paths;
    for (const FileChangeRecord &change : m_agentChanges)
        paths.insert(pathKey(change.absolutePath));
    for (const QList<GitFileEntry> *list :
         {&m_snapshot.staged, &m_snapshot.unstaged, &m_snapshot.untracked, &m_snapshot.conflicts}) {
        for (const GitFileEntry &entry : *list)
            paths.insert(pathKey(entry.absolutePath));
    }
    // Entries beyond what the snapshot keeps count too, though they cannot be told apart.
    const GitSnapshot &s = m_snapshot;
    // With 1200 untracked files of which the snapshot keeps 1000, this adds 200 to the distinct
    // paths. Conflicts have no term here and count by their kept entries alone.
    const int beyond = int(s.stagedCount() - s.staged.size()) + int(s.unstagedCount() - s.unstaged.size())
                       + int(s.untrackedCount() - s.untracked.size());
    return int(paths.size()) + beyond;
}

// Compares the text only and resolves nothing: "/a/../b" and "/b" are different paths here.
bool SourceControlWidget::samePath(const QString &a, const QString &b)
{
    return pathKey(a) == pathKey(b);
}

// The index points into m_agentChanges as the last rebuild copied it, so it must not be kept
// across a rebuild. An id that is no longer listed gives -1.
int SourceControlWidget::indexOfChange(const QString &id) const
{
    for (int i = 0; i < m_agentChanges.size(); ++i) {
        if (m_agentChanges.at(i).id == id)
            return i;
    }
    return -1;
}

// When several changes share a path, the first in ledger order is returned.
int SourceControlWidget::indexOfPath(const QString &absolutePath) const
{
    for (int i = 0; i < m_agentChanges.size(); ++i) {
        if (samePath(m_agentChanges.at(i).absolutePath, absolutePath))
            return i;
    }
    return -1;
}

void SourceControlWidget::onDiffStage(const QString &absolutePath)
{
    // An empty result means there is no open workspace or no path was given, and then nothing is
    // asked of git.
    const QString path = workspaceRelative(absolutePath);
    if (m_git && !path.isEmpty())
        m_git->stage({path});
}

void SourceControlWidget::onDiffUnstage(const QString &absolutePath)
{
    const QString path = workspaceRelative(absolutePath);
    if (m_git && !path.isEmpty())
        m_git->unstage({path});
}

// Unlike staging, this does not go straight to git but through confirmDiscard. The relative path
// is passed both as the one file to discard and as its label.
void SourceControlWidget::onDiffDiscard(const QString &absolutePath)
{
    const QString path = workspaceRelative(absolutePath);
    if (!path.isEmpty())
        confirmDiscard({path}, path);
}

QString SourceControlWidget::workspaceRelative(const QString &absolutePath) const
{
    const WorkspaceService *workspace = m_services.workspaceService;
    if (!workspace || !workspace->isOpen() || absolutePath.isEmpty())
        return QString();
    // With the root "/w", "/w/src/a.cpp" becomes "src/a.cpp". A path outside the root is not
    // turned into an empty string: "/x/a.cpp" becomes "../x/a.cpp".
    return QDir(workspace->root()).relativeFilePath(absolutePath);
}

void SourceControlWidget::onSnapshot(const GitSnapshot &snapshot)
{
    // Stored right away although the drawing waits, so a click that comes before the rebuild
    // already acts on the new state.
    m_snapshot = snapshot;
    // A hint of an earlier operation goes once the repository has moved on from it.
    if (!m_hint->isHidden() && m_hintStateKnown && stateFingerprint(m_snapshot) != m_hintState)
        setHint(QString(), false);
    scheduleRebuild();
}

void SourceControlWidget::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    // A zero timer fires once control is back in the event loop, after the signals now being
    // handled. With the panel as its context, it is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change reported while it runs can schedule another one
        // instead of being lost.
        m_rebuildScheduled = false;
        rebuild();
    });
}

void SourceControlWidget::rebuild()
{
    // The guard stays up until both signals below have been emitted, so a slot that leads back
    // here returns at once instead of redrawing a half-built list.
    if (m_rebuilding)
        return;
    m_rebuilding = true;
    ++m_rebuildRuns;
    // Must come before the rest: refreshChrome uses this list to choose between the list and the
    // empty panel, and badgeCount counts its paths. Without a ledger it is simply empty.
    m_agentChanges = m_changes ? m_changes->allChanges() : QList<FileChangeRecord>();
    refreshChrome();
    rebuildList();
    emit badgeCountChanged(badgeCount());
    emit branchLabelChanged(branchLabel());
    m_rebuilding = false;
}

// Sets texts, enabled states and visibility from m_snapshot and m_agentChanges, and emits nothing.
// That is why setConnectionNotice can call it outside a rebuild.
void SourceControlWidget::refreshChrome()
{
    const GitSnapshot &s = m_snapshot;
    const bool repo = s.isRepo;
    const bool open = s.workspaceOpen;

    m_commitEdit->setEnabled(repo);
    // Never off while git works: a click queues its job behind the running one.
    const bool detached = detachedHead(s);
    // An unanswered commit holds back this button alone; the menu beside it depends only on there
    // being a repository.
    m_commitButton->setEnabled(repo && !m_commitWaiting);
    m_commitMenuButton->setEnabled(repo);
    m_branchButton->setEnabled(open && repo);
    // Shows the bare branch name, because the sync button next to it carries the counts. In the
    // other cases branchLabel supplies the notice, the detached commit or the reason there is no
    // branch.
    m_branchButton->setText(repo && !detached && m_connectionNotice.isEmpty()
                                ? (s.branch.isEmpty() ? ScmTexts::head() : s.branch)
                                : branchLabel());
    m_branchButton->setToolTip(ScmTexts::selectBranch());

    // A detached HEAD has no branch to publish or sync: it says which commit it is on.
    m_syncButton->setVisible(repo && !detached);
    m_syncButton->setEnabled(repo && !detached);
    m_syncSummary->setVisible(repo);
    if (detached) {
        m_syncSummary->setText(ScmTexts::detachedSummary(
            s.recent.isEmpty() ? ScmTexts::head() : s.recent.first().shortHash));
    } else if (repo) {
        // The first name that is set wins: the upstream, such as "origin/main", then the remote,
        // then the usual default "origin".
        const QString target = !s.upstream.isEmpty() ? s.upstream
                               : !s.remote.isEmpty() ? s.remote
                                                     : QStringLiteral("origin");
        if (!s.upstream.trimmed().isEmpty()) {
            m_syncSummary->setText(ScmTexts::syncSummary(s.behind, s.ahead, target));
            // With 2 behind and 1 ahead the button shows both counts with a space between them.
            // With neither, the text stays empty and the plain sync label takes its place.
            QString text;
            if (s.behind > 0)
                text += ScmTexts::syncBehind(s.behind);
            if (s.behind > 0 && s.ahead > 0)
                text += QLatin1Char(' ');
            if (s.ahead > 0)
                text += ScmTexts::syncAhead(s.ahead);
            m_syncButton->setText(text.isEmpty() ? ScmTexts::sync() : text);
            m_syncButton->setToolTip(ScmTexts::syncToolTip(s.behind, s.ahead, target));
        } else {
            // Without an upstream there is nothing to count against, so the same button offers to
            // publish the branch instead.
            m_syncButton->setText(ScmTexts::publish());
            m_syncButton->setToolTip(ScmTexts::publishToolTip(target));
            m_syncSummary->setText(
                ScmTexts::publishSummary(s.remote.isEmpty() ? QStringLiteral("origin") : s.remote));
        }
    }

    const bool syncPending = s.ahead > 0 || s.behind > 0 || !s.incoming.isEmpty() || !s.outgoing.isEmpty();
    const qsizetype files = s.staged.size() + s.unstaged.size() + s.untracked.size() + s.conflicts.size();
    // Past commits count as content, so a clean repository with history still shows the list; the
    // "clean" text needs a repository with no commits, files, agent changes or pending sync. Agent
    // changes alone are enough too, even where there is no repository.
    const bool content = !m_agentChanges.isEmpty() || files > 0 || !s.recent.isEmpty() || syncPending;

    // Shown first because an earlier pass may have hidden it; the branches with nothing to offer
    // hide it again.
    m_primaryButton->show();
    if (!open) {
        // The callback is optional, and calling an empty std::function throws, so it is tested
        // before it is asked.
        const bool remote = m_services.preferRemoteFolderUi && m_services.preferRemoteFolderUi();
        m_emptyLabel->setText(remote ? ScmTexts::emptyNoWorkspaceRemote() : ScmTexts::emptyNoWorkspace());
        m_primaryButton->setText(remote ? ScmTexts::openRemoteFolder() : ScmTexts::openFolder());
    } else if (!s.gitAvailable) {
        // On a remote folder git runs on that machine: it is there that git is missing.
        const WorkspaceService *workspace = m_services.workspaceService;
        const WorkspaceHandle handle = workspace ? workspace->handle() : WorkspaceHandle();
        m_emptyLabel->setText(handle.isSsh() ? ScmTexts::emptyGitMissingOn(handle.authority)
                                             : ScmTexts::emptyGitMissing());
        m_primaryButton->hide();
    } else if (!repo) {
        m_emptyLabel->setText(ScmTexts::emptyNotRepository());
        m_primaryButton->setText(ScmTexts::initializeRepository());
    } else {
        m_emptyLabel->setText(ScmTexts::emptyClean());
        m_primaryButton->hide();
    }

    // These two lines keep exactly one of the empty panel and the list showing.
    m_emptyPanel->setVisible(!content);
    m_listScroll->setVisible(content);
    // Agent changes outside a repository bring up the box as well, but it stays disabled there, as
    // it was set above.
    m_commitEdit->setVisible(content || repo);
    m_commitRow->setVisible(repo);
}

// Replaces the current hint; blank text removes it, along with the toggle for its details.
void SourceControlWidget::setHint(const QString &text, bool isError, const QString &details)
{
    const bool shown = !text.trimmed().isEmpty();
    m_hint->setVisible(shown);
    m_hint->setText(text);
    m_hintDetails->setText(details);
    // Folds the details through the toggle's own handler, so each hint starts closed even if the
    // last one was left open.
    m_hintDetailsToggle->setChecked(false);
    m_hintDetailsToggle->setVisible(shown && !details.isEmpty());
    m_hint->setObjectName(isError ? QStringLiteral("scmErrorHint") : QStringLiteral("mutedLabel"));
    // The style sheet picks its rule by object name, and Qt does not look again when the name
    // changes. Without these two calls an error would keep the muted look, or the reverse.
    m_hint->style()->unpolish(m_hint);
    m_hint->style()->polish(m_hint);
    // While git is at work the operation's own refresh is still to come; the state the hint
    // speaks of is the one after it.
    m_hintStateKnown = shown && !m_busy;
    if (m_hintStateKnown)
        m_hintState = stateFingerprint(m_snapshot);
}

// Background jobs (a refresh after each save, the periodic fetch) run all the time: the
// controls stay as they are, and only the spinner says git is at work.
void SourceControlWidget::onBusy(bool busy)
{
    m_busy = busy;
    // Completes a hint set during a git job. Say a commit reports while git is busy: the hint
    // appears with no state known, snapshots arriving meanwhile leave it alone, and here, once git
    // is idle, the current state becomes its own. The next snapshot that differs from it removes
    // the hint.
    if (!busy && !m_hint->isHidden() && !m_hintStateKnown) {
        m_hintState = stateFingerprint(m_snapshot);
        m_hintStateKnown = true;
    }
    m_busySpinner->setVisible(busy);
    m_refreshButton->setToolTip(busy ? ScmTexts::refreshing() : ScmTexts::refresh());
}

void SourceControlWidget::primaryAction()
{
    const GitSnapshot &s = m_snapshot;
    // Makes the same choice as the button's label in refreshChrome. Local and remote folders both
    // end in the one signal, so telling them apart is left to the receiver.
    if (!s.workspaceOpen)
        emit openFolderRequested();
    else if (m_git && !s.isRepo && s.gitAvailable)
        m_git->initRepository();
}

void SourceControlWidget::focusInEvent(QFocusEvent *event)
{
    // Only focus gained by mouse is passed on below. Focus from the Tab key, or from focusPanel
    // with its own reason, stays on the panel.
    QWidget::focusInEvent(event);
    // A click on the panel's own texts (the summary above the commit box) lands here:
    // what is typed next belongs in the commit box, not in a panel that takes no keys.
    if (event->reason() == Qt::MouseFocusReason && m_commitEdit && m_commitEdit->isVisible()
        && m_commitEdit->isEnabled())
        m_commitEdit->setFocus(Qt::MouseFocusReason);
}

bool SourceControlWidget::event(QEvent *event)
{
    // What changed while the user was in another program (a shell, another editor) shows as
    // soon as they come back.
    if (event->type() == QEvent::WindowDeactivate) {
        m_windowLeft = true;
    } else if (event->type() == QEvent::WindowActivate && m_windowLeft) {
        // Needs an earlier deactivation, so the window's first activation does not ask for a
        // refresh on top of the constructor's. Clearing the flag allows one refresh for each
        // return.
        m_windowLeft = false;
        if (m_git && m_snapshot.workspaceOpen)
            m_git->refreshDebounced(80);
    }
    return QWidget::event(event);
}

bool SourceControlWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_commitEdit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The modifier is tested as a mask, so Ctrl+Shift+Enter commits too, and on macOS Qt
        // reports the Command key as this modifier. Key_Enter is the one on the number pad.
        if ((key->modifiers() & Qt::ControlModifier)
            && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Returning true after this swallows the key, so no line break ends up in the message.
            commitStaged();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
