// Quitting with an unsaved editor, with real input on an X server under a window manager:
// Ctrl+Q, File > Exit, the title bar's close button and the window manager's close each
// ask one question naming the file; Cancel keeps the window and the edit, Save All writes
// it, Discard ends the window and leaves the disk as it was. And the built program ends
// on SIGTERM as a close does.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "../editor/EditorTestKit.h"
#include "ProgramKit.h"
#include "WindowTestKit.h"
#include "X11TestKit.h"

#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace EditorTestKit;

namespace {

// The macro has to expand to a string literal, since QStringLiteral builds its string at compile
// time.
const QString kVorlix = QStringLiteral(VORLIX_BINARY);

// Takes global screen coordinates. The --sync makes xdotool wait for the pointer to move, and the
// && drops the click if the move failed, so a button press never lands at the old position.
bool clickAt(const QPoint &global)
{
    return X11TestKit::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                                QString::number(global.y())})
        && X11TestKit::xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// A null widget gives false, so a failed lookup can be passed straight in and shows up as a failed
// check instead of a crash.
bool clickWidget(QWidget *widget)
{
    return widget && clickAt(widget->mapToGlobal(widget->rect().center()));
}

// The keys go to whatever window and widget hold the input focus, so callers have to settle the
// focus first.
bool keys(const QString &sequence)
{
    return X11TestKit::xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), sequence});
}

// Waits for the question about unsaved editors and presses one of its buttons with the
// pointer; what it showed is kept.
struct QuestionAnswer
{
    QString text;
    bool seen = false;
    bool clicked = false;
};

// Polls from a timer because the modal question may run its own event loop while the test function
// is stuck below it. The timer belongs to the context and dies with it. The lambda shares
// ownership of the answer, so a test that returns early leaves no dangling pointer. After 600
// ticks of 50 ms, about 30 seconds, it gives up and seen stays false.
std::shared_ptr<QuestionAnswer> answerQuestionByPointer(QObject *context, QMessageBox::StandardButton button)
{
    auto answer = std::make_shared<QuestionAnswer>();
    auto *poll = new QTimer(context);
    poll->setInterval(50);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, context, [poll, answer, button, tries] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (++*tries > 600) {
            poll->stop();
            return;
        }
        // Some other modal dialog is left alone and polling goes on, so only the expected question
        // can be answered.
        if (!box || !box->isVisible() || box->objectName() != QLatin1String("unsavedEditorsQuestion"))
            return;
        // Stopped before the wait below, which processes events: another tick there would enter
        // this lambda again and click twice.
        poll->stop();
        answer->seen = true;
        // Copied before the click, because the box may be gone once it is answered.
        answer->text = box->text();
        // The box may still be settling under the window manager.
        (void)QTest::qWaitForWindowExposed(box, 5000);
        answer->clicked = clickWidget(box->button(button));
    });
    poll->start();
    return answer;
}

QAction *exitAction(MainWindow &window)
{
    return WindowTestKit::topBarAction(window, QStringLiteral("E&xit"));
}

} // namespace

