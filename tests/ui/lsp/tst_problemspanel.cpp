// The Problems panel: rows built from diagnostics, its empty states and their language, and
// activation; then the whole window over the application's language-server manager with the
// real clangd, from an opened file with an error to the editor at that error.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "UiTestKit.h"

#include "../editor/AreaTestKit.h"

#include "lsp/LspManager.h"
#include "ui/editor/EditorArea.h"
#include "ui/lsp/ProblemsPanel.h"
#include "ui/workbench/MainWindow.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QStyle>
#include <QTranslator>

using namespace AreaTestKit;
using namespace EditorTestKit;

namespace {

// Without an absolute path one is made from the relative one: "src/a.cpp" becomes "/w/src/a.cpp".
// With both empty the result is still "/w/", so a test that needs no path at all must clear the
// field itself.
LspDiagnostic diagnostic(int severity, const QString &relative, int line, const QString &message,
                         int column = 1, const QString &absolute = QString())
{
    LspDiagnostic d;
    d.severity = severity;
    d.relativePath = relative;
    d.absolutePath = absolute.isEmpty() ? QStringLiteral("/w/") + relative : absolute;
    d.line = line;
    d.column = column;
    d.message = message;
    return d;
}

// Finds the list by its object name and returns null if there is none. The panel keeps ownership.
QListWidget *listOf(ProblemsPanel &panel)
{
    return panel.findChild<QListWidget *>(QStringLiteral("problemsList"));
}

// The two muted labels: the status line sits in the header, the empty-state text beside the list.
QLabel *emptyLabelOf(ProblemsPanel &panel)
{
    // Both labels share one object name. Only the empty-state label is a direct child of the
    // panel, so the search must not go deeper.
    for (QLabel *label : panel.findChildren<QLabel *>(QStringLiteral("mutedLabel"), Qt::FindDirectChildrenOnly))
        return label;
    return nullptr;
}

QLabel *statusLabelOf(ProblemsPanel &panel)
{
    // This search covers the whole tree and so meets both labels; the one whose parent is not the
    // panel itself is the status line.
    for (QLabel *label : panel.findChildren<QLabel *>(QStringLiteral("mutedLabel")))
        if (label->parentWidget() != &panel)
            return label;
    return nullptr;
}

// Marks every text of the panel, as a language other than English would change it.
class MarkingTranslator : public QTranslator
{
public:
    // "No diagnostics yet." comes out as "[No diagnostics yet.]". For other contexts a null string
    // tells Qt that there is no translation here, so their text stays as it was.
    QString translate(const char *context, const char *sourceText, const char * = nullptr,
                      int = -1) const override
    {
        if (qstrcmp(context, "ProblemsPanel") != 0)
            return QString();
        return QStringLiteral("[") + QString::fromUtf8(sourceText) + QStringLiteral("]");
    }
    // No translation file is loaded, so the base class would report itself empty and
    // installTranslator() would return false.
    bool isEmpty() const override { return false; }
};

} // namespace

// All tests but the last hand made-up diagnostics straight to a panel, without a server. Each test
// declares its UiTestKit before its widgets, so the kit is destroyed after them.
class TestProblemsPanel : public QObject
{
    Q_OBJECT
private slots:
    void structure()
    {
        UiTestKit kit;
        ProblemsPanel panel;
        QCOMPARE(panel.objectName(), QStringLiteral("problemsPanel"));
        QVERIFY(listOf(panel));
        // Lets the view measure one row and use that height for all, which keeps long lists quick.
        // It holds only while each row is a single line of text.
        QVERIFY(listOf(panel)->uniformItemSizes());
        QVERIFY(statusLabelOf(panel));
        QVERIFY(emptyLabelOf(panel));
        QVERIFY(statusLabelOf(panel)->wordWrap());
        QCOMPARE(emptyLabelOf(panel)->margin(), 8);
        panel.setStatusText(QStringLiteral("LSP ready: clangd"));
        QCOMPARE(statusLabelOf(panel)->text(), QStringLiteral("LSP ready: clangd"));
    }

