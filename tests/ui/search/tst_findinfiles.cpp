// The Search panel over a real workspace folder searched by real rg: the checks before a
// search, the tree of hits, opening a hit, stale searches, failures and cut-short results,
// and hits of an extra folder.
#include "SearchTestKit.h"
#include "support/CappedSearchCorpus.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace SearchTestKit;
using MatchHit = FindInFilesWidget::MatchHit;

// A result line as the tree shows it: isolated, so it reads left to right in any view.
static QString isolated(const QString &line)
{
    // U+2066 opens a left-to-right isolate and U+2069 closes it, so the expected text must hold
    // both marks to equal a row's text.
    return QChar(0x2066) + line + QChar(0x2069);
}

// Drives a FindInFilesWidget through its own fields and compares its status text and result tree
// with what the files hold, in several tests with what grep finds. A search goes from the query
// field to a job on a pool thread and back to the tree, so tests wait for the status to leave its
// "Searching…" text before they read rows. PoolHold keeps jobs queued where a test must act before
// they run. Tests about the tree alone hand hits straight to applyHits(). The application and its
// workspace are shared, and each Folder closes the workspace it opened.
class TestFindInFiles : public QObject
{
    Q_OBJECT

private slots:
    void validation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("expected"); // empty: the search runs
        // Three characters would pass the length check; the message for an empty pattern shows
        // that the text is trimmed before it is checked.
        QTest::newRow("spaces only") << "   " << false << "Enter a search pattern.";
        QTest::newRow("one letter, plain") << "q" << false << "Enter at least 2 characters.";
        // The least length of two applies to plain text, so a single letter runs as an expression.
        QTest::newRow("one letter, regex") << "q" << true << QString();
        // The expected text is built from Qt's own error string, so the row does not depend on its
        // wording.
        QTest::newRow("unclosed parenthesis")
            << "(ab" << true
            << QStringLiteral("Invalid regex: ")
                   + QRegularExpression(QStringLiteral("(ab"), QRegularExpression::CaseInsensitiveOption)
                         .errorString();
    }

    void validation()
    {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(QString, expected);
        UiTestKit kit;
        Folder folder;
        QVERIFY(!folder.write("a.txt", "q1\nq2\n").isEmpty());
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        // Puts a row in the tree first, so the check for an empty tree below proves that a refused
        // query clears old results.
        Access::applyHits(w, {MatchHit{folder.path("old.txt"), "old.txt", 1, "old"}});
        search(w, text, regex);
        if (expected.isEmpty()) {
            QCOMPARE(waitForResults(w), QStringLiteral("2 results in 1 file"));
        } else {
            // Compared without waiting: a refused query is answered during the key press, before
            // any job starts.
            QCOMPARE(status(w), expected);
            QCOMPARE(Access::results(w)->topLevelItemCount(), 0);
        }
    }

    void noWorkspace()
    {
        UiTestKit kit;
        // The application outlives single tests, so the workspace is closed here whatever ran
        // before.
        workspace()->close();
        FindInFilesWidget w(services());
        QSignalSpy spy(&w, &FindInFilesWidget::openFolderRequested);
        search(w, "needle");
        QCOMPARE(status(w), QStringLiteral("No workspace open."));
        QCOMPARE(spy.count(), 1);
    }

    // The spaces around a two-letter query are searched; only the check trims them.
    void spacedQueryKeepsItsSpaces()
    {
        UiTestKit kit;
        Folder folder;
        // The three files tell the spaces apart: " ab " is in the first alone, the second has no
        // spaces around the letters, and the third has a line end after them. A trimmed query
        // would give three results.
        folder.write("spaced.txt", "x ab y\n");
        folder.write("joined.txt", "xaby\n");
        folder.write("left.txt", "x ab\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        search(w, " ab ");
        QCOMPARE(waitForResults(w), QStringLiteral("1 result in 1 file"));
        // Case is ignored on the grep side because search() leaves the match case toggle off by
        // default.
        QCOMPARE(treeHits(w, folder.root()), grepHits(folder.root(), " ab ", true));
        // The literal set stands beside the grep check, as two empty sets would also be equal.
        QCOMPARE(treeHits(w, folder.root()), QSet<QString>{"spaced.txt:1"});
    }

    void hitsMatchGrep_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matchCase");
        QTest::newRow("any case") << "needle" << false;
        QTest::newRow("match case") << "Needle" << true;
    }

    void hitsMatchGrep()
    {
        QFETCH(QString, text);
        QFETCH(bool, matchCase);
        UiTestKit kit;
        Folder folder;
        folder.write("a.txt", "needle\nnothing\nNEEDLE again\n");
        folder.write("src/b.cpp", "// Needle\nint x;\n");
        folder.write("src/deep/c.md", "a needle in\nthe Needle\n");
        folder.write("none.txt", "haystack only\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        search(w, text, false, matchCase);
        const QSet<QString> expected = grepHits(folder.root(), text, !matchCase);
        // A grep that could not run would give an empty set, and the comparison would then prove
        // nothing.
        QVERIFY(!expected.isEmpty());
        QSet<QString> files;
        // Cuts "src/b.cpp:1" down to "src/b.cpp"; the set keeps a file with several hits once.
        for (const QString &hit : expected)
            files.insert(hit.section(u':', 0, 0));
        const auto counted = [](qsizetype n, const char *one, const char *many) {
            return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
        };
        QCOMPARE(waitForResults(w), counted(expected.size(), "result", "results") + QStringLiteral(" in ")
                                        + counted(files.size(), "file", "files"));
        QCOMPARE(treeHits(w, folder.root()), expected);
    }

    void treeGroupsByFile()
    {
        UiTestKit kit;
        FindInFilesWidget w(services());
        // The two hits of a.txt are split by one of b.txt, so the tree has to gather them under
        // one row. Files stand in the order of their first hit, and hits keep the order given.
        Access::applyHits(w, {MatchHit{"/ws/a.txt", "a.txt", 3, "first a"},
                              MatchHit{"/ws/b.txt", "b.txt", 42, "only b"},
                              MatchHit{"/ws/a.txt", "a.txt", 9, "second a"}});
        QCOMPARE(status(w), QStringLiteral("3 results in 2 files"));
        QTreeWidget *tree = Access::results(w);
        QCOMPARE(tree->topLevelItemCount(), 2);
        QTreeWidgetItem *a = tree->topLevelItem(0);
        QCOMPARE(a->text(0), QStringLiteral("a.txt"));
        QCOMPARE(a->data(0, Qt::UserRole).toString(), QStringLiteral("/ws/a.txt"));
        QCOMPARE(a->data(0, Qt::UserRole + 1).toInt(), 1);
        QVERIFY(a->isExpanded());
        QCOMPARE(a->childCount(), 2);
        QCOMPARE(a->child(0)->text(0), isolated(QStringLiteral("3: first a")));
        QCOMPARE(a->child(1)->text(0), isolated(QStringLiteral("9: second a")));
        QTreeWidgetItem *b = tree->topLevelItem(1);
        QCOMPARE(b->text(0), QStringLiteral("b.txt"));
        QTreeWidgetItem *hit = b->child(0);
        QCOMPARE(hit->text(0), isolated(QStringLiteral("42: only b")));
        QCOMPARE(hit->toolTip(0), QStringLiteral("only b"));
        QCOMPARE(hit->data(0, Qt::UserRole).toString(), QStringLiteral("/ws/b.txt"));
        QCOMPARE(hit->data(0, Qt::UserRole + 1).toInt(), 42);

        QSignalSpy opened(&w, &FindInFilesWidget::openFileAt);
        tree->setCurrentItem(hit);
        w.onActivated();
        tree->setCurrentItem(b);
        emit tree->itemDoubleClicked(b, 0);
        QCOMPARE(opened.count(), 2);
        QCOMPARE(opened.at(0), (QVariantList{QStringLiteral("/ws/b.txt"), 42}));
        QCOMPARE(opened.at(1), (QVariantList{QStringLiteral("/ws/b.txt"), 1}));
    }

    void replaceToggle()
    {
        UiTestKit kit;
        FindInFilesWidget w(services());
        w.resize(360, 400);
        w.show();
        // isVisible() is true only when the parents are shown as well, and a field gets the focus
        // only in an active window, so the panel has to be a real window here.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(!Access::replaceRow(w)->isVisible());
        Access::replaceToggle(w)->click();
        QVERIFY(Access::replaceRow(w)->isVisible());
        QTRY_VERIFY(Access::replace(w)->hasFocus());
        Access::replaceToggle(w)->click();
        QVERIFY(!Access::replaceRow(w)->isVisible());
        w.focusQuery();
        QTRY_VERIFY(Access::query(w)->hasFocus());
    }

    // The first search is stale before it runs: its predicate stops it, and only the
    // second one's hits reach the tree.
    void staleSearchStops()
    {
        UiTestKit kit;
        Folder folder;
        for (int i = 0; i < 400; ++i)
            folder.write(QStringLiteral("big/d%1/f%2.txt").arg(i % 20).arg(i),
                         QByteArray("filler line\n").repeated(50) + "slowneedle\n");
        folder.write("small.txt", "fastneedle\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        {
            // Both searches queue up behind the held threads, so the first is out of date before
            // its job starts. The end of the block destroys the hold and lets the jobs run.
            PoolHold hold;
            QVERIFY(hold.ok());
            search(w, "slowneedle");
            search(w, "fastneedle");
        }
        QCOMPARE(waitForResults(w), QStringLiteral("1 result in 1 file"));
        QCOMPARE(treeHits(w, folder.root()), QSet<QString>{"small.txt:1"});
        // The dropped job may report after the second one's results are shown, so its count is
        // waited for. The tree is then read again, as a late result would replace it at that
        // moment.
        QTRY_COMPARE(Access::cancelledStale(w), 1);
        QCOMPARE(treeHits(w, folder.root()), QSet<QString>{"small.txt:1"});
    }

    void closedWorkspaceFails()
    {
        UiTestKit kit;
        Folder folder;
        folder.write("a.txt", "needle\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        {
            PoolHold hold;
            QVERIFY(hold.ok());
            search(w, "needle");
            // Shows that the panel's own workspace check has passed and the job is queued. Closing
            // the workspace now makes the job itself fail, with another message than a search
            // begun without a workspace.
            QCOMPARE(status(w), QStringLiteral("Searching…"));
            workspace()->close();
        }
        QCOMPARE(waitForResults(w), QStringLiteral("Search failed: Open a workspace first"));
        QCOMPARE(Access::results(w)->topLevelItemCount(), 0);
    }


    // The same search run again shows the same files and lines, in path order, however the
    // search's threads found them.
    void cappedSearchSameEveryRun()
    {
        UiTestKit kit;
        Folder folder;
        const QList<CappedSearchCorpus::Hit> all = CappedSearchCorpus::write(
            [&](const QString &path, const QByteArray &bytes) { folder.write(path, bytes); });
        QVERIFY(folder.open());
        // The first 200 keys in the corpus order are expected, the same limit that
        // cutShortSaysSo() meets.
        const QStringList expected = CappedSearchCorpus::keys(all, 200);
        FindInFilesWidget w(services());
        for (int run = 0; run < 5; ++run) {
            search(w, "needle");
            // search() puts "Searching…" in the status before it returns, so this waits for the
            // new run and does not read the last run's text.
            QVERIFY(waitForResults(w).endsWith(QStringLiteral("(more results not shown)")));
            // Rows go into a list and not through treeHits(), whose set would lose the order under
            // test.
            QStringList rows;
            QTreeWidget *tree = Access::results(w);
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem *file = tree->topLevelItem(i);
                for (int j = 0; j < file->childCount(); ++j) {
                    QTreeWidgetItem *hit = file->child(j);
                    rows << QDir(folder.root()).relativeFilePath(hit->data(0, Qt::UserRole).toString())
                                + QLatin1Char(':') + hit->data(0, Qt::UserRole + 1).toString();
                }
            }
            QCOMPARE(rows, expected);
        }
    }

    void cutShortSaysSo()
    {
        UiTestKit kit;
        Folder folder;
        // 250 matching lines in one file pass the limit of 200 rows, so 50 of them are not shown.
        folder.write("many.txt", QByteArray("needle\n").repeated(250));
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        search(w, "needle");
        QCOMPARE(waitForResults(w), QStringLiteral("200 results in 1 file (more results not shown)"));
    }

    // Files the search leaves out for their size are counted in the summary, not kept quiet.
    void skippedLargeFilesAreSaid()
    {
        UiTestKit kit;
        Folder folder;
        folder.write("small.txt", "needle\n");
        // The line has 21 bytes: 2097152 / 21 + 1 gives 99865 lines, or 2097165 bytes, just over 2
        // MB and far above the 512 KB limit named in the summary.
        folder.write("huge.log", QByteArray("needle and more text\n").repeated(2 * 1024 * 1024 / 21 + 1));
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        search(w, "needle");
        const QString shown = waitForResults(w);
        QVERIFY2(shown.startsWith(QStringLiteral("1 result in 1 file · ")), qPrintable(shown));
        // Uses the panel's own translation call with a count of 1, so the expected ending has the
        // same form as the shown one.
        QVERIFY2(shown.endsWith(FindInFilesWidget::tr("%n file(s) over %1 KB not searched", nullptr, 1).arg(512)),
                 qPrintable(shown));
    }

    void extraFolderHitOpensItsFile()
    {
        UiTestKit kit;
        Folder folder;
        // Never opened as the workspace, so its destructor finds another root and leaves the
        // workspace open for `folder`.
        Folder extra;
        folder.write("main.txt", "needle here\n");
        extra.write("sub/x.txt", "one\nneedle there\n");
        QVERIFY(folder.open());
        QString error;
        QVERIFY2(workspace()->addExtraFolder(extra.root(), &error), qPrintable(error));
        FindInFilesWidget w(services());
        QSignalSpy opened(&w, &FindInFilesWidget::openFileAt);
        search(w, "needle");
        QCOMPARE(waitForResults(w), QStringLiteral("2 results in 2 files"));
        QTreeWidget *tree = Access::results(w);
        QTreeWidgetItem *extraRow = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            // The row is found by its label's prefix, so the test does not depend on where extra
            // folders stand in the tree. The label is for display; the path in UserRole is the
            // real one.
            if (tree->topLevelItem(i)->text(0).startsWith(QLatin1String("@extra/")))
                extraRow = tree->topLevelItem(i);
        }
        QVERIFY(extraRow);
        QCOMPARE(extraRow->data(0, Qt::UserRole).toString(), extra.path("sub/x.txt"));
        tree->setCurrentItem(extraRow->child(0));
        w.onActivated();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0), (QVariantList{extra.path("sub/x.txt"), 2}));
        // The workspace service is shared, so the extra folder is taken out before its directory
        // is deleted.
        workspace()->replaceExtraFolders({});
    }
};

VORLIX_UI_TEST_MAIN(TestFindInFiles)

#include "tst_findinfiles.moc"
