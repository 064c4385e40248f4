/*
 * Exercises a chat page's file attachments and its index of workspace paths, using one ChatTurnKit
 * shared by the whole run. The attachment tests add files through the page or its dialogs, then
 * compare the stored absolute paths with the labels on the pills. The index tests either walk a
 * temporary tree directly or ask a page to rebuild; a rebuild does its walk on the global thread
 * pool and gets the result back through the event loop. PoolHold and settleIndex() control that
 * timing, so a late result can be staged on purpose. Some tests swap the file backend or open
 * another workspace, and cleanup() undoes both before the next test.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "../../fakes/FakeFileBackend.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QToolButton>

namespace {

// Returns the labels in the order findChildren() yields the pills, which the callers compare with
// the order of attaching.
QStringList pillNames(ChatPageTestAccess &a)
{
    QStringList out;
    for (QWidget *pill : a.widget("attachPills")->findChildren<QWidget *>("chatContextPill")) {
        // isHidden() is also true for a child widget that has not been shown yet, and the page in
        // most of these tests is never shown. Requiring the explicit show/hide attribute as well
        // leaves out only pills that were hidden on purpose.
        if (!(pill->isHidden() && pill->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            out << pill->findChild<QLabel *>("chatContextPillLabel")->text();
    }
    return out;
}

// Creates missing parent folders as it goes, so "src/util/b.h" needs no separate entry for src or
// src/util. It stops at the first failure and leaves the files already written in place; the
// callers' temporary directories remove them.
bool writeTree(const QString &root, const QStringList &files)
{
    for (const QString &rel : files) {
        const QString path = root + "/" + rel;
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !ChatTurnKit::writeFile(path, "x\n"))
            return false;
    }
    return true;
}

// Every thread of the global pool kept busy until release(): work started meanwhile waits.
class PoolHold
{
public:
    PoolHold()
        : m_count(QThreadPool::globalInstance()->maxThreadCount())
    {
        // One blocking job per pool thread. If a thread is still busy with earlier work, its
        // blocker queues behind that work, which is why a caller has to check holding() before
        // relying on the pool being full.
        for (int i = 0; i < m_count; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.acquire();
                // This is the job's last use of the object, and the destructor counts these
                // permits to know that the jobs have finished with it.
                m_done.release();
            });
        }
    }
    ~PoolHold()
    {
        // The gate must open before the wait below, or the jobs would stay blocked and the
        // destructor would never return. The wait itself is needed because the jobs captured this
        // and use its semaphores.
        release();
        m_done.acquire(m_count);
    }
    // Waits up to ten seconds for all m_count jobs to be running at once. Success consumes the
    // permits, so a second call would time out; call it once per object.
    bool holding() { return m_started.tryAcquire(m_count, 10000); }
    void release()
    {
        // Opens the gate once only, so an early release() followed by the destructor does not add
        // a second set of permits.
        if (!m_released)
            m_gate.release(m_count);
        m_released = true;
    }

private:
    const int m_count;
    QSemaphore m_started;
    QSemaphore m_gate;
    QSemaphore m_done;
    bool m_released = false;
};

// The conversations are those of the open workspace, loaded. Reopening a workspace while
// they still are changes nothing and sends no load signal.
bool conversationsFollowWorkspace()
{
    AgentSessionService *sessions = ChatTurnKit::sessions();
    const QString uri = ChatTurnKit::workspace()->handle().uri();
    // Both halves matter: a finished load may still belong to the previous workspace, and a
    // matching storage id may still be loading.
    return !sessions->isLoading()
           && sessions->conversationStore()->storageId() == ConversationStore::storageIdForUri(uri);
}

// Delivers what the page scheduled, then the results of every walk that started.
void settleIndex(ChatPage &page)
{
    // The first pass lets the page start the walks it has put off, the wait lets those walks end,
    // and the second pass delivers the results they queued for this thread. Without the second
    // pass the index would still hold its old content.
    ChatTurnKit::runDeferredSetup(page);
    QThreadPool::globalInstance()->waitForDone(10000);
    ChatTurnKit::runDeferredSetup(page);
}

} // namespace

class TestChatAttachments : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        // A failure here makes Qt Test skip the test functions, so none of them runs without a
        // started kit.
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }
    void init() { m_kit.reset(); }
    void cleanup()
    {
        // The backend goes back first, so the check and the reopening below work on local files
        // even after a test that installed the fake remote one.
        ChatTurnKit::workspace()->restoreLocalFileBackend();
        // True after a test that closed the workspace or opened a temporary one. Tests that stayed
        // in the kit's root skip the wait and the reopening.
        if (ChatTurnKit::workspace()->root() != m_kit.root()) {
            QTRY_VERIFY_WITH_TIMEOUT(conversationsFollowWorkspace(), 10000);
            QVERIFY(m_kit.openWorkspace());
        }
    }

    void nineFilesKeepTheLastEight()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QStringList names;
        for (int i = 1; i <= 9; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            QVERIFY(ChatTurnKit::writeFile(m_kit.root() + "/" + name, "x"));
            page.attachFile(name);
            names << name;
        }
        // The limit drops the oldest entry, not the newest: after f1 to f9 the list holds f2 to
        // f9, and the pills show the same eight in the same order.
        QCOMPARE(a.attachments().size(), 8);
        QCOMPARE(a.attachments().first(), m_kit.root() + "/f2.txt");
        QCOMPARE(pillNames(a), names.mid(1));
    }

    void sameFileTwiceGivesOnePillAndKeepsFocus()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QApplication::setActiveWindow(&page);
        // The padding shows that the name is trimmed before it is resolved and compared, so the
        // second call with "same.txt" counts as a duplicate. The test never creates the file, so
        // attaching must not depend on its existence.
        page.attachFile("  same.txt ");
        QTRY_COMPARE(QApplication::focusWidget(), a.promptEdit());
        // Focus is moved off the prompt, so a duplicate attach that wrongly focused the prompt
        // again would show up in the last check.
        a.attachButton()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(a.attachButton()));
        page.attachFile("same.txt");
        QCOMPARE(a.attachments(), QStringList{m_kit.root() + "/same.txt"});
        QCOMPARE(pillNames(a), QStringList{"same.txt"});
        // Lets a posted focus change happen before the final comparison, which would otherwise
        // pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(a.attachButton()));
    }

    void closingPillsRemovesThemAndTheLastHidesTheWrap()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.attachFile("a.txt");
        page.attachFile("b.txt");
        QWidget *wrap = a.widget("composerShell")->findChild<QWidget *>("chatAttachPillsWrap");
        // The page itself is never shown, so isVisible() would be false in any case. isVisibleTo()
        // asks whether the wrap would appear if the page did.
        QVERIFY(wrap && wrap->isVisibleTo(&page));
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            QToolButton *close = nullptr;
            // The pills are looked up again for each name, because closing the first one changes
            // the set. Hidden pills are passed over so the click goes to a live one.
            for (QWidget *pill : a.widget("attachPills")->findChildren<QWidget *>("chatContextPill")) {
                if (pill->findChild<QLabel *>("chatContextPillLabel")->text() == name && !pill->isHidden())
                    close = pill->findChild<QToolButton *>("chatContextPillClose");
            }
            QVERIFY(close);
            QCOMPARE(close->toolTip(), QStringLiteral("Remove"));
            close->click();
            QTRY_VERIFY(!a.attachments().contains(m_kit.root() + "/" + name));
        }
        QVERIFY(pillNames(a).isEmpty());
        QVERIFY(!wrap->isVisibleTo(&page));
    }

    void remoteBackendExplainsTheExplorer()
    {
        UiTestKit kit;
        auto *remote = new FakeFileBackend(ChatTurnKit::workspace());
        remote->setRemote(true);
        ChatTurnKit::workspace()->setFileBackend(remote);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // The answer has to be registered before the click, because a modal box would otherwise
        // block the test inside click().
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        a.attachButton()->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Attach file"));
        QCOMPARE(box->text, QStringLiteral("Use Explorer to attach a file on the remote host "
                                           "(right-click → Attach to Chat)."));
        QVERIFY(a.attachments().isEmpty());
    }

    void fileDialogAttachesTheChosenFile()
    {
        UiTestKit kit;
        const QString file = m_kit.root() + "/picked.txt";
        QVERIFY(ChatTurnKit::writeFile(file, "picked"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        ModalRecord *dialog = kit.answerNextFileDialog(file);
        a.pickAttachment();
        QVERIFY(dialog->seen);
        QCOMPARE(dialog->title, QStringLiteral("Attach file"));
        // The dialog hands over an absolute path, and it is stored unchanged rather than joined to
        // the workspace root a second time.
        QCOMPARE(a.attachments(), QStringList{file});
    }

    void indexMatchesRipgrep()
    {
        const QString rg = QStandardPaths::findExecutable("rg");
        if (rg.isEmpty())
            QSKIP("rg is not installed");
        QTemporaryDir dir;
        const QString root = QDir(dir.path()).canonicalPath();
        QVERIFY(writeTree(root, {"Zeta.txt", "alpha.md", "Beta/readme.MD", "beta2/a.c", "src/Main.cpp",
                                 "src/util/b.h", "build/out.o", "logs/x.log", "keep.log",
                                 ".hidden/secret.txt", ".env", "src/.cache/c.txt"}));
        // The order counts, since a later pattern overrides an earlier one: "*.log" drops
        // logs/x.log and keep.log, then "!keep.log" brings the latter back. "build/" excludes that
        // whole folder, so build/ is not offered either.
        QVERIFY(ChatTurnKit::writeFile(root + "/.gitignore", "build/\n*.log\n!keep.log\n"));

        const QStringList index = ChatPageTestAccess::walkMentionIndex(root);
        QStringList folders;
        QStringList files;
        for (const QString &e : index)
            (e.endsWith('/') ? folders : files) << e;
        // Folders come before files as two separate blocks; a single mixed sort would fail here.
        QCOMPARE(index, folders + files);
        // A folder whose files are all ignored is still offered; rg lists files only.
        QCOMPARE(folders, (QStringList{"Beta/", "beta2/", "logs/", "src/", "src/util/"}));
        QStringList sorted = files;
        // Case-insensitive order puts alpha.md before Beta/readme.MD and Zeta.txt last, whereas a
        // plain code-point sort would start with the capitals.
        std::sort(sorted.begin(), sorted.end(), [](const QString &x, const QString &y) {
            return QString::compare(x, y, Qt::CaseInsensitive) < 0;
        });
        QCOMPARE(files, sorted);

        QProcess proc;
        proc.setWorkingDirectory(root);
        // The temporary tree is not a git repository, and without --no-require-git rg would not
        // apply its .gitignore. Hidden entries such as .env are left out by rg's defaults.
        proc.start(rg, {"--files", "--no-require-git"});
        QVERIFY(proc.waitForFinished(10000));
        QStringList fromRg = QString::fromUtf8(proc.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        for (QString &f : fromRg)
            if (f.startsWith("./"))
                f = f.mid(2);
        // Compared as sets because rg does not promise an order for its output; the index's own
        // order was checked above.
        QCOMPARE(QSet<QString>(files.begin(), files.end()), QSet<QString>(fromRg.begin(), fromRg.end()));
        // Set equality alone would also hold if both sides had lost keep.log, so the negated
        // pattern is checked by name.
        QVERIFY(files.contains("keep.log"));
    }

    void indexStopsAtFiveThousand()
    {
        QTemporaryDir dir;
        QStringList names;
        // Integer division spreads the files over twelve folders: i = 0 to 499 go to d0, and 5500
        // to 5999 go to d11.
        for (int i = 0; i < 6000; ++i)
            names << QStringLiteral("d%1/f%2.txt").arg(i / 500).arg(i);
        QVERIFY(writeTree(dir.path(), names));
        const QStringList index = ChatPageTestAccess::walkMentionIndex(dir.path());
        // The cap covers folder and file entries together. The check below shows that folders
        // still lead after the cut.
        QCOMPARE(index.size(), 5000);
        QVERIFY(index.first().endsWith('/'));
    }

    void closingOrRemoteEmptiesTheIndex()
    {
        QVERIFY(ChatTurnKit::writeFile(m_kit.root() + "/indexed.txt", "x"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.rebuildMentionIndex();
        QTRY_VERIFY(a.mentionIndex().contains("indexed.txt"));

        auto *remote = new FakeFileBackend(ChatTurnKit::workspace());
        remote->setRemote(true);
        ChatTurnKit::workspace()->setFileBackend(remote);
        a.rebuildMentionIndex();
        // Checked straight after the call, with no event loop in between: a remote backend clears
        // the index at once instead of leaving old local paths until a result arrives.
        QVERIFY(a.mentionIndex().isEmpty());
        ChatTurnKit::workspace()->restoreLocalFileBackend();

        a.rebuildMentionIndex();
        QTRY_VERIFY(!a.mentionIndex().isEmpty());
        QVERIFY(m_kit.closeWorkspace());
        a.rebuildMentionIndex();
        QVERIFY(a.mentionIndex().isEmpty());
        // A walk still running for the closed workspace never fills it again.
        ChatTurnKit::onePass();
        QVERIFY(a.mentionIndex().isEmpty());
    }

    void newerRebuildLeavesItsIndex_data()
    {
        QTest::addColumn<bool>("firstArrivesLate");
        QTest::newRow("back to back") << false;
        QTest::newRow("first walk's result after the second started") << true;
    }

    void newerRebuildLeavesItsIndex()
    {
        QFETCH(bool, firstArrivesLate);
        QTemporaryDir one;
        QTemporaryDir two;
        QVERIFY(ChatTurnKit::writeFile(one.path() + "/one.txt", "x"));
        QVERIFY(ChatTurnKit::writeFile(two.path() + "/two.txt", "x"));
        const QString roots[2] = {QDir(one.path()).canonicalPath(), QDir(two.path()).canonicalPath()};
        const QStringList indexes[2] = {{"one.txt"}, {"two.txt"}};
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Gets the page's own deferred setup out of the way, so the loop sees only the rebuilds it
        // asks for.
        ChatTurnKit::runDeferredSetup(page);
        for (int run = 0; run < 20; ++run) {
            // The two roots swap roles on each run: run 0 goes from one to two, run 1 from two to
            // one. Both directions are covered, and each run starts in the workspace where the
            // previous one ended.
            const int first = run % 2;
            const int second = 1 - first;
            // The previous run ended with the index that is this run's first one. Left in place,
            // it would look like a stale result being accepted in the check further down.
            a.mentionIndex().clear();
            QVERIFY(ChatTurnKit::workspace()->open(roots[first]).ok);
            a.rebuildMentionIndex();
            if (!firstArrivesLate) {
                QVERIFY(ChatTurnKit::workspace()->open(roots[second]).ok);
                a.rebuildMentionIndex();
            } else {
                // The first walk is done and its result waits in the queue.
                QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
                QVERIFY(ChatTurnKit::workspace()->open(roots[second]).ok);
                // Taken only after the first walk has finished, since waiting for the pool with
                // its threads held would time out. With every thread busy, the second walk cannot
                // run, so the first walk's queued result is the only one that can be delivered
                // now.
                PoolHold hold;
                QVERIFY(hold.holding());
                a.rebuildMentionIndex();
                ChatTurnKit::runDeferredSetup(page);
                // The late result belongs to a root that is no longer open, so it must be dropped.
                // The hold ends with this block, which frees the second walk for settleIndex().
                QVERIFY2(a.mentionIndex() != indexes[first], qPrintable(QString::number(run)));
            }
            settleIndex(page);
            QVERIFY2(a.mentionIndex() == indexes[second], qPrintable(QString::number(run)));
        }
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatAttachments)

#include "tst_chatattachments.moc"
