/*
 * Supplies the strings meant for the type argument of EventBus::publish, which stores them in
 * BusEvent::type. It is compile-time data alone, with no state and no order of use. The part
 * before the first dot names a family, and some families have a second dotted level, so code that
 * matches by prefix depends on the exact spelling here. Each identifier is its string in camel
 * case with dots and underscores both dropped, so the string cannot be rebuilt from the identifier
 * alone.
 */
#pragma once

// Every event type the program publishes on the EventBus, so publishers never
// type the dotted names by hand.
namespace EventTypes {

// These are arrays, not pointers: sizeof counts the closing NUL, giving 14 here for 13 characters.
// Using == between two such arrays compares addresses, so one side has to be a string type such as
// QString for the text to be compared.
inline constexpr char AgentStarted[] = "agent.started";
inline constexpr char AgentCompleted[] = "agent.completed";
inline constexpr char AgentFailed[] = "agent.failed";
// Spelled with a double l, as in task.cancelled and tool.cancelled; a listener matching the
// single-l spelling would receive nothing.
inline constexpr char AgentCancelled[] = "agent.cancelled";
inline constexpr char AgentToken[] = "agent.token";
inline constexpr char AgentThinking[] = "agent.thinking";
inline constexpr char AgentToolPartial[] = "agent.tool_partial";
inline constexpr char AgentHeartbeat[] = "agent.heartbeat";
inline constexpr char AgentContextChanged[] = "agent.context_changed";
inline constexpr char AgentContextUsage[] = "agent.context_usage";
inline constexpr char AgentSubagentProgress[] = "agent.subagent_progress";
inline constexpr char AgentToolPlanned[] = "agent.tool_planned";
inline constexpr char AgentToolsParallel[] = "agent.tools_parallel";
// Lies in the agent family and is a different type from tool.completed below; a listener on the
// "tool." prefix does not see it.
inline constexpr char AgentToolFinished[] = "agent.tool_finished";
inline constexpr char AgentIteration[] = "agent.iteration";
inline constexpr char AgentWaitingPermission[] = "agent.waiting_permission";
inline constexpr char AgentWaitingTool[] = "agent.waiting_tool";
inline constexpr char AgentContinuation[] = "agent.continuation";
inline constexpr char AgentJobNotification[] = "agent.job_notification";
inline constexpr char AgentSummarization[] = "agent.summarization";
inline constexpr char AgentPromptDebug[] = "agent.prompt_debug";
inline constexpr char AgentModel[] = "agent.model";

// Ends like task.completed but has an underscore before "completed" and the agent prefix, so
// neither a "task." prefix test nor a ".completed" suffix test matches it.
inline constexpr char AgentBackgroundTaskCompleted[] = "agent.background_task_completed";

// The shell group is joined by underscores, not by a further dot: splitting "agent.shell_stream"
// at dots gives two parts, "agent" and "shell_stream". Selecting the group takes the prefix
// "agent.shell_".
inline constexpr char AgentShellStream[] = "agent.shell_stream";
inline constexpr char AgentShellCompleted[] = "agent.shell_completed";
inline constexpr char AgentShellOutputNotification[] = "agent.shell_output_notification";

inline constexpr char AgentAwaitWaiting[] = "agent.await_waiting";

inline constexpr char AgentMessage[] = "agent.message";
inline constexpr char AgentCommunicateUpdate[] = "agent.communicate_update";
inline constexpr char AgentFinalSummary[] = "agent.final_summary";
inline constexpr char AgentSendToUser[] = "agent.send_to_user";
inline constexpr char AgentSendMessage[] = "agent.send_message";
inline constexpr char AgentReflect[] = "agent.reflect";
inline constexpr char AgentSetupVmEnvironment[] = "agent.setup_vm_environment";
inline constexpr char AgentStartGrindPlanning[] = "agent.start_grind_planning";
inline constexpr char AgentStartGrindExecution[] = "agent.start_grind_execution";
inline constexpr char AgentReportBug[] = "agent.report_bug";
inline constexpr char AgentReportBugFixResults[] = "agent.report_bug_fix_results";
inline constexpr char AgentAiAttribution[] = "agent.ai_attribution";
inline constexpr char AgentPrManagement[] = "agent.pr_management";
inline constexpr char AgentUpdatePrCodeTour[] = "agent.update_pr_code_tour";
inline constexpr char AgentGetPrCodeTour[] = "agent.get_pr_code_tour";
inline constexpr char AgentEditPrLabels[] = "agent.edit_pr_labels";
inline constexpr char AgentReplaceEnv[] = "agent.replace_env";
inline constexpr char AgentTruncatedToolCall[] = "agent.truncated_tool_call";
inline constexpr char AgentRecordCiInvestigationFindings[] = "agent.record_ci_investigation_findings";
// Stands among the agent constants but has its own "scm." prefix, so a filter on "agent." leaves
// it out.
inline constexpr char ScmConnectRequested[] = "scm.connect_requested";

// The task, tool and agent families reuse the same endings: started, completed, failed and
// cancelled occur in all three. The ending alone therefore does not identify an event; compare the
// whole string.
inline constexpr char TaskCreated[] = "task.created";
inline constexpr char TaskStarted[] = "task.started";
inline constexpr char TaskProgress[] = "task.progress";
inline constexpr char TaskCompleted[] = "task.completed";
inline constexpr char TaskFailed[] = "task.failed";
inline constexpr char TaskCancelled[] = "task.cancelled";

inline constexpr char ToolStarted[] = "tool.started";
inline constexpr char ToolCompleted[] = "tool.completed";
inline constexpr char ToolFailed[] = "tool.failed";
inline constexpr char ToolCancelled[] = "tool.cancelled";
inline constexpr char ToolTimedOut[] = "tool.timed_out";

inline constexpr char PermissionAsk[] = "permission.ask";
inline constexpr char PermissionGranted[] = "permission.granted";
inline constexpr char PermissionRevoked[] = "permission.revoked";
inline constexpr char PermissionResolved[] = "permission.resolved";

inline constexpr char WorkspaceOpened[] = "workspace.opened";
inline constexpr char WorkspaceClosed[] = "workspace.closed";
inline constexpr char WorkspaceFsChanged[] = "workspace.fs_changed";

// The prefix "workspace.file_" matches the created, copied, renamed, moved and deleted types here
// and also file_written and file_staged below. It does not match directory_created or fs_changed,
// which need their own test.
inline constexpr char WorkspaceFileCreated[] = "workspace.file_created";
inline constexpr char WorkspaceDirectoryCreated[] = "workspace.directory_created";
inline constexpr char WorkspaceFileCopied[] = "workspace.file_copied";
inline constexpr char WorkspaceFileRenamed[] = "workspace.file_renamed";
inline constexpr char WorkspaceFileMoved[] = "workspace.file_moved";
inline constexpr char WorkspaceFileDeleted[] = "workspace.file_deleted";

inline constexpr char WorkspaceFileWritten[] = "workspace.file_written";

inline constexpr char WorkspaceFileStaged[] = "workspace.file_staged";

inline constexpr char TerminalStarted[] = "terminal.started";
inline constexpr char TerminalDenied[] = "terminal.denied";
inline constexpr char TerminalOutput[] = "terminal.output";
inline constexpr char TerminalCompleted[] = "terminal.completed";

inline constexpr char TerminalSessionCreated[] = "terminal.session.created";
inline constexpr char TerminalSessionUpdated[] = "terminal.session.updated";
inline constexpr char TerminalSessionClosed[] = "terminal.session.closed";
inline constexpr char TerminalSessionOutput[] = "terminal.session.output";

inline constexpr char SshConnecting[] = "ssh.connecting";
inline constexpr char SshConnected[] = "ssh.connected";
inline constexpr char SshDisconnected[] = "ssh.disconnected";
inline constexpr char SshError[] = "ssh.error";
inline constexpr char SshHostKilled[] = "ssh.host.killed";

// The tunnel, port_forward, sshfs and remote_folder groups each add a level under "ssh.". An
// equality test for ssh.error therefore misses ssh.tunnel.error, ssh.port_forward.error and
// ssh.remote_folder.error.
inline constexpr char SshTunnelOpening[] = "ssh.tunnel.opening";
inline constexpr char SshTunnelReady[] = "ssh.tunnel.ready";
inline constexpr char SshTunnelError[] = "ssh.tunnel.error";
inline constexpr char SshTunnelClosed[] = "ssh.tunnel.closed";
inline constexpr char SshTunnelDropped[] = "ssh.tunnel.dropped";
inline constexpr char SshTunnelReconnecting[] = "ssh.tunnel.reconnecting";
// Shares the stem "ssh.tunnel.reconnect" with ssh.tunnel.reconnecting, so a prefix test on that
// stem catches both the attempt and its failure.
inline constexpr char SshTunnelReconnectFailed[] = "ssh.tunnel.reconnect_failed";

// The underscore keeps port_forward one part: splitting at dots gives "ssh", "port_forward" and
// "opened", the same three-part shape as the tunnel types.
inline constexpr char SshPortForwardOpened[] = "ssh.port_forward.opened";
inline constexpr char SshPortForwardClosed[] = "ssh.port_forward.closed";
inline constexpr char SshPortForwardDropped[] = "ssh.port_forward.dropped";
inline constexpr char SshPortForwardError[] = "ssh.port_forward.error";

inline constexpr char SshSshfsMounted[] = "ssh.sshfs.mounted";
inline constexpr char SshSshfsUnmounted[] = "ssh.sshfs.unmounted";

inline constexpr char SshRemoteFolderOpening[] = "ssh.remote_folder.opening";
inline constexpr char SshRemoteFolderReady[] = "ssh.remote_folder.ready";
inline constexpr char SshRemoteFolderError[] = "ssh.remote_folder.error";
inline constexpr char SshRemoteFolderClosed[] = "ssh.remote_folder.closed";
inline constexpr char SshRemoteFolderRetargeted[] = "ssh.remote_folder.retargeted";

inline constexpr char GitCommitCompleted[] = "git.commit_completed";

inline constexpr char ComposerPrefill[] = "composer.prefill";

} // namespace EventTypes
