// The remote folder picker: listings run on the thread pool through a function the test
// holds back with a gate per path, so the test decides when each listing answers and in
// which order; only the newest listing changes the dialog, failures keep what was shown,
// and nothing arrives once the dialog is gone.

#include "UiTestKit.h"

#include "core/HostRequestPool.h"
#include "ui/ssh/RemoteFolderPickerDialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

namespace {

// The status text the tests expect while an answer is outstanding. It ends in the single character
// U+2026, so three separate dots would not compare equal.
const QString kListing = QStringLiteral("Listing…");

// Builds a successful answer. The directory is what the host reports, which need not be the path
// that was asked for, and the names go in exactly as given, without sorting or joining.
SshRemoteDirList folders(const QString &directory, const QStringList &names)
{
    SshRemoteDirList list;
    list.ok = true;
    list.directory = directory;
    for (const QString &name : names)
        list.entries.append(SshRemoteDirEntry{name});
    return list;
}

// Builds a failed answer. It leaves ok at its default and the directory and entries empty, so only
// the error code and the message tell the dialog anything.
SshRemoteDirList failure(const QString &message)
{
    SshRemoteDirList list;
    list.errorCode = QStringLiteral("list_failed");
    list.errorMessage = message;
    return list;
}

// A listing function whose calls wait until the test opens the gate of their path.
class GatedLister
{
public:
    GatedLister() : m_state(std::make_shared<State>()) {}
    // The tests declare the lister before the dialog, so the dialog is destroyed first and this
    // destructor then collects the calls still running. No pool thread stays blocked into the next
    // test.
    ~GatedLister()
    {
        // The gates have to open before the wait. In the other order the pool would sit on calls
        // that are still held at their gates.
        openAll();
        HostRequestPool::pool()->waitForDone(10000);
    }

    // The returned function runs on a pool thread in three steps: it notes the path and fetches
    // the gate under the mutex, waits at the gate without the mutex, then takes the mutex again to
    // read the answer.
    RemoteFolderPickerDialog::Lister lister() const
    {
        // The state is captured as a shared pointer, not through this, so a call that is still
        // waiting keeps the mutex, gates and answers alive by itself.
        return [state = m_state](const QString &path) {
            std::shared_ptr<QSemaphore> gate;
            {
                // This lock ends with the inner block, before the wait. If it were held while
                // waiting, answer() could not take the mutex to open the gate, and every call
                // would run into its timeout.
                QMutexLocker lock(&state->mutex);
                // Noted before the wait, so calls() shows a listing as started while it is still
                // held back. The tests use this to know that a request has reached the pool.
                state->calls.append(path);
                gate = state->gate(path);
            }
            // Bounded, so a test that forgets a gate fails instead of hanging.
            if (!gate->tryAcquire(1, 10000))
                return failure(QStringLiteral("gate never opened"));
            QMutexLocker lock(&state->mutex);
            // Counts calls that got through their gate, not those that timed out. The count rises
            // before the answer is returned, so reaching a number does not mean that the dialog
            // has received that answer.
            ++state->finished;
            // The answer is looked up after the gate opened, so the last one stored for the path
            // is used. It stays in the map, but a second call for the same path still needs a
            // permit of its own.
            return state->answers.value(path, failure(QStringLiteral("no answer for ") + path));
        };
    }

    // Lets one waiting (or future) call of `path` answer with `answer`.
    void answer(const QString &path, const SshRemoteDirList &answer)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->answers.insert(path, answer);
        // The answer is stored before the permit is released, so a woken call finds it. The
        // semaphore counts: a permit released before the call starts is kept, and that call then
        // passes without waiting.
        m_state->gate(path)->release();
    }

    int finished() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->finished;
    }

    // Returns a copy made under the lock, in the order in which the calls took the mutex. Listings
    // that run side by side may appear in either order, so tests compare positions only where one
    // call followed another.
    QStringList calls() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->calls;
    }

    // Gives each gate made so far 100 permits, far more than the calls of one test. A released
    // call whose path has no stored answer returns the "no answer for" failure.
    void openAll()
    {
        QMutexLocker lock(&m_state->mutex);
        for (auto &gate : m_state->gates)
            gate->release(100);
    }

