// Real input on the explorer's file operations: a row dragged onto a folder row moves the
// file on disk, with Ctrl held copies it, and Shift+Delete asks before removing it.

#include "ExplorerOpsTestKit.h"

#include <QProcess>

using namespace ExplorerOpsTestKit;

namespace {

// The drag runs in its own xdotool process: the drag's loop holds the GUI thread until the
// button is released, so the steps cannot come one by one from here.
bool startDrag(const QPoint &from, const QPoint &to, bool ctrl)
{
    QStringList args{"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())};
    if (ctrl)
        args << "keydown" << "ctrl";
    args << "mousedown" << "1" << "sleep" << "0.3";
    for (int step = 1; step <= 6; ++step) {
        const QPoint at = from + (to - from) * step / 6;
        args << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep" << "0.15";
    }
    args << "mouseup" << "1";
    if (ctrl)
        args << "keyup" << "ctrl";
    return QProcess::startDetached("xdotool", args);
}

QPoint globalRow(Shown &s, const QString &path)
{
    return s.p.tree()->viewport()->mapToGlobal(s.centerOf(path));
}

} // namespace

class TestExplorerOpsX11 : public QObject
{
    Q_OBJECT

private slots:
    void dragOntoFolder_data()
    {
        QTest::addColumn<bool>("ctrl");
        QTest::addRow("move") << false;
        QTest::addRow("copy with Ctrl") << true;
    }
    void dragOntoFolder()
    {
        QFETCH(bool, ctrl);
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        const QString file = ws.write("a.txt", "A");
        QDir(ws.root()).mkpath("dir");
        Shown s;
        s.explorer.activateWindow();
        QVERIFY(s.list(ws.root()));
        QTRY_VERIFY(s.p.tree()->visualRect(s.p.rowOf(ws.path("dir"))).isValid());
        QVERIFY(startDrag(globalRow(s, file), globalRow(s, ws.path("dir")), ctrl));
        QTRY_VERIFY_WITH_TIMEOUT(exists(ws.path("dir/a.txt")), 10000);
        QCOMPARE(readFile(ws.path("dir/a.txt")), QByteArray("A"));
        QCOMPARE(exists(file), ctrl);
    }

    // In a remote workspace a row dragged inside the tree reaches the host's move (which the
    // scripted host refuses), not the guard against local files.
    void remoteDragInsideTree()
    {
        if (!UiTestKit::requireX11())
            return;
        RemoteWorkspace remote(QStringLiteral("ssh+dev:///w"), {"d/", "a.txt"});
        QVERIFY(remote.ok);
        Shown s;
        s.explorer.activateWindow();
        QVERIFY(s.list("/w"));
        QTRY_VERIFY(s.p.tree()->visualRect(s.p.rowOf("/w/d")).isValid());
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QVERIFY(startDrag(globalRow(s, "/w/a.txt"), globalRow(s, "/w/d"), false));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Move"));
    }

    void shiftDeleteAsks()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        const QString file = ws.write("gone.txt", "");
        Shown s;
        s.explorer.activateWindow();
        QVERIFY(s.list(ws.root()));
        QTRY_VERIFY(s.p.tree()->visualRect(s.p.rowOf(file)).isValid());
        // Away first: a move to where the pointer already is never ends for --sync.
        QVERIFY(moveTo(globalRow(s, file) + QPoint(0, 200)));
        QVERIFY(moveTo(globalRow(s, file)));
        QVERIFY(xdotool({"click", "1"}));
        QTRY_COMPARE_WITH_TIMEOUT(s.selected(), QStringList{file}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(s.p.tree()->hasFocus(), 5000);
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        QVERIFY(QProcess::startDetached("xdotool", {"key", "shift+Delete"}));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Delete Permanently"));
        QTRY_VERIFY_WITH_TIMEOUT(!exists(file), 5000);
        QVERIFY(!exists(trashed("gone.txt")));
    }
};

VORLIX_UI_TEST_MAIN(TestExplorerOpsX11)
#include "tst_explorer_ops_x11.moc"
