// Bodies of tool rows by family and outcome: terminals, previews, file lists and subagent
// progress, and the shell output streamed into a running command's row.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatMarkdownHtml.h"
#include "ui/chat/ChatToolPayload.h"
#include "ui/terminal/ChatToolTerminal.h"
#include "ui/workbench/BrandPalette.h"

#include <QJsonArray>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

using namespace ChatMarkdownHtml;
using namespace ChatToolPayload;

namespace {

// Turns a tool row's payload into what its body shows: a terminal, an HTML preview, a list of file
// links, or a subagent's steps and answer. The fill methods for the running, failed and finished
// states look the row's widgets up through Body, show what the outcome needs and decide whether
// the row stands open. Live shell output takes another path: appendShellOutput finds the command's
// row through lastRunningShell and adds the chunk to its terminal. Both paths write to that same
// terminal, so a running refresh fills it only while it is empty, and a final result shorter than
// the streamed text does not replace it.
constexpr int kProgressEntries = 12;
constexpr int kProgressDetail = 72;
constexpr int kQuoteLines = 2;
constexpr int kQuoteChars = 220;
constexpr int kGrepLines = 12;
constexpr int kGrepSnippet = 100;
// Bodies longer than these two limits start collapsed: a search result of 8 lines opens and one of
// 9 does not, and a cluster opens with up to 4 calls.
constexpr int kOpenPreviewLines = 8;
constexpr int kOpenClusterSize = 4;
// How many of the newest transcript items, of whatever kind, are searched for a shell row that has
// already finished.
constexpr int kShellScan = 8;

// The body's widgets of one row, found by name.
struct Body
{
    QWidget *row = nullptr;
    const ThemeManager *theme = nullptr;
    QWidget *body = nullptr;
    QLabel *nested = nullptr;
    QLabel *quote = nullptr;
    // Made when first needed.
    mutable QPlainTextEdit *terminal = nullptr;
    // Mutable like the terminal, because the const ensure methods store the widget they create
    // here.
    mutable QTextBrowser *preview = nullptr;
    QLabel *files = nullptr;
    QWidget *cards = nullptr;

    // Looks the widgets up afresh for each use, so a Body is a short-lived view that owns nothing.
    // findChild gives null for a widget the row lacks, and a null row leaves every widget field
    // null; users have to test a field before they touch it.
    Body(QWidget *toolRow, const ThemeManager *rowTheme)
        : row(toolRow)
        , theme(rowTheme)
    {
        if (!row)
            return;
        body = row->findChild<QWidget *>(QStringLiteral("chatToolBody"));
        nested = row->findChild<QLabel *>(QStringLiteral("chatToolNested"));
        quote = row->findChild<QLabel *>(QStringLiteral("chatSubagentQuote"));
        terminal = row->findChild<QPlainTextEdit *>(QStringLiteral("chatToolTerminal"));
        preview = row->findChild<QTextBrowser *>(QStringLiteral("chatToolPreview"));
        files = row->findChild<QLabel *>(QStringLiteral("chatToolFiles"));
        cards = row->findChild<QWidget *>(QStringLiteral("chatToolCards"));
    }

    // Creates the terminal on first use and remembers it. The result can still be null, so callers
    // test it and then read parts.terminal directly.
    QPlainTextEdit *ensureTerminal() const
    {
        if (!terminal)
            terminal = ChatTranscriptView::ensureToolTerminal(row, theme);
        return terminal;
    }

    QTextBrowser *ensurePreview(ChatTranscriptView *view) const
    {
        if (!preview)
            preview = view->ensureToolPreview(row);
        return preview;
    }

    // Accepts null, which lets callers hide widgets the row may never have had without testing
    // each one.
    static void hide(QWidget *w)
    {
        if (w)
            w->hide();
    }

    // Leaves the nested label and the quote as they are; hideContent also hides the quote but not
    // the nested label, so callers hide that one themselves where it must go.
    void showTerminalOnly() const
    {
        if (terminal)
            terminal->show();
        hide(preview);
        hide(cards);
        hide(files);
    }

