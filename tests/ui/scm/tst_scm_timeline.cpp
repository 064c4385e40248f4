// The commit timelines over a real clone of a bare origin: the Incoming, Outgoing and History
// sections with their headers, rows and painted colours, Pull and Push from the headers, the
// row menu's copies, and a commit's details as plain text.

#include "ScmTestKit.h"

#include "ui/scm/ElidedLabel.h"
#include "ui/scm/TimelineRow.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace ScmTestKit;

// Each test builds a fresh origin and clone in a temporary folder, opens it as the workspace,
// shows a SourceControlWidget and waits until its snapshot matches the commit counts it asked for.
// Only then does it look up sections by title and rows inside them, comparing them with the
// snapshot or with git's own output. Menus and message boxes are answered by handlers set up
// before the step that opens them. The git service belongs to the application, not to the view, so
// waiting for it to be idle is part of settling.
Q_DECLARE_METATYPE(GitTimelineKind)

namespace {

// Gives git's trimmed standard output and drops the exit status, so a failed command shows up only
// as missing text. Callers must allow for the trailing newline that trimming removes.
QString out(const QString &dir, const QStringList &args)
{
    return QString::fromUtf8(TestSupport::GitTestRepo::git(dir, args).out).trimmed();
}

// A clone `ahead` commits ahead of origin/main and `behind` behind it, opened.
bool openClone(const QString &base, int ahead, int behind, QString *dirOut)
{
    // The path is handed back before anything can fail. The workspace is opened only when the
    // clone succeeded, because && stops at the first false.
    const QString dir = folder(base, QStringLiteral("work"));
    *dirOut = dir;
    return TestSupport::GitTestRepo::cloneAheadBehind(folder(base, QStringLiteral("origin.git")), dir,
                                                      folder(base, QStringLiteral("scratch")), ahead, behind)
        && open(dir);
}

// The view shows the clone's commits and the service is idle.
bool settled(const SourceControlWidget &view, int ahead, int behind)
{
    const GitSnapshot &s = Access::snapshot(view);
    return showsRepository(view) && !UiTestKit::app()->gitService()->isBusy() && !s.upstream.isEmpty()
        && s.outgoing.size() == ahead && s.incoming.size() == behind && !s.recent.isEmpty();
}

QString labelText(const QWidget *parent, const QString &name)
{
    const auto *label = parent->findChild<QLabel *>(name);
    // A missing label yields a text no real label is expected to show, so the comparison fails
    // with a readable value instead of a null pointer crash.
    return label ? label->text() : QStringLiteral("(none)");
}

QString elidedText(const QWidget *parent, const QString &name)
{
    // Reads the label's full text rather than its text(), so a narrow view that shortens what is
    // painted does not affect the comparison.
    const auto *label = parent->findChild<ElidedLabel *>(name);
    return label ? label->fullText() : QStringLiteral("(none)");
}

// Rows come back in the order Qt keeps the section's children, which the tests read as top to
// bottom. A null section gives an empty list, so callers can use value(0) and check the row for
// null once.
QList<TimelineRow *> commitRows(const QWidget *section)
{
    return section ? section->findChildren<TimelineRow *>(QStringLiteral("scmTimelineRow"), Qt::FindDirectChildrenOnly)
                   : QList<TimelineRow *>();
}

// The section must exist, since it is used without a null check. An empty list means that the
// header offers no action, as expected of History.
QStringList actionsOf(const QWidget *section)
{
    QStringList texts;
    for (const QToolButton *button : section->findChildren<QToolButton *>(QStringLiteral("scmSectionAction")))
        texts << button->text();
    return texts;
}

// Sends the event directly and synchronously, at 40 pixels in and half the row's height. The
// answer for the menu has to be registered before this call, or nothing would be waiting for the
// menu when it opens.
void requestMenu(QWidget *row)
{
    const QPoint at(40, row->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
    QApplication::sendEvent(row, &event);
}

// The details box's informative label, as it shows.
struct Details
{
    QString title;
    QString text;
    QString informative;
    // The formats start as AutoText and opensLinks as true, the opposite of what the test expects.
    // If the handler never fills them in, the checks fail instead of passing on defaults.
    Qt::TextFormat textFormat = Qt::AutoText;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    bool opensLinks = true;
};

// Registers a handler that copies the box's properties while it is still the active modal widget,
// then has it answered with Ok. The Details object is filled through a pointer, so it must outlive
// the box. Call this before the step that opens the box.
ModalRecord *answerDetails(UiTestKit &kit, Details *details)
{
    return kit.answerNextMessageBox(QMessageBox::Ok, [details] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        details->title = box->windowTitle();
        details->text = box->text();
        details->textFormat = box->textFormat();
        details->informative = box->informativeText();
        // The informative text sits in an inner label of QMessageBox, which Qt exposes only by
        // object name. Its format and link handling are separate from those of the main text, so
        // they are read from that label.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            details->informativeFormat = label->textFormat();
            details->opensLinks = label->openExternalLinks();
        }
    });
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test of the
// same name. init and cleanup run around every row, so no row starts with the workspace of the one
// before.
class TestScmTimeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    void init() { closeWorkspace(); }
    void cleanup() { closeWorkspace(); }

