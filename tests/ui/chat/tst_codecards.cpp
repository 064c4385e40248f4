// Assistant blocks and their code cards.

#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/editor/CodeSyntaxHighlighter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

using View = ChatTranscriptView;

namespace {

// The block's widgets from first to last in layout order. A spacer or nested layout would appear
// as a null entry, so it would count in the size checks and must not be dereferenced.
QList<QWidget *> parts(QWidget *block)
{
    QList<QWidget *> out;
    for (int i = 0; i < block->layout()->count(); ++i)
        out << block->layout()->itemAt(i)->widget();
    return out;
}

// -1 without a highlighter.
int languageOf(QWidget *card)
{
    // A QSyntaxHighlighter made for a document is a child of that document, so the search starts
    // there. A card without a code body also gives -1.
    auto *body = card->findChild<QPlainTextEdit *>(QStringLiteral("chatCodeBody"));
    auto *highlighter = body ? body->document()->findChild<CodeSyntaxHighlighter *>() : nullptr;
    return highlighter ? int(highlighter->language()) : -1;
}

// Finds a child by type and object name, at any depth, and gives null if there is none. Most
// callers use the result unchecked, so a renamed widget in the view needs the same change here.
template<typename T>
T *part(QWidget *card, const char *name)
{
    return card->findChild<T *>(QLatin1String(name));
}

} // namespace

// Each test makes its own view, builds a block or card directly and inspects the widgets by object
// name. Most never show a window; heights does, because it needs real geometry.
class TestCodeCards : public QObject
{
    Q_OBJECT
private slots:
    void pythonBlockIsOneCard()
    {
        View view(chatServicesOfApp());
        QWidget *block = view.makeAssistantBlock("```python\nprint(1)\n```", false);
        QCOMPARE(block->objectName(), QStringLiteral("chatAssistantBlock"));
        const QList<QWidget *> items = parts(block);
        QCOMPARE(items.size(), 1);
        QWidget *card = items.first();
        QCOMPARE(card->objectName(), QStringLiteral("chatCodeCard"));
        QVERIFY(!block->findChild<QTextBrowser *>());
        QCOMPARE(part<QLabel>(card, "chatCodeTitle")->text(), QStringLiteral("python"));
        // The fence names a language and no file, so there is nothing to apply to. isHidden reads
        // the button's own state; isVisible would be false for both buttons because the card is
        // never shown.
        QVERIFY(part<QPushButton>(card, "chatCodeApply")->isHidden());
        QVERIFY(!part<QPushButton>(card, "chatCodeCopy")->isHidden());
        QCOMPARE(languageOf(card), int(CodeSyntaxHighlighter::Python));
        QCOMPARE(part<QPlainTextEdit>(card, "chatCodeBody")->toPlainText(), QStringLiteral("print(1)"));
    }

