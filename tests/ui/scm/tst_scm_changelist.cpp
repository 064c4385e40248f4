// The change list over real repositories: its sections and their order, the status letters,
// the row caps, and what the row buttons and menus do.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ScmTestKit.h"

#include "ui/editor/EditorArea.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/scm/HoverRow.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QDir>
#include <QTemporaryDir>

using namespace ScmTestKit;

namespace {

// Lists a change of the agent's in the application's change ledger: staged, or on disk.
void agentChange(const QString &absolutePath, const QString &path, bool staged = true, bool created = false,
                 bool deleted = false)
{
    const QString conversation = QStringLiteral("scm-list");
    if (staged)
        UiTestKit::stageWrite(absolutePath, created ? QString() : QStringLiteral("old\n"),
                              QStringLiteral("new\n"), created, conversation);
    else
        UiTestKit::recordAgentChange(conversation, absolutePath, path, QStringLiteral("old\n"),
                                     QStringLiteral("new\n"), created, deleted);
}

void forgetAgentChanges()
{
    UiTestKit::app()->pendingWrites()->clearAll();
    UiTestKit::app()->changeLedger()->clear();
}

// A repository whose merge of "other" into "main" stopped with `conflicted` in conflict.
bool mergeConflict(const QString &dir, const QString &conflicted)
{
    return TestSupport::GitTestRepo::init(dir) && writeFile(dir + u'/' + conflicted, "base\n")
        && git(dir, {"add", "-A"}) && git(dir, {"commit", "-qm", "base"})
        && git(dir, {"checkout", "-qb", "other"}) && writeFile(dir + u'/' + conflicted, "theirs\n")
        && writeFile(dir + QStringLiteral("/lib/theirs-only.txt"), "clean\n") && git(dir, {"add", "-A"})
        && git(dir, {"commit", "-qm", "theirs"}) && git(dir, {"checkout", "-q", "main"})
        && writeFile(dir + u'/' + conflicted, "ours\n") && git(dir, {"commit", "-qam", "ours"})
        && !git(dir, {"merge", "-q", "other"});
}

// Prepares `dir` so that git lists `path` with the porcelain status pair `pair`.
bool makeStatus(const QString &dir, const QString &pair, QString *path)
{
    using TestSupport::GitTestRepo::init;
    *path = QStringLiteral("src/file.txt");
    const QString file = dir + QStringLiteral("/src/file.txt");
    const auto committed = [&] {
        return init(dir) && writeFile(file, "one\n") && git(dir, {"add", "-A"}) && git(dir, {"commit", "-qm", "file"});
    };
    if (pair == QLatin1String("M "))
        return committed() && writeFile(file, "two\n") && git(dir, {"add", "-A"});
    if (pair == QLatin1String(" M"))
        return committed() && writeFile(file, "two\n");
    if (pair == QLatin1String("A "))
        return init(dir) && writeFile(file, "new\n") && git(dir, {"add", "-A"});
    if (pair == QLatin1String(" D"))
        return committed() && QFile::remove(file);
    if (pair == QLatin1String("R ")) {
        *path = QStringLiteral("src/moved.txt");
        return committed() && git(dir, {"mv", "src/file.txt", "src/moved.txt"});
    }
    if (pair == QLatin1String("??")) {
        *path = QStringLiteral("notes.txt");
        return init(dir) && writeFile(dir + QStringLiteral("/notes.txt"), "new\n");
    }
    if (pair == QLatin1String("UU"))
        return mergeConflict(dir, *path);
    if (pair == QLatin1String("AA"))
        return init(dir) && git(dir, {"checkout", "-qb", "other"}) && writeFile(file, "theirs\n")
            && git(dir, {"add", "-A"}) && git(dir, {"commit", "-qm", "theirs"})
            && git(dir, {"checkout", "-q", "main"}) && writeFile(file, "ours\n") && git(dir, {"add", "-A"})
            && git(dir, {"commit", "-qm", "ours"}) && !git(dir, {"merge", "-q", "other"});
    if (pair == QLatin1String("DD"))
        // Both sides renamed the file, each to a name of its own.
        return committed() && git(dir, {"checkout", "-qb", "other"})
            && git(dir, {"mv", "src/file.txt", "src/theirs.txt"}) && git(dir, {"commit", "-qm", "theirs"})
            && git(dir, {"checkout", "-q", "main"}) && git(dir, {"mv", "src/file.txt", "src/ours.txt"})
            && git(dir, {"commit", "-qm", "ours"}) && !git(dir, {"merge", "-q", "other"});
    return false;
}

QStringList kindsOf(const QList<QWidget *> &rows)
{
    QStringList letters;
    for (const QWidget *row : rows)
        letters << letterOf(row)->text();
    return letters;
}

} // namespace

