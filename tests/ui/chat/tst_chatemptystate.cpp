/*
 * Tests what a chat page offers around a turn: the suggestion chips of an empty chat, the saved
 * composer draft, the overflow menu and the revert of agent changes. Pages are built on
 * conversations made by the kit and driven through the test accessor, while the focused file,
 * preferences, sessions and checkpoints live in application-wide objects that outlast any page.
 * For that reason the kit is reset before each test, the focused file and the tips preference are
 * put back after it, and tests that change the workspace or fill the checkpoint store undo this
 * themselves.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"
#include "support/WorkspaceFixture.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/IdeContextStore.h"
#include "sessions/ConversationRecord.h"

#include <atomic>

#include <QAction>
#include <QFileInfo>
#include <QThread>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QThreadPool>

namespace {

// Chips are found by their labelKey property, not by the visible caption, so a change of wording
// or language does not break the lookup. A key with no chip gives a null string.
QString chipPrompt(ChatPageTestAccess &a, const QString &key)
{
    for (QPushButton *chip : a.widget("emptyChipsHost")->findChildren<QPushButton *>("chatEmptyChip")) {
        if (chip->property("labelKey").toString() == key)
            return chip->property("prompt").toString();
    }
    return QString();
}

// Reads of checkpoint files, by the thread they ran on.
std::atomic<int> g_windowThreadReads{0};
// Atomic because a read is counted on whichever thread performs it, while the test looks at the
// totals from the window's thread.
std::atomic<int> g_otherReads{0};

// The application object lives on the window's thread, so comparing with its thread tells the two
// cases apart. The path is ignored: every observed read counts.
void countRead(const QString &)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        ++g_windowThreadReads;
    else
        ++g_otherReads;
}

// A file that is missing or cannot be opened reads as empty, so the polling checks below simply
// keep waiting until it appears.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestChatEmptyState : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }
    void init() { m_kit.reset(); }
    // QtTest runs this after a failed test too, so a test that stops halfway with the tips
    // switched off does not affect the next one.
    void cleanup()
    {
        IdeContextStore::instance()->setCurrentFile(QString(), 0);
        UiTestKit::settings()->setPreference("show_empty_state_tips", true);
    }

    // A focused file inside the workspace is named by its relative path, one outside by its bare
    // file name, and with no file the "near" part is dropped. The %1 is filled with the workspace
    // folder's name in the test.
    void chipsArePhrasedForTheWorkspace_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("bugs");
        QTest::newRow("file in the workspace")
            << "src/cart.ts" << QString("Scan %1 for likely bugs near src/cart.ts and propose fixes.");
        QTest::newRow("file outside the workspace")
            << "/elsewhere/notes/todo.md" << QString("Scan %1 for likely bugs near todo.md and propose fixes.");
        QTest::newRow("no file") << "" << QString("Scan %1 for likely bugs and propose fixes.");
    }
    void chipsArePhrasedForTheWorkspace()
    {
        QFETCH(QString, focused);
        QFETCH(QString, bugs);
        const QString scope = QFileInfo(m_kit.root()).fileName();
        // Absolute and empty values are used as they are; "src/cart.ts" becomes a path under the
        // workspace root. The file is never created, since only its path matters here.
        const QString file = focused.startsWith('/') || focused.isEmpty() ? focused : m_kit.root() + "/" + focused;
        IdeContextStore::instance()->setCurrentFile(file, 1);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.refreshEmptyState();
        QCOMPARE(chipPrompt(a, "bugs"), bugs.arg(scope));
    }

    void shopWithCartFocused()
    {
        const QString shop = m_kit.root() + "/shop";
        QVERIFY(QDir().mkpath(shop + "/src"));
        // The spy must exist before the workspace opens, or a load that finishes during open()
        // would go unnoticed.
        QSignalSpy loaded(ChatTurnKit::sessions(), &AgentSessionService::sessionsLoadFinished);
        QVERIFY(ChatTurnKit::workspace()->open(shop).ok);
        // wait() reports only a signal that arrives while it is waiting; the size check accepts
        // one that came earlier.
        QVERIFY(loaded.wait(10000) || loaded.size() > 0);
        IdeContextStore::instance()->setCurrentFile(shop + "/src/cart.ts", 1);
        {
            ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
            ChatPageTestAccess a(page);
            a.refreshEmptyState();
            QCOMPARE(chipPrompt(a, "bugs"),
                     QStringLiteral("Scan shop for likely bugs near src/cart.ts and propose fixes."));
        }
        // Later tests expect the kit's own workspace, not the shop folder.
        QVERIFY(m_kit.openWorkspace());
    }

    // With no folder to name, the chip text falls back to "this workspace".
    void noWorkspaceSpeaksOfThisWorkspace()
    {
        QVERIFY(m_kit.closeWorkspace());
        {
            ChatPage page(chatServicesOfApp(), QStringLiteral("none"));
            ChatPageTestAccess a(page);
            a.refreshEmptyState();
            QCOMPARE(chipPrompt(a, "tests"),
                     QStringLiteral("Add tests for the most important untested behavior in this workspace."));
        }
        QVERIFY(m_kit.openWorkspace());
    }

    void tipsOffShowsNothingAndAChipFillsTheComposer()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 600);
        page.show();
        a.refreshEmptyState();
        // isVisibleTo asks whether the widget would show inside the page, so the answer does not
        // depend on the window system having mapped the window yet.
        QVERIFY(a.widget("emptyPane")->isVisibleTo(&page));
        QVERIFY(!a.widget("transcript")->isVisibleTo(&page));
        for (QPushButton *chip : a.widget("emptyChipsHost")->findChildren<QPushButton *>("chatEmptyChip")) {
            if (chip->property("labelKey") == "explain")
                chip->click();
        }
        QCOMPARE(a.promptEdit()->toPlainText(), chipPrompt(a, "explain"));
        // A chip only fills in the composer; it must not start a turn.
        QVERIFY(!a.busy());

        UiTestKit::settings()->setPreference("show_empty_state_tips", false);
        a.refreshEmptyState();
        // With tips off the pane goes away but the transcript does not take its place, so the page
        // shows neither.
        QVERIFY(!a.widget("emptyPane")->isVisibleTo(&page));
        QVERIFY(!a.widget("transcript")->isVisibleTo(&page));
    }

    void draftsOfSpacesAreNotRestoredAndRestoresAreNotSaved()
    {
        ConversationStore *store = ChatTurnKit::sessions()->conversationStore();
        const QString spaces = ChatTurnKit::newConversation();
        // This draft holds only spaces and a newline, which counts as no draft at all.
        QVERIFY(store->setComposerDraft(spaces, "   \n  "));
        {
            ChatPage page(chatServicesOfApp(), spaces);
            ChatPageTestAccess a(page);
            ChatTurnKit::runDeferredSetup(page);
            QVERIFY(a.promptEdit()->toPlainText().isEmpty());
        }
        const QString kept = ChatTurnKit::newConversation();
        QVERIFY(store->setComposerDraft(kept, "  half a thought"));
        ChatPage page(chatServicesOfApp(), kept);
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        // The leading spaces survive: blankness decides whether a draft is restored, but the
        // restored text is not trimmed.
        QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("  half a thought"));
        // Filling in the stored text must not arm the save timer, or merely opening a chat would
        // write its draft again.
        QVERIFY(!a.draftSaveTimer()->isActive());
    }

    void draftSaveDoesNotWaitForTheFile()
    {
        ConversationStore *store = ChatTurnKit::sessions()->conversationStore();
        const QString id = ChatTurnKit::newConversation();
        // Brings the file up to date first, so that the bytes read next are a settled baseline.
        ChatTurnKit::sessions()->persist();
        const QString file = store->filePath();
        const QByteArray before = readAll(file);
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        a.promptEdit()->setPlainText("draft words");
        a.persistComposerDraft();
        // No events are processed since the save call, so an unchanged file here and the new draft
        // in the store's memory together show that the write happens later.
        QCOMPARE(readAll(file), before);
        QCOMPARE(store->composerDraft(id), QStringLiteral("draft words"));
        QTRY_VERIFY_WITH_TIMEOUT(readAll(file).contains("draft words"), 10000);
    }

    void overflowMenu()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Rebuilds the menu on each call, so every list reflects the flags set just before it.
        // Disabled entries are marked "(off)".
        auto entries = [&a] {
            QStringList out;
            a.rebuildOverflowMenu();
            for (QAction *act : a.overflowMenu()->actions())
                out << act->text() + (act->isEnabled() ? "" : " (off)");
            return out;
        };
        a.canResume() = true;
        a.busy() = true;
        // "Continue" needs both a resumable turn and an idle page: being busy hides it here, and a
        // cleared canResume hides it in the last check.
        QCOMPARE(entries(), (QStringList{"Restore Checkpoint (off)", "Revert all agent changes (off)"}));
        a.busy() = false;
        QCOMPARE(entries(), (QStringList{"Continue", "Restore Checkpoint (off)", "Revert all agent changes (off)"}));
        a.canResume() = false;
        QCOMPARE(entries(), (QStringList{"Restore Checkpoint (off)", "Revert all agent changes (off)"}));
    }

    // The menu's Revert all reaches the page's revert, once the conversation has a change the
    // checkpoint store holds, and shows what the store answers.
    void revertAllFromTheMenu()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        AgentCheckpointStore *store = AgentCheckpointStore::instance();
        store->reset();
        // Each call rebuilds the menu, so an action fetched earlier should not be relied on after
        // a later call. The one triggered below comes from the last rebuild.
        const auto revertAction = [&a]() -> QAction * {
            a.rebuildOverflowMenu();
            for (QAction *act : a.overflowMenu()->actions()) {
                if (act->text() == QLatin1String("Revert all agent changes"))
                    return act;
            }
            return nullptr;
        };
        QVERIFY(revertAction() && !revertAction()->isEnabled());

        const QString file = m_kit.root() + "/a.txt";
        QVERIFY(TestSupport::WorkspaceFixture::writeFile(file, "agent's\n"));
        // The disk now holds the agent's text, and the store is given "before\n" as the content to
        // return to.
        store->captureResolvedContent(id, QStringLiteral("t1"), file, QStringLiteral("a.txt"),
                                      "before\n", true);
        QAction *revert = revertAction();
        QVERIFY(revert && revert->isEnabled());
        UiTestKit kit;
        // The answer is arranged before the trigger, because a modal box would otherwise hold up
        // the test inside trigger().
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        revert->trigger();
        QVERIFY(box->seen);
        // The revert may still be running when trigger() returns, so the lines and the file are
        // checked only once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!a.restoreRunning(), 10000);
        QCOMPARE(ChatTurnKit::systemLines(a),
                 (QStringList{"• reverting files…",
                              ChatCheckpoints::tr("• reverted all agent changes (%1)")
                                  .arg(ChatCheckpoints::tr("%n file(s)", nullptr, 1)),
                              "  ↩ a.txt"}));
        QCOMPARE(TestSupport::WorkspaceFixture::readFile(file), QByteArray("before\n"));
        store->reset();
    }

    // A conversation whose checkpoints are only on disk (as after a restart): the menu and
    // the message buttons have them read off the window's thread and then show them.
    void checkpointFileReadOffTheWindowThread_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::newRow("overflow menu") << true;
        QTest::newRow("message buttons") << false;
    }
    void checkpointFileReadOffTheWindowThread()
    {
        QFETCH(bool, menu);
        const QString id = ChatTurnKit::newConversation();
        AgentCheckpointStore *store = AgentCheckpointStore::instance();
        store->reset();
        const QString file = m_kit.root() + "/b.txt";
        QVERIFY(TestSupport::WorkspaceFixture::writeFile(file, "agent's\n"));
        store->captureResolvedContent(id, QStringLiteral("t1"), file, QStringLiteral("b.txt"),
                                      "before\n", true);
        // The capture reaches the disk with a delay. Resetting the store before the file holds it
        // would leave nothing to read back.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(AgentCheckpointStore::storagePath(id)).contains("b.txt"), 10000);
        store->reset();
        // The counters are global and keep their totals from the previous row.
        g_windowThreadReads = 0;
        g_otherReads = 0;
        AgentCheckpointStore::setFileReadObserverForTesting(countRead);
        // A failed check returns early, so a guard removes the observer on every way out.
        auto unobserve = qScopeGuard([] { AgentCheckpointStore::setFileReadObserverForTesting(nullptr); });

        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        if (menu) {
            // Looks at the menu as it stands, without rebuilding it: the entry must become enabled
            // by itself once the read has finished.
            const auto revertEnabled = [&a] {
                for (QAction *act : a.overflowMenu()->actions()) {
                    if (act->text() == QLatin1String("Revert all agent changes"))
                        return act->isEnabled();
                }
                return false;
            };
            a.rebuildOverflowMenu();
            QTRY_VERIFY_WITH_TIMEOUT(revertEnabled(), 10000);
        } else {
            a.transcript()->refreshCheckpointAffordances(id);
            QTRY_VERIFY_WITH_TIMEOUT(store->conversationRequested(id) && g_otherReads > 0, 10000);
            // The read counted above is under way on its thread: its checkpoints arrive when
            // it ends (asking again reads nothing more, the file is being read already).
            QTRY_VERIFY_WITH_TIMEOUT(store->conversationHasRestorableChanges(id), 10000);
        }
        QCOMPARE(g_windowThreadReads.load(), 0);
        // Lets reads still queued in the pool finish, then checks again, so a late read on the
        // window's thread is caught too.
        QThreadPool::globalInstance()->waitForDone(10000);
        QCOMPARE(g_windowThreadReads.load(), 0);
        store->reset();
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatEmptyState)

#include "tst_chatemptystate.moc"
