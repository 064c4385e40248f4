#include "workspace/WorkspaceService.h"

WorkspaceService::WorkspaceService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

bool WorkspaceService::isOpen() const
{
    return false;
}

QString WorkspaceService::root() const
{
    return QString();
}

WorkspaceHandle WorkspaceService::handle() const
{
    return WorkspaceHandle();
}

WorkspaceOpenResult WorkspaceService::open(const QString &input)
{
    Q_UNUSED(input);
    WorkspaceOpenResult result;
    result.errorCode = QStringLiteral("unavailable");
    result.errorMessage = tr("Workspaces cannot be opened yet");
    return result;
}

void WorkspaceService::setRetrievalEngine(RetrievalEngine *engine)
{
    m_retrievalEngine = engine;
}

RetrievalEngine *WorkspaceService::retrievalEngine() const
{
    return m_retrievalEngine;
}
