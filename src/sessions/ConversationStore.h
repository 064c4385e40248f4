#pragma once

#include <QObject>

// The conversations of the open workspace, kept on disk. Holds none yet.
class ConversationStore : public QObject
{
    Q_OBJECT
public:
    explicit ConversationStore(QObject *parent = nullptr);
};
