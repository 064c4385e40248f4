// Two files of one folder whose names differ only by a character that draws nothing or only a
// blank: the window shows them differently in the explorer, the tab titles, the editor's path
// line, the search results and Source Control; the explorer keeps the name itself to edit.

#include "app/VorlixApp.h"
#include "../editor/ExplorerTestKit.h"
#include "../scm/ScmTestKit.h"
#include "WindowTestKit.h"

#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/FileNameBytes.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTabWidget>

namespace {

// The text of the tab that shows `path`.
QString tabTextOf(EditorArea *area, const QString &path)
{
    // Tabs are matched by the page id made from the path, not by their title, since the title is
    // what the tests check. All groups are searched, and an empty string means that no tab shows
    // the file.
    const QString pageId = EditorArea::filePageId(path);
    for (EditorTabWidget *group : area->allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            if (group->widget(i)->property("pageId").toString() == pageId)
                return group->tabText(i);
        }
    }
    return QString();
}

// Finds the page as tabTextOf does, then reads the label inside it. A missing tab or label gives
// an empty string, which fails the caller's comparison instead of dereferencing null.
QString pathLineOf(EditorArea *area, const QString &path)
{
    const QString pageId = EditorArea::filePageId(path);
    for (EditorTabWidget *group : area->allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            if (group->widget(i)->property("pageId").toString() != pageId)
                continue;
            auto *label = group->widget(i)->findChild<QLabel *>(QStringLiteral("fileEditorPath"));
            return label ? label->text() : QString();
        }
    }
    return QString();
}

// The name a Source Control row shows for `relative`.
QString scmNameOf(const SourceControlWidget &scm, const QString &relative)
{
    // Rows are looked up by the shown form of the path, so the raw relative path is converted
    // first. A row that is not there yet gives an empty string, which lets the caller poll until
    // it appears.
    QWidget *row = ScmTestKit::rowFor(scm, FileNameBytes::shownPath(relative));
    auto *name = row ? row->findChild<QLabel *>(QStringLiteral("scmFileName")) : nullptr;
    return name ? name->text() : QString();
}

} // namespace

class TestDisplayNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to succeed before the data rows create their repositories.
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
    }

    void twinsLookDifferent_data()
    {
        QTest::addColumn<QString>("twin");
        QTest::addColumn<QString>("shown");
        // The doubled backslash stands for one real backslash, so the expected name holds six
        // visible characters in place of the hidden one. The rows put it at the start and at the
        // end; the last uses an ordinary blank, which is easy to miss only because nothing follows
        // it.
        QTest::newRow("BOM") << QString(QChar(0xFEFF)) + "victim.txt" << "\\uFEFFvictim.txt";
        QTest::newRow("zero-width space") << QString(QChar(0x200B)) + "victim.txt" << "\\u200Bvictim.txt";
        QTest::newRow("no-break space") << "victim.txt" + QString(QChar(0x00A0)) << "victim.txt\\u00A0";
        QTest::newRow("trailing blank") << "victim.txt " << "victim.txt\\u0020";
    }

    void twinsLookDifferent()
    {
        QFETCH(QString, twin);
        QFETCH(QString, shown);
        const QString plain = QStringLiteral("victim.txt");
        QTemporaryDir temp;
        UiTestKit kit;
        // Both preferences are stored before the folder is opened and the window built, so they
        // are in force from the start.
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        UiTestKit::settings()->setPreference(QStringLiteral("worktree_cleanup_interval_hours"), 0);
        const QString dir = ScmTestKit::folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        const QString plainPath = dir + u'/' + plain;
        const QString twinPath = dir + u'/' + twin;
        QVERIFY(ScmTestKit::writeFile(plainPath, "the plain one\n"));
        QVERIFY(ScmTestKit::writeFile(twinPath, "the twin\n"));
        // Locals are destroyed in reverse order: first the window, then this guard closes the
        // workspace, and the temporary folder goes last. Being a guard, it also runs when a failed
        // check returns early.
        const auto closing = qScopeGuard([] { ScmTestKit::closeWorkspace(); });
        QVERIFY(ScmTestKit::open(dir));

        UiTestKit::settings()->setActiveActivity(AppSettings::Explorer);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1200, 760);
        QVERIFY(WindowTestKit::showActive(window));
        auto *area = window.findChild<EditorArea *>();

        // The explorer's model: the twin's row reads differently; the name itself is kept.
        ExplorerTestKit::Parts explorer(window.findChild<FileExplorerWidget *>());
        QVERIFY(explorer.waitListed(dir));
        // The row is polled for before its index is taken, because the model fills in while events
        // are processed.
        QTRY_VERIFY(explorer.rowOf(twinPath).isValid());
        const QModelIndex plainRow = explorer.rowOf(plainPath);
        const QModelIndex twinRow = explorer.rowOf(twinPath);
        QCOMPARE(plainRow.data(Qt::DisplayRole).toString(), plain);
        QCOMPARE(twinRow.data(Qt::DisplayRole).toString(), shown);
        // The edit role must give the raw name: a rename that started from the escaped text would
        // write the backslash sequence into the file's name.
        QCOMPARE(twinRow.data(Qt::EditRole).toString(), twin);

        // The tabs and the path line above each editor.
        area->openFile(plainPath);
        area->openFile(twinPath);
        // The twin is opened last and so is the current file. Comparing full paths shows that it
        // got a page of its own and did not reuse that of the plain file.
        QCOMPARE(area->currentFilePath(), twinPath);
        QCOMPARE(tabTextOf(area, plainPath), plain);
        QCOMPARE(tabTextOf(area, twinPath), shown);
        // Only the end is compared, as the part before it depends on the temporary folder.
        QVERIFY(pathLineOf(area, twinPath).endsWith(u'/' + shown));
        QVERIFY(pathLineOf(area, plainPath).endsWith(u'/' + plain));
        auto *editor = qobject_cast<FileEditorWidget *>(area->activeTabs()->currentWidget());
        QVERIFY(editor);
        // The contents differ between the two files, so this shows that the twin itself was loaded
        // and not its lookalike.
        QTRY_COMPARE_WITH_TIMEOUT(editor->documentText(), QStringLiteral("the twin\n"), 10000);

        // The search lists both files, each under its own name.
        window.focusSearch();
        FindInFilesWidget *find = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((find = window.findChild<FindInFilesWidget *>()) && find->isVisible(), 10000);
        auto *query = find->findChild<QLineEdit *>(QStringLiteral("findQuery"));
        auto *results = find->findChild<QTreeWidget *>(QStringLiteral("findResults"));
        QVERIFY(query && results);
        // The word occurs in both files, in "the plain one" and in "the twin", so the search must
        // give two top-level entries.
        query->setText(QStringLiteral("the"));
        QTest::keyClick(query, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(results->topLevelItemCount(), 2, 20000);
        QStringList listed;
        for (int i = 0; i < results->topLevelItemCount(); ++i)
            listed << results->topLevelItem(i)->text(0);
        // Both lists are sorted because the order of the results is not part of the check.
        listed.sort();
        QStringList wanted{plain, shown};
        wanted.sort();
        QCOMPARE(listed, wanted);

        // Source Control: both untracked rows, each under its own name.
        window.focusScm();
        SourceControlWidget *scm = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((scm = window.findChild<SourceControlWidget *>()) && scm->isVisible(), 10000);
        // The status is read in the background, so the twin's row is awaited here; the names are
        // then compared without further waiting.
        QTRY_VERIFY_WITH_TIMEOUT(!scmNameOf(*scm, twin).isEmpty(), ScmTestKit::kSettleMs);
        QCOMPARE(scmNameOf(*scm, twin), shown);
        QCOMPARE(scmNameOf(*scm, plain), plain);
    }
};

VORLIX_UI_TEST_MAIN(TestDisplayNames)

#include "tst_display_names.moc"