private:
    // Shared between the test's thread and the pool threads. The lister object and each function
    // it handed out hold a reference, so it lives until the last of them is gone.
    struct State
    {
        QMutex mutex;
        QStringList calls;                                  // guarded by mutex
        int finished = 0;                                   // guarded by mutex
        QMap<QString, SshRemoteDirList> answers;            // guarded by mutex
        QMap<QString, std::shared_ptr<QSemaphore>> gates;   // guarded by mutex
        // The caller must already hold the mutex: QMutex is not recursive, so locking again here
        // would deadlock. Whichever side asks first, the test or the listing, creates the gate
        // with no permits, and both then share it.
        std::shared_ptr<QSemaphore> gate(const QString &path)
        {
            auto &gate = gates[path];
            if (!gate)
                gate = std::make_shared<QSemaphore>(0);
            return gate;
        }
    };
    std::shared_ptr<State> m_state;
};

// Borrowed pointers to the dialog's widgets, valid only while the dialog lives. A widget that was
// not found stays null.
struct Parts
{
    QLabel *title = nullptr;
    QLineEdit *path = nullptr;
    QListWidget *list = nullptr;
    QLabel *status = nullptr;
    QPushButton *up = nullptr;
    QPushButton *ok = nullptr;
    QPushButton *cancel = nullptr;
};

// Finds the widgets by object name, except the path field, which is the first QLineEdit found.
// Renaming an object in the dialog therefore shows up here as a null pointer.
Parts parts(QWidget &dialog)
{
    Parts p;
    p.title = dialog.findChild<QLabel *>(QStringLiteral("authTitle"));
    p.path = dialog.findChild<QLineEdit *>();
    p.list = dialog.findChild<QListWidget *>(QStringLiteral("remoteFolderList"));
    p.status = dialog.findChild<QLabel *>(QStringLiteral("mutedLabel"));
    p.ok = dialog.findChild<QPushButton *>(QStringLiteral("authPrimaryButton"));
    // Up and Cancel are told apart by their visible text, so a changed label leaves the matching
    // pointer null.
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Up"))
            p.up = button;
        else if (button->text() == QLatin1String("Cancel"))
            p.cancel = button;
    }
    return p;
}

// Collects one role of each item in row order. The default role gives the names shown, and
// Qt::UserRole gives the full remote path stored with each item.
QStringList itemTexts(QListWidget *list, int role = Qt::DisplayRole)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->data(role).toString();
    return texts;
}

