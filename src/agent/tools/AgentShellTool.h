#pragma once

#include "shell/ShellSandbox.h"
#include "tools/ITool.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class AppSettings;
class EventBus;
struct ShellSessionRecord;
class ShellSessionService;
class WorkspaceService;

// "Shell": one command in the workspace through the agent shell sessions, in the
// foreground up to a block time (then on in the background) or straight in the background,
// under the user's sandbox level, network denial, workspace confinement, command policy and
// auto-review approval. Keeps nothing between calls; any thread.
class AgentShellTool : public ITool
{
public:
    // None is owned; any may be null.
    AgentShellTool(ShellSessionService *shellSessions, WorkspaceService *workspace,
                   AppSettings *settings, EventBus *eventBus);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    QJsonObject sessionResultJson(const ShellSessionRecord &record, const QString &cwd,
                                  const QString &description) const;

    ShellSessionService *m_shellSessions = nullptr;
    WorkspaceService *m_workspace = nullptr;
    AppSettings *m_settings = nullptr;
    EventBus *m_eventBus = nullptr;
};

// The pure steps of a Shell call, apart for testing.
namespace AgentShellSteps {

// What "required_permissions" asks for: an array (each element's text) or one string,
// entries trimmed and lower-cased. Full network counts only when "all" is not asked.
struct Escalation
{
    bool all = false;
    bool fullNetwork = false;
};
Escalation parsePermissions(const QJsonValue &value);

struct RunLimits
{
    ShellSandboxLevel level = ShellSandboxLevel::Soft;
    bool denyNetwork = false;
    bool confine = false;
};
// Without settings the level is soft and network and confinement are strict; "all" lifts
// both but never changes the level.
RunLimits runLimits(bool haveSettings, const Escalation &escalation, const QString &levelText,
                    bool denyNetworkSetting, bool confineSetting);

// The block time: "block_until_ms", else "timeout", else 30000; a non-number is 30000;
// clamped to the int range before truncating. A background request becomes 0 (120000 with
// the legacy terminal preference, which also turns a 0 into 120000). Commands that may
// wait for a key press are capped at 8000; 0 stays 0.
int blockTimeMs(const QJsonObject &arguments, const QString &command, bool legacyTerminal);

// Whether the root list admits `path`: decided on canonical paths (the deepest existing
// ancestor resolved, the missing rest appended), compared exactly. No roots: true.
bool pathInsideRoots(const QStringList &roots, const QString &path);

// The folder a plain `cd <target>` line moves to, made absolute against `base` and cleaned,
// when the line is exactly that one simple command and the target is an existing folder
// with no "~", "-" or "$" trick; otherwise empty.
QString plainCdTarget(const QString &command, const QString &base);

} // namespace AgentShellSteps
