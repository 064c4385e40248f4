#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Tool calls and thinking that a model wrote into its answer text (fenced JSON, tag blocks,
// invoke and function=name tags), and the text that is left for the user. Pure and
// stateless; the model step and the chat page share it.
class TextToolCalls
{
public:
    struct Call
    {
        QString id; // empty unless the JSON form gave one
        QString name;
        QJsonObject arguments;
    };
    // The range [start, end) of the input that a thinking or tool-call block occupies.
    struct Span
    {
        int start = 0;
        int end = 0;
    };
    struct Extracted
    {
        QList<Call> calls;
        QString text;
        QString thinking;
    };

    // The six expressions the forms are found with, for checks against another engine.
    enum class Pattern { Think, Fence, Invoke, Param, Fn, P2 };
    static const QRegularExpression &pattern(Pattern which);

    static Extracted extract(const QString &text);
    // Appends each thinking block's inner text and range to the outputs that are given.
    static void collectThinking(const QString &text, QString *thinking, QList<Span> *spans);
    static QList<Call> parseJsonToolPayload(const QString &payload);
    static QList<Call> callsFromJsonValue(const QJsonValue &value);
    static Call callFromJsonObject(const QJsonObject &object);
    static QList<Call> parseXmlInvokes(const QString &text);
    // Just past the '>' after the earliest of the closing texts at or after `from`; -1 when
    // none occurs, the list is empty or no '>' follows.
    static int closeTagEnd(const QString &text, int from, const QStringList &closings);
    static QList<Span> mergeSpans(QList<Span> spans);
};
