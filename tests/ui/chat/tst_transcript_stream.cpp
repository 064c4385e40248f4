/*
 * Checks how an answer streams into the transcript and what the finished rows look like. A stream
 * is opened, fed with deltas that are painted after a delay or at once by an explicit flush, and
 * then finalized, which clears the stream index and either keeps, rebuilds or removes the row.
 * Further tests cover theme changes, message bubbles, scrolling and the activity and file
 * summaries. Each test makes its own view and looks at the stored items and their widgets through
 * the test access class.
 */
#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

using Kind = ChatTranscriptView::Kind;
using Access = ChatTranscriptTestAccess;

namespace {

// The view is shown and its events are processed before it is handed over, so the tests start with
// a visible, laid out widget. Motion is off so that animations don't disturb what is checked.
std::unique_ptr<ChatTranscriptView> makeView()
{
    auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
    view->setMotionEnabled(false);
    view->resize(600, 400);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// A row without a browser gives an empty string, which makes a comparison fail instead of
// dereferencing null.
QString browserHtml(ChatTranscriptView &view, int index)
{
    QTextBrowser *browser = Access::items(view).at(index).browser;
    return browser ? browser->toHtml() : QString();
}

// An empty path stands for a file entry that has no path key at all, only a kind. This lets the
// data rows describe entries that count as changed but can't be linked.
QList<QJsonObject> filesOf(const QStringList &paths)
{
    QList<QJsonObject> files;
    for (const QString &path : paths)
        files.append(path.isEmpty() ? QJsonObject{{"kind", "edit"}} : QJsonObject{{"path", path}});
    return files;
}

} // namespace

class TestTranscriptStream : public QObject
{
    Q_OBJECT

private slots:
    // Text is accepted only between begin and finalize; a delta outside a stream opens no row.
    void deltaWithoutStreamIsDropped()
    {
        auto view = makeView();
        view->appendAssistantDelta("lost");
        QCOMPARE(view->itemCount(), 0);
    }

    void beginOpensRealisedStreamAndClosesRows()
    {
        auto view = makeView();
        view->appendThinkingDelta("pondering");
        view->finishThinking();
        view->showAgentStatus("Working");
        // Reasoning is left running on purpose, after a status was shown, so that opening the
        // stream has something to close. Neither may outlive the start of the answer.
        view->appendThinkingDelta("more");
        QVERIFY(view->isThinkingRunning());
        view->beginAssistantStream("Agent");
        QVERIFY(!view->isThinkingRunning());
        QCOMPARE(Access::statusIndex(*view), -1);
        const auto &items = Access::items(*view);
        const int last = int(items.size()) - 1;
        QCOMPARE(Access::streamIndex(*view), last);
        QCOMPARE(items.at(last).kind, ChatTranscriptView::Assistant);
        QVERIFY(items.at(last).streaming);
        // The new row gets its widget and browser at once, because the deltas need a place to be
        // painted.
        QVERIFY(items.at(last).realized && items.at(last).widget);
        QVERIFY(items.at(last).browser);
        for (const auto &item : items)
            QVERIFY(item.kind != ChatTranscriptView::Status);
    }

    // A steady stream repaints while it arrives, not only once it pauses.
    void fastDeltasRepaintWhileArriving()
    {
        auto view = makeView();
        view->beginAssistantStream("Agent");
        const int index = Access::streamIndex(*view);
        const QString before = browserHtml(*view, index);
        bool changedEarly = false;
        QString expected;
        for (int i = 0; i < 40; ++i) {
            const QString word = QStringLiteral("w%1 ").arg(i);
            expected += word;
            view->appendAssistantDelta(word);
            QTest::qWait(5);
            // The last round is left out, so a change counts only while further deltas are still
            // to come. A timer that restarted with every delta would not fire during the 5 ms
            // gaps, and the flag would stay false.
            if (i < 39 && browserHtml(*view, index) != before)
                changedEarly = true;
        }
        QVERIFY(changedEarly);
        QTRY_VERIFY(browserHtml(*view, index).contains(QStringLiteral("w39")));
        // Both sides are simplified because the expected text ends in a blank and the document may
        // treat white space differently.
        QCOMPARE(Access::items(*view).at(index).browser->toPlainText().simplified(),
                 expected.simplified());
    }

