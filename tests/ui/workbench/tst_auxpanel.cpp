/*
 * Drives AuxPanel through setContext, retranslateUi and its buttons, and reads the result from
 * child widgets found by object name. A context string selects the title, the body text and
 * whether the shortcut buttons show. The page's widgets do not exist until the panel is first
 * shown, so each test shows it, or a window holding it, before looking them up. Every test builds
 * its own panel, so no state passes from one to the next.
 */
#include "UiTestKit.h"

#include "ui/workbench/AuxPanel.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

class TestAuxPanel : public QObject
{
    Q_OBJECT
private slots:
    void contexts_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("bodyStart");
        QTest::addColumn<bool>("shortcuts");
        QTest::newRow("agent:x") << "agent:x" << "Agent" << "This tab is one agent conversation." << false;
        // A bare prefix with nothing after the colon still selects the agent text.
        QTest::newRow("agent:") << "agent:" << "Agent" << "This tab is one agent conversation." << false;
        QTest::newRow("settings") << "settings" << "Settings help" << "Adjust language and theme" << false;
        // Matching is case-sensitive: "Settings" is not "settings" and falls back to the Inspector
        // text.
        QTest::newRow("Settings") << "Settings" << "Inspector" << "No tab context yet." << false;
        QTest::newRow("about") << "about" << "About" << "This tab is the product identity sheet" << false;
        QTest::newRow("welcome") << "welcome" << "Getting started" << "Welcome is your home tab." << false;
        QTest::newRow("file:/a") << "file:/a" << "File editor" << "Edit text files from your workspace." << false;
        QTest::newRow("terminal:t") << "terminal:t" << "Terminal" << "This tab is one terminal session." << false;
        QTest::newRow("diff:k") << "diff:k" << "Inspector" << "No tab context yet." << false;
        // The empty context shares its text with unrecognised ones such as "diff:k", but it is the
        // one row that shows the shortcut buttons.
        QTest::newRow("empty") << "" << "Inspector" << "No tab context yet." << true;
    }

    void contexts()
    {
        QFETCH(QString, context);
        QFETCH(QString, title);
        QFETCH(QString, bodyStart);
        QFETCH(bool, shortcuts);
        AuxPanel panel;
        panel.resize(300, 500);
        panel.show();
        QVERIFY(UiTestKit::waitExposed(&panel));
        // Going through "welcome" first means the row's context has to replace text already
        // rendered, not just fill a fresh page. In the "welcome" row the same context is set
        // twice.
        panel.setContext(QStringLiteral("welcome"));
        panel.setContext(context);
        QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("sidePanelTitle"))->text(), title);
        const QString body = panel.findChild<QLabel *>(QStringLiteral("mutedLabel"))->text();
        QVERIFY2(body.startsWith(bodyStart), qPrintable(body));
        const QList<QPushButton *> buttons = panel.findChildren<QPushButton *>(QStringLiteral("sideActionButton"));
        // The count comes first because the loop below would pass without checking anything if no
        // button were found.
        QCOMPARE(buttons.size(), 4);
        for (QPushButton *button : buttons)
            QCOMPARE(button->isVisible(), shortcuts);
        // A language change renders the same context again.
        panel.findChild<QLabel *>(QStringLiteral("sidePanelTitle"))->setText(QStringLiteral("x"));
        // The title now holds "x", which no row expects, so the comparison passes only if this
        // call writes the label itself.
        panel.retranslateUi();
        QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("sidePanelTitle"))->text(), title);
    }

    // The page is built on first show, for the context set before it.
    void contextSetBeforeFirstShow()
    {
        QWidget window;
        // The window owns the panel as its child and deletes it when the test returns.
        auto *panel = new AuxPanel(&window);
        panel->setContext(QStringLiteral("settings"));
        QVERIFY(!panel->findChild<QLabel *>(QStringLiteral("sidePanelTitle")));
        QCOMPARE(panel->context(), QStringLiteral("settings"));
        window.resize(320, 500);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        auto *title = panel->findChild<QLabel *>(QStringLiteral("sidePanelTitle"));
        QVERIFY(title);
        // isVisible() is true only when all ancestors are visible too, so this also covers the
        // page around the label.
        QVERIFY(title->isVisible());
        QCOMPARE(title->text(), QStringLiteral("Settings help"));
        for (QPushButton *button : panel->findChildren<QPushButton *>(QStringLiteral("sideActionButton")))
            QVERIFY(!button->isVisible());
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("text");
        // The signal travels as the string made by SIGNAL(), so one test body can spy on a
        // different signal in each row.
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("welcome") << "Open Welcome tab" << QByteArray(SIGNAL(openWelcomeRequested()));
        QTest::newRow("settings") << "Open Settings tab" << QByteArray(SIGNAL(openSettingsRequested()));
        QTest::newRow("about") << "Open About tab" << QByteArray(SIGNAL(openAboutRequested()));
        QTest::newRow("output") << "Toggle Output panel" << QByteArray(SIGNAL(toggleBottomPanelRequested()));
    }

    void buttons()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, signal);
        QWidget window;
        auto *edit = new QLineEdit(&window);
        auto *panel = new AuxPanel(&window);
        // Moves the panel down 30 pixels to leave the top strip to the line edit, which stays at
        // the origin.
        panel->move(0, 30);
        window.resize(320, 500);
        window.show();
        // Keyboard focus needs an active window, so being exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QPushButton *target = nullptr;
        for (QPushButton *button : panel->findChildren<QPushButton *>()) {
            if (button->text() == text)
                target = button;
        }
        QVERIFY(target);
        // With Qt::NoFocus a click leaves the keyboard where it was. The last check confirms it:
        // the line edit still has the focus after the button has fired its signal.
        QCOMPARE(target->focusPolicy(), Qt::NoFocus);
        QSignalSpy spy(panel, signal.constData());
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(QApplication::focusWidget(), edit);
    }
};

VORLIX_UI_TEST_MAIN(TestAuxPanel)

#include "tst_auxpanel.moc"
