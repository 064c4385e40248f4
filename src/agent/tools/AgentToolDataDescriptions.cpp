// What the model reads about each tool. Every text promises only what the tool does.

#include "agent/tools/AgentToolData.h"

#include <QHash>

namespace {

// Builds the whole id-to-text table in one go; description() calls it once and keeps the result.
// The keys must be the same upper-case ids that modelName() knows, 23 in both tables. Nothing
// compares the two, so an id left out here shows up only as an empty description. The texts name
// other tools by their registered names, such as Read or StrReplace, so renaming a tool in
// modelName() also means searching these texts for the old name.
QHash<QString, QString> buildDescriptions()
{
    // Filled by id and read by id, so the order of the entries below has no effect on the result.
    QHash<QString, QString> texts;
    // Captures the local table by reference, which is sound because the lambda is used only inside
    // this function and is gone before the table is handed to the caller. Taking plain C strings
    // lets an entry be written as an id and a literal without any wrapping.
    const auto add = [&texts](const char *id, const char *text) {
        // Ids are plain ASCII, so Latin-1 is enough for them. The texts need UTF-8: SWITCH_MODE
        // holds an arrow and dashes, and TASK a true minus sign. The compiler must therefore also
        // store the literals as UTF-8, or those characters arrive garbled. Inserting an id a
        // second time silently replaces the first text.
        texts.insert(QString::fromLatin1(id), QString::fromUtf8(text));
    };

    add("READ", R"txt(Reads a file from the local file system. You can reach any file of the workspace directly with this tool.
If the user gives you a path to a file, assume that path is valid. It is fine to read a file that does not exist; you will get an error back.

Usage:
- You may give a line offset and a limit (handy for very long files), but reading the whole file by leaving both out is recommended.
- The offset is 1-based and counts from the start of the file; 0 or below reads from line 1.
- Every line of the output carries its line number; numbering starts at the first line returned.
- You can call several tools in one response. It is always better to read several potentially useful files speculatively as one batch.
- If you read a file that exists but is empty, you will receive 'File is empty.'.

Image support:
- This tool can also read image files when called with their path.
- Supported image formats: jpeg/jpg, png, gif, webp.)txt");

    // The text promises an unconditional overwrite, with no check that the file was read before.
    // STR_REPLACE sends the model here to create or fully overwrite a file, so the two entries
    // split the work between them: small edits there, whole contents here. A change to what either
    // one accepts needs both texts looked at.
    add("WRITE", R"txt(Writes a file to the local file system.

Usage:
- This tool overwrites the existing file if there is one at the provided path.
- ALWAYS prefer editing existing files in the codebase. NEVER write new files unless they are explicitly required.
- NEVER proactively create documentation files (*.md) or README files. Only create documentation files if the user asks for them.)txt");

    // The uniqueness rule decides whether an edit goes through. If old_string is "count" and the
    // file holds it three times, the edit fails with replace_all left at false; with replace_all
    // true all three change, and a longer old_string that takes in a neighbouring line can single
    // out one of them. The warning about the line-number prefix matters because the model copies
    // its text from Read output, where that prefix is not part of the file.
    add("STR_REPLACE", R"txt(Performs exact string replacements in files.

Usage:
- When editing text, preserve the exact indentation (tabs or spaces) of the original, as it appears after the line-number prefix of a Read listing. Never include the line-number prefix in old_string or new_string.
- ALWAYS prefer editing existing files in the codebase. NEVER write new files unless explicitly required.
- Only use emojis if the user explicitly asks for them. Avoid adding emojis to files unless asked.
- The edit will FAIL if old_string is not unique in the file. Either provide a larger string with more surrounding context to make it unique, or use replace_all to change every instance of old_string.
- Use replace_all (default false) for replacing and renaming strings across the file, for instance to rename a variable.
- To create or overwrite a file, use the Write tool instead.)txt");

    // The body has to stay at column 0. A raw literal keeps each leading space, and in this format
    // a space at the start of a hunk line marks it as context, so indenting the literal to match
    // the code would teach the model a different format. The nested @@ example likewise contains a
    // real tab that an editor must not turn into spaces. In the update example the first character
    // is the marker and the four spaces after it belong to the code: the removed line is
    // print("Hi") indented by four.
    add("APPLY_PATCH", R"txt(Use this tool to edit files. The patch language is a stripped-down, file-oriented diff format, designed to be easy to parse and safe to apply.

Every patch is wrapped in an envelope:

*** Begin Patch
[ one file operation ]
*** End Patch

Inside the envelope comes exactly ONE file operation. It starts with a header that says what to do:

*** Add File: <path> - create a new file. Every following line is a + line (the initial contents).
*** Update File: <path> - patch an existing file in place (optionally with a rename).

An Update File operation is followed by one or more hunks. Each hunk starts with @@, optionally followed by a hunk header. Inside a hunk every line starts with a space (context), - (removed) or + (added).

Context rules:
- By default, show 3 lines of code immediately above and 3 lines immediately below each change.
- If a change lies within 3 lines of a previous change, do NOT duplicate the first change's lower context lines in the second change's upper context.
- If 3 lines of context are not enough to identify the place uniquely, use the @@ line to name the class or function the snippet belongs to, for instance:
@@ class BaseClass
[3 lines of pre-context]
- [old_code]
+ [new_code]
[3 lines of post-context]
- If one @@ line is still not unique, use several @@ lines in a row to narrow it down:
@@ class BaseClass
@@ 	def method():

The full grammar:
Patch := Begin { FileOp } End
Begin := "*** Begin Patch" NEWLINE
End := "*** End Patch" NEWLINE
FileOp := AddFile | UpdateFile
AddFile := "*** Add File: " path NEWLINE { "+" line NEWLINE }
UpdateFile := "*** Update File: " path NEWLINE { Hunk }
Hunk := "@@" [ header ] NEWLINE { HunkLine } [ "*** End of File" NEWLINE ]
HunkLine := (" " | "-" | "+") text NEWLINE

An update example:

*** Begin Patch
*** Update File: /home/user/project/src/app.py
@@ def greet():
-    print("Hi")
+    print("Hello, world!")
*** End Patch

An add example:

*** Begin Patch
*** Add File: /home/user/project/docs/notes.txt
+First line of the new file
+Second line
*** End Patch

Rules:
- Exactly one file per call. To change several files, make several calls.
- The *** Add File or *** Update File header is mandatory.
- New lines must carry the + prefix, even when you create a new file.
- All file paths must be absolute.
- Read the file before you patch it, so your context lines match what is there now.)txt");

    // The text speaks only of files. SHELL's text completes it by sending the removal of
    // directories to the shell and saying that this tool only removes files, so a change in what
    // can be deleted here touches both entries. The listed cases tell the model to expect an error
    // answer it can carry on from.
    add("DELETE", R"txt(Deletes the file at the specified path. The operation fails gracefully if:
- The file does not exist
- The operation is rejected for security reasons
- The file cannot be deleted)txt");

    // The backslashes in the sample patterns reach the model exactly as typed because the literal
    // is raw; in an ordinary literal each would have to be doubled. The paging numbers count
    // matches, not files, whatever the output mode: with head_limit 10 and "files_with_matches",
    // ten matches in a single file use up the page and yield one path. The caps of 200 and 10000
    // are typed into the text and not taken from a constant, so they have to be updated by hand
    // together with the limits they describe.
    add("GREP", R"txt(A powerful search tool built on ripgrep.

Usage:
- Prefer Grep for search tasks when you know the exact symbols or strings to look for. Whenever possible, use this instead of running grep or rg in the Shell tool; this tool is faster and respects the workspace's ignore rules.
- Supports full regex syntax, e.g. "log.*Error", "function\s+\w+". Ensure you escape special characters to get exact matches, e.g. "functionCall\(".
- Filter files with the glob parameter, e.g. "*.js" or "**/*.tsx". The type parameter does not filter a search; it only lists files when the pattern is empty.
- Output modes: "content" (default) shows matching lines, "files_with_matches" shows only file paths, "count" shows match counts per file.
- Pattern syntax: uses ripgrep, not grep. Literal braces need escaping (use interface\{\} to find interface{} in Go code).
- Matching is per line: a pattern never spans several lines, and multiline matching is not supported. Search for one line of a construct at a time.
- Results are capped: without head_limit at most 200 matches are returned, and a capped result says "truncated" on its last line, and where it was cut. head_limit and offset count matches in every output mode; use them to page. Paging reaches the first 10000 matches of a search; narrow a search that has more.
- Content output follows ripgrep's format: '-' for context lines, ':' for match lines, and lines grouped by file.)txt");

    // Unlike GREP, this text mentions no cap and no order for the results. If either matters to
    // the model, it has to be said here, since a list cut short without notice would read as
    // complete. The closing advice to batch searches speculatively is the same one READ gives,
    // which lets the model look for names and open files in few turns.
    add("GLOB", R"txt(Tool to search for files matching a glob pattern.

- Works fast with codebases of any size.
- Returns matching file paths.
- Use this tool when you need to find files by name patterns.
- You can call several tools in one response. It is always better to run several potentially useful searches speculatively as one batch.)txt");

    // The remark on dot-files keeps the model from drawing a wrong conclusion: a directory that
    // holds only .git and .env lists as if it were empty, so a missing name does not prove that
    // the file is absent. The parameter names quoted here, target_directory and ignore_globs, are
    // what the model will send, so they must be spelt as in the input schema.
    add("LS", R"txt(Lists files and directories in a given path.
The 'target_directory' parameter can be relative to the workspace root or absolute; absolute is preferred.
You can optionally give an array of glob patterns to ignore with the "ignore_globs" parameter.

Other details:
- The result does not display dot-files and dot-directories.)txt");

    // Scope follows from the path: a file gives its own diagnostics, a directory those of the
    // files within it, and no path the whole workspace. The last two points narrow that again for
    // a reason the text gives itself: older errors are returned as well, and with a wide scope the
    // model could take them for the result of its own edit.
    add("READ_LINTS", R"txt(Read and display linter errors from the current workspace. You can give paths of specific files or directories, or leave them out to get diagnostics of all files.

- If a file path is given, returns diagnostics for that file only.
- If a directory path is given, returns diagnostics for all files within that directory.
- If no path is given, returns diagnostics for all files in the workspace.
- This tool can return linter errors that existed before your edits, so avoid calling it with a very wide scope of files.
- NEVER call this tool on a file unless you have edited it or are about to edit it.)txt");

    // Splits searching with GREP by what the model already knows: a meaning or a question belongs
    // here, an exact symbol or string belongs there. GREP's text claims exact symbols from its own
    // side, so the two must be kept in step, or the model is told to use both tools for the same
    // query.
    add("SEMANTIC_SEARCH", R"txt(Semantic search that finds code by meaning, not exact text.

Use it to explore unfamiliar codebases, and for "how / where / what" questions about how something works, where a domain concept lives, or what a workflow does.
Prefer Grep when you look for an exact symbol or string.
Batch it with related Glob, Grep and Read calls in the same response.)txt");

    // Both string arguments are demanded on each call, even where one has no content: a new cell
    // takes an empty old_string, and emptying a cell takes an empty new_string. An empty string
    // and a missing argument are therefore different things in this text. Cell indices start at 0,
    // while READ's line offsets start at 1. A new notebook is not a separate operation but a new
    // cell at index 0. STR_REPLACE can change all matches at once; here one call changes one, so
    // renaming something in three places takes three calls.
    add("EDIT_NOTEBOOK", R"txt(Use this tool to edit a Jupyter notebook cell. Use ONLY this tool to edit notebooks.

This tool supports editing existing cells and creating new cells:
- To edit an existing cell, set is_new_cell to false and provide old_string and new_string. The tool replaces ONE occurrence of old_string with new_string in the cell.
- To create a new cell, set is_new_cell to true and provide new_string (leave old_string empty).
- Cells cannot be deleted. You can empty a cell by passing an empty string as new_string.

Other requirements:
- Cell indices are 0-based.
- old_string and new_string must be valid cell content, i.e. WITHOUT any JSON syntax of the notebook file.
- The old_string MUST uniquely identify the instance you want to change. This means:
  - Include AT LEAST 3-5 lines of context BEFORE the change point
  - Include AT LEAST 3-5 lines of context AFTER the change point
- This tool can only change ONE instance per call. To change several instances, make separate calls, each with its own unique context.
- This tool may save markdown cells as "raw" cells. Do not try to change that; it is expected.
- To create a new notebook, set is_new_cell to true and cell_idx to 0.
- ALWAYS generate the arguments in this order: target_notebook, cell_idx, is_new_cell, cell_language, old_string, new_string.
- Prefer editing existing cells over creating new ones.
- The cell_language must match the cell: use "markdown" for text cells and the kernel's language for code cells.
- Read the notebook first when you are unsure of a cell's index or its exact content.
- ALWAYS provide ALL required arguments, including BOTH old_string and new_string. NEVER call this tool without new_string.)txt");

    // Three limits are spelt out as plain numbers: the default wait of 30000 ms is 30 seconds, 0
    // means do not wait at all, and the output file keeps 524288 bytes, which is 512 * 1024.
    // Running past the wait does not end the command; it goes on in the background, and from then
    // on AWAIT's text applies. The two entries share the name block_until_ms and the default, so
    // they should be edited together. The "Shell:" field of <user_info> is referred to by its
    // exact spelling, which ties this text to the message that carries it.
    add("SHELL", R"txt(Runs a command in a shell session and waits up to block_until_ms for it to finish; a command that takes longer keeps running in the background.

Output notifications: with notify_on_output set, you are notified at the end of your turn when the command's stdout or stderr matches the pattern. Give a reason of five words or fewer, and optionally a debounce_ms. Output redirected only to a file is not watched.

Use this tool for terminal work such as git, npm or docker. NEVER use it to read, write, edit or search files; use Read, Write, StrReplace, Grep and Glob for that. Create, rename, copy and remove directories with the shell: the Delete tool only removes files.

The command's output file (output_file_path) keeps the first 524288 bytes of its output; a longer output ends there with a line saying how many bytes were left out.

Usage notes:
- The shell is stateful: the working directory and environment variables persist between calls within this conversation.
- Prefer the working_directory parameter to running cd.
- Always quote paths that contain spaces, e.g. cd "path with spaces/dir".
- NEVER use set -x; it floods the output.
- NEVER background a command with &. Use block_until_ms 0 instead.
- Run independent commands as parallel tool calls in one response; chain dependent commands with &&.
- To run a script, write it with the Write tool in UTF-8 rather than building it with echo or heredocs.
- Keep non-ASCII text out of the command string itself; put it in a UTF-8 file.
- On Windows, if a command fails with an encoding error, set the output encoding to UTF-8 or write the text to a UTF-8 file and Read it. Do not strip the user's language from the script to avoid the error.
- Match the shell named in the "Shell:" field of <user_info> (powershell, bash or zsh), whether the workspace is local or on an SSH host.

Parameters:
- command: the command to run.
- description: what it does, in 5-10 words.
- working_directory: absolute directory to run in.
- block_until_ms: how long to wait before backgrounding (default 30000; 0 backgrounds at once).
- required_permissions: "full_network" or "all" when the sandbox must be widened.)txt");

    // The hard cap and the advice are different numbers: 7140000 ms is 119 * 60000, or 119
    // minutes, while the advised slices end at 59 minutes, which is 3540000 ms. A pattern sees
    // only the body of the output file, so waiting for "exit_code" does not match the footer; the
    // end of the job is what ends that wait. A call without an id is a plain sleep, which is why
    // task_id is required when block_until_ms is 0: otherwise there would be nothing to check and
    // nothing to wait for.
    add("AWAIT", R"txt(Checks on or waits for a backgrounded shell job, or sleeps.

Give task_id to poll a job that is running in the background: the call returns when the job finishes, when the pattern matches its output, or when block_until_ms runs out, whichever comes first. With no id at all, the call simply sleeps for block_until_ms; prefer this to running sleep in the shell.

Background jobs that completed without being awaited are reported to you at the end of your turn. Awaiting a job that has finished suppresses that notice.

When to poll:
- Do not poll reflexively. Poll only when your next step is blocked on the result of that shell job, or when the job needs close monitoring (see below).
- NEVER wait on a subagent. A status check with block_until_ms 0 is the only allowed use of this tool on a subagent; a background subagent notifies you itself when it finishes.
- NEVER poll a task that was "manually backgrounded by the user". The user chose to let it run; leave it alone unless asked.
- For a command you started directly in the background (block_until_ms 0), read its output file once to confirm that it started, then go on with other work.

Close monitoring:
- Some jobs need watching: a dev server starting up, a long build or test run whose outcome decides your next step, a deployment. For those, keep polling until the job ends, reaches a steady state (for example "listening on port 3000") or hangs.
- Wait in slices between 60s and 59m. Never wait an hour or more in one call; the block time must not exceed 7140000 ms (119 minutes) in any case.
- Use pattern to return early as soon as the output shows what you are waiting for, such as "ready" or "error". The regex is matched with the multiline flag against the body of the output only.

The output file:
- Each background job writes its output to a terminal file. Its header carries "pid" and "running_for_ms", updated every 5000ms while the job runs.
- When the job has finished, a footer is added with "exit_code" and "elapsed_ms".
- The header and footer are not part of the body the pattern is matched against.

Hung processes:
- If the output has not changed for a long time and the job should have produced something, treat it as hung. Kill it by the pid from the header (for example kill <pid> in the Shell tool), then fix the cause and run it again.
- Do not leave hung jobs behind when you finish your turn.

Parameters:
- task_id: the shell or subagent id to poll. Required when block_until_ms is 0. Leave it out to sleep.
- shell_id: legacy alias of task_id.
- pattern: optional JavaScript regex (multiline flag) matched in stdout, stderr or the terminal file body; shells only, not subagents.
- block_until_ms: maximum wait in milliseconds; default 30000; 0 performs a non-blocking status check; at most 7140000.

Examples:
- Waiting for a dev server: start it with Shell and block_until_ms 0, then Await with its task_id, pattern "ready|listening" and block_until_ms 60000.
- Waiting for a test run your next edit depends on: Await with its task_id and block_until_ms 600000; if it is still running afterwards, Await again.
- Pausing before a retry: Await with no id and block_until_ms 10000.

(Vorlix schema) task_id is accepted as an alias for shell_id and for a subagent id, and is the preferred key.)txt");

    add("TODO_WRITE", R"txt(Use this tool to create and manage a structured task list for your current coding session. It helps you track progress, organise complex tasks and show the user that you are thorough.

Do not announce updates of the todo list to the user, except when you create it for the first time; the user sees the list anyway.

## When to use this tool

Use it proactively in these situations:
1. Complex multi-step tasks: when a task needs 3 or more distinct steps or actions.
2. Non-trivial tasks: tasks that need careful planning or several operations.
3. The user explicitly asks for a todo list.
4. The user gives several tasks at once (numbered or comma-separated).
5. After receiving new instructions: capture the requirements as todos (use merge=false to start a fresh list).
6. After completing a task: mark it completed (use merge=true) and add any follow-up tasks.
7. When starting a new task: mark it in_progress. Ideally only one todo is in_progress at a time.

## When NOT to use this tool

Skip it when:
1. There is a single, straightforward task.
2. The task is trivial and tracking it gives no benefit.
3. The task can be completed in fewer than 3 trivial steps.
4. The request is purely conversational or informational.
Do not add a testing task unless the user asked for tests.

## Examples of using the tool

<example>
User: Add a dark mode toggle to the settings page, and make sure the build passes.
Assistant: *Creates a todo list: 1. add the theme state, 2. add the toggle to the settings page, 3. apply the theme styles, 4. run the build and fix any errors.*
Reasoning: several steps across components, and the user asked for a passing build.
</example>

<example>
User: Rename getCwd to getCurrentWorkingDirectory across the project.
Assistant: *Searches first, finds 15 uses in 8 files, then creates one todo per file.*
Reasoning: the search shows many places to change; a list keeps track of them.
</example>

<example>
User: Implement user registration, a product catalogue, a shopping cart and checkout.
Assistant: *Creates a todo list with one item per feature, broken down further where needed.*
Reasoning: the user gave several complex features at once.
</example>

<example>
User: The app is slow; can you make it faster?
Assistant: *Profiles first, then creates todos for the bottlenecks found: memoising a costly list, virtualising a long table, caching a repeated query.*
Reasoning: the analysis turned one vague request into several concrete tasks.
</example>

## Examples of NOT using the tool

<example>
User: How do I print "Hello World" in Python?
Assistant: print("Hello World")
Reasoning: one trivial step; nothing to track.
</example>

<example>
User: What does git status do?
Assistant: *Explains the command.*
Reasoning: an informational question with no coding task.
</example>

<example>
User: Add a comment to the calculateTotal function.
Assistant: *Adds the comment with one edit.*
Reasoning: a single, simple change in one place.
</example>

## Task states and management

1. States:
   - pending: not yet started
   - in_progress: being worked on now
   - completed: finished successfully
   - cancelled: no longer needed

2. Management:
   - Update the status in real time as you work.
   - Mark a task completed IMMEDIATELY after finishing it; do not batch completions.
   - Only ONE task in_progress at a time.
   - Finish the current task before starting a new one.
   - Remove tasks that are no longer relevant by marking them cancelled.

3. Breakdown:
   - Create specific, actionable items.
   - Break complex tasks into manageable steps.
   - Use clear, descriptive names.

4. Parallel todo writes:
   - Batch todo updates with other tool calls in the same batch rather than in a call of their own, e.g. mark one task completed and the next in_progress while you start working on it.

When in doubt, use this tool. Being proactive with task management shows care and makes sure you complete every requirement.)txt");

    // The headings use the names shown to the user, but target_mode_id takes other words for two
    // of them: Ask mode is chat and Cloud mode is background. Agent, plan and debug keep their
    // names in lower case. The last line is the only place where this mapping is given, so a new
    // or renamed mode needs both a heading and an entry there. Because the user may decline, the
    // text has the model carry on in the current mode and not assume that the switch took place.
    add("SWITCH_MODE", R"txt(Switch the interaction mode to better match the task at hand. Each mode is tuned to a kind of work.

## When to switch modes

Switch proactively when:
- The task type changes (for example from understanding code to implementing it).
- Complexity emerges that calls for planning before you go on.
- You need to debug a problem systematically.
- You have made little or no progress and another approach would help.
- The user's request turns out to be a question rather than a change, or the other way round.

## When NOT to switch

Do not switch:
- For simple tasks that the current mode handles well.
- In the middle of an implementation that is progressing.
- For minor clarifying questions; just ask them.
- When the current mode is working.
- Only because the user mentioned a mode in passing; switch when the work itself calls for it.

## Available modes

### Agent mode [switchable]
The default implementation mode, with full access to every tool: reading, editing, running commands.

Switch to Agent mode when:
- A plan has been agreed and it is time to implement it.
- The user asks you to make changes.
- An investigation in another mode is done and the fix is clear.

Example: after the user approves a plan in Plan mode, switch to Agent mode to carry it out (Plan → Agent).

### Cloud mode [switchable]
Runs the agent in the cloud, in the background, on its own machine.

Switch to Cloud mode when:
- The task needs browser or environment automation that the local machine cannot offer.
- The work is long-running and must go on while the local machine sleeps or is closed.
- The user asks for the work to run in the background or remotely.

Example: the user wants a long end-to-end test suite run against a staging environment overnight; switch to Cloud mode so the run survives the laptop going to sleep.

### Plan mode [switchable]
A read-only mode for designing an approach before writing any code. You explore the codebase, weigh options, ask clarifying questions and write a plan for the user to review.

Switch to Plan mode when:
- The task is large or touches many files.
- There are several reasonable approaches with real trade-offs.
- The requirements are unclear and an agreed plan would prevent wasted work.
- The change affects architecture, data models or public interfaces.

Example: the user asks to add multi-tenant support to the database layer; switch to Plan mode and design it first.

### Debug mode [switchable]
Systematic troubleshooting with runtime evidence. You form hypotheses, add instrumentation or logging, reproduce the problem, read the output and narrow down the cause before fixing it.

Switch to Debug mode when:
- A bug's cause is not obvious from reading the code.
- A fix you tried did not work.
- The problem only shows at run time (timing, state, environment).
- Tests fail in a way you cannot explain.

Example: a test passes locally but fails intermittently; switch to Debug mode and collect evidence — logs, timings, the state at the moment of failure — before changing code.

### Ask mode [switchable]
A read-only mode for answering questions. You explore the code and explain, without making changes.

Switch to Ask mode when:
- The user only wants an explanation or an overview.
- The user explicitly says not to change anything.
- You are asked to review or assess code rather than change it.

Example: the user asks how authentication flows through the app; switch to Ask mode and explain it, citing the files and functions involved.

## Notes

- Be proactive: switch as soon as you notice that another mode fits better, rather than waiting to be told.
- Explain briefly in explanation why you switch; the user sees it. One sentence is enough, e.g. "The change touches the storage layer and several callers; planning first."
- Do not over-switch: changing modes back and forth wastes the user's time. Switch when the kind of work really changes.
- User approval required: the user is asked to approve a switch before it takes effect, and may decline it. If the switch is declined, carry on in the current mode.
- The modes are selected with target_mode_id: agent, plan, debug, chat (Ask mode) or background (Cloud mode).)txt");

    // This entry shows why the raw literals carry the txt delimiter: "(Recommended)" contains a
    // closing parenthesis followed by a quote, which would end a raw string with no delimiter in
    // the middle of the sentence. The free-text "Other" choice is promised as always present, so
    // the minimum of two options counts only those the model supplies itself.
    add("ASK_QUESTION", R"txt(Ask the user one or more structured multiple-choice questions.

Use this tool only when you are blocked on a decision that is genuinely the user's to make: a preference, a trade-off, or missing requirements you cannot infer from the code or the conversation.

- Give each question at least 2 options.
- The user can always choose "Other" and answer in free text, so you need not add such an option.
- Set allow_multiple when more than one answer may be chosen.
- If you recommend an option, put it first and add "(Recommended)" at the end of its label.
- Prefer this tool to listing options in your final message and waiting for a reply.)txt");

    // Describes the call as the model sees it, not as AgentTaskTool::execute() runs it: execute()
    // answers 202 at once in either case, and it is the engine that waits for the child unless
    // run_in_background is set. The subagent type names mix several spellings, such as
    // generalPurpose and browser-use; the model copies them as they stand, so they must not be
    // made uniform here alone. The lists of types and models that may be used are left to tagged
    // blocks of the first message, since this text is built once per process and cannot vary by
    // conversation.
    add("TASK", R"txt(Launch a new agent to handle complex, multi-step tasks autonomously.

The Task tool starts a subagent that works on its own with the tools it is given. The subagent_type parameter selects which kind of agent to use.

## When to use the explore subagent

Use subagent_type "explore" for broad exploration of a codebase, when answering a question needs many searches and reads across the project. State in the prompt how thorough it should be: quick, medium or very thorough.

<example>
User: Where are errors from the client handled?
Assistant: *Launches an explore agent, "medium" thoroughness, to find where client errors are caught and reported.*
Reasoning: the answer spans many files and needs broad searching.
</example>

<example>
User: What is the structure of this codebase?
Assistant: *Launches an explore agent, "quick" thoroughness, to map the main folders and entry points.*
Reasoning: an overview of the whole project.
</example>

<example>
User: How does the payment flow work end to end?
Assistant: *Launches an explore agent, "very thorough", to trace the flow from the UI to the database.*
Reasoning: a workflow that crosses many layers.
</example>

Do not use explore for narrow questions: for a known file, a single symbol or a specific error message, search or read directly.

## When NOT to use the Task tool

- To read a specific file path: use Read.
- To search for a specific class definition such as "class Foo": use Grep or Glob.
- To search within a specific file or 2-3 files: use Read.
- For tasks unrelated to the available agent descriptions.

## Usage notes

1. Always include a short description (3-5 words) of what the agent will do.
2. Launch several agents concurrently whenever possible, to maximise performance: put several Task calls in one message.
3. Say exactly what the agent must return. Its final message comes back to you and is not shown to the user; summarise it for the user yourself.
4. To continue a previous agent, pass its id in resume; the agent keeps its full context. A running agent is refused unless interrupt is true, which interrupts it before sending the new prompt.
5. Use resume "self" to fork your own conversation history into a new agent that starts from where you are.
6. When you mention an agent to the user, link it as [Name](id). For the changes of a cloud agent link [Review](bc-id#changes), or [Review +A −D](bc-id#changes) with the real counts of added and removed lines; link [Try Live](bc-id#desktop) only after the agent used computer use.
7. The subagent does not see the user's message or your conversation. Give it all the context it needs: the goal, relevant paths, constraints and what you already know.
8. Trust the agent's output; do not redo its work unless something is clearly wrong.
9. When the user asks for work "in parallel", honour it: send several Task calls in one message.
10. Do not delegate the whole user query to one agent; use agents for parts of the work that benefit from them.
11. State clearly whether the agent should write code or only research, since it cannot know the user's intent.

## Available subagent types and models

The available subagent types and the model slugs you may pass in model are listed in <available_subagent_types> and <available_subagent_models> of the initial user-info message. Use inherit as the model by default; pick another slug only when the task clearly calls for it.

Common subagent types:
- explore: fast, read-only codebase exploration.
- shell: runs terminal commands.
- generalPurpose: researches complex questions and carries out multi-step tasks.
- debug: systematic troubleshooting with runtime evidence.
- browser-use: drives a web browser.
- computerUse: controls the desktop.
- vorlix-guide: answers questions about using Vorlix itself.

## Background agents

With run_in_background true the call returns at once and the agent keeps working. A background agent notifies you when it completes: do not Await it or poll it, and do not mention this notification mechanism to the user. Carry on with other work meanwhile.

## Environment

environment selects where the agent runs: "local" on this machine, or "cloud". For a cloud agent you may set cloud_base_branch, cloud_requested_environment_build_id and machine.

## Writing a good prompt

- Describe the task as you would to a capable colleague who just walked in.
- Name the files, symbols and commands you already know about.
- Say what done looks like and what form the answer should take.
- Mention constraints: what must not change, which tests must pass.)txt");

    // The date is taken from <user_info> and not written in, because the table is built once and
    // then kept, so a date put in at build time would grow stale in a long-running process. The
    // year in the text is only an example of how to form a query; the model is told to use the one
    // it finds in the message.
    add("WEB_SEARCH", R"txt(Search the web for real-time information about any topic. Returns summarised information from search results and the URLs of the pages.

Use this tool when you need up-to-date information that might not be in your training data, or when you need to verify current facts. Typical cases:
- Libraries, frameworks and APIs that change frequently, e.g. "latest release notes of a package".
- Current events or news, e.g. "what changed in the newest version of a language".
- General informational queries, e.g. "recommended way to configure a tool".

Use the current year from the date in <user_info> when searching for recent information. For example, if <user_info> says it is 2026 and you look for the newest version of a library, search for "library latest version 2026", not an earlier year from your training data.)txt");

    // Works as the second step after WEB_SEARCH, whose results include page URLs to pass on here.
    // The text promises readable markdown, so the model should not expect the page's original
    // HTML, for instance when it looks for a certain tag or attribute.
    add("WEB_FETCH", R"txt(Fetch content from a specified URL and return its contents in a readable markdown format. Use this tool when you need to retrieve and analyse webpage content.)txt");

    // The arguments only narrow the result, and leaving all of them out is a valid call that
    // returns the full catalogue. This is the first half of a fixed order: look a tool up here,
    // then invoke it through the MCP entry below.
    add("GET_MCP_TOOLS", R"txt(Discover and inspect the tools of dynamic namespaces, such as MCP servers. Call it with namespace, toolName and/or pattern, or with no arguments for the full catalogue. Always call it before invoking an MCP tool.)txt");

    // The model knows this tool as CallDynamicTool, the name modelName() gives for the id MCP, so
    // another text that wants to point to it has to use that name. The rule to call GetMcpTools
    // first stands in both entries, because the model may read either one on its own; the argument
    // details of a dynamic tool are found there and not in this text.
    add("MCP", R"txt(Invoke one tool of a dynamic namespace, such as an MCP server. Always call GetMcpTools for that namespace and tool first.)txt");

    add("CREATE_PLAN", R"txt(Create or update a structured plan document for the current work. Use it in Plan mode, or when the user wants a written plan before changes are made. The plan is markdown with a short name, an overview, a detailed body, and optional todos and phases.)txt");

    // The one entry built from ordinary literals: here \n is an escape and becomes a line break,
    // whereas inside a raw literal it would reach the model as a backslash and an n. The compiler
    // joins the two pieces with nothing between them, so the break at the end of the first is what
    // separates the sentences.
    add("READ_TODOS", "Read the current structured todo list for this coding session.\n\n"
                      "Use to inspect pending/in_progress/completed todos without modifying them.");
    // Returned by value; the local table is moved or built in place, so the texts are not copied.
    return texts;
}

} // namespace

// Looks the id up as given, with no trimming or change of case: "READ" finds its text, while
// "read" and "READ " find nothing. A caller that cannot rule out an unknown id has to test for an
// empty result, since no error is raised.
QString AgentToolData::description(const QString &id)
{
    // Built on the first call and not at program start. The language guarantees that a
    // function-local static is initialised once even when several threads arrive together; the
    // others wait until the table is complete. It is const from then on, so concurrent lookups
    // need no lock, unlike the flag and mutex that inputSchema() uses for its schemas.
    static const QHash<QString, QString> texts = buildDescriptions();
    // value() leaves the table as it is when the id is missing and returns an empty string. The
    // QString handed out shares its data with the table until one side changes, so even the long
    // texts are cheap to return, and a caller that edits its copy does not alter the stored one.
    return texts.value(id);
}
