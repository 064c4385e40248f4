/*
 * Answers permission checks from the catalog defaults and a table of grants, and carries questions
 * to the user from request to answer. A check reads the table first and falls back to the default.
 * requestAsk stores an ask and announces it, and resolveAsk or grant takes it out again and
 * announces the result. Grants, pending asks and answer payloads share one mutex. The methods that
 * announce a change follow one order: change the data under the lock, release it, then publish on
 * the bus and emit the signal.
 */
#include "agent/PermissionEngine.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace {

// `granted` changes only the reason text of an Allow, never the outcome.
PermissionCheck checkFor(PermissionCatalog::Decision decision, bool granted)
{
    switch (decision) {
    case PermissionCatalog::Allow:
        return {true, decision,
                granted ? QStringLiteral("allowed_by_grant") : QStringLiteral("allowed_by_default")};
    case PermissionCatalog::Deny:
        return {false, decision, QStringLiteral("denied")};
    case PermissionCatalog::Ask:
        // Leaves the switch for the final return, which also catches a value outside the enum and
        // refuses it as an ask.
        break;
    }
    return {false, PermissionCatalog::Ask, QStringLiteral("requires_ask")};
}

// The check of a catalog id, given what the grant table holds for it.
PermissionCheck checkOf(const QString &permission,
                        const std::optional<PermissionCatalog::Decision> &granted)
{
    // An entry in the table wins over the default: with a grant, "fs.write" is allowed although
    // its default is Ask.
    if (granted)
        return checkFor(*granted, true);
    return checkFor(PermissionCatalog::defaultDecision(permission), false);
}

QJsonObject permissionPayload(const QString &permission)
{
    return {{QStringLiteral("permission"), permission}};
}

} // namespace

PermissionEngine::PermissionEngine(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // askRequested crosses threads by value through queued connections.
    qRegisterMetaType<PermissionAsk>();
}

// Without a bus the event is dropped, while the Qt signals of the callers still go out.
void PermissionEngine::publish(const char *type, const QString &taskId, const QJsonObject &payload)
{
    if (m_bus)
        m_bus->publish(QString::fromLatin1(type), taskId, payload);
}

PermissionCheck PermissionEngine::check(const QString &permission) const
{
    // This has to come before the default is looked up, because defaultDecision answers Ask for
    // unknown texts and the id would then look like one the user could approve.
    if (!PermissionCatalog::contains(permission))
        return {false, PermissionCatalog::Deny, QStringLiteral("unknown_permission")};
    std::optional<PermissionCatalog::Decision> granted;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_grants.constFind(permission);
        if (it != m_grants.constEnd())
            granted = it.value();
    }
    return checkOf(permission, granted);
}

// The decision itself is dropped here, so the reason is what tells "requires_ask" apart from a
// plain refusal.
ToolPermissionVerdict PermissionEngine::checkToolPermission(const QString &permission) const
{
    const PermissionCheck result = check(permission);
    return ToolPermissionVerdict{result.allowed, result.reason};
}

bool PermissionEngine::grant(const QString &permission, const QString &scope)
{
    Q_UNUSED(scope);
    if (!PermissionCatalog::contains(permission))
        return false;
    {
        QMutexLocker lock(&m_mutex);
        // Granting an id twice leaves one entry, but the event and the signal go out both times.
        m_grants.insert(permission, PermissionCatalog::Allow);
    }
    QJsonObject payload = permissionPayload(permission);
    payload.insert(QStringLiteral("scope"), QStringLiteral("session"));
    publish(EventTypes::PermissionGranted, QString(), payload);
    emit permissionsChanged();
    // Comes after the insert, so a receiver of askResolved that calls check finds the grant in
    // place. It locks the mutex itself, and since QMutex is not recursive by default, a call
    // inside the block above would deadlock.
    resolvePendingForPermission(permission, true);
    return true;
}

bool PermissionEngine::revoke(const QString &permission)
{
    bool removed = false;
    {
        QMutexLocker lock(&m_mutex);
        // An id that is unknown or has no grant removes nothing, and then no event or signal is
        // sent.
        removed = m_grants.remove(permission) > 0;
    }
    if (removed) {
        publish(EventTypes::PermissionRevoked, QString(), permissionPayload(permission));
        emit permissionsChanged();
    }
    return true;
}

