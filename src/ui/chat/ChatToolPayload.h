#pragma once

// What a tool row reads from a tool call's payload: its arguments, the file it names and the
// lines it read.

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ChatToolPayload {

// A line span of a read; startLine 0 or less is no span.
struct ReadSpan
{
    int startLine = 0;
    int endLine = 0;
    QString label() const;
};

QJsonObject argsOf(const QJsonObject &payload);
QJsonObject publicArgs(const QJsonObject &args);
QString firstString(const QJsonObject &object, const QStringList &keys);
QString payloadPath(const QJsonObject &payload);
ReadSpan readSpanOf(const QJsonObject &payload);
QJsonArray patchArrayOf(const QJsonObject &object);
QString displayFileName(const QString &path);
// The span's label is drawn in `labelColour`.
QString fileLinkHtml(const QString &path, const ReadSpan &span, const QColor &labelColour);

} // namespace ChatToolPayload