    void hideContent() const
    {
        hide(terminal);
        hide(preview);
        hide(cards);
        hide(files);
        hide(quote);
    }
};

// Replaces the whole text. A ChatToolTerminal gets the text through its ANSI-aware setter; any
// other text edit takes it as plain text.
void setToolTerminalText(QPlainTextEdit *terminal, const QString &text)
{
    if (auto *ansi = qobject_cast<ChatToolTerminal *>(terminal))
        ansi->setAnsiText(text);
    else
        terminal->setPlainText(text);
}

void moveTerminalCursorToEnd(QPlainTextEdit *terminal)
{
    QTextCursor cursor = terminal->textCursor();
    cursor.movePosition(QTextCursor::End);
    terminal->setTextCursor(cursor);
}

// Cuts whole leading characters until at most `limit` remain; the rest keep their colours.
void trimTerminalFront(QPlainTextEdit *terminal, int limit)
{
    QTextDocument *document = terminal->document();
    // The document counts one closing paragraph separator beyond its plain text.
    const int length = document->characterCount() - 1;
    if (length <= limit)
        return;
    QTextCursor cursor(document);
    cursor.setPosition(0);
    cursor.setPosition(length - limit, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    terminal->verticalScrollBar()->setValue(terminal->verticalScrollBar()->maximum());
}

QString jsonString(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace

// The multi-argument arg call fills all five places in one pass, and %1 and %4 each serve several
// rules. The class names here (add, del, dim, ln, file) are the ones the preview HTML must use to
// be coloured.
QString ChatTranscriptView::toolPreviewStyleSheet(const ThemeManager *theme)
{
    const BrandPalette brand = BrandPalette::of(theme);
    return QStringLiteral(
               "body{margin:0;color:%1;background-color:transparent;font-size:12px;"
               "font-family:Consolas,'IBM Plex Mono',monospace;}span.add{color:%2;}"
               "span.del{color:%3;}span.dim{color:%4;}span.ln{color:%4;padding-right:8px;}"
               "span.file{color:%1;font-weight:500;}a{color:%5;text-decoration:none;}")
        .arg(brand.text.name(), brand.success.name(), brand.danger.name(),
             brand.textSecondary.name(), brand.accent.name());
}

namespace {

// Swaps the body over to the HTML preview. The caller must have escaped any outside text in html,
// since it goes into the document as markup.
void showToolPreview(ChatTranscriptView *view, const Body &parts, const QString &html)
{
    Body::hide(parts.terminal);
    Body::hide(parts.cards);
    Body::hide(parts.files);
    if (!parts.ensurePreview(view))
        return;
    parts.preview->show();
    ChatTranscriptView::applyBrowserTheme(parts.preview, view->theme());
    // The style sheet has to be in place before setHtml, because a QTextDocument applies its
    // default sheet only to HTML set afterwards. The size is fitted last, when the new content is
    // there to measure.
    parts.preview->document()->setDefaultStyleSheet(
        ChatTranscriptView::toolPreviewStyleSheet(view->theme()));
    // Both values go in with one arg call, so a "%1" inside the tool's own text is not mistaken
    // for a placeholder, as it would be with chained calls.
    parts.preview->setHtml(
        QStringLiteral("<body style=\"color:%1;background-color:transparent;\">%2</body>")
            .arg(view->brand().text.name(), html));
    view->fitBrowser(parts.preview);
}

// The subagent's newest steps in the nested label; false when it has none.
bool showNestedProgress(const Body &parts, const QJsonObject &payload, const BrandPalette &brand)
{
    if (!parts.nested)
        return false;
    const QJsonArray entries = payload.value(QStringLiteral("nested_progress")).toArray();
    if (entries.isEmpty()) {
        parts.nested->clear();
        parts.nested->hide();
        return false;
    }
    const QString labelColor = brand.textSecondary.name();
    const QString detailColor = brand.textMuted.name();
    QString html;
    // Starts at the twelfth entry from the end: with 30 entries it covers 18 to 29, with 5 it
    // starts at 0. Blank entries are skipped but still use up a place in that window.
    for (qsizetype i = std::max<qsizetype>(0, entries.size() - kProgressEntries); i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        const QString line = jsonString(entry, "line");
        const QString tool = jsonString(entry, "tool");
        const QString path = jsonString(entry, "path");
        if (line.isEmpty() && tool.isEmpty() && path.isEmpty())
            continue;
        QString label = tool;
        QString detail;
        // A path wins over the line, and only its display name is shown. Otherwise the line is the
        // detail, without a repeated tool name and middle dot: tool "Read" with line "Read ·
        // notes.txt" gives label "Read" and detail "notes.txt". With no tool the whole line
        // becomes the label.
        if (!path.isEmpty()) {
            detail = displayFileName(path);
        } else if (!line.isEmpty()) {
            detail = line;
            if (!tool.isEmpty() && line.startsWith(tool)) {
                detail = line.mid(tool.size()).trimmed();
                if (detail.startsWith(QChar(0x00B7)))
                    detail = detail.mid(1).trimmed();
            }
            if (tool.isEmpty()) {
                label = line;
                detail.clear();
            }
        }
        html += QStringLiteral("<div style=\"font-size:13px;line-height:1.6;white-space:nowrap;\">"
                               "<span style=\"color:%1;\">%2</span>")
                    .arg(labelColor, ChatTranscriptView::escapeHtml(label));
        if (!detail.isEmpty())
            html += QStringLiteral(" <span style=\"color:%1;\">%2</span>")
                        .arg(detailColor, ChatTranscriptView::escapeHtml(
                                              ChatTranscriptView::truncateOneLine(detail, kProgressDetail)));
        html += QStringLiteral("</div>");
    }
    parts.nested->setTextFormat(Qt::RichText);
    parts.nested->setText(html);
    // Entries that were all blank leave html empty, so the label is hidden and the caller is told
    // there is no progress, as for an empty array.
    parts.nested->setVisible(!html.isEmpty());
    return !html.isEmpty();
}

// A subagent's shell output in the terminal; true when shown.
bool showNestedShell(const Body &parts, const QJsonObject &payload)
{
    const QString shell = payload.value(QStringLiteral("nested_shell_output")).toString();
    if (shell.isEmpty() || !parts.ensureTerminal())
        return false;
    setToolTerminalText(parts.terminal, shell);
    moveTerminalCursorToEnd(parts.terminal);
    parts.terminal->show();
    return true;
}

bool isSubagent(const QString &name)
{
    return name.compare(QLatin1String("Task"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Can run many times for one row as its payload grows, so it must keep what earlier runs and
// streamed chunks put there. Rows that are neither a subagent nor a shell command stay closed and
// empty until they finish.
void ChatTranscriptView::fillRunningBody(QWidget *row, const Item &item)
{
    const Body parts(row, themeManager);
    const QString name = item.title.isEmpty() ? QStringLiteral("tool") : item.title;
    if (isSubagent(name)) {
        showNestedProgress(parts, item.payload, brand());
        if (showNestedShell(parts, item.payload)) {
            Body::hide(parts.preview);
            Body::hide(parts.cards);
            Body::hide(parts.files);
        }
        // Reads the widgets' state rather than the helpers' results, so a terminal shown by an
        // earlier update still keeps the row open. isHidden looks at the widget's own flag;
        // isVisible would also be false whenever a parent, such as a collapsed body, is hidden.
        const bool shown = (parts.nested && !parts.nested->isHidden())
                           || (parts.terminal && !parts.terminal->isHidden());
        if (shown) {
            setToolExpanded(row, true, false);
        } else {
            setToolExpanded(row, false, false);
            parts.hideContent();
        }
        return;
    }
    if (isShellTool(name) && parts.ensureTerminal()) {
        parts.showTerminalOnly();
        // Only an empty document gets the command line. Without this test a later refresh of the
        // running row would wipe the output appendShellOutput has already added.
        if (parts.terminal->document()->isEmpty())
            setToolTerminalText(parts.terminal,
                                ChatToolTerminal::commandPrefix(
                                    jsonString(argsOf(item.payload), "command")));
        fitTerminal(parts.terminal);
        setToolExpanded(row, true, false);
        return;
    }
    parts.hideContent();
    Body::hide(parts.nested);
    setToolExpanded(row, false, false);
}

// Shows the error message in the preview, or a translated "failed" when there is none, and opens
// the row so the failure is seen. The message is escaped because it becomes part of the HTML.
void ChatTranscriptView::fillFailedBody(QWidget *row, const Item &item)
{
    const Body parts(row, themeManager);
    Body::hide(parts.nested);
    QString text = item.payload.value(QStringLiteral("error_message")).toString();
    if (text.isEmpty())
        text = tr("failed");
    showToolPreview(this, parts, QStringLiteral("<span class=\"del\">%1</span>").arg(escapeHtml(text)));
    setToolExpanded(row, true, false);
}

// Keeps the steps and the shell output, then quotes the start of the final answer. The row is
// opened even when there is no answer.
void ChatTranscriptView::fillSubagentResultBody(QWidget *row, const Item &item)
{
    const Body parts(row, themeManager);
    showNestedProgress(parts, item.payload, brand());
    showNestedShell(parts, item.payload);
    const QJsonObject data = item.payload.value(QStringLiteral("data")).toObject();
    QString answer = data.value(QStringLiteral("final_text")).toString().trimmed();
    if (!answer.isEmpty() && parts.quote) {
        // Lines are cut first, then characters. A five-line answer keeps two lines and an
        // ellipsis; if that is still over 220 characters, the first 217 and one ellipsis remain,
        // 218 in all.
        const QStringList lines = answer.split(QLatin1Char('\n'));
        if (lines.size() > kQuoteLines)
            answer = lines.mid(0, kQuoteLines).join(QLatin1Char('\n')) + QChar(0x2026);
        if (answer.size() > kQuoteChars)
            answer = answer.left(kQuoteChars - 3) + QChar(0x2026);
        // Plain text is set explicitly, since a QLabel left to detect the format could render an
        // answer that contains tags as rich text.
        parts.quote->setTextFormat(Qt::PlainText);
        parts.quote->setText(answer);
        parts.quote->show();
        Body::hide(parts.preview);
    }
    setToolExpanded(row, true, false);
}

// The first family that matches decides the body and returns, so the order of the tests matters.
// Anything that matches none of them is closed with its content hidden.
void ChatTranscriptView::fillFinishedBody(QWidget *row, const Item &item)
{
    const Body parts(row, themeManager);
    Body::hide(parts.nested);
    const QString name = item.title.isEmpty() ? QStringLiteral("tool") : item.title;
    const QJsonObject &payload = item.payload;
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    // Any call that reports the files it changed (a rename, a copy, a new file) shows them
    // as cards too, so every change waiting for a verdict has one.
    const bool changes = isEditTool(name) || isDeleteTool(name)
        || !data.value(QStringLiteral("file_changes")).toArray().isEmpty();

    // Calls that changed files skip this branch even when clustered, because their changes are
    // shown as cards rather than as plain links.
    if (item.clustered.size() > 1 && !changes) {
        parts.hideContent();
        const QString colour = brand().textSecondary.name();
        // The links are cached on the item, one per member, with the colour baked into their HTML.
        // A theme change therefore drops the whole cache; otherwise only members whose payload
        // differs from the cached copy are rebuilt, which keeps a growing cluster cheap to
        // refresh.
        if (item.linkColour != colour) {
            item.linkedMembers.clear();
            item.memberLinks.clear();
            item.linkColour = colour;
        }
        item.linkedMembers.resize(item.clustered.size());
        item.memberLinks.resize(item.clustered.size());
        QString html;
        for (qsizetype m = 0; m < item.clustered.size(); ++m) {
            const QJsonObject &member = item.clustered.at(m);
            if (item.linkedMembers.at(m) != member) {
                const QString path = payloadPath(member);
                // A member without a path gets an empty link: it adds nothing to the list but
                // still keeps its index in step with the cluster.
                item.memberLinks[m] = path.isEmpty()
                                          ? QString()
                                          : QStringLiteral("<div>%1</div>").arg(fileLinkHtml(path, readSpanOf(member), brand().textSecondary));
                item.linkedMembers[m] = member;
            }
            html += item.memberLinks.at(m);
        }
        if (parts.files) {
            parts.files->setText(html);
            parts.files->show();
        }
        setToolExpanded(row, item.clustered.size() <= kOpenClusterSize, false);
        return;
    }

    if (isShellTool(name) && parts.ensureTerminal()) {
        parts.showTerminalOnly();
        QString output = jsonString(data, "stdout");
        const QString stderrText = jsonString(data, "stderr");
        // Errors follow the normal output on a new line, and no blank first line appears when
        // stdout is empty.
        if (!stderrText.isEmpty()) {
            if (!output.isEmpty())
                output += QLatin1Char('\n');
            output += stderrText;
        }
        const QString command = jsonString(argsOf(payload), "command");
        // Built as plain text only to compare lengths with what the terminal holds, command line
        // included; the text that is set uses commandPrefix instead. With 500 characters streamed
        // and 40 in the result, the streamed text stays.
        const QString full = command.isEmpty() ? output
                                               : QStringLiteral("$ ") + command + QLatin1Char('\n') + output;
        const QString current = parts.terminal->toPlainText();
        // The streamed text stays when the final output says less.
        const bool keepStreamed = full.size() < current.size() && !current.trimmed().isEmpty();
        if (!keepStreamed && !full.trimmed().isEmpty())
            setToolTerminalText(parts.terminal, ChatToolTerminal::commandPrefix(command) + output);
        // An empty terminal is nothing to show: the row then has no body to open.
        const bool shown = !parts.terminal->toPlainText().trimmed().isEmpty();
        parts.terminal->setVisible(shown);
        fitTerminal(parts.terminal);
        setToolExpanded(row, shown, false);
        return;
    }

    if (isGrepTool(name)) {
        QString html;
        int lines = 0;
        QString previous;
        const QJsonArray matches = data.value(QStringLiteral("matches")).toArray();
        for (const QJsonValue &value : matches) {
            // Tested before a match is added, so exactly 12 matches end without an ellipsis and a
            // thirteenth turns into one. File headings do not count towards the 12.
            if (lines == kGrepLines) {
                html += QStringLiteral("<span class=\"dim\">…</span>");
                break;
            }
            const QJsonObject match = value.toObject();
            const QString path = jsonString(match, "path");
            const QString fileName = displayFileName(path);
            // A heading is written only when the name changes, so consecutive matches in one file
            // share it.
            if (fileName != previous)
                html += QStringLiteral("<div class=\"file\"><a href=\"%1\">%2</a></div>")
                            .arg(htmlEsc(fileHref(path, 0)), htmlEsc(fileName));
            previous = fileName;
            // Rich text ignores the padding of a span: two fixed spaces keep the number apart.
            html += QStringLiteral("<div><span class=\"ln\">%1&#160;&#160;</span>%2</div>")
                        .arg(match.value(QStringLiteral("line")).toInt())
                        .arg(escapeHtml(truncateOneLine(jsonString(match, "snippet"), kGrepSnippet)));
            ++lines;
        }
        // Falls back to the plain file list when there are no matches. The line count is still 0
        // here, so the list gets the full limit of 12 and the same opening rule.
        if (html.isEmpty()) {
            const QJsonArray files = data.value(QStringLiteral("files")).toArray();
            for (const QJsonValue &value : files) {
                if (lines == kGrepLines) {
                    html += QStringLiteral("<span class=\"dim\">…</span>");
                    break;
                }
                const QString file = value.toString();
                html += QStringLiteral("<div><a href=\"%1\">%2</a></div>")
                            .arg(htmlEsc(fileHref(file, 0)), htmlEsc(displayFileName(file)));
                ++lines;
            }
        }
        if (html.isEmpty()) {
            parts.hideContent();
            setToolExpanded(row, false, false);
        } else {
            showToolPreview(this, parts, html);
            setToolExpanded(row, lines <= kOpenPreviewLines, false);
        }
        return;
    }

    if (changes) {
        fillChangeCardsBody(row, item);
        return;
    }
    parts.hideContent();
    setToolExpanded(row, false, false);
}

// Finds the row that streamed output belongs to: the newest running shell row anywhere in the
// transcript, or else the newest shell row among the last 8 items, so that output arriving after
// the command finished still lands. Returns null when neither exists. The pointer leads into
// items, so use it before the list changes.
ChatTranscriptView::Item *ChatTranscriptView::lastRunningShell()
{
    const auto isShellItem = [](const Item &item) {
        return item.kind == Tool && isShellTool(item.title);
    };
    int found = -1;
    for (int i = int(items.size()) - 1; i >= 0 && found < 0; --i) {
        if (isShellItem(items.at(i)) && items.at(i).running)
            found = i;
    }
    for (int i = int(items.size()) - 1; i >= 0 && i >= int(items.size()) - kShellScan && found < 0; --i) {
        if (isShellItem(items.at(i)))
            found = i;
    }
    if (found < 0)
        return nullptr;
    realize(found);
    return &items[found];
}

// Adds one chunk to the shell row's terminal, opening the body if it was hidden. A chunk with no
// row, widget or terminal to go to is dropped.
void ChatTranscriptView::appendShellOutput(const QString &chunk)
{
    if (chunk.isEmpty())
        return;
    Item *item = lastRunningShell();
    if (!item || !item->widget)
        return;
    QWidget *row = item->widget;
    const Body parts(row, themeManager);
    if (!parts.ensureTerminal())
        return;
    Body::hide(parts.preview);
    parts.terminal->show();
    if (parts.body && parts.body->isHidden())
        setToolExpanded(row, true, false);
    // One edit block: the document lays the chunk out once, not once per coloured run.
    QTextCursor block(parts.terminal->document());
    // The document counts nested edit blocks, so the edits made through other cursors below fall
    // into this one too. There must be no return before endEditBlock, or the document would stay
    // in the open block.
    block.beginEditBlock();
    if (auto *ansi = qobject_cast<ChatToolTerminal *>(parts.terminal)) {
        ansi->appendAnsiChunk(chunk);
    } else {
        QTextCursor cursor(parts.terminal->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(chunk);
    }
    // Past the limit only the front goes, in place: the text kept keeps its colours and
    // the cost stays with the chunk rather than the whole output.
    trimTerminalFront(parts.terminal, kShellOutputChars);
    block.endEditBlock();
    // Scrolls again after the block closes, because the layout, and with it the scroll range, is
    // only brought up to date then.
    parts.terminal->verticalScrollBar()->setValue(parts.terminal->verticalScrollBar()->maximum());
    fitTerminal(parts.terminal);
    scrollToBottomIfNeeded(false);
}
