#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"
#include "ToolPayloads.h"

#include "agent/TodoStore.h"

#include <QJsonArray>

namespace {

// Gathers the texts in row order, so one comparison covers the number of rows, their order and
// their wording.
QStringList rowTexts(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// The member must name a QLabel of the page, because the cast result is used without a check.
QString labelText(ChatPageTestAccess &a, const char *member)
{
    return qobject_cast<QLabel *>(a.widget(QLatin1String(member)))->text();
}

} // namespace

class TestChatStrips : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The reason for a failed start goes into the test log; Qt Test then skips the remaining
        // tests of the class.
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    void init()
    {
        m_kit.reset();
        TodoStore::instance()->clearAll();
    }

    void todos_data()
    {
        QTest::addColumn<QJsonArray>("todos");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("rows");
        // Each mark is followed by two spaces. Row texts are compared whole, so the spacing is
        // part of what is checked.
        const QString check = QString(QChar(0x2713)) + "  ";
        const QString dot = QString(QChar(0x25CF)) + "  ";
        const QString open = QString(QChar(0x25CB)) + "  ";
        const QString dash = QString(QChar(0x2013)) + "  ";
        // Translated in ChatPage's own context, so the expected title follows the page's wording
        // in any language. The first number is the completed entries, the second is all entries.
        const QString title = ChatPage::tr("Todos · %1/%2");
        // One of the three entries is completed, so the title ends in 1/3, and the rows keep the
        // order in which they were written.
        QTest::newRow("three statuses")
            << toolPayload("{'t':[{'id':'1','content':'Read the code','status':'completed'},"
                           "{'id':'2','content':'Write the fix','status':'in_progress'},"
                           "{'id':'3','content':'Run the tests','status':'pending'}]}")
                   .value("t").toArray()
            << title.arg(1).arg(3)
            << QStringList{check + "Read the code", dot + "Write the fix", open + "Run the tests"};
        // A cancelled entry still counts in the total, which gives 1/4 here. Status matching is
        // case-sensitive: "Completed" gets the open mark just like the unknown "blocked".
        QTest::newRow("cancelled and an unknown status are not done")
            << toolPayload("{'t':[{'id':'1','content':'Dropped','status':'cancelled'},"
                           "{'id':'2','content':'Odd','status':'blocked'},"
                           "{'id':'3','content':'Done','status':'completed'},"
                           "{'id':'4','content':'Case','status':'Completed'}]}")
                   .value("t").toArray()
            << title.arg(1).arg(4)
            << QStringList{dash + "Dropped", open + "Odd", check + "Done", open + "Case"};
        // Entries that are not objects still take a row and count in the total: three entries give
        // 0/3 and two rows with a bare mark. The object has no status and is shown as open.
        QTest::newRow("entries that are not objects")
            << QJsonArray{QStringLiteral("text"), 3, QJsonObject{{"content", "Kept"}}}
            << title.arg(0).arg(3) << QStringList{open, open, open + "Kept"};
    }

    void todos()
    {
        QFETCH(QJsonArray, todos);
        QFETCH(QString, title);
        QFETCH(QStringList, rows);
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        TodoStore::instance()->write(id, todos, false);
        // Called directly, so the checks do not depend on the store's write reaching the page by
        // itself.
        a.refreshTodoPanel();
        // The page is never shown, so isVisible() would be false for every child. isHidden() tells
        // whether the strip itself was hidden.
        QVERIFY(!a.widget("todoStrip")->isHidden());
        QCOMPARE(labelText(a, "todoTitleLabel"), title);
        QCOMPARE(rowTexts(a.todoList()), rows);
        // A page starts with its list collapsed: the strip and title appear, the rows are filled
        // but hidden, and the toggle points sideways.
        QVERIFY(a.todoList()->isHidden());
        QCOMPARE(a.todoToggleButton()->text(), QString(QChar(0x203A)));
    }

