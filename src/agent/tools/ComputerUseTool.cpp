/*
 * Turns one tool call holding a list of desktop actions into a single ComputerUseBackend run and
 * shapes the outcome as a tool result. The definition tells the model which arguments exist;
 * execute reads them leniently, passes the batch on with a callback that polls the context, then
 * maps the backend's flags to an abort result, a 503, a 501 or a success payload. Nothing is kept
 * between calls.
 */
#include "agent/tools/ComputerUseTool.h"

#include "agent/tools/ComputerUseBackend.h"
#include "tools/ToolResult.h"

#include <QJsonArray>

#include <cmath>

namespace {

// An integral JSON number, else the fallback.
int integerOr(const QJsonObject &arguments, const char *key, int fallback)
{
    // A missing key reads as an undefined value, which is not a double, so absent and wrongly
    // typed arguments (the string "1280", say) both end in the fallback.
    const QJsonValue v = arguments.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // These checks must precede the cast, because converting a double outside int's range is
    // undefined behaviour. 1280.0 passes as 1280, while 1280.5 and 3e9 give the fallback.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 2147483647.0)
        return fallback;
    return int(d);
}

QJsonObject numberProp()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("number")}};
}

} // namespace

ComputerUseTool::ComputerUseTool() = default;

ToolDefinition ComputerUseTool::definition() const
{
    ToolDefinition def;
    def.name = QStringLiteral("ComputerUse");
    def.description = QStringLiteral(
        "Perform desktop computer-use actions (screenshot, click, type, key, scroll, drag, wait, "
        "move). Windows: GDI/SendInput. Linux: X11+XTest when DISPLAY is set. Prefer Shell/file "
        "tools when enough.");
    def.version = 3;
    def.category = QStringLiteral("computer");
    QJsonObject actions{
        {QStringLiteral("type"), QStringLiteral("array")},
        {QStringLiteral("description"),
         QStringLiteral("Ordered actions: screenshot|click|left_click|right_click|double_click|type|"
                        "key|key_down|key_up|scroll|drag|wait|move")},
        {QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}}};
    def.inputSchema = QJsonObject{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{{QStringLiteral("actions"), actions},
                     {QStringLiteral("display_width_px"), numberProp()},
                     {QStringLiteral("display_height_px"), numberProp()}}}};
    def.outputSchema = QJsonObject();
    def.requiredPermissions = {QStringLiteral("terminal.execute")};
    def.defaultTimeoutMs = 60000;
    def.supportsCancellation = true;
    def.commandArgumentRuns = false;
    return def;
}

ToolResult ComputerUseTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    // toArray() gives an empty array for a missing or non-array value, so the one isEmpty() test
    // below covers those cases as well as a literal [].
    const QJsonArray actions = arguments.value(QLatin1String("actions")).toArray();
    const int width = integerOr(arguments, "display_width_px", 1280);
    const int height = integerOr(arguments, "display_height_px", 800);
    if (actions.isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("actions array is required"));

    // Stop and the deadline end the batch between actions and inside waits.
    const ComputerUseResult r = ComputerUseBackend::execute(
        actions, width, height, [&context] { return toolShouldAbort(context, nullptr); });
    // The context is asked again here, this time with an out parameter, because the callback
    // passed nullptr and so left no abort result to return.
    if (r.stopped && toolShouldAbort(context, &aborted))
        return aborted;

    // The size the backend reports wins when it is at least 1; otherwise the requested or default
    // size is echoed back.
    QJsonObject data{
        {QStringLiteral("backend"), ComputerUseBackend::backendName()},
        {QStringLiteral("available"), r.available},
        {QStringLiteral("ok"), r.ok},
        {QStringLiteral("display_width_px"), r.screenWidth >= 1 ? r.screenWidth : width},
        {QStringLiteral("display_height_px"), r.screenHeight >= 1 ? r.screenHeight : height},
        {QStringLiteral("actions_results"), r.actionsResults},
        {QStringLiteral("message"), r.message}};
    if (!r.screenshotPng.isEmpty()) {
        data.insert(QStringLiteral("screenshot_png_base64"), QString::fromLatin1(r.screenshotPng.toBase64()));
        // Counts the raw PNG bytes, not the base64 text, which is about a third longer.
        data.insert(QStringLiteral("screenshot_bytes"), r.screenshotPng.size());
    }
    // Has to come before the general test below, which would otherwise report a lost display as
    // 501.
    if (!r.ok && r.error == QLatin1String("display_lost"))
        return ToolResult::fail(503, r.error, r.message);
    if (!r.ok)
        return ToolResult::fail(501, QStringLiteral("computer_use_unavailable"), r.message);
    return ToolResult::success(data);
}
