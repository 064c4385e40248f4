#pragma once

#include "workspace/WorkspaceHandle.h"

#include <QObject>
#include <QString>

class EventBus;
class RetrievalEngine;

// Outcome of opening a workspace.
struct WorkspaceOpenResult
{
    bool ok = false;
    QString root;
    QString uri;
    QString authority;
    QString scheme;
    QString errorCode;
    QString errorMessage;
};

// The open workspace of the process. Opening is not built yet, so no workspace is ever
// open and every open says so.
class WorkspaceService : public QObject
{
    Q_OBJECT
public:
    explicit WorkspaceService(EventBus *bus, QObject *parent = nullptr);

    bool isOpen() const;
    QString root() const;
    WorkspaceHandle handle() const;

    WorkspaceOpenResult open(const QString &input);

    // Not owned; may be null.
    void setRetrievalEngine(RetrievalEngine *engine);
    RetrievalEngine *retrievalEngine() const;

signals:
    void workspaceChanged();

private:
    EventBus *m_bus = nullptr;
    RetrievalEngine *m_retrievalEngine = nullptr;
};