    void rows_data()
    {
        // The expected text is the severity word, two spaces, path and line joined by a colon, two
        // spaces, then the message.
        QTest::addColumn<LspDiagnostic>("given");
        QTest::addColumn<QString>("text");

        // Two different halves show which end is kept: the first 160 characters are all 150 a's
        // and then 10 b's.
        const QString long300 = QString(150, QLatin1Char('a')) + QString(150, QLatin1Char('b'));
        QTest::newRow("warning at line 12")
            << diagnostic(2, "src/a.cpp", 12, "expected ';'") << "Warning  src/a.cpp:12  expected ';'";
        QTest::newRow("severity 1") << diagnostic(1, "a.cpp", 1, "m") << "Error  a.cpp:1  m";
        QTest::newRow("severity 3") << diagnostic(3, "a.cpp", 1, "m") << "Info  a.cpp:1  m";
        QTest::newRow("severity 4") << diagnostic(4, "a.cpp", 1, "m") << "Hint  a.cpp:1  m";
        // Severities just outside 1 to 4, on either side, fall back to "Note".
        QTest::newRow("severity 0") << diagnostic(0, "a.cpp", 1, "m") << "Note  a.cpp:1  m";
        QTest::newRow("severity 5") << diagnostic(5, "a.cpp", 1, "m") << "Note  a.cpp:1  m";
        QTest::newRow("no relative path shows the file name")
            << diagnostic(1, QString(), 4, "m", 2, "/elsewhere/deep/z.cpp") << "Error  z.cpp:4  m";
        QTest::newRow("300 characters show 160")
            << diagnostic(1, "a.cpp", 1, long300) << "Error  a.cpp:1  " + long300.left(160);
        // Space at both ends disappears and each inner run, whether of newlines, tabs or blanks,
        // shrinks to one space, so the row stays on one line.
        QTest::newRow("line breaks and runs of space become one space")
            << diagnostic(1, "a.cpp", 9, "  first line\n\n   second\tline\r\n ")
            << "Error  a.cpp:9  first line second line";
    }

    void rows()
    {
        QFETCH(LspDiagnostic, given);
        QFETCH(QString, text);
        UiTestKit kit;
        ProblemsPanel panel;
        panel.setDiagnostics({given});
        QListWidget *list = listOf(panel);
        QCOMPARE(list->count(), 1);
        const QListWidgetItem *item = list->item(0);
        QCOMPARE(item->text(), text);
        // The numbers are Qt item roles. 256 is Qt::UserRole, the first one free for application
        // data, and here it starts the three values that activation needs: absolute path, line and
        // column.
        QCOMPARE(item->data(256).toString(), given.absolutePath);
        QCOMPARE(item->data(257).toInt(), given.line);
        QCOMPARE(item->data(258).toInt(), given.column);
        // Role 3 is the tooltip. It carries the message as given, so text that the row cuts or
        // folds can still be read in full.
        QCOMPARE(item->data(3).toString(), given.message);
    }

    void keepsTheGivenOrderAndClearsOncePerList()
    {
        UiTestKit kit;
        ProblemsPanel panel;
        QListWidget *list = listOf(panel);
        // Clearing a QListWidget resets its model, so the number of resets tells how often the
        // list was cleared.
        QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
        QList<LspDiagnostic> many;
        for (int i = 0; i < 600; ++i)
            many << diagnostic(i % 2 ? 1 : 2, QStringLiteral("f%1.cpp").arg(599 - i), 600 - i, "m");
        panel.setDiagnostics(many);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(list->count(), 600);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Warning  f599.cpp:600  m"));
        QCOMPARE(list->item(599)->text(), QStringLiteral("Error  f0.cpp:1  m"));
        // A shorter list replaces the old rows; appending would give 602.
        panel.setDiagnostics(many.mid(0, 2));
        QCOMPARE(resets.count(), 2);
        QCOMPARE(list->count(), 2);
    }

    void emptyStates()
    {
        UiTestKit kit;
        ProblemsPanel panel;
        panel.resize(600, 200);
        // A child widget counts as visible only once its window is shown, so the visibility checks
        // below need this.
        panel.show();
        QLabel *empty = emptyLabelOf(panel);
        QListWidget *list = listOf(panel);
        // Before any list has arrived the text says that nothing is known yet.
        QCOMPARE(empty->text(), QStringLiteral("No diagnostics yet."));
        QVERIFY(empty->isVisible());

        // An empty list is an answer too: the text changes from "nothing yet" to "no problems".
        panel.setDiagnostics({});
        QCOMPARE(empty->text(), QStringLiteral("No problems reported for open files."));
        QVERIFY(empty->isVisible());
        QCOMPARE(list->count(), 0);

        panel.setDiagnostics({diagnostic(1, "a.cpp", 1, "m")});
        // The label gives way as soon as there is a row, and returns below when the list is
        // emptied again.
        QVERIFY(!empty->isVisible());
        QCOMPARE(list->count(), 1);

        panel.setDiagnostics({});
        QVERIFY(empty->isVisible());
        QCOMPARE(list->count(), 0);
    }