class TestWindowQuitX11 : public QObject
{
    Q_OBJECT
private slots:
    // Four triggers times three answers give twelve rows, such as "ctrl+q, cancel". The expected
    // outcome depends on the answer alone, whichever way the close was asked for.
    void quitAsks_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        const struct
        {
            const char *name;
            int answer;
            bool closes;
            bool saved;
        } answers[] = {{"cancel", QMessageBox::Cancel, false, false},
                       {"save all", QMessageBox::SaveAll, true, true},
                       {"discard", QMessageBox::Discard, true, false}};
        for (const char *trigger : {"ctrl+q", "file exit", "close button", "window manager"}) {
            for (const auto &row : answers) {
                QTest::addRow("%s, %s", trigger, row.name)
                    << QString::fromLatin1(trigger) << row.answer << row.closes << row.saved;
            }
        }
    }
    void quitAsks()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(QString, trigger);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        // The trailing newline matters: Ctrl+End lands on the empty second line, so typing there
        // gives "first line\ntyped".
        const QString file = ws.write(QStringLiteral("notes.txt"), "first line\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(WindowTestKit::showActive(window));
        auto *area = window.findChild<EditorArea *>();
        area->openFile(file);
        auto *page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(file)).widget());
        QVERIFY(page);
        QVERIFY(waitLoaded(page));
        CodeEditorView *view = viewOf(page);
        QVERIFY(QTest::qWaitForWindowExposed(&window, 5000));

        // The edit, typed at the end of the file.
        QVERIFY(clickWidget(view));
        // The typed keys follow the focus, so they must wait until the click has reached the view.
        QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), 5000);
        QVERIFY(keys(QStringLiteral("ctrl+End")));
        QVERIFY(X11TestKit::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                     QStringLiteral("typed")}));
        // xdotool returning does not mean that Qt has handled the key events yet, hence the wait
        // on the text.
        QTRY_VERIFY_WITH_TIMEOUT(page->documentText().endsWith(QStringLiteral("typed")), 10000);
        QVERIFY(page->isDirty());

        // Armed before the trigger, since the trigger may not hand control back until the question
        // is answered.
        const std::shared_ptr<QuestionAnswer> question =
            answerQuestionByPointer(&window, QMessageBox::StandardButton(answer));
        if (trigger == QLatin1String("ctrl+q")) {
            QVERIFY(keys(QStringLiteral("ctrl+q")));
        } else if (trigger == QLatin1String("file exit")) {
            auto *bar = window.findChild<TopBar *>()->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
            QVERIFY(bar);
            QAction *exit = exitAction(window);
            QVERIFY(exit);
            // The menu is found by its content, as the top-level entry that directly holds Exit,
            // so its title does not matter.
            QAction *fileMenu = nullptr;
            for (QAction *action : bar->actions()) {
                if (action->menu() && action->menu()->actions().contains(exit))
                    fileMenu = action;
            }
            QVERIFY(fileMenu);
            QVERIFY(clickAt(bar->mapToGlobal(bar->actionGeometry(fileMenu).center())));
            QMenu *menu = fileMenu->menu();
            // The entry's position is read only once the popup is on screen, or the click could
            // miss it.
            QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 5000);
            QVERIFY(QTest::qWaitForWindowExposed(menu, 5000));
            QVERIFY(clickAt(menu->mapToGlobal(menu->actionGeometry(exit).center())));
        } else if (trigger == QLatin1String("close button")) {
            QVERIFY(clickWidget(window.findChild<QPushButton *>(QStringLiteral("windowCloseButton"))));
        } else {
            // Openbox's own binding for closing the active window.
            QVERIFY(keys(QStringLiteral("alt+F4")));
        }
        // The timer callback runs inside this wait's event processing and returns before the
        // condition is checked again, so clicked is final once seen reads true.
        QTRY_VERIFY_WITH_TIMEOUT(question->seen, 15000);
        QVERIFY(question->clicked);
        QVERIFY2(question->text.contains(QStringLiteral("notes.txt")), qPrintable(question->text));

        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
            // A wrongly accepted close could still arrive after the question has gone; this pause
            // gives it time to show.
            QTest::qWait(300);
            QVERIFY(window.isVisible());
            QVERIFY(page->isDirty());
            QCOMPARE(page->documentText(), QStringLiteral("first line\ntyped"));
        }
        // Read from disk, not from the editor: only Save All may change the file, while Cancel and
        // Discard both leave "first line\n".
        QCOMPARE(readFile(file), saved ? QByteArray("first line\ntyped") : QByteArray("first line\n"));
    }

    // The built program: SIGTERM ends the window as a close does, and the process exits
    // by itself instead of dying by the signal.
    void builtProgramEndsOnSigterm()
    {
        if (!UiTestKit::requireX11())
            return;
        // Declared before the process, so it is destroyed after it and the directory outlives the
        // program using it.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess vorlix;
        vorlix.setProcessEnvironment(ProgramKit::privateEnvironment(home.path()));
        vorlix.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vorlix.setStandardOutputFile(QProcess::nullDevice());
        vorlix.start(kVorlix, {QStringLiteral("--new-window")});
        QVERIFY(vorlix.waitForStarted(10000));
        // The signal is sent only once the window is mapped, so the test covers a running program
        // and not one still starting.
        QVERIFY2(!ProgramKit::waitForVorlixWindow().isEmpty(), "no mapped window titled Vorlix");
        vorlix.terminate();
        // The result is kept before the fallback kill, which only clears away a stuck process and
        // cannot turn a timeout into a pass.
        const bool ended = vorlix.waitForFinished(30000);
        if (!ended) {
            vorlix.kill();
            vorlix.waitForFinished(5000);
        }
        QVERIFY(ended);
        // QProcess reports death by a signal as CrashExit, so this tells a handled SIGTERM from
        // the default one.
        QCOMPARE(vorlix.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vorlix.exitCode(), 0);
    }
};

VORLIX_UI_TEST_MAIN(TestWindowQuitX11)

#include "tst_window_quit_x11.moc"
