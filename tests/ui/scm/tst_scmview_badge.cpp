// The activity badge's count, the folding of bursts into few rebuilds, and agent changes
// that arrive before the view exists.

#include "ScmTestKit.h"

#include "core/EventBus.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace ScmTestKit;

namespace {

FileChangeRecord change(const QString &absolutePath, const QString &id = QString())
{
    FileChangeRecord record;
    record.id = id.isEmpty() ? absolutePath : id;
    record.absolutePath = absolutePath;
    record.path = QFileInfo(absolutePath).fileName();
    record.before = QStringLiteral("old\n");
    record.after = QStringLiteral("new\n");
    record.staged = true;
    return record;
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
    void init() { closeWorkspace(); }
    void cleanup() { closeWorkspace(); }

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
        SourceControlWidget view(nullptr);
        QSignalSpy badge(&view, &SourceControlWidget::badgeCountChanged);
        QTRY_COMPARE_WITH_TIMEOUT(Access::snapshot(view).untracked.size(), qsizetype(1), kSettleMs);
        QCOMPARE(Access::snapshot(view).staged.size(), qsizetype(1));
        QCOMPARE(Access::snapshot(view).unstaged.size(), qsizetype(1));
        QTRY_COMPARE(view.badgeCount(), 2);
        QTRY_COMPARE(lastCount(badge), 2);

        // An agent change to a file git lists adds nothing; one to another file adds one.
        view.addChange(change(dir + QStringLiteral("/README")));
        QTRY_COMPARE(lastCount(badge), 2);
        view.addChange(change(dir + QStringLiteral("/other.txt")));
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
        SourceControlWidget view(nullptr);
        QSignalSpy badge(&view, &SourceControlWidget::badgeCountChanged);
        view.addChange(change(first, QStringLiteral("1")));
        view.addChange(change(second, QStringLiteral("2")));
        QTRY_VERIFY(!badge.isEmpty());
        QCOMPARE(view.badgeCount(), count);
        QCOMPARE(lastCount(badge), count);
    }

    // A run that touches many files in one go redraws the view a few times, not per file.
    void burstFoldsRebuilds()
    {
        UiTestKit kit;
        SourceControlWidget view(nullptr);
        QSignalSpy badge(&view, &SourceControlWidget::badgeCountChanged);
        const int before = Access::rebuildRuns(view);
        for (int i = 0; i < 1000; ++i)
            view.addChange(change(QStringLiteral("/w/file%1.txt").arg(i)));
        QTRY_COMPARE(view.badgeCount(), 1000);
        QTRY_COMPARE(lastCount(badge), 1000);
        QVERIFY2(Access::rebuildRuns(view) - before <= 3, qPrintable(QString::number(Access::rebuildRuns(view) - before)));
    }

    // A second change of a listed file replaces the first in its place.
    void newerChangeReplaces()
    {
        QList<FileChangeRecord> list;
        SourceControlWidget::mergeChange(&list, change(QStringLiteral("/w/a.txt"), QStringLiteral("a1")));
        SourceControlWidget::mergeChange(&list, change(QStringLiteral("/w/b.txt"), QStringLiteral("b1")));
        SourceControlWidget::mergeChange(&list, change(QStringLiteral("/w/a.txt"), QStringLiteral("a2")));
        QCOMPARE(list.size(), qsizetype(2));
        QCOMPARE(list.at(0).id, QStringLiteral("a2"));
        QCOMPARE(list.at(1).id, QStringLiteral("b1"));
    }

    // The window keeps the agent's changes until the user first opens Source Control.
    void changesBeforeTheViewExist()
    {
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("plain"));
        UiTestKit kit;
        MainWindow window;
        auto *side = window.findChild<SidePanel *>();
        QVERIFY(!side->sourceControl());
        EventBus *bus = UiTestKit::app()->eventBus();
        for (const char *name : {"a.txt", "b.txt"}) {
            const QString path = dir + QLatin1Char('/') + QLatin1String(name);
            bus->publish(QStringLiteral("workspace.file_staged"), QString(),
                         {{"path", QLatin1String(name)}, {"absolute_path", path}, {"after", "x\n"}});
        }
        QCoreApplication::processEvents();
        side->setActivity(AppSettings::SourceControl);
        SourceControlWidget *view = side->sourceControl();
        QVERIFY(view);
        QTRY_COMPARE(view->badgeCount(), 2);
    }
};

VORLIX_UI_TEST_MAIN(TestScmViewBadge)
#include "tst_scmview_badge.moc"
