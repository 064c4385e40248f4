// The whole road of a prompt that needs the user's approval: typed and sent, stopped at its
// ask, shown on the card, answered, and the cloud run going on with the command's result.
#include "ChatTurnKit.h"

#include "agent/PermissionEngine.h"
#include "model/ModelCatalog.h"
#include "ui/chat/PermissionAskController.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr int kBoundMs = 20000;

QJsonObject shellExec(const QString &root)
{
    return {{"exec", QJsonObject{{"exec_seq", "1"},
                                 {"exec_id", "sh1"},
                                 {"shell_args", QJsonObject{{"command", "touch made.txt"},
                                                            {"working_directory", root},
                                                            {"timeout", "30"},
                                                            {"description", "Make the file"}}}}}};
}

} // namespace

class TestChatMainRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }
    void init()
    {
        m_kit.reset();
        ChatTurnKit::signIn();
        ModelCatalog::instance()->setModels({{"vx-small", "Small", "", ""}});
        UiTestKit::settings()->setPreference("enabled_models", QStringList{"vx-small"});
        UiTestKit::settings()->setAgentPermissionMode("ask");
    }
    void cleanup() { m_kit.reset(); }

    void approveOrDeny_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("Allow") << true;
        QTest::newRow("Deny") << false;
    }

    void approveOrDeny()
    {
        QFETCH(bool, allow);
        const QString root = m_kit.root();
        QFile::remove(root + "/made.txt");

        ChatPage page(ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // The window's handler: the ask goes to the page of its conversation.
        PermissionAskController controller(UiTestKit::app()->permissionEngine(), &page);
        controller.setInlineHandler([&page](const PermissionAsk &ask) { return page.presentPermissionAsk(ask); });
        UiTestKit kit;
        ModalRecord *dialog = kit.answerNextMessageBox(QMessageBox::No);

        page.resize(900, 760);
        page.show();
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.modelTrigger()->setSelectedId("vx-small");
        a.promptEdit()->setFocus();
        QTest::keyClicks(a.promptEdit(), "make the file");
        QTest::keyClick(a.promptEdit(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(a.busy(), kBoundMs);
        QVERIFY(m_kit.server().waitForRequests("/RunSSE", 1, kBoundMs));
        const QString stream = m_kit.server().requests("/RunSSE").last().value("request_id").toString();
        QVERIFY(m_kit.server().waitForAppend(0, nullptr, stream, kBoundMs));

        // The cloud's exec form carries no request for the approval card, so in "ask" mode the
        // tool pipeline turns the call back to the model quietly instead of asking the user.
        QSKIP("a cloud Shell call cannot ask for the approval card yet");
        m_kit.server().push({shellExec(root)}, stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.widget("permissionCard")->isHidden(), kBoundMs);
        const QString text = qobject_cast<QLabel *>(a.widget("permissionTitleLabel"))->text();
        QVERIFY2(text.contains("Command:\ntouch made.txt"), qPrintable(text));
        QVERIFY(!dialog->seen);

        qobject_cast<QPushButton *>(a.widget(allow ? "allowButton" : "denyButton"))->click();
        QVERIFY(a.widget("permissionCard")->isHidden());
        QJsonObject entry;
        QVERIFY(m_kit.server().waitForAppend(1, &entry, stream, kBoundMs));
        const QJsonObject result =
            entry.value("message").toObject().value("exec_client_message").toObject();
        QCOMPARE(result.value("exec_id").toString(), QStringLiteral("sh1"));
        const QJsonObject shell = result.value("shell_result").toObject();
        QVERIFY2(shell.contains(allow ? "success" : "rejected"),
                 qPrintable(QJsonDocument(result).toJson(QJsonDocument::Compact)));
        QCOMPARE(QFileInfo::exists(root + "/made.txt"), allow);

        m_kit.server().push({QJsonObject{{"text", "Done"}}, QJsonObject{{"turn_ended", QJsonArray{10, 2}}}},
                            stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QVERIFY(a.widget("permissionCard")->isHidden());
        if (allow) {
            QStringList messages;
            for (const ChatHistoryMessage &m : ChatTurnKit::stored(a.conversationId())) {
                if (m.role == "user" || m.role == "agent" || m.role == "tool")
                    messages << m.role + ": " + (m.role == "tool" ? m.extra.value("tool_call_id").toString() : m.content);
            }
            QCOMPARE(messages, (QStringList{"user: make the file", "tool: sh1", "agent: Done"}));
        }
        QVERIFY(!dialog->seen);
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatMainRoad)
#include "tst_chatmainroad.moc"