    void languageChange_data()
    {
        QTest::addColumn<bool>("listFirst");
        QTest::addColumn<QString>("afterRetranslate");
        QTest::addColumn<QString>("afterNextList");
        // The first text is the only one that retranslateUi() renews. Once a list has come, the
        // text on show is left alone and the new language appears with the next list.
        QTest::newRow("before any list the first text follows")
            << false << "[No diagnostics yet.]" << "[No problems reported for open files.]";
        QTest::newRow("after a list the text stays until the next list")
            << true << "No problems reported for open files." << "[No problems reported for open files.]";
    }

    void languageChange()
    {
        QFETCH(bool, listFirst);
        QFETCH(QString, afterRetranslate);
        QFETCH(QString, afterNextList);
        UiTestKit kit;
        ProblemsPanel panel;
        if (listFirst)
            panel.setDiagnostics({});
        // Installed only after the panel has set its texts, so what is on show at this point is
        // still plain English.
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        panel.retranslateUi();
        QCOMPARE(emptyLabelOf(panel)->text(), afterRetranslate);
        panel.setDiagnostics({});
        QCOMPARE(emptyLabelOf(panel)->text(), afterNextList);
        QCoreApplication::removeTranslator(&translator);
        // Severity words stay as the servers' words.
        panel.setDiagnostics({diagnostic(2, "a.cpp", 1, "m")});
        QCOMPARE(listOf(panel)->item(0)->text(), QStringLiteral("Warning  a.cpp:1  m"));
    }

    void activation_data()
    {
        QTest::addColumn<LspDiagnostic>("given");
        // Path, line and column, in the order in which the signal passes them.
        QTest::addColumn<QVariantList>("expected"); // empty: nothing is emitted
        QTest::newRow("relative path given")
            << diagnostic(1, "src/a.cpp", 12, "m", 4) << QVariantList{"/w/src/a.cpp", 12, 4};
        QTest::newRow("no relative path still passes the absolute one")
            << diagnostic(2, QString(), 3, "m", 7, "/elsewhere/z.cpp") << QVariantList{"/elsewhere/z.cpp", 3, 7};
        // The helper has filled in "/w/" here, which would count as a path, so it is cleared by
        // hand.
        LspDiagnostic pathless = diagnostic(1, QString(), 1, "m");
        pathless.absolutePath.clear();
        QTest::newRow("no path emits nothing") << pathless << QVariantList();
    }

    void activation()
    {
        QFETCH(LspDiagnostic, given);
        QFETCH(QVariantList, expected);
        UiTestKit kit;
        ProblemsPanel panel;
        panel.resize(600, 200);
        panel.show();
        QVERIFY(UiTestKit::waitExposed(&panel));
        // The row under test comes second, behind one with another path, so a panel that opened
        // the first row instead of the current one would fail.
        panel.setDiagnostics({diagnostic(1, "first.cpp", 1, "m"), given});
        QListWidget *list = listOf(panel);
        QSignalSpy open(&panel, &ProblemsPanel::openDiagnosticRequested);
        list->setCurrentRow(1);
        panel.focusList();
        // Return goes to the list itself, which activates its current row.
        QTest::keyClick(list, Qt::Key_Return);
        if (expected.isEmpty()) {
            QCOMPARE(open.count(), 0);
        } else {
            QCOMPARE(open.count(), 1);
            // A spy entry is the list of signal arguments, so one comparison covers path, line and
            // column.
            QCOMPARE(open.at(0), expected);
        }
    }

    void focusListTakesTheFocus()
    {
        UiTestKit kit;
        QWidget window;
        auto *other = new QLabel(&window);
        // A QLabel takes no focus by default. It needs a policy here so that the focus starts
        // somewhere other than the list.
        other->setFocusPolicy(Qt::StrongFocus);
        auto *panel = new ProblemsPanel(&window);
        panel->move(0, 40);
        window.resize(600, 300);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        window.activateWindow();
        other->setFocus();
        panel->focusList();
        // The window system may activate the window a little later, and until then the application
        // has no focus widget, so the check is retried.
        QTRY_COMPARE(QApplication::focusWidget(), listOf(*panel));
    }

