/*
 * Pins down how a permission engine decides, records grants and handles pending asks, using Qt
 * Test. The tests build their own engine, with a bus or with a null one, so no state passes
 * between them. They drive it through check, grant, revoke, requestAsk and resolveAsk, then
 * compare return values, snapshots and the pending list. Where order matters, a recorder merges
 * bus events and engine signals into one log that is compared as a whole. The last two tests cover
 * calls back into the engine from its own notifications and use from many threads at once.
 */
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"

#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

// QTest carries column values in QVariant, so the enum must be a known metatype before addColumn
// and QFETCH can use it.
Q_DECLARE_METATYPE(PermissionCatalog::Decision)

namespace {

// The default decision for this id is ask, so a grant or a revoke visibly changes what check()
// returns.
const QString kFsWrite = QStringLiteral("fs.write");

// Recorder writes its askResolved entries with this function and the tests build their expected
// entries with it, so the two formats cannot drift apart. An approved ask "x" becomes "askResolved
// x yes".
QString resolvedSignal(const QString &askId, bool allowed)
{
    return QStringLiteral("askResolved ") + askId
        + (allowed ? QStringLiteral(" yes") : QStringLiteral(" no"));
}

// Bus events and engine signals in the order they happened, as "name" or "name ask-id".
// Everything is connected directly: the engine publishes and emits on the calling thread.
class Recorder
{
public:
    // The lambdas capture this, but the bus and the engine are the connection contexts, so the
    // connections do not end with the recorder. Declare it after both and let nothing publish or
    // emit once it is gone. A null bus is allowed and leaves just the signals in the log.
    Recorder(EventBus *bus, PermissionEngine *engine)
    {
        if (bus) {
            QObject::connect(bus, &EventBus::eventPublished, bus, [this](const BusEvent &e) {
                events.append(e);
                const QString askId = e.payload.value(QStringLiteral("ask_id")).toString();
                // Grant and revoke events carry no ask_id and are logged as the bare type; ask
                // events get the id appended, which tells two asks for the same permission apart.
                log.append(askId.isEmpty() ? e.type : e.type + QLatin1Char(' ') + askId);
            }, Qt::DirectConnection);
        }
        QObject::connect(engine, &PermissionEngine::permissionsChanged, engine,
                         [this] { log.append(QStringLiteral("permissionsChanged")); },
                         Qt::DirectConnection);
        QObject::connect(engine, &PermissionEngine::askRequested, engine,
                         [this](const PermissionAsk &a) {
                             log.append(QStringLiteral("askRequested ") + a.askId);
                         },
                         Qt::DirectConnection);
        QObject::connect(engine, &PermissionEngine::askResolved, engine,
                         [this](const QString &id, const QString &, bool allowed) {
                             log.append(resolvedSignal(id, allowed));
                         },
                         Qt::DirectConnection);
    }

    // Holds events and signals together, while the list below holds bus events alone, so an index
    // into one does not fit the other.
    QStringList log;
    QList<BusEvent> events;
};

// Builds the entry Recorder logs for a bus event. Leave the ask id out for grants and revokes,
// which are logged by type alone.
QString ev(const char *type, const QString &askId = QString())
{
    const QString t = QString::fromLatin1(type);
    return askId.isEmpty() ? t : t + QLatin1Char(' ') + askId;
}

QStringList pendingIds(const PermissionEngine &engine)
{
    QStringList ids;
    for (const PermissionAsk &a : engine.pendingAsks())
        ids << a.askId;
    return ids;
}

// Searches the snapshot row by row. An unknown id gives an empty object, so a comparison with an
// expected row fails cleanly.
QJsonObject snapshotRow(const PermissionEngine &engine, const QString &id)
{
    for (const QJsonValue &v : engine.snapshot()) {
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    }
    return {};
}

// Runs `body` on a thread of its own and waits a bounded time: a lock taken twice on one
// thread would hang there, not here.
bool finishesWithin(int timeoutMs, std::function<bool()> body)
{
    // The worker's lambda holds its own copy of the pointer, so the task stays alive for as long
    // as the thread runs, even when this function stops waiting.
    auto task = std::make_shared<std::packaged_task<bool()>>(std::move(body));
    std::future<bool> result = task->get_future();
    std::thread worker([task] { (*task)(); });
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        // A stuck worker can't be joined without hanging here too, and destroying a joinable
        // std::thread terminates the process before the message is printed. Detaching first lets
        // qFatal report the cause.
        worker.detach();
        qFatal("the engine did not return: a lock is held while calling out");
    }
    // The result is ready, so the body has ended and the join is brief. An exception thrown by the
    // body is stored in the future and rethrown by get().
    worker.join();
    return result.get();
}

} // namespace

