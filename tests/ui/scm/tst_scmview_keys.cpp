// The commit box's keys and the buttons a busy service disables.

#include "ScmTestKit.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace ScmTestKit;

namespace {

// A repository with one commit and a modified file, opened as the workspace.
bool openDirtyRepo(const QString &dir)
{
    if (!TestSupport::GitTestRepo::init(dir))
        return false;
    QFile file(dir + QStringLiteral("/README"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("changed\n");
    file.close();
    return open(dir);
}

QString lastSubject(const QString &dir)
{
    return QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"log", "-1", "--format=%s"}).out).trimmed();
}

} // namespace

class TestScmViewKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    void init() { closeWorkspace(); }
    void cleanup() { closeWorkspace(); }

    void ctrlEnterCommits_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+keypad Enter") << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier);
    }

    void ctrlEnterCommits()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        UiTestKit kit;
        QVERIFY(openDirtyRepo(dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && Access::snapshot(view).unstaged.size() == 1, kSettleMs);
        QPlainTextEdit *edit = Access::commitEdit(view);
        QTest::keyClicks(edit, QStringLiteral("Keyed commit"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(1).toString().startsWith(QStringLiteral("Committed.")),
                 qPrintable(finished.first().at(1).toString()));
        QVERIFY(finished.first().at(0).toBool());
        QCOMPARE(lastSubject(dir), QStringLiteral("Keyed commit"));
        // The message went as typed: the key itself added no line.
        QVERIFY(edit->toPlainText().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(view.badgeCount(), 0, kSettleMs);
        QCOMPARE(Access::hint(view)->text(), finished.first().at(1).toString());
        QVERIFY(!Access::hint(view)->isHidden());
    }

    // Return alone breaks the line; Tab leaves the box without typing a tab.
    void returnAndTab()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        UiTestKit kit;
        QVERIFY(openDirtyRepo(dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        view.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view), kSettleMs);
        QPlainTextEdit *edit = Access::commitEdit(view);
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        view.focusPanel();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(edit));
        QTest::keyClicks(edit, QStringLiteral("one"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, QStringLiteral("two"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("one\ntwo"));
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(QApplication::focusWidget() != edit);
        QCOMPARE(edit->toPlainText(), QStringLiteral("one\ntwo"));
        QCOMPARE(lastSubject(dir), QStringLiteral("Initial commit"));
        QVERIFY(finished.isEmpty());
    }

    // Driven by a service of its own without a workspace: the application's service would
    // refresh by itself (its watcher sees git's own writes) and end a busy phase mid-test.
    // Background jobs run all the time: the buttons stay usable (their jobs queue behind) and
    // the spinner says git is at work.
    void busyKeepsButtons()
    {
        UiTestKit kit;
        GitService *git = kit.replace(std::make_unique<GitService>(nullptr, nullptr, TestSupport::looseWatch()));
        SourceControlWidget view(appScmServices());
        view.show();
        GitSnapshot repo;
        repo.workspaceOpen = true;
        repo.gitAvailable = true;
        repo.isRepo = true;
        repo.branch = QStringLiteral("main");
        emit git->snapshotChanged(repo);
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view), kSettleMs);
        auto *spinner = view.findChild<QWidget *>(QStringLiteral("scmBusySpinner"));
        QVERIFY(spinner);
        QVERIFY(!spinner->isVisible());
        const QList<QWidget *> buttons{Access::commitButton(view), Access::commitMenuButton(view),
                                       Access::syncButton(view), Access::refreshButton(view)};

        emit git->busyChanged(true);
        for (QWidget *button : buttons)
            QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
        QVERIFY(spinner->isVisible());
        QCOMPARE(Access::refreshButton(view)->toolTip(), QStringLiteral("Refreshing…"));
        QVERIFY(Access::commitEdit(view)->isEnabled());
        QVERIFY(Access::branchButton(view)->isEnabled());

        // A snapshot that arrives while the service works leaves them so.
        const int runs = Access::rebuildRuns(view);
        emit git->snapshotChanged(repo);
        QTRY_VERIFY(Access::rebuildRuns(view) > runs);
        for (QWidget *button : buttons)
            QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
        QVERIFY(spinner->isVisible());

        emit git->busyChanged(false);
        for (QWidget *button : buttons)
            QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
        QVERIFY(!spinner->isVisible());
        QCOMPARE(Access::refreshButton(view)->toolTip(), QStringLiteral("Refresh"));

        // A folder that is no repository has no commit to make, busy or not.
        GitSnapshot plain;
        plain.workspaceOpen = true;
        plain.gitAvailable = true;
        emit git->busyChanged(true);
        emit git->snapshotChanged(plain);
        QTRY_COMPARE(Access::branchButton(view)->text(), QStringLiteral("Not a repository"));
        emit git->busyChanged(false);
        for (QWidget *button : QList<QWidget *>{Access::commitButton(view), Access::commitMenuButton(view),
                                                Access::syncButton(view)})
            QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    }
};

VORLIX_UI_TEST_MAIN(TestScmViewKeys)
#include "tst_scmview_keys.moc"
