// Clicks on transcript links and canvas files the agent writes, against a real workspace.

#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextDocumentFragment>

namespace {

// Collects the text of the transcript items of one kind. Summaries are turned into plain text, so
// the expected values in canvas_data can be written without markup.
QStringList linesOf(ChatPageTestAccess &a, ChatTranscriptView::Kind kind)
{
    QStringList out;
    // Summary lines are kept as markup.
    for (const ChatTranscriptView::Item &item : ChatTurnKit::itemsOfKind(a, kind))
        out << (kind == ChatTranscriptView::Summary
                    ? QTextDocumentFragment::fromHtml(item.text).toPlainText()
                    : item.text);
    return out;
}

// Every open and apply of the page, in order, as "open <path> <line>" and "applied <path>".
class Recorder
{
public:
    // Both signals feed one list, so a test can check their order as well as their number. The
    // lambdas capture this, so the recorder must stay where it is while the page can still emit;
    // the tests keep it as a local declared after the page.
    explicit Recorder(ChatPage &page)
    {
        QObject::connect(&page, &ChatPage::openCitationRequested, &page,
                         [this](const QString &path, int line) {
                             log << QStringLiteral("open %1 %2").arg(path).arg(line);
                         });
        QObject::connect(&page, &ChatPage::fileAppliedRequested, &page,
                         [this](const QString &path) { log << QStringLiteral("applied ") + path; });
    }
    QStringList log;
};

// Put on the clipboard before each click. Finding it there afterwards shows that the click copied
// nothing.
const char kSentinel[] = "clipboard before";

} // namespace