    // The window over the application's manager and the real clangd: the error of an opened
    // file shows in the Problems tab, and a double-click on it opens one page at its place.
    void windowWithClangd()
    {
        if (LspManager::findProgram(QStringLiteral("clangd")).isEmpty())
            QSKIP("clangd is not available");
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        const QString path =
            ws.write(QStringLiteral("src/main.cpp"), "int main()\n{\n    return missing_name;\n}\n");
        // A compilation database with one entry tells clangd how to compile the file. Giving the
        // arguments as an array avoids any shell quoting of the path.
        const QJsonArray commands{QJsonObject{
            {"directory", ws.root()},
            {"file", path},
            {"arguments", QJsonArray{"c++", "-std=c++17", "-c", path}}}};
        ws.write(QStringLiteral("compile_commands.json"), QJsonDocument(commands).toJson());
        LspManager *lsp = UiTestKit::app()->lspManager();
        // Restarted only after both files are written, so the new server finds the source and its
        // compile command in place.
        lsp->restartForWorkspace();
        // Starting a server takes time. The file is opened only once a client is ready for it, and
        // on a timeout the manager's status text is the failure message.
        QVERIFY2(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(path); }, 20000),
                 qPrintable(lsp->statusText()));
        {
            MainWindow window(VorlixApp::instance()->windowServices());
            window.resize(1280, 800);
            window.show();
            QVERIFY(UiTestKit::waitExposed(&window));
            window.focusProblems();
            auto *editors = window.findChild<EditorArea *>();
            editors->openFile(path);

            auto *panel = window.findChild<ProblemsPanel *>();
            QListWidget *list = listOf(*panel);
            // Only the start of the row is fixed, since the wording after it belongs to clangd.
            const QString row = QStringLiteral("Error  src/main.cpp:3  ");
            // Looks through the current rows on each call, because the list is refilled whenever
            // diagnostics arrive. It returns -1 while the row is absent, which keeps the wait
            // going.
            const auto rowIndex = [&] {
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i)->text().startsWith(row))
                        return i;
                return -1;
            };
            QVERIFY2(QTest::qWaitFor([&] { return rowIndex() >= 0; }, 30000), qPrintable(lsp->statusText()));
            QListWidgetItem *item = list->item(rowIndex());
            QVERIFY2(item->text().contains(QStringLiteral("missing_name")), qPrintable(item->text()));
            QCOMPARE(item->data(256).toString(), path);
            QCOMPARE(item->data(258).toInt(), 12);
            // The panel's header shows the manager's own status text unchanged.
            QCOMPARE(statusLabelOf(*panel)->text(), lsp->statusText());

            // Another page in front, so the double-click has to bring the file back.
            editors->openWelcome();
            // The welcome page has no file, so an empty path proves that the source file is no
            // longer in front.
            QVERIFY(editors->currentFilePath().isEmpty());
            QSignalSpy requests(panel, &ProblemsPanel::openDiagnosticRequested);
            // The row must be scrolled into view before its place is taken. visualItemRect()
            // answers in viewport coordinates, which is why the clicks go to the viewport and not
            // to the list.
            list->scrollToItem(item);
            const QPoint centre = list->visualItemRect(item).center();
            // A press first, as a real double click begins. The style activates rows on a
            // double click, so the row asks once for the activation and once for the double
            // click itself.
            QVERIFY(!list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, list));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
            // A single click only selects the row and must not open anything.
            QCOMPARE(requests.count(), 0);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
            QCOMPARE(requests.count(), 2);
            // Both requests must name the same place, so that handling the second changes nothing.
            for (const QList<QVariant> &request : std::as_const(requests))
                QCOMPARE(request, (QVariantList{path, 3, 12}));

            QTRY_COMPARE(editors->currentFilePath(), path);
            // Counts the page id of the file over all tab groups. Two requests were sent and the
            // file was already open, yet there must be exactly one page.
            int pages = 0;
            for (EditorTabWidget *tabs : editors->allGroups())
                pages += int(ids(tabs).count(EditorArea::filePageId(path)));
            QCOMPARE(pages, 1);
            auto *editor = qobject_cast<FileEditorWidget *>(
                editors->locatePage(EditorArea::filePageId(path)).widget());
            QVERIFY(editor);
            // The cursor can be judged only when the text has been loaded.
            QVERIFY(waitLoaded(editor));
            int line = 0;
            int column = 0;
            // The comma first has the editor fill in line and column and then compares them, so
            // each retry reads the cursor afresh. The extra parentheses keep the whole expression
            // one macro argument.
            QTRY_VERIFY((editor->cursorLineColumn(&line, &column), line == 3 && column == 12));
        }
        // The manager belongs to the application and outlives the window. The inner block has
        // already destroyed the window, so the server stops after its user is gone.
        lsp->shutdown();
    }
};

VORLIX_UI_TEST_MAIN(TestProblemsPanel)
#include "tst_problemspanel.moc"