    void emptyListHidesTheStrip()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        // The strip is first made to appear, so that its later hiding is a real change and not
        // just its initial state.
        TodoStore::instance()->write(id, toolPayload("{'t':[{'id':'1','content':'x','status':'pending'}]}")
                                             .value("t").toArray(), false);
        a.refreshTodoPanel();
        QVERIFY(!a.widget("todoStrip")->isHidden());
        TodoStore::instance()->write(id, QJsonArray(), false);
        a.refreshTodoPanel();
        QVERIFY(a.widget("todoStrip")->isHidden());
        // The old row must be removed too, not merely hidden along with the strip.
        QCOMPARE(a.todoList()->count(), 0);
        // Another conversation's todos are not this page's.
        TodoStore::instance()->write(ChatTurnKit::newConversation(),
                                     toolPayload("{'t':[{'id':'1','content':'x'}]}").value("t").toArray(), false);
        a.refreshTodoPanel();
        QVERIFY(a.widget("todoStrip")->isHidden());
    }

    void toggleShowsAndHidesTheList()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        TodoStore::instance()->write(id, toolPayload("{'t':[{'id':'1','content':'x','status':'pending'}]}")
                                             .value("t").toArray(), false);
        a.refreshTodoPanel();
        // The click goes through the real button, so its connection to the page is tested together
        // with the flag, the list and the arrow.
        a.todoToggleButton()->click();
        QVERIFY(a.todosExpanded());
        QVERIFY(!a.todoList()->isHidden());
        QCOMPARE(a.todoToggleButton()->text(), QString(QChar(0x2304)));
        // The expanded state is the page's and survives a refresh.
        a.refreshTodoPanel();
        QVERIFY(!a.todoList()->isHidden());
        QCOMPARE(a.todoToggleButton()->text(), QString(QChar(0x2304)));
        // A second click must undo all three effects of the first: the flag, the list's visibility
        // and the arrow.
        a.todoToggleButton()->click();
        QVERIFY(!a.todosExpanded());
        QVERIFY(a.todoList()->isHidden());
        QCOMPARE(a.todoToggleButton()->text(), QString(QChar(0x203A)));
    }

    void planStrip_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("storedPath");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("shown");
        // The strip needs a path, and besides that either plan mode or a ready plan. This row has
        // a path but neither of the other two, so it stays hidden.
        QTest::newRow("agent mode, nothing pending") << "agent" << "plans/plan-a.md" << false << false;
        QTest::newRow("plan mode") << "plan" << "plans/plan-a.md" << false << true;
        QTest::newRow("agent mode, plan ready") << "agent" << "plans/plan-a.md" << true << true;
        // Plan mode and a ready plan together are still not enough when the path is empty.
        QTest::newRow("plan mode without a path") << "plan" << "" << true << false;
    }

    void planStrip()
    {
        QFETCH(QString, mode);
        QFETCH(QString, storedPath);
        QFETCH(bool, ready);
        QFETCH(bool, shown);
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        AgentModeStore::instance()->setMode(id, mode);
        AgentModeStore::instance()->setLatestPlanPath(id, storedPath);
        // The accessor returns a reference, so this sets the page's own flag. Mode and path come
        // from the store instead.
        a.planReady() = ready;
        a.refreshPlanPanel();
        QCOMPARE(!a.widget("planStrip")->isHidden(), shown);
        // The path is taken over even when the strip stays hidden, as in the first row.
        QCOMPARE(a.latestPlanPath(), storedPath);
        if (shown) {
            // The title shows the file name without folder and suffix: "plans/plan-a.md" becomes
            // "plan-a".
            QCOMPARE(labelText(a, "planTitleLabel"),
                     QStringLiteral("Plan ready · plan-a — review, then Build to execute in Agent mode"));
        }
    }

    void modeChangeAloneDoesNotRefresh()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        AgentModeStore::instance()->setMode(id, QStringLiteral("plan"));
        AgentModeStore::instance()->setLatestPlanPath(id, QStringLiteral("plans/first.v2.md"));
        a.refreshPlanPanel();
        QVERIFY(!a.widget("planStrip")->isHidden());
        // Only the last suffix is dropped, so "first.v2.md" is shown as "first.v2" and not as
        // "first".
        QVERIFY(labelText(a, "planTitleLabel").contains(QStringLiteral(" · first.v2 — ")));
        AgentModeStore::instance()->setMode(id, QStringLiteral("agent"));
        // The store already says agent mode, yet the strip stays until the next refresh reads it.
        QVERIFY(!a.widget("planStrip")->isHidden());
        a.refreshPlanPanel();
        QVERIFY(a.widget("planStrip")->isHidden());
        // Once known, the page's path is kept.
        AgentModeStore::instance()->setLatestPlanPath(id, QStringLiteral("plans/other.md"));
        a.refreshPlanPanel();
        QCOMPARE(a.latestPlanPath(), QStringLiteral("plans/first.v2.md"));
    }

    void openLatestPlan_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("opened"); // relative to the root unless absolute
        QTest::newRow("relative") << "plans/a.md" << "plans/a.md";
        QTest::newRow("absolute") << "/elsewhere/b.md" << "/elsewhere/b.md";
    }

    void openLatestPlan()
    {
        QFETCH(QString, path);
        QFETCH(QString, opened);
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        AgentModeStore::instance()->setLatestPlanPath(id, path);
        QSignalSpy spy(&page, &ChatPage::openCitationRequested);
        // No refresh comes first, so a path stored after the page was built must be found by the
        // call itself.
        a.openLatestPlan();
        QCOMPARE(spy.size(), 1);
        // QDir::filePath joins a relative path to the root and returns an absolute one unchanged,
        // so one expression serves both rows: "plans/a.md" ends up under the root,
        // "/elsewhere/b.md" stays as it is.
        QCOMPARE(spy.first().at(0).toString(), QDir(m_kit.root()).filePath(opened));
        QCOMPARE(spy.first().at(1).toInt(), 1);
    }

    void openWithoutPlanOrWorkspace()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QSignalSpy spy(&page, &ChatPage::openCitationRequested);
        a.openLatestPlan();
        QCOMPARE(spy.size(), 0);
        // With a path set on the page, the closed workspace is the only reason left for the second
        // call to emit nothing.
        a.latestPlanPath() = QStringLiteral("plans/a.md");
        QVERIFY(m_kit.closeWorkspace());
        a.openLatestPlan();
        // Reopened before the last comparison, because a failing check returns at once and would
        // leave the shared kit without a workspace for later tests.
        QVERIFY(m_kit.openWorkspace());
        QCOMPARE(spy.size(), 0);
    }

private:
    // Shared by all tests of the class, so a test that changes the workspace has to restore it.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatStrips)
#include "tst_chatstrips.moc"
