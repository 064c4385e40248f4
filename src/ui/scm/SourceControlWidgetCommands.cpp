// The view's git commands: commits, undo and amend, sync, branches and worktrees, the menus
// that offer them, the sign-in prompt and what a finished operation shows.

#include "ui/scm/SourceControlWidget.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "git/GitService.h"
#include "settings/AppSettings.h"
#include "ui/scm/GitCredentialDialog.h"
#include "ui/scm/ScmTexts.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace {

// Any answer but Yes cancels; No is the default.
bool askYes(QWidget *parent, const QString &title, const QString &text)
{
    return PlainMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

} // namespace

// True only with an upstream set and nothing ahead of it. A branch without an upstream counts as
// not pushed even when ahead is 0, so undoLastCommit and amendCommit then go on without a
// question; with an upstream and ahead at 2 they do the same.
bool SourceControlWidget::lastCommitPushed() const
{
    return !m_snapshot.upstream.trimmed().isEmpty() && m_snapshot.ahead == 0;
}

// Builds the callback that ends the wait beginCommit started. Whoever gets true from beginCommit
// must hand this on to git, or m_commitWaiting stays set and further commits are turned away.
std::function<void(bool, const QString &)> SourceControlWidget::commitReported()
{
    // Git may answer after the widget is gone. The guarded pointer is null by then, and the
    // callback returns before it touches a member.
    QPointer<SourceControlWidget> self(this);
    return [self, settings = m_services.settings, bus = m_services.eventBus](bool ok, const QString &message) {
        if (!self)
            return;
        // Reset on failure as well as success, so a refused commit can be tried again.
        self->m_commitWaiting = false;
        // Follows the snapshot instead of plain true, as the folder may have stopped being a
        // repository while the commit ran.
        self->m_commitButton->setEnabled(self->m_snapshot.isRepo);
        if (!ok)
            return;
        // Reached on success only: a failed commit leaves the typed message in the editor for the
        // next try.
        self->m_commitEdit->clear();
        if (settings && bus && settings->boolPref(QStringLiteral("start_agent_review_on_commit")))
            bus->publish(QString::fromLatin1(EventTypes::GitCommitCompleted), QString(),
                         QJsonObject{{QStringLiteral("summary"), message}});
    };
}

// Hint and status for every operation, whoever started it; the editor is left to the view's
// own commits (commitReported), so an agent's commit never clears what the user is typing.
void SourceControlWidget::onOperationFinished(bool ok, const QString &message)
{
    // The text is searched only after a failure, so a success message that happens to quote one of
    // these phrases is shown as it is.
    if (!ok && isIdentityRefusal(message)) {
        // Git's many lines end in advice the user cannot follow from here; one line names
        // the way forward and git's own text stays behind Details.
        setHint(ScmTexts::identityMissing(), true, message.trimmed());
        emit statusMessage(ScmTexts::identityMissing());
        return;
    }
    setHint(message, !ok);
    emit statusMessage(message);
}