QJsonArray PermissionEngine::snapshot() const
{
    const QStringList ids = PermissionCatalog::allPermissionIds();
    // Plain values, not a shared copy of the table: a copy that outlives the lock would
    // have its data changed in place by the next grant.
    std::vector<std::optional<PermissionCatalog::Decision>> granted(size_t(ids.size()));
    {
        // One lock for the whole loop, so the rows show the grants of a single moment.
        QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const auto it = m_grants.constFind(ids.at(i));
            if (it != m_grants.constEnd())
                granted[size_t(i)] = it.value();
        }
    }
    QJsonArray out;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString &id = ids.at(i);
        const PermissionCheck c = checkOf(id, granted[size_t(i)]);
        // For a granted "fs.write" the row reads default "ask", effective "allow", reason
        // "allowed_by_grant" and session_grant true; after a revoke it reads "ask", "ask",
        // "requires_ask" and false.
        out.append(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("default"),
             PermissionCatalog::decisionToString(PermissionCatalog::defaultDecision(id))},
            {QStringLiteral("effective"), PermissionCatalog::decisionToString(c.decision)},
            {QStringLiteral("allowed"), c.allowed},
            {QStringLiteral("reason"), c.reason},
            {QStringLiteral("session_grant"), granted[size_t(i)].has_value()},
        });
    }
    return out;
}

QString PermissionEngine::requestAsk(const QString &permission, const QString &taskId,
                                     const QString &tool, const QJsonObject &context)
{
    if (!PermissionCatalog::contains(permission))
        return QString();
    PermissionAsk ask;
    {
        // The search and the append share one lock. With two separate locks, two threads asking
        // for the same action could both find nothing and add it twice.
        QMutexLocker lock(&m_mutex);
        // Only the very same action shares a pending ask: an answer must never approve
        // something the person answering was not shown.
        for (const PermissionAsk &pending : std::as_const(m_pending)) {
            // A repeated request gets the id of the pending ask and causes no second event or
            // signal.
            if (pending.permission == permission && pending.taskId == taskId
                && pending.tool == tool && pending.context == context)
                return pending.askId;
        }
        ask.askId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ask.permission = permission;
        ask.taskId = taskId;
        ask.tool = tool;
        ask.context = context;
        ask.createdAtMs = QDateTime::currentMSecsSinceEpoch();
        m_pending.append(ask);
    }
    // Works on the local copy, because another thread may already have taken the stored ask out of
    // m_pending.
    publish(EventTypes::PermissionAsk, ask.taskId, ask.toJson());
    emit askRequested(ask);
    return ask.askId;
}

bool PermissionEngine::resolveAsk(const QString &askId, bool allowed, QString *errorCode,
                                  QString *errorMessage, const QJsonObject &payload)
{
    PermissionAsk answered;
    {
        QMutexLocker lock(&m_mutex);
        qsizetype index = -1;
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (m_pending.at(i).askId == askId) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            lock.unlock();
            if (errorCode)
                *errorCode = QStringLiteral("ask_not_found");
            if (errorMessage)
                *errorMessage = QStringLiteral("Pending permission ask not found");
            return false;
        }
        // Taking the ask out under the lock settles a race between two answers: the first one
        // finds it, the second one gets "ask_not_found".
        answered = m_pending.takeAt(index);
        // Stored before the result is announced, so a receiver of askResolved can already call
        // takeResolutionPayload. It stays in m_payloads until someone takes it.
        if (!payload.isEmpty())
            m_payloads.insert(askId, payload);
    }
    // An approval lets this one call run; session-wide grants come only from `grant`.
    publishResolved(answered, allowed);
    return true;
}

// Moves the matching asks into a local list under the lock and announces them after it. These
// answers carry no payload, so takeResolutionPayload returns an empty object for them.
void PermissionEngine::resolvePendingForPermission(const QString &permission, bool allowed)
{
    QList<PermissionAsk> taken;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->permission == permission) {
                taken.append(*it);
                // erase returns the element after the removed one, so the iterator moves on by
                // itself in this branch.
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const PermissionAsk &ask : std::as_const(taken))
        publishResolved(ask, allowed);
}

// The bus event goes out before the signal and also carries the task and the tool, which the
// signal leaves out.
void PermissionEngine::publishResolved(const PermissionAsk &ask, bool allowed)
{
    publish(EventTypes::PermissionResolved, ask.taskId,
            QJsonObject{{QStringLiteral("ask_id"), ask.askId},
                        {QStringLiteral("permission"), ask.permission},
                        {QStringLiteral("allowed"), allowed},
                        {QStringLiteral("tool"), ask.tool}});
    emit askResolved(ask.askId, ask.permission, allowed);
}

QJsonObject PermissionEngine::takeResolutionPayload(const QString &askId)
{
    QMutexLocker lock(&m_mutex);
    return m_payloads.take(askId);
}

QList<PermissionAsk> PermissionEngine::pendingAsks() const
{
    // Element by element, for the same reason as in snapshot().
    QMutexLocker lock(&m_mutex);
    QList<PermissionAsk> out;
    out.reserve(m_pending.size());
    for (const PermissionAsk &ask : std::as_const(m_pending))
        out.append(ask);
    return out;
}

QJsonArray PermissionEngine::pendingAsksJson() const
{
    QJsonArray out;
    // Iterates over a copy, so the JSON is built without the lock.
    for (const PermissionAsk &ask : pendingAsks())
        out.append(ask.toJson());
    return out;
}
