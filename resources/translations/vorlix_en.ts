<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AboutPage</name>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A desktop workspace for local files and cloud chat — quiet chrome, sharp tools.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Workspace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files stay local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder and edit on disk. Your tree never needs a cloud key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to reach models through vorlix-server. Your own provider keys, when you enter them, stay on this device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Workbench</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stay in flow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activity bar, tabs, and resizable panels keep tools beside the work — not on top of it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Build</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Qt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Architecture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resources</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Qt licensing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy diagnostics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied to clipboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Built with Qt. Its libraries are used under the terms on the Qt licensing page.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open a browser. The link was copied: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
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
    <name>AgentPreviewPopup</name>
    <message>
        <source>Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>archived</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No messages yet</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AgentReviewFlow</name>
    <message numerus="yes">
        <source>%n file(s) changed after the agent&apos;s change. Reverting puts back what they held before the agent and drops the later changes.</source>
        <translation>
            <numerusform>%n file changed after the agent&apos;s change. Reverting puts back what it held before the agent and drops the later changes.</numerusform>
            <numerusform>%n files changed after the agent&apos;s change. Reverting puts back what they held before the agent and drops the later changes.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) changed after the agent staged its change. Writing the agent&apos;s version drops the later changes.</source>
        <translation>
            <numerusform>%n file changed after the agent staged its change. Writing the agent&apos;s version drops the later changes.</numerusform>
            <numerusform>%n files changed after the agent staged its change. Writing the agent&apos;s version drops the later changes.</numerusform>
        </translation>
    </message>
    <message>
        <source>Changed since the agent&apos;s change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revert anyway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write anyway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep the file as it is</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the difference</source>
        <translation type="unfinished"></translation>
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
    <message>
        <source>Waiting for sign-in…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the link below in a browser, then return here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open a browser: copy the link</source>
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
    <name>ChatCheckpoints</name>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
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
        <source>• cannot fork from this message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• fork failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>• left as it is, changed since the agent&apos;s change: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatComposer</name>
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
        <source>Send (Enter) · New line (Shift+Enter)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore Checkpoint</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo the latest agent file changes (same as restoring the last checkpoint)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attach file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>More</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan, search, build anything…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent</source>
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
        <source>Fast</source>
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
        <source>Use Explorer to attach a file on the remote host (right-click → Attach to Chat).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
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
        <source>Use fast mode for the selected model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to load models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Optimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Effort</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XHigh</source>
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
    <message>
        <source>Keep this change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo this change</source>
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
        <source>• restore failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore Checkpoint</source>
        <translation type="unfinished"></translation>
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
    <message numerus="yes">
        <source>… %n more line(s)</source>
        <translation>
            <numerusform>… %n more line</numerusform>
            <numerusform>… %n more lines</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ChatPermissionCard</name>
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
</context>
<context>
    <name>ChatQueueStrip</name>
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
</context>
<context>
    <name>ChatReviewStrip</name>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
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
        <source>Discard every pending agent change?</source>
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
    <message>
        <source>Accept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reject</source>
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
    <message>
        <source>No matching commands</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectHostDialog</name>
    <message>
        <source>Connect to Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to SSH host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a host from ~/.ssh/config or enter user@host:port.
The password is stored on this computer and reused silently.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>alias or user@host:port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leave empty to use a saved password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remember password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After connect, pick a remote folder from the status bar or Open Remote Folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A saved password will be used. Leave the password field empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connects via %1. A saved password will be used if the field is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the password once. It will be remembered for later connections.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connects via %1. Enter the destination password once; jump-host passwords are prompted separately if needed.</source>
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
    <name>DetectPortsDialog</name>
    <message>
        <source>Listening Ports</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ports listening on the remote host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward selected ports to 127.0.0.1 on this computer. SSH (22) and the Vorlix host API are omitted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward selected</source>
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
    <message>
        <source>These changes are no longer staged: they were committed or unstaged.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This file is no longer untracked: it was added, committed or deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These changes are no longer in the working tree: they were committed, staged or discarded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Outdated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changed since</source>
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
    <message>
        <source>%1 (deleted)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EditorDocument</name>
    <message>
        <source>The remote folder this file belongs to (%1) was closed. The text stays here; open that folder again to save it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File backend missing</source>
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
        <source>// File too large to open in editor (&gt;2 MiB).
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
        <source>Save failed</source>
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
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 KiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep My Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Large File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After this save %1 is %2, larger than the 2 MiB the editor opens for editing. The next time it opens, it opens read-only.

