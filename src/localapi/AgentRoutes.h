#pragma once

#include <QByteArray>

struct LocalApiRouteContext;
struct TaskCreateResult;

// Agent turns as tasks and the AI configuration over the Local API.
namespace AgentRoutes {

QByteArray agentTasks(const LocalApiRouteContext &context); // POST /v1/agent/tasks
QByteArray aiConfig(const LocalApiRouteContext &context);   // GET, PUT, POST /v1/ai/config

// Creates a task of this type from the whole body, keyed by the "idempotency-key" header,
// and answers 202 for a new task, 200 for a replay, 403 for a "permission_" refusal and 400
// for any other.
QByteArray createTaskFromBody(const QString &type, const LocalApiRouteContext &context);
QByteArray taskAnswer(const TaskCreateResult &created, const LocalApiRouteContext &context);

} // namespace AgentRoutes
