// A commit row's menu under X: a real right click opens it, "Copy Commit ID" is clicked with
// the mouse, and another program reads the full hash from the X clipboard.

#include "ScmTestKit.h"

#include "ScmX11Kit.h"

#include "ui/scm/TimelineRow.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace ScmTestKit;
using X11TestKit::xdotool;
using ScmX11Kit::clickWhenShown;
using ScmX11Kit::moveTo;

// Runs one scenario against a fresh clone that is one commit ahead of its origin, so that a single
// outgoing row exists to aim at. The watcher for the menu entry is armed first, then xdotool moves
// and clicks, and a shared flag reports that the entry was hit. The hash git prints is the
// reference for both clipboard reads, first in this process and then through xclip.
class TestScmTimelineX11 : public QObject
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

    void copyCommitIdReachesXClipboard()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("work"));
        QVERIFY(TestSupport::GitTestRepo::cloneAheadBehind(folder(temp.path(), QStringLiteral("origin.git")), dir,
                                                           folder(temp.path(), QStringLiteral("scratch")), 1, 0));
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.resize(320, 480);
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        // The section is dereferenced right after this, so the wait covers the widget as well as
        // the snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && Access::snapshot(view).outgoing.size() == 1
                                     && section(view, QStringLiteral("Outgoing")),
                                 kSettleMs);
        auto *row = section(view, QStringLiteral("Outgoing"))
                        ->findChild<TimelineRow *>(QStringLiteral("scmTimelineRow"));
        QVERIFY(row);
        // Before layout the height may be 0, and half of it would aim at the row's top edge.
        QTRY_VERIFY(row->isVisible() && row->height() > 0);
        const QString hash =
            QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"rev-parse", "HEAD"}).out).trimmed();
        // Forty hex digits make a full SHA-1, so an abbreviated copy cannot pass the comparisons
        // below.
        QCOMPARE(hash.size(), 40);

        std::shared_ptr<bool> clicked = clickWhenShown(QStringLiteral("Copy Commit ID"));
        QVERIFY(moveTo(row->mapToGlobal(QPoint(60, row->height() / 2))));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("3")}));
        QTRY_VERIFY_WITH_TIMEOUT(*clicked, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), hash, 5000);

        // Read asynchronously: xclip asks this process for the data, so its loop must run.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        QVERIFY2(xclip.waitForStarted(), "xclip is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 15000);
        QCOMPARE(xclip.exitCode(), 0);
        // Compared untrimmed, so a newline added to the copied text would fail here.
        QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), hash);
    }
};

VORLIX_UI_TEST_MAIN(TestScmTimelineX11)

#include "tst_scm_timeline_x11.moc"
