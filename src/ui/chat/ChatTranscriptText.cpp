// Assistant stream, system and summary rows of the transcript.

#include "ui/chat/ChatTranscriptView.h"

#include "agent/AgentCheckpointStore.h"
#include "ui/chat/ChatTranscriptInternal.h"
#include "ui/chat/TextDirection.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>

using namespace ChatTranscriptInternal;

namespace {

// Normal wait between two repaints of a streaming answer; deltas arriving within it are drawn
// together.
constexpr int kStreamPaintMs = 32;
// A render slower than this stretches the next interval to twice its cost.
constexpr int kSlowRenderMs = 16;
// Links shown in a turn's file summary before an ellipsis stands for the rest.
constexpr int kMaxSummaryLinks = 6;

void applyLineDirection(QLabel *label, const QString &text)
{
    if (TextDirection::firstStrongIsRtl(text)) {
        label->setLayoutDirection(Qt::RightToLeft);
        // Absolute: a right-to-left widget would mirror a plain AlignRight to the left edge.
        label->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    } else {
        label->setLayoutDirection(Qt::LeftToRight);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// Null for a missing block or one without such a browser; callers store the result and test it
// before use.
QTextBrowser *assistantBody(QWidget *block)
{
    return block ? block->findChild<QTextBrowser *>(QStringLiteral("chatAssistantBody")) : nullptr;
}

} // namespace

// Binds built content to its row and marks the row realised, so the next window sync does not
// build it a second time.
void ChatTranscriptView::addContent(Item &item, QWidget *content)
{
    item.widget = content;
    item.realized = true;
    if (content && item.holder && item.holder->layout()) {
        item.holder->layout()->addWidget(content);
        content->show();
    }
}

// Waits for the next turn of the event loop, so that width and scroll position are worked out
// after the caller's own widget changes. The timer is bound to this view and does not fire once
// the view is destroyed.
void ChatTranscriptView::queueRelayoutAndScroll()
{
    QTimer::singleShot(0, this, [this] {
        relayoutColumn();
        scrollToBottomIfNeeded(false);
    });
}

// Opens a streaming row: deltas gather in streamText, flushStreamPaint draws them, and
// finalizeAssistantStream puts the final text in their place. The status and thinking rows are
// dealt with before the append, because a later change to the list could leave the item reference
// dangling.
void ChatTranscriptView::beginAssistantStream(const QString &)
{
    hideAgentStatus();
    finishThinking();
    Item &item = appendHolderItem(Assistant);
    item.streaming = true;
    item.streamText.clear();
    addContent(item, makeAssistantBlock(QString(), true));
    item.browser = assistantBody(item.widget);
    streamIndex = int(items.size()) - 1;
    // Back to the short wait, so a slow render in an earlier answer does not carry over.
    streamPaintDelayMs = kStreamPaintMs;
    fadeIn(item.widget);
    scrollToBottomIfNeeded(false);
}

// Only gathers text and arms the paint timer; rendering happens in flushStreamPaint. Deltas
// without an open stream are dropped.
void ChatTranscriptView::appendAssistantDelta(const QString &delta)
{
    if (streamIndex < 0 || streamIndex >= items.size())
        return;
    items[streamIndex].streamText += delta;
    // Not restarted by later deltas: a steady stream still repaints every interval.
    if (!streamPaintTimer->isActive())
        streamPaintTimer->start(streamPaintDelayMs);
}

// Renders the whole text gathered so far, not just the newest delta, because later text can change
// how earlier Markdown reads. The cost grows with the answer, so it is measured to set the next
// wait.
void ChatTranscriptView::flushStreamPaint()
{
    if (streamIndex < 0 || streamIndex >= items.size())
        return;
    Item &item = items[streamIndex];
    if (item.browser) {
        QElapsedTimer cost;
        cost.start();
        applyBrowserTheme(item.browser);
        item.browser->setHtml(markdownToHtml(item.streamText));
        fitBrowser(item.browser);
        // A 40 ms render makes the next wait 80 ms, a 10 ms render keeps it at 32 ms, and renders
        // of 1000 ms or more stay at the 2000 ms cap.
        const qint64 spent = cost.elapsed();
        // Keeps a long answer's re-renders to about a third of the GUI thread.
        streamPaintDelayMs = spent > kSlowRenderMs ? int(std::min<qint64>(2 * spent, 2000))
                                                   : kStreamPaintMs;
    }
    scrollToBottomIfNeeded(false);
}

// Closes the stream with finalText, which replaces the gathered deltas even where they differ. An
// answer of white space alone loses its row; any other gets a last render, in place or in a new
// block.
void ChatTranscriptView::finalizeAssistantStream(const QString &finalText)
{
    // Stopped first, so no repaint is still due once the stream is closed.
    streamPaintTimer->stop();
    if (streamIndex < 0 || streamIndex >= items.size()) {
        streamIndex = -1;
        queueRelayoutAndScroll();
        scrollToBottomIfNeeded(false);
        return;
    }
    const int index = streamIndex;
    Item &item = items[index];
    item.streamText = finalText;
    item.text = finalText;
    item.streaming = false;
    if (item.text.trimmed().isEmpty()) {
        // The item reference must not be used after the removal below, which takes its element out
        // of the list.
        streamIndex = -1;
        removeItemAt(index);
        queueRelayoutAndScroll();
        return;
    }
    const QList<MdSeg> segments = splitMarkdown(item.text);
    const bool hasCode = std::any_of(segments.begin(), segments.end(),
                                     [](const MdSeg &seg) { return seg.isCode; });
    // While streaming, one browser shows the whole text. Code segments need a block built anew
    // from the final text; an answer without code keeps its widget and only gets new HTML.
    if (hasCode || !item.widget) {
        if (item.widget) {
            // Taken out of the layout now, since deleteLater would leave the old block there
            // beside the new one until the event loop runs.
            if (item.holder && item.holder->layout())
                item.holder->layout()->removeWidget(item.widget);
            item.widget->hide();
            item.widget->deleteLater();
        }
        item.widget = nullptr;
        item.browser = nullptr;
        addContent(item, makeAssistantBlock(item.text, false));
        item.browser = assistantBody(item.widget);
    } else if (item.browser) {
        applyBrowserTheme(item.browser);
        item.browser->setHtml(markdownToHtml(item.text));
        fitBrowser(item.browser);
    }
    streamIndex = -1;
    queueRelayoutAndScroll();
    scrollToBottomIfNeeded(false);
}

void ChatTranscriptView::appendBubble(const QString &role, const QString &, const QString &text)
{
    if (role == QLatin1String("user")) {
        appendUserMessage(text, QString());
        return;
    }
    Item &item = appendHolderItem(Assistant);
    item.text = text;
    addContent(item, realizeContent(item));
    item.browser = assistantBody(item.widget);
    fadeIn(item.widget);
    scheduleWindowSync();
    scrollToBottomIfNeeded(false);
}

void ChatTranscriptView::appendUserMessage(const QString &text, const QString &taskId)
{
    Item &item = appendHolderItem(User);
    item.text = text;
    item.taskId = taskId;
    // A message without a task id is never restorable, and the checkpoint store is not asked about
    // it.
    item.restorable = !taskId.isEmpty() && AgentCheckpointStore::instance()->canRestoreTask(taskId);
    addContent(item, realizeContent(item));
    updateUserCheckpointUi(item);
    fadeIn(item.widget);
    scheduleWindowSync();
    // Sending a message always brings the view to the bottom.
    scrollToBottomIfNeeded(true);
}

void ChatTranscriptView::appendSystem(const QString &text)
{
    Item &item = appendHolderItem(System);
    item.text = text;
    addContent(item, realizeContent(item));
    scrollToBottomIfNeeded(false);
}

QLabel *ChatTranscriptView::makeSystem(const QString &text)
{
    auto *label = new QLabel(column);
    label->setObjectName(QStringLiteral("chatSystemLine"));
    label->setTextFormat(Qt::AutoText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyLineDirection(label, text);
    return label;
}

QLabel *ChatTranscriptView::makeSummary(const QString &html)
{
    auto *label = new QLabel(column);
    label->setObjectName(QStringLiteral("chatTurnSummary"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    // Links come back through linkActivated and leave as citationClicked instead of being opened
    // by Qt.
    label->setOpenExternalLinks(false);
    label->setText(html);
    applyLineDirection(label, html);
    connect(label, &QLabel::linkActivated, this,
            [this](const QString &link) { emit citationClicked(QUrl(link)); });
    return label;
}

void ChatTranscriptView::appendActivitySummary(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    Item &item = appendHolderItem(Summary);
    // The item keeps HTML, not the plain text: makeSummary shows it as rich text, and a row built
    // again later starts from this same string. The escaping therefore has to happen here.
    item.text = QStringLiteral("<span class=\"sum\">%1</span>").arg(htmlEsc(trimmed));
    addContent(item, realizeContent(item));
    fadeIn(item.widget);
    scrollToBottomIfNeeded(false);
}

// A turn with one changed file or none adds no row. The heading counts all entries, also those
// without a path, which get no link. Eight named files give six links and an ellipsis; exactly six
// give no ellipsis.
void ChatTranscriptView::appendTurnFileSummary(const QList<QJsonObject> &files)
{
    if (files.size() <= 1)
        return;
    QString html = QStringLiteral("<span class=\"sum\">%1</span> ")
                       .arg(htmlEsc(tr("Changed %n file(s)", nullptr, int(files.size()))));
    int links = 0;
    for (const QJsonObject &file : files) {
        const QString path = file.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        // The mark only stands for files that are really left out.
        if (links == kMaxSummaryLinks) {
            html += QStringLiteral("<span class=\"dim\"> …</span>");
            break;
        }
        if (links > 0)
            html += QStringLiteral("<span class=\"dim\"> · </span>");
        html += QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(htmlEsc(fileHref(path, 0)), htmlEsc(displayFileName(path)));
        ++links;
    }
    Item &item = appendHolderItem(Summary);
    item.text = html;
    addContent(item, realizeContent(item));
    fadeIn(item.widget);
    scrollToBottomIfNeeded(false);
}
