/*
 * Checks how BottomPanel collects lines for its Output, Logs and Remote consoles, counts the
 * unread ones and lists problems. Appending updates the counts at once, while the text reaches the
 * console later from the event loop, so text checks wait with QTRY_COMPARE and count checks do
 * not. The tabs are built on first show or by ensureBuilt(), and whatever arrived earlier has to
 * appear in them then. Each test works on its own panel, and many never show it, because hidden
 * lines are the ones that count as unread.
 */
#include "UiTestKit.h"

#include "ui/workbench/BottomPanel.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

namespace {

QTabWidget *tabs(BottomPanel &panel)
{
    // The tabs build on first show; a test that looks before showing builds them first.
    panel.ensureBuilt();
    return panel.findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
}

// The BottomPanel enumerators double as tab indexes. The cast gives null for a page that is not a
// QPlainTextEdit, so callers pass Output, Logs or Remote.
QPlainTextEdit *console(BottomPanel &panel, int tab)
{
    return qobject_cast<QPlainTextEdit *>(tabs(panel)->widget(tab));
}

QStringList lines(const QPlainTextEdit *edit)
{
    QStringList result;
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
        result << block.text();
    // An empty QTextDocument still holds one empty block, so a list of one empty string is read as
    // no lines. A console holding a single blank line would look the same.
    if (result == QStringList{QString()})
        return {};
    return result;
}

} // namespace

