// What the user does with terminals from the list: kill with and without a question, clear
// exited ones, rename, copy output, the row menu, keys, mouse buttons and the hover preview,
// over the real terminal service with in-memory shells.
#include "TerminalListTestKit.h"

#include "settings/AppSettings.h"
#include "ui/terminal/TerminalPreviewPopup.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace TerminalListTest;

namespace {

// Delivers a lone button release to the middle of the widget, with no press before it. sendEvent()
// returns after the handlers have run, so callers can check signals and state at once.
void release(QWidget *widget, Qt::MouseButton button)
{
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    // The released button is passed as the cause, while the set of buttons still held is empty, as
    // in a real release of a single button.
    QMouseEvent event(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), button, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Hands the widget an enter event directly, so the hover tests do not depend on where the real
// pointer is. The same point serves as local and scene position.
void sendEnter(QWidget *widget)
{
    const QPointF pos(5, 5);
    QEnterEvent event(pos, pos, widget->mapToGlobal(pos));
    QCoreApplication::sendEvent(widget, &event);
}

// The counterpart of sendEnter(): no real pointer moved, so the leave has to be sent by hand as
// well.
void sendLeave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

// Sends the press straight to the list, which therefore needs neither focus nor a shown window.
// The filter field is bypassed even when it holds text.
void key(TerminalListWidget &list, Qt::Key k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(&list, &press);
}

// The list in a window wide enough for the desktop layout, shown.
struct ShownList
{
    // The window owns the list as its child, so destroying this struct destroys the list too.
    QWidget window;
    TerminalListWidget *list = nullptr;
    explicit ShownList(QSize size = QSize(1200, 700))
    {
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new TerminalListWidget(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), &window);
        // The list stays 300 wide whatever the window's size. The rest of the window is stretch,
        // so the size passed in changes the window's layout class and height, not the list's
        // width.
        list->setFixedWidth(300);
        layout->addWidget(list);
        layout->addStretch();
        window.resize(size);
        window.show();
        // Hover previews and global positions need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

// Sets the preview preference for one scope. The destructor writes true, not the earlier value,
// and runs on an early return from a failed check too, so the following tests find previews
// switched on.
struct PreviewPreference
{
    explicit PreviewPreference(bool on)
    {
        UiTestKit::settings()->setPreference(QStringLiteral("terminal_use_preview_box"), on);
    }
    ~PreviewPreference() { UiTestKit::settings()->setPreference(QStringLiteral("terminal_use_preview_box"), true); }
};

} // namespace

// The list decides nothing about sessions or tabs by itself: it emits requests, and a test that
// wants them carried out has to connect them. Most tests therefore count signals with spies. Each
// test creates its Terminals before the list, so the list is destroyed first.
class TestTerminalListActions : public QObject
{
    Q_OBJECT

private slots:
    // "asked" is whether a question must appear and "closes" how many close requests must follow.
    // A live session, running or still starting, is asked about; an exited one is not.
    void kill_data()
    {
        QTest::addColumn<bool>("starting");
        QTest::addColumn<bool>("exited");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("closes");
        QTest::newRow("running, No") << false << false << int(QMessageBox::No) << true << 0;
        QTest::newRow("running, Yes") << false << false << int(QMessageBox::Yes) << true << 1;
        // Cancel is not one of the box's own buttons; it plays a dismissed box, which must count
        // as a refusal.
        QTest::newRow("running, dismissed") << false << false << int(QMessageBox::Cancel) << true << 0;
        QTest::newRow("starting, Yes") << true << false << int(QMessageBox::Yes) << true << 1;
        // The prepared answer is No, so a close request here can only come about if the question
        // was skipped.
        QTest::newRow("exited: no question") << false << true << int(QMessageBox::No) << false << 1;
    }

    void kill()
    {
        QFETCH(bool, starting);
        QFETCH(bool, exited);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(int, closes);
        Terminals t;
        // This has to be set before add(), because it decides whether the new session is already
        // running when the kill is requested.
        t.startAtOnce = !starting;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add(QStringLiteral("server"));
        if (exited)
            t.exit(session);
        QSignalSpy spy(&list, &TerminalListWidget::sessionCloseRequested);
        // The answer is prepared before requestKill(), since a modal box would otherwise wait for
        // a user. The record tells afterwards whether a box was seen and what it held.
        ModalRecord *record = t.kit->answerNextMessageBox(QMessageBox::StandardButton(answer));
        list.requestKill(session->id());
        QCOMPARE(record->seen, asked);
        QCOMPARE(spy.count(), closes);
        if (closes)
            QCOMPARE(spy.first().first().toString(), session->id());
        if (asked) {
            QCOMPARE(record->title, QStringLiteral("Kill terminal"));
            QCOMPARE(record->text,
                     QStringLiteral("\u201cserver\u201d is still running. Kill the process and discard this session?"));
            QCOMPARE(record->buttons, QMessageBox::Yes | QMessageBox::No);
            // With No as the default button, pressing Return by reflex does not kill a running
            // process.
            QCOMPARE(record->defaultButton, QMessageBox::No);
        }
    }

    // Ruling: the shell's title is shown as text, never read as markup.
    void killQuestionIsPlainText()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        // This is the terminal escape sequence with which a shell sets its window title, here one
        // containing tags. If the session's title does not end up as that text, the rename below
        // puts it there, so the question is tested with it either way.
        t.backend(session)->feed(QStringLiteral("\x1b]0;<b>x</b>\x07"));
        if (session->title() != QLatin1String("<b>x</b>"))
            t.service->rename(session->id(), QStringLiteral("<b>x</b>"));
        ModalRecord *record = t.kit->answerNextMessageBox(QMessageBox::No);
        list.requestKill(session->id());
        QVERIFY(record->seen);
        // The tags must appear literally between the curly quotes.
        QVERIFY2(record->text.startsWith(QStringLiteral("\u201c<b>x</b>\u201d")), qPrintable(record->text));
        // Left to detect the format itself, a message box may treat such text as rich text and
        // swallow the tags, so the format must be plain.
        QCOMPARE(record->textFormat, Qt::PlainText);
    }

    void killUnknownIdDoesNothing()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        QSignalSpy spy(&list, &TerminalListWidget::sessionCloseRequested);
        // Yes is prepared on purpose: if a question did appear for an unknown or empty id, it
        // would be accepted and the spy would show a close request.
        ModalRecord *record = t.kit->answerNextMessageBox(QMessageBox::Yes);
        list.requestKill(QStringLiteral("term-99"));
        list.requestKill(QString());
        QVERIFY(!record->seen);
        QCOMPARE(spy.count(), 0);
    }

