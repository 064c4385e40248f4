/*
 * Builds the strings of the Source Control view, from button labels to whole questions, by looking
 * them up through QCoreApplication::translate under one context. The English source text is the
 * lookup key, so rewording it here loses its translation until the catalogue is updated, and
 * functions with equal wording share one entry. The lookup happens at each call, so a text follows
 * the translators installed at that moment. Counts that need a plural form go in as %n, other
 * values through arg(). The longest path is commitMeta(), which has relativeAge() take git's
 * English date apart and rebuild it.
 */
#include "ui/scm/ScmTexts.h"

#include <QCoreApplication>
#include <QRegularExpression>

// Each text is written out in a translate call of its own so the translation tools find it.
namespace ScmTexts {

QString title() { return QCoreApplication::translate("SourceControlWidget", "Source Control"); }
QString refresh() { return QCoreApplication::translate("SourceControlWidget", "Refresh"); }
// The ellipsis, arrows and dots in these literals are not ASCII; translate() reads its source as
// UTF-8, so the file has to stay saved in that encoding.
QString refreshing() { return QCoreApplication::translate("SourceControlWidget", "Refreshing…"); }
QString moreActions() { return QCoreApplication::translate("SourceControlWidget", "More actions…"); }
QString commitPlaceholder()
{
    // The shortcut is spelled out here and again in commitToolTip(), so a new key for committing
    // means editing both.
    return QCoreApplication::translate("SourceControlWidget", "Message (Ctrl+Enter to commit)");
}
QString commit() { return QCoreApplication::translate("SourceControlWidget", "Commit"); }
QString commitOptions() { return QCoreApplication::translate("SourceControlWidget", "Commit options"); }
QString commitToolTip()
{
    return QCoreApplication::translate("SourceControlWidget",
                                       "Stage all unstaged files if needed, then commit (Ctrl+Enter)");
}
QString syncChanges() { return QCoreApplication::translate("SourceControlWidget", "Sync Changes"); }
QString selectBranch()
{
    return QCoreApplication::translate("SourceControlWidget", "Select or create a branch");
}
QString head() { return QCoreApplication::translate("SourceControlWidget", "HEAD"); }

QString syncSummary(int behind, int ahead, const QString &target)
{
    // The four-argument arg() fills all markers in one pass, so a target that itself contains
    // something like %3 stays untouched; chained calls would replace it. The inner calls have
    // filled %n by then. Untranslated, behind 2, ahead 3 and target origin/main give "↓ 2 incoming
    // from origin/main   ·   ↑ 3 outgoing to origin/main".
    return QCoreApplication::translate("SourceControlWidget", "↓ %1 from %2   ·   ↑ %3 to %4")
        .arg(QCoreApplication::translate("SourceControlWidget", "%n incoming", nullptr, behind), target,
             QCoreApplication::translate("SourceControlWidget", "%n outgoing", nullptr, ahead), target);
}
QString syncBehind(int behind)
{
    return QCoreApplication::translate("SourceControlWidget", "↓%1").arg(behind);
}
QString syncAhead(int ahead)
{
    return QCoreApplication::translate("SourceControlWidget", "↑%1").arg(ahead);
}
QString sync() { return QCoreApplication::translate("SourceControlWidget", "Sync"); }
QString syncToolTip(int behind, int ahead, const QString &target)
{
    // Each arg() binds to its own translate() result before the + joins the lines, so both lines
    // get the target. Untranslated, behind 2 and ahead 3 against origin/main give "Pull 2
    // commit(s) from origin/main" above "Push 3 commit(s) to origin/main".
    return QCoreApplication::translate("SourceControlWidget", "Pull %n commit(s) from %1", nullptr, behind)
               .arg(target)
        + QLatin1Char('\n')
        + QCoreApplication::translate("SourceControlWidget", "Push %n commit(s) to %1", nullptr, ahead)
              .arg(target);
}
QString publish() { return QCoreApplication::translate("SourceControlWidget", "Publish"); }
QString publishToolTip(const QString &target)
{
    return QCoreApplication::translate("SourceControlWidget", "Publish Branch to %1").arg(target);
}
QString detachedAt(const QString &commit)
{
    return QCoreApplication::translate("SourceControlWidget", "Detached at %1").arg(commit);
}
QString detachedSummary(const QString &commit)
{
    // Adjacent literals form one source text, so translators get both sentences whole and can move
    // %1. The commit goes in as given; shortening a hash is up to the caller.
    return QCoreApplication::translate("SourceControlWidget",
                                       "HEAD is detached at %1, on no branch. Create or check out a "
                                       "branch to publish commits.")
        .arg(commit);
}
QString latestCount(int count)
{
    return QCoreApplication::translate("SourceControlWidget", "latest %1").arg(count);
}
QString publishSummary(const QString &remote)
{
    return QCoreApplication::translate("SourceControlWidget",
                                       "This branch has no remote. Publish to send it to %1.")
        .arg(remote);
}

QString noWorkspace() { return QCoreApplication::translate("SourceControlWidget", "No workspace"); }
QString gitUnavailable() { return QCoreApplication::translate("SourceControlWidget", "Git unavailable"); }
QString notRepository() { return QCoreApplication::translate("SourceControlWidget", "Not a repository"); }
QString emptyNoWorkspace()
{
    return QCoreApplication::translate("SourceControlWidget", "Open a folder to use source control.");
}
QString emptyNoWorkspaceRemote()
{
    return QCoreApplication::translate("SourceControlWidget",
                                       "Open a folder on the remote host to use source control.");
}
QString emptyGitMissing()
{
    return QCoreApplication::translate("SourceControlWidget",
                                       "Git was not found on PATH. Install Git and restart Vorlix.");
}
QString emptyGitMissingOn(const QString &host)
{
    return QCoreApplication::translate("SourceControlWidget",
                                       "Git was not found on %1. Install Git on that machine, then reopen the folder.")
        .arg(host);
}
QString emptyNotRepository()
{
    return QCoreApplication::translate("SourceControlWidget", "This folder is not a Git repository.");
}
QString emptyClean()
{
    return QCoreApplication::translate("SourceControlWidget", "You have no pending changes.");
}
QString openFolder() { return QCoreApplication::translate("SourceControlWidget", "Open Folder…"); }
QString openRemoteFolder()
{
    return QCoreApplication::translate("SourceControlWidget", "Open Remote Folder…");
}
QString initializeRepository()
{
    return QCoreApplication::translate("SourceControlWidget", "Initialize Repository");
}

QString commitAndPush() { return QCoreApplication::translate("SourceControlWidget", "Commit & Push"); }
QString commitAll() { return QCoreApplication::translate("SourceControlWidget", "Commit All"); }
QString fetch() { return QCoreApplication::translate("SourceControlWidget", "Fetch"); }
QString pull() { return QCoreApplication::translate("SourceControlWidget", "Pull"); }
QString push() { return QCoreApplication::translate("SourceControlWidget", "Push"); }
QString publishBranch() { return QCoreApplication::translate("SourceControlWidget", "Publish Branch"); }
QString stashAll() { return QCoreApplication::translate("SourceControlWidget", "Stash All"); }
QString popLatestStash()
{
    return QCoreApplication::translate("SourceControlWidget", "Pop Latest Stash");
}

QString agentChanges() { return QCoreApplication::translate("SourceControlWidget", "Agent changes"); }
QString mergeChanges() { return QCoreApplication::translate("SourceControlWidget", "Merge changes"); }
QString stagedChanges() { return QCoreApplication::translate("SourceControlWidget", "Staged changes"); }
QString changes() { return QCoreApplication::translate("SourceControlWidget", "Changes"); }
QString sectionTitle(const QString &title, int count)
{
    // Filled in two steps: the title replaces %1, then the count replaces %2, so "Changes" and 3
    // give "Changes  3" with two spaces. The title must hold no marker such as %2 of its own,
    // because the second arg() scans the text with the title already in it.
    return QCoreApplication::translate("SourceControlWidget", "%1  %2").arg(title).arg(count);
}
QString unstageAll() { return QCoreApplication::translate("SourceControlWidget", "Unstage all"); }
QString stageAll() { return QCoreApplication::translate("SourceControlWidget", "Stage all"); }
QString moreStagedHidden(int count)
{
    // Passing the count as n lets translate() fill %n and pick the plural form: 5 gives "+5 more
    // staged file(s) not shown." when untranslated.
    return QCoreApplication::translate("SourceControlWidget", "+%n more staged file(s) not shown.",
                                       nullptr, count);
}
QString moreChangesHidden(int count)
{
    return QCoreApplication::translate(
        "SourceControlWidget", "+%n more file(s) not shown — narrow the working tree or stage in batches.",
        nullptr, count);
}
QString stage() { return QCoreApplication::translate("SourceControlWidget", "Stage"); }
QString unstage() { return QCoreApplication::translate("SourceControlWidget", "Unstage"); }
QString discardChanges() { return QCoreApplication::translate("SourceControlWidget", "Discard changes"); }
QString openDiff() { return QCoreApplication::translate("SourceControlWidget", "Open Diff"); }
QString openFile() { return QCoreApplication::translate("SourceControlWidget", "Open File"); }
QString discardChangesMenu()
{
    return QCoreApplication::translate("SourceControlWidget", "Discard Changes…");
}
QString addToGitignore() { return QCoreApplication::translate("SourceControlWidget", "Add to .gitignore"); }
// Same context and wording as discardChanges(), so both resolve to one translation. Translating
// them differently would take a disambiguation string as the third argument.
QString discardTitle() { return QCoreApplication::translate("SourceControlWidget", "Discard changes"); }
QString discardQuestion(const QString &label)
{
    return QCoreApplication::translate("SourceControlWidget", "Discard changes in %1? This cannot be undone.")
        .arg(label);
}

QString noTextualDifferences()
{
    // GitDiffLoader puts this text in DiffDocument::diffText, the field that otherwise holds a
    // real diff, when git succeeds but its output is empty or only white space.
    return QCoreApplication::translate("SourceControlWidget", "No textual differences.");
}
// Used by GitDiffLoader when git fails without an error message; if there is one, that message
// takes this text's place.
QString unableToLoadDiff() { return QCoreApplication::translate("SourceControlWidget", "Unable to load diff."); }
// Chosen for an untracked file when a NUL turns up in its first 8192 bytes; the text then replaces
// the unified diff.
QString binaryFilesDiffer() { return QCoreApplication::translate("SourceControlWidget", "Binary files differ."); }

QString undoLastCommit() { return QCoreApplication::translate("SourceControlWidget", "Undo Last Commit"); }
QString amendLastCommit() { return QCoreApplication::translate("SourceControlWidget", "Amend Last Commit"); }
QString undoPushedQuestion()
{
    return QCoreApplication::translate("SourceControlWidget",
                                       "The last commit was already pushed. Undo it anyway? The commit will stay "
                                       "on the remote until you force-push.");
}
QString amendPushedQuestion()
{
    return QCoreApplication::translate("SourceControlWidget", "The last commit was already pushed. Amend it anyway?");
}
QString enterMessageToAmend() { return QCoreApplication::translate("SourceControlWidget", "Enter a commit message to amend."); }
QString checkoutTitle() { return QCoreApplication::translate("SourceControlWidget", "Checkout"); }
QString checkoutQuestion(const QString &branch)
{
    return QCoreApplication::translate("SourceControlWidget",
                                       "Your working tree has uncommitted changes. Checkout %1 anyway?")
        .arg(branch);
}
QString localBranches() { return QCoreApplication::translate("SourceControlWidget", "Local"); }
QString remoteBranches() { return QCoreApplication::translate("SourceControlWidget", "Remote"); }
QString createBranchMenu() { return QCoreApplication::translate("SourceControlWidget", "Create Branch…"); }
QString createBranchTitle() { return QCoreApplication::translate("SourceControlWidget", "Create Branch"); }
QString branchNameLabel() { return QCoreApplication::translate("SourceControlWidget", "Branch name"); }
QString createWorktreeMenu() { return QCoreApplication::translate("SourceControlWidget", "Create Worktree…"); }
QString createWorktreeTitle() { return QCoreApplication::translate("SourceControlWidget", "Create Worktree"); }
QString worktreeDirectoryLabel() { return QCoreApplication::translate("SourceControlWidget", "Worktree directory"); }

QString incoming() { return QCoreApplication::translate("SourceControlWidget", "Incoming"); }
QString outgoing() { return QCoreApplication::translate("SourceControlWidget", "Outgoing"); }
QString history() { return QCoreApplication::translate("SourceControlWidget", "History"); }
QString fromUpstream(const QString &upstream)
{
    return QCoreApplication::translate("SourceControlWidget", "from %1").arg(upstream);
}
QString toUpstream(const QString &upstream)
{
    return QCoreApplication::translate("SourceControlWidget", "to %1").arg(upstream);
}
// Splits git's phrase into one or two amounts, translates each with its count, then joins them and
// adds the "ago". Wording it does not know comes back as gitWhen itself. For "1 year, 2 months
// ago" the groups are "1 year" and "2 months", part() gives "1 year(s)" and "2 month(s)", and the
// untranslated result is "1 year(s), 2 month(s) ago".
QString relativeAge(const QString &gitWhen)
{
    // git words its relative dates in English ("8 minutes ago", "1 year, 2 months ago");
    // each part is said again in the interface's language. Anything else shows as given.
    static const QRegularExpression whole(QStringLiteral("^(\\d+ [a-z]+)(?:, (\\d+ [a-z]+))? ago$"));
    // Only the matching uses the trimmed copy. The pattern is anchored at both ends, so
    // "yesterday" does not match and comes back as given, outer spaces included.
    const QRegularExpressionMatch match = whole.match(gitWhen.trimmed());
    if (!match.hasMatch())
        return gitWhen;
    // Translates one amount such as "8 minutes": n becomes 8, and the unit loses its final s to
    // become "minute". None of the seven unit names below ends in s, so the chop takes off only a
    // plural ending.
    const auto part = [](const QString &text, bool *ok) {
        const QStringList bits = text.split(QLatin1Char(' '));
        const int n = bits.value(0).toInt();
        QString unit = bits.value(1);
        if (unit.endsWith(QLatin1Char('s')))
            unit.chop(1);
        *ok = true;
        if (unit == QLatin1String("second"))
            return QCoreApplication::translate("SourceControlWidget", "%n second(s)", nullptr, n);
        if (unit == QLatin1String("minute"))
            return QCoreApplication::translate("SourceControlWidget", "%n minute(s)", nullptr, n);
        if (unit == QLatin1String("hour"))
            return QCoreApplication::translate("SourceControlWidget", "%n hour(s)", nullptr, n);
        if (unit == QLatin1String("day"))
            return QCoreApplication::translate("SourceControlWidget", "%n day(s)", nullptr, n);
        if (unit == QLatin1String("week"))
            return QCoreApplication::translate("SourceControlWidget", "%n week(s)", nullptr, n);
        if (unit == QLatin1String("month"))
            return QCoreApplication::translate("SourceControlWidget", "%n month(s)", nullptr, n);
        if (unit == QLatin1String("year"))
            return QCoreApplication::translate("SourceControlWidget", "%n year(s)", nullptr, n);
        *ok = false;
        // An unknown unit, as in "3 decades", matches the pattern but ends here with ok false; the
        // caller must then ignore the empty result.
        return QString();
    };
    bool ok = false;
    QString span = part(match.captured(1), &ok);
    if (!ok)
        return gitWhen;
    // The second group is optional: "8 minutes ago" leaves it unset, and the first amount alone
    // makes up the span.
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        const QString more = part(match.captured(2), &ok);
        // One unknown unit gives up the whole phrase, even when the first amount was already
        // translated, so the two languages are not mixed.
        if (!ok)
            return gitWhen;
        // The separator is a translatable text too, as languages differ in how they join two
        // amounts.
        span = QCoreApplication::translate("SourceControlWidget", "%1, %2").arg(span, more);
    }
    return QCoreApplication::translate("SourceControlWidget", "%1 ago").arg(span);
}
// The isolates, U+2068 and U+2069, are invisible but remain in the returned string, so the result
// is for display and does not compare equal to the plain text.
QString commitMeta(const QString &author, const QString &when)
{
    // Each part is isolated, so an author in Latin letters does not take the age's number
    // into its own run and move it in a right-to-left view.
    const auto isolated = [](const QString &text) { return QChar(0x2068) + text + QChar(0x2069); };
    // Both values go in at once, so an author text containing %2 is not mistaken for the place of
    // the age.
    return QCoreApplication::translate("SourceControlWidget", "%1 · %2")
        .arg(isolated(author), isolated(relativeAge(when)));
}
QString copyCommitId() { return QCoreApplication::translate("SourceControlWidget", "Copy Commit ID"); }
QString copyMessage() { return QCoreApplication::translate("SourceControlWidget", "Copy Message"); }
QString viewCommit() { return QCoreApplication::translate("SourceControlWidget", "View Commit"); }
QString commitTitle(const QString &shortHash)
{
    return QCoreApplication::translate("SourceControlWidget", "Commit %1").arg(shortHash);
}
QString unableToLoadCommit() { return QCoreApplication::translate("SourceControlWidget", "Unable to load commit."); }
QString openPullRequest() { return QCoreApplication::translate("SourceControlWidget", "Open Pull Request"); }
QString pullRequestTitle() { return QCoreApplication::translate("SourceControlWidget", "Pull Request"); }
QString noRemoteUrl()
{
    // buildPullRequestLink() returns an empty string both for a missing remote and for one it
    // cannot turn into a web page, so a caller has to look at the remote URL itself to choose
    // between this text and the next.
    return QCoreApplication::translate("SourceControlWidget", "This repository has no remote URL.");
}
QString cannotBuildPullRequestLink()
{
    return QCoreApplication::translate("SourceControlWidget", "Cannot build a pull request link for this remote.");
}

