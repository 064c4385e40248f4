// The commit box with real input under X: "Commit All" picked with the mouse from the commit
// options menu, and Ctrl+Enter typed in the box, each leave a commit in the repository.

#include "ScmTestKit.h"

#include "ScmX11Kit.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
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
        SourceControlWidget view(nullptr);
        view.resize(320, 480);
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && Access::snapshot(view).untracked.size() == 1
                                     && Access::commitMenuButton(view)->isEnabled(),
                                 kSettleMs);
        Access::commitEdit(view)->setPlainText(QStringLiteral("Add notes"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QToolButton *options = Access::commitMenuButton(view);
        QCOMPARE(options->text(), QStringLiteral("▾"));
        std::shared_ptr<bool> clicked = clickWhenShown(QStringLiteral("Commit All"));
        // A refresh that starts under the click (the watcher's, after the first status) turns
        // the button off between press and release, and the click is lost as a hand's would
        // be: click again once that refresh has ended.
        bool refreshed = false;
        connect(UiTestKit::app()->gitService(), &GitService::busyChanged, &view,
                [&refreshed](bool busy) { refreshed = refreshed || busy; });
        for (int attempt = 0; attempt < 3 && !*clicked; ++attempt) {
            refreshed = false;
            QTRY_VERIFY_WITH_TIMEOUT(options->isEnabled(), kSettleMs);
            // Never a synced move onto where the pointer already is: that waits for ever.
            const QPoint target = options->mapToGlobal(options->rect().center());
            if (QCursor::pos() != target)
                QVERIFY(moveTo(target));
            QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
            QTRY_VERIFY_WITH_TIMEOUT(*clicked || (refreshed && options->isEnabled()), 10000);
        }
        QVERIFY(*clicked);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QCOMPARE(lastSubject(dir), QStringLiteral("Add notes"));
        QVERIFY(TestSupport::GitTestRepo::git(dir, {"ls-files", "notes.txt"}).out.contains("notes.txt"));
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
        SourceControlWidget view(nullptr);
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
