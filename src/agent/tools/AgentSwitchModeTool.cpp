/*
 * Checks the requested mode, obtains consent where the preferences demand it, then records the
 * mode for the conversation and returns the reminder that goes with it. The steps run in that
 * order, so a refused call leaves the mode store untouched. The store is a shared instance; the
 * tool itself holds only its two service pointers, the workspace being used just for the debug
 * log.
 */
#include "agent/tools/AgentSwitchModeTool.h"

#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "agent/tools/AgentToolSupport.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QJsonValue>

namespace {

const QString kPermission = QStringLiteral("agent.switch_mode");

// The match is exact and case-sensitive: "plan" passes, "Plan" and " plan" do not.
bool acceptedTarget(const QString &target)
{
    static const QStringList targets {QStringLiteral("agent"), QStringLiteral("plan"),
                                      QStringLiteral("debug"), QStringLiteral("chat"),
                                      QStringLiteral("ask")};
    return targets.contains(target);
}

} // namespace

AgentSwitchModeTool::AgentSwitchModeTool(PermissionEngine *permissionEngine,
                                         WorkspaceService *workspace)
    : m_permissionEngine(permissionEngine)
    , m_workspace(workspace)
{
}

ToolDefinition AgentSwitchModeTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("SWITCH_MODE"), {}, {},
                                     QStringLiteral("agent"), 5000, false);
}

ToolResult AgentSwitchModeTool::execute(const QJsonObject &arguments, const ToolExecutionContext &)
{
    const QJsonValue targetValue = arguments.value(QLatin1String("target_mode_id"));
    // A non-string becomes empty, which is not in the list, so it fails with the same 400 as an
    // unknown mode.
    const QString target = targetValue.isString() ? targetValue.toString() : QString();
    if (!acceptedTarget(target))
        return ToolResult::fail(400, QStringLiteral("invalid_mode"),
                                QStringLiteral("Unsupported target_mode_id"));

    const QJsonValue conversationValue = arguments.value(QLatin1String("_conversation_id"));
    const QString conversation
        = conversationValue.isString() ? conversationValue.toString().trimmed() : QString();
    // "chat" is only another spelling of "ask": from here on the consent request, the store and
    // the answer all carry "ask".
    const QString mode = target == QLatin1String("chat") ? QStringLiteral("ask") : target;
    const QJsonValue explanationValue = arguments.value(QLatin1String("explanation"));
    const QString explanation = explanationValue.isString() ? explanationValue.toString() : QString();

    const AppSettings *settings = PrefRuntime::settings();
    if (settings && !settings->boolPref(QStringLiteral("auto_approve_mode_transitions"))) {
        // A null engine counts as not allowed, so with auto-approval off the call ends in the 403
        // below.
        const bool allowed = m_permissionEngine && m_permissionEngine->check(kPermission).allowed;
        if (!allowed)
            return ToolResult::fail(
                403, makeToolError(QStringLiteral("permission_requires_ask"),
                                   QStringLiteral("Mode switch requires approval"), QString(),
                                   QJsonObject {{QStringLiteral("permission"), kPermission},
                                                {QStringLiteral("target_mode_id"), mode},
                                                {QStringLiteral("explanation"), explanation}},
                                   false));
    }

    AgentModeStore *modes = AgentModeStore::instance();
    // The conversation id may be empty here, as a missing or non-string id is not refused.
    modes->setMode(conversation, mode);
    QJsonObject data {{QStringLiteral("target_mode_id"), mode},
                      {QStringLiteral("explanation"), explanation},
                      {QStringLiteral("switched"), true},
                      {QStringLiteral("system_reminder"), AgentModeStore::modeSwitchReminder(mode)}};
    // Debug needs its log prepared after the mode is set. The second insert replaces the general
    // reminder stored above under the same key with the one the store builds for this
    // conversation.
    if (mode == QLatin1String("debug")) {
        data.insert(QStringLiteral("debug_log_path"), modes->prepareDebugLog(m_workspace, conversation));
        data.insert(QStringLiteral("system_reminder"), modes->systemReminder(conversation));
    }
    return ToolResult::success(data);
}
