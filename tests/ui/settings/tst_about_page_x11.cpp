#include "AboutPageTestAccess.h"
#include "UiTestKit.h"

#include "../workbench/X11TestKit.h"

#include <QCoreApplication>
#include <QProcess>

// A real click on the version chip puts the version on the X clipboard other programs read.
class TestAboutPageX11 : public QObject
{
    Q_OBJECT
private slots:
    void chipClickReachesXClipboard()
    {
        if (!UiTestKit::requireX11())
            return;
        AboutPage page(appSettingsServices());
        page.resize(1000, 760);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        QPushButton *chip = AboutPageTestAccess::chip(page);
        QTRY_VERIFY(chip->isVisible() && chip->width() > 0);
        const QPoint centre = chip->mapToGlobal(chip->rect().center());
        QVERIFY(X11TestKit::xdotool({"mousemove", "--sync", QString::number(centre.x()),
                                     QString::number(centre.y())}));
        QVERIFY(X11TestKit::xdotool({"click", "1"}));
        QTRY_COMPARE(chip->text(), QStringLiteral("Copied"));

        // Read asynchronously: xclip asks this process for the data, so its loop must run.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        QVERIFY2(xclip.waitForStarted(), "xclip is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 15000);
        QCOMPARE(xclip.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), QCoreApplication::applicationVersion());
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("3.1.2"));
    }
};

VORLIX_UI_TEST_MAIN(TestAboutPageX11)

#include "tst_about_page_x11.moc"
