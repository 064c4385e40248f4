#pragma once

#include "sessions/ConversationRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The conversations file's JSON text. Writing produces byte for byte what
// QJsonDocument::toJson(Compact) makes of the same records; reading takes the file straight
// into records. Both skip the document tree, which at a large history is most of the time
// a save or a load takes. Stateless; callable from any thread.
class ConversationFileCodec
{
public:
    ConversationFileCodec() = delete;

    struct Header
    {
        int version = 0;
        QString workspaceUri;
        QString updatedAt;
        QString activeId;
        QStringList openIds;
        QStringList interruptedIds;
    };
    static QByteArray write(const Header &header, const QList<ConversationRecord> &records);
    // The same text in pieces, handed to `sink` in order on the calling thread, each as soon
    // as it and every piece before it are made. A large history is made on several threads
    // at once, a few pieces ahead of the sink, so a sink that writes to disk overlaps them.
    // False once `sink` answers false (nothing more is handed then).
    using PieceSink = std::function<bool(const QByteArray &piece)>;
    static bool writePieces(const Header &header, const QList<ConversationRecord> &records,
                            const PieceSink &sink);

    // What a file holds, as the store reads it. Strings of the id lists are kept as read
    // (values that are not strings read as empty); the store decides which it keeps.
    struct Contents
    {
        enum class Form { Corrupt, Flat, Conversations };
        Form form = Form::Corrupt;
        QList<ConversationRecord> conversations; // Conversations: as read, ids not repaired
        QString activeId;
        QStringList openIds;
        QStringList interruptedIds;
        QString updatedAt;                // Flat
        QList<ChatHistoryMessage> messages; // Flat
    };
    static Contents read(const QByteArray &bytes);
    // The same answer through QJsonDocument alone: what read() falls back to for any text
    // its own scanner does not take (older forms, unusual escapes or numbers, damage).
    static Contents readWithDocument(const QByteArray &bytes);
    // The scanner alone; false where it leaves the text to the document route.
    static bool readDirect(const QByteArray &bytes, Contents *contents);
};
