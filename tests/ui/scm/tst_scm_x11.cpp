// The commit box with real input under X: "Commit All" picked with the mouse from the commit
// options menu, and Ctrl+Enter typed in the box, each leave a commit in the repository; a
// click on Commit or Sync while a refresh runs is kept and done once it ends.

#include "ScmTestKit.h"

#include "ScmX11Kit.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using namespace ScmTestKit;
using X11TestKit::xdotool;
using ScmX11Kit::clickWhenShown;
using ScmX11Kit::moveTo;

namespace {


QString lastSubject(const QString &dir)
{
    return QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"log", "-1", "--format=%s"}).out).trimmed();
}

QString head(const QString &dir, const QString &ref = QStringLiteral("HEAD"))
{
    return QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"rev-parse", ref}).out).trimmed();
}

// One real click at the middle of `widget`.
bool clickCentre(QWidget *widget)
{
    // Never a synced move onto where the pointer already is: that waits for ever.
    const QPoint target = widget->mapToGlobal(widget->rect().center());
    if (QCursor::pos() != target && !moveTo(target))
        return false;
    return xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

class TestScmX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!UiTestKit::requireX11())
            return;
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
    }
    void cleanup() { closeWorkspace(); }

    void commitAllFromTheMenu()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/notes.txt"), "notes\n"));
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.resize(320, 480);
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && Access::snapshot(view).untracked.size() == 1,
                                 kSettleMs);
        Access::commitEdit(view)->setPlainText(QStringLiteral("Add notes"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QToolButton *options = Access::commitMenuButton(view);
        QCOMPARE(options->text(), QStringLiteral("▾"));
        std::shared_ptr<bool> clicked = clickWhenShown(QStringLiteral("Commit All"));
        QVERIFY(clickCentre(options));
        QTRY_VERIFY_WITH_TIMEOUT(*clicked, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QCOMPARE(lastSubject(dir), QStringLiteral("Add notes"));
        QVERIFY(TestSupport::GitTestRepo::git(dir, {"ls-files", "notes.txt"}).out.contains("notes.txt"));
    }

    // A refresh is under way (its status held back by a slow git on PATH) when the user clicks:
    // the click is not lost, its job waits for the refresh and then runs. A second click on
    // Commit meanwhile is no second commit: one commit, ending in its success.
    void clickDuringRefresh_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("clicks");
        QTest::newRow("commit") << "commit" << 1;
        QTest::newRow("commit clicked twice") << "commit" << 2;
        QTest::newRow("sync") << "sync" << 1;
    }

    void clickDuringRefresh()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(QString, button);
        QFETCH(int, clicks);
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        const QString origin = folder(temp.path(), QStringLiteral("origin.git"));
        if (button == QLatin1String("sync"))
            QVERIFY(TestSupport::GitTestRepo::cloneAheadBehind(origin, dir, folder(temp.path(), QStringLiteral("scratch")),
                                                              1, 0));
        else
            QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/notes.txt"), "notes\n"));
        const QString bin = folder(temp.path(), QStringLiteral("bin"));
        const QString flag = temp.filePath(QStringLiteral("hold")), held = temp.filePath(QStringLiteral("held")),
                      release = temp.filePath(QStringLiteral("release"));
        TestSupport::PathGuard path(bin);
        QVERIFY(!TestSupport::writeHeldStatusGit(bin, flag, held, release).isEmpty());
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.resize(320, 480);
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && Access::snapshot(view).untracked.size() == 1,
                                 kSettleMs);
        Access::commitEdit(view)->setPlainText(QStringLiteral("While refreshing"));
        GitService *git = UiTestKit::app()->gitService();
        QVERIFY(writeFile(flag, ""));
        git->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), kSettleMs);
        QVERIFY(git->isBusy());
        QSignalSpy finished(git, &GitService::operationFinished);
        const QString before = head(dir);
        QWidget *target = button == QLatin1String("sync") ? static_cast<QWidget *>(Access::syncButton(view))
                                                          : Access::commitButton(view);
        QVERIFY(target->isEnabled());
        QVERIFY(view.findChild<QWidget *>(QStringLiteral("scmBusySpinner"))->isVisible());
        int queued = 0;
        git->setQueuedJobHook([&queued](const GitService::Job &) { ++queued; });
        const auto unhook = qScopeGuard([git] { git->setQueuedJobHook({}); });
        QVERIFY(clickCentre(target));
        // The click queued its job; nothing has run yet: the refresh holds the queue.
        QTRY_VERIFY_WITH_TIMEOUT(queued > 0, 10000);
        if (clicks > 1) {
            // The waiting commit shows in its button; a click there asks nothing more of git.
            QTRY_VERIFY_WITH_TIMEOUT(!target->isEnabled(), 5000);
            QVERIFY(clickCentre(target));
        }
        QCOMPARE(head(dir), before);
        QVERIFY(finished.isEmpty());
        QVERIFY(writeFile(release, ""));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        if (button == QLatin1String("sync")) {
            QCOMPARE(finished.first().at(1).toString().section(QLatin1Char('\n'), 0, 0),
                     QStringLiteral("Synced with remote."));
            QCOMPARE(head(origin, QStringLiteral("main")), before);
        } else {
            QCOMPARE(finished.first().at(1).toString().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Committed."));
            QCOMPARE(lastSubject(dir), QStringLiteral("While refreshing"));
            QCOMPARE(head(dir, QStringLiteral("HEAD~1")), before);
            // Once git is done with everything the clicks asked for, the commit's success
            // is what the view says, and the button takes clicks again.
            QTRY_VERIFY_WITH_TIMEOUT(!git->isBusy(), kSettleMs);
            QCOMPARE(head(dir, QStringLiteral("HEAD~1")), before);
            QCOMPARE(Access::hint(view)->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Committed."));
            QCOMPARE(Access::hint(view)->objectName(), QStringLiteral("mutedLabel"));
            QVERIFY(target->isEnabled());
        }
        QCOMPARE(finished.size(), 1);
    }

    void ctrlEnterCommitsStaged()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/staged.txt"), "staged\n"));
        QVERIFY(ScmTestKit::git(dir, {"add", "staged.txt"}));
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.resize(320, 480);
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && Access::snapshot(view).staged.size() == 1, kSettleMs);
        QPlainTextEdit *edit = Access::commitEdit(view);
        view.activateWindow();
        edit->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 5000);
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("Keyed")}));
        QTRY_COMPARE_WITH_TIMEOUT(edit->toPlainText(), QStringLiteral("Keyed"), 5000);
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QCOMPARE(lastSubject(dir), QStringLiteral("Keyed"));
        QTRY_COMPARE_WITH_TIMEOUT(edit->toPlainText(), QString(), 5000);
    }
};

VORLIX_UI_TEST_MAIN(TestScmX11)
#include "tst_scm_x11.moc"