class TestBottomPanel : public QObject
{
    Q_OBJECT
private slots:
    void viewedLinesAreAppendedOnceUncounted()
    {
        BottomPanel panel;
        // Output is made the current tab before the panel is shown, so the lines below land in a
        // console that is in view.
        tabs(panel)->setCurrentIndex(BottomPanel::Output);
        panel.resize(600, 200);
        panel.show();
        QVERIFY(UiTestKit::waitExposed(&panel));
        // The spy starts after the tab change and the show, so signals from those steps do not
        // count.
        QSignalSpy unread(&panel, &BottomPanel::unreadChanged);
        QPlainTextEdit *output = console(panel, BottomPanel::Output);
        QSignalSpy changes(output->document(), &QTextDocument::contentsChanged);
        panel.appendOutput(QStringLiteral("one"));
        panel.appendOutput(QStringLiteral("two"));
        panel.appendOutput(QStringLiteral("three"));
        // Appending leaves the document untouched until the event loop runs. The three lines then
        // arrive as one edit, which is why contentsChanged is expected once and not three times.
        QCOMPARE(changes.count(), 0);
        QTRY_COMPARE(lines(output), (QStringList{"one", "two", "three"}));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(unread.count(), 0);
        QCOMPARE(panel.unreadCount(), 0);
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Output), QStringLiteral("Output"));
    }

    void hiddenLinesAreCounted()
    {
        BottomPanel panel;
        // Logs is the current tab, yet its lines still count because the panel itself is not on
        // screen.
        tabs(panel)->setCurrentIndex(BottomPanel::Logs);
        QSignalSpy unread(&panel, &BottomPanel::unreadChanged);
        for (int i = 1; i <= 150; ++i)
            panel.appendLog(QStringLiteral("log %1").arg(i));
        // Each hidden line emits unreadChanged once, carrying the running total, so the 150th
        // signal carries 150. The tab title stops at 99+.
        QCOMPARE(unread.count(), 150);
        QCOMPARE(unread.last().value(0).toInt(), 150);
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Logs), QStringLiteral("Logs ·99+"));
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Problems), QStringLiteral("Problems"));
        // Text is written to the console even while the panel is hidden; only the unread count
        // waits for a viewer.
        QTRY_COMPARE(lines(console(panel, BottomPanel::Logs)).size(), 150);

        panel.resize(600, 200);
        panel.show();
        QVERIFY(UiTestKit::waitExposed(&panel));
        // Once the panel is on screen and has been told so, the current tab's count has to be back
        // to zero and its title plain again.
        panel.notifyPanelShown();
        QCOMPARE(unread.last().value(0).toInt(), 0);
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Logs), QStringLiteral("Logs"));
    }

    // The tabs are built on first show; what came before is all there then.
    void keptUntilFirstShown()
    {
        BottomPanel panel;
        LspDiagnostic diagnostic;
        diagnostic.absolutePath = QStringLiteral("/w/src/a.cpp");
        diagnostic.relativePath = QStringLiteral("src/a.cpp");
        diagnostic.severity = 1;
        diagnostic.line = 3;
        diagnostic.column = 1;
        diagnostic.message = QStringLiteral("expected ';'");
        panel.appendOutput(QStringLiteral("one"));
        panel.appendOutput(QStringLiteral("two"));
        panel.appendRemote(QStringLiteral("ssh: connected"));
        panel.setProblems({diagnostic});
        // Choosing a tab before any tab exists has to be remembered: Remote must be the current
        // one once the tabs are built.
        panel.showRemote();
        QVERIFY(!panel.isBuilt());
        QVERIFY(!panel.findChild<QTabWidget *>(QStringLiteral("bottomTabs")));
        // Three lines went in, two to Output and one to Remote. Choosing Remote marks its line as
        // read, which leaves 2.
        QCOMPARE(panel.unreadCount(), 2);
        QCOMPARE(panel.attentionCount(), 2);

        panel.resize(600, 200);
        panel.show();
        QVERIFY(UiTestKit::waitExposed(&panel));
        QVERIFY(panel.isBuilt());
        // Looked up directly and not through tabs(), which would build the tabs itself and hide a
        // panel that failed to build them on show.
        auto *built = panel.findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
        QVERIFY(built);
        QVERIFY(built->isVisible());
        QCOMPARE(built->currentIndex(), int(BottomPanel::Remote));
        QTRY_COMPARE(lines(qobject_cast<QPlainTextEdit *>(built->widget(BottomPanel::Output))),
                     (QStringList{"one", "two"}));
        QTRY_COMPARE(lines(qobject_cast<QPlainTextEdit *>(built->widget(BottomPanel::Remote))),
                     (QStringList{"ssh: connected"}));
        QCOMPARE(built->tabText(BottomPanel::Output), QStringLiteral("Output ·2"));
        QCOMPARE(built->tabText(BottomPanel::Remote), QStringLiteral("Remote SSH"));
        auto *list = panel.findChild<QListWidget *>(QStringLiteral("problemsList"));
        QVERIFY(list);
        QCOMPARE(list->count(), 1);
    }

    void titleCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("title");
        QTest::newRow("1") << 1 << "Output ·1";
        QTest::newRow("7") << 7 << "Output ·7";
        // 99 is the last count shown as a number; from 100 on the title reads 99+.
        QTest::newRow("99") << 99 << "Output ·99";
        QTest::newRow("100") << 100 << "Output ·99+";
    }

    void titleCounts()
    {
        QFETCH(int, count);
        QFETCH(QString, title);
        BottomPanel panel;
        // The lines arrive before the tabs exist, so the title checked below has to come from the
        // count kept until tabs() builds them.
        for (int i = 0; i < count; ++i)
            panel.appendOutput(QStringLiteral("x"));
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Output), title);
    }

    void emptyLineChangesNothing()
    {
        BottomPanel panel;
        QSignalSpy unread(&panel, &BottomPanel::unreadChanged);
        panel.appendRemote(QString());
        // Looked up by type alone, before the tabs are built. An empty line must leave this timer
        // idle, and the real line at the end must start it.
        QTimer *flush = panel.findChild<QTimer *>();
        QVERIFY(flush);
        QVERIFY(!flush->isActive());
        QCOMPARE(unread.count(), 0);
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Remote), QStringLiteral("Remote SSH"));
        panel.appendRemote(QStringLiteral("ssh: connected"));
        QVERIFY(flush->isActive());
    }

    void switchingTabClearsCountWhileHidden()
    {
        BottomPanel panel;
        panel.appendOutput(QStringLiteral("a"));
        panel.appendRemote(QStringLiteral("b"));
        QCOMPARE(panel.unreadCount(), 2);
        // The spy connects after both lines are in, so the one signal it sees belongs to the tab
        // switch. It carries what is left for the other tabs: 2 - 1 = 1.
        QSignalSpy unread(&panel, &BottomPanel::unreadChanged);
        tabs(panel)->setCurrentIndex(BottomPanel::Output);
        QCOMPARE(unread.count(), 1);
        QCOMPARE(unread.at(0).value(0).toInt(), 1);
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Output), QStringLiteral("Output"));
        QCOMPARE(tabs(panel)->tabText(BottomPanel::Remote), QStringLiteral("Remote SSH ·1"));
        panel.showRemote();
        QCOMPARE(tabs(panel)->currentIndex(), int(BottomPanel::Remote));
        QCOMPARE(panel.unreadCount(), 0);
    }

    void blockLimitDropsOldest()
    {
        BottomPanel panel;
        QPlainTextEdit *output = console(panel, BottomPanel::Output);
        QCOMPARE(output->maximumBlockCount(), 1000);
        QCOMPARE(console(panel, BottomPanel::Logs)->maximumBlockCount(), 2000);
        QCOMPARE(console(panel, BottomPanel::Remote)->maximumBlockCount(), 4000);
        for (int i = 0; i < 1000; ++i)
            panel.appendOutput(QStringLiteral("line %1").arg(i));
        QTRY_COMPARE(output->document()->blockCount(), 1000);
        QCOMPARE(output->document()->firstBlock().text(), QStringLiteral("line 0"));
        panel.appendOutput(QStringLiteral("line 1000"));
        // Waits for the new text and not for the block count, which is 1000 before the flush as
        // well and would pass at once.
        QTRY_COMPARE(output->document()->lastBlock().text(), QStringLiteral("line 1000"));
        QCOMPARE(output->document()->blockCount(), 1000);
        QCOMPARE(output->document()->firstBlock().text(), QStringLiteral("line 1"));
    }

    void floodKeepsWhatOneByOneKeeps()
    {
        BottomPanel panel;
        // A plain editor with the same limit serves as the reference: it gets each line on its
        // own, so Qt trims it step by step. The panel receives the flood in bulk and must end up
        // with the same lines.
        QPlainTextEdit peer;
        peer.setMaximumBlockCount(1000);
        // Some lines before, so the flush joins what the console already holds.
        for (int i = 0; i < 10; ++i) {
            panel.appendOutput(QStringLiteral("early %1").arg(i));
            peer.appendPlainText(QStringLiteral("early %1").arg(i));
        }
        QTRY_COMPARE(lines(console(panel, BottomPanel::Output)).size(), 10);
        for (int i = 0; i < 5000; ++i) {
            panel.appendOutput(QStringLiteral("flood %1").arg(i));
            peer.appendPlainText(QStringLiteral("flood %1").arg(i));
        }
        // Unread counts the lines appended, not the lines kept: 10 + 5000 = 5010, although the
        // console ends up with just the last 1000, flood 4000 to flood 4999.
        QCOMPARE(panel.unreadCount(), 5010);
        QTRY_COMPARE(lines(console(panel, BottomPanel::Output)).last(), QStringLiteral("flood 4999"));
        QCOMPARE(lines(console(panel, BottomPanel::Output)), lines(&peer));
    }

    void focusProblems()
    {
        BottomPanel panel;
        // Starting on Logs makes the later move to Problems a real tab change.
        tabs(panel)->setCurrentIndex(BottomPanel::Logs);
        panel.resize(600, 200);
        panel.show();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        panel.focusProblems();
        QCOMPARE(tabs(panel)->currentIndex(), int(BottomPanel::Problems));
        QTRY_COMPARE(QApplication::focusWidget(), panel.findChild<QListWidget *>(QStringLiteral("problemsList")));
    }

    void problemsRows()
    {
        BottomPanel panel;
        LspDiagnostic diagnostic;
        // The two paths serve different ends: the row shows the relative one with the line number,
        // while the open signal carries the absolute one with line and column.
        diagnostic.absolutePath = QStringLiteral("/w/src/a.cpp");
        diagnostic.relativePath = QStringLiteral("src/a.cpp");
        diagnostic.severity = 1;
        diagnostic.line = 12;
        diagnostic.column = 4;
        diagnostic.message = QStringLiteral("expected ';'");
        panel.setProblems({diagnostic});
        panel.ensureBuilt();
        auto *list = panel.findChild<QListWidget *>(QStringLiteral("problemsList"));
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Error  src/a.cpp:12  expected ';'"));
        QSignalSpy open(&panel, &BottomPanel::openDiagnosticRequested);
        // Emitting the list's signal directly avoids depending on which click or key activates an
        // item on the platform.
        emit list->itemActivated(list->item(0));
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.at(0), (QVariantList{QStringLiteral("/w/src/a.cpp"), 12, 4}));
        // An empty list replaces the earlier problems, so the old row must go.
        panel.setProblems({});
        QCOMPARE(list->count(), 0);
    }

    void closeButton()
    {
        BottomPanel panel;
        panel.ensureBuilt();
        auto *close = panel.findChild<QToolButton *>(QStringLiteral("bottomCloseButton"));
        QVERIFY(close);
        QCOMPARE(close->toolTip(), QStringLiteral("Close Panel"));
        QCOMPARE(close->text(), QString(QChar(0x2715)));
        QSignalSpy spy(&panel, &BottomPanel::closeRequested);
        // The button is checked while the panel is hidden, but the click needs it laid out and on
        // screen.
        panel.resize(600, 200);
        panel.show();
        QVERIFY(UiTestKit::waitExposed(&panel));
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
    }
};

VORLIX_UI_TEST_MAIN(TestBottomPanel)

#include "tst_bottompanel.moc"
