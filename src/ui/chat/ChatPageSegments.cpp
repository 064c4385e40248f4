// Assistant segments, resuming a stopped turn and reproduction steps.

#include "ui/chat/ChatPage.h"

#include "agent/TextToolCalls.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QLabel>
#include <QRegularExpression>

// Closes pieces of assistant text and stores each of them once. endAssistantStream() turns the raw
// stream buffer into its final text, sealAssistantSegment() does so ahead of a tool card and
// stores the result, and persistAssistantSegment() skips what is blank or already stored. They
// share streaming, assistantBuffer and thinkingBuffer, so the stream has to be ended before the
// buffer is read as finished text. In debug mode the finished text is also searched for
// reproduction steps. Resuming a stopped turn is an ordinary send through sendPrompt().
void ChatPage::endAssistantStream()
{
    if (!streaming)
        return;
    const TextToolCalls::Extracted extracted = TextToolCalls::extract(assistantBuffer);
    // Reasoning that came as its own events wins over reasoning written into the text.
    if (!extracted.thinking.trimmed().isEmpty() && thinkingBuffer.trimmed().isEmpty())
        thinkingBuffer = extracted.thinking;
    // The cleaned text replaces the raw stream in the buffer because callers read assistantBuffer
    // after this returns.
    assistantBuffer = extracted.text;
    transcript->finalizeAssistantStream(assistantBuffer);
    maybePresentReproductionSteps(assistantBuffer);
    streaming = false;
}

QJsonObject ChatPage::assistantSegmentExtra() const
{
    QJsonObject extra{{QStringLiteral("assistant_segment"), true}};
    // Blank reasoning is left out altogether; otherwise it is stored untrimmed.
    if (!thinkingBuffer.trimmed().isEmpty())
        extra.insert(QStringLiteral("reasoning_content"), thinkingBuffer);
    return extra;
}

void ChatPage::persistAssistantSegment(const QString &text, const QString &model,
                                       const QString &taskId)
{
    if (text.trimmed().isEmpty() || assistantSegmentAlreadyPersisted(text))
        return;
    // Noted first: storing emits sessionChanged, and what runs then must see it stored.
    persistedSegments.append(text);
    persistMessage(QStringLiteral("agent"), text, model, taskId, assistantSegmentExtra());
}

void ChatPage::sealAssistantSegment()
{
    // Runs even when no text is streaming, since a turn may go from thinking straight to a tool.
    transcript->finishThinking();
    if (!streaming)
        return;
    endAssistantStream();
    // Copied and cleared before storing, so code that runs on sessionChanged no longer finds this
    // segment in the buffer.
    const QString text = assistantBuffer;
    assistantBuffer.clear();
    persistAssistantSegment(text, turnModel, activeTaskId);
}

void ChatPage::appendToolCard(const QString &name, const QJsonObject &payload, bool done)
{
    // Text that came before the tool call has to be closed first, so that it stands ahead of the
    // card and is stored before it.
    sealAssistantSegment();
    transcript->appendToolCard(name, payload, done);
    refreshEmptyState();
}

void ChatPage::resumeAfterCancel()
{
    if (busy || !canResume)
        return;
    // Text the user has typed is sent as it is; the fixed request only fills a blank prompt.
    if (composer->promptText().trimmed().isEmpty())
        composer->setPromptText(tr("Continue from where you left off."));
    canResume = false;
    sendPrompt();
}

void ChatPage::maybePresentReproductionSteps(const QString &text)
{
    if (text.isEmpty() || composer->currentModeId() != QLatin1String("debug"))
        return;
    static const QRegularExpression open(QStringLiteral("<reproduction_steps>"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression close(QStringLiteral("</reproduction_steps>"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Strips one leading list mark: "2) Click Save" becomes "Click Save". A bullet counts only
    // with a space after it, so "-v" keeps its dash.
    static const QRegularExpression marker(QStringLiteral("^(?:\\d+[.)]\\s*|[-*•]\\s+)"));
    const QRegularExpressionMatch start = open.match(text);
    if (!start.hasMatch())
        return;
    // The closing tag is searched for behind the opening one; without it no steps are shown.
    const QRegularExpressionMatch end = close.match(text, start.capturedEnd());
    if (!end.hasMatch())
        return;
    const QString body =
        text.mid(start.capturedEnd(), end.capturedStart() - start.capturedEnd()).trimmed();
    if (body.isEmpty())
        return;

    QStringList steps;
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        line.remove(marker);
        line = line.trimmed();
        if (!line.isEmpty())
            steps.append(line);
    }
    // Lines holding nothing but numbers, such as "1." and "2.", leave no step; the whole body then
    // becomes one step on a single line.
    if (steps.isEmpty())
        steps.append(body.simplified());
    QStringList numbered;
    numbered.reserve(steps.size());
    // Numbering starts over at 1, so "3. Open" and "- Click" become "1. Open" and "2. Click". The
    // number is filled in before the text, so a "%1" inside a step stays untouched.
    for (qsizetype i = 0; i < steps.size(); ++i)
        numbered.append(QStringLiteral("%1. %2").arg(i + 1).arg(steps.at(i)));
    const QString joined = numbered.join(QLatin1Char('\n'));

    transcript->appendActivitySummary(tr("Reproduction steps · run these and share the outcome"));
    transcript->appendSystem(joined);
    if (debugStepsLabel) {
        debugStepsLabel->setText(tr("Reproduce:\n%1").arg(joined));
        debugStepsLabel->setVisible(true);
    }
    refreshDebugPanel();
}