// QTest runs the private slots as test functions, and a slot named with the suffix _data supplies
// the rows for the slot it is named after. A failed QVERIFY or QCOMPARE returns from the current
// function at once, so later lines may rely on the earlier checks.
class TstPermissionEngine : public QObject
{
    Q_OBJECT

private slots:
    // The plain string literals in the rows reach the test as QString, which is why the text
    // columns are declared with that type.
    void check_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("granted"); // granted before the check, or empty
        // Needs a non-empty granted column in the same row, because check() revokes the id named
        // there.
        QTest::addColumn<bool>("revoked"); // the grant revoked again before the check
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<PermissionCatalog::Decision>("decision");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fs.read by default")
            << "fs.read" << "" << false << true << PermissionCatalog::Allow << "allowed_by_default";
        QTest::newRow("git.read by default")
            << "git.read" << "" << false << true << PermissionCatalog::Allow << "allowed_by_default";
        QTest::newRow("localapi.public_status by default")
            << "localapi.public_status" << "" << false << true << PermissionCatalog::Allow
            << "allowed_by_default";
        QTest::newRow("fs.write asks")
            << "fs.write" << "" << false << false << PermissionCatalog::Ask << "requires_ask";
        QTest::newRow("agent.plan_confirm asks")
            << "agent.plan_confirm" << "" << false << false << PermissionCatalog::Ask
            << "requires_ask";
        QTest::newRow("fs.write granted")
            << "fs.write" << "fs.write" << false << true << PermissionCatalog::Allow
            << "allowed_by_grant";
        QTest::newRow("interaction id granted")
            << "agent.ask_question" << "agent.ask_question" << false << true
            << PermissionCatalog::Allow << "allowed_by_grant";
        // The id is allowed either way; what the row pins is the reason, where a session grant
        // takes precedence over the default.
        QTest::newRow("fs.read granted reads as granted")
            << "fs.read" << "fs.read" << false << true << PermissionCatalog::Allow
            << "allowed_by_grant";
        QTest::newRow("another grant leaves fs.write asking")
            << "fs.write" << "fs.delete" << false << false << PermissionCatalog::Ask
            << "requires_ask";
        QTest::newRow("fs.write revoked asks again")
            << "fs.write" << "fs.write" << true << false << PermissionCatalog::Ask << "requires_ask";
        // Revoking removes the grant and does not block the id: git.read goes from
        // allowed_by_grant back to allowed_by_default.
        QTest::newRow("git.read revoked is allowed by default again")
            << "git.read" << "git.read" << true << true << PermissionCatalog::Allow
            << "allowed_by_default";
        QTest::newRow("unknown id")
            << "shell.anything" << "" << false << false << PermissionCatalog::Deny
            << "unknown_permission";
        // Ids are matched exactly. This row and the next two rule out case folding, trimming and a
        // fallback for the empty id; a near miss is denied, not asked about.
        QTest::newRow("upper case is unknown")
            << "FS.READ" << "" << false << false << PermissionCatalog::Deny << "unknown_permission";
        QTest::newRow("padded id is unknown")
            << "fs.read " << "" << false << false << PermissionCatalog::Deny << "unknown_permission";
        QTest::newRow("empty id is unknown")
            << "" << "" << false << false << PermissionCatalog::Deny << "unknown_permission";
    }

    // Brings a fresh engine into the row's state, first the optional grant and then the optional
    // revoke, and checks once. For "fs.write revoked asks again" that means grant, revoke, then a
    // check that must return Ask with requires_ask.
    void check()
    {
        QFETCH(QString, id);
        QFETCH(QString, granted);
        QFETCH(bool, revoked);
        QFETCH(bool, allowed);
        QFETCH(PermissionCatalog::Decision, decision);
        QFETCH(QString, reason);
        PermissionEngine engine(nullptr);
        if (!granted.isEmpty())
            QVERIFY(engine.grant(granted, QStringLiteral("session")));
        if (revoked)
            QVERIFY(engine.revoke(granted));
        const PermissionCheck c = engine.check(id);
        QCOMPARE(c.allowed, allowed);
        QCOMPARE(c.decision, decision);
        QCOMPARE(c.reason, reason);
    }

    // Fixes the size and both ends of the catalog, whose order the snapshot rows must follow.
    // Adding an id means changing the 15 here and the 15 compared with the snapshot size in
    // callbacksMayReenter.
    void catalogHasFifteenIds()
    {
        const QStringList ids = PermissionCatalog::allPermissionIds();
        QCOMPARE(ids.size(), 15);
        QCOMPARE(ids.first(), QStringLiteral("fs.read"));
        QCOMPARE(ids.last(), QStringLiteral("agent.plan_confirm"));
        for (const QString &id : ids)
            QVERIFY(PermissionCatalog::contains(id));
    }

    // The scope argument does not widen a grant: "forever" is accepted but published as "session".
    // Granting an id that is already granted still succeeds and notifies again, hence two events
    // and two signals for two calls.
    void grantPublishesSessionScope()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        QSignalSpy published(&bus, &EventBus::eventPublished);
        QSignalSpy changed(&engine, &PermissionEngine::permissionsChanged);

        QVERIFY(engine.grant(QStringLiteral("fs.write"), QStringLiteral("forever")));
        QVERIFY(engine.grant(QStringLiteral("fs.write"), QStringLiteral("session")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(published.count(), 2);
        // The outer first() picks the earliest emission and the inner one its first argument. That
        // is the event of the "forever" call, so the payload below shows that the scope was
        // replaced.
        const BusEvent e = published.first().first().value<BusEvent>();
        QCOMPARE(e.type, QString::fromLatin1(EventTypes::PermissionGranted));
        QCOMPARE(e.payload,
                 (QJsonObject{{"permission", "fs.write"}, {"scope", "session"}}));
    }

    // A refused grant returns false and leaves no trace. The id differs from a real one in case
    // alone, so the check of fs.write also shows that it was not folded to lower case and granted.
    void grantOfUnknownIdChangesNothing()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        // Taken before the call, so the final comparison covers every row and not just fs.write.
        const QJsonArray before = engine.snapshot();
        QSignalSpy published(&bus, &EventBus::eventPublished);
        QSignalSpy changed(&engine, &PermissionEngine::permissionsChanged);
        QVERIFY(!engine.grant(QStringLiteral("FS.WRITE"), QStringLiteral("session")));
        QCOMPARE(published.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(engine.check(QStringLiteral("fs.write")).reason, QStringLiteral("requires_ask"));
        QCOMPARE(engine.snapshot(), before);
    }

    // Revoke is idempotent: it returns true even when there is no grant or the id is unknown, but
    // notifies only when a grant was really removed.
    void revokePublishesOnlyARemovedGrant()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        Recorder rec(&bus, &engine);
        QVERIFY(engine.revoke(kFsWrite));
        QVERIFY(engine.revoke(QStringLiteral("no.such.id")));
        QVERIFY(rec.log.isEmpty());

        QVERIFY(engine.grant(kFsWrite, QStringLiteral("session")));
        // Drops what the grant logged, so the entries compared below come from the two revokes
        // alone. The first removes the grant and logs an event and a signal; the second adds
        // nothing.
        rec.log.clear();
        rec.events.clear();
        QVERIFY(engine.revoke(kFsWrite));
        QVERIFY(engine.revoke(kFsWrite));
        QCOMPARE(rec.log, (QStringList{ev(EventTypes::PermissionRevoked), "permissionsChanged"}));
        QCOMPARE(rec.events.first().payload, (QJsonObject{{"permission", "fs.write"}}));
        // A revoke applies to the whole session, so its event belongs to no task.
        QVERIFY(rec.events.first().taskId.isEmpty());
    }

    // A standing grant does not stop requestAsk from queuing an ask; callers are expected to check
    // first. The grant must come before the request here, since a grant made afterwards would
    // resolve the ask and leave nothing for the revoke to spare.
    void revokeLeavesAsksPending()
    {
        PermissionEngine engine(nullptr);
        QVERIFY(engine.grant(kFsWrite, QStringLiteral("session")));
        const QString id = engine.requestAsk(kFsWrite, "A", "Write", {});
        QVERIFY(engine.revoke(kFsWrite));
        QCOMPARE(pendingIds(engine), QStringList{id});
    }

    // Without a bus, state changes and Qt signals must work as usual. The grant answers the one
    // pending ask, which gives one askResolved, and the grant and the revoke give the two
    // permissionsChanged.
    void nullBusStillChangesAndEmits()
    {
        PermissionEngine engine(nullptr);
        QSignalSpy changed(&engine, &PermissionEngine::permissionsChanged);
        QSignalSpy resolved(&engine, &PermissionEngine::askResolved);
        const QString id = engine.requestAsk(kFsWrite, "A", "Write", {});
        QVERIFY(!id.isEmpty());
        QVERIFY(engine.grant(kFsWrite, QStringLiteral("session")));
        QVERIFY(engine.check(kFsWrite).allowed);
        QCOMPARE(resolved.count(), 1);
        QVERIFY(engine.revoke(kFsWrite));
        QVERIFY(!engine.check(kFsWrite).allowed);
        QCOMPARE(changed.count(), 2);
    }

    void snapshot_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("granted");
        // The catalog's own decision, which a grant does not alter. The effective column shows the
        // outcome instead: for fs.write with a grant they read "ask" and "allow".
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<QString>("effective");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("git.read without a grant")
            << "git.read" << false << "allow" << "allow" << true << "allowed_by_default";
        QTest::newRow("fs.write without a grant")
            << "fs.write" << false << "ask" << "ask" << false << "requires_ask";
        QTest::newRow("fs.write granted")
            << "fs.write" << true << "ask" << "allow" << true << "allowed_by_grant";
        QTest::newRow("fs.read granted")
            << "fs.read" << true << "allow" << "allow" << true << "allowed_by_grant";
        QTest::newRow("agent.switch_mode granted")
            << "agent.switch_mode" << true << "ask" << "allow" << true << "allowed_by_grant";
    }

    // Checks two things: the whole snapshot has one row for each catalog id in catalog order, and
    // the row under test matches field by field.
    void snapshot()
    {
        QFETCH(QString, id);
        QFETCH(bool, granted);
        QFETCH(QString, defaultText);
        QFETCH(QString, effective);
        QFETCH(bool, allowed);
        QFETCH(QString, reason);
        PermissionEngine engine(nullptr);
        if (granted)
            QVERIFY(engine.grant(id, QStringLiteral("session")));

        const QJsonArray snap = engine.snapshot();
        const QStringList ids = PermissionCatalog::allPermissionIds();
        QCOMPARE(snap.size(), ids.size());
        for (int i = 0; i < snap.size(); ++i) {
            const QJsonObject row = snap.at(i).toObject();
            QCOMPARE(row.value("id").toString(), ids.at(i));
            // QJsonObject returns its keys sorted, so the expected list has to stay alphabetical
            // when a field is added.
            QCOMPARE(row.keys(), (QStringList{"allowed", "default", "effective", "id", "reason",
                                              "session_grant"}));
            // Every other row keeps its default.
            if (ids.at(i) != id)
                QCOMPARE(row.value("session_grant").toBool(), false);
        }
        const QJsonObject expected{{"id", id},           {"default", defaultText},
                                   {"effective", effective}, {"allowed", allowed},
                                   {"reason", reason},   {"session_grant", granted}};
        QCOMPARE(snapshotRow(engine, id), expected);
    }

    void askOutsideCatalog_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::newRow("letter added") << "fs.reads";
        QTest::newRow("upper case") << "FS.WRITE";
        QTest::newRow("empty") << "";
    }

    // An ask for an id outside the catalog is refused with an empty ask id. Nothing is queued,
    // published or emitted, so a caller has to test the returned id before waiting for an answer.
    void askOutsideCatalog()
    {
        QFETCH(QString, permission);
        EventBus bus;
        PermissionEngine engine(&bus);
        Recorder rec(&bus, &engine);
        QVERIFY(engine.requestAsk(permission, "A", "Write", {{"path", "a"}}).isEmpty());
        QVERIFY(rec.log.isEmpty());
        QVERIFY(engine.pendingAsks().isEmpty());
    }

    // The bus event, the askRequested signal and the pending list must all describe the ask with
    // the same JSON. The nested context checks that inner objects survive the trip too.
    void askEventCarriesTheAsk()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        Recorder rec(&bus, &engine);
        QSignalSpy requested(&engine, &PermissionEngine::askRequested);
        const QJsonObject context{{"command", "make"}, {"nested", QJsonObject{{"a", 1}}}};
        // The clock is read on both sides of the call, so the creation time can be checked as a
        // range without assuming how long the call takes.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const QString id = engine.requestAsk("terminal.execute", "task-1", "Shell", context);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        // The bus event comes before the signal, and one request yields exactly one of each.
        QCOMPARE(rec.log, (QStringList{ev(EventTypes::PermissionAsk, id), "askRequested " + id}));
        const BusEvent e = rec.events.first();
        QCOMPARE(e.taskId, QStringLiteral("task-1"));
        QCOMPARE(e.payload.keys(), (QStringList{"ask_id", "context", "created_at_ms", "permission",
                                                "task_id", "tool"}));
        // JSON numbers are doubles here. Milliseconds since the epoch are far below 2^53, so
        // converting back to qint64 loses nothing.
        QVERIFY(e.payload.value("created_at_ms").isDouble());
        const qint64 created = qint64(e.payload.value("created_at_ms").toDouble());
        QVERIFY(created >= before && created <= after);
        QCOMPARE(e.payload.value("context").toObject(), context);
        QCOMPARE(e.payload.value("permission").toString(), QStringLiteral("terminal.execute"));
        QCOMPARE(e.payload.value("tool").toString(), QStringLiteral("Shell"));

        QCOMPARE(requested.count(), 1);
        const PermissionAsk signalled = requested.first().first().value<PermissionAsk>();
        QCOMPARE(signalled.toJson(), e.payload);
        QCOMPARE(engine.pendingAsksJson(), QJsonArray{e.payload});
    }

    // Expects the form without braces: 8+4+4+4+12 hex digits and 4 dashes make 36 characters.
    void askIdsAreBareLowerCaseUuids()
    {
        PermissionEngine engine(nullptr);
        static const QRegularExpression shape(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 20; ++i) {
            // The task id changes each round because an identical pending request would return the
            // same ask id, and the set would end up with one entry, not 20.
            const QString id = engine.requestAsk(kFsWrite, QString::number(i), "Write", {});
            QCOMPARE(id.size(), 36);
            QCOMPARE(id.count(QLatin1Char('-')), 4);
            QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 20);
    }

    // An ask can be answered once. A second answer fails with ask_not_found, whatever its value,
    // and must not notify anyone or store its payload.
    void secondAnswerFails()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        const QString id = engine.requestAsk(kFsWrite, "A", "Write", {});
        QString code = QStringLiteral("untouched");
        QString message = QStringLiteral("untouched");
        QVERIFY(engine.resolveAsk(id, true, &code, &message));
        // Written only on failure.
        QCOMPARE(code, QStringLiteral("untouched"));
        QCOMPARE(message, QStringLiteral("untouched"));

        // Attached after the successful answer, so a single entry in its log would come from one
        // of the failing calls.
        Recorder rec(&bus, &engine);
        QVERIFY(!engine.resolveAsk(id, false, &code, &message, {{"x", 1}}));
        QCOMPARE(code, QStringLiteral("ask_not_found"));
        QCOMPARE(message, QStringLiteral("Pending permission ask not found"));
        // The error outputs are optional; a failing call must cope with null pointers. The next
        // call leaves them out altogether and passes an empty ask id, which counts as not found.
        QVERIFY(!engine.resolveAsk(id, true, nullptr, nullptr));
        QVERIFY(!engine.resolveAsk(QString(), true));
        QVERIFY(rec.log.isEmpty());
        // The payload of a failed answer is dropped.
        QCOMPARE(engine.takeResolutionPayload(id), QJsonObject());
    }

    void answerStoresPayload_data()
    {
        // A refusal may carry a payload as well, so both answers go through the same test.
        QTest::addColumn<bool>("allowed");
        QTest::newRow("approved") << true;
        QTest::newRow("refused") << false;
    }

    // The payload is handed over once: the first take returns it and removes it, the second gets
    // an empty object. An answer given without a payload also reads as empty, so the two cases
    // look alike to the caller.
    void answerStoresPayload()
    {
        QFETCH(bool, allowed);
        PermissionEngine engine(nullptr);
        const QString id = engine.requestAsk("agent.ask_question", "A", "AskQuestion", {});
        const QString bare = engine.requestAsk(kFsWrite, "A", "Write", {});
        const QJsonObject answers{{"answers", QJsonArray{"yes"}}};
        QVERIFY(engine.resolveAsk(id, allowed, nullptr, nullptr, answers));
        QVERIFY(engine.resolveAsk(bare, allowed));
        QCOMPARE(engine.takeResolutionPayload(id), answers);
        QCOMPARE(engine.takeResolutionPayload(id), QJsonObject());
        QCOMPARE(engine.takeResolutionPayload(bare), QJsonObject());
    }

    // Pending asks keep request order across permissions and tasks, and answering one from the
    // middle closes the gap: a, b, c, d without b is a, c, d. An empty task id is accepted.
    void pendingInRequestOrder()
    {
        PermissionEngine engine(nullptr);
        const QString a = engine.requestAsk(kFsWrite, "A", "Write", {});
        const QString b = engine.requestAsk("git.push", "A", "GitPush", {});
        const QString c = engine.requestAsk(kFsWrite, "B", "Write", {});
        const QString d = engine.requestAsk("fs.delete", "", "Delete", {});
        QVERIFY(engine.resolveAsk(b, false));
        QCOMPARE(pendingIds(engine), (QStringList{a, c, d}));
        QStringList jsonIds;
        for (const QJsonValue &v : engine.pendingAsksJson()) {
            // Six fields, the same ones askEventCarriesTheAsk lists by name.
            QCOMPARE(v.toObject().size(), 6);
            jsonIds << v.toObject().value("ask_id").toString();
        }
        QCOMPARE(jsonIds, (QStringList{a, c, d}));
    }

    // Approving one card runs that one action: no grant, no other task's ask.
    void approvalAnswersOneAsk_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::newRow("fs.write") << "fs.write";
        QTest::newRow("terminal.execute") << "terminal.execute";
        QTest::newRow("agent.ask_question") << "agent.ask_question";
        QTest::newRow("agent.plan_confirm") << "agent.plan_confirm";
    }

    // Two tasks ask for the same permission and one is approved. The other must stay pending, and
    // check() must still answer requires_ask, since an approval that left a grant behind would
    // cover later actions as well.
    void approvalAnswersOneAsk()
    {
        QFETCH(QString, permission);
        EventBus bus;
        PermissionEngine engine(&bus);
        const QString a = engine.requestAsk(permission, "A", "Tool", {{"n", 1}});
        const QString b = engine.requestAsk(permission, "B", "Tool", {{"n", 2}});
        Recorder rec(&bus, &engine);

        QVERIFY(engine.resolveAsk(a, true, nullptr, nullptr, {{"answers", "x"}}));
        QCOMPARE(rec.log, (QStringList{ev(EventTypes::PermissionResolved, a), resolvedSignal(a, true)}));
        QCOMPARE(rec.events.first().taskId, QStringLiteral("A"));
        // The answer's payload is not part of the event, although one was passed in. The exact
        // comparison fails if "answers" ever shows up on the bus; takeResolutionPayload is the way
        // to it.
        QCOMPARE(rec.events.first().payload,
                 (QJsonObject{{"ask_id", a}, {"permission", permission}, {"allowed", true},
                              {"tool", "Tool"}}));
        QCOMPARE(pendingIds(engine), QStringList{b});
        QCOMPARE(engine.check(permission).reason, QStringLiteral("requires_ask"));
        QCOMPARE(snapshotRow(engine, permission).value("session_grant").toBool(), false);
    }

    // A refusal is as narrow as an approval: refusing A's write does not answer the same request
    // from B.
    void refusalAnswersOneAsk()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        const QString a = engine.requestAsk(kFsWrite, "A", "Write", {});
        const QString b = engine.requestAsk(kFsWrite, "B", "Write", {});
        Recorder rec(&bus, &engine);
        QVERIFY(engine.resolveAsk(a, false));
        QCOMPARE(rec.log, (QStringList{ev(EventTypes::PermissionResolved, a), resolvedSignal(a, false)}));
        // Compared as a JSON value because toBool() would also give false for a missing key. The
        // field has to be present and false.
        QCOMPARE(rec.events.first().payload.value("allowed"), QJsonValue(false));
        QCOMPARE(pendingIds(engine), QStringList{b});
    }

    // A grant answers the pending asks for its id in every task and leaves other permissions
    // alone. The grant is announced first, then each ask in request order, with its bus event
    // ahead of its signal.
    void grantResolvesItsPendingAsksInOrder()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        const QString a = engine.requestAsk(kFsWrite, "A", "Write", {});
        const QString other = engine.requestAsk("terminal.execute", "A", "Shell", {});
        const QString b = engine.requestAsk(kFsWrite, "B", "Edit", {});
        Recorder rec(&bus, &engine);

        QVERIFY(engine.grant(kFsWrite, QStringLiteral("session")));
        QCOMPARE(rec.log, (QStringList{ev(EventTypes::PermissionGranted), "permissionsChanged",
                                       ev(EventTypes::PermissionResolved, a), resolvedSignal(a, true),
                                       ev(EventTypes::PermissionResolved, b), resolvedSignal(b, true)}));
        // Index 0 is the grant event, so the resolutions of a and b are at 1 and 2.
        QCOMPARE(rec.events.at(1).taskId, QStringLiteral("A"));
        QCOMPARE(rec.events.at(2).taskId, QStringLiteral("B"));
        QCOMPARE(rec.events.at(2).payload.value("tool").toString(), QStringLiteral("Edit"));
        QCOMPARE(pendingIds(engine), QStringList{other});
        // The grant has used up this ask, so a late answer to it fails.
        QVERIFY(!engine.resolveAsk(a, true));
    }

    // One pending ask is shared only by the very same action.
    void sameActionSharesAnAsk_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("context");
        QTest::addColumn<bool>("shared");
        // Must stay equal to firstContext in the test function, or the row that expects sharing
        // would no longer describe the same action.
        const QJsonObject ctx{{"command", "make"}, {"args", QJsonArray{1, 2}}};
        QTest::newRow("same action") << "terminal.execute" << "A" << "Shell" << ctx << true;
        // QJsonObject keeps its keys sorted, so the order in which they are written plays no part
        // in the comparison.
        QTest::newRow("same action, keys in another order")
            << "terminal.execute" << "A" << "Shell"
            << QJsonObject{{"args", QJsonArray{1, 2}}, {"command", "make"}} << true;
        // The security-relevant case: sharing here would let an approval shown for "make" also
        // cover a different command.
        QTest::newRow("other context")
            << "terminal.execute" << "A" << "Shell"
            << QJsonObject{{"command", "rm -rf /"}, {"args", QJsonArray{1, 2}}} << false;
        QTest::newRow("context with a key more")
            << "terminal.execute" << "A" << "Shell"
            << QJsonObject{{"command", "make"}, {"args", QJsonArray{1, 2}}, {"cwd", "/"}} << false;
        QTest::newRow("other tool") << "terminal.execute" << "A" << "Terminal" << ctx << false;
        QTest::newRow("other task") << "terminal.execute" << "B" << "Shell" << ctx << false;
        QTest::newRow("empty task") << "terminal.execute" << "" << "Shell" << ctx << false;
        QTest::newRow("other permission") << "network.access" << "A" << "Shell" << ctx << false;
    }

    // Requests a fixed first action and then the row's action, and compares the two ask ids.
    // Permission, task, tool and context must all match for the ids to be equal; one difference
    // gives a second ask.
    void sameActionSharesAnAsk()
    {
        QFETCH(QString, permission);
        QFETCH(QString, task);
        QFETCH(QString, tool);
        QFETCH(QJsonObject, context);
        QFETCH(bool, shared);
        EventBus bus;
        PermissionEngine engine(&bus);
        Recorder rec(&bus, &engine);
        const QJsonObject firstContext{{"command", "make"}, {"args", QJsonArray{1, 2}}};
        const QString first = engine.requestAsk("terminal.execute", "A", "Shell", firstContext);
        const QString second = engine.requestAsk(permission, task, tool, context);
        QVERIFY(!second.isEmpty());
        QCOMPARE(second == first, shared);
        const int asks = shared ? 1 : 2;
        // A new ask logs two entries, its event and its signal, while a shared request logs
        // nothing more: 2 entries when shared, 4 otherwise.
        QCOMPARE(rec.log.count(), asks * 2);
        QCOMPARE(engine.pendingAsks().size(), asks);
        // The pending ask shows exactly what its id approves.
        for (const PermissionAsk &ask : engine.pendingAsks()) {
            // When the ask is shared, second equals first, so this examines the one pending ask
            // against the repeated request.
            if (ask.askId == second) {
                QCOMPARE(ask.tool, tool);
                QCOMPARE(ask.context, context);
                QCOMPARE(ask.taskId, task);
            }
        }
    }

    // A null and an empty QString must count as the same task, otherwise one action would show up
    // as two asks.
    void emptyTaskIdsShareAnAsk()
    {
        PermissionEngine engine(nullptr);
        const QString first = engine.requestAsk(kFsWrite, QString(), "Write", {});
        QCOMPARE(engine.requestAsk(kFsWrite, QStringLiteral(""), "Write", {}), first);
        QVERIFY(engine.resolveAsk(first, true));
        // Once answered, the same action asks anew.
        QVERIFY(engine.requestAsk(kFsWrite, QString(), "Write", {}) != first);
    }

    // Receivers and subscribers called synchronously may call straight back in.
    void callbacksMayReenter()
    {
        // The checks are folded into one bool because QVERIFY and QCOMPARE return without a value
        // and can't be used in this lambda. The bus and the engine are created on the worker
        // thread as well.
        const bool ok = finishesWithin(20000, [] {
            EventBus bus;
            PermissionEngine engine(&bus);
            QString a;
            QString b;
            QStringList resolvedOrder;
            int requestedSeen = 0;
            int snapshotsTaken = 0;
            // Starts true and is combined with each result, so a single ask missing from the
            // pending list keeps it false.
            bool pendingWasSeen = true;
            bool sawB = false;
            QObject::connect(&engine, &PermissionEngine::askRequested, &engine,
                             [&](const PermissionAsk &ask) {
                                 ++requestedSeen;
                                 bool found = false;
                                 // The ask must already be in the pending list when askRequested
                                 // is emitted, so that a receiver can look it up or answer it
                                 // right away.
                                 for (const PermissionAsk &p : engine.pendingAsks())
                                     found = found || p.askId == ask.askId;
                                 pendingWasSeen = pendingWasSeen && found;
                                 engine.check(ask.permission);
                             },
                             Qt::DirectConnection);
            QObject::connect(&engine, &PermissionEngine::askResolved, &engine,
                             [&](const QString &id, const QString &, bool) {
                                 // Recorded before the nested call below. In the other order b
                                 // would be logged ahead of a, because its askResolved is
                                 // delivered inside resolveAsk(b).
                                 resolvedOrder << id;
                                 if (id == a)
                                     sawB = engine.resolveAsk(b, false);
                             },
                             Qt::DirectConnection);
            QObject::connect(&bus, &EventBus::eventPublished, &bus,
                             [&](const BusEvent &) {
                                 // Counts just the events during which a full snapshot of 15 rows
                                 // could be taken, so an incomplete one shows up as a total below
                                 // 8.
                                 snapshotsTaken += engine.snapshot().size() == 15 ? 1 : 0;
                             },
                             Qt::DirectConnection);

            a = engine.requestAsk(kFsWrite, "A", "Write", {});
            b = engine.requestAsk(kFsWrite, "B", "Write", {});
            const QString c = engine.requestAsk("git.push", "C", "GitPush", {});
            // Emits askResolved for a, whose receiver answers b before this call returns. The ask
            // c is left for the grant below, which gives the order a, b, c.
            if (!engine.resolveAsk(a, true))
                return false;
            if (!engine.grant("git.push", "session") || !engine.revoke("git.push"))
                return false;
            return requestedSeen == 3 && pendingWasSeen && sawB
                && resolvedOrder == QStringList{a, b, c} && engine.pendingAsks().isEmpty()
                // 3 asks, 3 resolutions, one grant, one revoke
                && snapshotsTaken == 8;
        });
        QVERIFY(ok);
    }

    // Many threads at once, with a receiver calling back in on each of them.
    void concurrentUse()
    {
        constexpr int kThreads = 8;
        constexpr int kRounds = 150;
        EventBus bus;
        PermissionEngine engine(&bus);
        // Guards the two lists below, which the worker threads append to. The counters are atomic
        // and need no lock.
        QMutex mutex;
        QStringList requested;
        QStringList resolved;
        std::atomic<int> callbacks{0};
        // Direct connections run the receivers on the worker that made the call. An automatic
        // connection would queue them for the engine's own thread and the reentrant calls would
        // not be tested.
        QObject::connect(&engine, &PermissionEngine::askRequested, &engine,
                         [&](const PermissionAsk &ask) {
                             engine.check(ask.permission);
                             engine.pendingAsks();
                             ++callbacks;
                         },
                         Qt::DirectConnection);
        QObject::connect(&engine, &PermissionEngine::askResolved, &engine,
                         [&](const QString &id, const QString &, bool) {
                             // The engine is called before the lock is taken. The test's mutex is
                             // not held during any call into the engine, so the two can't deadlock
                             // through opposite lock order.
                             engine.snapshot();
                             QMutexLocker lock(&mutex);
                             resolved << id;
                         },
                         Qt::DirectConnection);

        const QStringList askIds{"fs.write", "fs.delete", "git.push", "process.execute"};
        std::atomic<int> finished{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const QString task = QStringLiteral("task-%1").arg(t);
                for (int r = 0; r < kRounds; ++r) {
                    // Shifts the permission by thread and round so that threads meet on the same
                    // ids: thread 3 in round 6 gives 9 % 4 = 1, which is fs.delete.
                    const QString permission = askIds.at((t + r) % askIds.size());
                    engine.check(permission);
                    // Task and round together make each request a distinct action, so no ask is
                    // shared. The callback total and the uniqueness of the ids checked at the end
                    // depend on this.
                    const QString id = engine.requestAsk(permission, task, "Tool", {{"round", r}});
                    if (id.isEmpty())
                        ++failures;
                    {
                        QMutexLocker lock(&mutex);
                        requested << id;
                    }
                    // Grants resolve the asks of every thread for that id.
                    if (r % 7 == 0)
                        engine.grant("process.execute", "session");
                    // Each thread grants in rounds 0, 7, 14 and revokes in rounds 3, 10, 17, so
                    // the grant keeps appearing and vanishing while other threads check and ask.
                    if (r % 7 == 3)
                        engine.revoke("process.execute");
                    // Some asks are left unanswered; another thread's grant may have
                    // resolved this one already, which is a refusal here, not a fault.
                    if (r % 3 != 0)
                        engine.resolveAsk(id, r % 2 == 0, nullptr, nullptr, {{"r", r}});
                    // Called whether or not the ask was answered, so taking also runs against
                    // missing payloads. The result varies with timing and is ignored.
                    engine.takeResolutionPayload(id);
                }
                // Lets the main thread poll for the end while its event loop keeps running, which
                // a plain join would block.
                ++finished;
            });
        }
        // Spinning the loop delivers the bus's queued events meanwhile.
        const bool done = QTest::qWaitFor([&] { return finished.load() == kThreads; }, 60000);
        // The workers use this function's locals by reference, so returning while they run is not
        // an option; the process is stopped instead.
        if (!done)
            qFatal("worker threads did not finish");
        // The joins must come before the comparisons: the lists are read without the mutex from
        // here on, and a failed QCOMPARE would otherwise return and destroy joinable threads.
        for (std::thread &th : threads)
            th.join();

        QCOMPARE(failures.load(), 0);
        QCOMPARE(callbacks.load(), kThreads * kRounds);
        const QSet<QString> requestedSet(requested.cbegin(), requested.cend());
        const QSet<QString> resolvedSet(resolved.cbegin(), resolved.cend());
        // Equal sizes mean that no ask id was handed out twice.
        QCOMPARE(requestedSet.size(), requested.size());
        QCOMPARE(resolvedSet.size(), resolved.size()); // no ask resolved twice
        // This holds whatever the timing. Rounds divisible by 3 are not answered and grants touch
        // process.execute alone, so for example the fs.write ask from round 0 of thread 0 has
        // nothing to resolve it.
        QVERIFY(resolvedSet.size() < requestedSet.size()); // some were left pending
        const QStringList pending = pendingIds(engine);
        const QSet<QString> pendingSet(pending.cbegin(), pending.cend());
        // The books must balance: what was requested and not announced as resolved is exactly what
        // the engine still lists. An ask lost without a signal, or announced but kept, breaks the
        // equality.
        QCOMPARE(pendingSet, requestedSet - resolvedSet);
        QVERIFY(!(pendingSet & resolvedSet).size());
    }
};

// Starts a QCoreApplication without any GUI, which provides the event loop qWaitFor spins. The moc
// output is included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TstPermissionEngine)
#include "tst_permission_engine.moc"
