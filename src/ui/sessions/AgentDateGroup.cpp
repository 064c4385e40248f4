/*
 * Sorts conversations into list groups: the archived flag wins over the pinned flag, and the
 * update time decides only when neither is set.
 */
#include "ui/sessions/AgentDateGroup.h"

namespace {

QDateTime &frozenNow()
{
    // Starts out invalid, which now() takes as "use the real clock".
    static QDateTime frozen;
    return frozen;
}

} // namespace

QDateTime AgentDateGroup::parseUpdatedAt(const QString &text, const QDateTime &fallback)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    return parsed.isValid() ? parsed : fallback;
}

AgentDateGroup::Group AgentDateGroup::groupOf(bool archived, bool pinned, const QString &updatedAt,
                                              const QDateTime &now)
{
    if (archived)
        return Archived;
    if (pinned)
        return Pinned;
    // With `now` as the fallback, a date that does not parse lands in Today.
    return groupOfMoment(parseUpdatedAt(updatedAt, now), now);
}

AgentDateGroup::Group AgentDateGroup::groupOfMoment(const QDateTime &updated, const QDateTime &now)
{
    const QDateTime localNow = now.toLocalTime();
    const QDateTime localUpdated = updated.toLocalTime();
    const QDate today = localNow.date();
    if (localUpdated.date() == today)
        return Today;
    if (localUpdated.date() == today.addDays(-1))
        return Yesterday;
    // Elapsed time from here on, not calendar days: at 10:00 on the 15th, 12:00 on the 8th is
    // about 6.9 days ago (Last7Days), 09:00 that day about 7.04 (Last30Days).
    const double days = double(localNow.toMSecsSinceEpoch() - localUpdated.toMSecsSinceEpoch()) / 86400000.0;
    if (days < 7)
        return Last7Days;
    if (days < 30)
        return Last30Days;
    return Older;
}

QDateTime AgentDateGroup::now()
{
    const QDateTime &frozen = frozenNow();
    return frozen.isValid() ? frozen.toLocalTime() : QDateTime::currentDateTime();
}

void AgentDateGroup::setNowForTest(const QDateTime &frozen)
{
    frozenNow() = frozen;
}
