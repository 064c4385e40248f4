/*
 * Shortens a shell result in place when its two output texts together exceed one budget. Both are
 * read from the JSON object first; stdout is cut first, and stderr then gets whatever stdout left
 * of the budget. The object is written only after a cut, so a result that fits leaves exactly as
 * it came.
 */
#include "agent/tools/ShellOutputCompaction.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace {

constexpr qsizetype kBudget = 24576;
constexpr qsizetype kStdoutLimitWithStderr = 18432;

QString stringAt(const QJsonObject &data, const char *key)
{
    // A missing key, a null or a number reads as empty text, so such a result counts as no output.
    const QJsonValue value = data.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QString omissionMarker(qsizetype dropped)
{
    return QStringLiteral("\n... [%1 chars omitted; full log at output_file_path \u2014 Read/Grep "
                          "that plain-text file with offset/limit] ...\n")
        .arg(dropped);
}

// The first `head` and last `tail` units around the marker. A cut inside a surrogate pair
// moves outwards, dropping the whole character, so the marker counts what really went.
QString keepEnds(const QString &text, qsizetype head, qsizetype tail)
{
    // Callers pass head + tail smaller than the text size, which keeps both index reads in range.
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    const qsizetype dropped = text.size() - head - tail;
    return text.left(head) + omissionMarker(dropped) + text.right(tail);
}

} // namespace

void compactShellOutputForModel(QJsonObject *data)
{
    if (!data)
        return;
    QString out = stringAt(*data, "stdout");
    QString err = stringAt(*data, "stderr");
    // Past this test at least one text is sure to be cut: either stdout is over its limit or
    // stderr is over the rest.
    if (out.size() + err.size() <= kBudget)
        return;
    const QString path = stringAt(*data, "output_file_path");

    const qsizetype limit = err.isEmpty() ? kBudget : kStdoutLimitWithStderr;
    if (out.size() > limit) {
        // Two thirds go to the beginning: a limit of 18432 keeps 12288 units in front and 6144 at
        // the end.
        const qsizetype head = limit * 2 / 3;
        out = keepEnds(out, head, limit - head);
    }
    // Counts the shortened stdout with its marker. With 1000 units of stdout, a stderr of 30000
    // has 23576 left and keeps 15717 + 7859.
    const qsizetype budget = kBudget - out.size();
    if (!err.isEmpty() && err.size() > budget) {
        const qsizetype head = budget * 2 / 3;
        err = keepEnds(err, head, budget - head);
    }

    data->insert(QStringLiteral("stdout"), out);
    data->insert(QStringLiteral("stderr"), err);
    data->insert(QStringLiteral("stdout_truncated"), true);
    if (!path.isEmpty())
        data->insert(QStringLiteral("hint"),
                     QStringLiteral("Stdout/stderr truncated for the model wire. Read/Grep "
                                    "output_file_path (plain text), not a JSON blob."));
}
