/*
 * Reads a recording of bus events, one JSON object per line, and publishes a range of it on an
 * event bus. The stored lines keep their placeholders; ids are filled in at publish time, so they
 * may be set before or after load(), and one recording can be replayed under other ids.
 */
#include "support/BusReplay.h"

#include "core/EventBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace TestSupport {

bool BusReplay::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // Kept apart from m_lines until the whole file has parsed, so a failed load leaves the earlier
    // recording in place.
    QList<Line> lines;
    int number = 0;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        // Blank lines count too, so the error names the line as an editor shows it.
        ++number;
        if (raw.trimmed().isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &parse);
        const QJsonObject o = doc.object();
        // A line that holds an array fails here too: its object() is empty and has no type.
        if (parse.error != QJsonParseError::NoError || !o.value(QLatin1String("type")).isString()) {
            if (error)
                *error = QStringLiteral("%1:%2: not an event line").arg(path).arg(number);
            return false;
        }
        lines.append({o.value(QLatin1String("type")).toString(),
                      o.value(QLatin1String("task_id")).toString(),
                      o.value(QLatin1String("payload")).toObject(),
                      o.value(QLatin1String("delay_ms")).toInt()});
    }
    m_lines = lines;
    return true;
}

QString BusReplay::fill(const QString &text) const
{
    QString out = text;
    // The hash has no fixed order, so no placeholder or id may contain another placeholder.
    for (auto it = m_ids.constBegin(); it != m_ids.constEnd(); ++it)
        out.replace(it.key(), it.value());
    return out;
}

QJsonValue BusReplay::fill(const QJsonValue &value) const
{
    if (value.isString())
        return fill(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(fill(v));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        // Keys stay as recorded; only the values are filled.
        for (auto it = in.constBegin(); it != in.constEnd(); ++it)
            out.insert(it.key(), fill(it.value()));
        return out;
    }
    return value;
}

void BusReplay::publish(EventBus *bus, int from, int to, bool honourDelays) const
{
    if (!bus)
        return;
    // With 5 lines, to = -1 and to = 9 both end at 5.
    const int end = to < 0 ? int(m_lines.size()) : qMin(to, int(m_lines.size()));
    for (int i = qMax(0, from); i < end; ++i) {
        const Line &line = m_lines.at(i);
        if (honourDelays && line.delayMs > 0) {
            // Caps one line's wait at ten seconds.
            const QDeadlineTimer deadline(qMin(line.delayMs, 10000));
            while (!deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        bus->publish(line.type, fill(line.taskId), fill(QJsonValue(line.payload)).toObject());
    }
}

int BusReplay::indexOf(const QString &type, int from) const
{
    for (int i = qMax(0, from); i < m_lines.size(); ++i) {
        if (m_lines.at(i).type == type)
            return i;
    }
    return -1;
}

} // namespace TestSupport
