#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Builds what an agent run sends the model: the system message, and the user turn that
// wraps the user's text with runtime reminders.
class SystemPromptAssembler
{
public:
    // The harness system message, or the override unchanged when it is not blank.
    QString buildSystemMessage(const QString &systemOverride) const;
    QStringList buildComposer2CustomRules() const;

    // The final user message of a run: language lock, mode reminder, task reminder,
    // context, timestamp and the wrapped user text, joined by blank lines.
    static QString buildUserTurnContent(const QString &userText, const QString &context,
                                        const QString &modeReminder);
    // Wraps the text in "user_query" tags unless it already holds the opening tag.
    static QString wrapUserQuery(const QString &text);
    static QString formatTurnTimestamp();
    // "Monday, Dec 14, 2026, 4:05 PM (UTC+3:30)", in the offset that `when` carries.
    static QString formatTurnTimestamp(const QDateTime &when);
    static QString userLanguageStyleReminder(const QString &userText);
    // At most one reminder chosen by keywords of the user's text; empty when none match.
    static QString softTaskReminders(const QString &userText);
    static QString incrementalThinkingReminder(const QString &userText, int step);
    // Tags incremental-thinking reminders so they can be found and removed again.
    static QString incrementalThinkingMarker();
    static QString taskSettledSummaryReminder();
};
