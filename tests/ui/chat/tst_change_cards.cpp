/*
 * Checks the file change cards inside tool rows: which payloads yield a card, what kind and diff
 * it has, when it offers review, and what Accept and Reject do to the disk and the store. A case
 * usually stages a write, builds a transcript bound to the application's change ledger, appends a
 * tool row and inspects the cards found in it. The store, the ledger and the workspace belong to
 * the application and are shared between cases. For that reason init() empties the first two
 * before each case, and the case that closes the workspace opens it again.
 */
#include "support/ChatTranscriptTestAccess.h"
#include "UiTestKit.h"
#include "app/VorlixApp.h"
#include "ui/chat/ChatFileChangeCard.h"
#include "ui/chat/ChatTranscriptView.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/TextDiff.h"
#include "workspace/WorkspaceService.h"

#include "ToolPayloads.h"
#include "TranscriptFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Access = ChatTranscriptTestAccess;
using Item = ChatTranscriptView::Item;

namespace {

// stage() files its writes under the same id that makeView() gives the view with the ledger; this
// is how a card and its staged write find each other.
const QString kConversation = QStringLiteral("cards");

// A transcript of the conversation, its cards views of the application's change ledger.
std::unique_ptr<ChatTranscriptView> makeView()
{
    auto view = makeTranscriptView();
    view->setChangeLedger(UiTestKit::app()->changeLedger(), kConversation);
    return view;
}

// Takes the last item as the new row, so the lookup has to follow the append directly.
QWidget *rowFor(ChatTranscriptView &view, const QString &title, const QJsonObject &payload)
{
    view.appendToolCard(title, payload, true);
    return Access::items(view).last().widget;
}

QList<ChatFileChangeCard *> cardsOf(QWidget *row)
{
    // Cards replaced by a refill may still be waiting for their deferred deletion. Flushing it
    // first keeps findChildren() from returning them; a card pointer taken before a refill must
    // not be used after this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return row->findChild<QWidget *>("chatToolCards")->findChildren<ChatFileChangeCard *>();
}

// isVisibleTo() asks whether the button would show if the card did, so the answer doesn't depend
// on whether the row or the window around it is visible.
bool reviewShown(ChatFileChangeCard *card)
{
    return card->findChild<QPushButton *>("chatFileAccept")->isVisibleTo(card);
}

PendingWritesStore *store()
{
    return UiTestKit::app()->pendingWrites();
}

void stage(const QString &absolutePath, const QString &before, const QString &after, bool created = false)
{
    UiTestKit::stageWrite(absolutePath, before, after, created, kConversation);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker tells a file that can't be opened from an empty one, which a plain empty array
    // would not.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening for writing creates the file but not its folder, and the temporary workspace starts
    // without src/.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A finished StrReplace of a workspace file whose result says it is staged.
ChatFileChangeCard *stagedEditCard(ChatTranscriptView &view, const QString &path, const QString &before,
                                   const QString &after)
{
    // The path doubles as the call id, so edits of different files get different ids.
    const QJsonObject payload{
        {"tool_call_id", path},
        {"ok", true},
        {"arguments", QJsonObject{{"path", path}, {"old_string", before}, {"new_string", after}}},
        {"data", QJsonObject{{"staged", true}}}};
    const QList<ChatFileChangeCard *> cards = cardsOf(rowFor(view, "StrReplace", payload));
    return cards.isEmpty() ? nullptr : cards.first();
}

// Used to check that settling a change leaves no system row behind. Each comparison adds 0 or 1.
int systemRows(ChatTranscriptView &view)
{
    int n = 0;
    for (const Item &item : Access::items(view))
        n += item.kind == ChatTranscriptView::System;
    return n;
}

} // namespace

class TestChangeCards : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString root;

private slots:
    void initTestCase()
    {
        // Symlinks are resolved first, so that paths built from root and paths resolved by the
        // workspace name a file in the same way.
        root = QDir(dir.path()).canonicalPath();
        const WorkspaceOpenResult opened = UiTestKit::app()->workspaceService()->open(root);
        QVERIFY2(opened.ok, qPrintable(opened.errorMessage));
    }
    void init()
    {
        // A write left over from an earlier case would make a card for the same file offer review,
        // and cases such as settledElsewhere() rely on an empty store.
        store()->clearAll();
        UiTestKit::app()->changeLedger()->clear();
    }

