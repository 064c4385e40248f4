// Assistant stream, system and summary rows of the transcript.

#include "ui/chat/ChatTranscriptView.h"

#include "agent/AgentCheckpointStore.h"
#include "ui/chat/ChatColumnLayout.h"
#include "ui/chat/ChatMarkdownHtml.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatToolPayload.h"
#include "ui/chat/ColumnLayoutPause.h"
#include "ui/chat/TextDirection.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace ChatMarkdownHtml;
using namespace ChatToolPayload;
using namespace ChatRowWidgets;

namespace {

// Shortest gap between repaints, so deltas arriving faster than one per 32 ms share a render.
constexpr int kStreamPaintMs = 32;
// A render slower than this stretches the next interval to twice its cost.
constexpr int kSlowRenderMs = 16;
// Counts links actually written; appendTurnFileSummary puts an ellipsis in place of the seventh.
constexpr int kMaxSummaryLinks = 6;
// Lower bound for the raw and the scaled estimate alike, so an empty message still reserves a
// visible row.
constexpr int kMinEstimatedHeight = 20;

// The first strongly directional character decides for the whole label, so mixed text gets one
// direction throughout.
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

// Returns null for a null block and for a block that holds no such browser, so callers must test
// the result before using it.
QTextBrowser *assistantBody(QWidget *block)
{
    return block ? block->findChild<QTextBrowser *>(QStringLiteral("chatAssistantBody")) : nullptr;
}

// These elements have no closing tag. Counting one as an opening would leave the depth above zero
// and glue the rest of the answer into a single block.
bool isVoidTag(QStringView name)
{
    for (const char16_t *tag : {u"br", u"hr", u"img", u"meta", u"col", u"wbr", u"input"}) {
        if (name.compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The rendered HTML cut after each top-level element; text between elements goes with
// the element that follows it.
QStringList topLevelBlocks(const QString &html)
{
    // The pieces are contiguous slices, so joined in order they give back the input exactly. For
    // example "<p>a</p><hr><p>b</p>" yields three pieces: "<p>a</p>", "<hr>" and "<p>b</p>".
    QStringList blocks;
    const qsizetype size = html.size();
    qsizetype start = 0;
    int depth = 0;
    for (qsizetype i = 0; i < size;) {
        if (html.at(i) != QLatin1Char('<')) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        // Holds the open quote character while inside an attribute value, because a '>' in there
        // does not end the tag.
        QChar quote;
        for (; end < size; ++end) {
            const QChar c = html.at(end);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        // An unfinished tag stops the scan; everything from the last cut onward becomes the
        // remainder handled after the loop.
        if (end >= size)
            break;
        const bool closing = i + 1 < end && html.at(i + 1) == QLatin1Char('/');
        qsizetype nameEnd = i + 1 + (closing ? 1 : 0);
        const qsizetype nameStart = nameEnd;
        while (nameEnd < end && html.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        const QStringView name = QStringView(html).mid(nameStart, nameEnd - nameStart);
        // Self-closing tags, void tags and tags without a letter or digit after the '<', such as a
        // comment or doctype, leave the depth unchanged.
        const bool single = html.at(end - 1) == QLatin1Char('/') || name.isEmpty()
                            || isVoidTag(name);
        if (closing)
            --depth;
        else if (!single)
            ++depth;
        i = end + 1;
        // A cut falls where a tag brings the depth back to zero or stands alone there. A stray
        // closing tag would push the depth to -1, so it is reset before the next element is
        // counted.
        if (depth <= 0 && (closing || single)) {
            depth = 0;
            blocks.append(html.mid(start, i - start));
            start = i;
        }
    }
    // Trailing whitespace joins the last block instead of forming one of its own, which would
    // otherwise be imported as a separate part.
    if (start < size) {
        const QString rest = html.mid(start);
        if (!blocks.isEmpty() && rest.trimmed().isEmpty())
            blocks.last() += rest;
        else
            blocks.append(rest);
    }
    return blocks;
}

// The renderer's answer is one body element; its elements are the blocks, and each part
// imported alone is wrapped in the same body so that it inherits the same styles.
struct BodyBlocks
{
    // The opening body tag with its attributes. Both wrapper halves stay empty when the HTML had
    // no body element, so wrapping a part then adds nothing.
    QString open;
    QString close;
    QStringList blocks;
};

// Splits "<body ...><p>a</p><p>b</p></body>" into the opening tag, the closing tag and two blocks.
// HTML that does not both start and end with the body element is cut as it stands.
BodyBlocks bodyBlocks(const QString &html)
{
    static const QString close = QStringLiteral("</body>");
    BodyBlocks split;
    const qsizetype openEnd = html.indexOf(QLatin1Char('>'));
    // The last condition makes sure that the first '>' belongs to the opening tag and not to the
    // closing one, so the length passed to mid() cannot go negative.
    if (html.startsWith(QLatin1String("<body")) && html.endsWith(close) && openEnd > 0
        && openEnd + 1 <= html.size() - close.size()) {
        split.open = html.left(openEnd + 1);
        split.close = close;
        split.blocks = topLevelBlocks(html.mid(openEnd + 1, html.size() - close.size() - openEnd - 1));
    } else {
        split.blocks = topLevelBlocks(html);
    }
    return split;
}

// Appends one top-level element at the end of `document` exactly as a whole-document
// import would place it. An imported fragment's first block merges into the block at the
// cursor and loses its own format, so a marker block goes first and is taken out again.
bool appendHtmlBlock(QTextCursor &cursor, const BodyBlocks &body, const QString &html)
{
    // The zero-width space gives the marker paragraph one character, which can be selected and
    // checked after the import.
    static const QString marker = QStringLiteral("<p>\u200B</p>");
    cursor.movePosition(QTextCursor::End);
    const int at = cursor.position();
    cursor.insertHtml(body.open + marker + html + body.close);
    // A second cursor picks out the single character at the old end of the document, where the
    // marker must have landed by merging into the block there.
    QTextCursor mark(cursor.document());
    mark.setPosition(at);
    mark.setPosition(at + 1, QTextCursor::KeepAnchor);
    // On failure the document has already been changed and still holds the inserted text. The
    // caller has to import the whole answer again, as renderStreamHtml does.
    if (mark.selectedText() != QString(QChar(0x200B)))
        return false;
    mark.removeSelectedText();
    cursor.movePosition(QTextCursor::End);
    return true;
}

} // namespace

// Marks the item realized even when content is null. The layouts are paused before show(), so that
// showing the widget does not set off a layout pass in each of the nested layouts.
void ChatTranscriptView::addContent(Item &item, QWidget *content)
{
    item.widget = content;
    item.realized = true;
    if (content && item.holder && item.holder->layout()) {
        item.holder->layout()->addWidget(content);
        const ColumnLayoutPause pause({groupLayoutOf(item.holder), columnLayout, rowLayout});
        content->show();
    }
}

// The first row appended in an event loop turn is built and laid out at once. Further rows in the
// same turn are added hidden, with an estimated height on their holder, until fitDeferredContent
// measures them. Loading fifty messages in one go thus lays out one and estimates forty-nine.
void ChatTranscriptView::addAppendedContent(Item &item)
{
    // Read before the flag is raised below, so the row that starts a burst is not itself deferred.
    const bool defer = appendBurst && item.holder && item.holder->layout();
    if (!appendBurst) {
        appendBurst = true;
        QTimer::singleShot(0, this, [this] { appendBurst = false; });
    }
    if (!defer) {
        addContent(item, realizeContent(item));
        return;
    }
    // Raised just for the realizeContent call, so widgets built later for other rows get their
    // normal layout.
    deferTextLayout = true;
    QWidget *content = realizeContent(item);
    deferTextLayout = false;
    item.widget = content;
    item.realized = true;
    if (!content)
        return;
    content->hide();
    item.holder->layout()->addWidget(content);
    deferredContent.insert(content);
    estimatedHolders.insert(item.holder);
    item.holder->setFixedHeight(estimatedHeight(item));
}

// Turns an estimated row into a measured one. Removing the widget from deferredContent doubles as
// the guard: a second call, or a call for a row that was never deferred, returns without touching
// anything.
void ChatTranscriptView::fitDeferredContent(Item &item)
{
    QWidget *content = item.widget;
    if (!content || !item.holder || !deferredContent.remove(content))
        return;
    // setFixedHeight stored the estimate as both minimum and maximum, so the maximum still tells
    // how tall the row has been. It must be read before the limits are lifted.
    const int before = item.holder->maximumHeight();
    estimatedHolders.remove(item.holder);
    item.holder->setMinimumHeight(0);
    item.holder->setMaximumHeight(QWIDGETSIZE_MAX);
    if (item.kind == User)
        applyUserBubbleMetrics(content, columnWidth);
    const auto browsers = content->findChildren<QTextBrowser *>();
    for (QTextBrowser *browser : browsers) {
        // Markdown whose rendering was put off is kept as a property on the browser. It is cleared
        // as it is taken, so it is not rendered a second time.
        if (const QVariant pending = browser->property(kPendingMarkdown); pending.isValid()) {
            browser->setProperty(kPendingMarkdown, QVariant());
            browser->setHtml(markdownToHtml(pending.toString(), themeManager));
        }
        // The width has to be set before fitting, because the wrapped text's height depends on it.
        browser->resize(std::max(40, columnWidth), browser->height());
        fitBrowser(browser);
    }
    content->show();
    // Measured after show(), since a layout leaves hidden widgets out of its height.
    const int after = layoutHeightOf(item.holder);
    noteMeasuredEstimate(item, after);
    if (!followBottom)
        noteHeightChange(item.holder, before, after);
}

// Adds to running totals kept apart for user and assistant rows. The raw guess goes in, not the
// scaled one, so the correction does not feed back into itself.
void ChatTranscriptView::noteMeasuredEstimate(const Item &item, int measured)
{
    if (measured <= 0 || (item.kind != User && item.kind != Assistant))
        return;
    EstimateFit &fit = estimateFits[item.kind == User ? 0 : 1];
    fit.measured += measured;
    fit.guessed += rawEstimatedHeight(item);
}

// Scales the raw guess by measured over guessed height so far. With 1200 px measured against 1000
// px guessed, a raw 200 becomes 240. Other kinds of row, and kinds with nothing measured yet, keep
// the raw value.
int ChatTranscriptView::estimatedHeight(const Item &item) const
{
    const int raw = rawEstimatedHeight(item);
    if (item.kind != User && item.kind != Assistant)
        return raw;
    // Rows placed on an estimate move everything below them once measured; one that is
    // right on average keeps those moves small.
    const EstimateFit &fit = estimateFits[item.kind == User ? 0 : 1];
    if (fit.guessed <= 0)
        return raw;
    // The clamp keeps a few unusual rows from shrinking later estimates below half or stretching
    // them past four times.
    const double scale = std::clamp(double(fit.measured) / double(fit.guessed), 0.5, 4.0);
    return std::max(kMinEstimatedHeight, int(raw * scale + 0.5));
}

int ChatTranscriptView::rawEstimatedHeight(const Item &item) const
{
    // About 7 px a character and 20 px a line, with the paragraph gaps and code cards.
    const int width = std::max(200, columnWidth - (item.kind == User ? 120 : 0));
    // At a width of 700 px a line holds 100 characters, so a line of 250 rounds up to three lines,
    // or 60 px.
    const int perLine = std::max(20, width / 7);
    int lines = 0;
    int blocks = 0;
    int fences = 0;
    for (const QStringView line : QStringView(item.text).split(u'\n')) {
        if (line.trimmed().isEmpty()) {
            ++blocks;
            continue;
        }
        if (line.trimmed().startsWith(u"```"))
            ++fences;
        // Fence lines are counted here too. The extra 60 px per card comes from pairs of fences,
        // so a block that is still open adds no card height.
        lines += int(line.size() + perLine - 1) / perLine;
    }
    const QMargins margins = item.holder && item.holder->layout()
                                 ? item.holder->layout()->contentsMargins()
                                 : QMargins();
    const int padding = item.kind == User ? 20 : 2;
    return std::max(kMinEstimatedHeight, lines * 20 + blocks * 8 + (fences / 2) * 60 + padding
                                             + margins.top() + margins.bottom());
}

// Waits for the next event loop turn so that the caller's changes to rows are complete first. With
// this object as context, the call is dropped if the view is destroyed before then.
void ChatTranscriptView::queueRelayoutAndScroll()
{
    QTimer::singleShot(0, this, [this] {
        relayoutColumn();
        scrollToBottomIfNeeded(false);
    });
}

// Opens the row that later deltas go to. The status and thinking rows are closed first, and
// streamIndex then points at the last item, which is the one just appended.
void ChatTranscriptView::beginAssistantStream(const QString &)
{
    hideAgentStatus();
    finishThinking();
    Item &item = appendHolderItem(Assistant);
    item.streaming = true;
    item.streamText.clear();
    addContent(item, realizeContent(item));
    item.browser = assistantBody(item.widget);
    streamIndex = int(items.size()) - 1;
    streamPaintDelayMs = kStreamPaintMs;
    // Forgets the block positions of the previous answer, so the first paint of this one does a
    // full import.
    streamRender = StreamRender();
    fadeIn(item.widget);
    scrollToBottomIfNeeded(false);
}

// Collects text without rendering, so its cost does not depend on the length of the answer. Deltas
// that arrive with no stream open are dropped.
void ChatTranscriptView::appendAssistantDelta(const QString &delta)
{
    if (streamIndex < 0 || streamIndex >= items.size())
        return;
    items[streamIndex].streamText += delta;
    // Not restarted by later deltas: a steady stream still repaints every interval.
    if (!streamPaintTimer->isActive())
        streamPaintTimer->start(streamPaintDelayMs);
}

// Renders all text collected so far and sets the delay for the next paint from the time this one
// took. Text without a code block goes into the stream's single browser; otherwise the block's
// layout is matched to the list of parts.
void ChatTranscriptView::flushStreamPaint()
{
    if (streamIndex < 0 || streamIndex >= items.size())
        return;
    Item &item = items[streamIndex];
    if (item.browser) {
        QElapsedTimer cost;
        cost.start();
        const QList<MdSeg> segments = splitMarkdown(item.streamText);
        const bool hasCode = std::any_of(segments.begin(), segments.end(),
                                         [](const MdSeg &seg) { return seg.isCode; });
        auto *blockLayout = item.widget ? qobject_cast<QVBoxLayout *>(item.widget->layout()) : nullptr;
        // A fenced block shows as a code card from its first line: the answer becomes its text
        // parts and cards in order, each refreshed as its text grows. The first part stays the
        // stream's own browser (hidden while empty); the final answer is built anew.
        const auto renderStreamParts = [this](QWidget *block, QVBoxLayout *blockLayout,
                                              const QList<MdSeg> &segments) {
            QList<MdSeg> parts;
            for (const MdSeg &seg : segments) {
                if (seg.isCode || !seg.text.trimmed().isEmpty())
                    parts.append(seg);
            }
            // Layout slot 0 belongs to item.browser, so an answer that opens with code gets an
            // empty text part in front. Without it the card would claim slot 0 and dropFrom(0)
            // would delete the browser that item.browser still points to.
            if (parts.isEmpty() || parts.first().isCode)
                parts.prepend(MdSeg{false, QString(), {}, {}, false});

            // takeAt hands over the layout item, which must be deleted here. The widget goes later
            // through the event loop, so it is hidden now to keep it from showing in the meantime.
            const auto dropFrom = [blockLayout](int index) {
                while (blockLayout->count() > index) {
                    QLayoutItem *taken = blockLayout->takeAt(index);
                    if (QWidget *w = taken->widget()) {
                        w->hide();
                        w->deleteLater();
                    }
                    delete taken;
                }
            };
            // Part i belongs to layout slot i, and new widgets are added at the end. That works
            // because a mismatch drops its slot together with everything after it.
            for (int i = 0; i < parts.size(); ++i) {
                const MdSeg &part = parts.at(i);
                QWidget *shown = i < blockLayout->count() ? blockLayout->itemAt(i)->widget() : nullptr;
                const QLatin1String wanted = part.isCode ? QLatin1String("chatCodeCard") : QLatin1String("chatAssistantBody");
                // A slot is reused only for the same kind of part and, for code, the same language
                // and path. A card whose language changes between paints is therefore rebuilt.
                if (shown && (shown->objectName() != wanted
                              || (part.isCode && shown->property("streamLang").toString() != part.lang + part.path))) {
                    dropFrom(i);
                    shown = nullptr;
                }
                const bool last = i + 1 == parts.size();
                if (part.isCode) {
                    if (!shown) {
                        // Makes the assistant block the parent for the card under construction,
                        // and restores the previous buildParent when the scope ends.
                        const QScopedValueRollback<QWidget *> cardParent(buildParent, block);
                        shown = makeCodeCard(part.lang, part.path, part.text, part.lineRange);
                        shown->setProperty("streamLang", part.lang + part.path);
                        // Copy and Apply would take half the code: they come with the final card.
                        for (const char *name : {"chatCodeCopy", "chatCodeApply"}) {
                            if (QWidget *button = shown->findChild<QWidget *>(QLatin1String(name)))
                                button->hide();
                        }
                        shown->setProperty(kStreamedText, part.text);
                        blockLayout->addWidget(shown);
                        continue;
                    }
                    const QString before = shown->property(kStreamedText).toString();
                    if (before == part.text)
                        continue;
                    auto *body = shown->findChild<QPlainTextEdit *>(QStringLiteral("chatCodeBody"));
                    if (!body)
                        continue;
                    // When the new text merely extends the old, just the tail is inserted: "int a"
                    // growing to "int a = 1;" inserts " = 1;". Anything else replaces the whole
                    // body.
                    if (!before.isEmpty() && part.text.startsWith(before)) {
                        QTextCursor end(body->document());
                        end.movePosition(QTextCursor::End);
                        end.insertText(part.text.mid(before.size()));
                    } else {
                        body->setPlainText(part.text);
                    }
                    shown->setProperty(kStreamedText, part.text);
                    fitCodeBody(body, part.text);
                    // Keeps the newest lines of code in view as the card fills.
                    if (QScrollBar *bar = body->verticalScrollBar())
                        bar->setValue(bar->maximum());
                    continue;
                }
                auto *browser = static_cast<QTextBrowser *>(shown);
                if (!browser) {
                    browser = newAssistantBody(block);
                    wireBrowser(browser);
                    browser->ensurePolished();
                    browser->document()->setDocumentMargin(0);
                    browser->document()->setTextWidth(std::max(40, columnWidth));
                    browser->resize(std::max(40, columnWidth), browser->height());
                    blockLayout->addWidget(browser);
                }
                browser->setVisible(!part.text.trimmed().isEmpty());
                // Earlier parts that have not changed are skipped here. The last one goes on to
                // renderStreamHtml, which finds out by itself whether any block differs.
                if (browser->property(kStreamedText).toString() == part.text && !last)
                    continue;
                applyBrowserTheme(browser, themeManager);
                // streamRender describes a single document, so only the growing last part is
                // updated in place. When a new text part takes over, its document differs from the
                // recorded one and it starts with a full import.
                if (last)
                    renderStreamHtml(browser, markdownToHtml(part.text, themeManager));
                else
                    browser->setHtml(markdownToHtml(part.text, themeManager));
                browser->setProperty(kStreamedText, part.text);
                fitBrowser(browser);
            }
            // Removes slots left over when the text now splits into fewer parts than at the
            // previous paint.
            dropFrom(int(parts.size()));
        };
        // Parts are matched to slots only if the stream's browser really sits first in the layout;
        // otherwise the whole text is rendered into that browser.
        if (hasCode && blockLayout && blockLayout->indexOf(item.browser) == 0) {
            renderStreamParts(item.widget, blockLayout, segments);
        } else {
            applyBrowserTheme(item.browser, themeManager);
            renderStreamHtml(item.browser, markdownToHtml(item.streamText, themeManager));
            fitBrowser(item.browser);
        }
        const qint64 spent = cost.elapsed();
        // Keeps a long answer's re-renders to about a third of the GUI thread.
        streamPaintDelayMs = spent > kSlowRenderMs ? int(std::min<qint64>(2 * spent, 2000))
                                                   : kStreamPaintMs;
    }
    scrollToBottomIfNeeded(false);
}

// Replaces only what follows the unchanged leading blocks. If the document shows A, B, C and the
// answer is now A, B, C2, D, the text from the start of C is removed, then C2 and D are appended.
void ChatTranscriptView::renderStreamHtml(QTextBrowser *browser, const QString &html)
{
    QTextDocument *document = browser->document();
    const BodyBlocks body = bodyBlocks(html);
    const QStringList &blocks = body.blocks;
    const qsizetype count = blocks.size();
    StreamRender &shown = streamRender;
    // Recorded positions hold only for the same document at the same revision. Any other edit, or
    // a change of wrapper, style sheet or default font, forces a full import.
    const bool trusted = shown.document == document && shown.revision == document->revision()
                         && shown.wrapper == body.open
                         && shown.styleSheet == document->defaultStyleSheet()
                         && shown.font == document->defaultFont();
    qsizetype keep = 0;
    if (trusted) {
        const qsizetype common = std::min(count, shown.blocks.size());
        while (keep < common && blocks.at(keep) == shown.blocks.at(keep))
            ++keep;
        // Nothing has changed, so the document and its recorded state both stay as they are.
        if (keep == count && keep == shown.blocks.size())
            return;
        // Back to the last block whose start is known.
        while (keep > 0 && shown.starts.value(keep, -1) < 0)
            --keep;
    }

    // A rule is a format of its own block, which a part imported after it would take over,
    // so no part starts right after one.
    const auto cuttableAfter = [&blocks](qsizetype i) {
        return !blocks.at(i).startsWith(QLatin1String("<hr"));
    };
    // starts[i] is the position from which block i and all after it can be removed, and -1 means
    // unknown. The extra entry at count is the end of the document, which lets a later paint
    // append without removing anything.
    QList<int> starts(count + 1, -1);
    starts[0] = 0;
    QTextCursor cursor(document);
    qsizetype from = keep;
    if (keep == 0) {
        // Everything before the last block in one import; the last, which the next deltas
        // change, on its own so that it can be replaced alone.
        qsizetype split = count - 1;
        // For a paragraph, a rule and a paragraph, the split moves from 2 back to 1, so the rule
        // is imported together with the paragraph after it.
        while (split > 0 && !cuttableAfter(split - 1))
            --split;
        if (split <= 0) {
            document->setHtml(html);
            from = count;
        } else {
            document->setHtml(body.open + blocks.mid(0, split).join(QString()) + body.close);
            cursor.movePosition(QTextCursor::End);
            starts[split] = cursor.position();
            from = split;
        }
    } else {
        for (qsizetype i = 1; i <= keep; ++i)
            starts[i] = shown.starts.value(i, -1);
    }
    bool exact = true;
    // One edit block joins the removal and the insertions, so the document reports them as a
    // single change.
    cursor.beginEditBlock();
    if (keep > 0) {
        cursor.setPosition(starts[keep]);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    QString part;
    // Stops at the first append that fails; the partly built document is then replaced as a whole
    // below.
    for (qsizetype i = from; i < count && exact; ++i) {
        part += blocks.at(i);
        if (i + 1 < count && !cuttableAfter(i))
            continue;
        exact = appendHtmlBlock(cursor, body, part);
        part.clear();
        if (cuttableAfter(i))
            starts[i + 1] = cursor.position();
    }
    cursor.endEditBlock();
    if (!exact) {
        document->setHtml(html);
        // The positions noted along the way belong to the abandoned attempt and must not survive
        // the full import.
        starts.fill(-1);
        starts[0] = 0;
    }
    // After a whole import the inner positions are unknown, but the end is. Recording it lets the
    // next paint keep all these blocks if new ones merely follow.
    if (count > 0 && starts[count] < 0 && cuttableAfter(count - 1)) {
        cursor.movePosition(QTextCursor::End);
        starts[count] = cursor.position();
    }
    // Recorded after the last edit, because the revision has to match the document as the next
    // paint will find it.
    shown.document = document;
    shown.revision = document->revision();
    shown.styleSheet = document->defaultStyleSheet();
    shown.font = document->defaultFont();
    shown.wrapper = body.open;
    shown.blocks = blocks;
    shown.starts = starts;
}

// Replaces the streamed text with the final one and closes the stream. The timer is stopped first
// so that a pending paint cannot run on the finished row.
void ChatTranscriptView::finalizeAssistantStream(const QString &finalText)
{
    streamPaintTimer->stop();
    streamRender = StreamRender();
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
    // A blank answer leaves no row behind. item refers into items, so it must not be used once
    // removeItemAt has run.
    if (item.text.trimmed().isEmpty()) {
        streamIndex = -1;
        removeItemAt(index);
        queueRelayoutAndScroll();
        return;
    }
    const QList<MdSeg> segments = splitMarkdown(item.text);
    const bool hasCode = std::any_of(segments.begin(), segments.end(),
                                     [](const MdSeg &seg) { return seg.isCode; });
    if (hasCode || !item.widget) {
        if (item.widget) {
            if (item.holder && item.holder->layout())
                item.holder->layout()->removeWidget(item.widget);
            item.widget->hide();
            item.widget->deleteLater();
        }
        item.widget = nullptr;
        item.browser = nullptr;
        addContent(item, realizeContent(item));
        item.browser = assistantBody(item.widget);
    } else if (item.browser) {
        applyBrowserTheme(item.browser, themeManager);
        item.browser->setHtml(markdownToHtml(item.text, themeManager));
        fitBrowser(item.browser);
    }
    streamIndex = -1;
    queueRelayoutAndScroll();
    scrollToBottomIfNeeded(false);
}

// Any role other than "user" becomes an assistant row. These rows can be deferred, so several
// appended in one turn do not each cost a full layout.
void ChatTranscriptView::appendBubble(const QString &role, const QString &, const QString &text)
{
    if (role == QLatin1String("user")) {
        appendUserMessage(text, QString());
        return;
    }
    Item &item = appendHolderItem(Assistant);
    item.text = text;
    addAppendedContent(item);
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
    // A restore is offered only if the message has a task id, a checkpoint store is set and that
    // store can restore the task.
    item.restorable = !taskId.isEmpty() && checkpointStore && checkpointStore->canRestoreTask(taskId);
    addAppendedContent(item);
    updateUserCheckpointUi(item);
    fadeIn(item.widget);
    scheduleWindowSync();
    // Sending a message always brings the view to the bottom.
    scrollToBottomIfNeeded(true);
}

// System rows skip the deferral used for messages and are laid out at once, even in the middle of
// a burst.
void ChatTranscriptView::appendSystem(const QString &text)
{
    Item &item = appendHolderItem(System);
    item.text = text;
    addContent(item, realizeContent(item));
    scrollToBottomIfNeeded(false);
}

QLabel *ChatTranscriptView::makeSystem(const QString &text)
{
    auto *label = new QLabel(contentParent());
    label->setObjectName(QStringLiteral("chatSystemLine"));
    label->setTextFormat(Qt::AutoText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyLineDirection(label, text);
    return label;
}

// Takes finished markup, so callers must escape any plain text they put into it.
QLabel *ChatTranscriptView::makeSummary(const QString &html)
{
    auto *label = new QLabel(contentParent());
    label->setObjectName(QStringLiteral("chatTurnSummary"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    // Links are not opened by the label itself; a click or key press leaves the view as
    // citationClicked, and the receiver decides what to do.
    label->setOpenExternalLinks(false);
    label->setText(html);
    applyLineDirection(label, html);
    connect(label, &QLabel::linkActivated, this,
            [this](const QString &link) { emit citationClicked(QUrl(link)); });
    return label;
}

// Blank text adds no row. The rest is escaped because it is placed inside markup.
void ChatTranscriptView::appendActivitySummary(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    Item &item = appendHolderItem(Summary);
    item.text = QStringLiteral("<span class=\"sum\">%1</span>").arg(htmlEsc(trimmed));
    addContent(item, realizeContent(item));
    fadeIn(item.widget);
    scrollToBottomIfNeeded(false);
}

// Adds a row only for two or more files. The count covers the whole list, while entries without a
// path get no link: eight files with paths give "8", six links and the ellipsis.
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
