/*
 * Holds the fixed strings and limits that the engine's source files share, so that a code or
 * wording has one definition. Most failures pair a short stable code for programs with a sentence
 * for people, and both go together into calls such as completeError. Longer texts in system tags
 * are addressed to the model and steer its next step. Where a text contains %1 or higher markers,
 * the caller must fill them in before use, or they show up literally.
 */
#pragma once

#include <QString>

// Codes and messages with which the engine refuses, fails or cancels a run.
namespace AgentEngineTexts {

// The codes are compared as plain strings, so changing a value breaks whoever matches on it, while
// the message beside it can be reworded freely.
inline const QString kByokRemoved = QStringLiteral("byok_removed");
inline const QString kByokRemovedMessage = QStringLiteral(
    "Direct OpenAI/BYOK is removed. Use provider=vorlix (cloud) or scripted for tests");
// A general code without a message of its own name; the text that goes with it has to say which
// input was wrong.
inline const QString kInvalidInput = QStringLiteral("invalid_input");
// Spells out the permitted characters, so it has to change together with the check that it
// describes.
inline const QString kConversationIdMessage =
    QStringLiteral("conversation_id may contain only letters, digits, '.', '_' and '-'");
inline const QString kPlanRequired = QStringLiteral("plan_required");
inline const QString kPlanRequiredMessage =
    QStringLiteral("Scripted agent requires a non-empty input.plan array");
inline const QString kPromptRequired = QStringLiteral("prompt_required");
inline const QString kPromptRequiredMessage = QStringLiteral("Cloud agent requires a non-empty prompt");
inline const QString kAuthRequired = QStringLiteral("auth_required");
inline const QString kAuthRequiredMessage = QStringLiteral("Sign in to Vorlix to use cloud AI");
// One code with two possible messages below: the address is empty, or its scheme and host are not
// accepted.
inline const QString kCloudApiRequired = QStringLiteral("cloud_api_required");
inline const QString kCloudApiEmptyMessage = QStringLiteral("Cloud API base URL is empty");
inline const QString kCloudApiUntrustedMessage = QStringLiteral(
    "Cloud API base URL must use https:// or a loopback http:// address");
inline const QString kAlreadyRunning = QStringLiteral("agent_already_running");
inline const QString kAlreadyRunningMessage = QStringLiteral("Agent already running for task");
inline const QString kConcurrencyLimit = QStringLiteral("agent_concurrency_limit");
// %1 takes the limit on simultaneous runs.
inline const QString kConcurrencyLimitMessage =
    QStringLiteral("Too many agents running at once (max %1)");
// onSummarizeResponse ends a run with this pair when a cancel was requested while a summary was in
// flight.
inline const QString kCancelled = QStringLiteral("cancelled");
inline const QString kCancelledMessage = QStringLiteral("Agent cancelled");
// The code is the same whichever hook refused; the two texts after it tell which one it was.
inline const QString kHookDenied = QStringLiteral("hook_denied");
inline const QString kSessionStartDenied = QStringLiteral("Blocked by sessionStart hook");
inline const QString kPromptHookDenied = QStringLiteral("Blocked by beforeSubmitPrompt hook");
inline const QString kMaxIterations = QStringLiteral("max_iterations");
// %1 takes the step limit, so the reader can see which setting ended the turn.
inline const QString kMaxIterationsMessage = QStringLiteral(
    "Reached maximum number of steps before turn ended (possible looping?) maxSteps=%1");
inline const QString kProviderMissing = QStringLiteral("provider_missing");
inline const QString kProviderMissingMessage = QStringLiteral("Model provider missing");
inline const QString kContextLength = QStringLiteral("context_length");
inline const QString kContextLengthMessage = QStringLiteral("Prompt too large");
inline const QString kModelError = QStringLiteral("model_error");
inline const QString kModelErrorMessage = QStringLiteral("Model failed");
inline const QString kUnavailable = QStringLiteral("unavailable");

// Permission answers and tool retries.
inline const QString kUserRejectedReason = QStringLiteral("User rejected this tool call");
// %1 takes the reason for the refusal.
inline const QString kRejectedMessage = QStringLiteral("Rejected: %1");
// appendToolMessage compares error codes with this same value written as a literal, so a change
// here would not reach that check.
inline const QString kPermissionDenied = QStringLiteral("permission_denied");
inline const QString kPendingToolMissing = QStringLiteral("pending_tool_missing");
inline const QString kPendingToolMissingMessage = QStringLiteral("No pending tool to retry");
inline const QString kToolsMissing = QStringLiteral("tools_missing");
inline const QString kToolsMissingMessage = QStringLiteral("Tool registry unavailable");
inline const QString kToolCancelledMessage = QStringLiteral("Tool cancelled");

// Subagent children.
inline const QString kChildMissing = QStringLiteral("child_missing");
inline const QString kChildMissingMessage = QStringLiteral("Missing child task");
inline const QString kChildFailed = QStringLiteral("child_failed");
inline const QString kChildFailedMessage = QStringLiteral("Child tool task failed");
inline const QString kChildCancelled = QStringLiteral("child_cancelled");
// Lists what the model may do next, so that a stopped subagent does not leave it waiting for a
// result.
inline const QString kChildStoppedMessage = QStringLiteral(
    "Subagent was stopped. You may launch another Task, do the work yourself with tools, or "
    "continue without that result.");
inline const QString kParentCancelledMessage =
    QStringLiteral("Parent agent cancelled; subagent stopped.");
inline const QString kReasonTaskSettledSummary = QStringLiteral("task_settled_summary");
inline const QString kDefaultChildToolName = QStringLiteral("Task");
inline const int kChildFinalTextChars = 8000;
inline const int kChildPollMs = 150;

// Questions, mode switches and plan confirmations.
inline const QString kQuestionDenied = QStringLiteral("question_denied");
inline const QString kQuestionDeniedMessage = QStringLiteral("User dismissed the question");
inline const QString kModeSwitchRejected = QStringLiteral("mode_switch_rejected");
inline const QString kModeSwitchRejectedMessage = QStringLiteral("User rejected the mode switch");
// Written for the model: without it a refused switch is easily asked for again at once.
inline const QString kModeSwitchRejectedHint = QStringLiteral(
    "Continue in the current mode. Do not retry SwitchMode for the same target unless the user "
    "explicitly asks to change modes.");
inline const QString kReasonPlanConfirmed = QStringLiteral("plan_confirmed");
inline const QString kReasonPlanRejected = QStringLiteral("plan_rejected");
// Fills the confirmation reminder's %1 when the plan has a path.
inline const QString kPlanConfirmedAt = QStringLiteral(" at `%1`");
// With the fragment above and a path of p.md the text says "confirmed the plan at `p.md`.";
// without a path %1 must be replaced by an empty string, giving "confirmed the plan.".
inline const QString kPlanConfirmedReminder = QStringLiteral(
    "<system_reminder>\nThe user confirmed the plan%1. You are now in agent mode. Implement the "
    "plan and its todos: make the necessary code changes, verify with a small budget, and end "
    "with a user-visible summary. Do not rewrite the plan unless blocked.\n</system_reminder>");
// Has no marker to fill and can be sent as it stands.
inline const QString kPlanRejectedReminder = QStringLiteral(
    "<system_reminder>\nThe user rejected executing the plan for now. Stay in plan mode: refine "
    "the plan markdown if they ask, or wait for further direction. Do not start implementation "
    "edits unless they explicitly ask to build.\n</system_reminder>");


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
// Unlike the three values above, this one has no "retry_" prefix, so a test for that prefix would
// miss it.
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

// Background work that finished while nobody waited for it; each is filled in one pass.
inline const QString kBackgroundShellNotice = QStringLiteral(
    "<system_notification>\nBackground shell completed (unawaited).\nshell_id: %1\nexit_code: "
    "%2\noutput_file_path: %3\ncommand: %4\n</system_notification>");
// One pass matters here because the match is free text: with chained arg calls a match containing
// "%4" would have the file path written into it. The order also differs from the shell notice
// above, where the path is %3 and not %4.
inline const QString kOutputMatchNotice = QStringLiteral(
    "<system_notification>\nShell output matched notify_on_output.\nshell_id: %1\nreason: "
    "%2\nmatch: %3\noutput_file_path: %4\n</system_notification>");
// The summary comes last and on lines of its own, since it may run over several lines.
inline const QString kBackgroundAgentNotice = QStringLiteral(
    "<system_notification>\nBackground agent completed (unawaited).\nagent_id: %1\nstatus: "
    "%2\nsubagent_type: %3\ndescription: %4\nsummary:\n%5\n</system_notification>");
// These three limits keep text of open length from swelling a notice that lands in the model's
// context; the summary gets ten times the room of the other two.
inline const int kNoticeCommandChars = 200;
inline const int kNoticeDescriptionChars = 200;
inline const int kNoticeSummaryChars = 2000;

// Model traces: the kind and the keys of the summary.
inline const QString kTraceKindModel = QStringLiteral("model");
// Equal to kChildFinalTextChars but kept apart, so either can change without the other.
inline const int kTraceContentChars = 8000;

} // namespace AgentEngineTexts
