/*
 * Checks the plain types that travel with a tool call and the helpers around them: results and
 * errors, definitions, invoke options, the execution context, tool names and loosely typed JSON
 * arguments. Much of it follows one chain: an error code and a status lead to a category, the
 * category goes with a lifecycle and the timed-out and cancelled flags, and a result carries the
 * error both as flat fields and as a ToolError, whose gaps syncErrorFields() fills from one
 * another. Cancelling or passing a deadline enters that chain through toolShouldAbort(). Each test
 * builds its own objects.
 */
#include "tools/ITool.h"
#include "tools/ToolUtils.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

// Test tables store their columns through Qt's meta-type system, and this makes the enum usable
// there. The macro specialises a Qt template, so it has to stay at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(ToolLifecycle)

namespace {

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestToolTypes : public QObject
{
    Q_OBJECT
private slots:
    // A result nobody has filled in counts as failed although its status is 200, so ok and not
    // status decides.
    void defaults()
    {
        const ToolResult r;
        QVERIFY(!r.ok);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Created);
        QCOMPARE(r.metadata.version, 1);

        const ToolDefinition def;
        QCOMPARE(def.version, 1);
        QCOMPARE(def.defaultTimeoutMs, 30000);
        QVERIFY(!def.supportsCancellation);

        const ToolInvokeOptions options;
        QCOMPARE(options.timeoutMs, -1);
        QVERIFY(!options.cancelToken);
        QVERIFY(!options.hostUserApproved);
        QVERIFY(options.conversationId.isEmpty());
        QVERIFY(options.taskId.isEmpty());
        QVERIFY(options.toolCallId.isEmpty());

        // Without a token a context is not cancelled, and a deadline of 0 means that none is set,
        // so a fresh context lets a tool run without a limit.
        const ToolExecutionContext context;
        QCOMPARE(context.toolVersion, 1);
        QCOMPARE(context.deadlineMs, qint64(0));
        QVERIFY(!context.hostUserApproved);
        QVERIFY(context.conversationId.isEmpty());
        QVERIFY(context.taskId.isEmpty());
        QVERIFY(context.toolCallId.isEmpty());
        QVERIFY(!context.isCancelled());
        QVERIFY(!context.isTimedOut());
    }

