// Assistant blocks and their code cards.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatRowWidgets.h"

#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/workbench/BrandPalette.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextBrowser>
#include <QFontMetrics>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The file name whose suffix picks the highlighter for a fence language.
QString highlighterNameFor(const QString &lang)
{
    const QString l = lang.toLower();
    const auto in = [&l](std::initializer_list<const char *> list) {
        for (const char *s : list) {
            if (l == QLatin1String(s))
                return true;
        }
        return false;
    };
    if (in({"py", "python"}))
        return QStringLiteral("file.py");
    if (in({"js", "javascript", "jsx"}))
        return QStringLiteral("file.js");
    if (in({"ts", "tsx", "typescript"}))
        return QStringLiteral("file.ts");
    if (in({"json"}))
        return QStringLiteral("file.json");
    if (in({"md", "markdown"}))
        return QStringLiteral("file.md");
    if (in({"cmake"}))
        return QStringLiteral("CMakeLists.txt");
    if (in({"c", "h", "cpp", "cxx", "hpp"}))
        return QStringLiteral("file.cpp");
    return QStringLiteral("file.txt");
}

QPushButton *makeHeaderButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QTextBrowser *ChatRowWidgets::newAssistantBody(QWidget *parent)
{
    auto *browser = new QTextBrowser(parent);
    browser->setObjectName(QStringLiteral("chatAssistantBody"));
    browser->setReadOnly(true);
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setFrameShape(QFrame::NoFrame);
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return browser;
}

void ChatRowWidgets::fitCodeBody(QPlainTextEdit *body, const QString &code)
{
    // Up to 14 lines show whole and longer code scrolls inside the editor. The height follows the
    // font and padding the style sheet gives the body; a fixed 15 px per line clipped the text.
    body->ensurePolished();
    const int lines = std::clamp(int(code.count(QLatin1Char('\n'))) + 1, 1, 14);
    const QMargins margins = body->contentsMargins();
    const int chrome = margins.top() + margins.bottom() + 2 * body->frameWidth()
                       + 2 * int(std::ceil(body->document()->documentMargin()));
    // One spare pixel: the editor scrolls as soon as its last line misses by a fraction.
    const int text = int(std::ceil(lines * QFontMetricsF(body->font()).lineSpacing())) + 1;
    body->setFixedHeight(std::max(40, text + chrome));
}

