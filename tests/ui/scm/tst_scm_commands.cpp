// The view's git commands over real repositories: commits, amend, undo, checkout, new
// branches and worktrees, the More menu by state, and whose commits clear the editor.

#include "ScmTestKit.h"

#include "core/EventBus.h"
#include "settings/AppSettings.h"
#include "ui/scm/DiffEditorWidget.h"

#include <QMenu>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace ScmTestKit;

namespace {

using TestSupport::GitTestRepo::git;

// Each value does two jobs: makeRepo builds the repository it stands for and settled waits until
// the view reports it. A new value needs a case in both switches, since settled answers false for
// a kind it does not handle and the waiting test then times out.
enum class Repo { Empty, Clean, Dirty, Staged, Untracked, Synced, Ahead };

// Builds the repository and opens it; the view settles on its state (see settle).
bool makeRepo(Repo kind, const QString &base, QString *dirOut)
{
    const QString dir = folder(base, QStringLiteral("repo"));
    *dirOut = dir;
    // Any git or file step that fails ends the build with false, so the caller's QVERIFY stops the
    // test before a view is made over a half-built repository.
    switch (kind) {
    case Repo::Empty:
        // Only init, no commit: HEAD names a branch that does not exist yet. Commands that resolve
        // HEAD fail here, which is why amend and undo treat this kind apart.
        if (git(dir, {"init", "-q"}).exitCode != 0)
            return false;
        break;
    case Repo::Clean:
    case Repo::Dirty:
    case Repo::Staged:
    case Repo::Untracked:
        // The four kinds start from the same committed repository and differ by one change at
        // most. Clean adds nothing, Dirty rewrites the tracked README, Untracked adds notes.txt,
        // and Staged adds staged.txt and puts it in the index.
        if (!TestSupport::GitTestRepo::init(dir))
            return false;
        if (kind == Repo::Dirty && !writeFile(dir + QStringLiteral("/README"), "changed\n"))
            return false;
        if (kind == Repo::Untracked && !writeFile(dir + QStringLiteral("/notes.txt"), "notes\n"))
            return false;
        // The negation covers both steps: if the file cannot be written, git add is not tried, and
        // a failure of either ends the build.
        if (kind == Repo::Staged
            && !(writeFile(dir + QStringLiteral("/staged.txt"), "staged\n") && ScmTestKit::git(dir, {"add", "staged.txt"})))
            return false;
        break;
    case Repo::Synced:
    case Repo::Ahead:
        // The last two numbers are the commits ahead and behind. Ahead asks for 1 and 0, which
        // settled later sees as ahead == 1; Synced asks for 0 and 0 and then pushes one more
        // commit.
        if (!TestSupport::GitTestRepo::cloneAheadBehind(folder(base, QStringLiteral("origin.git")), dir,
                                                        folder(base, QStringLiteral("scratch")),
                                                        kind == Repo::Ahead ? 1 : 0, 0))
            return false;
        // Two commits on the remote, so the pushed one can be undone.
        if (kind == Repo::Synced
            && !(TestSupport::GitTestRepo::commit(dir, QStringLiteral("second.txt"), "second\n", QStringLiteral("Second"))
                 && ScmTestKit::git(dir, {"push", "-q"})))
            return false;
        break;
    }
    // Opening comes last, after the changes and pushes above, so the service's first look at the
    // folder already finds the finished state.
    return open(dir);
}

// The view shows this repository's state. The service may still be at work (a refresh, the
// first fetch): a click queues behind it, as a user's would.
bool settled(const SourceControlWidget &view, Repo kind)
{
    const GitSnapshot &s = Access::snapshot(view);
    // This has to come before the switch: the Empty case asks for empty lists, and a snapshot that
    // has not been filled yet could meet that as well.
    if (!showsRepository(view))
        return false;
    // Each case tests what marks its kind and leaves the rest open. Synced, for example, says
    // nothing about untracked files, so commitAndPush can add one and still wait for Synced with a
    // condition of its own.
    switch (kind) {
    case Repo::Empty:
        return s.recent.isEmpty() && s.upstream.isEmpty();
    case Repo::Clean:
        return !s.recent.isEmpty() && s.unstaged.isEmpty() && s.staged.isEmpty() && s.untracked.isEmpty();
    case Repo::Dirty:
        return s.unstaged.size() == 1;
    case Repo::Staged:
        return s.staged.size() == 1;
    case Repo::Untracked:
        // The test for no unstaged change keeps this apart from a tree where a tracked file
        // changed too; the checkout question must come from the untracked file alone.
        return s.untracked.size() == 1 && s.unstaged.isEmpty();
    case Repo::Synced:
        return !s.upstream.isEmpty() && s.ahead == 0 && !s.recent.isEmpty();
    case Repo::Ahead:
        return !s.upstream.isEmpty() && s.ahead == 1;
    }
    return false;
}

// The service's message ends with git's own report; its first line is the outcome.
QString firstLine(const QString &text)
{
    // Text without a newline comes back whole, so this also suits one-line messages.
    // "Committed.\n[main 1a2b3c4] Add staged" gives "Committed.".
    return text.section(QLatin1Char('\n'), 0, 0);
}

// The exit code is dropped, so a failing command shows up as whatever it wrote to standard output,
// often nothing. lastSubject in a repository without commits is therefore an empty string, not an
// error. Trimming takes off git's final newline, so results compare directly with literals.
QString out(const QString &dir, const QStringList &args)
{
    return QString::fromUtf8(git(dir, args).out).trimmed();
}

QString head(const QString &dir) { return out(dir, {"rev-parse", "HEAD"}); }
QString lastSubject(const QString &dir) { return out(dir, {"log", "-1", "--format=%s"}); }
// On a detached HEAD git answers "HEAD" here instead of a branch name.
QString currentBranch(const QString &dir) { return out(dir, {"rev-parse", "--abbrev-ref", "HEAD"}); }

QStringList entriesOf(const MenuRecord *menu)
{
    // Separators become "-", so one list comparison checks the wording, the order and the grouping
    // of a menu together.
    QStringList entries;
    for (const MenuRecord::Entry &entry : menu->entries)
        entries << (entry.separator ? QStringLiteral("-") : entry.text);
    return entries;
}

void click(QAbstractButton *button)
{
    // The click is delivered before this returns, and callers check menu->seen on the next line.
    // Answers for a menu or dialog must therefore be set up with the kit before the click, or
    // nobody is there to answer it.
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// The tests share one shape: build a repository, show a view over it, wait until it has settled,
// set up spies and answers, click, wait for the service's operationFinished, then compare. Results
// are checked twice where possible, in the view's own widgets and by running git in the folder, so
// a view that merely claims success fails. The service, the settings and the open workspace belong
// to the whole process and outlive a test, which is why init and cleanup put them back around each
// data row.
class TestScmCommands : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the test functions altogether, so none of them runs git in
    // an environment that was not set up.
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    void init() { closeWorkspace(); }
    void cleanup()
    {
        // Qt Test calls this after each data row, also when a check failed and left the test
        // function early. The row's temporary folder has been removed by then, so the workspace
        // must not stay open on it.
        closeWorkspace();
        // onlyOwnCommitsClear and createBranch change these two preferences. They are reset here
        // and not in the tests, because a failed QVERIFY returns at once and would skip a reset at
        // the end of the body.
        UiTestKit::settings()->setPreference(QStringLiteral("start_agent_review_on_commit"), false);
        UiTestKit::settings()->setPreference(QStringLiteral("branch_prefix"), QString());
    }

    void commit_data()
    {
        QTest::addColumn<Repo>("repo");
        QTest::addColumn<QString>("entry"); // of the commit options menu; empty: the button
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("subject"); // of the newest commit afterwards
        QTest::newRow("staged") << Repo::Staged << QString() << "Add staged" << true << "Committed."
                                << "Add staged";
        // Dirty has an unstaged change and an empty index, so a plain commit could find nothing to
        // record. The new subject in the log shows that the button staged the change first.
        QTest::newRow("nothing staged stages all") << Repo::Dirty << QString() << "Change readme" << true
                                                   << "Committed." << "Change readme";
        QTest::newRow("commit all") << Repo::Untracked << "Commit All" << "Add notes" << true << "Committed."
                                    << "Add notes";
        // Blank means blank after trimming: spaces and a newline are refused. The log keeps
        // "Initial commit", and the text must stay in the editor exactly as typed, white space
        // included.
        QTest::newRow("empty message") << Repo::Dirty << QString() << "  \n " << false
                                       << "Enter a commit message." << "Initial commit";
        // This row also covers the plain "Commit" entry of the menu. The message is valid, so the
        // refusal can only come from the lack of changes.
        QTest::newRow("no changes") << Repo::Clean << "Commit" << "Nothing" << false
                                    << "There are no changes to commit." << "Initial commit";
    }

    void commit()
    {
        QFETCH(Repo, repo);
        QFETCH(QString, entry);
        QFETCH(QString, message);
        QFETCH(bool, ok);
        QFETCH(QString, hint);
        QFETCH(QString, subject);
        // The order of these locals matters: they are destroyed in reverse, so the view goes
        // first, then the kit, and the folder is deleted last, when no widget shows it any more.
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(repo, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, repo), kSettleMs);
        Access::commitEdit(view)->setPlainText(message);
        // The spies start after the view has settled, so what they record comes from the click
        // below and not from opening the repository.
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QSignalSpy status(&view, &SourceControlWidget::statusMessage);
        if (entry.isEmpty()) {
            click(Access::commitButton(view));
        } else {
            MenuRecord *menu = kit.answerNextMenu(entry);
            click(Access::commitMenuButton(view));
            QVERIFY(menu->seen);
            QCOMPARE(entriesOf(menu), (QStringList{"Commit", "Commit & Push", "Commit All", "-", "Undo Last Commit",
                                                   "Amend Last Commit"}));
        }
        // A refused commit reports through operationFinished too, with false as its first
        // argument, so this wait serves both the rows that commit and those that do not.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QCOMPARE(finished.first().at(0).toBool(), ok);
        QCOMPARE(firstLine(Access::hint(view)->text()), hint);
        // The object name tells the two kinds of hint apart: mutedLabel for a commit that went
        // through, scmErrorHint for one that was refused.
        QCOMPARE(Access::hint(view)->objectName(), ok ? QStringLiteral("mutedLabel") : QStringLiteral("scmErrorHint"));
        QVERIFY(!Access::hint(view)->isHidden());
        // Exactly one status message per commit: a second one, or one that differs from the hint,
        // would show the user two outcomes for one click.
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().first().toString(), Access::hint(view)->text());
        QCOMPARE(lastSubject(dir), subject);
        // Only a commit that went through empties the editor.
        QCOMPARE(Access::commitEdit(view)->toPlainText(), ok ? QString() : message);
    }

    // The list is behind the tree (another program changed it a moment ago and no refresh has
    // run since): Commit goes by git, commits the change and leaves the tree clean.
    void staleListCommits()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(Repo::Clean, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Clean), kSettleMs);
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed behind the view\n"));
        // One change to a tracked file and one new file: the commit has to pick up both kinds,
        // though the view's list knows of neither.
        QVERIFY(writeFile(dir + QStringLiteral("/new.txt"), "new\n"));
        // Nothing between the writes and this check runs the event loop, so the view cannot have
        // caught up. It guards the premise: with a fresh list the test would repeat the ordinary
        // commit case.
        QVERIFY(Access::snapshot(view).unstaged.isEmpty() && Access::snapshot(view).untracked.isEmpty());
        Access::commitEdit(view)->setPlainText(QStringLiteral("Behind the view"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        click(Access::commitButton(view));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QCOMPARE(firstLine(finished.first().at(1).toString()), QStringLiteral("Committed."));
        QCOMPARE(lastSubject(dir), QStringLiteral("Behind the view"));
        // The porcelain status prints a line for each changed or untracked path, so an empty
        // answer shows that README and new.txt both went into the commit.
        QCOMPARE(out(dir, {"status", "--porcelain"}), QString());
        QCOMPARE(Access::commitEdit(view)->toPlainText(), QString());
    }

    void identityRefusal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refusal");
        // Git words the refusal differently depending on what is missing: the whole identity, the
        // name, or an address it could not work out. The three rows pin one wording each, and the
        // first spreads over several lines.
        QTest::newRow("unknown author") << "Author identity unknown\n\n*** Please tell me who you are." << true;
        QTest::newRow("empty name") << "fatal: empty ident name (for <t@example.com>) not allowed" << true;
        QTest::newRow("no email") << "fatal: unable to auto-detect email address (got 'me@box.(none)')" << true;
        // Here the answer must be no. An unrelated git error has to keep its own words in the
        // hint, and empty text must not pass for a refusal.
        QTest::newRow("other failure") << "error: pathspec 'x' did not match any file(s) known to git" << false;
        QTest::newRow("empty") << "" << false;
    }
    void identityRefusal()
    {
        QFETCH(QString, text);
        QFETCH(bool, refusal);
        QCOMPARE(SourceControlWidget::isIdentityRefusal(text), refusal);
    }

    // A commit git refuses for want of an identity says so in one line that names the two
    // commands; git's own words wait behind Details, and the next outcome takes them away.
    void commitWithoutIdentity()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        // The repository is built before the configuration is swapped below, because its first
        // commit needs the identity that the swap takes away.
        QVERIFY(makeRepo(Repo::Staged, temp.path(), &dir));
        const QByteArray global = qgetenv("GIT_CONFIG_GLOBAL");
        const QString bare = temp.filePath(QStringLiteral("gitconfig-no-identity"));
        // useConfigOnly stops git from making up a name and address from the user account and host
        // name. Without it the commit could go through on some machines and fail on others.
        QVERIFY(writeFile(bare, "[user]\n\tuseConfigOnly = true\n"));
        // This changes the environment of the test process, and the git processes it starts from
        // here on inherit it.
        qputenv("GIT_CONFIG_GLOBAL", bare.toLocal8Bit());
        // The guard copies the old value and runs on any way out of the function, a failed check
        // included, so later tests get their identity back.
        const auto restore = qScopeGuard([global] { qputenv("GIT_CONFIG_GLOBAL", global); });
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Staged), kSettleMs);
        Access::commitEdit(view)->setPlainText(QStringLiteral("Add staged"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QSignalSpy status(&view, &SourceControlWidget::statusMessage);
        click(Access::commitButton(view));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY(!finished.first().at(0).toBool());
        const QString gitText = finished.first().at(1).toString();
        // The raw text is checked first: if git refused for some other reason, the failure prints
        // that text instead of a puzzling mismatch in the hint.
        QVERIFY2(SourceControlWidget::isIdentityRefusal(gitText), qPrintable(gitText));

        QLabel *hint = Access::hint(view);
        QVERIFY(!hint->text().contains(QLatin1Char('\n')));
        QVERIFY(hint->text().contains(QLatin1String("git config user.name")));
        QVERIFY(hint->text().contains(QLatin1String("git config user.email")));
        QCOMPARE(hint->objectName(), QStringLiteral("scmErrorHint"));
        QCOMPARE(status.size(), 1);
        // The status message carries the short hint, not git's full text, so the two places tell
        // the user the same thing.
        QCOMPARE(status.first().first().toString(), hint->text());
        QToolButton *toggle = Access::hintDetailsToggle(view);
        QLabel *details = Access::hintDetails(view);
        // isVisible needs the parents to be visible as well, which holds because the view was
        // shown above.
        QVERIFY(toggle->isVisible());
        QCOMPARE(toggle->text(), QStringLiteral("Details"));
        QVERIFY(!details->isVisible());
        click(toggle);
        QVERIFY(details->isVisible());
        QCOMPARE(details->text(), gitText.trimmed());
        QCOMPARE(details->textFormat(), Qt::PlainText);
        // A refused commit changes nothing: the log still ends with the first commit, and the
        // message stays in the editor, ready for the second try below.
        QCOMPARE(lastSubject(dir), QStringLiteral("Initial commit"));
        QCOMPARE(Access::commitEdit(view)->toPlainText(), QStringLiteral("Add staged"));

        // With the identity back, the commit goes through and the details go.
        qputenv("GIT_CONFIG_GLOBAL", global);
        // The refused commit left staged.txt in the index, so the repository is still in the
        // Staged state and the same click can now succeed.
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Staged), kSettleMs);
        // Drops the recorded refusal. Otherwise the wait after the next click would end at once
        // and the check would read the old false.
        finished.clear();
        click(Access::commitButton(view));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY(finished.first().at(0).toBool());
        QCOMPARE(firstLine(hint->text()), QStringLiteral("Committed."));
        QVERIFY(!toggle->isVisible());
        QVERIFY(!details->isVisible());
    }

    // A diff page of a working change that is then committed says so and drops Stage/Discard.
    void diffPageAfterCommit()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(Repo::Dirty, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Dirty), kSettleMs);
        DiffEditorWidget page(appScmServices());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        // Spy and page hang on the same signal in the same thread, so once the spy has recorded
        // it, the page has been given the document too.
        connect(&view, &SourceControlWidget::openDiffRequested, &page, &DiffEditorWidget::setDocument);
        // first() is valid because settled has just found exactly one unstaged entry.
        Access::openGitDiff(view, Access::snapshot(view).unstaged.first(), DiffDocument::Working);
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), kSettleMs);
        // The starting point: without it, a page that reports the change as gone from the
        // beginning would pass the check after the commit.
        QVERIFY(!page.changeGone());
        // The diff was read through the service: the commit button waits for it to go idle.
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Dirty), kSettleMs);
        Access::commitEdit(view)->setPlainText(QStringLiteral("Change readme"));
        click(Access::commitButton(view));
        // The wait is on the page itself, not on the service: the test never tells the page about
        // the commit, it has to find out on its own.
        QTRY_VERIFY_WITH_TIMEOUT(page.changeGone(), kSettleMs);
        QCOMPARE(lastSubject(dir), QStringLiteral("Change readme"));
        // The page is never shown, so isVisible would be false for all its buttons and the loop
        // would prove nothing. isVisibleTo asks whether a button would show if the page did.
        // Whatever remains must be "Open file".
        for (QPushButton *button : page.findChildren<QPushButton *>())
            QVERIFY2(!button->isVisibleTo(&page) || button->text() == QLatin1String("Open file"),
                     qPrintable(button->text()));
    }

    // The commit's own outcome clears the editor; the push that follows reports on its own.
    void commitAndPush()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(Repo::Synced, temp.path(), &dir));
        QVERIFY(writeFile(dir + QStringLiteral("/pushed.txt"), "pushed\n"));
        SourceControlWidget view(appScmServices());
        view.show();
        // Synced leaves untracked files out of account, so the new file is waited for separately;
        // otherwise the click could come before the view knows of a change.
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Synced) && Access::snapshot(view).untracked.size() == 1, kSettleMs);
        Access::commitEdit(view)->setPlainText(QStringLiteral("Push it"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Commit & Push"));
        click(Access::commitMenuButton(view));
        QVERIFY(menu->seen);
        // Two results are expected, the commit's and then the push's. Waiting for the first alone
        // would read the hint while the push is still running.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2, kSettleMs);
        QCOMPARE(firstLine(finished.at(0).at(1).toString()), QStringLiteral("Committed."));
        QVERIFY2(finished.at(1).at(0).toBool(), qPrintable(finished.at(1).at(1).toString()));
        // The hint shows the later of the two outcomes, so the push's line has replaced
        // "Committed." by now.
        QCOMPARE(firstLine(Access::hint(view)->text()), QStringLiteral("Push completed."));
        QCOMPARE(lastSubject(dir), QStringLiteral("Push it"));
        // A successful push moves the local origin/main along, so equal hashes show that the new
        // commit left this repository.
        QCOMPARE(out(dir, {"rev-parse", "origin/main"}), head(dir));
        QCOMPARE(Access::commitEdit(view)->toPlainText(), QString());
    }

    void amend_data()
    {
        QTest::addColumn<Repo>("repo");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("answer"); // to the question, NoButton: none expected
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("subject");
        // With nothing typed, the amended commit keeps "Initial commit" as its subject; README's
        // change is what makes the commit differ.
        QTest::newRow("empty editor takes the newest subject")
            << Repo::Dirty << QString() << int(QMessageBox::NoButton) << "Amended last commit." << "Initial commit";
        QTest::newRow("new message") << Repo::Dirty << "Reworded" << int(QMessageBox::NoButton)
                                     << "Amended last commit." << "Reworded";
        // There is neither a typed message nor a newest commit to take one from, so the view
        // answers with a hint and starts no operation.
        QTest::newRow("no commits") << Repo::Empty << QString() << int(QMessageBox::NoButton)
                                    << "Enter a commit message to amend." << QString();
        // After No, an empty hint column means that the hint is not compared, and the subject
        // column is not read either; the test compares the log with its earlier state instead.
        QTest::newRow("pushed, No") << Repo::Synced << "Reworded" << int(QMessageBox::No) << QString()
                                    << QString();
        QTest::newRow("pushed, Yes") << Repo::Synced << "Reworded" << int(QMessageBox::Yes)
                                     << "Amended last commit." << "Reworded";
    }

    void amend()
    {
        QFETCH(Repo, repo);
        QFETCH(QString, message);
        QFETCH(int, answer);
        QFETCH(QString, hint);
        QFETCH(QString, subject);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(repo, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, repo), kSettleMs);
        const QString before = head(dir);
        const QString subjectBefore = lastSubject(dir);
        // Counted over all refs, which needs no HEAD and so works without commits, where toInt
        // gives 0. The count on HEAD fails there, hence the fixed 0 in the next line.
        const int count = out(dir, {"rev-list", "--all", "--count"}).toInt();
        const int onHead = repo == Repo::Empty ? 0 : out(dir, {"rev-list", "HEAD", "--count"}).toInt();
        Access::commitEdit(view)->setPlainText(message);
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        // An answer is set up even when no question is expected. An unexpected box is then closed
        // with No and recorded as seen, which fails the check further down instead of leaving the
        // test stuck behind a modal dialog.
        ModalRecord *question = kit.answerNextMessageBox(
            answer == QMessageBox::NoButton ? QMessageBox::No : QMessageBox::StandardButton(answer));
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Amend Last Commit"));
        click(Access::commitMenuButton(view));
        QVERIFY(menu->seen);
        if (answer != QMessageBox::NoButton) {
            QTRY_VERIFY(question->seen);
            QCOMPARE(question->title, QStringLiteral("Amend Last Commit"));
            QCOMPARE(question->text, QStringLiteral("The last commit was already pushed. Amend it anyway?"));
            // No as the default means that pressing Enter by habit does not rewrite a commit that
            // others may already have.
            QCOMPARE(question->defaultButton, QMessageBox::No);
        }
        // The hint column also picks the branch: a text beginning with "Amended" means the amend
        // should run, anything else that nothing may happen.
        if (hint.startsWith(QStringLiteral("Amended"))) {
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
            QVERIFY(finished.first().at(0).toBool());
            QCOMPARE(lastSubject(dir), subject);
            // The hash must change even when the subject stays the same. In the first row the tree
            // differs by README, in the others the message does.
            QVERIFY(head(dir) != before);
            // Replaced, not added.
            QCOMPARE(out(dir, {"rev-list", "HEAD", "--count"}).toInt(), onHead);
            QCOMPARE(Access::commitEdit(view)->toPlainText(), QString());
        } else {
            // There is no signal to wait for when nothing should happen, so the test gives a
            // wrongly started operation 200 ms to finish and show itself.
            QTest::qWait(200);
            QVERIFY(finished.isEmpty());
            // This holds for the repository without commits as well: git gives the same answer for
            // the missing HEAD before and after.
            QCOMPARE(head(dir), before);
            QCOMPARE(lastSubject(dir), subjectBefore);
            QCOMPARE(out(dir, {"rev-list", "--all", "--count"}).toInt(), count);
        }
        if (answer == QMessageBox::NoButton)
            QVERIFY(!question->seen);
        if (!hint.isEmpty())
            QCOMPARE(firstLine(Access::hint(view)->text()), hint);
        if (repo == Repo::Empty)
            QCOMPARE(Access::hint(view)->objectName(), QStringLiteral("scmErrorHint"));
    }

    void undo_data()
    {
        QTest::addColumn<Repo>("repo");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("undone");
        QTest::newRow("no commits asks nothing") << Repo::Empty << int(QMessageBox::NoButton) << false;
        // The newest commit exists only locally, so undoing it affects nobody else and the view
        // must not ask.
        QTest::newRow("unpushed asks nothing") << Repo::Ahead << int(QMessageBox::NoButton) << true;
        QTest::newRow("pushed, No") << Repo::Synced << int(QMessageBox::No) << false;
        QTest::newRow("pushed, Yes") << Repo::Synced << int(QMessageBox::Yes) << true;
    }

    void undo()
    {
        QFETCH(Repo, repo);
        QFETCH(int, answer);
        QFETCH(bool, undone);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(repo, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, repo), kSettleMs);
        const QString before = repo == Repo::Empty ? QString() : head(dir);
        // The expected new HEAD is read before the click, because after the undo HEAD~1 would name
        // a commit one step further back. Ahead and Synced both have a parent to return to.
        const QString parent = repo == Repo::Empty ? QString() : out(dir, {"rev-parse", "HEAD~1"});
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        ModalRecord *question = kit.answerNextMessageBox(
            answer == QMessageBox::NoButton ? QMessageBox::No : QMessageBox::StandardButton(answer));
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Undo Last Commit"));
        // Undo is reached through the More menu here. The commit options menu offers an entry of
        // the same name, whose presence the commit test checks.
        click(Access::moreButton(view));
        QVERIFY(menu->seen);
        if (undone) {
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
            QVERIFY(finished.first().at(0).toBool());
            QCOMPARE(head(dir), parent);
            QCOMPARE(firstLine(Access::hint(view)->text()),
                     QStringLiteral("Undid last commit. Changes are still in the index."));
        } else {
            QTest::qWait(200);
            QVERIFY(finished.isEmpty());
            if (repo != Repo::Empty)
                QCOMPARE(head(dir), before);
        }
        // Works both ways: a missing question fails the pushed rows, and a needless one fails the
        // rows that should go through or stop in silence.
        QCOMPARE(question->seen, answer != QMessageBox::NoButton);
        if (question->seen) {
            QCOMPARE(question->title, QStringLiteral("Undo Last Commit"));
            QCOMPARE(question->text, QStringLiteral("The last commit was already pushed. Undo it anyway? The commit "
                                                    "will stay on the remote until you force-push."));
            QCOMPARE(question->defaultButton, QMessageBox::No);
        }
    }

    void checkout_data()
    {
        QTest::addColumn<Repo>("repo");
        QTest::addColumn<QString>("branch"); // chosen in the Local submenu
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("after");
        QTest::newRow("current branch") << Repo::Clean << "main" << int(QMessageBox::NoButton) << "main";
        QTest::newRow("clean tree") << Repo::Clean << "side" << int(QMessageBox::NoButton) << "side";
        // A single untracked file is enough to bring up the question, though git itself would
        // switch branches without complaint here.
        QTest::newRow("untracked only, No") << Repo::Untracked << "side" << int(QMessageBox::No) << "main";
        QTest::newRow("untracked only, Yes") << Repo::Untracked << "side" << int(QMessageBox::Yes) << "side";
    }

    void checkout()
    {
        QFETCH(Repo, repo);
        QFETCH(QString, branch);
        QFETCH(int, answer);
        QFETCH(QString, after);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(repo, temp.path(), &dir));
        // The new branch points at the current commit, so switching to it touches no file and
        // cannot conflict. It is made after the workspace was opened, hence the wait for two local
        // branches below.
        QVERIFY(ScmTestKit::git(dir, {"branch", "side"}));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, repo) && Access::snapshot(view).localBranches.size() == 2, kSettleMs);
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        ModalRecord *question = kit.answerNextMessageBox(
            answer == QMessageBox::NoButton ? QMessageBox::No : QMessageBox::StandardButton(answer));
        QStringList local;
        QStringList checked;
        QStringList top;
        // The branches sit in a submenu, so the kit gets no entry to choose. The callback reads
        // the open menu and triggers the branch itself.
        MenuRecord *menu = kit.answerNextMenu(QString(), [&](QMenu *open) {
            for (QAction *action : open->actions()) {
                top << (action->isSeparator() ? QStringLiteral("-") : action->text());
                if (action->menu() && action->text() == QLatin1String("Local")) {
                    for (QAction *entry : action->menu()->actions()) {
                        local << entry->text();
                        if (entry->isChecked())
                            checked << entry->text();
                    }
                }
            }
            // Runs after the lists have been filled, since triggering an entry may start a
            // checkout. The search also reaches into submenus, and the parent test leaves out
            // actions owned by the top menu. The break keeps the trigger to one.
            for (QAction *entry : open->findChildren<QAction *>()) {
                if (entry->text() == branch && entry->parent() != open) {
                    entry->trigger();
                    break;
                }
            }
        });
        click(Access::branchButton(view));
        QVERIFY(menu->seen);
        // No remote: no "Remote" submenu.
        QCOMPARE(top, (QStringList{"Local", "-", "Create Branch…"}));
        QCOMPARE(local, (QStringList{"main", "side"}));
        QCOMPARE(checked, QStringList{"main"});
        // The expected branch decides how to wait: a switch ends with operationFinished, while
        // picking the current branch or answering No gives nothing to wait for.
        if (after != QLatin1String("main"))
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        else
            QTest::qWait(200);
        QCOMPARE(currentBranch(dir), after);
        QCOMPARE(question->seen, answer != QMessageBox::NoButton);
        if (question->seen) {
            QCOMPARE(question->title, QStringLiteral("Checkout"));
            // The question names the target branch. A literal "side" will do, because the rows
            // that expect a question all choose that branch.
            QCOMPARE(question->text,
                     QStringLiteral("Your working tree has uncommitted changes. Checkout side anyway?"));
        }
    }

    // A branch of the "Remote" submenu becomes a local branch that tracks it.
    void checkoutRemoteBranch()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(Repo::Synced, temp.path(), &dir));
        // Pushes main under a second name. The remote gains feature, while this repository gets
        // just origin/feature and no local branch, which is the state the checkout has to start
        // from.
        QVERIFY(ScmTestKit::git(dir, {"push", "-q", "origin", "main:feature"}));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Synced)
                                     && Access::snapshot(view).remoteBranches.contains(QStringLiteral("origin/feature")),
                                 kSettleMs);
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QStringList remote;
        MenuRecord *menu = kit.answerNextMenu(QString(), [&](QMenu *open) {
            for (QAction *action : open->actions()) {
                if (action->menu() && action->text() == QLatin1String("Remote")) {
                    // The names are gathered in a loop of their own before anything is triggered,
                    // so the list is complete and can be printed if the branch is not in it.
                    for (QAction *entry : action->menu()->actions())
                        remote << entry->text();
                    for (QAction *entry : action->menu()->actions()) {
                        if (entry->text() == QLatin1String("origin/feature")) {
                            entry->trigger();
                            break;
                        }
                    }
                }
            }
        });
        click(Access::branchButton(view));
        QVERIFY(menu->seen);
        QVERIFY2(remote.contains(QStringLiteral("origin/feature")), qPrintable(remote.join(',')));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        // The local branch drops the "origin/" prefix. Checking out the remote name as it stands
        // would detach HEAD, and git would answer "HEAD" here.
        QCOMPARE(currentBranch(dir), QStringLiteral("feature"));
        // The upstream suffix resolves only if tracking was set up, so this fails for a branch
        // that merely points at the right commit.
        QCOMPARE(out(dir, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), QStringLiteral("origin/feature"));
    }

    void createBranch_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("after");
        // The surrounding spaces must go, as git does not accept them in a branch name: "  topic "
        // becomes "topic".
        QTest::newRow("plain") << QString() << "  topic " << "topic";
        QTest::newRow("branch_prefix") << "me/" << "topic" << "me/topic";
        // A null answer stands for leaving the dialog, three spaces for confirming it without a
        // name. Both must end on main with no job started.
        QTest::newRow("cancelled") << QString() << QString() << "main";
        QTest::newRow("blank") << QString() << "   " << "main";
    }

    void createBranch()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, entered);
        QFETCH(QString, after);
        QTemporaryDir temp;
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("branch_prefix"), prefix);
        QString dir;
        QVERIFY(makeRepo(Repo::Clean, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Clean), kSettleMs);
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        // Choosing the menu entry leads straight to the input dialog, so both answers are set up
        // before the click.
        ModalRecord *input = kit.answerNextInputDialog(entered);
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Create Branch…"));
        click(Access::branchButton(view));
        QVERIFY(menu->seen);
        QTRY_VERIFY(input->seen);
        QCOMPARE(input->title, QStringLiteral("Create Branch"));
        QCOMPARE(input->label, QStringLiteral("Branch name"));
        // The dialog starts empty in the "me/" row too: the prefix is not proposed to the user but
        // put before the name afterwards, "me/" and "topic" giving "me/topic".
        QCOMPARE(input->initialText, QString());
        // Created, then checked out: two jobs.
        if (after != QLatin1String("main")) {
            QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2, kSettleMs);
        } else {
            QTest::qWait(200);
            QVERIFY(finished.isEmpty());
        }
        QCOMPARE(currentBranch(dir), after);
    }

    // The folder is proposed beside the workspace; what is entered is taken against the
    // workspace root, so a name beginning with "-" is a folder, not an option.
    void createWorktree_data()
    {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("relative"); // to the workspace root; empty: none made
        // The data rows are made before the temporary folder exists, so this marker stands for the
        // proposed path and the test puts in the real one.
        QTest::newRow("proposal") << QStringLiteral("<proposal>") << "../repo-wt";
        // The spaces around the name are trimmed and "-f/wt" is taken below the workspace root.
        // Passed to git as it stands, it would look like the -f option.
        QTest::newRow("dash name") << " -f/wt " << "-f/wt";
        QTest::newRow("cancelled") << QString() << QString();
    }

    void createWorktree()
    {
        QFETCH(QString, entered);
        QFETCH(QString, relative);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(makeRepo(Repo::Clean, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Clean), kSettleMs);
        // Kept with its ".." on purpose: the dialog proposes the path in just this form, and the
        // comparison below is literal.
        const QString proposal = dir + QStringLiteral("/../repo-wt");
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        ModalRecord *input = kit.answerNextInputDialog(entered == QLatin1String("<proposal>") ? proposal : entered);
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Create Worktree…"));
        click(Access::moreButton(view));
        QVERIFY(menu->seen);
        QTRY_VERIFY(input->seen);
        QCOMPARE(input->title, QStringLiteral("Create Worktree"));
        QCOMPARE(input->label, QStringLiteral("Worktree directory"));
        QCOMPARE(input->initialText, proposal);
        if (relative.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(finished.isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        // Git lists worktrees by their resolved path, so the ".." has to go before comparing:
        // "/tmp/x/repo/../repo-wt" becomes "/tmp/x/repo-wt".
        const QString made = QDir::cleanPath(dir + QLatin1Char('/') + relative);
        // README comes from the first commit, so finding it shows that the worktree was checked
        // out and is more than an empty folder. The next line checks that git has it registered.
        QVERIFY2(QFileInfo::exists(made + QStringLiteral("/README")), qPrintable(made));
        QVERIFY(out(dir, {"worktree", "list", "--porcelain"}).contains(QStringLiteral("worktree ") + made));
    }

    void moreMenu_data()
    {
        QTest::addColumn<int>("state"); // 0 repository, 1 plain folder, 2 no git, 3 no workspace
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("repository") << 0
                                    << QStringList{"Refresh", "-", "Sync Changes", "Fetch", "Pull", "Push",
                                                   "Publish Branch", "-", "Undo Last Commit", "Amend Last Commit",
                                                   "Stash All", "Pop Latest Stash", "-", "Create Branch…",
                                                   "Create Worktree…", "Open Pull Request"};
        QTest::newRow("no repository") << 1 << QStringList{"Refresh", "Initialize Repository"};
        QTest::newRow("no git") << 2 << QStringList{"Refresh"};
        QTest::newRow("no workspace") << 3 << QStringList{"Refresh"};
        // A detached HEAD has no branch to sync, push or publish.
        QTest::newRow("detached HEAD") << 4
                                       << QStringList{"Refresh", "-", "Fetch", "-", "Undo Last Commit",
                                                      "Amend Last Commit", "Stash All", "Pop Latest Stash", "-",
                                                      "Create Branch…", "Create Worktree…", "Open Pull Request"};
    }

    void moreMenu()
    {
        QFETCH(int, state);
        QFETCH(QStringList, entries);
        QTemporaryDir temp;
        UiTestKit kit;
        // A pointer, because just the "no git" state needs the guard. Being declared before the
        // view, it outlives it, so git stays out of reach as long as the view is there.
        std::unique_ptr<TestSupport::PathGuard> noGit;
        const QString dir = folder(temp.path(), QStringLiteral("work"));
        if (state == 0 || state == 4)
            QVERIFY(TestSupport::GitTestRepo::init(dir));
        if (state == 4)
            QVERIFY(ScmTestKit::git(dir, {"checkout", "-q", "--detach"}));
        if (state == 2)
            noGit = std::make_unique<TestSupport::PathGuard>(QString());
        if (state != 3)
            QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.show();
        // All four facts must match before the menu is opened, as a half-read snapshot would give
        // the entries of another state. For state 2 that means workspace open, no repository, git
        // not available and HEAD not detached.
        QTRY_VERIFY_WITH_TIMEOUT(Access::snapshot(view).workspaceOpen == (state != 3)
                                     && Access::snapshot(view).isRepo == (state == 0 || state == 4)
                                     && Access::snapshot(view).gitAvailable == (state != 2)
                                     && SourceControlWidget::detachedHead(Access::snapshot(view)) == (state == 4),
                                 kSettleMs);
        MenuRecord *menu = kit.answerNextMenu(QString());
        click(Access::moreButton(view));
        QVERIFY(menu->seen);
        QCOMPARE(entriesOf(menu), entries);
    }

    // A detached HEAD shows the commit it is on, and offers no Publish or sync: there is no
    // branch to send. Its commit options leave out Commit & Push.
    void detachedHead()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("work"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        // The second commit gives HEAD~1 something to name and leaves the branch one commit ahead
        // of the detached HEAD. A label that showed the branch tip's hash would be caught.
        QVERIFY(TestSupport::GitTestRepo::commit(dir, QStringLiteral("second.txt"), "second\n", QStringLiteral("Second")));
        QVERIFY(ScmTestKit::git(dir, {"checkout", "-q", "HEAD~1"}));
        // The abbreviation is asked of git, since its length depends on the repository and its
        // configuration.
        const QString shortHash = out(dir, {"rev-parse", "--short", "HEAD"});
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(SourceControlWidget::detachedHead(Access::snapshot(view)), kSettleMs);
        QTRY_COMPARE_WITH_TIMEOUT(Access::branchButton(view)->text(), QStringLiteral("Detached at ") + shortHash,
                                  kSettleMs);
        QCOMPARE(view.branchLabel(), QStringLiteral("Detached at ") + shortHash);
        // isHidden looks at the widget's own flag and not at its parents, so these two checks tell
        // whether the view itself put the button away and left the summary in place.
        QVERIFY(Access::syncButton(view)->isHidden());
        QVERIFY(!Access::syncSummary(view)->isHidden());
        QVERIFY2(Access::syncSummary(view)->text().contains(shortHash), qPrintable(Access::syncSummary(view)->text()));
        QVERIFY(!Access::syncSummary(view)->text().contains(QLatin1String("Publish to")));
        MenuRecord *menu = kit.answerNextMenu(QString());
        click(Access::commitMenuButton(view));
        QVERIFY(menu->seen);
        QCOMPARE(entriesOf(menu), (QStringList{"Commit", "Commit All", "-", "Undo Last Commit", "Amend Last Commit"}));
    }

    // A hint is about the operation that gave it: once the repository moves on (a change
    // from outside), it goes. The operation's own refresh does not take it away.
    void hintFollowsTheLatestState_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::newRow("after a commit") << false;
        QTest::newRow("after a refused commit") << true;
    }

    void hintFollowsTheLatestState()
    {
        QFETCH(bool, failure);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        // A clean tree makes the commit fail for lack of changes, a staged file lets it succeed.
        // Neither leaves an untracked file behind, which the count further down relies on.
        QVERIFY(makeRepo(failure ? Repo::Clean : Repo::Staged, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, failure ? Repo::Clean : Repo::Staged), kSettleMs);
        // This name hides the git() helper for the rest of the function.
        GitService *git = UiTestKit::app()->gitService();
        Access::commitEdit(view)->setPlainText(QStringLiteral("A message"));
        QSignalSpy finished(git, &GitService::operationFinished);
        click(Access::commitButton(view));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        // operationFinished may come before the refresh that belongs to the operation. Waiting for
        // idle puts that refresh behind us, so the checks that follow prove that it left the hint
        // alone.
        QTRY_VERIFY_WITH_TIMEOUT(!git->isBusy(), kSettleMs);
        QCOMPARE(firstLine(Access::hint(view)->text()),
                 failure ? QStringLiteral("There are no changes to commit.") : QStringLiteral("Committed."));
        QVERIFY(!Access::hint(view)->isHidden());
        // Unchanged state: the hint stays through another refresh.
        QSignalSpy snapshots(git, &GitService::snapshotChanged);
        git->refresh();
        // Being idle alone could be true before the refresh has begun; the recorded snapshot shows
        // that it ran and delivered.
        QTRY_VERIFY_WITH_TIMEOUT(!snapshots.isEmpty() && !git->isBusy(), kSettleMs);
        QVERIFY(!Access::hint(view)->isHidden());
        // Another program changes the tree.
        QVERIFY(writeFile(dir + QStringLiteral("/elsewhere.txt"), "new\n"));
        git->refresh();
        // First the view has to learn of the new file, then the hint has to go. Two waits show
        // which of the two steps failed.
        QTRY_VERIFY_WITH_TIMEOUT(Access::snapshot(view).untracked.size() == 1, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(Access::hint(view)->isHidden(), kSettleMs);
    }

    // Another caller's commit (the agent's git tool goes through the same service) shows its
    // outcome but leaves the user's message alone and starts no review; the view's own does.
    void onlyOwnCommitsClear_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("preference");
        // The preference is on here, so an empty list of events can only come from the commit not
        // being the view's own.
        QTest::newRow("agent's commit") << false << true;
        QTest::newRow("own commit, review on") << true << true;
        QTest::newRow("own commit, review off") << true << false;
    }

    void onlyOwnCommitsClear()
    {
        QFETCH(bool, own);
        QFETCH(bool, preference);
        QTemporaryDir temp;
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("start_agent_review_on_commit"), preference);
        QString dir;
        QVERIFY(makeRepo(Repo::Dirty, temp.path(), &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, Repo::Dirty), kSettleMs);
        Access::commitEdit(view)->setPlainText(QStringLiteral("Half-typed"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QStringList reviews;
        // Declared after the list it protects, so it is destroyed first. That cuts the connection
        // before the captured list goes, also when a check returns early.
        QObject context;
        connect(UiTestKit::app()->eventBus(), &EventBus::eventPublished, &context, [&](const BusEvent &event) {
            if (event.type == QLatin1String("git.commit_completed"))
                reviews << event.payload.value(QStringLiteral("summary")).toString();
        });
        if (own)
            click(Access::commitButton(view));
        else
            UiTestKit::app()->gitService()->commit(QStringLiteral("Agent commit"));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY(finished.first().at(0).toBool());
        // Lets events that are still queued arrive before the list is compared. Otherwise the rows
        // that expect none could pass just because one had not been delivered yet.
        QCoreApplication::processEvents();
        QCOMPARE(lastSubject(dir), own ? QStringLiteral("Half-typed") : QStringLiteral("Agent commit"));
        QCOMPARE(firstLine(Access::hint(view)->text()), QStringLiteral("Committed."));
        QCOMPARE(Access::commitEdit(view)->toPlainText(), own ? QString() : QStringLiteral("Half-typed"));
        // An event is expected in one row of three, where the commit is the view's own and the
        // preference is on. Its summary is the whole hint text, git's report included, not just
        // the first line.
        QCOMPARE(reviews, own && preference ? QStringList{Access::hint(view)->text()} : QStringList());
    }
};

// The test class with its Q_OBJECT is declared in this source file and not in a header, so the
// code moc generates for it has to be included below, after the class.
VORLIX_UI_TEST_MAIN(TestScmCommands)
#include "tst_scm_commands.moc"