    // Two deltas 10 ms apart must be covered by the same paint. The count is taken as soon as the
    // second text is visible, and the next 80 ms may add no further change to the document.
    void twoCloseDeltasGiveOneRepaint()
    {
        auto view = makeView();
        view->beginAssistantStream("Agent");
        QTextBrowser *browser = Access::items(*view).at(Access::streamIndex(*view)).browser;
        int repaints = 0;
        connect(browser->document(), &QTextDocument::contentsChanged, this, [&] { ++repaints; });
        view->appendAssistantDelta("first ");
        QTest::qWait(10);
        view->appendAssistantDelta("second");
        QTRY_VERIFY(browser->toPlainText().contains("second"));
        // The number itself isn't checked, since one repaint can raise the change signal more than
        // once; only its staying the same matters.
        const int afterFirstFlush = repaints;
        QTest::qWait(80);
        QCOMPARE(repaints, afterFirstFlush);
        QVERIFY(browser->toPlainText().contains("first"));
    }

    // A repaint replaces only the blocks that changed; the document must read as if the
    // whole text had been rendered into it.
    void repaintMatchesWholeRender_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("chunk");
        // Each text makes a later piece change how an earlier one is rendered: a table row turns
        // plain lines into a table, and an item after a blank line extends the list above it.
        // Chunks of 1 stop at every intermediate state, while chunks of 7 cross several markers in
        // one step.
        const QList<std::pair<const char *, QString>> texts = {
            {"paragraphs and headings",
             "Intro **bold** text.\n\n### Heading\n\nSecond with `code` and *words*.\n\nThird.\n"},
            {"a list that grows across a blank",
             "- one\n- two\n- three\n\n- four\n\nAfter the list.\n"},
            {"numbered list then quote", "1. first\n2. second\n\n> quoted\n> more\n\nend\n"},
            {"a table forms", "Lead.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nTail.\n"},
            {"rule and right-to-left",
             "Left text.\n\n---\n\nسلام دنیا، این یک متن است.\n\nEnd.\n"},
        };
        for (const auto &[name, text] : texts) {
            for (int chunk : {1, 7})
                QTest::addRow("%s, %d", name, chunk) << text << chunk;
        }
    }

    void repaintMatchesWholeRender()
    {
        QFETCH(QString, markdown);
        QFETCH(int, chunk);
        auto view = makeView();
        view->beginAssistantStream("Agent");
        const int index = Access::streamIndex(*view);
        QTextBrowser *browser = Access::items(*view).at(index).browser;
        QVERIFY(browser);
        for (int at = 0; at < markdown.size(); at += chunk) {
            view->appendAssistantDelta(markdown.mid(at, chunk));
            // Painting at once makes every prefix an observable state, with no timer deciding
            // which ones are compared.
            view->flushStreamPaint();
            // The last chunk may be shorter than the step; left() then returns the whole text,
            // just as mid() above returned only what remained.
            const QString shown = markdown.left(at + chunk);
            QTextDocument whole;
            whole.setDefaultFont(browser->document()->defaultFont());
            // The style sheet has to be set before the HTML, because a document applies it only to
            // HTML set afterwards. Font and sheet are taken from the browser so that a difference
            // can only come from the content.
            whole.setDefaultStyleSheet(browser->document()->defaultStyleSheet());
            whole.setHtml(ChatTranscriptView::markdownToHtml(shown, nullptr));
            QVERIFY2(browser->toHtml() == whole.toHtml(),
                     qPrintable(QStringLiteral("after %1 characters").arg(shown.size())));
        }
    }

    // A fenced block streams into a code card from its first line; the text around it
    // stays in browsers before and after the card.
    void fencedCodeStreamsAsACard()
    {
        auto view = makeView();
        view->beginAssistantStream("Agent");
        const int index = Access::streamIndex(*view);
        QWidget *block = Access::items(*view).at(index).widget;
        QVERIFY(block);
        // The cards are searched afresh on every call, so a card that was replaced or added by a
        // repaint is seen.
        const auto cards = [block] { return block->findChildren<QFrame *>(QStringLiteral("chatCodeCard")); };
        const auto codeOf = [](QWidget *card) {
            auto *body = card->findChild<QPlainTextEdit *>(QStringLiteral("chatCodeBody"));
            return body ? body->toPlainText() : QString();
        };

        view->appendAssistantDelta("Before.\n\n```cpp\n");
        view->flushStreamPaint();
        // The opening fence line alone is enough to create the card, titled with its language,
        // before any code has arrived.
        QCOMPARE(cards().size(), 1);
        QCOMPARE(cards().first()->findChild<QLabel *>(QStringLiteral("chatCodeTitle"))->text(), QStringLiteral("cpp"));
        QVERIFY(Access::items(*view).at(index).browser->toPlainText().contains("Before."));

        view->appendAssistantDelta("int a = 1;\n");
        view->flushStreamPaint();
        QCOMPARE(cards().size(), 1);
        // While the fence is open, the newline that ends the last line is kept in the card. Once
        // the fence closes, the text ends without it, as the comparison after the next delta
        // shows.
        QCOMPARE(codeOf(cards().first()), QStringLiteral("int a = 1;\n"));
        QVERIFY(!Access::items(*view).at(index).browser->toPlainText().contains("int a"));

        view->appendAssistantDelta("int b = 2;\n```\n\nAfter the code.\n");
        view->flushStreamPaint();
        QCOMPARE(cards().size(), 1);
        QCOMPARE(codeOf(cards().first()), QStringLiteral("int a = 1;\nint b = 2;"));
        const auto bodies = block->findChildren<QTextBrowser *>(QStringLiteral("chatAssistantBody"));
        // One browser holds the text before the card and a second one the text after it. The
        // item's own browser remains the one that comes first.
        QCOMPARE(bodies.size(), 2);
        QVERIFY(bodies.last()->toPlainText().contains("After the code."));

        // The finished answer is built as it would be from the whole text.
        view->finalizeAssistantStream(Access::items(*view).at(index).streamText);
        // The widget is read from the item again because finalizing may replace it, and the
        // pointer kept in block could then be stale.
        QTRY_COMPARE(Access::items(*view).at(index).widget->findChildren<QFrame *>(QStringLiteral("chatCodeCard")).size(), 1);
    }

