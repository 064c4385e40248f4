#pragma once

#include "sessions/ChatHistoryMessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// One conversation as the conversations file keeps it. `mode`, `todos`, `planPath` and
// `filesTouched` are snapshots: while a workspace is loaded their live values are in the
// mode and todo stores.
struct ConversationRecord
{
    QString id;
    QString title;
    QString updatedAt;
    QList<ChatHistoryMessage> messages;
    bool archived = false;
    bool pinned = false;
    bool isSubagent = false;
    QString parentConversationId;
    QString model;
    QString mode;
    QString composerDraft;
    QJsonArray todos;
    QString planPath;
    QJsonArray filesTouched;
    QString summary;
    QJsonArray summaryArchives;
    qint32 summarizedMessageCount = 0;

    QJsonObject toJson() const;
    // Lenient: wrong types read as empty values. An empty id or title stays empty.
    static ConversationRecord fromJson(const QJsonObject &object);
    // The same with the messages read elsewhere; a "messages" key of `object` is not read.
    static ConversationRecord fromJson(const QJsonObject &object,
                                       QList<ChatHistoryMessage> messages);

    // The last user-visible text, on one line; empty when there is none.
    QString previewLine() const;
};