// Every started listing has run and its answer has been handed to the dialog's thread.
void drain()
{
    // A failing QVERIFY records the failure but returns from drain() alone, so the calling test
    // still runs its remaining checks.
    QVERIFY(HostRequestPool::pool()->waitForDone(10000));
    // A finished pool job is not enough: its answer reaches the dialog as an event on this thread,
    // so events must run before the widgets are checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Each test that lists creates its own lister first and its dialog second. The constructor of the
// dialog already starts a listing, so a test begins with one call held at the gate of the start
// path.
class TestRemoteFolderPicker : public QObject
{
    Q_OBJECT

    const QStringList kHomeFolders{QStringLiteral("api"), QStringLiteral("docs")};

    // A dialog that has shown /home/dev with kHomeFolders.
    void openHome(RemoteFolderPickerDialog &dialog, GatedLister &gated)
    {
        Q_UNUSED(dialog);
        // The empty path is the key here because a dialog created without a start folder asks for
        // exactly that. Callers must have created their dialog with an empty start path.
        gated.answer(QString(), folders(QStringLiteral("/home/dev"), kHomeFolders));
        QTRY_COMPARE_WITH_TIMEOUT(parts(dialog).status->text(), QStringLiteral("2 folders"), 5000);
    }

private slots:
    // A held-back listing occupies a pool thread until its gate opens. With a single thread a
    // newer listing could not start beside it, and waiting for both calls would time out.
    void initTestCase()
    {
        // Two listings wait at once in some tests: the host pool runs them side by side on any
        // machine.
        QVERIFY(HostRequestPool::pool()->maxThreadCount() >= 4);
    }

    // No answer is given in this test, so everything is checked while the start listing is still
    // held. The destructor of the lister releases it at the end.
    void layoutAndTexts()
    {
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QString(), gated.lister());
        QCOMPARE(dialog.objectName(), QStringLiteral("remoteFolderPickerDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Open Folder"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumSize(), QSize(520, 420));

        auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(24, 20, 24, 20));
        QCOMPARE(layout->spacing(), 10);
        // Six items from top to bottom: title, hint, the row with Up and the path, the list, the
        // status and the button row. The indexes below depend on this order.
        QCOMPARE(layout->count(), 6);
        const Parts p = parts(dialog);
        QCOMPARE(layout->itemAt(0)->widget(), p.title);
        QCOMPARE(p.title->text(), QStringLiteral("Open a folder on devbox"));
        auto *hint = qobject_cast<QLabel *>(layout->itemAt(1)->widget());
        QVERIFY(hint);
        QCOMPARE(hint->objectName(), QStringLiteral("sectionHint"));
        QCOMPARE(hint->text(), QStringLiteral("Folders are listed from the remote filesystem. No local copy is created."));
        QVERIFY(hint->wordWrap());
        auto *row = layout->itemAt(2)->layout();
        QVERIFY(row);
        QCOMPARE(row->itemAt(0)->widget(), p.up);
        QCOMPARE(row->itemAt(1)->widget(), p.path);
        QCOMPARE(p.path->placeholderText(), QStringLiteral("/home/user/project"));
        QCOMPARE(layout->itemAt(3)->widget(), p.list);
        // Item 3 is the list, the part that takes the extra height when the dialog grows.
        QCOMPARE(layout->stretch(3), 1);
        QVERIFY(p.list->alternatingRowColors());
        QCOMPARE(layout->itemAt(4)->widget(), p.status);
        QVERIFY(p.status->wordWrap());
        auto *buttons = layout->itemAt(5)->layout();
        // The spacer comes first and pushes Cancel and OK to the right edge.
        QVERIFY(buttons && buttons->itemAt(0)->spacerItem());
        QCOMPARE(buttons->itemAt(1)->widget(), p.cancel);
        QCOMPARE(buttons->itemAt(2)->widget(), p.ok);
        QCOMPARE(p.ok->text(), QStringLiteral("OK"));
        QVERIFY(p.ok->isDefault());

        // The simulated click is delivered before mouseClick returns, so the count can be checked
        // at once without waiting.
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QTest::mouseClick(p.cancel, Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
    }

    void firstListingFillsTheDialog()
    {
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QString(), gated.lister());
        const Parts p = parts(dialog);
        // The gate is still closed, so these checks see the state before any answer: list, Up and
        // OK are off, while the path field stays usable so another folder can be typed meanwhile.
        QCOMPARE(p.status->text(), kListing);
        QVERIFY(!p.list->isEnabled());
        QVERIFY(!p.up->isEnabled());
        QVERIFY(!p.ok->isEnabled());
        QVERIFY(p.path->isEnabled());
        QVERIFY(dialog.selectedPath().isEmpty());
        // The empty start path goes to the function as it is: the host lists the home folder.
        QTRY_COMPARE_WITH_TIMEOUT(gated.calls(), QStringList{QString()}, 5000);

        // The reported directory ends in a slash on purpose. The stored paths below must not
        // double it: "/home/dev/" and "api" give "/home/dev/api". The name "my docs" covers a
        // space.
        gated.answer(QString(), folders(QStringLiteral("/home/dev/"), {QStringLiteral("api"), QStringLiteral("my docs")}));
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("2 folders"), 5000);
        QVERIFY(p.list->isEnabled());
        QVERIFY(p.up->isEnabled());
        QVERIFY(p.ok->isEnabled());
        QCOMPARE(itemTexts(p.list), (QStringList{QStringLiteral("api"), QStringLiteral("my docs")}));
        QCOMPARE(itemTexts(p.list, Qt::UserRole),
                 (QStringList{QStringLiteral("/home/dev/api"), QStringLiteral("/home/dev/my docs")}));
        // The directory the host reported.
        QCOMPARE(p.path->text(), QStringLiteral("/home/dev/"));
        // The selected path is the host's own spelling, trailing slash included, not a tidied
        // form.
        QCOMPARE(dialog.selectedPath(), QStringLiteral("/home/dev/"));
    }

    void emptyListing()
    {
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QStringLiteral("/srv/empty"), gated.lister());
        // This may run before or after the pool thread reaches the gate. Both work, because an
        // early permit waits in the semaphore.
        gated.answer(QStringLiteral("/srv/empty"), folders(QStringLiteral("/srv/empty"), {}));
        const Parts p = parts(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("0 folders"), 5000);
        QCOMPARE(p.list->count(), 0);
        // A folder without sub-folders is still a valid choice, so OK depends on a successful
        // listing and not on the number of rows.
        QVERIFY(p.ok->isEnabled());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::mouseClick(p.ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.selectedPath(), QStringLiteral("/srv/empty"));
    }

    void onlyTheNewestListingCounts_data()
    {
        QTest::addColumn<bool>("newerFirst");
        QTest::newRow("B answers, then A") << true;
        QTest::newRow("A answers, then B") << false;
    }

    // Two listings are outstanding at once, and the rows release them in both orders. Either way
    // the dialog has to end up showing B, the one asked for last.
    void onlyTheNewestListingCounts()
    {
        QFETCH(bool, newerFirst);
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QString(), gated.lister());
        openHome(dialog, gated);
        const Parts p = parts(dialog);

        p.path->clear();
        QTest::keyClicks(p.path, QStringLiteral("/srv/a"));
        QTest::keyClick(p.path, Qt::Key_Return);
        p.path->clear();
        QTest::keyClicks(p.path, QStringLiteral("/srv/b"));
        QTest::keyClick(p.path, Qt::Key_Return);
        // The three calls are the home folder, A and B. Only the count is checked, because A and B
        // run on different threads and may be noted in either order.
        QTRY_COMPARE_WITH_TIMEOUT(gated.calls().size(), 3, 5000);
        QCOMPARE(p.status->text(), kListing);

        const SshRemoteDirList a = folders(QStringLiteral("/srv/a"), {QStringLiteral("from-a")});
        const SshRemoteDirList b = folders(QStringLiteral("/srv/b"), {QStringLiteral("from-b1"), QStringLiteral("from-b2")});
        if (newerFirst) {
            gated.answer(QStringLiteral("/srv/b"), b);
            QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("2 folders"), 5000);
            // A's answer arrives after B is already on show. It must change nothing, which the
            // checks after drain() confirm.
            gated.answer(QStringLiteral("/srv/a"), a);
        } else {
            gated.answer(QStringLiteral("/srv/a"), a);
            // Two finished calls are the home listing and A, so at this point A has passed its
            // gate and B is still held.
            QTRY_COMPARE_WITH_TIMEOUT(gated.finished(), 2, 5000);
            // Time for A's answer to be handed over, and dropped: still waiting for B.
            QTest::qWait(100);
            QCOMPARE(p.status->text(), kListing);
            QVERIFY(!p.list->isEnabled());
            QVERIFY(!p.up->isEnabled());
            QVERIFY(!p.ok->isEnabled());
            // The old rows stay visible while B is awaited; they are only disabled.
            QCOMPARE(itemTexts(p.list), kHomeFolders);
            gated.answer(QStringLiteral("/srv/b"), b);
        }
        // Both calls have returned and their events have run once this is done, so the checks
        // below see the final state and not one that a late answer could still change.
        drain();
        QCOMPARE(p.status->text(), QStringLiteral("2 folders"));
        QCOMPARE(itemTexts(p.list), (QStringList{QStringLiteral("from-b1"), QStringLiteral("from-b2")}));
        QCOMPARE(p.path->text(), QStringLiteral("/srv/b"));
        QCOMPARE(dialog.selectedPath(), QStringLiteral("/srv/b"));
        QVERIFY(p.ok->isEnabled());
    }

    void failureKeepsThePreviousListing_data()
    {
        // The first column is what the host sends, the second what the dialog must show. A message
        // that is empty or only blanks is replaced by the general text.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with a message") << QStringLiteral("ls: cannot open directory: Permission denied")
                                        << QStringLiteral("ls: cannot open directory: Permission denied");
        QTest::newRow("without a message") << QString() << QStringLiteral("Could not list that remote folder.");
        QTest::newRow("blank message") << QStringLiteral("  ") << QStringLiteral("Could not list that remote folder.");
    }

    void failureKeepsThePreviousListing()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QString(), gated.lister());
        openHome(dialog, gated);
        const Parts p = parts(dialog);

        // Row 1 is "docs", so entering it asks for "/home/dev/docs", the path whose gate is opened
        // below.
        p.list->setCurrentRow(1);
        dialog.enterSelected();
        // Checked without waiting: enterSelected() has to switch the status before it returns. The
        // wait below then cannot be satisfied by a text left from the earlier listing.
        QCOMPARE(p.status->text(), kListing);
        gated.answer(QStringLiteral("/home/dev/docs"), failure(message));
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), shown, 5000);
        QCOMPARE(itemTexts(p.list), kHomeFolders);
        // Path field and selection must name the last folder that was listed, not the one that
        // failed, so that OK cannot return a folder the host refused.
        QCOMPARE(p.path->text(), QStringLiteral("/home/dev"));
        QCOMPARE(dialog.selectedPath(), QStringLiteral("/home/dev"));
        QVERIFY(p.list->isEnabled());
        QVERIFY(p.up->isEnabled());
        QVERIFY(p.ok->isEnabled());
    }

    void failedFirstListingLeavesNothingToOpen()
    {
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QStringLiteral("/nope"), gated.lister());
        gated.answer(QStringLiteral("/nope"), failure(QStringLiteral("not_a_directory")));
        const Parts p = parts(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("not_a_directory"), 5000);
        QVERIFY(!p.ok->isEnabled());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Called directly to show that recomputing the button state does not enable OK while no
        // listing has ever succeeded.
        dialog.syncOpenEnabled();
        QVERIFY(!p.ok->isEnabled());
        // Return on the dialog would press the default button. That button is disabled, so the
        // dialog must not be accepted.
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(accepted.count(), 0);
    }

    // An empty function stands for a missing listing service. The dialog must say so at once, and
    // again after a typed path, and must never offer a folder to open.
    void withoutListingFunction()
    {
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QStringLiteral("/srv"), {});
        const Parts p = parts(dialog);
        QCOMPARE(p.status->text(), QStringLiteral("Remote listing is unavailable."));
        QVERIFY(!p.ok->isEnabled());
        QVERIFY(p.path->isEnabled());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::keyClicks(p.path, QStringLiteral("/tmp"));
        QTest::keyClick(p.path, Qt::Key_Return);
        QCOMPARE(p.status->text(), QStringLiteral("Remote listing is unavailable."));
        QVERIFY(!p.ok->isEnabled());
        QCOMPARE(accepted.count(), 0);
        QVERIFY(dialog.selectedPath().isEmpty());
    }

    void upButton_data()
    {
        // The columns are the directory the host reports, whether Up is enabled for it, and the
        // path that Up must then list. Rows with Up disabled leave the last one empty because the
        // test returns before reading it.
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("upEnabled");
        QTest::addColumn<QString>("listed");
        QTest::newRow("root") << QStringLiteral("/") << false << QString();
        QTest::newRow("home shorthand") << QStringLiteral("~") << false << QString();
        QTest::newRow("top-level folder") << QStringLiteral("/home") << true << QStringLiteral("/");
        QTest::newRow("deeper folder") << QStringLiteral("/home/dev/src") << true << QStringLiteral("/home/dev");
        // The trailing slash must not count as a level of its own: the parent of "/home/dev/" is
        // "/home", not "/home/dev".
        QTest::newRow("trailing slash") << QStringLiteral("/home/dev/") << true << QStringLiteral("/home");
        // Paths the host reports relative to its home or in Windows form: their parent is
        // worked out on the text, never against this computer's working folder.
        QTest::newRow("below the home shorthand") << QStringLiteral("~/proj") << true << QStringLiteral("~");
        QTest::newRow("relative to the home") << QStringLiteral("proj/sub") << true << QStringLiteral("proj");
        QTest::newRow("relative, one part") << QStringLiteral("proj") << true << QStringLiteral("/");
        QTest::newRow("windows") << QStringLiteral("C:\\Users\\dev") << true << QStringLiteral("C:\\Users");
    }

    void upButton()
    {
        QFETCH(QString, directory);
        QFETCH(bool, upEnabled);
        QFETCH(QString, listed);
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QStringLiteral("start"), gated.lister());
        // The path "start" only opens the first gate. Up has to work from the directory in the
        // answer, so each row reports a different one for the same request.
        gated.answer(QStringLiteral("start"), folders(directory, {}));
        const Parts p = parts(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("0 folders"), 5000);
        QCOMPARE(p.up->isEnabled(), upEnabled);
        if (!upEnabled)
            return;
        QTest::mouseClick(p.up, Qt::LeftButton);
        // The click starts the listing on a pool thread, so the second call appears a little later
        // and has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(gated.calls().size(), 2, 5000);
        QCOMPARE(gated.calls().at(1), listed);
    }

    void enteringAndTyping()
    {
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QString(), gated.lister());
        // The dialog is really shown here because the mouse clicks below need items that have been
        // laid out and have a position.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        openHome(dialog, gated);
        const Parts p = parts(dialog);

        // Highlighting a folder does not choose it.
        p.list->setCurrentRow(1);
        QCOMPARE(dialog.selectedPath(), QStringLiteral("/home/dev"));

        // Item rectangles are in viewport coordinates, so the clicks go to the viewport and not to
        // the list widget.
        const QRect rect = p.list->visualItemRect(p.list->item(1));
        QTest::mouseClick(p.list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(p.list->viewport(), Qt::LeftButton, {}, rect.center());
        QTRY_COMPARE_WITH_TIMEOUT(gated.calls().size(), 2, 5000);
        QCOMPARE(gated.calls().at(1), QStringLiteral("/home/dev/docs"));
        gated.answer(QStringLiteral("/home/dev/docs"), folders(QStringLiteral("/home/dev/docs"), {QStringLiteral("guide")}));
        // The count text has one form for every number, hence "1 folders".
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("1 folders"), 5000);
        QCOMPARE(p.path->text(), QStringLiteral("/home/dev/docs"));

        // Return lists the typed path, trimmed, and does not accept the dialog.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        p.path->clear();
        QTest::keyClicks(p.path, QStringLiteral("  /srv  "));
        QTest::keyClick(p.path, Qt::Key_Return);
        QCOMPARE(accepted.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(gated.calls().size(), 3, 5000);
        QCOMPARE(gated.calls().at(2), QStringLiteral("/srv"));
        gated.answer(QStringLiteral("/srv"), folders(QStringLiteral("/srv"), {QStringLiteral("www")}));
        QTRY_COMPARE_WITH_TIMEOUT(p.path->text(), QStringLiteral("/srv"), 5000);

        // "www" is highlighted but was not entered, so OK must still return "/srv" and not
        // "/srv/www".
        p.list->setCurrentRow(0);
        QTest::mouseClick(p.ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.selectedPath(), QStringLiteral("/srv"));
    }

    // OK with a folder typed over the listed one opens the typed folder, once the host has
    // listed it (and the folder it reports); a typed path that is no folder is told, and
    // nothing is taken.
    void okOpensTheTypedFolder_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("folder, OK clicked") << true << false;
        QTest::newRow("folder, OK by its shortcut") << true << true;
        QTest::newRow("no folder") << false << false;
    }
    void okOpensTheTypedFolder()
    {
        QFETCH(bool, isFolder);
        QFETCH(bool, byKey);
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QString(), gated.lister());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        openHome(dialog, gated);
        const Parts p = parts(dialog);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // With everything selected, the typed text replaces the listed path instead of being added
        // to it.
        p.path->selectAll();
        QTest::keyClicks(p.path, QStringLiteral(" /home/dev/rproj "));
        QVERIFY(p.ok->isEnabled());
        // animateClick() releases the button from a timer, so in that row the listing starts only
        // after this call returned. The wait below covers both ways.
        if (byKey)
            p.ok->animateClick();
        else
            QTest::mouseClick(p.ok, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(gated.calls().size(), 2, 5000);
        QCOMPARE(gated.calls().at(1), QStringLiteral("/home/dev/rproj"));
        // Nothing is taken before the host answered.
        QCOMPARE(accepted.count(), 0);
        if (isFolder) {
            gated.answer(QStringLiteral("/home/dev/rproj"), folders(QStringLiteral("/home/dev/rproj"), {}));
            QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 5000);
            QCOMPARE(dialog.selectedPath(), QStringLiteral("/home/dev/rproj"));
        } else {
            gated.answer(QStringLiteral("/home/dev/rproj"), failure(QStringLiteral("not_a_directory")));
            QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("not_a_directory"), 5000);
            QCOMPARE(accepted.count(), 0);
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.selectedPath(), QStringLiteral("/home/dev"));
            // OK now takes nothing it did not list: the typed text is listed again.
            QTest::mouseClick(p.ok, Qt::LeftButton);
            // The permit for this path was used up by the second call, so the third one stays at
            // its gate and OK is seen to wait for a new answer. The lister's destructor lets it
            // go.
            QTRY_COMPARE_WITH_TIMEOUT(gated.calls().size(), 3, 5000);
            QCOMPARE(accepted.count(), 0);
        }
        // Accepting must not list the folder once more: 2 calls for a folder, 3 when the failed
        // path was tried again.
        QCOMPARE(gated.calls().size(), isFolder ? 2 : 3);
    }

    void enterWithoutHighlightDoesNothing()
    {
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("devbox"), QString(), gated.lister());
        openHome(dialog, gated);
        // Without a current item, enterSelected() has no path to list. The status must stay as it
        // was and no second call may be made.
        parts(dialog).list->setCurrentItem(nullptr);
        dialog.enterSelected();
        QCOMPARE(parts(dialog).status->text(), QStringLiteral("2 folders"));
        QCOMPARE(gated.calls().size(), 1);
    }

    void destroyedWhileListing()
    {
        GatedLister gated;
        auto dialog = std::make_unique<RemoteFolderPickerDialog>(QStringLiteral("devbox"), QString(), gated.lister());
        QPointer<QLabel> status = parts(*dialog).status;
        // The call must have reached the pool before the dialog goes; otherwise the test would not
        // cover a listing that is still running.
        QTRY_COMPARE_WITH_TIMEOUT(gated.calls().size(), 1, 5000);
        dialog.reset();
        QVERIFY(status.isNull());
        // The answer is released only now, so the result comes back to a dialog that no longer
        // exists.
        gated.answer(QString(), folders(QStringLiteral("/home/dev"), kHomeFolders));
        drain();
        QTest::qWait(20);
    }

    // The host label and the host's messages are shown as text, never as markup.
    void remoteTextIsPlain()
    {
        GatedLister gated;
        RemoteFolderPickerDialog dialog(QStringLiteral("<i>h</i>"), QString(), gated.lister());
        const Parts p = parts(dialog);
        QCOMPARE(p.title->text(), QStringLiteral("Open a folder on <i>h</i>"));
        // The text comparison alone proves little, since a label returns its raw string in either
        // case. The plain format is what keeps the tags from being rendered.
        QCOMPARE(p.title->textFormat(), Qt::PlainText);
        gated.answer(QString(), failure(QStringLiteral("<img src=x>")));
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("<img src=x>"), 5000);
        QCOMPARE(p.status->textFormat(), Qt::PlainText);
    }
};

VORLIX_UI_TEST_MAIN(TestRemoteFolderPicker)
#include "tst_remotefolderpicker.moc"