    void clearExitedClosesOnlyExited()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        QList<TerminalSession *> sessions;
        for (int i = 0; i < 5; ++i)
            sessions << t.add();
        // Sessions 0, 2 and 4 exit while 1 and 3 keep running, so live and exited rows alternate
        // in the list.
        for (int i : {0, 2, 4})
            t.exit(sessions[i]);
        QSignalSpy spy(&list, &TerminalListWidget::sessionCloseRequested);
        auto *button = list.findChild<QPushButton *>(QStringLiteral("ghostButton"));
        // The list is not shown in this test, so isVisible() would be false for its children.
        // isVisibleTo() asks whether the button would show together with the list.
        QVERIFY(button && button->isVisibleTo(&list));
        ModalRecord *record = t.kit->answerNextMessageBox(QMessageBox::No);
        button->click();
        // Only exited sessions are affected, so no question is expected, and the prepared No must
        // go unused.
        QVERIFY(!record->seen);
        QStringList ids;
        for (const QList<QVariant> &args : spy)
            ids << args.first().toString();
        // The comparison covers the order as well: one request for each exited session, from first
        // to last.
        QCOMPARE(ids, (QStringList{sessions[0]->id(), sessions[2]->id(), sessions[4]->id()}));
    }

    // A null string makes the kit cancel the dialog, while an empty one is accepted as typed. An
    // accepted blank name is still a rename request; cancelling is not.
    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("emitted");
        QTest::newRow("a new name") << "deploy" << true;
        QTest::newRow("an empty name") << "" << true;
        QTest::newRow("cancelled") << QString() << false;
    }

    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(bool, emitted);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add(QStringLiteral("server"));
        QSignalSpy spy(&list, &TerminalListWidget::sessionRenameRequested);
        ModalRecord *record = t.kit->answerNextInputDialog(typed);
        list.startRename(session->id());
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Rename terminal"));
        QCOMPARE(record->label, QStringLiteral("Name"));
        // The dialog must start from the current title, so the user edits the name instead of
        // retyping it.
        QCOMPARE(record->initialText, QStringLiteral("server"));
        QCOMPARE(spy.count(), emitted ? 1 : 0);
        if (emitted) {
            QCOMPARE(spy.first().at(0).toString(), session->id());
            // The typed text is passed on unchanged, including the blank one; what a blank name
            // means is left to the receiver.
            QCOMPARE(spy.first().at(1).toString(), typed);
        }
    }

    void copyOutputPutsTheSnapshotOnTheClipboard()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        t.backend(session)->feed(QStringLiteral("first line\r\nsecond line\r\n"));
        // A different text is put there first, so the match below cannot come from what the
        // clipboard already held.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        list.copyOutput(session->id());
        QCOMPARE(QApplication::clipboard()->text(), t.service->snapshot(session->id()));
        // Equality alone would also hold if both texts were empty, so the fed output is looked for
        // as well.
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("second line")));
        // Nothing to copy leaves the clipboard alone.
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        list.copyOutput(QStringLiteral("term-99"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    // The two flags are independent: the tab state decides the first entry's text and whether
    // "Hide tab" is enabled, and pinning decides only the pin entry's text. The rows cover all
    // four combinations.
    void menuEntries_data()
    {
        QTest::addColumn<bool>("tabOpen");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("hideEnabled");
        QTest::addColumn<QString>("pin");
        QTest::newRow("tab open") << true << false << "Focus tab" << true << "Pin to top";
        QTest::newRow("tab hidden") << false << false << "Show tab" << false << "Pin to top";
        QTest::newRow("open, pinned") << true << true << "Focus tab" << true << "Unpin";
        QTest::newRow("hidden, pinned") << false << true << "Show tab" << false << "Unpin";
    }

    void menuEntries()
    {
        QFETCH(bool, tabOpen);
        QFETCH(bool, pinned);
        QFETCH(QString, first);
        QFETCH(bool, hideEnabled);
        QFETCH(QString, pin);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        // The list does not look up tabs itself; it is told their state through this call.
        list.setTabOpen(session->id(), tabOpen);
        if (pinned)
            list.togglePin(session->id());
        MenuRecord *record = t.kit->answerNextMenu(QString());
        // The row's own context-menu request opens it.
        QFrame *r = row(list, session->id());
        // The event carries the same point in the row's and in global coordinates. The menu has
        // run by the time sendEvent() returns, which is why the record can be checked straight
        // away.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), r->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(r, &event);
        QVERIFY(record->seen);
        QStringList texts;
        QList<bool> enabled;
        for (const MenuRecord::Entry &entry : record->entries) {
            // Separators become "-", so one comparison checks entries, their order and their
            // grouping.
            texts << (entry.separator ? QStringLiteral("-") : entry.text);
            enabled << entry.enabled;
        }
        QCOMPARE(texts, (QStringList{first, "Hide tab", "-", "Rename\u2026", pin, "Duplicate", "-", "Copy output",
                                     "Restart", "-", "Kill terminal"}));
        // Index 1 is "Hide tab", the one entry whose state depends on the tab. The others must be
        // enabled, and so must the separators at 2, 6 and 9, which report themselves as enabled.
        for (int i = 0; i < enabled.size(); ++i)
            QCOMPARE(enabled[i], i == 1 ? hideEnabled : true);
    }

    // The second column is a key the test compares against, not a real signal name. "pin" and
    // "copy" emit none of the watched signals and are recognised by the row order and the
    // clipboard.
    void menuEntryActions_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("signal");
        QTest::newRow("Focus tab") << "Focus tab" << "activated";
        QTest::newRow("Hide tab") << "Hide tab" << "hide";
        QTest::newRow("Rename") << "Rename\u2026" << "rename";
        QTest::newRow("Pin to top") << "Pin to top" << "pin";
        QTest::newRow("Duplicate") << "Duplicate" << "duplicate";
        QTest::newRow("Copy output") << "Copy output" << "copy";
        QTest::newRow("Restart") << "Restart" << "restart";
        QTest::newRow("Kill terminal") << "Kill terminal" << "close";
    }

    void menuEntryActions()
    {
        QFETCH(QString, entry);
        QFETCH(QString, signal);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        // This session comes first, so the plain order is other, session. Pinning the second one
        // then gives a visible change, and a request sent for the wrong row would carry a
        // different id.
        TerminalSession *other = t.add();
        TerminalSession *session = t.add();
        t.backend(session)->feed(QStringLiteral("menu output\r\n"));
        // The tab must be open, or the menu would show "Show tab" in place of "Focus tab" and
        // "Hide tab" would be disabled.
        list.setTabOpen(session->id(), true);
        QSignalSpy activated(&list, &TerminalListWidget::sessionActivated);
        QSignalSpy hide(&list, &TerminalListWidget::sessionHideRequested);
        QSignalSpy rename(&list, &TerminalListWidget::sessionRenameRequested);
        QSignalSpy duplicate(&list, &TerminalListWidget::sessionDuplicateRequested);
        QSignalSpy restart(&list, &TerminalListWidget::sessionRestartRequested);
        QSignalSpy close(&list, &TerminalListWidget::sessionCloseRequested);
        QApplication::clipboard()->clear();
        ModalRecord *renamed = nullptr;
        ModalRecord *asked = nullptr;
        // Rename and kill open a dialog from within the menu call, so its answer must be prepared
        // before the menu is shown. Other rows prepare none and leave these pointers null.
        if (signal == QLatin1String("rename"))
            renamed = t.kit->answerNextInputDialog(QStringLiteral("renamed"));
        if (signal == QLatin1String("close"))
            asked = t.kit->answerNextMessageBox(QMessageBox::Yes);
        t.kit->answerNextMenu(entry);
        list.showRowMenu(session->id(), QPoint(100, 100));

        const QStringList expectedArgs{session->id()};
        // All six signals are counted for each entry, so an entry that triggers a second action as
        // well fails too.
        QCOMPARE(activated.count(), signal == QLatin1String("activated") ? 1 : 0);
        QCOMPARE(hide.count(), signal == QLatin1String("hide") ? 1 : 0);
        QCOMPARE(rename.count(), signal == QLatin1String("rename") ? 1 : 0);
        QCOMPARE(duplicate.count(), signal == QLatin1String("duplicate") ? 1 : 0);
        QCOMPARE(restart.count(), signal == QLatin1String("restart") ? 1 : 0);
        QCOMPARE(close.count(), signal == QLatin1String("close") ? 1 : 0);
        // Whatever was emitted must name the session whose menu was opened; the rename signal also
        // carries the new name as its second argument.
        for (QSignalSpy *spy : {&activated, &hide, &rename, &duplicate, &restart, &close}) {
            if (!spy->isEmpty())
                QCOMPARE(spy->first().first().toString(), session->id());
        }
        if (renamed) {
            QVERIFY(renamed->seen);
            QCOMPARE(rename.first().at(1).toString(), QStringLiteral("renamed"));
        }
        if (asked)
            QVERIFY(asked->seen);
        // Pinning moves the second session to the front; after any other entry the rows stay in
        // the order they were added.
        if (signal == QLatin1String("pin"))
            QCOMPARE(layoutOrder(list), (QStringList{session->id(), other->id()}));
        else
            QCOMPARE(layoutOrder(list), (QStringList{other->id(), session->id()}));
        if (signal == QLatin1String("copy"))
            QCOMPARE(QApplication::clipboard()->text(), t.service->snapshot(session->id()));
    }

    void menuForUnknownIdOpensNothing()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        MenuRecord *record = t.kit->answerNextMenu(QString());
        list.showRowMenu(QStringLiteral("term-99"), QPoint(10, 10));
        // The short wait lets the event loop run, so a menu opened with a delay would be caught as
        // well.
        QTest::qWait(50);
        QVERIFY(!record->seen);
    }

    // The indexes refer to the order of creation. The filter "qqkeep" hides session 0 and leaves 1
    // and 2, and since the highlight is then on a hidden row, both Up and Down land on 1, the
    // first row left. Without a filter, the ends do not wrap around.
    void keys_data()
    {
        QTest::addColumn<QString>("start"); // highlighted row by index, or "" for none
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<int>("highlighted");
        QTest::newRow("Up on the first row stays") << "0" << "" << int(Qt::Key_Up) << 0;
        QTest::newRow("Down on the last row stays") << "2" << "" << int(Qt::Key_Down) << 2;
        QTest::newRow("Down moves on") << "0" << "" << int(Qt::Key_Down) << 1;
        QTest::newRow("Up with the highlight filtered out") << "0" << "qqkeep" << int(Qt::Key_Up) << 1;
        QTest::newRow("Down with the highlight filtered out") << "0" << "qqkeep" << int(Qt::Key_Down) << 1;
    }

    void keys()
    {
        QFETCH(QString, start);
        QFETCH(QString, filter);
        QFETCH(int, keyCode);
        QFETCH(int, highlighted);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        const QList<TerminalSession *> sessions{t.add(QStringLiteral("one")), t.add(QStringLiteral("two qqkeep")),
                                                t.add(QStringLiteral("three qqkeep"))};
        // A left click highlights a row.
        release(row(list, sessions.at(start.toInt())->id()), Qt::LeftButton);
        // Confirms the starting point, so a wrong result later can be blamed on the arrow key.
        QCOMPARE(list.highlightedId(), sessions.at(start.toInt())->id());
        // Setting the text triggers the same change signal as typing. The key follows at once, so
        // the filter must take effect without a delay.
        list.findChild<QLineEdit *>(QStringLiteral("terminalListFilter"))->setText(filter);
        key(list, Qt::Key(keyCode));
        QCOMPARE(list.highlightedId(), sessions.at(highlighted)->id());
        // Moving the highlight also makes that session the active one.
        QCOMPARE(list.activeId(), sessions.at(highlighted)->id());
        // The spy is created after the click and the arrow key, so the single activation it counts
        // belongs to Return.
        QSignalSpy activated(&list, &TerminalListWidget::sessionActivated);
        key(list, Qt::Key_Return);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toString(), sessions.at(highlighted)->id());
    }

    void returnWithoutHighlightUsesTheActiveSession()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *a = t.add();
        t.add();
        // The active session is set to the older of the two, so falling back to the newest one
        // would be noticed. No row was clicked, so there is no highlight that could take
        // precedence.
        t.service->setActiveId(a->id());
        QSignalSpy activated(&list, &TerminalListWidget::sessionActivated);
        key(list, Qt::Key_Enter);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toString(), a->id());
    }

    void keysWithNeitherHighlightNorActive()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        t.add();
        // Clearing has to come after the add, in case a new session becomes active. The next two
        // checks confirm that the keys have no target left.
        t.service->setActiveId(QString());
        QVERIFY(list.activeId().isEmpty());
        QVERIFY(list.highlightedId().isEmpty());
        QSignalSpy close(&list, &TerminalListWidget::sessionCloseRequested);
        QSignalSpy rename(&list, &TerminalListWidget::sessionRenameRequested);
        QSignalSpy activated(&list, &TerminalListWidget::sessionActivated);
        // Prepared answers keep a dialog that opens by mistake from blocking the test and let its
        // record expose it.
        ModalRecord *asked = t.kit->answerNextMessageBox(QMessageBox::Yes);
        ModalRecord *renamed = t.kit->answerNextInputDialog(QStringLiteral("x"));
        key(list, Qt::Key_Delete);
        key(list, Qt::Key_F2);
        key(list, Qt::Key_Return);
        QTest::qWait(50);
        QVERIFY(!asked->seen);
        QVERIFY(!renamed->seen);
        // Counts cannot be negative, so a sum of zero means that none of the three signals was
        // emitted.
        QCOMPARE(close.count() + rename.count() + activated.count(), 0);
    }

    void deleteAndF2ActOnTheHighlight()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *a = t.add(QStringLiteral("alpha"));
        t.add();
        // The highlight is put on the first of two sessions by a click, and both keys below must
        // act on it.
        release(row(list, a->id()), Qt::LeftButton);
        QSignalSpy close(&list, &TerminalListWidget::sessionCloseRequested);
        ModalRecord *asked = t.kit->answerNextMessageBox(QMessageBox::Yes);
        key(list, Qt::Key_Delete);
        QVERIFY(asked->seen);
        // Nothing is connected to the close request, so the session stays in the service and F2
        // can still work on it below.
        QCOMPARE(close.count(), 1);
        QCOMPARE(close.first().first().toString(), a->id());
        QSignalSpy rename(&list, &TerminalListWidget::sessionRenameRequested);
        ModalRecord *renamed = t.kit->answerNextInputDialog(QStringLiteral("beta"));
        key(list, Qt::Key_F2);
        // The old name in the dialog shows that F2 picked the highlighted session and not the
        // other one.
        QCOMPARE(renamed->initialText, QStringLiteral("alpha"));
        QCOMPARE(rename.count(), 1);
    }

    // An empty target means the row frame itself; the others name labels inside it. A release on a
    // label must have the same effect as one on the row.
    void leftReleaseAnywhereActivates_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("row") << "";
        QTest::newRow("title") << "terminalSessionTitle";
        QTest::newRow("subtitle") << "terminalSessionSubtitle";
    }

    void leftReleaseAnywhereActivates()
    {
        QFETCH(QString, target);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        QWidget *widget = target.isEmpty() ? static_cast<QWidget *>(row(list, session->id()))
                                           : part(list, session->id(), target);
        QVERIFY(widget);
        QSignalSpy activated(&list, &TerminalListWidget::sessionActivated);
        release(widget, Qt::LeftButton);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toString(), session->id());
        // The click moves the highlight as well, which the keyboard tests rely on to choose their
        // starting row.
        QCOMPARE(list.highlightedId(), session->id());
    }

    void closeButtonKillsWithoutActivating()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        QSignalSpy activated(&list, &TerminalListWidget::sessionActivated);
        QSignalSpy close(&list, &TerminalListWidget::sessionCloseRequested);
        ModalRecord *asked = t.kit->answerNextMessageBox(QMessageBox::Yes);
        // mouseClick() sends a press and a release to the button inside the row. The release must
        // not count as a click on the row too, or closing a terminal would first bring it to the
        // front.
        QTest::mouseClick(closeButton(list, session->id()), Qt::LeftButton);
        QVERIFY(asked->seen);
        QCOMPARE(close.count(), 1);
        QCOMPARE(activated.count(), 0);
    }

    void middleReleaseHidesAndShows()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        // These two handlers stand in for the window: they carry out the list's requests and
        // report the new tab state back. Without that report the list would still take the tab as
        // open, and the second click would ask to hide it again.
        connect(&list, &TerminalListWidget::sessionHideRequested, &list,
                [&list](const QString &id) { list.setTabOpen(id, false); });
        connect(&list, &TerminalListWidget::sessionActivated, &list,
                [&list](const QString &id) { list.setTabOpen(id, true); });
        list.setTabOpen(session->id(), true);
        QSignalSpy hide(&list, &TerminalListWidget::sessionHideRequested);
        QSignalSpy activated(&list, &TerminalListWidget::sessionActivated);
        // The label is fetched once and used for both clicks, so a change of tab state must keep
        // the row's widgets alive.
        QLabel *title = part(list, session->id(), QStringLiteral("terminalSessionTitle"));
        release(title, Qt::MiddleButton);
        QCOMPARE(hide.count(), 1);
        QCOMPARE(activated.count(), 0);
        // The first release asks to hide, the handler sets the tab closed and the row takes the
        // hidden name. The second finds it closed, asks to activate, and the handler opens it
        // again, leaving one request of each kind.
        QCOMPARE(row(list, session->id())->objectName(), QStringLiteral("terminalSessionRowHidden"));
        release(title, Qt::MiddleButton);
        QCOMPARE(hide.count(), 1);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(row(list, session->id())->objectName(), QStringLiteral("terminalSessionRow"));
    }

    void previewShowsAfterTheDelay()
    {
        Terminals t;
        ShownList shown;
        TerminalSession *session = t.add();
        TerminalPreviewPopup *popup = shown.list->previewPopup();
        QFrame *r = row(*shown.list, session->id());
        QElapsedTimer clock;
        // The clock starts before the enter event, so the measured time cannot be shorter than the
        // popup's real delay.
        clock.start();
        sendEnter(r);
        // The id is set as soon as the pointer enters, while the card is still waiting to appear;
        // a non-empty previewId() does not mean that a card is visible.
        QCOMPARE(shown.list->previewId(), session->id());
        QVERIFY(!popup->isVisible());
        QTRY_VERIFY(popup->isVisible());
        // Only the lower bound is checked here, as a slow machine may take longer; the polling
        // above sets the upper limit.
        QVERIFY(clock.elapsed() >= 370);
        QCOMPARE(popup->session(), session);
        // Beside the row, on its right, 8 pixels above its top.
        const QPoint expected = r->mapToGlobal(QPoint(r->width() + 12, -8));
        // The card's own placement function is run again with the same inputs, so the check holds
        // even where the screen edge moves the card. For a row 300 wide the wanted point is (312,
        // -8) relative to the row.
        QCOMPARE(popup->pos(), TerminalPreviewPopup::placement(expected, popup->size(),
                                                              r->screen()->availableGeometry()));
        // Enter on a widget inside the row schedules nothing new.
        sendEnter(part(*shown.list, session->id(), QStringLiteral("terminalSessionTitle")));
        QVERIFY(popup->isVisible());
    }

    // The first two rows narrow the window with the preference on; the last keeps the wide window
    // and switches the preference off, so each cause is tested alone.
    void previewNeverShows_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("preference");
        QTest::newRow("compact layout") << 700 << true;
        QTest::newRow("mobile layout") << 400 << true;
        QTest::newRow("preference off") << 1200 << false;
    }

    void previewNeverShows()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, preference);
        // Declared first, so the preference is set before the list exists and restored after the
        // list is gone.
        PreviewPreference pref(preference);
        Terminals t;
        ShownList shown(QSize(windowWidth, 600));
        TerminalSession *session = t.add();
        sendEnter(row(*shown.list, session->id()));
        // Waits beyond the 370 ms that previewShowsAfterTheDelay sets as the least delay, to give
        // a card the chance to appear.
        QTest::qWait(450);
        QVERIFY(!shown.list->previewPopup()->isVisible());
        // The id must be empty too, which shows that no preview is waiting.
        QVERIFY(shown.list->previewId().isEmpty());
    }

    void previewHides_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("leave") << "leave";
        QTest::newRow("scroll") << "scroll";
        QTest::newRow("close button") << "close";
        QTest::newRow("row menu") << "menu";
        QTest::newRow("list hidden") << "hide";
        QTest::newRow("session closed") << "closed";
        QTest::newRow("leave while pending") << "pending";
    }

    void previewHides()
    {
        QFETCH(QString, how);
        Terminals t;
        // Eight rows in a window 260 high do not fit, which gives the list something to scroll.
        ShownList shown(QSize(1200, 260));
        QList<TerminalSession *> sessions;
        for (int i = 0; i < 8; ++i)
            sessions << t.add();
        TerminalSession *session = sessions.first();
        TerminalListWidget &list = *shown.list;
        TerminalPreviewPopup *popup = list.previewPopup();
        QFrame *r = row(list, session->id());
        sendEnter(r);
        // Here the leave comes before the delay is over, so the card must not appear at all. The
        // case ends early because the code below waits for a visible card.
        if (how == QLatin1String("pending")) {
            sendLeave(r);
            QTest::qWait(500);
            QVERIFY(!popup->isVisible());
            return;
        }
        QTRY_VERIFY(popup->isVisible());
        if (how == QLatin1String("leave")) {
            sendLeave(r);
        } else if (how == QLatin1String("scroll")) {
            QScrollBar *bar = list.findChild<QScrollArea *>(QStringLiteral("terminalListScroll"))->verticalScrollBar();
            // The range depends on the layout, which may need a turn of the event loop. With a
            // maximum of 0, setValue() would change nothing and no scroll would happen.
            QTRY_VERIFY(bar->maximum() > 0);
            bar->setValue(bar->maximum());
        } else if (how == QLatin1String("close")) {
            // The kill is refused, so the session stays and the card must go because of the click
            // alone.
            t.kit->answerNextMessageBox(QMessageBox::No);
            QTest::mouseClick(closeButton(list, session->id()), Qt::LeftButton);
        } else if (how == QLatin1String("menu")) {
            // The callback runs while the menu is open, so it checks the order: the card has to be
            // gone by then, not merely after the menu closes.
            MenuRecord *record = t.kit->answerNextMenu(QString(), [popup](QMenu *) {
                // Hidden before the menu shows.
                QVERIFY(!popup->isVisible());
            });
            list.showRowMenu(session->id(), QPoint(50, 50));
            QVERIFY(record->seen);
        } else if (how == QLatin1String("hide")) {
            list.hide();
        } else if (how == QLatin1String("closed")) {
            // The session is closed through the service and not through the list, which must
            // therefore react to the service's own notice.
            t.service->close(session->id());
        }
        // There is no polling here: in each of these cases the card must be hidden by the time the
        // triggering call returns.
        QVERIFY(!popup->isVisible());
        QVERIFY(list.previewId().isEmpty());
    }

    // Ruling: the card forgets a session that goes away while it shows.
    void previewOfAnotherSessionSurvivesAClose()
    {
        Terminals t;
        ShownList shown;
        TerminalSession *a = t.add();
        TerminalSession *b = t.add();
        TerminalPreviewPopup *popup = shown.list->previewPopup();
        sendEnter(row(*shown.list, b->id()));
        QTRY_VERIFY(popup->isVisible());
        // The card shows b, so closing a must neither hide it nor change its session.
        t.service->close(a->id());
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->session(), b);
        // A QPointer turns null when its object is destroyed, which lets the test see the deletion
        // without touching freed memory.
        const QPointer<TerminalSession> gone = b;
        t.service->close(b->id());
        QVERIFY(!popup->isVisible());
        // The deletion may happen later in the event loop, so it is polled for; the card, in
        // contrast, must already be hidden.
        QTRY_VERIFY(!gone);
        // Once the session is destroyed, the card must hold no pointer to it.
        QVERIFY(!popup->session());
    }
};

// Supplies the program's entry point. The moc output is included after it because the Q_OBJECT
// class lives in this .cpp file.
VORLIX_UI_TEST_MAIN(TestTerminalListActions)

#include "tst_terminallistactions.moc"
