// The ComputerUse tool: arguments, the definition, unavailability, stopping, and the
// registry's command gate. The desktop itself is injected or absent.
#include "support/TestSupport.h"

#include "agent/PermissionEngine.h"
#include "agent/tools/ComputerUseBackend.h"
#include "agent/tools/ComputerUseTool.h"
#include "core/EventBus.h"
#include "settings/AppSettings.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolResult.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QtConcurrent>

#include <chrono>
#include <memory>
#include <thread>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 20000;

// A desktop whose connections never open: the screen size stays unknown.
_XDisplay *noDisplay(const char *) { return nullptr; }

// Marks the table as already looked up and loaded, so the backend takes it as it stands, and fills
// in XOpenDisplay alone. A test on this table must not need any other entry point.
X11EntryPoints closedDesktop()
{
    X11EntryPoints t;
    t.tried = true;
    t.loaded = true;
    t.XOpenDisplay = noDisplay;
    return t;
}

const QString kUnavailable = QStringLiteral(
    "Computer Use on Linux requires X11 DISPLAY with libX11/libXtst (Wayland not supported yet).");

// The move carries no coordinates. It is there to make the batch non-empty, which gets a call past
// the "actions array is required" check.
QJsonArray oneMove()
{
    return QJsonArray{QJsonObject{{"type", "move"}}};
}

} // namespace

class TstComputerUseTool : public QObject
{
    Q_OBJECT

    ComputerUseTool m_tool;
    // Injected hands out the address of this table, so it is a member and outlives the guard in
    // each test.
    X11EntryPoints m_closed = closedDesktop();

    // Uses the injected desktop for one test.
    struct Injected
    {
        explicit Injected(const X11EntryPoints *t)
        {
            // The destructor takes back the entry points but leaves DISPLAY at ":fake". Tests that
            // need an absent display therefore set it to an empty string themselves instead of
            // relying on the order of the tests.
            qputenv("DISPLAY", ":fake");
            ComputerUseBackend::setEntryPointsForTesting(t);
        }
        // QVERIFY and QCOMPARE return from the test on failure, so the reset sits in a destructor:
        // a failed test can't leave its desktop to the next one.
        ~Injected() { ComputerUseBackend::setEntryPointsForTesting(nullptr); }
    };

private slots:
    void definition()
    {
        const ToolDefinition d = m_tool.definition();
        QCOMPARE(d.name, QStringLiteral("ComputerUse"));
        QCOMPARE(d.version, 3);
        QCOMPARE(d.category, QStringLiteral("computer"));
        QCOMPARE(d.requiredPermissions, QStringList{"terminal.execute"});
        QCOMPARE(d.defaultTimeoutMs, 60000);
        QVERIFY(d.supportsCancellation);
        // Goes with commandDoesNotPassTheGate(): the tool declares that a `command` argument is
        // not what it runs, so such an argument must not be judged in place of the actions.
        QVERIFY(!d.commandArgumentRuns);
        QVERIFY(d.capabilities.isEmpty());
        QVERIFY(d.requiredWorkspaceCapabilities.isEmpty());
        QVERIFY(d.outputSchema.isEmpty());
        const QJsonObject props = d.inputSchema.value("properties").toObject();
        QCOMPARE(props.value("actions").toObject().value("type").toString(), QStringLiteral("array"));
        QCOMPARE(props.value("display_width_px").toObject().value("type").toString(), QStringLiteral("number"));
        // No key is required by the schema. The check for `actions` is made in execute(), which is
        // why actionsRequired() calls the tool directly.
        QVERIFY(!d.inputSchema.contains("required"));
        QVERIFY(d.description.startsWith("Perform desktop computer-use actions"));
    }

