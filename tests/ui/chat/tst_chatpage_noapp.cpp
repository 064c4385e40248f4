#include "ui/chat/ChatServices.h"
#include "app/VorlixApp.h"
#include "support/ChatPageTestAccess.h"

#include <QFileSystemWatcher>
#include <QMenu>
#include <QTest>
#include <QTimer>

// A plain application without VorlixApp: the page builds its whole tree and its timers, but
// follows no service.
class TestChatPageWithoutApp : public QObject
{
    Q_OBJECT
private slots:
    void buildsWithoutServices()
    {
        QVERIFY(!VorlixApp::instance());
        ChatPage page(ChatServices{}, QStringLiteral("c1"));
        ChatPageTestAccess a(page);
        QCOMPARE(page.objectName(), QStringLiteral("chatPage"));
        for (const char *member : {"transcript", "emptyPane", "composerShell", "promptEdit", "modeCombo",
                                   "modelTrigger", "effortCombo", "fastButton", "contextRing",
                                   "attachButton", "overflowButton", "sendButton", "reviewStrip",
                                   "permissionCard", "modelControls"})
            QVERIFY2(a.widget(QString::fromLatin1(member)), member);
        QVERIFY(a.transcriptArea());
        QVERIFY(a.headerRow());
        QVERIFY(a.attachPillsWrap());
        QVERIFY(a.overflowMenu());
        QVERIFY(a.debugLogWatched().isEmpty());

        QVERIFY(a.workingStatusTimer());
        QCOMPARE(a.workingStatusTimer()->interval(), 1000);
        QVERIFY(a.draftSaveTimer());
        QCOMPARE(a.draftSaveTimer()->interval(), 450);
        QVERIFY(a.draftSaveTimer()->isSingleShot());

        // Without an application the trigger is given no model: it keeps the automatic choice.
        QCOMPARE(a.modelTrigger()->selectedId(), QStringLiteral("auto"));
        QCOMPARE(a.selectedModelId(), QStringLiteral("auto"));
        QVERIFY(!a.attachButton()->icon().isNull());
        QCOMPARE(a.attachButton()->icon().availableSizes(QIcon::Normal, QIcon::Off),
                 QList<QSize>{QSize(16, 16)});

        // The deferred set-up runs on the first turn and leaves the page as it was.
        QCoreApplication::processEvents();
        QVERIFY(a.reviewChanges().isEmpty());
        a.deferredSetup();
        QVERIFY(a.reviewChanges().isEmpty());
        a.keepAllReviewChanges();
        QVERIFY(!a.bulkReviewActive());

        // Child-task cancels are dropped without an application; a child conversation still opens.
        emit a.transcript()->cancelChildTaskRequested(QStringLiteral("t1"));
        int opened = 0;
        QObject::connect(&page, &ChatPage::openAgentConversationRequested, &page, [&opened] { ++opened; });
        emit a.transcript()->openChildAgentRequested(QStringLiteral("c"));
        QCOMPARE(opened, 1);

        // The effort and fast controls store nothing.
        a.effortCombo()->setCurrentIndex(2);
        a.fastButton()->setChecked(true);
    }
};

QTEST_MAIN(TestChatPageWithoutApp)

#include "tst_chatpage_noapp.moc"