    void pathCard()
    {
        View view(chatServicesOfApp());
        QSignalSpy opened(&view, &View::citationClicked);
        // 72 characters in all, so the title can differ from the path: it shows what shortPath
        // returns, while the tooltip must keep the whole path.
        const QString path = QStringLiteral("src/app/") + QString(60, QLatin1Char('m')) + ".cpp";
        QWidget *block = view.makeAssistantBlock("```" + path + "\nint x;\n```", false);
        QWidget *card = parts(block).first();
        auto *title = part<QLabel>(card, "chatCodeTitle");
        QCOMPARE(title->text(), View::shortPath(path));
        QCOMPARE(title->toolTip(), path);
        QVERIFY(!part<QPushButton>(card, "chatCodeApply")->isHidden());
        // No language is given in the fence; it comes from the .cpp ending.
        QCOMPARE(languageOf(card), int(CodeSyntaxHighlighter::Cpp));
        QTest::mouseClick(title, Qt::LeftButton);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toUrl(), QUrl(View::fileHref(path, 0)));
        QVERIFY(!opened.at(0).at(0).toUrl().query().contains(QLatin1String("line")));
    }

    // The code is coloured as the card is built, and the event loop leaves it as it was.
    void codeColouredWhenBuilt_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("coloured");
        QTest::newRow("cpp") << "```cpp\nint x = 1; // one\nreturn x;\n```" << true;
        // The highlighter has to take the language from the file's ending here, as the fence holds
        // only a path.
        QTest::newRow("python path") << "```tools/run.py\ndef main():\n    return 0\n```" << true;
        QTest::newRow("unknown language") << "```rust\nfn main() {}\n```" << false;
    }

    void codeColouredWhenBuilt()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, coloured);
        View view(chatServicesOfApp());
        QWidget *card = parts(view.makeAssistantBlock(markdown, false)).first();
        QTextDocument *document = part<QPlainTextEdit>(card, "chatCodeBody")->document();
        // A highlighter keeps its colours in each block's layout and not in the text's own
        // character formats, so they are collected from there.
        const auto formatsNow = [document] {
            QList<QList<QTextLayout::FormatRange>> all;
            for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
                all.append(block.layout()->formats());
            return all;
        };
        // Taken before the event loop runs. QSyntaxHighlighter normally schedules its first pass
        // for the loop, so formats found here prove that the card did not wait for it.
        const QList<QList<QTextLayout::FormatRange>> built = formatsNow();
        // Only the first line is looked at, so a coloured row must begin with a line that gets
        // some colour, such as one with a keyword.
        QCOMPARE(!built.first().isEmpty(), coloured);
        QCoreApplication::processEvents();
        QCOMPARE(formatsNow(), built);
    }

    // A range fence holds an excerpt; Apply would overwrite the file with it.
    void rangeCardHasNoApply()
    {
        View view(chatServicesOfApp());
        QWidget *card = parts(view.makeAssistantBlock("```12:40:src/a.ts\nx\n```", false)).first();
        QCOMPARE(part<QLabel>(card, "chatCodeTitle")->text(), QStringLiteral("src/a.ts"));
        QCOMPARE(part<QLabel>(card, "chatCodeTitle")->toolTip(), QStringLiteral("src/a.ts"));
        QVERIFY(part<QPushButton>(card, "chatCodeApply")->isHidden());
        QVERIFY(!part<QPushButton>(card, "chatCodeCopy")->isHidden());
        QCOMPARE(languageOf(card), int(CodeSyntaxHighlighter::JavaScript));
    }

    void blockLayout_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<QStringList>("names");
        const QString card = QStringLiteral("chatCodeCard");
        const QString body = QStringLiteral("chatAssistantBody");
        // White space between two fences must not become a text body of its own.
        QTest::newRow("blank between fences") << "```\na\n```\n\n  \n```\nb\n```" << false
                                              << QStringList{card, card};
        QTest::newRow("text around code") << "intro\n```\na\n```\nend" << false
                                          << QStringList{body, card, body};
        // Even empty text gives one body, so a block is never without a widget.
        QTest::newRow("empty") << "" << false << QStringList{body};
        // While text is still streaming, a complete fence stays inside the single body; cards
        // appear only in a finished block.
        QTest::newRow("streaming") << "intro\n```\na\n```" << true << QStringList{body};
    }

    void blockLayout()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, streaming);
        View view(chatServicesOfApp());
        QStringList names;
        for (QWidget *w : parts(view.makeAssistantBlock(markdown, streaming)))
            names << w->objectName();
        QTEST(names, "names");
    }

    void browserLinksLeaveThroughTheView()
    {
        View view(chatServicesOfApp());
        QSignalSpy spy(&view, &View::citationClicked);
        QWidget *block = view.makeAssistantBlock(QStringLiteral("see src/a.cpp:3"), false);
        auto *browser = block->findChild<QTextBrowser *>(QStringLiteral("chatAssistantBody"));
        QVERIFY(browser);
        // Both must be off: a QTextBrowser that follows links itself would try to load the target
        // in place of the answer. The view passes the click on as citationClicked instead.
        QVERIFY(!browser->openLinks());
        QVERIFY(!browser->openExternalLinks());
        // The ampersand is escaped because this is HTML; the address itself has a plain one.
        QVERIFY(browser->toHtml().contains(QLatin1String("vorlix://file?path=src/a.cpp&amp;line=3")));
        const QUrl url(View::fileHref(QStringLiteral("src/a.cpp"), 3));
        // Emitting the signal replaces a real click, which would need the link's position on
        // screen.
        emit browser->anchorClicked(url);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toUrl(), url);
        // The body is held at its height, so a layout with spare room cannot stretch it.
        QCOMPARE(browser->height(), browser->maximumHeight());
    }

    void languages_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("language");
        // Case does not matter for finding the language, but the title keeps the spelling it was
        // given, so this card is headed "PY".
        QTest::newRow("PY") << "PY" << int(CodeSyntaxHighlighter::Python);
        QTest::newRow("rust") << "rust" << int(CodeSyntaxHighlighter::None);
        QTest::newRow("tsx") << "tsx" << int(CodeSyntaxHighlighter::JavaScript);
        QTest::newRow("h") << "h" << int(CodeSyntaxHighlighter::Cpp);
        QTest::newRow("cmake") << "cmake" << int(CodeSyntaxHighlighter::CMake);
        QTest::newRow("empty") << "" << int(CodeSyntaxHighlighter::None);
    }

    void languages()
    {
        QFETCH(QString, lang);
        View view(chatServicesOfApp());
        QWidget *card = view.makeCodeCard(lang, QString(), QStringLiteral("x"));
        QTEST(languageOf(card), "language");
        // With no path the title falls back to the language, and with neither to "code".
        QCOMPARE(part<QLabel>(card, "chatCodeTitle")->text(), lang.isEmpty() ? QStringLiteral("code") : lang);
    }

    // What the reader sees: short code shows every line, long code scrolls in a body that stops
    // growing at 14 lines.
    void heights_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("1") << 1 << false;
        QTest::newRow("2") << 2 << false;
        QTest::newRow("3") << 3 << false;
        // 13, 14 and 15 surround the limit: 14 lines still fit without scrolling and 15 is the
        // first count that scrolls.
        QTest::newRow("13") << 13 << false;
        QTest::newRow("14") << 14 << false;
        QTest::newRow("15") << 15 << true;
        QTest::newRow("300") << 300 << true;
    }

    void heights()
    {
        QFETCH(int, lines);
        QFETCH(bool, scrolls);
        QStringList code;
        for (int i = 0; i < lines; ++i)
            code << QStringLiteral("line %1").arg(i);
        View view(chatServicesOfApp());
        view.resize(600, 800);
        // Joined without a final newline, which would add an empty last line and make the 14-line
        // case count as 15.
        QWidget *card = view.makeCodeCard(QString(), QString(), code.join('\n'));
        // The card belongs to no layout here, so the test places it. This comes before show(),
        // since a child added to a visible parent stays hidden until it is shown itself.
        card->setParent(&view);
        card->setGeometry(0, 0, 560, card->sizeHint().height());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *body = part<QPlainTextEdit>(card, "chatCodeBody");
        // Equal limits mean a fixed height. The next check waits until the layout has given the
        // body that height.
        QCOMPARE(body->minimumHeight(), body->maximumHeight());
        QTRY_COMPARE(body->height(), body->minimumHeight());
        // A scroll bar's maximum is 0 when the whole text fits.
        QCOMPARE(body->verticalScrollBar()->maximum() > 0, scrolls);
        QVERIFY(body->height() >= 40);
        // From 14 lines on, every card must be as tall as one with 400 lines. That other card is
        // never shown, so its height has to be set while it is built.
        if (lines >= 14) {
            View other(chatServicesOfApp());
            QWidget *longest = other.makeCodeCard(QString(), QString(), QStringLiteral("x\n").repeated(400));
            QCOMPARE(part<QPlainTextEdit>(longest, "chatCodeBody")->height(), body->height());
        }
    }

    void copyPutsExactCode()
    {
        View view(chatServicesOfApp());
        // Leading spaces, markup characters, quotes, an empty line and a tab would be easily lost
        // or changed if the text passed through HTML on its way to the clipboard.
        const QString code = QStringLiteral("  a <b> & \"c\"\n\n\tlast");
        // Index 1 is the card; the body with "text" comes first.
        QWidget *card = parts(view.makeAssistantBlock("text\n```js\n" + code + "\n```\n", false)).at(1);
        auto *copy = part<QPushButton>(card, "chatCodeCopy");
        QCOMPARE(copy->text(), QStringLiteral("Copy"));
        // A known other value, so that text left from before cannot satisfy the check.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        // The label goes back by itself after a while, and QTRY_COMPARE keeps the event loop
        // running for that.
        QTRY_COMPARE(copy->text(), QStringLiteral("Copy"));
    }

    void applyEmitsOnce()
    {
        View view(chatServicesOfApp());
        QSignalSpy spy(&view, &View::applyCodeRequested);
        // The space in the path and the final newline in the code must both arrive unchanged in
        // the signal.
        QWidget *card = view.makeCodeCard(QStringLiteral("cpp"), QStringLiteral("src/a b.cpp"),
                                          QStringLiteral("int x;\n"));
        auto *apply = part<QPushButton>(card, "chatCodeApply");
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("src/a b.cpp"));
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("int x;\n"));
        QCOMPARE(apply->text(), QStringLiteral("Applied"));
        QTRY_COMPARE(apply->text(), QStringLiteral("Apply"));
        // Counted again after the label has gone back, to show that this step does not send a
        // second request.
        QCOMPARE(spy.count(), 1);
    }

    void wordWrapFollowsTheView()
    {
        View view(chatServicesOfApp());
        view.setCodeWordWrap(false);
        QWidget *card = view.makeCodeCard(QString(), QString(), QString(300, QLatin1Char('x')));
        auto *body = part<QPlainTextEdit>(card, "chatCodeBody");
        QCOMPARE(body->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(body->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        // The same body pointer is checked before and after, so the switch must reach cards that
        // already exist and not only new ones.
        view.setCodeWordWrap(true);
        QCOMPARE(body->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void assistantItemsRealiseAndRebuild()
    {
        View view(chatServicesOfApp());
        view.setMotionEnabled(false);
        View::Item &item = view.appendHolderItem(View::Assistant);
        // A finished item is built from text, a streaming one further down from streamText.
        item.text = QStringLiteral("Answer\n```py\nx = 1\n```");
        item.widget = view.realizeContent(item);
        item.holder->layout()->addWidget(item.widget);
        QCOMPARE(item.widget->objectName(), QStringLiteral("chatAssistantBlock"));
        QCOMPARE(item.widget->findChildren<QWidget *>(QStringLiteral("chatCodeCard")).size(), 1);

        QWidget *before = item.widget;
        // A theme change replaces the block of a finished item. The new one must take the old
        // one's place as the only widget in the holder. The old pointer is only compared, never
        // followed, as its block may be gone.
        view.applyThemeColors();
        View::Item &after = ChatTranscriptTestAccess::items(view).last();
        QVERIFY(after.widget != before);
        QCOMPARE(after.holder->layout()->indexOf(after.widget), 0);
        QCOMPARE(after.holder->layout()->count(), 1);
        QVERIFY(after.browser);
        // The item's browser pointer must move along with the rebuild and not keep pointing into
        // the old block.
        QCOMPARE(after.browser->parentWidget(), after.widget);

        View::Item &live = view.appendHolderItem(View::Assistant);
        live.streaming = true;
        live.streamText = QStringLiteral("**so far**");
        live.widget = view.realizeContent(live);
        live.holder->layout()->addWidget(live.widget);
        QWidget *liveBlock = live.widget;
        view.applyThemeColors();
        View::Item &stillLive = ChatTranscriptTestAccess::items(view).last();
        // A streaming item keeps its block through a theme change, unlike the finished one above.
        // The text without asterisks shows that the markdown was rendered.
        QCOMPARE(stillLive.widget, liveBlock);
        auto *browser = liveBlock->findChild<QTextBrowser *>(QStringLiteral("chatAssistantBody"));
        QVERIFY(browser);
        QCOMPARE(browser->toPlainText(), QStringLiteral("so far"));
    }
};

QTEST_MAIN(TestCodeCards)

#include "tst_codecards.moc"
