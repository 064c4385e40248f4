// The whole road of a prompt whose cloud run calls a tool that needs the user: typed and sent,
// the call stopped at its ask and shown on the card, answered, and the run going on with the
// tool's result on the same stream.
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "agent/PermissionEngine.h"
#include "model/ModelCatalog.h"
#include "ui/chat/PermissionAskController.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr int kBoundMs = 20000;

const QString kContents = QStringLiteral("made by the agent\n");

QJsonObject writeExec(const QString &path)
{
    return {{"exec", QJsonObject{{"exec_seq", "1"},
                                 {"exec_id", "w1"},
                                 {"write_args", QJsonObject{{"path", path}, {"contents", kContents}}}}}};
}

QJsonObject shellExec(const QString &root)
{
    return {{"exec", QJsonObject{{"exec_seq", "1"},
                                 {"exec_id", "sh1"},
                                 {"shell_args", QJsonObject{{"command", "touch made.txt"},
                                                            {"working_directory", root},
                                                            {"timeout", "30"},
                                                            {"description", "Make the file"}}}}}};
}

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "role: content" of the stored user and agent messages, "tool: <call id>" of tool messages.
QStringList storedRoad(const QString &conversationId, QList<ChatHistoryMessage> *tools = nullptr)
{
    QStringList out;
    for (const ChatHistoryMessage &m : ChatTurnKit::stored(conversationId)) {
        if (m.role == "tool") {
            out << "tool: " + m.extra.value("tool_call_id").toString();
            if (tools)
                tools->append(m);
        } else if (m.role == "user" || m.role == "agent") {
            out << m.role + ": " + m.content;
        }
    }
    return out;
}

// A page of a new conversation with the window's inline handler: every ask goes to this page,
// and any dialog that would open instead is answered No and recorded.
struct RoadPage
{
    ChatPage page{chatServicesOfApp(), ChatTurnKit::newConversation()};
    ChatPageTestAccess a{page};
    PermissionAskController controller{UiTestKit::app()->permissionEngine(), &page};
    UiTestKit kit;
    ModalRecord *dialog = kit.answerNextMessageBox(QMessageBox::No);
    int asked = 0;