    // Finalizing has three outcomes: a blank answer removes the row, plain text reuses the
    // streamed widget and its browser, and a fence that wasn't in the streamed text makes the row
    // get a new widget with a code card.
    void finalize_data()
    {
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("sameWidget");
        QTest::addColumn<bool>("codeCard");
        QTest::newRow("blanks remove the row") << "   " << 0 << false << false;
        QTest::newRow("plain text stays in the browser") << "Plain **answer**" << 1 << true << false;
        QTest::newRow("a fence becomes a code card")
            << "Look:\n```cpp\nint x = 1;\n```\n" << 1 << false << true;
    }

    void finalize()
    {
        QFETCH(QString, finalText);
        QFETCH(int, rows);
        QFETCH(bool, sameWidget);
        QFETCH(bool, codeCard);
        auto view = makeView();
        view->beginAssistantStream("Agent");
        view->appendAssistantDelta("partial");
        // These pointers are only compared after finalizing, never dereferenced, since the widget
        // may be gone by then.
        QWidget *streamed = Access::items(*view).at(0).widget;
        QTextBrowser *streamedBrowser = Access::items(*view).at(0).browser;
        view->finalizeAssistantStream(finalText);
        QCOMPARE(Access::streamIndex(*view), -1);
        QCOMPARE(view->itemCount(), rows);
        // With the row removed there is no item 0 left to inspect.
        if (rows == 0)
            return;
        const auto &item = Access::items(*view).at(0);
        QVERIFY(!item.streaming);
        // The final text replaces what was streamed: "partial" must not remain, even as a prefix.
        QCOMPARE(item.text, finalText);
        QCOMPARE(item.widget == streamed, sameWidget);
        if (sameWidget)
            QCOMPARE(item.browser, streamedBrowser);
        QCOMPARE(item.widget->findChild<QWidget *>("chatCodeCard") != nullptr, codeCard);
    }

    void finalWithoutStreamShowsNothing()
    {
        auto view = makeView();
        view->finalizeAssistantStream("nobody asked");
        QCOMPARE(view->itemCount(), 0);
        QCOMPARE(Access::streamIndex(*view), -1);
    }

    // A finished row gets a new widget on a theme change, while the live one keeps its widget and
    // is rendered again in place, so the stream goes on with its text intact.
    void themeChangeRerendersStreamAndRebuildsFinal()
    {
        auto view = makeView();
        view->appendBubble("agent", "Agent", "Done **here**");
        view->beginAssistantStream("Agent");
        view->appendAssistantDelta("live text");
        view->flushStreamPaint();
        QWidget *finalBlock = Access::items(*view).at(0).widget;
        QWidget *liveBlock = Access::items(*view).at(1).widget;
        view->applyThemeColors();
        QVERIFY(Access::items(*view).at(0).widget != finalBlock);
        QCOMPARE(Access::items(*view).at(1).widget, liveBlock);
        QVERIFY(Access::items(*view).at(1).browser->toPlainText().contains("live text"));
    }

    // The role is matched exactly, including case: "user" gives a user row, and "User" is treated
    // like an agent.
    void appendBubbleRoles()
    {
        auto view = makeView();
        view->appendBubble("user", "You", "hello");
        view->appendBubble("User", "You", "not a user");
        const auto &items = Access::items(*view);
        QCOMPARE(items.at(0).kind, ChatTranscriptView::User);
        QVERIFY(items.at(0).taskId.isEmpty());
        // The row has no task id, so its actions stay hidden. isVisibleTo() asks about the widget
        // relative to the row, so the result doesn't depend on whether the row itself is on
        // screen.
        QVERIFY(!items.at(0).widget->findChild<QWidget *>("chatUserActions")->isVisibleTo(items.at(0).widget));
        QCOMPARE(items.at(1).kind, ChatTranscriptView::Assistant);
        QVERIFY(items.at(1).browser);
    }