Save anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Changed on Disk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was deleted on disk after you opened it.

Save your text as the file again?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was changed on disk after you opened it.

Overwrite that change with your text, or reload the file and drop your edits?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was replaced by a symbolic link after you opened it; the save was refused. Your text stays here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 no longer leads to a file inside the folder it was opened in (a folder on its way was replaced by a link); the save was refused. Your text stays here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file could not be read again: %1. The text shown is the one read before.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This file was deleted on disk. Your text is kept; saving writes it again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This file changed on disk. Reload it to see the change (your edits are dropped), or keep your text; saving asks before it overwrites.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is %2, larger than the 2 MiB the editor opens for editing. Shown read-only: the first %3.</source>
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
        <source>No workspace open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a search pattern.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter at least 2 characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid regex: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing replace…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No matches to replace.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace in up to %1 file(s) (%2 listed matches)?
This writes to disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>More matches exist than were listed; only files among the listed matches are rewritten.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replacing…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File backend missing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (%1 errors)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replaced %1 occurrence(s) in %2 file(s)%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (more files may match)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Match case</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use regular expression</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder, then search. Press Enter to run.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searching…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (more results not shown)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · </source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) over %1 KB not searched</source>
        <translation>
            <numerusform>%n file over %1 KB not searched</numerusform>
            <numerusform>%n files over %1 KB not searched</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 left unchanged: it is not UTF-8 text, and rewriting it would change its other bytes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 left unchanged: it could not be read (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 left unchanged: it could not be written (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 left unchanged: the workspace changed while replacing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>and %n more file(s) left unchanged</source>
        <translation>
            <numerusform>and %n more file left unchanged</numerusform>
            <numerusform>and %n more files left unchanged</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n result(s) in %1</source>
        <translation>
            <numerusform>%n result in %1</numerusform>
            <numerusform>%n results in %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 (unsaved edits)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n of them open in the editor: changed there as an edit you can undo, and not saved:</source>
        <translation>
            <numerusform>%n of them open in the editor: changed there as an edit you can undo, and not saved:</numerusform>
            <numerusform>%n of them open in the editor: changed there as an edit you can undo, and not saved:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>and %n more</numerusform>
            <numerusform>and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) changed in their open tab: save them to keep the change.</source>
        <translation>
            <numerusform>%n file changed in its open tab: save it to keep the change.</numerusform>
            <numerusform>%n files changed in their open tabs: save them to keep the change.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FolderOpener</name>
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
        <source>Connect to Host</source>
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
        <source>Could not build a remote workspace URI for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Remote Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to an SSH host first, then pick a folder on that machine.

Connect now?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to %1 first, then pick a folder on that machine.

Connect now?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host is still installing. Watch the Remote SSH panel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The remote Vorlix host is not ready. Reconnect to the host and check Remote SSH.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening remote folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote host identification has changed. The stored host key was not overwritten.

%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GitCredentialDialog</name>
    <message>
        <source>the remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git Authentication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH authentication failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git could not use your SSH key for %1.
Add the key to ssh-agent, confirm the passphrase, or switch the remote to HTTPS and use a personal access token.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to Git remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Push and pull to %1 need credentials.
GitHub, GitLab, and Azure DevOps expect a personal access token as the password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username or email</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password or token</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password or personal access token</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remember with Git credential helper</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in</source>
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
        <source>Could not read the repository&apos;s exclude file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write the repository&apos;s exclude file.</source>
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
    <message>
        <source>Remote language servers are disabled (workspace cap is 0).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to host language servers…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 changed while the language server worked on it, so the edit was not applied. Try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host workspace edit failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host language servers unreachable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 The files written before it were put back, so nothing changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 These files written before it could not be put back: %2.</source>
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
        <source>Loading…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restoring workspace…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsaved Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to save the changes to this file before closing?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to save the changes to these files before closing?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your changes will be lost if you don&apos;t save them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host Not Reachable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 could not be reached, so this file could not be saved there:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 could not be reached, so these files could not be saved there:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The text is kept and offered again when that folder is next opened.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The text stays open in the editor and saves there once that folder is open again; quitting keeps it for that folder&apos;s next opening.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to an SSH host first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to Host…</source>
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
        <source>Detect Listen Ports…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mount with SSHFS…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unmount SSHFS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forwarded Ports</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 → 127.0.0.1:%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (stopped)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open in Browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Remote SSH Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Remote Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill Remote Host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote forward requires a local target port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting a SOCKS proxy…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting the port forward for :%1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forwarded remote :%1 → http://127.0.0.1:%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote forward host :%1 → laptop :%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SOCKS proxy on 127.0.0.1:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listing the host&apos;s listen ports…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No forwardable listen ports were found on the remote host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mount with SSHFS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSHFS was not found. Install sshfs or set VORLIX_SSHFS_BINARY.

The Vorlix remote workbench does not require SSHFS — explorer, terminal, and Git still run through the host Local API.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose mount point</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mounting %1 with SSHFS…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSHFS mounted %1 at %2 (optional side mount; workbench still uses host API)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local API is not listening: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>The folder of %n of them is closed, so they cannot be saved now. Save All keeps their text and offers it again when that folder opens.</source>
        <translation>
            <numerusform>The folder of %n of them is closed, so it cannot be saved now. Save All keeps its text and offers it again when that folder opens.</numerusform>
            <numerusform>The folder of %n of them is closed, so they cannot be saved now. Save All keeps their text and offers it again when that folder opens.</numerusform>
        </translation>
    </message>
    <message>
        <source>Local API port %1 is in use by another Vorlix window; change the port in Settings &gt; Network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local API port %1 is in use by another program; change the port in Settings &gt; Network</source>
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
    <message>
        <source>Auto</source>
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
    <name>ModelSelection</name>
    <message>
        <source>Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extra High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Balance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Intelligence</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto</source>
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
    <name>PortForwardDialog</name>
    <message>
        <source>Forward a Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH port forwarding</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local (−L) — browser on this PC → remote port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote (−R) — remote host → port on this PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dynamic SOCKS (−D) — proxy on this PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Creates a SOCKS proxy on 127.0.0.1:&lt;local&gt;. Point a browser or tool at that port.
This is separate from the Vorlix host Local API tunnel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local SOCKS port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote forward: 127.0.0.1:&lt;remote&gt; on the host reaches 127.0.0.1:&lt;local&gt; on this PC.
Use when a remote process must call a service on your laptop.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote listen port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local target port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local forward: 127.0.0.1:&lt;local&gt; on this PC → 127.0.0.1:&lt;remote&gt; on the host.
Open http://127.0.0.1:&lt;local&gt; in a browser. This is not Kill Remote Host.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PreferenceCatalog</name>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide email</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mask the signed-in email in Settings and the account chip.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tips</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show empty-state tips and getting-started chips in Agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Empty-state tips</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show suggested prompts when a conversation is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Completion Sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play a sound when an agent turn finishes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom chime path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Optional local audio file for the completion sound. Empty uses the default beep.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Layout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Window Layout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remember the last sidebar/panel layout or always start with the default.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Title Bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the top command bar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status Bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the bottom status bar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Review Control Location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Where agent file review (Accept/Reject) is shown.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-Hide Editor When Empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Collapse the editor area when no files or agent tabs are open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Chat as Editor Tabs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open agent conversations as editor tabs. Off keeps them in the Agents side panel only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pinned title actions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep New Agent / Settings visible in the title bar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chrome</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reduce transparency</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use opaque panels instead of translucent chrome.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Font smoothing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prefer antialiased UI fonts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Window Restoration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore the last folder and window size on launch, or start empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue Interrupted Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offer to resume an agent that was interrupted when the app last quit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System Notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show desktop notifications when an agent finishes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning Notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show desktop notifications for tool failures and permission denials.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prefer notifications same as chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip desktop toasts when the conversation tab is already focused.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product announcements</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show inbox, toasts, and banners for Vorlix product news such as new models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep This Computer Awake</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prevent sleep while an agent is running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable the local HTTP/WebSocket control API.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Release Track</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include third-party plugins, skills, and other configs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also load .claude, CLAUDE.md, and Copilot instruction files as rules.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conversation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default Environment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Where new agents run: this machine, last SSH host, or a cloud-style remote.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preferred cloud model for new conversations.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scale agent transcript text (0.8–1.6).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan editor text size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scale plan markdown in the transcript.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conversation Density</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compact tool cards and spacing in the agent transcript.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editor conversation density</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Density when the agent is an editor tab.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chat max width</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum transcript and composer width in pixels. 0 fills the open pane (responsive split views).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto: Optimize For</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When Auto is selected, prefer cheaper, balanced, or more capable models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When the agent is already running: queue, interrupt, or send immediately.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manually Sent Messages from Queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What happens when you click Send on a queued composer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent Autocomplete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offer @file mentions and composer completions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Follow-Up Prompt Suggestions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suggest a next prompt after the agent finishes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-Approve Mode Transitions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Let SwitchMode change Plan/Debug/Agent without asking.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Voice Submit Keywords</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Words that submit the composer when spoken.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wrap code blocks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wrap fenced code in the transcript instead of horizontal scroll.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File picker in composer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+P in the composer opens the workspace file picker for attachments.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-save non-agent composers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Persist draft composer text for Plan/Ask modes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subagent model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model id for Task/subagent runs. Empty uses the parent conversation model.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File-Deletion Protection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Require approval before the agent deletes files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External-File Protection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Block writes and deletes outside the workspace unless allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-Run Network Access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Whether network tools auto-run, always ask, or follow the permission mode.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smart Allowlist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command prefixes that auto-run without asking.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command Allowlist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If non-empty, Shell commands must start with one of these prefixes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MCP Allowlist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MCP namespaces that may auto-run. Empty + protection on means ask first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fetch Domain Allowlist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts that Web Fetch may contact; an empty list allows any host; an entry that starts with an asterisk and a dot covers a domain and its subdomains.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read Allowlist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If non-empty, Read is limited to matching paths.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MCP Tools Protection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Require approval for MCP tools unless the namespace is allowlisted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web Search Tool</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow the agent to call Web Search.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-Accept Web Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run Web Search without asking when the tool is enabled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web Fetch Tool</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow the agent to fetch http(s) URLs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wait for MCP Authentication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Block MCP calls until the server reports ready/authenticated.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applying Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Review before apply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When on, agent writes are staged in memory and written only after Accept; off (the default) applies Write and Edit at once, with Keep/Revert review afterwards.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto Format on Agent Finish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run LSP format on files the agent changed when the turn ends.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Themed inline diff background</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tint Accept/Reject diffs with the current theme colors.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inline-diff performance protection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip heavy diff highlighting for very large agent edits.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Legacy Terminal Tool</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prefer the older one-shot terminal tool instead of the session Shell tool.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toolbar on Selection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the inline Ask/Edit toolbar when text is selected in the editor.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal preview box</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show a confirmation preview before inserting AI text into the terminal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal AI checks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warn before running agent-generated terminal commands that look destructive.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agent Review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Agent Review on Commit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open an agent review of the staged diff after you commit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-Run on Agent Finish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start a review of files the agent changed when the turn ends.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include Submodules in Agent Review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include submodule diffs in review prompts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include Untracked Files in Agent Review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include untracked files in review prompts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default Approach</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How thorough the generated review prompt is.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attribution</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit Attribution</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trailer written on commits created from Vorlix.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PR Attribution</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attribution appended when opening a pull-request URL.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Branch Prefix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prefix applied when creating branches from Source Control.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PR Link Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open GitHub/GitLab PR links in the browser or try the in-app editor.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Indexing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Index git history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include recent commit messages in codebase retrieval.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix Tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editor Tab completions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request language-server completions as you type.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suggestions While Commenting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offer completions inside comments.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Whitespace-Only Suggestions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow completions that only change whitespace.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Partial Accepts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+Right accepts the next word of a completion.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disabled languages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File extensions (without dot) that should not request completions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignored Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Glob patterns that skip Tab completions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto Import for Python</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prefer LSP additionalTextEdits (imports) when accepting Python completions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enabled models list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When non-empty, only these model ids are offered.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Codebase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Codebase Indexing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Build the local semantic/grep index for this machine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Index Repositories for Instant Grep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep a file-content index for fast workspace search.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Team-Level Repository Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repository name/path globs that should not be indexed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include commits with files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attach recent git history when indexing files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hierarchical ignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Walk parent folders for extra .vorlixignore / .agentignore files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore Symlinks in Ignore Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip symlink ignore files when discovering ignore rules.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Global ignore list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extra gitignore-style patterns applied on this machine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Docs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Documentation URLs injected into agent context.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LSP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable LSPs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start language servers for the current workspace.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable LSPs for Worktrees</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start language servers when the workspace is a git worktree.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum Local LSP Workspaces</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cap concurrent local language-server workspaces in this process.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum Remote LSP Workspaces</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cap concurrent remote language-server sessions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Worktrees</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Worktree max count</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum git worktrees Vorlix will create for this repo.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Worktree cleanup interval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hours between automatic git worktree prune. 0 disables.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Worktrees max size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip creating a worktree if the repo is larger than this many GB. 0 is unlimited.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTP Compatibility Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disable HTTP/2 on requests to vorlix-server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disable HTTP/1.1 SSE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fail agent streams that would fall back to HTTP/1.1 Server-Sent Events.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug timeout prevention</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use longer network timeouts while debugging slow models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Required Domains</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If non-empty, vorlix-server must be one of these hosts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default cloud model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model to prefer when Default Environment is cloud.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default cloud repo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repository hint used when starting a remote/cloud-style agent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default cloud branch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Base branch hint for remote/cloud-style agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network access mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network policy for remote/cloud-style agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local Trace Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write agent request/response traces under the app data traces folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crash and hang reporting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send anonymized crash and UI hang reports to vorlix-server so issues can be fixed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UI hang threshold (ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report a hang if the UI thread does not respond for this many milliseconds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continuous RPC File Recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log vorlix-server HTTP calls to a local folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RPC Log Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder for RPC logs. Empty uses the app data rpc-logs directory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leak Detection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Redact likely secrets in tool output and log a warning.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Force View Zones</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always show agent diff overlays in the editor.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show View Zone When Preview Box Is Clipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep a stub overlay when the inline diff is scrolled out of view.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Escape focuses the editor when you have a diff</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Escape from the composer returns focus to the editor if a pending diff is open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Embedding Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local embedding backend for semantic search.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable shadow workspace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forces agent writes through pending Accept/Reject instead of applying them at once.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jump on diff accept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reveal the file in the editor when an agent write is accepted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default layout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remember the last layout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reopen the last windows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start with an empty window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In the editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Balance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No training</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No storage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In the side bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manual</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check at start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply quietly on quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pre-release</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last used</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compact</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Intelligence</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interrupt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deny</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quick</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thorough</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Co-author</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default allowlist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allowlist only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hashed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hashed, wide</source>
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
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RecoveryOffer</name>
    <message>
        <source>and %1 more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recover Unsaved Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix ended before this file was saved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix ended before these files were saved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore the changes? They open as unsaved edits; the files on disk stay as they are until you save.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These files could not be opened; their changes are kept for the next start:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 changed on disk after these edits were made.

Restore your edits over the file as it is now, or discard them?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemoteConnection</name>
    <message>
        <source>%1 via %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH: connecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authenticating to the SSH host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH: stopping host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopping the Vorlix host process on the remote machine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH: reconnecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH: installing host…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installing and starting Vorlix host on the remote machine. Details are in Remote SSH.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1. Click for remote commands.</source>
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
        <source>Connect to Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A connection is already in progress.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a host alias or user@host:port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found. Install system OpenSSH and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaving %1 to connect to another host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the SSH host keys…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown SSH host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The SSH host keys could not be read: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The authenticity of these SSH hosts cannot be established because they are not in known_hosts:

%1

Connect and add the host keys? Changed keys are never overwritten.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The keys of %1 are read and shown next, through these hosts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adding the SSH host keys…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The host keys could not be added to known_hosts: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These SSH hosts are not in known_hosts, and their host keys could not be read to show you their fingerprints:

%1

Check and add their keys by connecting once with ssh in a terminal, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A remote folder on %1 is open in this window.

Close it and connect this window to %2, or connect to %2 in a new window?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Folder and Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open in New Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Already connected to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote host identification has changed. The stored host key was not overwritten.

%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH authentication failed. Saved password was forgotten; enter it again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authenticated to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reached through jump host: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host install failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH authenticated, but Vorlix host could not be installed or started.

%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reusing the Vorlix host already running on the server…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated remote Vorlix host to client version %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening SSH tunnel to the host Local API…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening SSH tunnel…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tunnel failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The open remote folder belongs to another host; it was closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reconnected to the Vorlix host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected. Use Open Remote Folder to pick a directory on the host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected. The remote Vorlix host was left running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill Remote Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to an SSH host first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop the Vorlix host process on %1?

Close Remote Connection leaves the host running so you can reconnect. Kill Remote Host ends the leftover server on the remote machine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to stop the remote Vorlix host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Vorlix host was killed. Leftover versions were removed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Vorlix host of this version was stopped. Vorlix hosts that serve other desktops (%1) were left running, with their folders.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to %1 is lost and could not be brought back: %2

Your open files keep their text. Retry now, or later from the remote status button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel dropped. Reconnecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel reconnected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel reconnect failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemoteFolderPickerDialog</name>
    <message>
        <source>Open Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a folder on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folders are listed from the remote filesystem. No local copy is created.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>/home/user/project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote listing is unavailable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listing…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not list that remote folder.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemotePtyBackend</name>
    <message>
        <source>Shell is not running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shell is already running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote terminal I/O is unavailable.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemotePtyIo</name>
    <message>
        <source>Shell is already running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote terminal could not be created.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote terminal did not return a session id.</source>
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
        <source>Desktop sign-in failed. Try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in timed out. Try again from the app.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open a browser: copy the link</source>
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
    <message>
        <source>Signed in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to unlock the cloud AI models.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm each tool before it runs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow safe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-run reads and other low-risk tools; ask for writes, terminal, and network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-run agent tools (Vorlix Auto-run). Default. Restrict below or switch to Ask.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Soft (Job / rlimits)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restricted (fail-closed Job + tighter caps)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>agent.v1 Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>agent.v1 Connect (legacy label)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>one regex per line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>optional; one prefix per line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stall timeout. The timer restarts whenever the model stream sends data, so long replies are not cut off while tokens are still arriving.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto-apply agent file writes (on by default; disable to Accept before disk write)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tool permissions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask confirms each tool. Allow safe auto-runs reads. Allow all auto-runs tools (default). Network, web search, and terminal checks are extra toggles in Agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug: dump assembled prompt to .vorlix/debug/last-assembled-prompt.md</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confine Shell cwd to workspace roots (policy, not OS sandbox)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extra Shell deny patterns</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shell allowlist prefixes (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shell OS sandbox</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deny network-looking Shell commands unless escalated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Both options use the same Connect agent.v1 wire. Pool vs own-model routing is decided on the server from the selected model’s provider_type.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hooks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reload hooks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loaded from ~/.vorlix/hooks.json (and project .vorlix/.agents overlays).
Events: sessionStart, sessionEnd, before/after tool hooks.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 event(s), %2 command(s): %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No hooks registered yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transport</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSE / HTTP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command (stdio)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Args (space-separated)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>URL (SSE)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add / update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Project .vorlix/mcp.json still overrides user servers with the same name. Reload reconnects stdio and SSE clients.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Project servers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (%1 tools)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User config: %1 · %2 server(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for approval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approve</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Project hooks waiting for approval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server name is required.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stdio command is required.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSE URL is required.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved %1. Starting servers…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removed %1. Reloading…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reloading MCP servers…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reloaded MCP servers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cloud</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bring your own key (optional): keys stay on this device and are sent with each Agent request so vorlix-server can call your provider.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix-pool models still use Vorlix accounts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bring your own key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use my OpenAI / OpenAI-compatible key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenAI API key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Override OpenAI base URL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>https://… (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use my Anthropic key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anthropic API key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use my Google AI key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Google AI API key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Available models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every model vorlix-server offers your account is listed here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uncheck to hide it from the composer picker. Check it again — or use Enable all — to restore it. Auto is always available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No models are available for your account.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to load the model list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 models are hidden from the chat picker. Check a model here to restore it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No enabled models in this list. Click Show all models to restore one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No models match that search. Try the model id or display name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show enabled only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show all models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to load cloud models from vorlix-server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 model(s) available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not load models: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Light</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DuckDuckGo (no key)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brave Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SerpAPI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Theme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use official Vorlix server (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>vorlix-server URL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AI never talks to OpenAI directly. Official traffic uses HTTPS on port 443 (%1). Turn the switch off only for a custom deployment.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom server mode is for advanced / self-hosted use only. Connecting to unknown sources may increase the risk of credential or data theft.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote addresses must use HTTPS. Loopback HTTP (127.0.0.1) is allowed for local development.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable Local API</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local API exposes workspace and agent tools on loopback for automation. It is separate from cloud AI.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web search provider</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web search API key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run network diagnostics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom vorlix-server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This option is for custom / self-hosted use only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to unknown sources may increase the risk of credential or data theft. Continue only if you trust the server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pinging vorlix-server…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Skill</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No skills yet. Create a user or project skill to teach the agent a workflow.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 skill(s). User skills apply to every workspace; project skills stay in the repo.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Built-in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manual · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What this skill does and when to use it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User (~/.vorlix/skills)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Project (.vorlix/skills)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Skill</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete “%1”? This cannot be undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extra folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add secondary folders to this workspace (indexed as @extra/&lt;name&gt;/…). Open a primary folder first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import settings from VS Code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create / edit .vorlixignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(No workspace open)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(None)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Extra Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not add folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a workspace to edit .vorlixignore.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read VS Code settings at %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Imported theme preferences from VS Code.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No settings match</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsPrefsPanel</name>
    <message>
        <source>One entry per line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · synced to account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(unknown: %1)</source>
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
        <source>Undo Last Commit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Amend Last Commit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The last commit was already pushed. Undo it anyway? The commit will stay on the remote until you force-push.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The last commit was already pushed. Amend it anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a commit message to amend.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checkout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your working tree has uncommitted changes. Checkout %1 anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Branch…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Branch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Branch name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Worktree…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Worktree</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Worktree directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incoming</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Outgoing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>from %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n second(s)</source>
        <translation>
            <numerusform>%n second</numerusform>
            <numerusform>%n seconds</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n minute</numerusform>
            <numerusform>%n minutes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n hour</numerusform>
            <numerusform>%n hours</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s)</source>
        <translation>
            <numerusform>%n day</numerusform>
            <numerusform>%n days</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n week(s)</source>
        <translation>
            <numerusform>%n week</numerusform>
            <numerusform>%n weeks</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n month(s)</source>
        <translation>
            <numerusform>%n month</numerusform>
            <numerusform>%n months</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n year(s)</source>
        <translation>
            <numerusform>%n year</numerusform>
            <numerusform>%n years</numerusform>
        </translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ago</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Commit ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View Commit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commit %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to load commit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Pull Request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pull Request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This repository has no remote URL.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot build a pull request link for this remote.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reject all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept (write to disk)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revert</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard every pending agent change?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This change is no longer pending.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git needs your name and email to commit: run git config user.name &quot;Your Name&quot; and git config user.email you@example.com, then commit again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Git was not found on %1. Install Git on that machine, then reopen the folder.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshConfig</name>
    <message>
        <source>Unable to read SSH config: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshFsMountService</name>
    <message>
        <source>Unable to start SSHFS.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mount point and remote path are required.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The SSH host name is not valid.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The mount point is not valid.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>That mount point is already in use.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshHostInstall</name>
    <message>
        <source>Remote directory listing was empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to prepare the host program for upload.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to pack the host program for upload (tar: %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create install directory: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Runtime copy failed (%1): %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create %1/: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plugin copy failed (%1/%2): %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied %1 runtime files beside the host binary.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: no Qt/MinGW DLLs found next to %1; remote host may fail to start without them on PATH.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host binary installed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to read the host archive %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installing into ~/.vorlix-server/bin/%1/</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The uploaded host binary did not match this laptop&apos;s copy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The uploaded host archive could not be unpacked on the remote machine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host aborted because this server has no graphical display.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host did not publish a listening port in time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host process aborted while starting.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host failed to start.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host failed to start: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Windows arm64 OpenSSH hosts are detected but not supported yet. Use Windows x64 or Linux.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host installs on Linux x64, Linux arm64, or Windows x64 OpenSSH Server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote platform: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Looking for a Vorlix host runtime already on this machine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not inspect the remote host: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host rejected the previous token. Restarting Vorlix host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking whether Vorlix host is already running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reusing the Vorlix host already listening on 127.0.0.1:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote host version %1 does not match client %2. Installing the client version alongside and replacing the leftover process.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reusing installed host runtime. Skipping copy and install.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copying Vorlix host runtime to the remote machine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Using Vorlix from PATH. Skipping versioned copy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host binary for %1 was not found on this laptop. Place %2 next to the app in host/%3/, or set the matching VORLIX_HOST_*_BINARY env var.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting existing Vorlix host (or reusing it if already running)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting Vorlix host on 127.0.0.1 (token required)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host started but did not print a valid bootstrap banner.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host Local API is listening on 127.0.0.1:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removed leftover Vorlix host versions (kept %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH host is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopping Vorlix host on the remote machine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removed leftover Vorlix host versions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Vorlix host was stopped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to stop the remote Vorlix host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill Remote Host failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installed Vorlix host runtime is incomplete or damaged; it is installed again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Left running, as they serve other desktops: Vorlix hosts of %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host did not publish a listening port in time: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlix host process aborted while starting: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshHostKeys</name>
    <message>
        <source>Unable to create the folder of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to write %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenSSH client (ssh, ssh-keygen) was not found.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshHostPlatform</name>
    <message>
        <source>Linux x64</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Linux arm64</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Windows x64 (OpenSSH Server)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Windows arm64 (OpenSSH Server)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshPortForwardService</name>
    <message>
        <source>Remote port is required.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>That remote port cannot be forwarded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to forward the remote port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH port forward failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH remote forward 127.0.0.1:%1 (host) -&gt; 127.0.0.1:%2 (laptop)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH SOCKS proxy on 127.0.0.1:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH port forward 127.0.0.1:%1 -&gt; 127.0.0.1:%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH port forward dropped: remote %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to list remote listen ports.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshRemoteFolderService</name>
    <message>
        <source>Remote folder services are not available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote folder path is required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host Local API --remote-port is required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH host is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to build SSH workspace URI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The host did not answer in time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host could not open the remote folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote folder open failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote SSH folder opened: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH workspace URI is required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote SSH folder closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote folder could not be opened again: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshSession</name>
    <message>
        <source>Remote host identification has changed. The host key was not overwritten.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH authentication failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not resolve SSH host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not connect to SSH host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH command failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to start OpenSSH scp.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to start OpenSSH client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH call cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH timed out.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH host is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenSSH client (scp) was not found.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshSessionService</name>
    <message>
        <source>An SSH operation did not stop in time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH connected: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH connect failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restarting Vorlix host with a new connection token</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing Vorlix host on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill Remote Host: stopping Vorlix host on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Vorlix host was killed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshTunnel</name>
    <message>
        <source>SSH tunnel target or remote port is missing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to allocate a loopback port for the SSH tunnel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to start OpenSSH client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel timed out.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another program took the tunnel&apos;s local port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel failed to open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote host identification has changed. The host key was not overwritten.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SshTunnelService</name>
    <message>
        <source>SSH tunnel could not be re-established.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel was closed before it opened.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The host did not answer the status check in time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel listening on 127.0.0.1:%1 (token required)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel is already opening.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel handshake failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH tunnel dropped; reconnecting</source>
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
    <message>
        <source>“%1” is still running. Kill the process and discard this session?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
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
        <source>Duplicate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy output</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter terminals</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run commands in an integrated terminal. Closing a tab hides it — the process keeps running. Kill a session from this list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear exited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove terminals that have already exited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pinned</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exited</source>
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
    <name>TerminalPreviewPopup</name>
    <message>
        <source>starting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>live</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>exited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No preview</source>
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
    <message>
        <source>The update&apos;s download address is neither https nor on this machine.</source>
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
    <message>
        <source>%1 is open. Pick a file in the Explorer, or start a new agent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to use cloud Agents through vorlix-server — local files never need a cloud key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open another remote folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open another folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