QWidget *ChatTranscriptView::makeCodeCard(const QString &lang, const QString &path,
                                          const QString &code, bool lineRange)
{
    auto *card = new QFrame(contentParent());
    card->setObjectName(QStringLiteral("chatCodeCard"));
    // Code and its header run left to right, also in a right-to-left interface.
    card->setLayoutDirection(Qt::LeftToRight);
    card->setAttribute(Qt::WA_StyledBackground);
    // The card is as tall as its header and body; spare column height goes elsewhere.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    auto *header = new QWidget(card);
    header->setObjectName(QStringLiteral("chatCodeHeader"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 6, 8, 6);
    headerLayout->setSpacing(8);

    auto *title = new QLabel(header);
    title->setObjectName(QStringLiteral("chatCodeTitle"));
    // Model-written names are never markup.
    title->setTextFormat(Qt::PlainText);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!path.isEmpty()) {
        title->setText(shortPath(path));
        title->setToolTip(path);
        title->setCursor(Qt::PointingHandCursor);
        title->setProperty("openPath", path);
        title->installEventFilter(this);
    } else {
        title->setText(!lang.isEmpty() ? lang : QStringLiteral("code"));
    }
    headerLayout->addWidget(title, 1);

    QPushButton *copy = makeHeaderButton(QStringLiteral("chatCodeCopy"), tr("Copy"), header);
    headerLayout->addWidget(copy);
    connect(copy, &QPushButton::clicked, copy, [copy, code] {
        QGuiApplication::clipboard()->setText(code);
        copy->setText(QObject::tr("Copied"));
        QTimer::singleShot(1200, copy, [copy] { copy->setText(QObject::tr("Copy")); });
    });

    QPushButton *apply = makeHeaderButton(QStringLiteral("chatCodeApply"), tr("Apply"), header);
    headerLayout->addWidget(apply);
    // A range fence holds only the cited lines: writing them would replace the whole file.
    apply->setVisible(!path.isEmpty() && !lineRange);
    connect(apply, &QPushButton::clicked, this, [this, apply, path, code] {
        emit applyCodeRequested(path, code);
        apply->setText(tr("Applied"));
        QTimer::singleShot(1400, apply, [apply] { apply->setText(tr("Apply")); });
    });
    cardLayout->addWidget(header);

    auto *body = new QPlainTextEdit(card);
    body->setObjectName(QStringLiteral("chatCodeBody"));
    body->setReadOnly(true);
    body->setFrameShape(QFrame::NoFrame);
    // Coloured once, as the text goes in: a highlighter put on a document that already has
    // text colours it now and again from a queued call.
    auto *highlighter = new CodeSyntaxHighlighter(body->document(), themeManager);
    highlighter->setLanguage(CodeSyntaxHighlighter::languageFromPath(
        !path.isEmpty() ? path : highlighterNameFor(lang)));
    body->setPlainText(code);
    body->setTabChangesFocus(true);
    body->setFocusPolicy(Qt::NoFocus);
    body->setLineWrapMode(codeWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    body->setHorizontalScrollBarPolicy(codeWordWrap ? Qt::ScrollBarAlwaysOff
                                                    : Qt::ScrollBarAsNeeded);
    const BrandPalette brand = this->brand();
    QPalette pal = body->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, brand.inset);
        pal.setColor(group, QPalette::Text, brand.text);
        pal.setColor(group, QPalette::WindowText, brand.text);
    }
    body->setPalette(pal);
    body->viewport()->setPalette(pal);
    ChatRowWidgets::fitCodeBody(body, code);
    cardLayout->addWidget(body);
    return card;
}

QWidget *ChatTranscriptView::makeAssistantBlock(const QString &markdown, bool streaming)
{
    auto *block = new QWidget(contentParent());
    block->setObjectName(QStringLiteral("chatAssistantBlock"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    const auto addBrowser = [this, block, layout](const QString &text) {
        QTextBrowser *browser = ChatRowWidgets::newAssistantBody(block);
        wireBrowser(browser);
        // Laid out once, in the style sheet's font and at about the width it will get,
        // rather than first at the defaults.
        browser->ensurePolished();
        browser->document()->setDocumentMargin(0);
        if (deferTextLayout) {
            // Neither rendered nor laid out until the window keeps the row (a null page
            // takes no layout): most rows of a replay are released before that.
            browser->document()->setPageSize(QSizeF(0, 0));
            browser->setProperty(ChatRowWidgets::kPendingMarkdown, text);
            layout->addWidget(browser);
            return;
        }
        browser->document()->setTextWidth(std::max(40, columnWidth));
        // Given its width first: the browser lays its document out at its own width when
        // the text is set, and a new one is narrower than the column.
        browser->resize(std::max(40, columnWidth), browser->height());
        browser->setHtml(markdownToHtml(text, themeManager));
        layout->addWidget(browser);
        fitBrowser(browser);
    };

    if (streaming) {
        addBrowser(markdown);
        return block;
    }
    const QList<MdSeg> segs = splitMarkdown(markdown);
    if (segs.isEmpty()) {
        addBrowser(markdown);
        return block;
    }
    const QScopedValueRollback<QWidget *> cardParent(buildParent, block);
    for (const MdSeg &seg : segs) {
        if (seg.isCode)
            layout->addWidget(makeCodeCard(seg.lang, seg.path, seg.text, seg.lineRange));
        else if (!seg.text.trimmed().isEmpty())
            addBrowser(seg.text);
    }
    return block;
}
