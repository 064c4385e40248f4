// The view shows what git shows: a change another program makes in the working tree appears
// with no click, coming back to the window reads the repository again, and opening a
// repository leaves git with nothing to report.

#include "ScmTestKit.h"

#include "workspace/CodebaseIndexHint.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace ScmTestKit;

namespace {

bool shell(const QString &dir, const QString &line)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool watchesTree(const QString &dir)
{
    return UiTestKit::app()->gitService()->workTreeFolders().contains(dir);
}

} // namespace

class TestScmOutside : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    void cleanup() { closeWorkspace(); }

    void childProcessChange_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("letter");
        QTest::newRow("append to a tracked file") << "echo more >> README" << "README" << "M";
        QTest::newRow("new file") << "echo x > brand_new.txt" << "brand_new.txt" << "U";
        QTest::newRow("deleted file") << "rm README" << "README" << "D";
    }

    void childProcessChange()
    {
        QFETCH(QString, line);
        QFETCH(QString, path);
        QFETCH(QString, letter);
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && !Access::snapshot(view).recent.isEmpty(), kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(watchesTree(dir), kSettleMs);
        QVERIFY(!rowFor(view, path));
        QElapsedTimer since;
        QVERIFY(shell(dir, line));
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, path, QStringLiteral("Changes")), kSettleMs);
        // The change list shows a child's change within 2 s, with no click.
        const qint64 shownMs = since.elapsed();
        QVERIFY2(shownMs <= TestSupport::scaledMs(2000), qPrintable(QStringLiteral("%1 ms").arg(shownMs)));
        QCOMPARE(letterOf(rowFor(view, path))->text(), letter);
    }

    // git's answer changes with no file of the tree written (the rule that hid a file is
    // dropped from the repository's exclude file): the window coming back to the front shows it.
    void comingBackReadsAgain()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/secret.txt"), "hidden\n"));
        QVERIFY(writeFile(dir + QStringLiteral("/.git/info/exclude"), "secret.txt\n"));
        QVERIFY(open(dir));
        // Inside a panel, as in the window.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new SourceControlWidget(appScmServices(), &window);
        layout->addWidget(view);
        window.resize(320, 480);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(*view) && !Access::snapshot(*view).recent.isEmpty(), kSettleMs);
        QVERIFY(!rowFor(*view, QStringLiteral("secret.txt")));

        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QFile exclude(dir + QStringLiteral("/.git/info/exclude"));
        QVERIFY(exclude.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(exclude.write("/.vorlix/\n") > 0);
        exclude.close();
        QVERIFY(!rowFor(*view, QStringLiteral("secret.txt")));

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(*view, QStringLiteral("secret.txt"), QStringLiteral("Changes")), kSettleMs);
    }

    // What the application does on its own after opening a repository (the ignore rules for
    // its caches, the code index) leaves nothing for git to report.
    void openingLeavesTheTreeClean()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(TestSupport::GitTestRepo::commit(dir, QStringLiteral("src/main.c"), "int main;\n", QStringLiteral("Source")));
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        QVERIFY(workspace->open(dir).ok);
        SourceControlWidget view(appScmServices());
        view.show();
        const auto seeded = [&] {
            QFile exclude(dir + QStringLiteral("/.git/info/exclude"));
            return exclude.open(QIODevice::ReadOnly) && exclude.readAll().contains(".vorlix-*.tmp");
        };
        QTRY_VERIFY_WITH_TIMEOUT(seeded() && workspace->codebaseIndexHint().ready, kSettleMs);
        QCOMPARE(QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"status", "--porcelain", "--untracked-files=all"}).out),
                 QString());
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/.gitignore")));
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && !Access::snapshot(view).recent.isEmpty(), kSettleMs);
        QCOMPARE(Access::snapshot(view).untracked.size(), 0);
        QCOMPARE(view.badgeCount(), 0);
    }
};

VORLIX_UI_TEST_MAIN(TestScmOutside)
#include "tst_scm_outside.moc"
