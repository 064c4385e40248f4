// A file whose name is not UTF-8, used in the window with real input: `caf\xe9.txt` beside
// `caf\uFFFD.txt` (the UTF-8 spelling of what the first shows as). A double click in the
// explorer opens the file itself, a workspace search for a word it holds lists it (and a
// double click on the hit opens it), and the + of its row in Source Control stages that file
// alone.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "../editor/ExplorerTestKit.h"
#include "../scm/ScmTestKit.h"
#include "WindowTestKit.h"
#include "X11TestKit.h"

#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/scm/ScmTexts.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/FileNameBytes.h"

#include <QCursor>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <fcntl.h>
#include <unistd.h>

using X11TestKit::clickOnScreen;
using X11TestKit::xdotool;

namespace {

bool moveTo(const QPoint &global)
{
    if (QCursor::pos() == global)
        return true; // a synced move onto the pointer's place waits for ever
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                    QString::number(global.y())});
}

bool clickCentre(QWidget *widget, int count = 1)
{
    return clickOnScreen(widget->mapToGlobal(widget->rect().center()), count);
}

bool put(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

QToolButton *activityButton(MainWindow &window, const QString &text)
{
    for (QToolButton *button : window.findChild<ActivityBar *>()->findChildren<QToolButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

FileEditorWidget *currentEditor(EditorArea *area)
{
    QTabWidget *tabs = area->activeTabs();
    return tabs ? qobject_cast<FileEditorWidget *>(tabs->currentWidget()) : nullptr;
}

} // namespace

class TestRawNamesX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!UiTestKit::requireX11())
            return;
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
    }

    void openSearchAndStage()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir temp;
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        UiTestKit::settings()->setPreference(QStringLiteral("worktree_cleanup_interval_hours"), 0);
        const QString dir = ScmTestKit::folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        const QByteArray root = QFile::encodeName(dir);
        const QByteArray rawBytes = root + "/caf\xe9.txt";
        const QByteArray twinBytes = root + "/caf\xef\xbf\xbd.txt";
        QVERIFY(put(rawBytes, "caf quixotic line\n"));
        QVERIFY(put(twinBytes, "the twin\n"));
        const auto removal = qScopeGuard([&] {
            ScmTestKit::closeWorkspace();
            ::unlink(rawBytes.constData());
            ::unlink(twinBytes.constData());
        });
        const QString raw = FileNameBytes::decode(rawBytes);
        QVERIFY(ScmTestKit::open(dir));

        UiTestKit::settings()->setActiveActivity(AppSettings::Explorer);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1200, 760);
        QVERIFY(WindowTestKit::showActive(window));
        auto *area = window.findChild<EditorArea *>();
        QVERIFY(area);

        // The explorer: a double click on the row opens the file itself.
        ExplorerTestKit::Parts explorer(window.findChild<FileExplorerWidget *>());
        QVERIFY(explorer.explorer);
        QVERIFY(explorer.waitListed(dir));
        QTRY_VERIFY_WITH_TIMEOUT(explorer.tree()->visualRect(explorer.rowOf(raw)).isValid(), 10000);
        ExplorerTreeView *tree = explorer.tree();
        QVERIFY(clickOnScreen(tree->viewport()->mapToGlobal(tree->visualRect(explorer.rowOf(raw)).center()), 2));
        QTRY_COMPARE_WITH_TIMEOUT(area->currentPageId(), EditorArea::filePageId(raw), 10000);
        FileEditorWidget *page = currentEditor(area);
        QVERIFY(page);
        QVERIFY(EditorTestKit::waitLoaded(page));
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), QStringLiteral("caf quixotic line\n"), 10000);
        QVERIFY(area->closeAllTabs());

        // The search: the word typed and Enter pressed lists the file; its hit opens it.
        QToolButton *search = activityButton(window, QStringLiteral("Search"));
        QVERIFY(search);
        QVERIFY(clickCentre(search));
        // Views are made when first shown.
        FindInFilesWidget *find = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((find = window.findChild<FindInFilesWidget *>()) && find->isVisible(), 10000);
        auto *query = find->findChild<QLineEdit *>(QStringLiteral("findQuery"));
        QVERIFY(clickCentre(query));
        QTRY_VERIFY_WITH_TIMEOUT(query->hasFocus(), 10000);
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("quixotic")}));
        QTRY_COMPARE_WITH_TIMEOUT(query->text(), QStringLiteral("quixotic"), 10000);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        auto *results = find->findChild<QTreeWidget *>(QStringLiteral("findResults"));
        QTRY_COMPARE_WITH_TIMEOUT(results->topLevelItemCount(), 1, 20000);
        QTreeWidgetItem *file = results->topLevelItem(0);
        QCOMPARE(file->data(0, Qt::UserRole).toString(), raw);
        QCOMPARE(file->text(0), FileNameBytes::display(QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt")));
        QTRY_COMPARE_WITH_TIMEOUT(file->childCount(), 1, 10000);
        const QRect hit = results->visualItemRect(file->child(0));
        QVERIFY(clickOnScreen(results->viewport()->mapToGlobal(hit.center()), 2));
        QTRY_COMPARE_WITH_TIMEOUT(area->currentPageId(), EditorArea::filePageId(raw), 10000);

        // Source Control: the + of its row stages that file. The twin shows as the same text, so
        // it goes first: the one row left is the entry that holds the byte.
        QCOMPARE(::unlink(twinBytes.constData()), 0);
        QToolButton *git = activityButton(window, QStringLiteral("Git"));
        QVERIFY(git);
        QVERIFY(clickCentre(git));
        SourceControlWidget *scm = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((scm = window.findChild<SourceControlWidget *>()) && scm->isVisible(), 10000);
        const QString shown = FileNameBytes::display(QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt"));
        QTRY_VERIFY_WITH_TIMEOUT(ScmTestKit::listedUnder(*scm, shown, QStringLiteral("Changes")), ScmTestKit::kSettleMs);
        QTRY_COMPARE_WITH_TIMEOUT(ScmTestKit::Access::snapshot(*scm).untracked.size(), 1, ScmTestKit::kSettleMs);
        QWidget *row = ScmTestKit::rowFor(*scm, shown);
        QVERIFY(row);
        QVERIFY(moveTo(row->mapToGlobal(row->rect().center())));
        QToolButton *stage = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (QToolButton *button : row->findChildren<QToolButton *>(QStringLiteral("scmRowAction"))) {
                if (button->toolTip() == ScmTexts::stage() && button->isVisible())
                    stage = button;
            }
            return stage != nullptr;
        }(), 10000);
        QVERIFY(clickCentre(stage));
        // The index holds the repository's first file and this one, by its own bytes.
        const QByteArray staged = QByteArray("README\0caf\xe9.txt\0", 16);
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::GitTestRepo::git(dir, {"ls-files", "-z"}).out, staged,
                                  ScmTestKit::kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(ScmTestKit::listedUnder(*scm, shown, QStringLiteral("Staged changes")), ScmTestKit::kSettleMs);
    }
};

VORLIX_UI_TEST_MAIN(TestRawNamesX11)

#include "tst_raw_names_x11.moc"
