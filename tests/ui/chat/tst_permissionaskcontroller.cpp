/*
 * Checks how a permission ask raised in an engine reaches the user through a controller.
 * requestAsk emits askRequested, the controller puts the ask off to a later event-loop pass, and
 * there it calls an inline handler if one is installed; when the handler returns false or none is
 * set, a modal message box asks and its answer resolves the ask. The tests therefore have to run
 * the event loop before they judge a result. Handler calls are logged in m_handled, which is
 * renewed for each test like the engine and the controller.
 */
#include "UiTestKit.h"

#include "agent/PermissionEngine.h"
#include "ui/chat/PermissionAskController.h"

#include <QApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWidget>

namespace {

QJsonObject shellContext()
{
    return QJsonObject{{"command", "touch made.txt"}, {"description", "Make the file"}};
}

} // namespace

class TestPermissionAskController : public QObject
{
    Q_OBJECT
private slots:
    // The test object lives through all test functions, so the log is emptied by hand. The
    // controller is built last because it takes raw pointers to the other two.
    void init()
    {
        m_engine = std::make_unique<PermissionEngine>(nullptr);
        m_parent = std::make_unique<QWidget>();
        m_controller = std::make_unique<PermissionAskController>(m_engine.get(), m_parent.get());
        m_handled.clear();
    }

    // Reverse order of init(): the controller goes while the engine and the parent it was given
    // still exist.
    void cleanup()
    {
        m_controller.reset();
        m_parent.reset();
        m_engine.reset();
    }

    // An ask built by hand has an empty askId. With a handler installed, showing it would leave an
    // entry in m_handled; two event passes give a deferred show time to happen.
    void emptyIdIsNeverShown()
    {
        installHandler(true);
        PermissionAsk ask;
        ask.permission = "terminal.execute";
        m_controller->onAskRequested(ask);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_handled.isEmpty());
    }

    void twiceInOnePassIsHandledOnce()
    {
        installHandler(true);
        QSignalSpy requested(m_engine.get(), &PermissionEngine::askRequested);
        const QString id = m_engine->requestAsk("terminal.execute", "t1", "Shell", shellContext());
        QCOMPARE(requested.count(), 1);
        // The controller already got this ask through the engine's signal; the direct call
        // delivers it a second time before the loop has run.
        m_controller->onAskRequested(requested.first().first().value<PermissionAsk>());
        QTRY_COMPARE(m_handled.size(), 1);
        // QTRY_COMPARE stops at the first entry, so one more pass lets a duplicate turn up before
        // the list is compared.
        QCoreApplication::processEvents();
        QCOMPARE(m_handled, QStringList{id});
    }

    void resolvedBeforeTheNextPassShowsNothing()
    {
        installHandler(true);
        const QString id = m_engine->requestAsk("terminal.execute", "t1", "Shell", shellContext());
        // Resolved in the same pass that raised it, so the deferred show has to notice that the
        // ask is no longer pending.
        QVERIFY(m_engine->resolveAsk(id, false));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_handled.isEmpty());
    }

    void handlerTrueOpensNoDialog()
    {
        installHandler(true);
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        const QString id = m_engine->requestAsk("terminal.execute", "t1", "Shell", shellContext());
        QTRY_COMPARE(m_handled.size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(!box->seen);
        // A handler that returns true takes over the display only: the ask stays pending until
        // something resolves it.
        QCOMPARE(m_engine->pendingAsks().size(), 1);
        QCOMPARE(m_engine->pendingAsks().first().askId, id);
    }

    void dialog_data()
    {
        QTest::addColumn<int>("handler"); // 0 none, 1 answering false
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("context");
        QTest::addColumn<int>("answer"); // 0 Yes, 1 No, 2 Escape
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allowed");

        // Description and command come from shellContext(). The last two rows have an empty
        // context and so lack these lines, and an empty tool drops the Tool line as well.
        const QString shellText = "Vorlix needs permission:\n\nterminal.execute\nTool: Shell\n"
                                  "Description: Make the file\nCommand:\ntouch made.txt\n\n"
                                  "Allow this action?";
        QTest::newRow("no handler, command, Yes") << 0 << "terminal.execute" << "Shell" << shellContext()
                                                  << 0 << shellText << true;
        QTest::newRow("handler false, command, No") << 1 << "terminal.execute" << "Shell" << shellContext()
                                                    << 1 << shellText << false;
        QTest::newRow("no handler, Escape") << 0 << "terminal.execute" << "Shell" << shellContext() << 2
                                            << shellText << false;
        QTest::newRow("generic with tool") << 0 << "git.write" << "GitCommit" << QJsonObject() << 0
                                           << "Vorlix needs permission:\n\ngit.write\nTool: GitCommit\n\n"
                                              "Allow this action?"
                                           << true;
        QTest::newRow("without a tool line") << 1 << "git.write" << "" << QJsonObject() << 1
                                             << "Vorlix needs permission:\n\ngit.write\n\nAllow this action?"
                                             << false;
    }

    void dialog()
    {
        QFETCH(int, handler);
        QFETCH(QString, permission);
        QFETCH(QString, tool);
        QFETCH(QJsonObject, context);
        QFETCH(int, answer);
        QFETCH(QString, text);
        QFETCH(bool, allowed);

        if (handler == 1)
            installHandler(false);
        UiTestKit kit;
        // No button is named for this case; the key press goes to the active modal widget, and the
        // row expects a denial.
        const auto escape = [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                QTest::keyClick(modal, Qt::Key_Escape);
        };
        // The answer is armed before the ask is raised, because the box opens while QTRY_COMPARE
        // below runs the event loop.
        ModalRecord *box = answer == 2 ? kit.answerNextMessageBox(QMessageBox::NoButton, escape)
                                       : kit.answerNextMessageBox(answer == 0 ? QMessageBox::Yes
                                                                              : QMessageBox::No);
        QSignalSpy resolved(m_engine.get(), &PermissionEngine::askResolved);
        const QString id = m_engine->requestAsk(permission, "t1", tool, context);
        QTRY_COMPARE(resolved.count(), 1);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Permission request"));
        QCOMPARE(box->text, text);
        QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        // With No as the default button, a bare Enter denies.
        QCOMPARE(box->defaultButton, QMessageBox::No);
        QCOMPARE(box->textFormat, Qt::PlainText);
        // Argument 0 of askResolved is the ask's id, argument 2 the verdict.
        QCOMPARE(resolved.first().at(0).toString(), id);
        QCOMPARE(resolved.first().at(2).toBool(), allowed);
        // A handler that answers false is still called once before the box takes over.
        QCOMPARE(m_handled.size(), handler == 1 ? 1 : 0);
    }

private:
    void installHandler(bool result)
    {
        m_controller->setInlineHandler([this, result](const PermissionAsk &ask) {
            m_handled << ask.askId;
            return result;
        });
    }

    std::unique_ptr<PermissionEngine> m_engine;
    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<PermissionAskController> m_controller;
    QStringList m_handled;
};

VORLIX_UI_TEST_MAIN(TestPermissionAskController)
#include "tst_permissionaskcontroller.moc"