    // 2 behind and 3 ahead: Incoming and Outgoing in their places, History last with the
    // recent commits that are not outgoing.
    void sections()
    {
        // Declared first so that it is destroyed last: the view and the kit are gone before the
        // folder holding the repositories is removed.
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(openClone(temp.path(), 3, 2, &dir));
        // One changed tracked file brings up the Changes section, which lets the title check prove
        // that the timelines stand on either side of it.
        QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        SourceControlWidget view(appScmServices());
        view.resize(320, 900);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, 3, 2) && Access::snapshot(view).unstaged.size() == 1, kSettleMs);
        QTRY_COMPARE(sectionTitles(view),
                     (QStringList{"Incoming  2", "Outgoing  3", "Changes  1", "History  1"}));

        const QWidget *incoming = section(view, QStringLiteral("Incoming"));
        const QWidget *outgoing = section(view, QStringLiteral("Outgoing"));
        const QWidget *history = section(view, QStringLiteral("History"));
        for (const QWidget *timeline : {incoming, outgoing, history})
            QCOMPARE(timeline->objectName(), QStringLiteral("scmTimeline"));
        QCOMPARE(labelText(incoming, QStringLiteral("scmTimelineSubtitle")), QStringLiteral("from origin/main"));
        QCOMPARE(labelText(outgoing, QStringLiteral("scmTimelineSubtitle")), QStringLiteral("to origin/main"));
        QCOMPARE(labelText(history, QStringLiteral("scmTimelineSubtitle")), QStringLiteral("main"));
        QCOMPARE(actionsOf(incoming), QStringList{"Pull"});
        QCOMPARE(actionsOf(outgoing), QStringList{"Push"});
        QCOMPARE(actionsOf(history), QStringList());

        // Rows in the service's order (newest first), hash cut to 7, "author · when".
        // git's age text moves on ("0 seconds ago", "1 second ago"), and a refresh that
        // carries it rebuilds the rows: the rows read are those of the snapshot read.
        const QList<QStringList> subjects{{"Theirs 2", "Theirs 1"}, {"Ours 3", "Ours 2", "Ours 1"}, {"Initial commit"}};
        // Checks all three sections against one copy of the snapshot and looks the sections up
        // again on every call, since a refresh may have replaced the widgets. It returns false on
        // a mismatch so that the wait can try again.
        const auto agesShown = [&view] {
            const GitSnapshot snapshot = Access::snapshot(view);
            const QList<QList<GitCommitInfo>> lists{snapshot.incoming, snapshot.outgoing,
                                                    SourceControlWidget::historyCommits(snapshot)};
            const QStringList titles{QStringLiteral("Incoming"), QStringLiteral("Outgoing"), QStringLiteral("History")};
            for (int t = 0; t < 3; ++t) {
                const QWidget *timeline = section(view, titles.at(t));
                if (!timeline)
                    return false;
                const QList<TimelineRow *> rows = commitRows(timeline);
                if (rows.size() != lists.at(t).size())
                    return false;
                for (int i = 0; i < rows.size(); ++i) {
                    // For an age of "2 seconds ago" the expected text is Test, the dot, then 2
                    // seconds ago, with U+2068 before and U+2069 after both author and age.
                    // Leaving out the marks would make every comparison fail.
                    const QString meta = QStringLiteral("\u2068Test\u2069 · \u2068") + lists.at(t).at(i).when + QChar(0x2069);
                    if (elidedText(rows.at(i), QStringLiteral("scmCommitMeta")) != meta)
                        return false;
                }
            }
            return true;
        };
        // Author and age stand in isolates of their own (invisible marks).
        QTRY_VERIFY_WITH_TIMEOUT(agesShown(), kSettleMs);
        // The wait above returns as soon as its condition holds, and no event loop runs from here
        // to the end of the loops. The rows therefore cannot be rebuilt while these lists and
        // pointers are in use.
        const QList<QList<GitCommitInfo>> lists{Access::snapshot(view).incoming, Access::snapshot(view).outgoing,
                                                SourceControlWidget::historyCommits(Access::snapshot(view))};
        const QList<const QWidget *> timelines{section(view, QStringLiteral("Incoming")),
                                               section(view, QStringLiteral("Outgoing")),
                                               section(view, QStringLiteral("History"))};
        for (int t = 0; t < 3; ++t) {
            const QList<TimelineRow *> rows = commitRows(timelines.at(t));
            QCOMPARE(rows.size(), subjects.at(t).size());
            for (int i = 0; i < rows.size(); ++i) {
                const GitCommitInfo &commit = lists.at(t).at(i);
                QCOMPARE(elidedText(rows.at(i), QStringLiteral("scmCommitSubject")), subjects.at(t).at(i));
                QCOMPARE(labelText(rows.at(i), QStringLiteral("scmCommitHash")), commit.hash.left(7));
                // First and last are independent flags. The single History row has i == 0 and i ==
                // size - 1, so it must report both, while the middle row of Outgoing reports
                // neither.
                QCOMPARE(rows.at(i)->isFirst(), i == 0);
                QCOMPARE(rows.at(i)->isLast(), i == rows.size() - 1);
                QCOMPARE(rows.at(i)->minimumHeight(), 44);
            }
        }
    }

    // Every recent commit outgoing: History shows them all, as Outgoing does. The counts
    // follow the snapshot's ahead and behind when those pass the listed commits.
    void historyAndCounts()
    {
        // A snapshot built by hand is enough, because historyCommits is a static function of its
        // argument and needs neither a repository nor a view.
        GitSnapshot s;
        s.outgoing = {GitCommitInfo{"a1", "a1", "A", "x", "now"}, GitCommitInfo{"b2", "b2", "B", "x", "now"}};
        s.recent = s.outgoing;
        QCOMPARE(SourceControlWidget::historyCommits(s).size(), 2);
        // Once one recent commit is not outgoing, the outgoing ones are left out: of a1, b2 and c3
        // only c3 remains. Before this line nothing would have remained, and the whole list was
        // returned instead.
        s.recent << GitCommitInfo{"c3", "c3", "C", "x", "then"};
        QCOMPARE(SourceControlWidget::historyCommits(s).size(), 1);
        QCOMPARE(SourceControlWidget::historyCommits(s).first().hash, QStringLiteral("c3"));
    }

    void cappedCounts()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(openClone(temp.path(), 27, 0, &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(Access::snapshot(view).ahead == 27 && !UiTestKit::app()->gitService()->isBusy(),
                                 kSettleMs);
        // The list stops at 25 while the snapshot still knows 27. The header must show 27, so a
        // title taken from the number of rows would be wrong here.
        QCOMPARE(Access::snapshot(view).outgoing.size(), 25);
        QTRY_COMPARE(sectionTitle(section(view, QStringLiteral("Outgoing"))), QStringLiteral("Outgoing  27"));
        QCOMPARE(commitRows(section(view, QStringLiteral("Outgoing"))).size(), 25);
        // The branch has 28 commits; History lists the latest ones and says so.
        QCOMPARE(commitRows(section(view, QStringLiteral("History"))).size(), 15);
        QCOMPARE(sectionTitle(section(view, QStringLiteral("History"))), QStringLiteral("History  latest 15"));
    }

    void headerAction_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("behind");
        // Each row has commits on one side only, so just one action is involved: a pull with
        // nothing to push, or a push with nothing to pull.
        QTest::newRow("pull") << "Incoming" << 0 << 2;
        QTest::newRow("push") << "Outgoing" << 3 << 0;
    }

    void headerAction()
    {
        QFETCH(QString, title);
        QFETCH(int, ahead);
        QFETCH(int, behind);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(openClone(temp.path(), ahead, behind, &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, ahead, behind), kSettleMs);
        QTRY_VERIFY(section(view, title));
        auto *button = section(view, title)->findChild<QToolButton *>(QStringLiteral("scmSectionAction"));
        QVERIFY(button);
        // The spy is attached before the click, so a signal sent early is not missed. Argument 0
        // is the success flag and argument 1 the message printed if the operation failed.
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        // The commit lists and the two numbers are separate fields of the snapshot, so both are
        // awaited. Either one lagging behind would leave a stale section or count.
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, 0, 0) && Access::snapshot(view).ahead == 0
                                     && Access::snapshot(view).behind == 0,
                                 kSettleMs);
        // Incoming and Outgoing must be gone, leaving History with every commit: 1 + 0 + 2 = 3
        // after the pull and 1 + 3 + 0 = 4 after the push.
        QTRY_COMPARE(sectionTitles(view), QStringList{QStringLiteral("History  %1").arg(1 + ahead + behind)});
        QCOMPARE(out(dir, {"rev-parse", "HEAD"}), out(dir, {"rev-parse", "origin/main"}));
    }

    // The swatch and the dot in the kind's colour in every theme; the line stops at the dot of
    // a section's first and last rows.
    void colours_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("colour");
        QTest::newRow("incoming") << "Incoming" << "#7dcfb6";
        QTest::newRow("outgoing") << "Outgoing" << "#ff6a2b";
        QTest::newRow("history") << "History" << "#8a8983";
    }

    void colours()
    {
        QFETCH(QString, title);
        QFETCH(QString, colour);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        // Three commits each way give Incoming and Outgoing a first, a middle and a last row.
        // History has just the initial commit, so its row covers the case with no line above or
        // below the dot.
        QVERIFY(openClone(temp.path(), 3, 3, &dir));
        SourceControlWidget view(appScmServices());
        view.resize(320, 900);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, 3, 3), kSettleMs);
        QTRY_VERIFY(section(view, title));
        QWidget *timeline = section(view, title);
        auto *swatch = timeline->findChild<QLabel *>(QStringLiteral("scmTimelineSwatch"));
        QVERIFY(swatch);
        QCOMPARE(swatch->size(), QSize(8, 8));
        // The grabbed image is indexed in device pixels, so the positions here and below match
        // widget coordinates at a device pixel ratio of 1. The middle of the 8 by 8 swatch keeps
        // clear of its edges.
        const QImage swatchImage = swatch->grab().toImage();
        QCOMPARE(swatchImage.pixelColor(4, 4).name(), colour);

        const QList<TimelineRow *> rows = commitRows(timeline);
        QVERIFY(!rows.isEmpty());
        // A point near the left edge, away from the line and the dot, serves as the reference.
        // Comparing against it avoids fixing the background colour of a theme.
        const QColor background = rows.first()->grab().toImage().pixelColor(6, 2);
        for (TimelineRow *row : rows) {
            const QImage image = row->grab().toImage();
            const int mid = row->height() / 2;
            // x = 15 at half height lies on the dot, while x = 16 near the top and bottom lies on
            // the line. A change in the row's painted geometry has to be carried into these
            // numbers.
            QCOMPARE(image.pixelColor(15, mid).name(), colour);
            // Above and below the dot: the line, or the row's background at the section's ends.
            QCOMPARE(image.pixelColor(16, 2) != background, !row->isFirst());
            QCOMPARE(image.pixelColor(16, row->height() - 2) != background, !row->isLast());
        }
    }

    void copy_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("hash"); // else the subject
        QTest::newRow("commit id") << "Copy Commit ID" << true;
        QTest::newRow("message") << "Copy Message" << false;
    }

    void copy()
    {
        QFETCH(QString, entry);
        QFETCH(bool, hash);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(openClone(temp.path(), 1, 0, &dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(settled(view, 1, 0), kSettleMs);
        QTRY_VERIFY(section(view, QStringLiteral("Outgoing")));
        TimelineRow *row = commitRows(section(view, QStringLiteral("Outgoing"))).value(0);
        QVERIFY(row);
        // A known text goes in first, so that a value left by an earlier row cannot pass for the
        // copied one.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        MenuRecord *menu = kit.answerNextMenu(entry);
        requestMenu(row);
        QTRY_VERIFY(menu->seen);
        QStringList entries;
        for (const MenuRecord::Entry &item : menu->entries)
            entries << item.text;
        // The whole list is compared, so adding, renaming or reordering an entry fails here even
        // if the chosen entry still works.
        QCOMPARE(entries, (QStringList{"Copy Commit ID", "Copy Message", "View Commit"}));
        const QString expected = hash ? out(dir, {"rev-parse", "HEAD"}) : QStringLiteral("Ours 1");
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
        // Guards the expected value itself: a failed rev-parse would give an empty text, not the
        // 40 digits of a commit id. "Ours 1" has 6 characters.
        QCOMPARE(expected.size(), hash ? 40 : 6);
        // The menu asks nothing of git.
        QCOMPARE(finished.size(), 0);
    }

    // git's own text, cut at 4000 characters, never read as markup; a failed show says so.
    void details_data()
    {
        QTest::addColumn<QString>("message"); // of a new commit; empty: a hash git does not know
        QTest::addColumn<bool>("byMenu");      // "View Commit", else a left click
        QTest::addColumn<bool>("mute");        // git fails without a word
        QTest::addColumn<QString>("shown");    // the informative text, or its start ("…")
        // The 10000 letters push git's output well past the cut. A message with a tag in it checks
        // that the text is shown literally, and the two empty messages lead to the failure cases.
        QTest::newRow("long message") << QStringLiteral("Long one\n\n") + QString(10000, QLatin1Char('y'))
                                      << false << false << "commit …";
        QTest::newRow("markup") << QStringLiteral("See <a href=\"https://x.invalid\">x</a>") << true << false
                                << "commit …";
        QTest::newRow("unknown hash") << QString() << false << false
                                      << "fatal: bad object …";
        QTest::newRow("show fails silently") << QString() << false << true << "Unable to load commit.";
    }

    void details()
    {
        QFETCH(QString, message);
        QFETCH(bool, byMenu);
        QFETCH(bool, mute);
        QFETCH(QString, shown);
        QTemporaryDir temp;
        UiTestKit kit;
        QString dir;
        QVERIFY(openClone(temp.path(), 0, 0, &dir));
        if (!message.isEmpty()) {
            // The commit is made before the view exists, so its first snapshot can hold it.
            // --allow-empty avoids having to change a file.
            QVERIFY(git(dir, {"commit", "-q", "--allow-empty", "-m", message}));
        }
        SourceControlWidget view(appScmServices());
        view.resize(320, 700);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && !UiTestKit::app()->gitService()->isBusy()
                                     && Access::snapshot(view).recent.size() == (message.isEmpty() ? 1 : 2),
                                 kSettleMs);
        // A new commit is one ahead of origin/main and appears under Outgoing. Without one, the
        // only commit is the initial one, under History.
        QTRY_VERIFY(section(view, message.isEmpty() ? QStringLiteral("History") : QStringLiteral("Outgoing")));
        Details details;
        ModalRecord *box = answerDetails(kit, &details);
        GitCommitInfo commit;
        // The folder is declared before the guard, so the guard is destroyed first and the search
        // path stops depending on the folder before it is removed.
        QTemporaryDir bin;
        std::unique_ptr<TestSupport::PathGuard> path;
        if (mute) {
            const QString realGit = QStandardPaths::findExecutable(QStringLiteral("git"));
            QVERIFY(!TestSupport::writeFakeGit(bin.path(), "for a in \"$@\"; do [ \"$a\" = show ] && exit 1; done\nexec "
                                                               + realGit.toLocal8Bit() + " \"$@\"\n")
                         .isEmpty());
            path = std::make_unique<TestSupport::PathGuard>(bin.path());
        }
        if (message.isEmpty()) {
            commit = GitCommitInfo{QString(40, QLatin1Char('d')), QStringLiteral("ddddddd"), QStringLiteral("Gone"),
                                   QString(), QString()};
            // No row can exist for a hash that the repository lacks, so the details are requested
            // directly from the view.
            Access::showCommitDetails(view, commit);
        } else {
            TimelineRow *row = commitRows(section(view, QStringLiteral("Outgoing"))).value(0);
            QVERIFY(row);
            // Kept for the comparisons after the box has closed, which need the hash, the short
            // hash and the subject of the commit that was opened.
            commit = Access::snapshot(view).outgoing.first();
            if (byMenu) {
                kit.answerNextMenu(QStringLiteral("View Commit"));
                requestMenu(row);
            } else {
                QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, kSettleMs);
        QCOMPARE(details.title, QStringLiteral("Commit ") + commit.shortHash);
        QCOMPARE(details.text, commit.subject);
        QCOMPARE(details.textFormat, Qt::PlainText);
        QCOMPARE(details.informativeFormat, Qt::PlainText);
        QVERIFY(!details.opensLinks);
        if (!message.isEmpty()) {
            QVERIFY2(details.informative.startsWith(QStringLiteral("commit ") + commit.hash), qPrintable(details.informative.left(300)));
            // The same show command is run here to get a reference independent of the view.
            const QString full = out(dir, {"show", "--stat", "--format=fuller", commit.hash});
            // out() trims the final newline that the box keeps, hence the + 1. A full text of 300
            // characters gives 301 in the box, while the long message gives exactly 4000.
            QCOMPARE(details.informative.size(), std::min<qsizetype>(4000, full.size() + 1));
            // Trimming removes that final newline from the box's text, which the trimmed reference
            // does not have. What is left must be an unaltered start of git's output.
            QVERIFY(full.startsWith(details.informative.trimmed()));
        } else if (shown.endsWith(QStringLiteral("…"))) {
            // chopped(1) takes off the ellipsis, leaving the start to look for. The rest of the
            // message contains the hash and is left open.
            QVERIFY2(details.informative.startsWith(shown.chopped(1)), qPrintable(details.informative));
        } else {
            QCOMPARE(details.informative, shown);
        }
        // The tag must come through character for character, which shows that it was neither
        // escaped nor stripped on its way to the label.
        if (message.contains(QLatin1Char('<')))
            QVERIFY(details.informative.contains(QStringLiteral("<a href=\"https://x.invalid\">x</a>")));
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so the moc output is
// included after it. Without that include its meta-object code would be missing at link time.
VORLIX_UI_TEST_MAIN(TestScmTimeline)

#include "tst_scm_timeline.moc"