    void userMessageScrollsToBottom()
    {
        auto view = makeView();
        for (int i = 0; i < 30; ++i)
            view->appendBubble("agent", "Agent", QStringLiteral("Answer %1\n\nwith a second paragraph").arg(i));
        QTRY_VERIFY(view->verticalScrollBar()->maximum() > 200);
        // Going to the maximum first makes the following jump to 0 a real change. A scroll bar
        // that already stands at 0 would emit nothing, and the view would not notice the move away
        // from the bottom.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        view->verticalScrollBar()->setValue(0);
        QVERIFY(!Access::followBottom(*view));
        view->appendUserMessage("new prompt", "task-1");
        // A new prompt of the user scrolls down even though following was off, unlike output that
        // arrives while the user reads further up.
        QTRY_COMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    }

    // A blank summary adds no row. Other text is trimmed and escaped before it goes into the
    // markup, so "a<b" is shown literally and not read as a tag.
    void activitySummary()
    {
        auto view = makeView();
        view->appendActivitySummary("   ");
        QCOMPARE(view->itemCount(), 0);
        view->appendActivitySummary(" a<b ");
        QCOMPARE(Access::items(*view).at(0).text, QStringLiteral("<span class=\"sum\">a&lt;b</span>"));
        auto *label = qobject_cast<QLabel *>(Access::items(*view).at(0).widget);
        QVERIFY(label);
        QCOMPARE(label->objectName(), QStringLiteral("chatTurnSummary"));
    }

    // A link count of -1 means that no row is expected at all, which is the case for a single
    // file. From two files on, at most six are linked, and the ellipsis appears only when a file
    // with a path was left out.
    void fileSummary_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("links");
        QTest::addColumn<bool>("mark");
        QTest::newRow("1 file") << QStringList{"a.cpp"} << -1 << false;
        QTest::newRow("2 files") << QStringList{"src/a.cpp", "b.h"} << 2 << false;
        QTest::newRow("6 files") << QStringList{"1", "2", "3", "4", "5", "6"} << 6 << false;
        QTest::newRow("7 files") << QStringList{"1", "2", "3", "4", "5", "6", "7"} << 6 << true;
        QTest::newRow("9 files") << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"} << 6 << true;
        // The eight files are all counted in the header, but the two beyond the links have no
        // path, so no ellipsis follows.
        QTest::newRow("6 links then only pathless")
            << QStringList{"1", "2", "3", "4", "5", "6", "", ""} << 6 << false;
        QTest::newRow("pathless count, no link") << QStringList{"a.cpp", "", ""} << 1 << false;
    }

    void fileSummary()
    {
        QFETCH(QStringList, paths);
        QFETCH(int, links);
        QFETCH(bool, mark);
        auto view = makeView();
        view->appendTurnFileSummary(filesOf(paths));
        if (links < 0) {
            QCOMPARE(view->itemCount(), 0);
            return;
        }
        QCOMPARE(view->itemCount(), 1);
        const QString html = Access::items(*view).at(0).text;
        const QString header = QStringLiteral("<span class=\"sum\">%1</span> ")
                                   .arg(ChatTranscriptView::tr("Changed %n file(s)", nullptr, int(paths.size())));
        QVERIFY2(html.startsWith(header), qPrintable(html));
        QCOMPARE(html.count("<a href="), links);
        // Separators stand only between links, so six links give five and a single link gives
        // none.
        QCOMPARE(html.count("<span class=\"dim\"> · </span>"), links - 1);
        QCOMPARE(html.contains("<span class=\"dim\"> …</span>"), mark);
        // The link carries the full path and shows only the file name.
        if (paths.first() == "src/a.cpp")
            QVERIFY(html.contains("<a href=\"vorlix://file?path=src/a.cpp\">a.cpp</a>"));
    }

    void fileLinkClickEmitsCitation()
    {
        auto view = makeView();
        QSignalSpy spy(view.get(), &ChatTranscriptView::citationClicked);
        view->appendTurnFileSummary(filesOf({"src/a.cpp", "b.h"}));
        auto *label = qobject_cast<QLabel *>(Access::items(*view).at(0).widget);
        QVERIFY(label);
        // Emitting the label's signal directly stands in for a mouse click, so the test doesn't
        // depend on where the link is laid out.
        emit label->linkActivated("vorlix://file?path=src/a.cpp");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toUrl(), QUrl("vorlix://file?path=src/a.cpp"));
    }
};

QTEST_MAIN(TestTranscriptStream)
#include "tst_transcript_stream.moc"
