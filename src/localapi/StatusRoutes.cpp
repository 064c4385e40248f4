/*
 * Serves the runtime status, pages of the event log, and the creation, listing, reading and
 * cancelling of tasks. Status and events arrive from the core as finished JSON text and are sent
 * through buildResponse without becoming a document, while task records are turned into JSON
 * objects first. The task routes hand the work to the core's task manager and map its result to a
 * status code, with context.id naming the task where the path carries one.
 */
#include "localapi/StatusRoutes.h"

#include "app/ServiceCore.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "core/JsonText.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "sessions/TaskManager.h"

#include <QJsonArray>

namespace StatusRoutes {

namespace {

QByteArray ok(const QJsonObject &body, const LocalApiRouteContext &context)
{
    return LocalApiRouteTable::jsonResponse(200, "OK", body, context.request.requestId);
}

// Used for each failed lookup or cancel, so the status is 404 whatever the reason; the manager's
// own code and message in the body tell the cases apart.
QByteArray taskNotFound(const TaskActionResult &result, const LocalApiRouteContext &context)
{
    return LocalApiServer::jsonError(404, "Not Found", result.errorCode, result.message,
                                     context.request.requestId);
}

QByteArray listTasks(const LocalApiRouteContext &context)
{
    const int limit = LocalApiRouteTable::queryLimit(
        context.request.query.value(QStringLiteral("limit"), QStringLiteral("50")));
    QJsonArray tasks;
    for (const TaskRecord &task : context.core->tasks()->listTasks(limit))
        tasks.append(task.toJson());
    return ok(QJsonObject{{QStringLiteral("tasks"), tasks}}, context);
}

QByteArray createTask(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;

    TaskCreateRequest request;
    request.type = body.value(QStringLiteral("type")).toString();
    request.input = body.value(QStringLiteral("input")).toObject();
    request.requestId = context.request.requestId;
    // The header names the repeat; the body's key counts only without it.
    request.idempotencyKey =
        QString::fromUtf8(context.request.headers.value(QStringLiteral("idempotency-key")));
    // An empty header counts as no header. With header "a" and body key "b" the request carries
    // "a"; with no header it carries "b".
    if (request.idempotencyKey.isEmpty())
        request.idempotencyKey = body.value(QStringLiteral("idempotency_key")).toString();

    const TaskCreateResult created = context.core->tasks()->createTask(request);
    if (!created.ok) {
        return LocalApiServer::jsonError(400, "Bad Request", created.errorCode, created.message,
                                         context.request.requestId);
    }
    QJsonObject task = created.task.toJson();
    task.insert(QStringLiteral("replayed"), created.replayed);
    // A repeat of a known request answers 200 with the task it matched, a new task 201. The
    // "replayed" field says the same in the body, for clients that do not look at the status.
    return created.replayed
               ? ok(task, context)
               : LocalApiRouteTable::jsonResponse(201, "Created", task, context.request.requestId);
}

} // namespace

QByteArray status(const LocalApiRouteContext &context)
{
    const QByteArray body = context.core->statusText();
    // HEAD gathers the status all the same but sends none of it: its length is 0.
    const bool head = context.request.method == QStringLiteral("HEAD");
    return LocalApiServer::buildResponse(200, "OK", QByteArrayLiteral("application/json"),
                                         head ? QByteArray() : body, context.request.requestId);
}

QByteArray events(const LocalApiRouteContext &context)
{
    const QHash<QString, QString> &query = context.request.query;
    const qint64 after =
        LocalApiRouteTable::querySeq(query.value(QStringLiteral("after"), QStringLiteral("0")));
    const int limit =
        LocalApiRouteTable::queryLimit(query.value(QStringLiteral("limit"), QStringLiteral("100")));
    EventBus *bus = context.core->eventBus();
    // Both arguments have been through the route table's parsers, with 0 and 100 standing in for
    // parameters the client left out. The same after value is echoed in the answer.
    const QList<QByteArray> page = bus->eventTextsAfter(after, limit);
    // The text of {"after", "events", "latest_seq"} as the compact document writes it, from
    // each event's text as the bus keeps it.
    qsizetype size = 64;
    for (const QByteArray &text : page)
        size += text.size() + 1;
    QByteArray body;
    // The extra byte per event is its comma, and the 64 cover the fixed text and the two numbers.
    // Two events of 100 and 50 bytes reserve 64 + 101 + 51 = 216. This is only a size hint: the
    // array still grows if the text turns out longer.
    body.reserve(size);
    JsonText::appendLiteral(body, "{\"after\":");
    JsonText::appendInteger(body, after);
    JsonText::appendLiteral(body, ",\"events\":[");
    for (qsizetype i = 0; i < page.size(); ++i) {
        // The comma goes before every event but the first, so an empty page still gives a valid
        // "events":[].
        if (i > 0)
            JsonText::appendLiteral(body, ",");
        body.append(LocalApiServer::strictJsonText(page.at(i)));
    }
    JsonText::appendLiteral(body, "],\"latest_seq\":");
    // Comes from the bus, not from the page: a page cut short by the limit can end below it. A
    // client should continue from the last event it received, or it would skip the ones between.
    JsonText::appendInteger(body, bus->latestSeq());
    JsonText::appendLiteral(body, "}");
    return LocalApiServer::buildResponse(200, "OK", QByteArrayLiteral("application/json"), body,
                                         context.request.requestId);
}

QByteArray tasks(const LocalApiRouteContext &context)
{
    // Anything but POST lists, so a further method routed here would need its own branch.
    return context.request.method == QStringLiteral("POST") ? createTask(context)
                                                            : listTasks(context);
}

QByteArray cancelTask(const LocalApiRouteContext &context)
{
    const TaskActionResult result = context.core->tasks()->cancelTask(context.id);
    return result.ok ? ok(result.task.toJson(), context) : taskNotFound(result, context);
}

QByteArray task(const LocalApiRouteContext &context)
{
    const TaskActionResult result = context.core->tasks()->getTask(context.id);
    return result.ok ? ok(result.task.toJson(), context) : taskNotFound(result, context);
}

} // namespace StatusRoutes