    // Every case's path is staged, so a card offers review exactly when it names that file:
    // the change ledger decides, whatever the payload recorded.
    void cards_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("review");
        QTest::addColumn<QString>("diffStart");
        const int modified = ChatFileChangeCard::Modified;
        const int added = ChatFileChangeCard::Added;
        const int deleted = ChatFileChangeCard::Deleted;
        QTest::newRow("StrReplace staged")
            << "StrReplace"
            << QByteArray("{'arguments':{'path':'src/a.txt','old_string':'one\\n','new_string':'two\\n'},"
                          "'data':{'staged':true}}")
            << 1 << modified << true << "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1,1 +1,1 @@\n-one\n+two";
        // Without a created key a Write counts as a new file, so the kind is Added.
        QTest::newRow("Write applied") << "Write"
                                       << QByteArray("{'arguments':{'path':'src/a.txt','contents':'x'},'data':{'applied':true}}")
                                       << 1 << added << true << "--- a/src/a.txt";
        // This case and the next show that applied and staged in the payload don't decide about
        // review: src/a.txt is staged in the store, so the card offers it.
        QTest::newRow("Write not applied, staged false key")
            << "Write" << QByteArray("{'arguments':{'path':'src/a.txt','contents':'x'},'data':{'applied':false,'staged':false}}")
            << 1 << added << true << "--- a/src/a.txt";
        QTest::newRow("Write not applied, no staged key")
            << "Write" << QByteArray("{'arguments':{'path':'src/a.txt','contents':'x'},'data':{'applied':false}}")
            << 1 << added << true << "--- a/src/a.txt";
        // created set to false is what turns the same Write from Added into Modified.
        QTest::newRow("Write over a file") << "Write"
            << QByteArray("{'arguments':{'path':'src/a.txt','contents':'x'},'data':{'applied':true,'created':false}}")
            << 1 << modified << true << "--- a/src/a.txt";
        // A Delete carries no texts to compare. The empty diffStart here demands an empty diff,
        // not just any beginning.
        QTest::newRow("Delete") << "Delete" << QByteArray("{'arguments':{'path':'src/a.txt'},'data':{'staged':true}}")
                                << 1 << deleted << true << "";
        // What the call reported: the whole file's diff, not the snippet's.
        QTest::newRow("reported changes") << "StrReplace"
            << QByteArray("{'arguments':{'path':'src/a.txt','old_string':'b','new_string':'B'},"
                          "'data':{'file_changes':[{'kind':'modified','path':'src/a.txt','absolute_path':'$ROOT/src/a.txt',"
                          "'diff':'--- a/src/a.txt\\n+++ b/src/a.txt\\n@@ -1,3 +1,3 @@\\n a\\n-b\\n+B\\n c\\n'}]}}")
            << 1 << modified << true << "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n";
        // Nothing names a file or a change, so no card is made. The kind and review columns are
        // placeholders, since cards() returns before it reads them.
        QTest::newRow("no path, no texts") << "StrReplace" << QByteArray("{'data':{'staged':true}}") << 0 << 0
                                           << false << "";
        // Two texts are enough for a card even without a path; the diff then uses the label
        // "file". With no path to look up there is no review, although src/a.txt is staged.
        QTest::newRow("empty path label")
            << "StrReplace" << QByteArray("{'arguments':{'old_string':'a','new_string':'b'}}") << 1 << modified
            << false << "--- a/file\n+++ b/file";
    }
    void cards()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, payload);
        QFETCH(int, cards);
        stage(QDir(root).filePath("src/a.txt"), "one\n", "two\n");
        auto view = makeView();
        // The root is known only at run time, so its placeholder is replaced in the raw bytes
        // before they are parsed.
        QJsonObject object = toolPayload(QByteArray(payload).replace("$ROOT", root.toUtf8()));
        object.insert("tool_call_id", "c");
        object.insert("ok", true);
        QWidget *row = rowFor(*view, tool, object);
        const QList<ChatFileChangeCard *> found = cardsOf(row);
        QCOMPARE(int(found.size()), cards);
        // The row's body and its card container follow the number of cards: both are hidden at 0.
        // isHidden() reads the widget's own flag, whatever its parents do.
        QCOMPARE(!row->findChild<QWidget *>("chatToolBody")->isHidden(), cards > 0);
        QCOMPARE(!row->findChild<QWidget *>("chatToolCards")->isHidden(), cards > 0);
        if (!cards)
            return;
        ChatFileChangeCard *card = found.first();
        QTEST(int(card->kind), "kind");
        QTEST(reviewShown(card), "review");
        QFETCH(QString, diffStart);
        // Checked apart from the prefix, because startsWith() accepts an empty prefix for any
        // text.
        QCOMPARE(card->diffText.isEmpty(), diffStart.isEmpty());
        if (!diffStart.isEmpty())
            QVERIFY2(card->diffText.startsWith(diffStart), qPrintable(card->diffText));
    }

    // Two patches of one path give one card, not two, and it shows the later patch: the diff goes
    // from "3" to "4", and the step from "1" to "2" is not in it.
    void patchArrayOnePath()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "ApplyPatch",
                              toolPayload("{'tool_call_id':'p','ok':true,'arguments':{'patches':["
                                          "{'path':'a.txt','old_text':'1','new_text':'2'},"
                                          "{'path':'a.txt','old_text':'3','new_text':'4'}]}}"));
        const QList<ChatFileChangeCard *> found = cardsOf(row);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first()->diffText, TextDiff::unified("a.txt", "3", "4"));
        QVERIFY(!row->findChild<QWidget *>("chatToolBody")->isHidden());
    }

    // With 100,000 characters on each side the card shows a fixed note in place of a diff. The
    // exact limit is not pinned down here, only that this size lies beyond it.
    void largeChange()
    {
        auto view = makeView();
        QJsonObject payload{{"tool_call_id", "l"},
                            {"ok", true},
                            {"arguments", QJsonObject{{"path", "big.txt"},
                                                      {"old_string", QString(100000, 'a')},
                                                      {"new_string", QString(100000, 'b')}}}};
        QWidget *row = rowFor(*view, "StrReplace", payload);
        QCOMPARE(cardsOf(row).first()->diffText, QStringLiteral("Large change — open the file to review."));
    }

    // The payload still says staged; the store has it no more.
    void settledElsewhere()
    {
        auto view = makeView();
        QVERIFY(!reviewShown(stagedEditCard(*view, "src/gone.txt", "a", "b")));
    }

    // The plain accept: the disk still holds the text the edit was based on, so no question is
    // asked. The staged text is written, the store forgets the file and the buttons go.
    void acceptWrites()
    {
        const QString file = QDir(root).filePath("src/acc.txt");
        writeFile(file, "old line\n");
        stage(file, "old line\n", "new line\n");
        auto view = makeView();
        ChatFileChangeCard *card = stagedEditCard(*view, "src/acc.txt", "old line\n", "new line\n");
        QVERIFY(reviewShown(card));
        // Created after stage(), so the signal from staging isn't counted and exactly one is
        // expected from the accept.
        QSignalSpy changed(store(), &PendingWritesStore::stagedChanged);
        card->findChild<QPushButton *>("chatFileAccept")->click();
        QTRY_VERIFY(!reviewShown(card));
        QCOMPARE(readFile(file), QByteArray("new line\n"));
        QVERIFY(!store()->has(file));
        QTRY_COMPARE(changed.size(), 1);
        // The store reports paths in its normalised form, so the expected path goes through norm()
        // as well.
        QCOMPARE(changed.first().first().toString(), PendingWritesStore::norm(file));
        QVERIFY(!reviewShown(card));
        QCOMPARE(systemRows(*view), 0);
        // A later fill of the same row no longer offers review.
        Item &item = Access::items(*view).last();
        // The item's payload still says staged, so this refill would bring the buttons back if the
        // card went by the payload. The cards are looked up anew, as a refill may replace them.
        view->updateToolRow(item.widget, item);
        QVERIFY(!reviewShown(cardsOf(item.widget).first()));
    }

    // The file changed since the agent staged its edit: the card asks, and the answer
    // settles it; either way the card offers nothing more.
    void acceptAsksWhenFileChanged_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("disk");
        QTest::newRow("write anyway") << int(QMessageBox::Yes) << QByteArray("staged\n");
        QTest::newRow("keep as it is") << int(QMessageBox::No) << QByteArray("edited by hand\n");
    }

    void acceptAsksWhenFileChanged()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, disk);
        const QString file = QDir(root).filePath("src/changed.txt");
        writeFile(file, "old\n");
        stage(file, "old\n", "staged\n");
        // Written after staging: the staged edit is based on "old", the disk now says "edited by
        // hand", and this mismatch is what makes Accept ask.
        writeFile(file, "edited by hand\n");
        auto view = makeView();
        ChatFileChangeCard *card = stagedEditCard(*view, "src/changed.txt", "old\n", "staged\n");
        QSignalSpy diffs(view.get(), &ChatTranscriptView::diffRequested);
        UiTestKit kit;
        // Set up before the click, because a modal question blocks its caller until it is
        // answered.
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        card->findChild<QPushButton *>("chatFileAccept")->click();
        QTRY_VERIFY(question->seen);
        QCOMPARE(question->buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Open);
        QTRY_VERIFY(!reviewShown(card));
        QCOMPARE(readFile(file), disk);
        QVERIFY(!store()->has(file));
        // With No as with Yes the change is settled, so the ledger must not list it any more.
        QVERIFY(UiTestKit::app()->changeLedger()->changes(kConversation).isEmpty());
        QCOMPARE(systemRows(*view), 0);
        // The box also offers Open, but neither case picks it, so no diff may be requested.
        QCOMPARE(diffs.size(), 0);
    }

    // A staged edit has not reached the disk, so rejecting it only has to drop the store's entry;
    // the file keeps its text.
    void rejectDrops()
    {
        const QString file = QDir(root).filePath("src/rej.txt");
        writeFile(file, "keep\n");
        stage(file, "keep\n", "drop\n");
        auto view = makeView();
        ChatFileChangeCard *card = stagedEditCard(*view, "src/rej.txt", "keep\n", "drop\n");
        card->findChild<QPushButton *>("chatFileReject")->click();
        QTRY_VERIFY(!reviewShown(card));
        QVERIFY(!store()->has(file));
        QCOMPARE(readFile(file), QByteArray("keep\n"));
    }

    // Nothing staged any more: the buttons go and nothing is written.
    void acceptWithNothingStaged()
    {
        const QString file = QDir(root).filePath("src/none.txt");
        stage(file, "", "x", true);
        auto view = makeView();
        QWidget *row = rowFor(*view, "Write",
                              toolPayload("{'tool_call_id':'w','ok':true,'arguments':{'path':'src/none.txt',"
                                          "'contents':'x'},'data':{'staged':true}}"));
        ChatFileChangeCard *card = cardsOf(row).first();
        QVERIFY(reviewShown(card));
        // Removed from the store after the card was built, so the click meets a card whose offer
        // is out of date.
        store()->clear(file);
        card->findChild<QPushButton *>("chatFileAccept")->click();
        QTRY_VERIFY(!reviewShown(card));
        // The write was staged as a new file. If the click had used the card's own texts, the file
        // would now exist with "x" in it.
        QCOMPARE(readFile(file), QByteArray("<absent>"));
    }

    void pathWithoutWorkspace()
    {
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        workspace->close();
        // With the workspace closed there is no root to resolve against, so the write is staged
        // under the normalised form of the bare relative path, and the card has to arrive at the
        // same key.
        const QString asGiven = PendingWritesStore::norm("loose.txt");
        stage(asGiven, "a", "b");
        auto view = makeView();
        ChatFileChangeCard *card = stagedEditCard(*view, "loose.txt", "a", "b");
        QVERIFY(reviewShown(card));
        card->findChild<QPushButton *>("chatFileReject")->click();
        QTRY_VERIFY(!reviewShown(card));
        QVERIFY(!store()->has(asGiven));
        // The workspace is shared with the other cases, which need it open at root.
        QVERIFY(workspace->open(root).ok);
    }

    // The view's motion switch reaches cards that already exist: the fixture turns motion off, the
    // card starts without it, and switching it on in the view switches it on in the card.
    void motionAndTheme()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "StrReplace",
                              toolPayload("{'tool_call_id':'m','ok':true,'arguments':{'path':'m.txt',"
                                          "'old_string':'a','new_string':'b'}}"));
        ChatFileChangeCard *card = cardsOf(row).first();
        QVERIFY(!card->motionEnabled);
        view->setMotionEnabled(true);
        QVERIFY(card->motionEnabled);
        QSignalSpy opened(view.get(), &ChatTranscriptView::citationClicked);
        // A card's request to open its file leaves the view as a citation click, with the path
        // turned into a link by fileHref() and 0 as its second argument.
        emit card->openRequested("m.txt");
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toUrl(), QUrl(ChatTranscriptView::fileHref("m.txt", 0)));
    }
};

VORLIX_UI_TEST_MAIN(TestChangeCards)
#include "tst_change_cards.moc"
