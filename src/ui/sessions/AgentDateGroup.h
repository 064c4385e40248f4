#pragma once

#include <QDateTime>
#include <QString>

// The date groups of the agent list and the moment a conversation was last updated, as
// pure functions of their inputs so they can be checked against a fixed clock.
class AgentDateGroup
{
public:
    enum Group { Pinned = 0, Today = 1, Yesterday = 2, Last7Days = 3, Last30Days = 4, Older = 5, Archived = 6 };

    // `text` read as ISO 8601 with milliseconds, then without; `fallback` when neither parses.
    static QDateTime parseUpdatedAt(const QString &text, const QDateTime &fallback);
    // The group of a conversation with these flags and update time, seen at `now`.
    static Group groupOf(bool archived, bool pinned, const QString &updatedAt, const QDateTime &now);
    // The date group of a moment alone (groups 1 to 5).
    static Group groupOfMoment(const QDateTime &updated, const QDateTime &now);

    // The current local time, or the frozen one a test set.
    static QDateTime now();
    // Test only: freezes now(); an invalid date-time lets the clock run again.
    static void setNowForTest(const QDateTime &frozen);
};