    // The rows fix the order of the checks. Codes for cancelled, permission, timeout and
    // file_not_found are looked at first, then status 400 or 404, then the remaining known codes,
    // and execution is what is left.
    void category_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("category");
        QTest::newRow("empty code, no status") << "" << 0 << "execution";
        QTest::newRow("empty code, 400") << "" << 400 << "validation";
        QTest::newRow("empty code, 404") << "" << 404 << "not_found";
        QTest::newRow("invalid_path with 404: status wins") << "invalid_path" << 404 << "not_found";
        // The same code gives validation with 400 and, in the next row, not_found with 500,
        // because 500 picks no category and lets the code decide.
        QTest::newRow("text_not_found with 400: status wins") << "text_not_found" << 400 << "validation";
        QTest::newRow("text_not_found with 500") << "text_not_found" << 500 << "not_found";
        QTest::newRow("cancelled beats 404") << "cancelled" << 404 << "cancelled";
        QTest::newRow("permission prefix") << "permission_denied" << 404 << "permission";
        QTest::newRow("smart mode block") << "smart_mode_blocked" << 0 << "permission";
        // Codes are compared as written: permission_denied above is a permission error, while a
        // capital P makes the code unknown and it ends as execution.
        QTest::newRow("capital P is not permission") << "Permission_x" << 0 << "execution";
        QTest::newRow("timeout") << "timeout" << 400 << "timeout";
        QTest::newRow("timed_out") << "timed_out" << 0 << "timeout";
        QTest::newRow("file_not_found beats 400") << "file_not_found" << 400 << "not_found";
        QTest::newRow("path outside workspace") << "path_outside_workspace" << 500 << "validation";
        QTest::newRow("path outside workspace, 404") << "path_outside_workspace" << 404 << "not_found";
        QTest::newRow("git_unavailable") << "git_unavailable" << 500 << "unavailable";
        QTest::newRow("unavailable") << "unavailable" << 0 << "unavailable";
        QTest::newRow("unavailable_x is not unavailable") << "unavailable_x" << 0 << "execution";
        QTest::newRow("unavailable with 400") << "lsp_unavailable" << 400 << "validation";
    }

    void category()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, category);
        QCOMPARE(inferToolErrorCategory(code, status), category);
    }

    void makeToolErrorInfersFromCodeOnly()
    {
        // Status plays no part here: an empty code is "execution", not "validation".
        const ToolError e = makeToolError(QString(), QStringLiteral("m"), QString(), {}, true);
        QCOMPARE(e.category, QStringLiteral("execution"));
        QVERIFY(e.retryable);
        // A category that is passed in is kept as it stands, known or not; inference is for an
        // empty one.
        QCOMPARE(makeToolError(QStringLiteral("x"), {}, QStringLiteral("own"), {}, false).category,
                 QStringLiteral("own"));
    }

    // With just a status and a code to go on, fail() works out the category, the retry verdict,
    // both flags and the lifecycle. Of these rows the timeout alone is retryable.
    void failFromCode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<ToolLifecycle>("lifecycle");
        QTest::newRow("timeout") << 500 << "timeout" << "timeout" << true << true << false
                                 << ToolLifecycle::TimedOut;
        QTest::newRow("cancelled") << 500 << "cancelled" << "cancelled" << false << false << true
                                   << ToolLifecycle::Cancelled;
        QTest::newRow("plain failure") << 500 << "boom" << "execution" << false << false << false
                                       << ToolLifecycle::Failed;
        // The status changes the category but not the lifecycle: boom with 500 is execution, with
        // 404 not_found, and both end as Failed.
        QTest::newRow("unknown code, 404") << 404 << "boom" << "not_found" << false << false << false
                                           << ToolLifecycle::Failed;
    }

    void failFromCode()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, category);
        QFETCH(bool, retryable);
        QFETCH(bool, timedOut);
        QFETCH(bool, cancelled);
        QFETCH(ToolLifecycle, lifecycle);
        const ToolResult r = ToolResult::fail(status, code, QStringLiteral("went wrong"));
        QVERIFY(!r.ok);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.errorMessage, QStringLiteral("went wrong"));
        QCOMPARE(r.error.code, code);
        QCOMPARE(r.error.message, QStringLiteral("went wrong"));
        QCOMPARE(r.error.category, category);
        QCOMPARE(r.error.retryable, retryable);
        QCOMPARE(r.metadata.timedOut, timedOut);
        QCOMPARE(r.metadata.cancelled, cancelled);
        QCOMPARE(r.metadata.lifecycle, lifecycle);
        // This form of fail() has no details to hand over, so data stays empty, unlike the
        // ToolError form below, which copies its details there.
        QVERIFY(r.data.isEmpty());
    }

    void failFromError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QJsonObject>("details");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("expectedCategory");
        QTest::addColumn<ToolLifecycle>("lifecycle");
        // The code alone would infer execution. The given category is kept instead, and it also
        // picks the lifecycle and the cancelled flag.
        QTest::newRow("explicit category wins") << 500 << "other_code" << "cancelled" << QJsonObject()
                                                << false << "cancelled" << ToolLifecycle::Cancelled;
        // retryable stays false even for a timeout, whereas fail() with a bare timeout code sets
        // it to true.
        QTest::newRow("explicit timeout category") << 500 << "slow" << "timeout" << QJsonObject()
                                                   << false << "timeout" << ToolLifecycle::TimedOut;
        // An empty category is inferred here with the status taken into account: mystery with 404
        // gives not_found. makeToolError() has no status to go by and would give execution for the
        // same code.
        QTest::newRow("empty category, unknown code, 404")
            << 404 << "mystery" << "" << QJsonObject() << false << "not_found" << ToolLifecycle::Failed;
        QTest::newRow("one detail key becomes data")
            << 409 << "conflict" << "execution" << QJsonObject{{"path", "a.txt"}} << true
            << "execution" << ToolLifecycle::Failed;
    }

    void failFromError()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, category);
        QFETCH(QJsonObject, details);
        QFETCH(bool, retryable);
        QFETCH(QString, expectedCategory);
        QFETCH(ToolLifecycle, lifecycle);
        ToolError e;
        e.code = code;
        e.message = QStringLiteral("msg");
        e.category = category;
        e.details = details;
        e.retryable = retryable;
        const ToolResult r = ToolResult::fail(status, e);
        QVERIFY(!r.ok);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.errorMessage, QStringLiteral("msg"));
        QCOMPARE(r.error.category, expectedCategory);
        // The structured form never changes the caller's retry verdict.
        QCOMPARE(r.error.retryable, retryable);
        QCOMPARE(r.error.details, details);
        QCOMPARE(r.data, details);
        QCOMPARE(r.metadata.lifecycle, lifecycle);
        QCOMPARE(r.metadata.timedOut, lifecycle == ToolLifecycle::TimedOut);
        QCOMPARE(r.metadata.cancelled, lifecycle == ToolLifecycle::Cancelled);
    }

    void success_data()
    {
        QTest::addColumn<bool>("withStatus");
        QTest::addColumn<int>("status");
        QTest::newRow("default status") << false << 200;
        QTest::newRow("201") << true << 201;
    }

    void success()
    {
        QFETCH(bool, withStatus);
        QFETCH(int, status);
        const QJsonObject data{{"n", 1}};
        const ToolResult r = withStatus ? ToolResult::success(data, status) : ToolResult::success(data);
        QVERIFY(r.ok);
        QCOMPARE(r.status, status);
        QCOMPARE(r.data, data);
        QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Completed);
        QVERIFY(r.errorCode.isEmpty());
        QVERIFY(r.error.code.isEmpty());
    }

    // Turning a failed result into an ok one takes two steps: set ok, then call syncErrorFields().
    // Without the second step the old code, message and retry verdict would still be there.
    void syncOnOkClearsEverything()
    {
        ToolResult r = ToolResult::fail(500, QStringLiteral("boom"), QStringLiteral("bad"));
        r.error.details = QJsonObject{{"a", 1}};
        r.error.retryable = true;
        r.ok = true;
        r.syncErrorFields();
        // isNull() and not isEmpty(): the flat strings are reset to null, not just emptied.
        QVERIFY(r.errorCode.isNull());
        QVERIFY(r.errorMessage.isNull());
        QVERIFY(r.error.code.isEmpty());
        QVERIFY(r.error.message.isEmpty());
        QVERIFY(r.error.category.isEmpty());
        QVERIFY(r.error.details.isEmpty());
        QVERIFY(!r.error.retryable);
        QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Failed); // metadata untouched
    }

    // On failure the sync fills gaps in both directions and overwrites nothing: an empty flat
    // field is taken from error, an empty field in error from the flat one. An empty category is
    // inferred once there is a code.
    void syncOnFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("flatCode");
        QTest::addColumn<QString>("flatMessage");
        QTest::addColumn<QString>("errCode");
        QTest::addColumn<QString>("errMessage");
        QTest::addColumn<QString>("errCategory");
        QTest::addColumn<QString>("wantFlatCode");
        QTest::addColumn<QString>("wantFlatMessage");
        QTest::addColumn<QString>("wantErrCode");
        QTest::addColumn<QString>("wantErrMessage");
        QTest::addColumn<QString>("wantErrCategory");
        // 200 is the default status and adds nothing, so weird falls through to execution; with
        // 404 in the next row the same code becomes not_found.
        QTest::newRow("flat code into default error")
            << 200 << "weird" << "" << "" << "" << ""
            << "weird" << "" << "weird" << "" << "execution";
        QTest::newRow("flat pair into error, category from status")
            << 404 << "weird" << "gone" << "" << "" << ""
            << "weird" << "gone" << "weird" << "gone" << "not_found";
        QTest::newRow("error into flat pair")
            << 500 << "" << "" << "boom" << "bad" << "execution"
            << "boom" << "bad" << "boom" << "bad" << "execution";
        // Two codes that disagree are both kept. Only the missing flat message is copied over.
        QTest::newRow("flat code kept, message filled")
            << 500 << "mine" << "" << "theirs" << "their message" << "x"
            << "mine" << "their message" << "theirs" << "their message" << "x";
        // With no code at all the category stays empty too; it does not become execution, as it
        // does in makeToolError().
        QTest::newRow("nothing to sync")
            << 500 << "" << "" << "" << "" << ""
            << "" << "" << "" << "" << "";
    }

    void syncOnFailure()
    {
        QFETCH(int, status);
        QFETCH(QString, flatCode);
        QFETCH(QString, flatMessage);
        QFETCH(QString, errCode);
        QFETCH(QString, errMessage);
        QFETCH(QString, errCategory);
        ToolResult r;
        r.status = status;
        r.errorCode = flatCode;
        r.errorMessage = flatMessage;
        r.error.code = errCode;
        r.error.message = errMessage;
        r.error.category = errCategory;
        // The sync has no business with retryable or data on failure; both get a marker value here
        // that has to come through unchanged.
        r.error.retryable = true;
        r.data = QJsonObject{{"kept", true}};
        r.syncErrorFields();
        QTEST(r.errorCode, "wantFlatCode");
        QTEST(r.errorMessage, "wantFlatMessage");
        QTEST(r.error.code, "wantErrCode");
        QTEST(r.error.message, "wantErrMessage");
        QTEST(r.error.category, "wantErrCategory");
        QVERIFY(r.error.retryable);
        QCOMPARE(r.data, (QJsonObject{{"kept", true}}));
    }

    void shouldAbort_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<qint64>("deadlineOffset"); // 0: no deadline; else now + offset
        QTest::addColumn<bool>("abort");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("nothing") << false << false << qint64(0) << false << 0 << "";
        QTest::newRow("token, not cancelled, future deadline")
            << true << false << qint64(60000) << false << 0 << "";
        QTest::newRow("cancelled") << true << true << qint64(0) << true << 499 << "cancelled";
        QTest::newRow("cancel checked before deadline")
            << true << true << qint64(-1000) << true << 499 << "cancelled";
        QTest::newRow("past deadline") << true << false << qint64(-1000) << true << 408 << "timed_out";
        QTest::newRow("past deadline, no token") << false << false << qint64(-1) << true << 408
                                                 << "timed_out";
    }

    void shouldAbort()
    {
        QFETCH(bool, withToken);
        QFETCH(bool, cancelled);
        QFETCH(qint64, deadlineOffset);
        QFETCH(bool, abort);
        QFETCH(int, status);
        QFETCH(QString, code);
        ToolExecutionContext context;
        if (withToken)
            context.cancelToken = std::make_shared<CancellationToken>();
        // A row with cancelled needs withToken as well, since the token is created in the step
        // above and would otherwise be a null pointer.
        if (cancelled)
            context.cancelToken->requestCancel();
        // Worked out per row at run time, so the offset counts from now and not from when the
        // table was built. The 60 seconds of the future row leave room for a slow machine.
        if (deadlineOffset != 0)
            context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + deadlineOffset;

        QCOMPARE(toolShouldAbort(context, nullptr), abort);

        // Starting from a success with known data shows both outcomes: without an abort it comes
        // back untouched, with one it is replaced as a whole and the data is gone.
        ToolResult r = ToolResult::success(QJsonObject{{"untouched", true}});
        QCOMPARE(toolShouldAbort(context, &r), abort);
        if (!abort) {
            QVERIFY(r.ok);
            QCOMPARE(r.data, (QJsonObject{{"untouched", true}}));
            return;
        }
        QVERIFY(!r.ok);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        QVERIFY(r.data.isEmpty());
        // The status tells the two reasons apart: 499 for a cancel, which is not retryable, and
        // 408 for a passed deadline, which is.
        if (status == 499) {
            QCOMPARE(r.errorMessage, QStringLiteral("Tool execution was cancelled"));
            QCOMPARE(r.error.category, QStringLiteral("cancelled"));
            QVERIFY(!r.error.retryable);
            QVERIFY(r.metadata.cancelled);
            QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Cancelled);
        } else {
            QCOMPARE(r.errorMessage, QStringLiteral("Tool execution timed out"));
            QCOMPARE(r.error.category, QStringLiteral("timeout"));
            QVERIFY(r.error.retryable);
            QVERIFY(r.metadata.timedOut);
            QCOMPARE(r.metadata.lifecycle, ToolLifecycle::TimedOut);
        }
    }

    // The context shares ownership of the token with the caller, so a cancel requested from
    // outside is seen through the context. A second request changes nothing.
    void cancelIsSharedAndSticky()
    {
        auto token = std::make_shared<CancellationToken>();
        ToolExecutionContext context;
        context.cancelToken = token;
        QVERIFY(!context.isCancelled());
        token->requestCancel();
        token->requestCancel();
        QVERIFY(token->isCancelled());
        QVERIFY(context.isCancelled());
    }

    void deadline()
    {
        ToolExecutionContext context;
        // -1 stands for no deadline. Zero and negative deadlines both count as unset, so -5 gives
        // -1 and not a time far in the past.
        QCOMPARE(context.remainingMs(), qint64(-1));
        context.deadlineMs = -5;
        QCOMPARE(context.remainingMs(), qint64(-1));
        QVERIFY(!context.isTimedOut());

        // A deadline at the current millisecond is already reached; the clock only moves on.
        context.deadlineMs = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(context.isTimedOut());
        QVERIFY(context.remainingMs() <= 0);

        // The remaining time is not clamped at zero. It is compared with <= because the clock may
        // have moved on since the deadline was set, giving -51 for example.
        context.deadlineMs = QDateTime::currentMSecsSinceEpoch() - 50;
        QVERIFY(context.remainingMs() <= -50);

        context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + 600000;
        QVERIFY(!context.isTimedOut());
        QVERIFY(context.remainingMs() > 0);
    }

    void lifecycleNames_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        // The names stand in the order of the enum's values, and the index is cast to
        // ToolLifecycle. A state inserted in the middle shifts those after it and has to be
        // inserted here too.
        const char *names[] = {"created",   "validating", "checking_permission",
                               "running",   "cancelling", "completed",
                               "failed",    "cancelled",  "timed_out"};
        for (int i = 0; i < 9; ++i)
            QTest::addRow("%d", i) << i << QString::fromLatin1(names[i]);
        QTest::newRow("9") << 9 << "created";
        QTest::newRow("-1") << -1 << "created";
    }

    void lifecycleNames()
    {
        QFETCH(int, value);
        QTEST(toolLifecycleToString(static_cast<ToolLifecycle>(value)), "name");
    }

    void errorJson()
    {
        ToolError e = makeToolError(QStringLiteral("boom"), QStringLiteral("bad"), QString(), {}, false);
        QJsonObject json = e.toJson();
        // details is left out while it is empty, so a reader has to expect four members or five.
        QCOMPARE(json.keys(), (QStringList{"category", "code", "message", "retryable"}));
        QCOMPARE(json.value("category").toString(), QStringLiteral("execution"));
        QCOMPARE(json.value("retryable"), QJsonValue(false));

        e.details = QJsonObject{{"path", "a"}};
        json = e.toJson();
        QCOMPARE(json.size(), 5);
        QCOMPARE(json.value("details").toObject(), e.details);
    }

    // The JSON form has a fixed set of eleven members. Empty lists and schemas are written as []
    // and {}, not dropped, so the size is the same before and after the fields are filled.
    void definitionJson()
    {
        ToolDefinition def;
        QJsonObject json = def.toJson();
        QCOMPARE(json.size(), 11);
        QCOMPARE(json.keys(),
                 (QStringList{"capabilities", "category", "default_timeout_ms", "description",
                              "input_schema", "name", "output_schema", "required_permissions",
                              "required_workspace_capabilities", "supports_cancellation", "version"}));
        QVERIFY(json.value("input_schema").isObject());
        QVERIFY(json.value("output_schema").isObject());
        QVERIFY(json.value("required_permissions").isArray());
        QCOMPARE(json.value("version"), QJsonValue(1));
        QCOMPARE(json.value("default_timeout_ms"), QJsonValue(30000));
        QCOMPARE(json.value("supports_cancellation"), QJsonValue(false));

        def.name = QStringLiteral("fs.read");
        def.requiredPermissions = QStringList{"fs.read", "fs.write"};
        def.capabilities = QStringList{"read"};
        def.requiredWorkspaceCapabilities = QStringList{"search", "fs"};
        def.supportsCancellation = true;
        json = def.toJson();
        QCOMPARE(json.size(), 11);
        QCOMPARE(json.value("name").toString(), QStringLiteral("fs.read"));
        QCOMPARE(json.value("required_permissions").toArray(), (QJsonArray{"fs.read", "fs.write"}));
        QCOMPARE(json.value("required_workspace_capabilities").toArray(), (QJsonArray{"search", "fs"}));
        QCOMPARE(json.value("supports_cancellation"), QJsonValue(true));
    }

    void openaiFunction_data()
    {
        QTest::addColumn<QJsonObject>("schema");
        QTest::addColumn<QJsonObject>("parameters");
        // A definition without an input schema is offered as an object that takes any arguments,
        // because additionalProperties is true.
        QTest::newRow("empty schema") << QJsonObject()
                                      << obj(R"({"type":"object","additionalProperties":true})");
        const QJsonObject strict =
            obj(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"],"additionalProperties":false})");
        QTest::newRow("schema unchanged") << strict << strict;
        // Only an empty schema gets the default. This one lacks type, and it is passed on without
        // one.
        const QJsonObject loose = obj(R"({"properties":{"n":{"type":"integer"}}})");
        QTest::newRow("nothing added") << loose << loose;
    }

    void openaiFunction()
    {
        QFETCH(QJsonObject, schema);
        QFETCH(QJsonObject, parameters);
        ToolDefinition def;
        def.name = QStringLiteral("fs.read");
        def.description = QStringLiteral("Read a file");
        def.inputSchema = schema;
        const QJsonObject fn = def.openaiFunction();
        QCOMPARE(fn.keys(), (QStringList{"function", "type"}));
        QCOMPARE(fn.value("type").toString(), QStringLiteral("function"));
        const QJsonObject inner = fn.value("function").toObject();
        QCOMPARE(inner.keys(), (QStringList{"description", "name", "parameters"}));
        QCOMPARE(inner.value("name").toString(), def.name);
        QCOMPARE(inner.value("description").toString(), def.description);
        QCOMPARE(inner.value("parameters").toObject(), parameters);
    }

    // Folding drops dots, underscores and dashes and lower-cases the rest. It does not trim, so a
    // stray blank makes a different name.
    void fold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folded");
        QTest::newRow("dotted") << "fs.read" << "fsread";
        QTest::newRow("caps and underscores") << "STR_REPLACE" << "strreplace";
        QTest::newRow("dashes") << "a-b-c" << "abc";
        QTest::newRow("blanks kept at the ends") << " fs.read\t" << " fsread\t";
        QTest::newRow("other punctuation kept") << "mcp:Tool/x" << "mcp:tool/x";
        QTest::newRow("only separators") << "._-" << "";
        // The literal is split before b because b is a hex digit and would otherwise be read as
        // part of the escape.
        QTest::newRow("non-ASCII lower-cased") << QString::fromUtf8("\xC3\x84_b") << QString::fromUtf8("\xC3\xA4" "b");
    }

    void fold()
    {
        QFETCH(QString, name);
        QTEST(foldToolName(name), "folded");
    }

    // Names are compared by their folded form: fs.read and FS_READ both become fsread. The leading
    // blank in the second pair survives the folding and breaks the match.
    void nameMatching()
    {
        QVERIFY(toolNamesEquivalent(QStringLiteral("fs.read"), QStringLiteral("FS_READ")));
        QVERIFY(!toolNamesEquivalent(QStringLiteral("fs.read"), QStringLiteral(" fs.read")));
        QVERIFY(!toolNameInList({}, QStringLiteral("fs.read")));
        QVERIFY(!toolNameInList({}, QString()));
        QVERIFY(toolNameInList({QStringLiteral("git.status"), QStringLiteral("Fs-Read")},
                               QStringLiteral("fs_read")));
        QVERIFY(!toolNameInList({QStringLiteral("git.status")}, QStringLiteral("fs.read")));
    }

    void flag_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("0.5") << QJsonValue(0.5) << true;
        QTest::newRow("0") << QJsonValue(0) << false;
        QTest::newRow("-1") << QJsonValue(-1) << true;
        // Strings are trimmed and compared without regard to case. The true words are few: true,
        // yes and 1 count, on and 2 do not.
        QTest::newRow("\" YES \"") << QJsonValue(" YES ") << true;
        QTest::newRow("\"True\"") << QJsonValue("True") << true;
        QTest::newRow("\"1\"") << QJsonValue("1") << true;
        QTest::newRow("\"false\"") << QJsonValue("false") << false;
        QTest::newRow("\"2\"") << QJsonValue("2") << false;
        QTest::newRow("\"on\"") << QJsonValue("on") << false;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("array") << QJsonValue(QJsonArray{true}) << false;
        QTest::newRow("object") << QJsonValue(QJsonObject{{"a", true}}) << false;
    }

    void flag()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, expected);
        QJsonObject o;
        // An Undefined value cannot be stored in an object, so that row tests a key that is
        // missing.
        if (!value.isUndefined())
            o.insert(QStringLiteral("k"), value);
        QCOMPARE(jsonFlagTrue(o, QStringLiteral("k")), expected);
        QCOMPARE(jsonFlagTrue(o, QStringList{"other", "k"}), expected);
    }

    // One true key is enough, and a false one before it does not stop the search. An empty list of
    // keys gives false.
    void flagList()
    {
        const QJsonObject o{{"a", false}, {"b", "yes"}};
        QVERIFY(!jsonFlagTrue(o, QStringList{}));
        QVERIFY(jsonFlagTrue(o, QStringList{"a", "b"}));
        QVERIFY(!jsonFlagTrue(o, QStringList{"a", "c"}));
    }

    // The first key holding a non-blank string wins, and the value comes back trimmed. Numbers,
    // booleans and arrays are skipped and not converted to text.
    void stringValue_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("blank first key") << QJsonObject{{"a", "   "}, {"b", " word "}} << "word" << false;
        QTest::newRow("number first key") << QJsonObject{{"a", 5}, {"b", "x"}} << "x" << false;
        QTest::newRow("first wins") << QJsonObject{{"a", "one"}, {"b", "two"}} << "one" << false;
        QTest::newRow("no string at all")
            << QJsonObject{{"a", true}, {"b", QJsonArray{"x"}}} << "" << true;
        QTest::newRow("missing keys") << QJsonObject() << "" << true;
    }

    void stringValue()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, expected);
        QFETCH(bool, isNull);
        const QString got = jsonStringValue(object, QStringList{"a", "b"});
        QCOMPARE(got, expected);
        // QCOMPARE treats a null and an empty QString as equal, so the null that stands for no
        // value needs its own check.
        QCOMPARE(got.isNull(), isNull);
    }

    void codeHelpers()
    {
        QVERIFY(isSmartModeHiddenBlock(QStringLiteral("smart_mode_blocked")));
        QVERIFY(!isSmartModeHiddenBlock(QStringLiteral("smart_mode_blocked ")));
        QVERIFY(isPermissionAskError(QStringLiteral("permission_requires_ask")));
        QVERIFY(!isPermissionAskError(QStringLiteral("Permission_requires_ask")));
        // The approval flag is read as loosely as jsonFlagTrue() reads its flags, so the string
        // true counts. The key needs its leading underscore.
        QVERIFY(isHostUserApproved(QJsonObject{{"_host_user_approved", "true"}}));
        QVERIFY(!isHostUserApproved(QJsonObject{{"host_user_approved", true}}));
    }

    // Four reserved keys are taken out; a leading underscore alone is not enough, so _partial and
    // _meta stay. The stripped arguments no longer carry a host approval.
    void stripReserved()
    {
        const QJsonObject args{{"_host_user_approved", true}, {"_conversation_id", "c1"},
                               {"_task_id", "t1"},           {"_tool_call_id", "k1"},
                               {"_partial", true},           {"_meta", QJsonObject{{"a", 1}}},
                               {"path", "src/a.cpp"}};
        const QJsonObject stripped = stripReservedToolArguments(args);
        QCOMPARE(stripped.keys(), (QStringList{"_meta", "_partial", "path"}));
        QCOMPARE(stripped.value("path").toString(), QStringLiteral("src/a.cpp"));
        QVERIFY(!isHostUserApproved(stripped));
        // Pins the size of the list: a new reserved key fails here until the count, and with it
        // the sample arguments above, has been looked at again.
        QCOMPARE(kReservedToolArgumentKeys.size(), size_t(4));
        QCOMPARE(stripReservedToolArguments(QJsonObject()), QJsonObject());
    }
};

QTEST_APPLESS_MAIN(TestToolTypes)
#include "tst_tool_types.moc"