// The tests share one workspace that holds src/main.cpp and a link named out, which leads to a
// second directory outside the root.
class TestChatLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
        QVERIFY(m_outside.isValid());
        // The folder must exist before main.cpp can be written into it, and the kit must have
        // started before its root is used.
        QVERIFY(QDir(m_kit.root()).mkpath(QStringLiteral("src")));
        QVERIFY(ChatTurnKit::writeFile(QDir(m_kit.root()).filePath("src/main.cpp"), "int main() {}\n"));
        QVERIFY(ChatTurnKit::writeFile(QDir(outside()).filePath("secret.txt"), "secret"));
        // Makes out/secret.txt look like a path inside the root although it resolves to a file
        // outside it. The "through a link" and "outside" rows depend on this.
        QVERIFY(QFile::link(outside(), QDir(m_kit.root()).filePath("out")));
    }

    // The markers for the two directories are filled in by clicks, since their paths are known
    // only at run time.
    void clicks_data()
    {
        QTest::addColumn<QString>("url");       // <root> and <out> are replaced
        QTest::addColumn<QString>("clipboard"); // what the clipboard holds after
        QTest::addColumn<QString>("opened");    // "open <path> <line>", or empty
        QTest::addColumn<QString>("line");      // the activity line appended, or empty
        // Ends with a space so that a row only has to append the expected line number.
        const QString main = QStringLiteral("open <root>/src/main.cpp ");
        const QString escapes = QStringLiteral("Path escapes the workspace root");
        // The escapes are decoded after the query is split: %26 becomes an ampersand in the copied
        // text and does not start a new parameter.
        QTest::newRow("copy") << "vorlix://copy?text=hello%20world%26more" << "hello world&more" << "" << "";
        // An empty text must leave the clipboard as it was, not clear it.
        QTest::newRow("copy empty") << "vorlix://copy?text=" << kSentinel << "" << "";
        QTest::newRow("line 42") << "vorlix://file?path=src/main.cpp&line=42" << kSentinel << main + "42" << "";
        QTest::newRow("line x") << "vorlix://file?path=src/main.cpp&line=x" << kSentinel << main + "1" << "";
        QTest::newRow("line 0") << "vorlix://file?path=src/main.cpp&line=0" << kSentinel << main + "1" << "";
        QTest::newRow("line -3") << "vorlix://file?path=src/main.cpp&line=-3" << kSentinel << main + "1" << "";
        QTest::newRow("line too big") << "vorlix://file?path=src/main.cpp&line=99999999999" << kSentinel
                                      << main + "1" << "";
        // The escaped slash must be decoded, giving the same file as the plain spelling.
        QTest::newRow("no line") << "vorlix://file?path=src%2Fmain.cpp" << kSentinel << main + "1" << "";
        QTest::newRow("absolute inside") << "vorlix://file?path=<root>/src/main.cpp&line=7" << kSentinel
                                         << main + "7" << "";
        // A link without a path, or with another host, is ignored without a message. That differs
        // from a path that leaves the workspace, which adds an activity line.
        QTest::newRow("no path") << "vorlix://file?line=3" << kSentinel << "" << "";
        QTest::newRow("other host") << "vorlix://settings?path=src/main.cpp" << kSentinel << "" << "";
        QTest::newRow("plain relative") << "src/main.cpp" << kSentinel << main + "1" << "";
        QTest::newRow("file url inside") << "file://<root>/src/main.cpp" << kSentinel << main + "1" << "";
        // A drive letter is no path of a Linux workspace.
        QTest::newRow("drive letter") << "C:/x" << kSentinel << "" << escapes;
        QTest::newRow("https") << "https://example.com/src/main.cpp" << kSentinel << "" << "";
        QTest::newRow("mailto") << "mailto:someone@example.com" << kSentinel << "" << "";
        QTest::newRow("absolute outside") << "vorlix://file?path=<out>/secret.txt&line=2" << kSentinel
                                          << "" << escapes;
        QTest::newRow("dot dot") << "vorlix://file?path=../x" << kSentinel << "" << escapes;
        // Comparing the path's text with the root would accept this one; it is refused only once
        // the link is resolved.
        QTest::newRow("through a link") << "vorlix://file?path=out/secret.txt" << kSentinel << "" << escapes;
        QTest::newRow("file url outside") << "file://<out>/secret.txt" << kSentinel << "" << escapes;
        QTest::newRow("plain outside") << "<out>/secret.txt" << kSentinel << "" << escapes;
    }
    void clicks()
    {
        QFETCH(QString, url);
        QFETCH(QString, clipboard);
        QFETCH(QString, opened);
        QFETCH(QString, line);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        Recorder recorder(page);
        // Set again for each row, because the "copy" row leaves its own text on the clipboard.
        QGuiApplication::clipboard()->setText(QString::fromLatin1(kSentinel));
        a.onCitationClicked(QUrl(fill(url)));
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // The whole log is compared, so an "applied" entry would fail the row as well: a clicked
        // link opens a file but does not report it as applied.
        QCOMPARE(recorder.log, opened.isEmpty() ? QStringList() : QStringList{fill(opened)});
        QCOMPARE(linesOf(a, ChatTranscriptView::System), line.isEmpty() ? QStringList() : QStringList{line});
    }

    // Without a workspace each of the two links adds one message and opens nothing, while the
    // canvas file is passed over with neither a message nor a summary.
    void noWorkspace()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Closed only after the page has been opened, so the page has to notice the missing
        // workspace at the time of the click.
        QVERIFY(m_kit.closeWorkspace());
        Recorder recorder(page);
        a.onCitationClicked(QUrl(QStringLiteral("vorlix://file?path=src/main.cpp&line=3")));
        a.onCitationClicked(QUrl(QStringLiteral("src/main.cpp")));
        a.maybeOpenCanvasFile(QStringLiteral("board.canvas.tsx"));
        const QStringList lines = linesOf(a, ChatTranscriptView::System);
        // The workspace is opened again before the comparisons, because a failing QCOMPARE returns
        // at once and would leave the later tests without one. The lines were collected before
        // this, so reopening cannot add to them.
        QVERIFY(m_kit.openWorkspace());
        QCOMPARE(recorder.log, QStringList());
        QCOMPARE(lines, (QStringList{"Open a workspace first.", "Open a workspace first."}));
        QCOMPARE(linesOf(a, ChatTranscriptView::Summary), QStringList());
    }

    // For each written path, summaries holds the expected transcript lines and log the expected
    // signals in order.
    void canvas_data()
    {
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("summaries");
        QTest::addColumn<QStringList>("log");
        const QString ready = QStringLiteral("Canvas ready · %1 — opened as visual panel beside the editor");
        // The extension matches in any letter case, and the name keeps its own spelling in the
        // summary and in the paths.
        QTest::newRow("mixed case") << QStringList{"App.Canvas.TSX"}
                                    << QStringList{ready.arg("App.Canvas.TSX")}
                                    << QStringList{"open <root>/App.Canvas.TSX 1", "applied <root>/App.Canvas.TSX"};
        // The summary shows just the file name, while the signals carry the full path.
        QTest::newRow("in a folder") << QStringList{"src/board.canvas.tsx"}
                                     << QStringList{ready.arg("board.canvas.tsx")}
                                     << QStringList{"open <root>/src/board.canvas.tsx 1",
                                                    "applied <root>/src/board.canvas.tsx"};
        // The canvas extension has to be at the end of the name; having it in the middle is not
        // enough.
        QTest::newRow("another extension") << QStringList{"a.canvas.tsx.bak"} << QStringList{} << QStringList{};
        QTest::newRow("empty") << QStringList{""} << QStringList{} << QStringList{};
        // Repeated writes are not merged: two writes give two summaries and four log entries, each
        // open followed by its applied.
        QTest::newRow("twice") << QStringList{"b.canvas.tsx", "b.canvas.tsx"}
                               << QStringList{ready.arg("b.canvas.tsx"), ready.arg("b.canvas.tsx")}
                               << QStringList{"open <root>/b.canvas.tsx 1", "applied <root>/b.canvas.tsx",
                                              "open <root>/b.canvas.tsx 1", "applied <root>/b.canvas.tsx"};
        // Neither the parent directory nor the link may lead to a canvas outside the root, so no
        // summary and no signal is expected.
        QTest::newRow("outside") << QStringList{"../x.canvas.tsx", "out/y.canvas.tsx"} << QStringList{}
                                 << QStringList{};
    }
    void canvas()
    {
        QFETCH(QStringList, written);
        QFETCH(QStringList, summaries);
        QFETCH(QStringList, log);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Connected before the first path is handed over, so no signal is missed.
        Recorder recorder(page);
        for (const QString &path : written)
            a.maybeOpenCanvasFile(path);
        QCOMPARE(linesOf(a, ChatTranscriptView::Summary), summaries);
        QStringList expected;
        for (const QString &entry : log)
            expected << fill(entry);
        QCOMPARE(recorder.log, expected);
    }

private:
    // Uses the path with links resolved, so that a temporary directory reached through a link is
    // still spelled the way a resolved path would be.
    QString outside() const { return QDir(m_outside.path()).canonicalPath(); }
    QString fill(QString text) const
    {
        return text.replace(QStringLiteral("<root>"), m_kit.root())
            .replace(QStringLiteral("<out>"), outside());
    }

    ChatTurnKit m_kit;
    // Removed from disk when the test object is destroyed, so the target of the out link exists
    // for as long as the tests run.
    QTemporaryDir m_outside;
};

VORLIX_UI_TEST_MAIN(TestChatLinks)
#include "tst_chatlinks.moc"
