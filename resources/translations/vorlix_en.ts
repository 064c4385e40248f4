<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ActivityBar</name>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account — %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explorer (Ctrl+Shift+E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search (Ctrl+Shift+F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source Control (Ctrl+Shift+G)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agents (Ctrl+Shift+A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Term</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal (Ctrl+`)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inbox</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Announcements</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Announcements (%n unread)</source>
        <translation>
            <numerusform>Announcements (%n unread)</numerusform>
            <numerusform>Announcements (%n unread)</numerusform>
        </translation>
    </message>
    <message>
        <source>Sign in…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create account…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account settings…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AgentListWidget</name>
    <message>
        <source>Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading conversations…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start an agent in a tab. Closing the tab hides it — a running agent keeps working. Archive conversations from this list, then restore them anytime.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pinned</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yesterday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last 7 Days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last 30 Days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Older</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Archived</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No messages yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hidden</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Archive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pin to top</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fork Chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop “%1”? The conversation stays in the list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete “%1” permanently? This cannot be undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Archived (%n)</source>
        <translation>
            <numerusform>Archived (%n)</numerusform>
            <numerusform>Archived (%n)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n running</source>
        <translation>
            <numerusform>%n running</numerusform>
            <numerusform>%n running</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hidden</source>
        <translation>
            <numerusform>%n hidden</numerusform>
            <numerusform>%n hidden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n archived</source>
        <translation>
            <numerusform>%n archived</numerusform>
            <numerusform>%n archived</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ApiClient</name>
    <message>
        <source>Unable to reach the server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>API host is not in the required domains list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to reach the server. Check the API address and your connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid email or password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to create this account.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many attempts. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unexpected server response.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request failed (HTTP %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diagnostics failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reached %1 in %2 ms (HTTP %3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid models response.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AuthDialog</name>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create your account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Complete sign-in in the browser, then return here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>We&apos;ll open %1 in your browser. After you finish there, this window signs in automatically.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for browser…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue in browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open again</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AuxPanel</name>
    <message>
        <source>Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This tab is one agent conversation.

• Closing the tab hides it — a running agent keeps working
• Stop or archive from the Agents sidebar
• Attach files from Explorer with Add @file
• Enter sends · Ctrl+Enter inserts a new line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adjust language and theme for the whole app.

Network settings control vorlix-server URL and Local API.

Unsaved API URL edits mark the Settings tab as dirty (●).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This tab is the product identity sheet — version, system, and links.

Click the version chip to copy it, or copy a diagnostics snapshot for support.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Getting started</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome is your home tab.

• Open Folder from File or Welcome
• Browse files in Explorer activity
• Agents activity: New Agent opens a tab
• Ctrl+Shift+P for Command Palette</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit text files from your workspace.

• Ctrl+S saves the current file
• Dirty tabs show ●
• Attach this file to an agent from Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This tab is one terminal session.

Closing the tab hides it. Kill the process from the Terminal sidebar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inspector</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No tab context yet.

Open a page from the shortcuts below, or pick an existing editor tab.

Tip: Ctrl+Shift+P opens the command palette.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Welcome tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Settings tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open About tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Output panel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BottomPanel</name>
    <message>
        <source>Problems</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Output</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote SSH</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Panel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CanvasPanel</name>
    <message>
        <source>Canvas preview · Tables &amp; charts extracted; Edit source for full TSX</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Canvas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No structured preview extracted from %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use Edit source to view the TSX, or Refresh after saving.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read canvas file.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatErrorMessages</name>
    <message>
        <source>Sign in required.
Open Account and sign in to Vorlix, then retry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This model is disabled in your account preferences.
Enable it under Settings → Models, or clear the enabled-models list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected model is unavailable.
Choose another model from the chat model picker.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No internet connection.
Your account session is still saved locally. Reconnect and retry the turn.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud API is not configured.
Check the Vorlix server URL in settings, then retry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The AI provider is temporarily unavailable.
Wait a moment and retry. If it keeps failing, try another model.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many requests right now.
Wait a few seconds and retry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The model request timed out.
Retry the turn, or try a smaller prompt / different model.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Direct OpenAI provider mode is not supported.
Use Settings → Agents → Bring your own key (proxy through Vorlix cloud).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bring-your-own-key could not be used for this model.
Check Settings → Agents → API keys, or pick a cloud model.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent stopped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The tool was rejected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something went wrong: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something went wrong. Retry the turn, or check Account and Settings.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatFileChangeCard</name>
    <message>
        <source>Reject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard this staged edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write this staged edit to disk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show less</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show more · %1 lines</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatPage</name>
    <message>
        <source>Summarizing chat context</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for approval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Taking longer than usual</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Planning next moves</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thinking is taking longer than usual</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Explored %n file(s)</source>
        <translation>
            <numerusform>Explored %n file</numerusform>
            <numerusform>Explored %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Searched %n file(s)</source>
        <translation>
            <numerusform>Searched %n file</numerusform>
            <numerusform>Searched %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n search(es)</source>
        <translation>
            <numerusform>%n search</numerusform>
            <numerusform>%n searches</numerusform>
        </translation>
    </message>
    <message>
        <source>Edit attempted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running command</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n edit(s)</source>
        <translation>
            <numerusform>%n edit</numerusform>
            <numerusform>%n edits</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Ran %n command(s)</source>
        <translation>
            <numerusform>Ran %n command</numerusform>
            <numerusform>Ran %n commands</numerusform>
        </translation>
    </message>
    <message>
        <source>Attach file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use Explorer to attach a file on the remote host (right-click → Attach to Chat).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• reverted all agent changes (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• restored checkpoint chain (%1, %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n turn(s)</source>
        <translation>
            <numerusform>%n turn</numerusform>
            <numerusform>%n turns</numerusform>
        </translation>
    </message>
    <message>
        <source>• restored checkpoint (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• revert failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• restore failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• no checkpoint to restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore Checkpoint</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore files to the state before the latest agent changes?

Conversation history will be kept. This does not use Git.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• restoring files…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• no agent file changes to revert</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revert All Agent Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revert all file changes made by the agent in this conversation?

Conversation history will be kept. This does not use Git.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• reverting files…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• no checkpoint to restore for this message</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Restore files to their state before this message?

This undoes this turn and all later agent file changes (%n turn(s) in the chain). Conversation history will be kept.</source>
        <translation>
            <numerusform>Restore files to their state before this message?

This undoes this turn and all later agent file changes (%n turn in the chain). Conversation history will be kept.</numerusform>
            <numerusform>Restore files to their state before this message?

This undoes this turn and all later agent file changes (%n turns in the chain). Conversation history will be kept.</numerusform>
        </translation>
    </message>
    <message>
        <source>• cannot start agent (busy or at capacity)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editing this message will restore files to their state before it and remove all later messages in this chat.

Continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editing this message will remove all later messages in this chat.

Continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• could not rewind conversation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• cannot fork from this message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• fork failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to use cloud agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder before sending — the agent works inside your workspace.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many agents are running at once (max %1). Wait for one to finish.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this workspace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explain this folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explain the structure of %1 and what I should know before editing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explain the structure of %1, focusing on %2 and what I should know before editing it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find bugs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan %1 for likely bugs and propose fixes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan %1 for likely bugs near %2 and propose fixes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write tests</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add tests for the most important untested behavior in %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add tests for the most important untested behavior around %2 in %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revert all agent changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Review the latest git commit. Approach: %1. Include untracked: %2. Include submodules: %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Review the files changed in the last turn (%1). Approach: %2. Include submodules: %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chat context summarized</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Summarization stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This agent was interrupted when Vorlix last quit. Use More → Continue to resume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reasoning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reasoning effort for the selected model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reasoning effort</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fast</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use fast mode for the selected model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fast mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle fast mode for the selected model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send (Enter) · New line (Shift+Enter)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo the latest agent file changes (same as restoring the last checkpoint)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>More</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deny</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan, search, build anything…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep every pending agent edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard every pending agent edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask Vorlix to edit, explain, or run something. @ files, folders, terminals, chats, or git.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan todos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Build</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Live debug log…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a workspace first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Canvas ready · %1 — opened as visual panel beside the editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a workspace before applying code.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminals</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No terminal sessions yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chats</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No other conversations</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit (Diff of Working State)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Branch (Diff with Main)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Built-in browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose how automatic model selection is optimized</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a specific model to control Fast mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to load models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user confirmed the plan at `%1`. You are now in agent mode. Implement the plan and its todos: make the necessary code changes, verify with a small budget, and end with a user-visible summary. Do not rewrite the plan unless blocked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug mode · instrument with runtime evidence · log: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(debug log not readable yet)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(empty debug log — write evidence here)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit queued message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove from queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard every pending agent change?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue from where you left off.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reproduction steps · run these and share the outcome</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reproduce:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please review the attached files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to use cloud AI.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Follow-up: ask me to explain the diff, write tests, or commit the changes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent stopped — press Continue to resume with a follow-up.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Todos · %1/%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan ready · %1 — review, then Build to execute in Agent mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for permission</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for permission · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subagent finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subagent stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create failed: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent needs your input</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Submit answers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept mode switch?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From: %1 → To: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(unknown)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always allow mode switches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sets auto_approve_mode_transitions for future switches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Build this plan?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept switches to Agent mode and implements the plan. Reject keeps Plan mode.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MCP authentication required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server: %1%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Settings → MCP to set credentials, then Retry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open MCP settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure MCP server credentials, then click Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shell needs approval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow this command pattern for the rest of this session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grants only this exact command</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grants commands starting with: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>URL: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MCP: %1%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tool: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always allow network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remember network approval for this session when supported</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write file?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete file?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow write</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git push?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote: %1 · Branch: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Push</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission required: %1
Tool: %2
Allow this action?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>tool</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatSlimDiffView</name>
    <message numerus="yes">
        <source>%n unchanged line(s)</source>
        <translation>
            <numerusform>%n unchanged line</numerusform>
            <numerusform>%n unchanged lines</numerusform>
        </translation>
    </message>
    <message>
        <source>…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatTranscriptView</name>
    <message>
        <source>Edit message — restore files to this point and resend</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore Checkpoint — revert files to their state before this message (keeps chat history)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fork chat — open a new conversation with history up to this message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No file changes to restore for this message yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Large change — open the file to review.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The staged edit could not be written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The staged edit could not be discarded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grepped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grepping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searched files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searching files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ran</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wrote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searched web</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searching web</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fetched</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fetching</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searched</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searching</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Creating plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated todos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updating todos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read todos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading todos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Completed task</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working on task</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switched mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switching mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read lints</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading lints</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tool</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exploring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explored</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit attempted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>sleep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting up %1 sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting up %1 min %2 sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Thought for %n second(s)</source>
        <translation>
            <numerusform>Thought for %n second</numerusform>
            <numerusform>Thought for %n seconds</numerusform>
        </translation>
    </message>
    <message>
        <source>Thought</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Changed %n file(s)</source>
        <translation>
            <numerusform>Changed %n file</numerusform>
            <numerusform>Changed %n files</numerusform>
        </translation>
    </message>
    <message>
        <source>failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop subagent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open subagent transcript</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · %2 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
    <message>
        <source>Scroll to bottom</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CommandPalette</name>
    <message>
        <source>New Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File · Ctrl+Shift+N</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Folder in New Window…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to Host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File · SSH</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to Host in New Window…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Remote Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward a Port…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect Listen Ports…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill Remote Host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AI · Ctrl+Shift+A</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AI · Ctrl+Shift+L</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide Agent Tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AI · keeps the agent running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Welcome</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Output Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Primary Side Bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide Terminal Tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal · keeps process running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill Active Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus Source Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find in Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus Problems</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git · Ctrl+Shift+G</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reveal Active File in Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Collapse Folders in Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File · Ctrl+W</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Other Editors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close All Editors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File · Ctrl+K Ctrl+W</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reopen Closed Editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File · Ctrl+Shift+T</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Split Editor Right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Split Editor Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type to filter commands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search commands…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ContextUsageRing</name>
    <message>
        <source>Context usage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1% of context used · ~%2 / %3 tokens</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CrashReporter</name>
    <message>
        <source>Untrusted API URL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crash report uploaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crash report upload failed: HTTP %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DiffEditorWidget</name>
    <message>
        <source>Accept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unstage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>+%1  −%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept (write)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revert</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Staged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Untracked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent diff overlay</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EditorArea</name>
    <message>
        <source>Welcome</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close this tab to hide it. The agent keeps running — stop or archive it from the Agents sidebar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide tab — keep the agent running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close this tab to hide it. The terminal keeps running — kill it from the Terminal sidebar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide tab — keep the terminal running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsaved settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings have unsaved changes. Close the tab anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Canvas · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pull request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open in browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;This link opens in an editor tab because &lt;b&gt;PR Link Destination&lt;/b&gt; is set to editor. Use the button above if you want the system browser instead.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diff</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Others</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close to the Right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move Left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move Right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Relative Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reveal in Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reveal in File Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Split Right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Split Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move to Other Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Join Editor Groups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reopen Closed Editor</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EditorTabBar</name>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EditorTabWidget</name>
    <message>
        <source>Tab actions</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileEditorWidget</name>
    <message>
        <source>Enter text to find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No matches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replaced %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Definitions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>References</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incoming Calls</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Outgoing Calls</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename symbol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated %1 file(s).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Code Action</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to apply edit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command applied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format Document</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pending agent create · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pending agent edit · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explain this code:
```
%1
```</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit this selection in %1:
```
%2
```</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jump</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prev</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Match case</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>// Unable to open file:
// File backend missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>// Loading…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>// File too large to open in editor (&gt;2 MB).
// %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>// Binary file cannot be edited here.
// %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>// Unable to open file:
// File not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>// Unable to open file:
// %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File backend missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save changes to %1?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileExplorerWidget</name>
    <message>
        <source>Cut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2 — Ctrl+V to paste · Esc to clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2 items — Ctrl+V to paste · Esc to clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Externally</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reveal in File Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open in Integrated Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Relative Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add @file to Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add to .gitignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New folder in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New file in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a valid name without path separators.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Permanently</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permanently delete “%1”? This cannot be undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move “%1” to the Recycle Bin?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permanently delete %1 items? This cannot be undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move %1 items to the Recycle Bin?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot drop local files into a remote folder. Copy on the host instead.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1. Open a folder on the remote host. Local disks stay closed until you disconnect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Remote Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a different folder on the remote host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder to browse files in the workspace.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a different folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1
SSH · %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  —  SSH · %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Explorer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter files…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Collapse Folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show hidden and excluded files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileOperationsService</name>
    <message>
        <source>Created file %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created folder %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Moved to Recycle Bin: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied %1 → %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Renamed %1 → %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Moved %1 → %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FindInFilesWidget</name>
    <message>
        <source>Search is not available yet.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GitService</name>
    <message>
        <source>Authentication cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Staged %n file(s).</source>
        <translation>
            <numerusform>Staged %n file.</numerusform>
            <numerusform>Staged %n files.</numerusform>
        </translation>
    </message>
    <message>
        <source>Staged all changes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Unstaged %n file(s).</source>
        <translation>
            <numerusform>Unstaged %n file.</numerusform>
            <numerusform>Unstaged %n files.</numerusform>
        </translation>
    </message>
    <message>
        <source>Unstaged all files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Discarded %n file(s).</source>
        <translation>
            <numerusform>Discarded %n file.</numerusform>
            <numerusform>Discarded %n files.</numerusform>
        </translation>
    </message>
    <message>
        <source>Resolve merge conflicts before committing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are no changes to commit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no commit to amend.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a commit message.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Amended last commit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Committed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not stage changes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undid last commit. Changes are still in the index.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pull completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Push completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Published branch to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync pull failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synced with remote.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fetch completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checked out %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checked out %1 from remote.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a branch name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Branch names cannot start with &quot;-&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created branch %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Initialized empty Git repository.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stashed working tree.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applied latest stash.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing path.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing commit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No workspace.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read .gitignore.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write .gitignore.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is already ignored.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Added %1 to .gitignore.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Worktree limit reached (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repository is larger than the worktree size cap (%1 GB).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created worktree at %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>IPtyBackend</name>
    <message>
        <source>Shell already running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working directory is required.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InteractiveShell</name>
    <message>
        <source>Shell is not running.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InteractiveShellWorker</name>
    <message>
        <source>Shell crashed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to start shell.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LocalApiServer</name>
    <message>
        <source>Local API may only bind to localhost in v0.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write the Local API token file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local API listening on http://%1:%2 (token required, WS /v1/events)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LspClient</name>
    <message>
        <source>Empty language server program.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language server sent an oversized message.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to start language server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language server start timed out.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 exited</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LspManager</name>
    <message>
        <source>LSP idle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a workspace to enable language diagnostics.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LSP stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language servers are disabled in Settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language servers are disabled for git worktrees.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No language servers found on PATH (tried clangd, pyright-langserver). Install them to enable Problems diagnostics.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting %1 (missing: %2)…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting language servers…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LSP ready: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 failed: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language server manager did not answer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsupported document URI: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Path escapes the workspace root: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Document changed since the edit was computed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No workspace is open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot read %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Vorlix workbench ready</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Primary Side Bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Auxiliary Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication succeeded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed in as %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not start a terminal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH connections are not available yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This window is using the local machine. Click to connect to an SSH host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill Remote Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Remote Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward a Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect Listen Ports</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your session expired. Sign in again to keep using cloud models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>API base URL set to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Workspace: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to SSH host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopping remote Vorlix host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installing Vorlix host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH: reconnecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No workspace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ports: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Toggle Output Panel (%n new line(s) in Output and Remote SSH)</source>
        <translation>
            <numerusform>Toggle Output Panel (%n new line in Output and Remote SSH)</numerusform>
            <numerusform>Toggle Output Panel (%n new lines in Output and Remote SSH)</numerusform>
        </translation>
    </message>
    <message>
        <source>Toggle Output Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart to Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix %1 is ready. Click to quit and install.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 queued for review: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Staged edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Workspace opened: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A connection is already in progress.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last folder is no longer on this computer: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reopening last remote folder on %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restoring workspace…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not build a remote workspace URI for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Window</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MemoryPtyBackend</name>
    <message>
        <source>Shell is not running.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ModelPickerPopup</name>
    <message>
        <source>Search models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show all models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to load models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show enabled only</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ModelPickerTrigger</name>
    <message>
        <source>Change model (Ctrl+/) · Cycle effort (Ctrl+Shift+/)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NotificationHub</name>
    <message>
        <source>Agent finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix warning</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NotificationInboxPopover</name>
    <message>
        <source>Dismiss</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Announcements</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to see product announcements.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No announcements yet.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PasswordLineEdit</name>
    <message>
        <source>Hide password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show password</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PermissionAskController</name>
    <message>
        <source>
Tool: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix needs permission:

%1%2%3

Allow this action?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission request</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProblemsPanel</name>
    <message>
        <source>No problems reported for open files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No diagnostics yet.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProductBanner</name>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>No internet connection. Using the locally saved session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No internet connection (%1). Using the locally saved session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemotePtyBackend</name>
    <message>
        <source>Remote terminals are not available yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shell is not running.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SessionManager</name>
    <message>
        <source>HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open the browser. Copy the link from this window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desktop sign-in failed. Try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in timed out. Try again from the app.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy, notifications, tips, and system behavior. Account-scoped rows sync when you are signed in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Theme, window chrome, title bar, and layout restoration.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conversation, auto-run, and how agent writes are applied. Cloud inference goes through vorlix-server; optional BYOK keys are proxied the same way.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language-server completions as you type. These apply to the editor, not cloud inference.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pick the default model, then choose which models appear in the chat picker. Unchecked models stay in this list so you can turn them back on.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Indexing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local codebase index, ignore rules, and language servers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git &amp; PRs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit attribution, branch names, and agent review prompts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>vorlix-server URL, HTTP compatibility, and cloud-agent defaults.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MCP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect Model Context Protocol servers (stdio or SSE). Saved to ~/.vorlix/mcp.json.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skills</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skills package domain-specific knowledge that the agent applies when relevant. User skills live in ~/.vorlix/skills. Project skills live in .vorlix/skills. Built-in skills cannot be deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in so that your models, preferences, and agent sessions sync with vorlix-server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Beta</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diagnostics, traces, and experimental editor behavior.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SETTINGS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsPrefsPanel</name>
    <message>
        <source>One entry per line</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SignInPromptOverlay</name>
    <message>
        <source>Sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome to Vorlix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in or create an account to use cloud Agents. You can skip and keep coding on this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud Agents and models after you sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your local files stay on this computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip now — you can sign in later anytime</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SourceControlWidget</name>
    <message>
        <source>Git unavailable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refreshing…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>More actions…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message (Ctrl+Enter to commit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit options</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stage all unstaged files if needed, then commit (Ctrl+Enter)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select or create a branch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HEAD</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>↓ %1 from %2   ·   ↑ %3 to %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n incoming</source>
        <translation>
            <numerusform>%n incoming</numerusform>
            <numerusform>%n incoming</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n outgoing</source>
        <translation>
            <numerusform>%n outgoing</numerusform>
            <numerusform>%n outgoing</numerusform>
        </translation>
    </message>
    <message>
        <source>↓%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>↑%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Pull %n commit(s) from %1</source>
        <translation>
            <numerusform>Pull %n commit from %1</numerusform>
            <numerusform>Pull %n commits from %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Push %n commit(s) to %1</source>
        <translation>
            <numerusform>Push %n commit to %1</numerusform>
            <numerusform>Push %n commits to %1</numerusform>
        </translation>
    </message>
    <message>
        <source>Publish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Publish Branch to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This branch has no remote. Publish to send it to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No workspace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a repository</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder to use source control.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder on the remote host to use source control.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git was not found on PATH. Install Git and restart Vorlix.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This folder is not a Git repository.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have no pending changes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Remote Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Initialize Repository</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit &amp; Push</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fetch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pull</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Push</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Publish Branch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stash All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pop Latest Stash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Merge changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Staged changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unstage all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stage all</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>+%n more staged file(s) not shown.</source>
        <translation>
            <numerusform>+%n more staged file not shown.</numerusform>
            <numerusform>+%n more staged files not shown.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>+%n more file(s) not shown — narrow the working tree or stage in batches.</source>
        <translation>
            <numerusform>+%n more file not shown — narrow the working tree or stage in batches.</numerusform>
            <numerusform>+%n more files not shown — narrow the working tree or stage in batches.</numerusform>
        </translation>
    </message>
    <message>
        <source>Stage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unstage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Diff</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard Changes…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add to .gitignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard changes in %1? This cannot be undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No textual differences.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to load diff.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Binary files differ.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Committed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Amended</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SubagentStatus</name>
    <message>
        <source>Resuming subagent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New subagent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reviewing attached video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Planning next moves</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Completed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopped with error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t start</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TerminalListWidget</name>
    <message numerus="yes">
        <source>%n running</source>
        <translation>
            <numerusform>%n running</numerusform>
            <numerusform>%n running</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hidden</source>
        <translation>
            <numerusform>%n hidden</numerusform>
            <numerusform>%n hidden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n exited</source>
        <translation>
            <numerusform>%n exited</numerusform>
            <numerusform>%n exited</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TerminalPage</name>
    <message>
        <source>Terminal closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This terminal was closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>starting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>exited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  ·  %2  ·  %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exited · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exited with code %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The shell has exited.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TerminalSession</name>
    <message>
        <source>Terminal is not running.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TerminalSessionService</name>
    <message>
        <source>Terminal not found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder to start a terminal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Workspace does not provide an interactive terminal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote terminal requires an open SSH tunnel.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TerminalView</name>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TopBar</name>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;New Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open &amp;Folder...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Folder in New &amp;Window...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to &amp;Host...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to Host in New Windo&amp;w...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open &amp;Remote Folder...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recent &amp;Workspaces</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Settings...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New &amp;Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command &amp;Palette...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Close Editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close &amp;All Editors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Reopen Closed Editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign &amp;In...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create &amp;Account...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign &amp;Out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select &amp;All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Appearance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Theme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About Vorlix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for &amp;Updates...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Primary Side Bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Auxiliary Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Output Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Status Bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Light</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Dark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Classic &amp;Light</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Classic D&amp;ark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Recent Workspaces</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear Recently Opened</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UnixPtySession</name>
    <message>
        <source>Unix PTY session already running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No interactive shell found (SHELL, /bin/bash, /bin/sh).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working directory is not a directory.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateService</name>
    <message>
        <source>Checking for Updates...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Update (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading Update...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart to Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for Updates...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No published Linux .deb found on the release feed. Publish an amd64 .deb to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update check failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not parse release feed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update %1 is available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix %1 is ready to download.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix is up to date (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Release feed returned unexpected JSON.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No download URL for the update.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create update cache file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloaded update file is missing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not verify the downloaded update.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update file checksum mismatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not store the downloaded update.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix %1 downloaded. Restart to update.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not start the updater.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VorlixApp</name>
    <message>
        <source>Local API skipped in secondary window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local API disabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to start Local API: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>Recent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Build with Vorlix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder to start coding. Sign in to use cloud Agents through vorlix-server — local files never need a cloud key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are connected over SSH. Open a remote folder to start coding.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome back, %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a project folder to browse and edit files. Agents use cloud models via vorlix-server after sign-in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are connected over SSH. Open a folder on the remote host to browse and edit files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>there</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open remote folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1  —  SSH · %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
