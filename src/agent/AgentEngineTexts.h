#pragma once

#include <QString>

// Codes and messages with which the engine refuses, fails or cancels a run.
namespace AgentEngineTexts {

inline const QString kByokRemoved = QStringLiteral("byok_removed");
inline const QString kByokRemovedMessage = QStringLiteral(
    "Direct OpenAI/BYOK is removed. Use provider=vorlix (cloud) or scripted for tests");
inline const QString kInvalidInput = QStringLiteral("invalid_input");
inline const QString kConversationIdMessage =
    QStringLiteral("conversation_id may contain only letters, digits, '.', '_' and '-'");
inline const QString kPlanRequired = QStringLiteral("plan_required");
inline const QString kPlanRequiredMessage =
    QStringLiteral("Scripted agent requires a non-empty input.plan array");
inline const QString kPromptRequired = QStringLiteral("prompt_required");
inline const QString kPromptRequiredMessage = QStringLiteral("Cloud agent requires a non-empty prompt");
inline const QString kAuthRequired = QStringLiteral("auth_required");
inline const QString kAuthRequiredMessage = QStringLiteral("Sign in to Vorlix to use cloud AI");
inline const QString kCloudApiRequired = QStringLiteral("cloud_api_required");
inline const QString kCloudApiEmptyMessage = QStringLiteral("Cloud API base URL is empty");
inline const QString kCloudApiUntrustedMessage = QStringLiteral(
    "Cloud API base URL must use https:// or a loopback http:// address");
inline const QString kAlreadyRunning = QStringLiteral("agent_already_running");
inline const QString kAlreadyRunningMessage = QStringLiteral("Agent already running for task");
inline const QString kConcurrencyLimit = QStringLiteral("agent_concurrency_limit");
inline const QString kConcurrencyLimitMessage =
    QStringLiteral("Too many agents running at once (max %1)");
inline const QString kCancelled = QStringLiteral("cancelled");
inline const QString kCancelledMessage = QStringLiteral("Agent cancelled");
inline const QString kHookDenied = QStringLiteral("hook_denied");
inline const QString kSessionStartDenied = QStringLiteral("Blocked by sessionStart hook");
inline const QString kPromptHookDenied = QStringLiteral("Blocked by beforeSubmitPrompt hook");
inline const QString kMaxIterations = QStringLiteral("max_iterations");
inline const QString kMaxIterationsMessage = QStringLiteral(
    "Reached maximum number of steps before turn ended (possible looping?) maxSteps=%1");
inline const QString kProviderMissing = QStringLiteral("provider_missing");
inline const QString kProviderMissingMessage = QStringLiteral("Model provider missing");
inline const QString kContextLength = QStringLiteral("context_length");
inline const QString kContextLengthMessage = QStringLiteral("Prompt too large");
inline const QString kModelError = QStringLiteral("model_error");
inline const QString kModelErrorMessage = QStringLiteral("Model failed");
inline const QString kUnavailable = QStringLiteral("unavailable");
inline const QString kToolCallsUnavailable = QStringLiteral("Tool calls are not available yet");
inline const QString kSubagentsUnavailable = QStringLiteral("Subagent runs are not available yet");

} // namespace AgentEngineTexts
