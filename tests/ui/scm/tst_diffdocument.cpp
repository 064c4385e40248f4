// A diff document crosses a queued signal between threads whole.

#include "UiTestKit.h"

#include "ui/scm/DiffDocument.h"
#include "ui/scm/SourceControlWidget.h"

#include <QSignalSpy>
#include <QThread>

namespace {

// Has no thread logic of its own: the signal is emitted in whichever thread calls send(), so the
// test decides that by moving the object.
class Sender : public QObject
{
    Q_OBJECT
public:
    void send(const DiffDocument &document) { emit sent(document); }
signals:
    void sent(const DiffDocument &document);
};

// Notes what arrived, in which thread and how often, so the test can check all three after the
// delivery.
class Receiver : public QObject
{
    Q_OBJECT
public:
    DiffDocument got;
    QThread *thread = nullptr;
    int count = 0;
public slots:
    void take(const DiffDocument &document)
    {
        got = document;
        thread = QThread::currentThread();
        ++count;
    }
};

} // namespace

class TestDiffDocument : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const DiffDocument document;
        QVERIFY(document.id.isEmpty() && document.absolutePath.isEmpty() && document.path.isEmpty());
        QVERIFY(document.title.isEmpty() && document.oldText.isEmpty() && document.newText.isEmpty());
        QVERIFY(document.diffText.isEmpty());
        QCOMPARE(document.kind, DiffDocument::Working);
        QVERIFY(!document.created);
        QVERIFY(!document.truncated);
    }

    void crossesThreads()
    {
        // The view registers the type, as it does in the window.
        SourceControlWidget view(ScmServices::from(UiTestKit::app()->windowServices()));
        // Each field gets a value other than its default, so one lost on the way cannot pass
        // unnoticed. The é does the same for text outside ASCII.
        DiffDocument document;
        document.id = QStringLiteral("git:3:/w/a.txt");
        document.absolutePath = QStringLiteral("/w/a.txt");
        document.path = QStringLiteral("a.txt");
        document.title = QStringLiteral("a.txt");
        document.oldText = QStringLiteral("old\n");
        document.newText = QStringLiteral("new é\n");
        document.diffText = QStringLiteral("--- a/a.txt\n+++ b/a.txt\n");
        document.kind = DiffDocument::Staged;
        document.created = true;
        document.truncated = true;

        QThread worker;
        Sender sender;
        sender.moveToThread(&worker);
        Receiver receiver;
        // A queued connection copies the argument into an event, which works only for a type known
        // to Qt's meta-type system.
        connect(&sender, &Sender::sent, &receiver, &Receiver::take, Qt::QueuedConnection);
        worker.start();
        // Runs in the worker, because the sender lives there. The document is captured by value,
        // so the worker reads its own copy.
        QMetaObject::invokeMethod(&sender, [&sender, document] { sender.send(document); });
        // Keeps the event loop of this thread running while it waits; without that the queued call
        // would never be delivered.
        QTRY_COMPARE(receiver.count, 1);
        // The thread has to end before the locals go out of scope, since destroying a running
        // QThread aborts the program.
        worker.quit();
        QVERIFY(worker.wait(5000));

        QCOMPARE(receiver.thread, QThread::currentThread());
        const DiffDocument &got = receiver.got;
        QCOMPARE(got.id, document.id);
        QCOMPARE(got.absolutePath, document.absolutePath);
        QCOMPARE(got.path, document.path);
        QCOMPARE(got.title, document.title);
        QCOMPARE(got.oldText, document.oldText);
        QCOMPARE(got.newText, document.newText);
        QCOMPARE(got.diffText, document.diffText);
        QCOMPARE(got.kind, document.kind);
        QCOMPARE(got.created, true);
        QCOMPARE(got.truncated, true);
    }
};

VORLIX_UI_TEST_MAIN(TestDiffDocument)
#include "tst_diffdocument.moc"