    RoadPage()
    {
        controller.setInlineHandler([this](const PermissionAsk &ask) {
            ++asked;
            return page.presentPermissionAsk(ask);
        });
    }
};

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
        UiTestKit::settings()->setAgentAutoApplyWrites(true);
        UiTestKit::settings()->setPreference("terminal_ai_checks", false);
        QFile::remove(m_kit.root() + "/made.txt");
    }
    void cleanup() { m_kit.reset(); }

    // A cloud Write under "ask" stops at the card; the answer decides the file and the result.
    void approveOrDeny_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("Allow") << true;
        QTest::newRow("Deny") << false;
    }

    void approveOrDeny()
    {
        QFETCH(bool, allow);
        const QString path = m_kit.root() + "/made.txt";

        RoadPage road;
        ChatPageTestAccess &a = road.a;
        const int &asked = road.asked;
        const ModalRecord *dialog = road.dialog;
        const QString stream = sendPrompt(road);
        QVERIFY(!stream.isEmpty());

        m_kit.server().push({writeExec(path)}, stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.widget("permissionCard")->isHidden(), kBoundMs);
        QCOMPARE(asked, 1);
        const QStringList lines = qobject_cast<QLabel *>(a.widget("permissionTitleLabel"))->text().split('\n');
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join('|')));
        QCOMPARE(lines.at(0), QStringLiteral("Write file?"));
        QCOMPARE(lines.at(1), path);
        // Nothing is written while the user has not answered.
        QVERIFY(!QFileInfo::exists(path));
        for (const QJsonObject &sent : m_kit.server().appends(stream))
            QVERIFY(!sent.value("message").toObject().contains("exec_client_message"));

        qobject_cast<QPushButton *>(a.widget(allow ? "allowButton" : "denyButton"))->click();
        QVERIFY(a.widget("permissionCard")->isHidden());
        QJsonObject entry;
        QVERIFY(m_kit.server().waitForAppend(1, &entry, stream, kBoundMs));
        const QJsonObject result = entry.value("message").toObject().value("exec_client_message").toObject();
        QCOMPARE(result.value("exec_id").toString(), QStringLiteral("w1"));
        const QJsonObject write = result.value("write_result").toObject();
        if (allow) {
            const QJsonObject success = write.value("success").toObject();
            QVERIFY2(!success.isEmpty(), qPrintable(compact(result)));
            QCOMPARE(success.value("path").toString(), path);
            QCOMPARE(success.value("bytes_written").toString(), QString::number(kContents.toUtf8().size()));
            QCOMPARE(fileBytes(path), kContents.toUtf8());
        } else {
            // The user's refusal goes back as the wire's rejected outcome, with the reason for the model.
            const QJsonObject refused = write.value("rejected").toObject();
            QVERIFY2(refused.value("message").toString().startsWith("Rejected: "), qPrintable(compact(result)));
            QVERIFY(!QFileInfo::exists(path));
        }

        m_kit.server().push({QJsonObject{{"text", "Done"}}, QJsonObject{{"turn_ended", QJsonArray{10, 2}}}},
                            stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QVERIFY(a.widget("permissionCard")->isHidden());
        QCOMPARE(storedRoad(a.conversationId()), (QStringList{"user: make the file", "tool: w1", "agent: Done"}));
        QCOMPARE(asked, 1);
        QVERIFY(!dialog->seen);
        QVERIFY(UiTestKit::app()->permissionEngine()->pendingAsks().isEmpty());
    }

    // Under "ask" a cloud Shell call stops at the approval card like any other ask; Allow
    // runs that one call, Deny answers the model with the rejected outcome.
    void shellAsksUnderAsk_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("Allow") << true;
        QTest::newRow("Deny") << false;
    }

    void shellAsksUnderAsk()
    {
        QFETCH(bool, allow);
        const QString root = m_kit.root();

        RoadPage road;
        ChatPageTestAccess &a = road.a;
        const int &asked = road.asked;
        const ModalRecord *dialog = road.dialog;
        const QString stream = sendPrompt(road);
        QVERIFY(!stream.isEmpty());

        m_kit.server().push({shellExec(root)}, stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.widget("permissionCard")->isHidden(), kBoundMs);
        QCOMPARE(asked, 1);
        const QString title = qobject_cast<QLabel *>(a.widget("permissionTitleLabel"))->text();
        QVERIFY2(title.contains("touch made.txt"), qPrintable(title));
        QVERIFY(!QFileInfo::exists(root + "/made.txt"));

        qobject_cast<QPushButton *>(a.widget(allow ? "allowButton" : "denyButton"))->click();
        QJsonObject entry;
        QVERIFY(m_kit.server().waitForAppend(1, &entry, stream, kBoundMs));
        const QJsonObject result = entry.value("message").toObject().value("exec_client_message").toObject();
        QCOMPARE(result.value("exec_id").toString(), QStringLiteral("sh1"));
        const QJsonObject shell = result.value("shell_result").toObject();
        if (allow) {
            const QJsonObject success = shell.value("success").toObject();
            QVERIFY2(!success.isEmpty(), qPrintable(compact(result)));
            QCOMPARE(success.value("command").toString(), QStringLiteral("touch made.txt"));
            QVERIFY(QFileInfo::exists(root + "/made.txt"));
        } else {
            const QJsonObject refused = shell.value("rejected").toObject();
            QVERIFY2(refused.value("message").toString().startsWith("Rejected: "), qPrintable(compact(result)));
            QCOMPARE(refused.value("command").toString(), QStringLiteral("touch made.txt"));
            QVERIFY(!QFileInfo::exists(root + "/made.txt"));
        }

        m_kit.server().push({QJsonObject{{"text", "Done"}}, QJsonObject{{"turn_ended", QJsonArray{10, 2}}}},
                            stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QVERIFY(a.widget("permissionCard")->isHidden());
        QCOMPARE(asked, 1);
        QVERIFY(!dialog->seen);
        // Allowing one call granted nothing further.
        QVERIFY(!UiTestKit::app()->permissionEngine()->check("terminal.execute").allowed);
        QVERIFY(UiTestKit::app()->permissionEngine()->pendingAsks().isEmpty());
    }

    // Under auto-review a command it holds back is turned back to the model quietly, and the
    // server reads it as a refusal with its reason, not as a command that failed.
    void autoReviewBlockIsARefusal()
    {
        const QString root = m_kit.root();
        UiTestKit::settings()->setAgentPermissionMode("allow_all");
        UiTestKit::settings()->setPreference("terminal_ai_checks", true);

        RoadPage road;
        ChatPageTestAccess &a = road.a;
        const int &asked = road.asked;
        const ModalRecord *dialog = road.dialog;
        QSignalSpy asks(UiTestKit::app()->permissionEngine(), &PermissionEngine::askRequested);
        const QString stream = sendPrompt(road);
        QVERIFY(!stream.isEmpty());

        m_kit.server().push({shellExec(root)}, stream);
        QJsonObject entry;
        QVERIFY(m_kit.server().waitForAppend(1, &entry, stream, kBoundMs));
        const QJsonObject result = entry.value("message").toObject().value("exec_client_message").toObject();
        QCOMPARE(result.value("exec_id").toString(), QStringLiteral("sh1"));
        const QJsonObject blocked = result.value("shell_result").toObject().value("permission_denied").toObject();
        QVERIFY2(!blocked.isEmpty(), qPrintable(compact(result)));
        QCOMPARE(blocked.value("command").toString(), QStringLiteral("touch made.txt"));
        const QString forModel = blocked.value("message").toString();
        QVERIFY2(forModel.startsWith("Rejected: Auto-review: shell command requires approval"), qPrintable(forModel));
        // The model still reads how to ask the user.
        QVERIFY2(forModel.contains("request_smart_mode_approval set to true"), qPrintable(forModel));
        QVERIFY2(forModel.contains("smart_mode_block_reason"), qPrintable(forModel));
        QVERIFY(!QFileInfo::exists(root + "/made.txt"));

        m_kit.server().push({QJsonObject{{"text", "Done"}}, QJsonObject{{"turn_ended", QJsonArray{10, 2}}}},
                            stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QVERIFY(a.widget("permissionCard")->isHidden());
        QCOMPARE(asked, 0);
        QCOMPARE(asks.count(), 0);
        QVERIFY(!dialog->seen);
        QVERIFY(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::Tool).isEmpty());
        QList<ChatHistoryMessage> tools;
        QCOMPARE(storedRoad(a.conversationId(), &tools),
                 (QStringList{"user: make the file", "tool: sh1", "agent: Done"}));
        QVERIFY(tools.first().extra.value("hide_from_client").toBool());
    }

private:
    // Shows the page, types the prompt and sends it with Enter; the run's stream id, or an
    // empty text when the run did not open one.
    QString sendPrompt(RoadPage &road)
    {
        ChatPage &page = road.page;
        ChatPageTestAccess &a = road.a;
        page.resize(900, 760);
        page.show();
        if (!ChatTurnKit::openReplayed(page))
            return {};
        a.modelTrigger()->setSelectedId("vx-small");
        a.promptEdit()->setFocus();
        QTest::keyClicks(a.promptEdit(), "make the file");
        QTest::keyClick(a.promptEdit(), Qt::Key_Return);
        if (!m_kit.server().waitForRequests("/RunSSE", 1, kBoundMs))
            return {};
        const QString stream = m_kit.server().requests("/RunSSE").last().value("request_id").toString();
        if (!m_kit.server().waitForAppend(0, nullptr, stream, kBoundMs) || !a.busy())
            return {};
        return stream;
    }

    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatMainRoad)
#include "tst_chatmainroad.moc"