class TestScmChangeList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    void init()
    {
        closeWorkspace();
        forgetAgentChanges();
    }
    void cleanup()
    {
        closeWorkspace();
        forgetAgentChanges();
    }

    void sectionsInOrder()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(mergeConflict(dir, QStringLiteral("a.txt")));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        QVERIFY(writeFile(dir + QStringLiteral("/notes/new.txt"), "new\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        agentChange(dir + QStringLiteral("/agent.txt"), QStringLiteral("agent.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(sectionTitles(view),
                                  (QStringList{"Agent changes  1", "Merge changes  1", "Staged changes  1",
                                               "Changes  2", "History  3"}),
                                  kSettleMs);
        // Rows keep the service's order; a file at the root has no folder.
        const QList<QWidget *> changes = rowsOf(section(view, QStringLiteral("Changes")));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0)->toolTip(), QStringLiteral("README"));
        QCOMPARE(changes.at(0)->findChild<QLabel *>(QStringLiteral("scmFileFolder"))->text(), QString());
        // A folder of untracked files is one entry, named with its slash.
        QCOMPARE(changes.at(1)->toolTip(), QStringLiteral("notes/"));
        QCOMPARE(changes.at(1)->findChild<QLabel *>(QStringLiteral("scmFileName"))->text(), QStringLiteral("notes/"));
        QCOMPARE(changes.at(1)->findChild<QLabel *>(QStringLiteral("scmFileFolder"))->text(), QString());
        // A file in a folder shows both.
        const QWidget *staged = rowsOf(section(view, QStringLiteral("Staged changes"))).at(0);
        QCOMPARE(staged->toolTip(), QStringLiteral("lib/theirs-only.txt"));
        QCOMPARE(staged->findChild<QLabel *>(QStringLiteral("scmFileName"))->text(), QStringLiteral("theirs-only.txt"));
        QCOMPARE(staged->findChild<QLabel *>(QStringLiteral("scmFileFolder"))->text(), QStringLiteral("lib"));
        // The sections' own actions.
        QStringList agentActions;
        for (const QToolButton *button :
             section(view, QStringLiteral("Agent changes"))->findChildren<QToolButton *>(QStringLiteral("scmSectionAction")))
            agentActions << button->text();
        QCOMPARE(agentActions, (QStringList{"Accept all", "Reject all"}));
        QCOMPARE(section(view, QStringLiteral("Staged changes"))->findChild<QToolButton *>(QStringLiteral("scmSectionAction"))->text(),
                 QStringLiteral("Unstage all"));
        QCOMPARE(section(view, QStringLiteral("Changes"))->findChild<QToolButton *>(QStringLiteral("scmSectionAction"))->text(),
                 QStringLiteral("Stage all"));
    }

    void statusLetters_data()
    {
        QTest::addColumn<QString>("pair");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("objectName");
        QTest::newRow("M ") << "M " << "Staged changes" << "M" << "scmLetterMod";
        QTest::newRow(" M") << " M" << "Changes" << "M" << "scmLetterMod";
        QTest::newRow("A ") << "A " << "Staged changes" << "A" << "scmLetterAdd";
        QTest::newRow(" D") << " D" << "Changes" << "D" << "scmLetterDel";
        QTest::newRow("R ") << "R " << "Staged changes" << "R" << "scmLetterMod";
        QTest::newRow("??") << "??" << "Changes" << "U" << "scmLetterAdd";
        QTest::newRow("UU") << "UU" << "Merge changes" << "C" << "scmLetterConflict";
        QTest::newRow("AA") << "AA" << "Merge changes" << "C" << "scmLetterConflict";
        QTest::newRow("DD") << "DD" << "Merge changes" << "C" << "scmLetterConflict";
    }

    void statusLetters()
    {
        QFETCH(QString, pair);
        QFETCH(QString, section);
        QFETCH(QString, letter);
        QFETCH(QString, objectName);
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QString path;
        QVERIFY(makeStatus(dir, pair, &path));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, path, section), kSettleMs);
        QWidget *row = rowFor(view, path);
        QCOMPARE(letterOf(row)->text(), letter);
        QCOMPARE(letterOf(row)->objectName(), objectName);
        // A conflict is listed once, as a working row.
        if (section == QLatin1String("Merge changes")) {
            int listed = 0;
            for (const QWidget *found : sections(view)) {
                for (const QWidget *other : rowsOf(found))
                    listed += other->toolTip() == path ? 1 : 0;
            }
            QCOMPARE(listed, 1);
            QVERIFY(rowButton(row, QStringLiteral("Stage")));
            QVERIFY(rowButton(row, QStringLiteral("Discard changes")));
        }
    }

    // The service lists entries as git gives them; the letter follows the column the row
    // shows.
    void letterRules_data()
    {
        QTest::addColumn<QChar>("index");
        QTest::addColumn<QChar>("worktree");
        QTest::addColumn<bool>("untracked");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("letter");
        QTest::newRow("untracked entry") << QChar('?') << QChar('?') << true << false << int(DiffDocument::Working) << "U";
        QTest::newRow("untracked kind") << QChar(' ') << QChar(' ') << false << false << int(DiffDocument::Untracked) << "U";
        QTest::newRow("conflict") << QChar('U') << QChar('U') << false << true << int(DiffDocument::Working) << "C";
        QTest::newRow("staged reads the index") << QChar('A') << QChar('M') << false << false << int(DiffDocument::Staged) << "A";
        QTest::newRow("working reads the tree") << QChar('A') << QChar('M') << false << false << int(DiffDocument::Working) << "M";
        QTest::newRow("type change") << QChar('T') << QChar(' ') << false << false << int(DiffDocument::Staged) << "M";
    }

    void letterRules()
    {
        QFETCH(QChar, index);
        QFETCH(QChar, worktree);
        QFETCH(bool, untracked);
        QFETCH(bool, conflict);
        QFETCH(int, kind);
        QFETCH(QString, letter);
        GitFileEntry entry;
        entry.indexStatus = index;
        entry.worktreeStatus = worktree;
        entry.untracked = untracked;
        entry.conflict = conflict;
        QCOMPARE(SourceControlWidget::statusLetter(entry, DiffDocument::Kind(kind)), letter);
        QCOMPARE(SourceControlWidget::statusObjectName(QStringLiteral("XY")), QStringLiteral("scmLetterMod"));
    }

    // A staged rename names the file it was and the file it is, and the folders when it moved.
    void stagedRenameNamesBoth_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::newRow("renamed") << "NOTES.md" << QStringLiteral("README \u2192 NOTES.md") << QString();
        QTest::newRow("moved") << "docs/README" << QStringLiteral("README") << QStringLiteral(". \u2192 docs");
    }

    void stagedRenameNamesBoth()
    {
        QFETCH(QString, to);
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QTemporaryDir temp;
        const QString dir = ScmTestKit::folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(QDir(dir).mkpath(QStringLiteral("docs")));
        QVERIFY(ScmTestKit::git(dir, {"mv", "README", to}));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, to, QStringLiteral("Staged changes")), kSettleMs);
        QWidget *row = rowFor(view, to);
        QCOMPARE(letterOf(row)->text(), QStringLiteral("R"));
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("scmFileName"))->text(), name);
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("scmFileFolder"))->text(), folder);

        // Its diff is the rename's: from the old path to the new one, not a new file.
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(4, row->height() / 2));
        QVERIFY(opened.wait(kSettleMs));
        const auto document = opened.constLast().at(0).value<DiffDocument>();
        QVERIFY2(document.diffText.contains(QStringLiteral("rename from README")), qPrintable(document.diffText));
        QVERIFY2(document.diffText.contains(QStringLiteral("rename to ") + to), qPrintable(document.diffText));
        QVERIFY(!document.diffText.contains(QStringLiteral("new file mode")));
        QVERIFY(!document.created);
    }

    void stagedCap()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        for (int i = 0; i < 130; ++i)
            QVERIFY(writeFile(dir + QStringLiteral("/staged/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x\n"));
        QVERIFY(git(dir, {"add", "-A"}));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        QTRY_COMPARE_WITH_TIMEOUT(sectionTitles(view), (QStringList{"Staged changes  130", "History  1"}),
                                  kSettleMs);
        QWidget *staged = section(view, QStringLiteral("Staged changes"));
        QCOMPARE(rowsOf(staged).size(), 120);
        QVERIFY(hintOf(staged));
        QCOMPARE(hintOf(staged)->text(), QStringLiteral("+10 more staged files not shown."));
        QVERIFY(!hintOf(staged)->wordWrap());
    }

    void changesCap_data()
    {
        QTest::addColumn<int>("unstaged");
        QTest::addColumn<int>("untracked");
        QTest::addColumn<int>("workingRows");
        QTest::addColumn<int>("untrackedRows");
        QTest::addColumn<QString>("hint");
        QTest::newRow("100 + 50") << 100 << 50 << 100 << 20
                                  << "+30 more files not shown — narrow the working tree or stage in batches.";
        QTest::newRow("130 + 5") << 130 << 5 << 120 << 0
                                 << "+15 more files not shown — narrow the working tree or stage in batches.";
        QTest::newRow("one file") << 1 << 0 << 1 << 0 << "";
        // More than the snapshot keeps of them (250): the count is git's own.
        QTest::newRow("0 + 500") << 0 << 500 << 0 << 120
                                 << "+380 more files not shown — narrow the working tree or stage in batches.";
    }

    void changesCap()
    {
        QFETCH(int, unstaged);
        QFETCH(int, untracked);
        QFETCH(int, workingRows);
        QFETCH(int, untrackedRows);
        QFETCH(QString, hint);
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        for (int i = 0; i < unstaged; ++i)
            QVERIFY(writeFile(dir + QStringLiteral("/tracked/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "one\n"));
        if (unstaged > 0) {
            QVERIFY(git(dir, {"add", "-A"}));
            QVERIFY(git(dir, {"commit", "-qm", "tracked"}));
        }
        for (int i = 0; i < unstaged; ++i)
            QVERIFY(writeFile(dir + QStringLiteral("/tracked/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "two\n"));
        for (int i = 0; i < untracked; ++i)
            QVERIFY(writeFile(dir + QStringLiteral("/n%1.txt").arg(i, 3, 10, QLatin1Char('0')), "new\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        const QString title = QStringLiteral("Changes  %1").arg(unstaged + untracked);
        const QString history = QStringLiteral("History  %1").arg(unstaged > 0 ? 2 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(sectionTitles(view), (QStringList{title, history}), kSettleMs);
        QWidget *changes = section(view, QStringLiteral("Changes"));
        const QStringList letters = kindsOf(rowsOf(changes));
        QCOMPARE(letters.count(QStringLiteral("M")), workingRows);
        QCOMPARE(letters.count(QStringLiteral("U")), untrackedRows);
        // Unstaged rows come first.
        QCOMPARE(letters.mid(0, workingRows), QStringList(workingRows, QStringLiteral("M")));
        QCOMPARE(hintOf(changes) ? hintOf(changes)->text() : QString(), hint);
    }

    // The row buttons and the menu's ignore entry, each seen in the next snapshot.
    void rowActions()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        QVERIFY(writeFile(dir + QStringLiteral("/scratch.log"), "noise\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, QStringLiteral("README"), QStringLiteral("Changes")), kSettleMs);
        QWidget *row = rowFor(view, QStringLiteral("README"));
        QVERIFY(!rowButton(row, QStringLiteral("Unstage")));
        rowButton(row, QStringLiteral("Stage"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, QStringLiteral("README"), QStringLiteral("Staged changes")), kSettleMs);
        row = rowFor(view, QStringLiteral("README"));
        // A staged row has only the unstage button.
        QCOMPARE(row->findChildren<QToolButton *>(QStringLiteral("scmRowAction")).size(), 1);
        rowButton(row, QStringLiteral("Unstage"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, QStringLiteral("README"), QStringLiteral("Changes")), kSettleMs);
        QCOMPARE(Access::snapshot(view).staged.size(), qsizetype(0));

        QTRY_VERIFY(rowFor(view, QStringLiteral("scratch.log")));
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Add to .gitignore"));
        emit rowFor(view, QStringLiteral("scratch.log"))->customContextMenuRequested(QPoint());
        QTRY_VERIFY(menu->seen);
        QStringList entries;
        for (const MenuRecord::Entry &entry : menu->entries)
            entries << entry.text;
        QCOMPARE(entries, (QStringList{"Open Diff", "Open File", "Stage", "Discard Changes…", "Add to .gitignore"}));
        QTRY_VERIFY_WITH_TIMEOUT(!rowFor(view, QStringLiteral("scratch.log")), kSettleMs);
        QFile ignore(dir + QStringLiteral("/.gitignore"));
        QVERIFY(ignore.open(QIODevice::ReadOnly));
        QVERIFY(ignore.readAll().contains("scratch.log"));
    }

    void stagedRowMenu()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        QVERIFY(git(dir, {"add", "README"}));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        QSignalSpy openFile(&view, &SourceControlWidget::openFileRequested);
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, QStringLiteral("README"), QStringLiteral("Staged changes")), kSettleMs);
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Open File"));
        emit rowFor(view, QStringLiteral("README"))->customContextMenuRequested(QPoint());
        QTRY_VERIFY(menu->seen);
        QStringList entries;
        for (const MenuRecord::Entry &entry : menu->entries)
            entries << entry.text;
        QCOMPARE(entries, (QStringList{"Open Diff", "Open File", "Unstage"}));
        QTRY_COMPARE(openFile.count(), 1);
        QCOMPARE(openFile.first().at(0).toString(), dir + QStringLiteral("/README"));
    }

    void discardAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no keeps the file") << int(QMessageBox::No) << QByteArray("changed\n");
        QTest::newRow("yes discards") << int(QMessageBox::Yes) << QByteArray("readme\n");
    }

    void discardAsks()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, content);
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, QStringLiteral("README"), QStringLiteral("Changes")), kSettleMs);
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        rowButton(rowFor(view, QStringLiteral("README")), QStringLiteral("Discard changes"))->click();
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Discard changes"));
        QCOMPARE(box->text, QStringLiteral("Discard changes in README? This cannot be undone."));
        QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton, QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        } else {
            QCoreApplication::processEvents();
            QVERIFY(finished.isEmpty());
        }
        QFile file(dir + QStringLiteral("/README"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    // Agent rows: "A" for a created file, accept and reject buttons, a menu whose entries follow the
    // change's state; the rows show until the pointer leaves them, in touch layouts for good.
    void agentRows()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        agentChange(QStringLiteral("/w/new.txt"), QStringLiteral("new.txt"), true, true);
        agentChange(QStringLiteral("/w/src/old.txt"), QStringLiteral("src/old.txt"), false);
        agentChange(QStringLiteral("/w/gone.txt"), QStringLiteral("gone.txt"), false, false, true);
        QTRY_COMPARE(sectionTitles(view), QStringList{"Agent changes  3"});
        const QList<QWidget *> rows = rowsOf(section(view, QStringLiteral("Agent changes")));
        QCOMPARE(kindsOf(rows), (QStringList{"A", "M", "D"}));
        QCOMPARE(letterOf(rows.at(2))->objectName(), QStringLiteral("scmLetterDel"));
        QCOMPARE(letterOf(rows.at(0))->objectName(), QStringLiteral("scmLetterAdd"));
        // Accept and reject, named after the change's state: pending, or already on disk.
        for (const auto &[row, expected] : {std::pair{rows.at(0), QStringList{"Accept (write to disk)", "Reject"}},
                                            std::pair{rows.at(1), QStringList{"Keep", "Revert"}}}) {
            QStringList tips;
            for (const QToolButton *button : row->findChildren<QToolButton *>(QStringLiteral("scmRowAction")))
                tips << button->toolTip();
            QCOMPARE(tips, expected);
        }
        QCOMPARE(rows.at(1)->findChild<QLabel *>(QStringLiteral("scmFileFolder"))->text(), QStringLiteral("src"));

        // A file the agent deleted has nothing to open but its diff.
        const QList<std::pair<QString, QStringList>> menus{{"new.txt", {"Open Diff"}},
                                                           {"src/old.txt", {"Open Diff", "Open File"}},
                                                           {"gone.txt", {"Open Diff"}}};
        for (const auto &[path, expected] : menus) {
            MenuRecord *menu = kit.answerNextMenu(QString());
            // Found afresh: the service's first snapshot may have rebuilt the list meanwhile.
            emit rowFor(view, path)->customContextMenuRequested(QPoint());
            QTRY_VERIFY(menu->seen);
            QStringList entries;
            for (const MenuRecord::Entry &entry : menu->entries)
                entries << entry.text;
            QCOMPARE(entries, expected);
        }
    }

    // A new snapshot keeps the rows of files still listed as they are (the one under the
    // pointer keeps its hidden or shown buttons); a file whose status changed gets a new row.
    void rebuildKeepsListedRows()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        QWidget window;
        window.resize(1200, 600);
        auto *view = new SourceControlWidget(appScmServices(), &window);
        view->setGeometry(0, 0, 320, 600);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(*view, QStringLiteral("README"), QStringLiteral("Changes")), kSettleMs);
        const QPointer<HoverRow> row = qobject_cast<HoverRow *>(rowFor(*view, QStringLiteral("README")));
        QVERIFY(row);
        const QPointer<QWidget> changes = section(*view, QStringLiteral("Changes"));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(row, &leave);
        QVERIFY(!row->hoverWidget()->isVisibleTo(row));

        QVERIFY(writeFile(dir + QStringLiteral("/notes.txt"), "new\n"));
        const int runs = Access::rebuildRuns(*view);
        UiTestKit::app()->gitService()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(*view, QStringLiteral("notes.txt"), QStringLiteral("Changes")), kSettleMs);
        QVERIFY(Access::rebuildRuns(*view) > runs);
        QCOMPARE(rowFor(*view, QStringLiteral("README")), row.data());
        QCOMPARE(section(*view, QStringLiteral("Changes")), changes.data());
        QCOMPARE(sectionTitle(changes), QStringLiteral("Changes  2"));
        QVERIFY(row->isVisibleTo(view));
        QVERIFY(!row->hoverWidget()->isVisibleTo(row));

        QVERIFY(git(dir, {"add", "README"}));
        UiTestKit::app()->gitService()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(*view, QStringLiteral("README"), QStringLiteral("Staged changes")),
                                 kSettleMs);
        QWidget *staged = rowFor(*view, QStringLiteral("README"));
        QVERIFY(staged != row.data());
        QVERIFY(rowButton(staged, QStringLiteral("Unstage")));
        QVERIFY(!rowButton(staged, QStringLiteral("Stage")));
        QTRY_VERIFY(!row);
    }

    // In the window: a click on a changed file opens its diff as a coloured page, and the
    // page's Stage moves the row to Staged changes.
    void windowOpensDiffAndStages()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1200, 800);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        auto *side = window.findChild<SidePanel *>();
        side->setActivity(AppSettings::SourceControl);
        SourceControlWidget *view = side->sourceControl();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(*view, QStringLiteral("README"), QStringLiteral("Changes")), kSettleMs);
        QWidget *row = rowFor(*view, QStringLiteral("README"));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(16, row->height() / 2));

        DiffEditorWidget *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = window.findChild<DiffEditorWidget *>()), kSettleMs);
        QCOMPARE(page->document().kind, DiffDocument::Working);
        QCOMPARE(page->document().id, QStringLiteral("git:2:") + dir + QStringLiteral("/README"));
        auto *tabs = window.findChild<EditorArea *>();
        QVERIFY(tabs && tabs->isAncestorOf(page));
        const QTextDocument *text = page->findChild<QPlainTextEdit *>(QStringLiteral("diffEditorView"))->document();
        QTextBlock added;
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
            if (block.text() == QLatin1String("+changed"))
                added = block;
        }
        QVERIFY(added.isValid());
        const QList<QTextLayout::FormatRange> formats = added.layout()->formats();
        QVERIFY(!formats.isEmpty());
        QCOMPARE(formats.first().format.foreground().color(), BrandPalette::current().success);

        QPushButton *stage = nullptr;
        for (QPushButton *button : page->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Stage") && button->isVisibleTo(page))
                stage = button;
        }
        QVERIFY(stage);
        stage->click();
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(*view, QStringLiteral("README"), QStringLiteral("Staged changes")),
                                 kSettleMs);
    }

    // On a desktop the buttons show under the pointer; a narrow (touch) window keeps them.
    void hoverShowsButtons_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("buttonSide");
        QTest::addColumn<bool>("keptAfterLeave");
        QTest::newRow("desktop") << 1200 << 24 << 22 << false;
        QTest::newRow("touch") << 400 << 44 << 36 << true;
    }

    void hoverShowsButtons()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, rowHeight);
        QFETCH(int, buttonSide);
        QFETCH(bool, keptAfterLeave);
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        QWidget window;
        window.resize(windowWidth, 600);
        auto *view = new SourceControlWidget(appScmServices(), &window);
        view->setGeometry(0, 0, 320, 600);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(rowFor(*view, QStringLiteral("README")), kSettleMs);
        auto *row = qobject_cast<HoverRow *>(rowFor(*view, QStringLiteral("README")));
        QVERIFY(row);
        QCOMPARE(row->minimumHeight(), rowHeight);
        QCOMPARE(rowButton(row, QStringLiteral("Stage"))->width(), buttonSide);
        QVERIFY(row->testAttribute(Qt::WA_Hover));
        QVERIFY(row->testAttribute(Qt::WA_StyledBackground));
        QWidget *group = row->hoverWidget();
        QVERIFY(group->isVisibleTo(row));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(row, &leave);
        QCOMPARE(group->isVisibleTo(row), keptAfterLeave);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(row, &enter);
        QVERIFY(group->isVisibleTo(row));
    }
};

VORLIX_UI_TEST_MAIN(TestScmChangeList)
#include "tst_scm_changelist.moc"
