/*
 * Feeds key, mouse and hover events to a chat page's event filter and checks what the page
 * consumes and what changes. Each test builds its own ChatPage on a new conversation and reaches
 * its state through ChatPageTestAccess. Most events go straight to eventFilter, whose return value
 * tells whether the page consumed them; the others go through QTest::keyClick, so the editor also
 * acts on what the filter lets through. Settings and pending writes belong to the shared
 * application and outlive a page, so init and cleanup restore them around the tests, after
 * initTestCase has started the kit.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "ui/chat/MentionPopup.h"
#include "workspace/PendingWritesStore.h"

#include <QCursor>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Label and path are the same string, so a test can tell which row was activated from the path
// alone.
MentionEntry fileEntry(const QString &path)
{
    MentionEntry entry;
    entry.kind = MentionEntry::File;
    entry.label = path;
    entry.path = path;
    return entry;
}

} // namespace

// Qt Test runs a slot that has a _data twin once per row, with init and cleanup around each row,
// so rows may change shared settings without affecting one another.
class TestChatKeys : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before init. A failure here makes Qt Test skip the test functions, so none of
    // them runs on a kit that did not start.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    void init()
    {
        m_kit.reset();
        ChatTurnKit::signIn();
        // shortcuts and escapeOpensLastFile overwrite these two preferences in the shared
        // settings. Setting both to true here keeps a row such as "preference off" from changing
        // the starting point of the next one.
        UiTestKit::settings()->setPreference(QStringLiteral("cmd_p_file_picker"), true);
        UiTestKit::settings()->setPreference(QStringLiteral("cmd_k_escape_focuses_editor"), true);
    }

    void cleanup()
    {
        // A staged write sits in the application's store, not in the page, so it would outlast the
        // test and give a later Escape a file to open. Qt Test calls cleanup after a failed row
        // too.
        UiTestKit::app()->pendingWrites()->clearAll();
        m_kit.reset();
    }

    // The effect column names the one outcome popupKeys checks for that row. Return and Enter are
    // separate key codes in Qt, the second being the keypad key, so each has its own row.
    void popupKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("effect");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << "hidden";
        QTest::newRow("Tab") << int(Qt::Key_Tab) << "activated";
        QTest::newRow("Return") << int(Qt::Key_Return) << "activated";
        QTest::newRow("Enter") << int(Qt::Key_Enter) << "activated";
        QTest::newRow("Down") << int(Qt::Key_Down) << "next";
        QTest::newRow("Up") << int(Qt::Key_Up) << "previous";
    }

    void popupKeys()
    {
        QFETCH(int, key);
        QFETCH(QString, effect);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 500);
        // The page must be on screen before mapToGlobal can give the popup a meaningful anchor.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        MentionPopup *popup = ChatTurnKit::attachMentionPopup(a);
        a.promptEdit()->setPlainText(QStringLiteral("fix @"));
        popup->showEntries({fileEntry("a.cpp"), fileEntry("b.cpp"), fileEntry("c.cpp")},
                           QRect(page.mapToGlobal(QPoint(10, 10)), QSize(2, 16)), 300);
        QVERIFY(popup->isOpen());
        // The middle of three rows has a neighbour on both sides, so Down must give 2 and Up must
        // give 0, with no wrapping or stopping at an end involved.
        popup->setCurrentRow(1);
        QSignalSpy activated(popup, &MentionPopup::entryActivated);

        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Each of the six keys must be consumed while the popup is open. The press is handed to
        // the filter directly, so the editor itself never handles it.
        QVERIFY(a.eventFilter(a.promptEdit(), &press));

        // With the popup open, Return picks an entry and must not send the prompt: the text stays
        // as it was and no task becomes active.
        QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("fix @"));
        QVERIFY(a.activeTaskId().isEmpty());
        if (effect == QLatin1String("hidden"))
            QVERIFY(!popup->isOpen());
        if (effect == QLatin1String("activated")) {
            QCOMPARE(activated.size(), 1);
            // Row 1 was made current above, and counting from 0 that is b.cpp.
            QCOMPARE(activated.first().first().value<MentionEntry>().path, QStringLiteral("b.cpp"));
        }
        if (effect == QLatin1String("next"))
            QCOMPARE(popup->currentRow(), 2);
        if (effect == QLatin1String("previous"))
            QCOMPARE(popup->currentRow(), 0);
        // Clears the page's popup pointer while the page is still alive; page is destroyed when
        // this scope ends.
        a.mentionPopup() = nullptr;
    }

    // The picker column is the value given to the cmd_p_file_picker preference, and consumed is
    // the return value expected from the event filter.
    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("picker");
        QTest::addColumn<bool>("consumed");
        const int ctrl = int(Qt::ControlModifier);
        const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("Ctrl+/") << int(Qt::Key_Slash) << ctrl << true << true;
        QTest::newRow("Ctrl+Shift+/") << int(Qt::Key_Slash) << ctrlShift << true << true;
        // With Shift held, the slash key can arrive as a question mark, depending on the keyboard
        // layout, so both key codes have to work.
        QTest::newRow("Ctrl+Shift+?") << int(Qt::Key_Question) << ctrlShift << true << true;
        // Qt adds KeypadModifier to keys of the numeric pad, so comparing the modifiers for
        // equality with Ctrl alone would miss this press.
        QTest::newRow("keypad Ctrl+/") << int(Qt::Key_Slash) << (ctrl | int(Qt::KeypadModifier)) << true << true;
        // An extra Alt makes it another combination, which must be left to the editor.
        QTest::newRow("Ctrl+Alt+/ passes") << int(Qt::Key_Slash) << (ctrl | int(Qt::AltModifier)) << true << false;
        QTest::newRow("Ctrl+P with the picker") << int(Qt::Key_P) << ctrl << true << true;
        QTest::newRow("Ctrl+P without the picker") << int(Qt::Key_P) << ctrl << false << false;
        // No mention popup is attached in this test, so the arrows stay cursor keys. popupKeys
        // covers the opposite case.
        QTest::newRow("Up reaches the editor") << int(Qt::Key_Up) << 0 << true << false;
        QTest::newRow("Down reaches the editor") << int(Qt::Key_Down) << 0 << true << false;
    }

    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, picker);
        QFETCH(bool, consumed);
        // Replaces the value set by init, before the page is built.
        UiTestKit::settings()->setPreference(QStringLiteral("cmd_p_file_picker"), picker);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Ctrl+P with the picker opens the attach dialog; cancel it.
        const bool opensPicker = picker && key == Qt::Key_P;
        UiTestKit kit;
        // The answer has to be in place before the key press, because the dialog opens and closes
        // inside the eventFilter call: seen is checked straight after it, with no event loop in
        // between. In rows that open no dialog the pointer stays null and the checks below are
        // skipped.
        ModalRecord *dialog = opensPicker ? kit.answerNextFileDialog(QString()) : nullptr;
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(a.eventFilter(a.promptEdit(), &press), consumed);
        if (dialog) {
            QVERIFY(dialog->seen);
            QVERIFY(a.attachments().isEmpty());
        }
    }

    // Escape during the edit of a queued prompt drops the draft: the index goes from 0 back to -1,
    // which stands for no edit, and the editor is emptied.
    void escapeEndsQueuedEdit()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // The accessors write into the page's own state, so an edit in progress is set up
        // directly, without going through the queue's widgets.
        a.queuedPrompts() = QStringList{QStringLiteral("queued")};
        a.editingQueuedIndex() = 0;
        a.promptEdit()->setPlainText(QStringLiteral("queued, edited"));
        QTest::keyClick(a.promptEdit(), Qt::Key_Escape);
        QCOMPARE(a.editingQueuedIndex(), -1);
        QCOMPARE(a.promptEdit()->toPlainText(), QString());
    }

    // An empty opened column means that Escape must pass through and open nothing.
    void escapeOpensLastFile_data()
    {
        QTest::addColumn<QString>("turnFile");
        QTest::addColumn<QString>("staged");
        QTest::addColumn<bool>("escapePref");
        QTest::addColumn<QString>("opened");
        // Both sources are filled here, and the file of the turn must win over the staged write.
        QTest::newRow("last file of the turn") << "/w/b.cpp" << "/w/s.cpp" << true << "/w/b.cpp";
        QTest::newRow("newest staged write") << "" << "staged.cpp" << true << "staged.cpp";
        QTest::newRow("nothing: passes") << "" << "" << true << "";
        // A file is available in this row, so only the preference can keep Escape from opening it.
        QTest::newRow("preference off") << "/w/b.cpp" << "" << false << "";
    }

    void escapeOpensLastFile()
    {
        QFETCH(QString, turnFile);
        QFETCH(QString, staged);
        QFETCH(bool, escapePref);
        QFETCH(QString, opened);
        UiTestKit::settings()->setPreference(QStringLiteral("cmd_k_escape_focuses_editor"), escapePref);
        const QString conversation = ChatTurnKit::newConversation();
        QString stagedAbsolute;
        if (!staged.isEmpty()) {
            PendingWrite write;
            write.conversationId = conversation;
            // A relative name is placed under the workspace root, while "/w/s.cpp" is used as it
            // stands.
            write.absolutePath = staged.startsWith(u'/') ? staged : m_kit.root() + u'/' + staged;
            write.path = staged;
            write.stagedText = QStringLiteral("x\n");
            write.created = true;
            UiTestKit::app()->pendingWrites()->stage(write);
            // The expected path is read back from the store, so the comparison uses what the store
            // holds and not the string built above.
            stagedAbsolute = UiTestKit::app()->pendingWrites()->all().last().absolutePath;
        }
        // The data table is written without knowledge of the workspace root, so "staged.cpp" is
        // exchanged here for the absolute path.
        if (opened == QLatin1String("staged.cpp"))
            opened = stagedAbsolute;
        ChatPage page(chatServicesOfApp(), conversation);
        ChatPageTestAccess a(page);
        // The turn's file comes second in the list. A page that took the first entry would open
        // /w/a.cpp and fail the row.
        if (!turnFile.isEmpty())
            a.turnFiles() = {QJsonObject{{"path", "/w/a.cpp"}}, QJsonObject{{"path", turnFile}}};
        QSignalSpy open(&page, &ChatPage::openCitationRequested);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Escape is consumed exactly when there is something to open.
        QCOMPARE(a.eventFilter(a.promptEdit(), &press), !opened.isEmpty());
        if (opened.isEmpty()) {
            QCOMPARE(open.size(), 0);
        } else {
            QCOMPARE(open.size(), 1);
            QCOMPARE(open.first().at(0).toString(), opened);
            QCOMPARE(open.first().at(1).toInt(), 1);
        }
    }

    // Rows with sends set to false expect a line break in the prompt instead. KeypadModifier alone
    // must not turn Enter into a line break.
    void returnKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+Alt+Enter") << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::AltModifier) << false;
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    }

    void returnKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.promptEdit()->setPlainText(QStringLiteral("hello"));
        // setPlainText leaves the cursor at the start, where a line break would give "\nhello"
        // instead of the expected "hello\n".
        a.promptEdit()->moveCursor(QTextCursor::End);
        // keyClick delivers the key to the editor through its event filters, so the outcome is
        // checked on the text and the task, not on a return value.
        QTest::keyClick(a.promptEdit(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (sends) {
            QVERIFY(!a.activeTaskId().isEmpty());
            QCOMPARE(a.promptEdit()->toPlainText(), QString());
        } else {
            QVERIFY(a.activeTaskId().isEmpty());
            QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("hello\n"));
        }
    }

    // A release on the header flips the expanded state only when it hits no button and there is
    // more than one change. The flips column serves as both the expected return value and the
    // expected toggle.
    void reviewHeaderRelease_data()
    {
        QTest::addColumn<int>("changes");
        QTest::addColumn<QString>("target"); // "header" or a button's member name
        QTest::addColumn<bool>("flips");
        QTest::newRow("two changes, header") << 2 << "header" << true;
        QTest::newRow("two changes, keep all") << 2 << "reviewKeepAllButton" << false;
        QTest::newRow("two changes, undo all") << 2 << "reviewUndoAllButton" << false;
        QTest::newRow("two changes, chevron") << 2 << "reviewChevron" << false;
        QTest::newRow("one change") << 1 << "header" << false;
    }

    void reviewHeaderRelease()
    {
        QFETCH(int, changes);
        QFETCH(QString, target);
        QFETCH(bool, flips);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (int i = 0; i < changes; ++i)
            UiTestKit::recordAgentChange(a.conversationId(), QStringLiteral("/w/f%1.cpp").arg(i),
                                         QStringLiteral("f%1.cpp").arg(i), QString(), QStringLiteral("x\n"),
                                         true);
        QWidget *header = a.widget("reviewHeader");
        // The strip and its buttons are shown explicitly, because childAt skips hidden children
        // and a hidden button could not cover any point of the header.
        a.widget("reviewStrip")->show();
        for (const char *name : {"reviewKeepAllButton", "reviewUndoAllButton", "reviewChevron"})
            a.widget(QLatin1String(name))->show();
        // Lets pending layout work run before widths and button positions are read below.
        QCoreApplication::processEvents();
        // A default QPoint is (0, 0) and counts as null, which serves as "not found yet". The
        // search starts at x = 1, so a point it finds is never null.
        QPoint at;
        if (target == QLatin1String("header")) {
            // A point of the header that no button covers.
            for (int x = 1; x < header->width() && at.isNull(); ++x) {
                QWidget *under = header->childAt(x, header->height() / 2);
                if (!under || (under != a.widget("reviewKeepAllButton")
                               && under != a.widget("reviewUndoAllButton")
                               && under != a.widget("reviewChevron")))
                    at = QPoint(x, header->height() / 2);
            }
        } else {
            QWidget *button = a.widget(target);
            // The release is sent to the header even when it lies on a button, so the button's
            // centre is converted to header coordinates.
            at = button->mapTo(header, button->rect().center());
        }
        QVERIFY(!at.isNull());
        // The starting state is read, not assumed, so the check below is about the change alone.
        const bool before = a.reviewExpanded();
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), header->mapToGlobal(QPointF(at)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCOMPARE(a.eventFilter(header, &release), flips);
        QCOMPARE(a.reviewExpanded(), flips ? !before : before);
    }

    // An empty path and a missing property are separate cases, and in both the release must pass
    // through.
    void openPathRelease_data()
    {
        QTest::addColumn<QVariant>("openPath");
        QTest::addColumn<bool>("opens");
        QTest::newRow("path") << QVariant(QStringLiteral("/w/a.cpp")) << true;
        QTest::newRow("empty path") << QVariant(QString()) << false;
        QTest::newRow("no property") << QVariant() << false;
    }

    void openPathRelease()
    {
        QFETCH(QVariant, openPath);
        QFETCH(bool, opens);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QWidget row(&page);
        // The row without a value leaves the property unset, so the filter reads an invalid
        // QVariant from it.
        if (openPath.isValid())
            row.setProperty("openPath", openPath);
        QSignalSpy open(&page, &ChatPage::openCitationRequested);
        // The right button is used on purpose: a row with a path opens on its release as well.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QCOMPARE(a.eventFilter(&row, &release), opens);
        QCOMPARE(open.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(open.first(), (QVariantList{QStringLiteral("/w/a.cpp"), 1}));
    }

    // While a queued prompt is being edited its actions must stay visible after the pointer
    // leaves; otherwise leaving hides them.
    void queueRowHover_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::newRow("not editing") << false;
        QTest::newRow("editing") << true;
    }

    void queueRowHover()
    {
        QFETCH(bool, editing);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QWidget row(&page);
        // The two properties and the child's object name are all that make this plain widget look
        // like a queue row to the page.
        row.setProperty("queueIndex", 0);
        row.setProperty("editing", editing);
        auto *actions = new QWidget(&row);
        actions->setObjectName(QStringLiteral("chatQueueItemActions"));
        actions->hide();
        QEvent enter(QEvent::Enter);
        a.eventFilter(&row, &enter);
        // isHidden is used because the page is never shown here, so isVisible would be false
        // whatever the filter did.
        QVERIFY(!actions->isHidden());
        QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(2, 2));
        a.eventFilter(&row, &hoverLeave);
        QCOMPARE(actions->isHidden(), !editing);
        // Shown again so that the Leave event below is judged on its own and not on what
        // HoverLeave left behind.
        actions->show();
        // A Leave event carries no position, unlike the hover event above, so the real pointer is
        // moved well away from the page first.
        QCursor::setPos(page.mapToGlobal(QPoint(-500, -500)));
        QEvent leave(QEvent::Leave);
        a.eventFilter(&row, &leave);
        QCOMPARE(actions->isHidden(), !editing);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        // The double click is consumed whether or not the row is being edited.
        QVERIFY(a.eventFilter(&row, &dbl));
    }

private:
    // One kit serves the whole class: started once in initTestCase, then reset before and after
    // each test.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatKeys)
#include "tst_chatkeys.moc"
