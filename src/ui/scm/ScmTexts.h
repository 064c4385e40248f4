/*
 * Declares free functions that hand out finished interface texts by value. Each call looks its
 * text up anew, so a caller asks again when the language changes. Functions without parameters
 * return fixed wording, while the others fill in counts, branch names, commits or dates.
 * GitDiffLoader also uses three of them as the text of a diff, so a change here reaches beyond
 * labels and questions.
 */
#pragma once

#include <QString>

// Every text the Source Control view shows, translated in the context "SourceControlWidget".
namespace ScmTexts {

// Chrome
QString title();
QString refresh();
QString refreshing();
QString moreActions();
QString commitPlaceholder();
QString commit();
QString commitOptions();
QString commitToolTip();
QString syncChanges();
QString selectBranch();
QString head();

// Sync state
QString syncSummary(int behind, int ahead, const QString &target);
QString syncBehind(int behind);
QString syncAhead(int ahead);
QString sync();
// behind comes before ahead, here and in syncSummary(); both are int, so a swapped pair still
// compiles and shows the wrong counts.
QString syncToolTip(int behind, int ahead, const QString &target);
QString publish();
QString publishToolTip(const QString &target);
QString publishSummary(const QString &remote);
QString detachedAt(const QString &commit);
QString detachedSummary(const QString &commit);
QString latestCount(int count);

// States
QString noWorkspace();
QString gitUnavailable();
QString notRepository();
QString emptyNoWorkspace();
QString emptyNoWorkspaceRemote();
QString emptyGitMissing();
QString emptyGitMissingOn(const QString &host); // a remote folder's machine lacks git
QString emptyNotRepository();
QString emptyClean();
QString openFolder();
QString openRemoteFolder();
QString initializeRepository();

// Menus
QString commitAndPush();
QString commitAll();
QString fetch();
QString pull();
QString push();
QString publishBranch();
QString stashAll();
QString popLatestStash();

// Sections and rows
QString agentChanges();
QString mergeChanges();
QString stagedChanges();
QString changes();
QString sectionTitle(const QString &title, int count);
QString unstageAll();
QString stageAll();
// count is the number of files left out, not the total, here and in moreChangesHidden().
QString moreStagedHidden(int count);
QString moreChangesHidden(int count);
QString stage();
QString unstage();
QString discardChanges();
QString openDiff();
QString openFile();
QString discardChangesMenu();
QString addToGitignore();
QString discardTitle();
QString discardQuestion(const QString &label);

// Diffs
QString noTextualDifferences();
// Fallback for a failed git diff that came with no error text.
QString unableToLoadDiff();
QString binaryFilesDiffer();

// Git commands
QString undoLastCommit();
QString amendLastCommit();
QString undoPushedQuestion();
QString amendPushedQuestion();
QString enterMessageToAmend();
QString checkoutTitle();
QString checkoutQuestion(const QString &branch);
QString localBranches();
QString remoteBranches();
QString createBranchMenu();
QString createBranchTitle();
QString branchNameLabel();
QString createWorktreeMenu();
QString createWorktreeTitle();
QString worktreeDirectoryLabel();

// Timelines and pull requests
QString incoming();
QString outgoing();
QString history();
QString fromUpstream(const QString &upstream);
QString toUpstream(const QString &upstream);
// git's English relative date ("8 minutes ago") in the interface's language.
QString relativeAge(const QString &gitWhen);
// Expects git's own English date in when, as it calls relativeAge() itself; the result carries
// invisible direction marks.
QString commitMeta(const QString &author, const QString &when);
QString copyCommitId();
QString copyMessage();
QString viewCommit();
// Takes a hash already cut to the wanted length.
QString commitTitle(const QString &shortHash);
QString unableToLoadCommit();
QString openPullRequest();
QString pullRequestTitle();
QString noRemoteUrl();
// For a remote that is set but for which buildPullRequestLink() returns an empty string.
QString cannotBuildPullRequestLink();

// Agent review
QString acceptAll();
QString rejectAll();
QString acceptToolTip();
QString keep();
QString rejectToolTip();
QString revert();
QString acceptTitle();
QString rejectTitle();
QString rejectAllTitle();
QString rejectAllQuestion();
QString changeNoLongerPending();
QString identityMissing();
QString details();

} // namespace ScmTexts