// One phrase found anywhere in the text is enough, since git surrounds it with other lines. The
// match is case-sensitive, and an empty text gives false.
bool SourceControlWidget::isIdentityRefusal(const QString &gitText)
{
    // Git runs with LC_ALL=C, so its words are these whatever the user's language.
    static const char *const marks[] = {"Author identity unknown", "Committer identity unknown",
                                        "Please tell me who you are", "unable to auto-detect email address",
                                        "empty ident name"};
    for (const char *mark : marks) {
        if (gitText.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

// Gate in front of each commit and amend. After it returns true it returns false until the
// callback from commitReported has run, so call it directly before the git call and with nothing
// in between that can give up.
bool SourceControlWidget::beginCommit()
{
    // A second click while the first commit waits (behind a refresh, say) would commit the
    // same message again, or fail with "nothing to commit" after the first succeeded.
    if (!m_git || m_commitWaiting)
        return false;
    // The flag is what stops a second commit. The menu entries reach the commit methods without
    // the button, so disabling the button alone would not hold them back.
    m_commitWaiting = true;
    m_commitButton->setEnabled(false);
    return true;
}

// The text goes to git as typed, neither trimmed nor checked for being empty; amendCommit does
// both itself.
void SourceControlWidget::commitStaged()
{
    if (beginCommit())
        m_git->commit(m_commitEdit->toPlainText(), commitReported());
}

void SourceControlWidget::commitAndPush()
{
    if (beginCommit())
        m_git->commitAndPush(m_commitEdit->toPlainText(), commitReported());
}

void SourceControlWidget::commitAll()
{
    if (beginCommit())
        m_git->commitAll(m_commitEdit->toPlainText(), commitReported());
}

void SourceControlWidget::undoLastCommit()
{
    if (!m_git || m_snapshot.recent.isEmpty())
        return;
    // A commit that is still local is undone without a question; the order of the two tests keeps
    // the dialog away in that case.
    if (lastCommitPushed() && !askYes(this, ScmTexts::undoLastCommit(), ScmTexts::undoPushedQuestion()))
        return;
    // Tested again because the question runs an event loop, during which the service can go away.
    if (m_git)
        m_git->undoLastCommit();
}

void SourceControlWidget::amendCommit()
{
    if (!m_git)
        return;
    QString message = m_commitEdit->toPlainText().trimmed();
    // An empty editor borrows the last commit's subject. With "  " typed and "Fix typo" as the
    // newest subject, both the editor and the message become "Fix typo". This comes before the
    // question, so the text stays in the editor even if the answer is No.
    if (message.isEmpty() && !m_snapshot.recent.isEmpty()) {
        m_commitEdit->setPlainText(m_snapshot.recent.first().subject);
        message = m_snapshot.recent.first().subject.trimmed();
    }
    // Still empty when there is no recent commit to borrow from, or when its subject is blank.
    if (message.isEmpty()) {
        setHint(ScmTexts::enterMessageToAmend(), true);
        return;
    }
    if (lastCommitPushed() && !askYes(this, ScmTexts::amendLastCommit(), ScmTexts::amendPushedQuestion()))
        return;
    // Comes after the question on purpose: a No after beginCommit would leave the wait set with no
    // callback to end it. It also tests m_git again, which may have changed while the question was
    // open.
    if (beginCommit())
        m_git->amend(message, commitReported());
}

// Repeats the conditions showMoreMenu uses for its entry, because the snapshot can change while
// that menu is open.
void SourceControlWidget::syncRemote()
{
    if (m_git && m_snapshot.isRepo && !detachedHead(m_snapshot))
        m_git->syncRemote();
}

void SourceControlWidget::checkoutBranch(const QString &name)
{
    // The current branch is listed in the menu too; choosing it does nothing.
    if (!m_git || name == m_snapshot.branch)
        return;
    const GitSnapshot &s = m_snapshot;
    // Each kind of change counts: one staged file and two untracked ones make 3, and anything
    // above 0 brings up the question.
    const qsizetype changed = s.staged.size() + s.unstaged.size() + s.untracked.size() + s.conflicts.size();
    if (changed > 0 && !askYes(this, ScmTexts::checkoutTitle(), ScmTexts::checkoutQuestion(name)))
        return;
    if (m_git)
        m_git->checkout(name);
}

void SourceControlWidget::createBranch()
{
    // An open folder is enough, a repository is not required: showBranchMenu comes here for a
    // folder that is not one yet.
    if (!m_git || !m_snapshot.workspaceOpen)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, ScmTexts::createBranchTitle(), ScmTexts::branchNameLabel(),
                                               QLineEdit::Normal, QString(), &ok)
                             .trimmed();
    // A blank name is treated like Cancel. The service is tested once more because the input
    // dialog ran an event loop.
    if (!ok || name.isEmpty() || !m_git)
        return;
    m_git->createBranch(name, true);
}

void SourceControlWidget::createWorktree()
{
    WorkspaceService *workspace = m_services.workspaceService;
    if (!m_git || !workspace)
        return;
    const QString root = workspace->root();
    // Proposes a sibling of the root: for /work/app the field shows /work/app/../app-wt, which
    // cleanPath below turns into /work/app-wt.
    const QString proposal =
        QDir(root).filePath(QStringLiteral("../%1-wt").arg(QFileInfo(root).fileName()));
    bool ok = false;
    const QString text = QInputDialog::getText(this, ScmTexts::createWorktreeTitle(),
                                               ScmTexts::worktreeDirectoryLabel(), QLineEdit::Normal,
                                               proposal, &ok)
                             .trimmed();
    if (!ok || text.isEmpty() || !m_git)
        return;
    // Absolute against the root, so a folder named like "-x" can never reach git as an option.
    const QString base = root.isEmpty() ? QDir::currentPath() : root;
    // An absolute entry is kept and a relative one is joined to base: with base /work/app,
    // "../fix" becomes /work/fix.
    m_git->createWorktree(QDir::cleanPath(QDir(base).absoluteFilePath(text)), QString());
}

void SourceControlWidget::promptGitAuth(const GitAuthRequest &request)
{
    if (!m_git)
        return;
    QPointer<GitService> git(m_git);
    // On the heap and guarded, because the dialog is a child of this widget: if the widget is
    // destroyed during exec, the dialog goes with it, and one on the stack would be destroyed
    // twice.
    QPointer<GitCredentialDialog> dialog = new GitCredentialDialog(request, m_services.themeManager, this);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return;
    // The answers are copied out before the dialog is deleted.
    const QString username = dialog->username();
    const QString password = dialog->password();
    const bool remember = dialog->store();
    delete dialog;
    if (!git)
        return;
    // Only an accepted HTTPS request submits anything. Another kind of request ends in a cancel
    // even when the dialog was accepted, so git is not left waiting for an answer.
    if (request.kind == GitAuthRequest::Https && accepted)
        git->submitCredentials(username, password, remember);
    else
        git->cancelAuthentication();
}

// Returns once the menu has closed, which lets the callers keep their menus on the stack.
void SourceControlWidget::execMenu(QMenu *menu, QWidget *anchor)
{
    if (menu->actions().isEmpty())
        return;
    // The menu's corner goes to the anchor's lower left: for a button 24 high that is its point
    // (0, 24) in screen coordinates.
    menu->exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void SourceControlWidget::showMoreMenu()
{
    QMenu menu(this);
    QPointer<GitService> git(m_git);
    // For service methods without arguments. The guarded pointer is copied into each handler,
    // since the service can go away while the menu is open.
    const auto add = [&menu, git](const QString &text, void (GitService::*call)()) {
        menu.addAction(text, &menu, [git, call] {
            if (git)
                (git.data()->*call)();
        });
    };
    add(ScmTexts::refresh(), &GitService::refresh);
    if (m_snapshot.isRepo) {
        menu.addSeparator();
        // On a detached HEAD there is no branch to sync, push or publish.
        const bool detached = detachedHead(m_snapshot);
        if (!detached)
            menu.addAction(ScmTexts::syncChanges(), &menu, [this] { syncRemote(); });
        add(ScmTexts::fetch(), &GitService::fetch);
        if (!detached) {
            add(ScmTexts::pull(), &GitService::pull);
            menu.addAction(ScmTexts::push(), &menu, [git] {
                if (git)
                    git->push();
            });
            add(ScmTexts::publishBranch(), &GitService::publishBranch);
        }
        menu.addSeparator();
        // Undo and amend go through the widget's own methods, which hold the checks and the
        // question about pushed commits; the stash entries below call the service directly.
        menu.addAction(ScmTexts::undoLastCommit(), &menu, [this] { undoLastCommit(); });
        menu.addAction(ScmTexts::amendLastCommit(), &menu, [this] { amendCommit(); });
        add(ScmTexts::stashAll(), &GitService::stashPush);
        add(ScmTexts::popLatestStash(), &GitService::stashPop);
        menu.addSeparator();
        menu.addAction(ScmTexts::createBranchMenu(), &menu, [this] { createBranch(); });
        menu.addAction(ScmTexts::createWorktreeMenu(), &menu, [this] { createWorktree(); });
        menu.addAction(ScmTexts::openPullRequest(), &menu, [this] { openPullRequest(); });
    } else if (m_snapshot.workspaceOpen && m_snapshot.gitAvailable) {
        // For an open folder without a repository, and only when git is available. In the
        // remaining cases Refresh is the menu's one entry.
        add(ScmTexts::initializeRepository(), &GitService::initRepository);
    }
    execMenu(&menu, m_moreButton);
}

void SourceControlWidget::showBranchMenu()
{
    const GitSnapshot &s = m_snapshot;
    if (!s.isRepo) {
        if (s.workspaceOpen && s.gitAvailable)
            createBranch();
        return;
    }
    QMenu menu(this);
    QMenu *local = menu.addMenu(ScmTexts::localBranches());
    for (const QString &name : s.localBranches) {
        // The name is copied into the handler, because a refresh can replace the snapshot and its
        // lists while the menu is open.
        QAction *action = local->addAction(name, &menu, [this, name] { checkoutBranch(name); });
        action->setCheckable(true);
        action->setChecked(name == s.branch);
    }
    if (!s.remoteBranches.isEmpty()) {
        QMenu *remote = menu.addMenu(ScmTexts::remoteBranches());
        for (const QString &name : s.remoteBranches)
            remote->addAction(name, &menu, [this, name] { checkoutBranch(name); });
    }
    menu.addSeparator();
    menu.addAction(ScmTexts::createBranchMenu(), &menu, [this] { createBranch(); });
    execMenu(&menu, m_branchButton);
}

void SourceControlWidget::showCommitMenu()
{
    QMenu menu(this);
    menu.addAction(ScmTexts::commit(), &menu, [this] { commitStaged(); });
    // The entries stay enabled while a commit is waiting; beginCommit turns a second one away.
    if (!detachedHead(m_snapshot))
        menu.addAction(ScmTexts::commitAndPush(), &menu, [this] { commitAndPush(); });
    menu.addAction(ScmTexts::commitAll(), &menu, [this] { commitAll(); });
    menu.addSeparator();
    menu.addAction(ScmTexts::undoLastCommit(), &menu, [this] { undoLastCommit(); });
    menu.addAction(ScmTexts::amendLastCommit(), &menu, [this] { amendCommit(); });
    execMenu(&menu, m_commitMenuButton);
}
