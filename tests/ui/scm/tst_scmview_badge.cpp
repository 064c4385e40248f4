// The activity badge's count, the folding of bursts into few rebuilds, and agent changes
// that arrive before the view exists.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ScmTestKit.h"

#include "workspace/AgentChangeLedger.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace ScmTestKit;

namespace {

// An agent change of the file, as the change ledger lists it.
void change(const QString &absolutePath)
{
    UiTestKit::recordAgentChange(QStringLiteral("scm-badge"), absolutePath,
                                 QFileInfo(absolutePath).fileName(), QStringLiteral("old\n"),
                                 QStringLiteral("new\n"));
}

// The count of the newest badge signal; -1 before the first.
int lastCount(const QSignalSpy &spy)
{
    return spy.isEmpty() ? -1 : spy.last().at(0).toInt();
}

} // namespace

class TestScmViewBadge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    void init()
    {
        closeWorkspace();
        UiTestKit::app()->changeLedger()->clear();
    }
    void cleanup()
    {
        closeWorkspace();
        UiTestKit::app()->changeLedger()->clear();
    }

    void stagedAndModifiedCountsOnce()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "staged\n"));
        QCOMPARE(TestSupport::GitTestRepo::git(dir, {"add", "README"}).exitCode, 0);
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "staged, then changed\n"));
        QVERIFY(writeFile(dir + QStringLiteral("/new.txt"), "new\n"));
        UiTestKit kit;
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        QSignalSpy badge(&view, &SourceControlWidget::badgeCountChanged);
        QTRY_COMPARE_WITH_TIMEOUT(Access::snapshot(view).untracked.size(), qsizetype(1), kSettleMs);
        QCOMPARE(Access::snapshot(view).staged.size(), qsizetype(1));
        QCOMPARE(Access::snapshot(view).unstaged.size(), qsizetype(1));
        QTRY_COMPARE(view.badgeCount(), 2);
        QTRY_COMPARE(lastCount(badge), 2);

        // An agent change to a file git lists adds nothing; one to another file adds one.
        change(dir + QStringLiteral("/README"));
        QTRY_COMPARE(lastCount(badge), 2);
        change(dir + QStringLiteral("/other.txt"));
        QTRY_COMPARE(lastCount(badge), 3);
    }

    // Linux paths differ by case; drive-letter paths of remote hosts do not.
    void pathCase_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("count");
        QTest::newRow("same file") << "/w/README.md" << "/w/README.md" << 1;
        QTest::newRow("two files by case") << "/w/README.md" << "/w/Readme.md" << 2;
        QTest::newRow("drive letter") << "C:/w/README.md" << "c:/w/readme.md" << 1;
    }

    void pathCase()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, count);
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy badge(&view, &SourceControlWidget::badgeCountChanged);
        change(first);
        change(second);
        QTRY_VERIFY(!badge.isEmpty());
        QCOMPARE(view.badgeCount(), count);
        QCOMPARE(lastCount(badge), count);
    }

    // A run that touches many files in one go redraws the view a few times, not per file.
    void burstFoldsRebuilds()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy badge(&view, &SourceControlWidget::badgeCountChanged);
        const int before = Access::rebuildRuns(view);
        for (int i = 0; i < 1000; ++i)
            change(QStringLiteral("/w/file%1.txt").arg(i));
        QTRY_COMPARE(view.badgeCount(), 1000);
        QTRY_COMPARE(lastCount(badge), 1000);
        QVERIFY2(Access::rebuildRuns(view) - before <= 3, qPrintable(QString::number(Access::rebuildRuns(view) - before)));
    }

    // Changes the agent made before the user first opens Source Control are listed there.
    void changesBeforeTheViewExist()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("plain"));
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *side = window.findChild<SidePanel *>();
        QVERIFY(!side->sourceControl());
        for (const char *name : {"a.txt", "b.txt"})
            change(dir + QLatin1Char('/') + QLatin1String(name));
        QCoreApplication::processEvents();
        side->setActivity(AppSettings::SourceControl);
        SourceControlWidget *view = side->sourceControl();
        QVERIFY(view);
        QTRY_COMPARE(view->badgeCount(), 2);
    }
};

VORLIX_UI_TEST_MAIN(TestScmViewBadge)
#include "tst_scmview_badge.moc"