QString acceptAll() { return QCoreApplication::translate("SourceControlWidget", "Accept all"); }
QString rejectAll() { return QCoreApplication::translate("SourceControlWidget", "Reject all"); }
QString acceptToolTip() { return QCoreApplication::translate("SourceControlWidget", "Accept (write to disk)"); }
QString keep() { return QCoreApplication::translate("SourceControlWidget", "Keep"); }
// Shares the wording "Reject", and with it one translation, with rejectTitle(), as rejectAll()
// does with rejectAllTitle(); a translation must suit both uses.
QString rejectToolTip() { return QCoreApplication::translate("SourceControlWidget", "Reject"); }
QString revert() { return QCoreApplication::translate("SourceControlWidget", "Revert"); }
QString acceptTitle() { return QCoreApplication::translate("SourceControlWidget", "Accept"); }
QString rejectTitle() { return QCoreApplication::translate("SourceControlWidget", "Reject"); }
QString rejectAllTitle() { return QCoreApplication::translate("SourceControlWidget", "Reject all"); }
QString rejectAllQuestion() { return QCoreApplication::translate("SourceControlWidget", "Discard every pending agent change?"); }
QString changeNoLongerPending() { return QCoreApplication::translate("SourceControlWidget", "This change is no longer pending."); }
QString identityMissing()
{
    // The commands are meant to be typed, so a translation must keep them unchanged. The escaped
    // quotes belong to the command: without them a shell would split a name of two words into
    // separate arguments.
    return QCoreApplication::translate(
        "SourceControlWidget",
        "Git needs your name and email to commit: run git config user.name \"Your Name\" and "
        "git config user.email you@example.com, then commit again.");
}
QString details() { return QCoreApplication::translate("SourceControlWidget", "Details"); }

} // namespace ScmTexts
