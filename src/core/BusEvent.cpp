#include "core/BusEvent.h"

#include "core/JsonText.h"

#include <cstring>
#include <limits>

namespace {

// No global QString: events may be written while other statics are still being made.
QString tsText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

inline void appendDigits(char *at, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
}

// The "ts" text written by hand for years 1 to 9999; other times (and invalid ones) as Qt
// writes them.
void appendTimestamp(QByteArray &out, const QDateTime &time)
{
    if (time.isValid()) {
        const qint64 ms = time.toMSecsSinceEpoch();
        qint64 days = ms / 86400000;
        qint64 msOfDay = ms % 86400000;
        if (msOfDay < 0) {
            msOfDay += 86400000;
            --days;
        }
        // Events come in runs of the same day: its text is kept for the next one.
        thread_local qint64 lastDays = std::numeric_limits<qint64>::min();
        thread_local char lastDate[11];
        if (days == lastDays) {
            char text[27] = "\"0000-00-00T00:00:00.000Z";
            std::memcpy(text + 1, lastDate, 10);
            const int msOfDayInt = int(msOfDay);
            appendDigits(text + 12, msOfDayInt / 3600000, 2);
            appendDigits(text + 15, msOfDayInt / 60000 % 60, 2);
            appendDigits(text + 18, msOfDayInt / 1000 % 60, 2);
            appendDigits(text + 21, msOfDayInt % 1000, 3);
            text[25] = '"';
            JsonText::appendRaw(out, text, 26);
            return;
        }
        // Days since 1970-01-01 to a proleptic Gregorian date.
        const qint64 z = days + 719468;
        const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
        const qint64 doe = z - era * 146097;
        const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const qint64 mp = (5 * doy + 2) / 153;
        const int day = int(doy - (153 * mp + 2) / 5 + 1);
        const int month = int(mp < 10 ? mp + 3 : mp - 9);
        const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        if (year >= 1 && year <= 9999) {
            char text[27] = "\"0000-00-00T00:00:00.000Z";
            appendDigits(text + 1, int(year), 4);
            appendDigits(text + 6, month, 2);
            appendDigits(text + 9, day, 2);
            lastDays = days;
            std::memcpy(lastDate, text + 1, 10);
            const int msOfDayInt = int(msOfDay);
            appendDigits(text + 12, msOfDayInt / 3600000, 2);
            appendDigits(text + 15, msOfDayInt / 60000 % 60, 2);
            appendDigits(text + 18, msOfDayInt / 1000 % 60, 2);
            appendDigits(text + 21, msOfDayInt % 1000, 3);
            text[25] = '"';
            JsonText::appendRaw(out, text, 26);
            return;
        }
    }
    JsonText::appendString(out, tsText(time));
}

} // namespace

QJsonObject BusEvent::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("seq"), double(seq));
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("task_id"), taskId);
    o.insert(QStringLiteral("payload"), payload);
    o.insert(QStringLiteral("ts"), tsText(time));
    return o;
}

QByteArray BusEvent::toJsonText() const
{
    QByteArray out;
    out.reserve(512);
    appendJsonText(out);
    return out;
}

void BusEvent::appendJsonText(QByteArray &out) const
{
    // Keys in the order a QJsonObject keeps them.
    JsonText::appendLiteral(out, "{\"payload\":");
    JsonText::appendObject(out, payload);
    JsonText::appendLiteral(out, ",\"seq\":");
    // The document holds the number as a double: below 2^53 that is the integer's digits.
    if (seq > -(qint64(1) << 53) && seq < (qint64(1) << 53))
        JsonText::appendInteger(out, seq);
    else
        JsonText::appendValue(out, QJsonValue(double(seq)));
    JsonText::appendLiteral(out, ",\"task_id\":");
    JsonText::appendString(out, taskId);
    JsonText::appendLiteral(out, ",\"ts\":");
    appendTimestamp(out, time);
    JsonText::appendLiteral(out, ",\"type\":");
    JsonText::appendString(out, type);
    out.append('}');
}
