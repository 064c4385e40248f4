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
inline const QString kSubagentsUnavailable = QStringLiteral("Subagent runs are not available yet");


// Continuations ("agent.continuation" reasons and retry actions) and their reminders.
inline const QString kLengthContinueReminder = QStringLiteral(
    "<system_reminder>Your response was cut off because it exceeded the output token limit. "
    "Please break your work into smaller pieces. Continue from where you left off."
    "</system_reminder>");
inline const QString kReasonInputTokenLimit = QStringLiteral("input_token_limit");
inline const QString kReasonOutputTokenLimit = QStringLiteral("output_token_limit");
inline const QString kReasonStreamStalled = QStringLiteral("stream_stalled");
inline const QString kReasonEmptyResponse = QStringLiteral("empty_response");
inline const QString kRetryToolResult = QStringLiteral("retry_tool_result");
inline const QString kRetryUserMessage = QStringLiteral("retry_user_msg");
inline const QString kRetryThinkingOnly = QStringLiteral("retry_thinking_only");
inline const QString kRetryFallthrough = QStringLiteral("fallthrough");

// The tool-loop nudge; %1 is the marker.
inline const QString kToolLoopNudgeReminder = QStringLiteral(
    "<system_reminder>\n%1\nYou already ran the same tool with the same arguments several times "
    "in this turn.\n- Do not repeat that identical tool call (Read/Grep/Shell/StrReplace/Write "
    "included).\n- A successful StrReplace that inserts after a unique tag can still match "
    "again; if the tool says the edit is already present, Read the file and stop.\n- "
    "Overflow/blob_ref files are pretty-printed JSON, not source. Prefer Grep, or Read the Shell "
    "output_file_path (plain terminal log) with offset/limit.\n- Do not paginate a one-line JSON "
    "blob as if it were a huge text file.\n- Use evidence already in this turn and write a "
    "user-visible final answer, or take a genuinely different next action.\nIf you cannot make "
    "progress, ask the user for guidance.\nThis reminder is not a new user_query.\n"
    "</system_reminder>");

// Model traces: the kind and the keys of the summary.
inline const QString kTraceKindModel = QStringLiteral("model");
inline const int kTraceContentChars = 8000;

} // namespace AgentEngineTexts
