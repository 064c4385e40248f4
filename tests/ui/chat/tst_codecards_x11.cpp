/*
 * Checks copying from a code card with programs outside the test process. A block is shown as its
 * own window, xdotool moves the real pointer and clicks Copy, and xclip then reads the clipboard
 * back for an exact comparison. Without X11 the test returns early.
 */
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "support/TestSupport.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QProcess>
#include <QPushButton>

// A code card's Copy reaches the X clipboard that other programs read.
class TestCodeCardsX11 : public QObject
{
    Q_OBJECT
private slots:
    void copyReachesXClipboard()
    {
        if (!UiTestKit::requireX11())
            return;
        ChatTranscriptView view(chatServicesOfApp());
        view.setMotionEnabled(false);
        const QString code = QStringLiteral("echo \"x & y\"\n\tsecond line");
        QWidget *block = view.makeAssistantBlock("```sh\n" + code + "\n```", false);
        // Without a parent the block is a window of its own and nothing else owns it, hence the
        // delete at the end.
        block->setParent(nullptr);
        block->resize(500, 160);
        block->show();
        QVERIFY(UiTestKit::waitExposed(block));
        auto *copy = block->findChild<QPushButton *>(QStringLiteral("chatCodeCopy"));
        QVERIFY(copy);
        // xdotool works in screen coordinates, so the button's centre is mapped to them after the
        // window is exposed.
        const QPoint centre = copy->mapToGlobal(copy->rect().center());
        QCOMPARE(TestSupport::runProcess(QStringLiteral("xdotool"),
                                         {"mousemove", "--sync", QString::number(centre.x()),
                                          QString::number(centre.y())}, {}, 10000).exitCode, 0);
        QCOMPARE(TestSupport::runProcess(QStringLiteral("xdotool"), {"click", "1"}, {}, 10000).exitCode, 0);
        QTRY_COMPARE(copy->text(), QStringLiteral("Copied"));

        // Read asynchronously: xclip asks this process for the data, so its loop must run.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        QVERIFY2(xclip.waitForStarted(), "xclip is not installed");
        // A blocking waitForFinished would stop the loop that has to answer xclip.
        QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 15000);
        QCOMPARE(xclip.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), code);
        delete block;
    }
};

VORLIX_UI_TEST_MAIN(TestCodeCardsX11)

#include "tst_codecards_x11.moc"