    void actionsRequired_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::newRow("missing") << QJsonObject();
        // A lone action object is refused as well; it is not wrapped into a one-element array.
        QTest::newRow("not an array") << QJsonObject{{"actions", QJsonObject{{"type", "screenshot"}}}};
        QTest::newRow("empty") << QJsonObject{{"actions", QJsonArray()}};
    }
    void actionsRequired()
    {
        QFETCH(QJsonObject, arguments);
        // No desktop is injected here, and 400 is expected even on a machine without a display.
        // The arguments must therefore be checked before the 501 for an unavailable desktop.
        const ToolResult r = m_tool.execute(arguments, ToolExecutionContext());
        QVERIFY(!r.ok);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(r.errorMessage, QStringLiteral("actions array is required"));
    }

    void withoutDisplay()
    {
        // ctest passes the caller's DISPLAY on; this test must not see one.
        qputenv("DISPLAY", "");
        QCOMPARE(ComputerUseBackend::backendName(), QStringLiteral("unavailable"));
        const ToolResult r = m_tool.execute(QJsonObject{{"actions", oneMove()}}, ToolExecutionContext());
        QVERIFY(!r.ok);
        QCOMPARE(r.status, 501);
        QCOMPARE(r.errorCode, QStringLiteral("computer_use_unavailable"));
        QCOMPARE(r.errorMessage, kUnavailable);
        QVERIFY(r.data.isEmpty());
    }

    void displaySize_data()
    {
        QTest::addColumn<QJsonValue>("width");
        QTest::addColumn<int>("echoed");
        QTest::newRow("absent") << QJsonValue() << 1280;
        QTest::newRow("integral") << QJsonValue(1000) << 1000;
        QTest::newRow("not integral") << QJsonValue(1280.5) << 1280;
        // A string is not converted to a number: "900" gives the default width of 1280, not 900.
        QTest::newRow("a string") << QJsonValue("900") << 1280;
    }
    void displaySize()
    {
        QFETCH(QJsonValue, width);
        QFETCH(int, echoed);
        Injected desktop(&m_closed);
        QJsonObject args{{"actions", oneMove()}};
        if (!width.isUndefined())
            args.insert("display_width_px", width);
        const ToolResult r = m_tool.execute(args, ToolExecutionContext());
        // Success describes the batch as a whole. It holds here although no connection to the
        // desktop ever opens.
        QVERIFY(r.ok);
        QCOMPARE(r.status, 200);
        // The screen size could not be read, so the request is echoed.
        QCOMPARE(r.data.value("display_width_px").toInt(), echoed);
        // The height is not sent in these rows, so its default of 800 comes back.
        QCOMPARE(r.data.value("display_height_px").toInt(), 800);
        QCOMPARE(r.data.value("backend").toString(), QStringLiteral("linux-x11-xtest"));
        QCOMPARE(r.data.value("available").toBool(), true);
        QCOMPARE(r.data.value("message").toString(), QStringLiteral("Computer Use executed via linux-x11-xtest"));
        QCOMPARE(r.data.value("actions_results").toArray().size(), 1);
        // With no connection there is no image, and both screenshot keys are left out rather than
        // sent empty.
        QVERIFY(!r.data.contains("screenshot_png_base64"));
        QVERIFY(!r.data.contains("screenshot_bytes"));
    }

    // Stop and the deadline end a batch of waits instead of holding the thread.
    void stopEndsAWait_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("status");
        QTest::newRow("cancelled") << true << 499;
        QTest::newRow("deadline") << false << 408;
    }
    void stopEndsAWait()
    {
        QFETCH(bool, cancel);
        QFETCH(int, status);
        Injected desktop(&m_closed);
        ToolExecutionContext context;
        context.cancelToken = std::make_shared<CancellationToken>();
        std::thread canceller;
        if (cancel) {
            // The lambda copies the shared pointer, so the token stays alive for the thread
            // whatever happens to the context.
            canceller = std::thread([token = context.cancelToken] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                token->requestCancel();
            });
        } else {
            // The deadline is an absolute time in milliseconds since the epoch, not a duration. It
            // falls 150 ms from now, about when the other row cancels.
            context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + 150;
        }
        // Run to the end, the two waits would take 20 seconds. Finishing in under 5 means that the
        // first wait was cut short and the second did not run its course.
        const QJsonArray waits{QJsonObject{{"type", "wait"}, {"ms", 10000}},
                               QJsonObject{{"type", "wait"}, {"ms", 10000}}};
        QElapsedTimer timer;
        timer.start();
        const ToolResult r = m_tool.execute(QJsonObject{{"actions", waits}}, context);
        const qint64 elapsed = timer.elapsed();
        // The join comes before the checks because a failing check returns at once, and destroying
        // a std::thread that is still joinable terminates the process.
        if (canceller.joinable())
            canceller.join();
        QVERIFY(!r.ok);
        QCOMPARE(r.status, status);
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QVERIFY(!r.data.contains("screenshot_png_base64"));
    }

    // A harmless `command` beside the actions does not let the call pass the shell gate.
    void commandDoesNotPassTheGate()
    {
        TempWorkspace dir;
        // Set before AppSettings is constructed, so that the preference below goes into the
        // temporary workspace.
        qputenv("VORLIX_SETTINGS_INI", dir.path(QStringLiteral("settings.ini")).toUtf8());
        auto settings = std::make_unique<AppSettings>();
        // "ls" is allowed here, so a gate that looked at the `command` argument would let the call
        // through. The refusal below shows that it did not.
        settings->setPreference("smart_allowlist", QStringList{"ls"});
        EventBus bus;
        PermissionEngine permissions{&bus};
        WorkspaceService workspace{nullptr};
        workspace.open(dir.root());
        ToolRegistry registry{&permissions, &bus, &workspace};
        registry.registerTool(std::make_unique<ComputerUseTool>());
        // Should the gate ever let the call through, the empty display makes the tool answer 501
        // instead of moving the real pointer.
        qputenv("DISPLAY", "");
        const QJsonObject args{{"command", "ls"}, {"actions", oneMove()}};
        // The call runs on a worker while the test thread polls and keeps its event loop going, so
        // work that the registry or the permission engine posts to this thread can be handled.
        QFuture<ToolResult> future = QtConcurrent::run(
            [&registry, args] { return registry.invoke(QStringLiteral("ComputerUse"), args, ToolInvokeOptions()); });
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kWaitMs);
        const ToolResult r = future.result();
        QVERIFY(!r.ok);
        // Asked, not run: running would have answered 501.
        QVERIFY2(r.status != 501, qPrintable(r.errorCode));
        QCOMPARE(r.errorCode, QStringLiteral("smart_mode_blocked"));
        settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
    }
};

QTEST_GUILESS_MAIN(TstComputerUseTool)
#include "tst_computeruse_tool.moc"
