// The input schemas of the model-facing tools, as one JSON text.

#include "agent/tools/AgentToolData.h"

// The input schemas of every model-facing tool, one member per catalogue id. Defaults and
// bounds live in the texts only, never as schema keywords, so the validator accepts what
// the tools themselves clamp.
QByteArray AgentToolData::schemaText()
{
    static const char text[] = R"json({
  "SHELL": {
    "type": "object",
    "properties": {
      "command": {"type": "string", "description": "The terminal command to execute. Match the shell advertised in user_info (powershell or bash) and its syntax. Quote paths that contain spaces. Do not use it to read, write or search files; use the dedicated tools."},
      "description": {"type": "string", "description": "Clear, concise description of what this command does in 5-10 words."},
      "working_directory": {"type": "string", "description": "Absolute path of the directory to run the command in. Defaults to the current working directory."},
      "block_until_ms": {"type": "number", "description": "How long to wait for the command to finish before it moves to the background, in milliseconds. Default 30000. Use 0 to background it at once. Must not exceed 7140000 (119 minutes)."},
      "required_permissions": {"type": "array", "items": {"type": "string", "enum": ["full_network", "all"]}, "description": "Extra permissions the command needs: \"full_network\" for internet access, \"all\" to run without the sandbox."},
      "notify_on_output": {"type": "object", "description": "Watch the output of a background command and notify when it matches.", "properties": {"pattern": {"type": "string", "description": "Regex matched against stdout and stderr."}, "reason": {"type": "string", "description": "Why you want to be notified, five words or fewer."}, "debounce_ms": {"type": "number", "description": "Milliseconds between notifications, minimum 5000."}}},
      "request_smart_mode_approval": {"type": "boolean", "description": "Set to true only when retrying the exact same command right after Auto-review blocked it."},
      "smart_mode_block_reason": {"type": "string", "description": "The exact block reason Auto-review gave. Required when request_smart_mode_approval is true."},
      "timeout": {"type": "number", "description": "Legacy alias of block_until_ms."},
      "is_background": {"type": "boolean", "description": "Legacy request to run in the background. Prefer block_until_ms 0."}
    },
    "required": ["command"]
  },
  "READ": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "The absolute path of the file to read."},
      "offset": {"type": "integer", "description": "The line number to start reading from, 1-indexed from the start of the file; a value of 0 or below reads from line 1. Only provide if the file is too large to read at once."},
      "limit": {"type": "integer", "description": "The number of lines to read. Only provide if the file is too large to read at once."}
    },
    "required": ["path"]
  },
  "WRITE": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "The absolute path of the file to write."},
      "contents": {"type": "string", "description": "The contents to write to the file."}
    },
    "required": ["path", "contents"]
  },
  "STR_REPLACE": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "The absolute path of the file to modify."},
      "old_string": {"type": "string", "description": "The text to replace."},
      "new_string": {"type": "string", "description": "The text to replace it with (must be different from old_string)."},
      "replace_all": {"type": "boolean", "description": "Replace all occurrences of old_string. Default false."}
    },
    "required": ["path", "old_string", "new_string"]
  },
  "APPLY_PATCH": {
    "type": "object",
    "properties": {
      "patch": {"type": "string", "description": "The patch to apply to the file."}
    },
    "required": ["patch"],
    "additionalProperties": true
  },
  "DELETE": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "The absolute path of the file to delete."}
    },
    "required": ["path"]
  },
  "GREP": {
    "type": "object",
    "properties": {
      "pattern": {"type": "string", "description": "The regular expression to search for in file contents."},
      "path": {"type": "string", "description": "File or directory to search in (rg pattern -- PATH). Defaults to the workspace root."},
      "glob": {"type": "string", "description": "Glob filter on files, e.g. \"*.js\" or \"*.{ts,tsx}\". Maps to rg --glob. Use this to filter which files are searched."},
      "type": {"type": "string", "description": "File type name (rg --type), e.g. js, py, rust, go, java. Used only with an empty pattern, to list files; it does not filter a search. Use glob to filter files."},
      "output_mode": {"type": "string", "enum": ["content", "files_with_matches", "count"], "description": "\"content\" shows matching lines (supports context options, line numbers and head_limit), \"files_with_matches\" shows file paths, \"count\" shows match counts. Default \"content\"."},
      "-B": {"type": "number", "description": "Lines to show before each match (rg -B). Content mode only; ignored otherwise."},
      "-A": {"type": "number", "description": "Lines to show after each match (rg -A). Content mode only."},
      "-C": {"type": "number", "description": "Lines to show before and after each match (rg -C). Content mode only."},
      "-i": {"type": "boolean", "description": "Case-insensitive search (rg -i). Default false."},
      "multiline": {"type": "boolean", "description": "Not supported: a pattern always matches within one line."},
      "head_limit": {"type": "number", "description": "Limits the number of matches returned, in every output mode. Without it at most 200 matches are returned."},
      "offset": {"type": "number", "description": "Skips the first N matches, in every output mode. Use with head_limit to page through results."}
    },
    "required": ["pattern"]
  },
  "GLOB": {
    "type": "object",
    "properties": {
      "glob_pattern": {"type": "string", "description": "The glob pattern to match files against. Patterns not starting with \"**/\" are automatically prepended with \"**/\" to search recursively. Examples: \"*.js\" (becomes \"**/*.js\"), \"**/node_modules/**\", \"**/test/**/test_*.ts\"."},
      "target_directory": {"type": "string", "description": "Absolute path of the directory to search in. Defaults to the workspace root."}
    },
    "required": ["glob_pattern"]
  },
  "TASK": {
    "type": "object",
    "properties": {
      "description": {"type": "string", "description": "A short (3-5 word) description of what the agent will do."},
      "prompt": {"type": "string", "description": "The detailed task for the agent, with all necessary context."},
      "subagent_type": {"type": "string", "description": "The kind of subagent, e.g. explore, shell, generalPurpose, debug, browser-use, computerUse, vorlix-guide. For broad codebase exploration use explore and state the thoroughness (quick, medium or very thorough) in the prompt."},
      "model": {"type": "string", "description": "Model slug from the available list. Leave it out and use inherit by default."},
      "resume": {"type": "string", "description": "Agent id to resume, or 'self' to fork the parent conversation history."},
      "interrupt": {"type": "boolean", "description": "Interrupt a running asynchronous agent before sending it the prompt."},
      "run_in_background": {"type": "boolean", "description": "Run the subagent in the background and return at once."},
      "environment": {"type": "string", "enum": ["local", "cloud"], "description": "Where the subagent runs."},
      "cloud_base_branch": {"type": "string", "description": "Base branch for a cloud subagent."},
      "cloud_requested_environment_build_id": {"type": "string", "description": "Cloud environment build id."},
      "machine": {"type": "string", "description": "Machine identifier for cloud execution."},
      "file_attachments": {"type": "array", "items": {"type": "string"}, "description": "File paths to attach, for video-review subagents."}
    },
    "required": ["description", "prompt", "subagent_type"]
  },
  "TODO_WRITE": {
    "type": "object",
    "properties": {
      "merge": {"type": "boolean", "description": "true merges the todos into the existing list by id; false replaces the list."},
      "todos": {"type": "array", "minItems": 2, "description": "The todo items to write.", "items": {"type": "object", "properties": {"id": {"type": "string", "description": "Unique identifier of the item."}, "content": {"type": "string", "description": "What is to be done."}, "status": {"type": "string", "enum": ["pending", "in_progress", "completed", "cancelled"], "description": "The item's state."}}, "required": ["id", "content", "status"]}}
    },
    "required": ["todos"]
  },
  "SWITCH_MODE": {
    "type": "object",
    "properties": {
      "target_mode_id": {"type": "string", "enum": ["agent", "plan", "debug", "chat", "background"], "description": "The mode to switch to: one of agent, plan, debug, chat, background."},
      "explanation": {"type": "string", "description": "Why the switch is requested, shown to the user."}
    },
    "required": ["target_mode_id"]
  },
  "WEB_SEARCH": {
    "type": "object",
    "properties": {
      "search_term": {"type": "string", "description": "The search term to look up on the web. Be specific and include relevant keywords; for technical queries include versions or dates."},
      "explanation": {"type": "string", "description": "One sentence explaining why this tool is being used."}
    },
    "required": ["search_term"]
  },
  "WEB_FETCH": {
    "type": "object",
    "properties": {
      "url": {"type": "string", "description": "The URL to fetch. The content is returned as readable markdown."},
      "requestSmartModeApproval": {"type": "boolean"},
      "smartModeBlockReason": {"type": "string"}
    },
    "required": ["url"]
  },
  "GET_MCP_TOOLS": {
    "type": "object",
    "properties": {
      "namespace": {"type": "string", "description": "MCP namespace (server) identifier."},
      "toolName": {"type": "string", "description": "A tool within the namespace."},
      "pattern": {"type": "string", "description": "RE2 regex searched over namespaces and tools."}
    }
  },
  "MCP": {
    "type": "object",
    "properties": {
      "namespace": {"type": "string"},
      "toolName": {"type": "string"},
      "arguments": {"type": "object", "description": "Tool-specific JSON arguments."},
      "mcpDetails": {"type": "object", "description": "Approval metadata for external MCP tools; omit it for native namespaces.", "properties": {"description": {"type": "string", "description": "Short plain-language description of the call for the approval card."}}}
    },
    "required": ["namespace", "toolName", "arguments"]
  },
  "ASK_QUESTION": {
    "type": "object",
    "properties": {
      "title": {"type": "string"},
      "questions": {"type": "array", "minItems": 1, "items": {"type": "object", "properties": {"id": {"type": "string"}, "prompt": {"type": "string"}, "options": {"type": "array", "minItems": 2, "items": {"type": "object", "properties": {"id": {"type": "string"}, "label": {"type": "string"}}, "required": ["id", "label"]}}, "allow_multiple": {"type": "boolean"}}, "required": ["id", "prompt", "options"]}}
    },
    "required": ["questions"]
  },
  "READ_LINTS": {
    "type": "object",
    "properties": {
      "paths": {"type": "array", "items": {"type": "string"}, "description": "Files or directories to read diagnostics for, workspace-relative or absolute. When given, only those; when absent, diagnostics of all files."}
    }
  },
  "SEMANTIC_SEARCH": {
    "type": "object",
    "properties": {
      "query": {"type": "string", "description": "A natural-language query about the code. The key is \"query\", not \"pattern\" (pattern is for Grep)."},
      "target_directories": {"type": "array", "items": {"type": "string"}, "description": "Prefix directories that limit the search scope. A single directory, no glob patterns."},
      "explanation": {"type": "string", "description": "A complete question, as you would ask a colleague: \"How does X work?\", \"What happens when Y?\", \"Where is Z handled?\"."},
      "search_only_prs": {"type": "boolean", "description": "Search pull requests only; returns no code results."}
    },
    "required": ["query"]
  },
  "AWAIT": {
    "type": "object",
    "properties": {
      "task_id": {"type": "string", "description": "Shell or subagent id to poll. When omitted, the call sleeps for the full block_until_ms. Required when block_until_ms is 0."},
      "shell_id": {"type": "string", "description": "Legacy alias of task_id."},
      "pattern": {"type": "string", "description": "JavaScript regex (multiline flag) matched in stdout, stderr or the terminal file body. Shells only, not subagents."},
      "block_until_ms": {"type": "number", "description": "Maximum time to wait in milliseconds. Default 30000. 0 is a non-blocking status check. At most 7140000 (119 minutes)."}
    }
  },
  "EDIT_NOTEBOOK": {
    "type": "object",
    "properties": {
      "target_notebook": {"type": "string", "description": "Path of the notebook, workspace-relative or absolute. An absolute path is kept as is."},
      "cell_idx": {"type": "number", "description": "Index of the cell to edit or create, 0-based."},
      "is_new_cell": {"type": "boolean", "description": "true creates a new cell at cell_idx; false edits the cell at cell_idx."},
      "cell_language": {"type": "string", "enum": ["python", "markdown", "javascript", "typescript", "r", "sql", "shell", "raw", "other"], "description": "The language of the cell. Strictly one of the enum values."},
      "old_string": {"type": "string", "description": "The text to replace. Must be unique within the cell and match it exactly, whitespace and indentation included."},
      "new_string": {"type": "string", "description": "The replacement text, or the content of the new cell."}
    },
    "required": ["target_notebook", "cell_idx", "is_new_cell", "cell_language", "old_string", "new_string"]
  },
  "LS": {
    "type": "object",
    "properties": {
      "target_directory": {"type": "string", "description": "Path of the directory to list."},
      "ignore_globs": {"type": "array", "items": {"type": "string"}, "description": "Glob patterns to ignore, matched anywhere in the target directory. Patterns not starting with \"**/\" are automatically prepended with \"**/\"."}
    },
    "required": ["target_directory"]
  },
  "CREATE_PLAN": {
    "type": "object",
    "properties": {
      "name": {"type": "string", "description": "Short name of the plan, used for the plan file."},
      "overview": {"type": "string", "description": "One-paragraph overview of the plan."},
      "plan": {"type": "string", "description": "The full plan body in markdown."},
      "todos": {"type": "array", "items": {"type": "object", "properties": {"id": {"type": "string"}, "content": {"type": "string"}, "status": {"type": "string"}}}},
      "phases": {"type": "array", "description": "Optional ordered phases of the plan.", "items": {"type": "object", "properties": {"title": {"type": "string"}, "name": {"type": "string"}, "body": {"type": "string"}, "content": {"type": "string"}}}},
      "is_project": {"type": "boolean", "description": "Whether the plan is project-level."}
    },
    "required": ["plan"]
  },
  "READ_TODOS": {
    "type": "object",
    "properties": {},
    "required": []
  }
}
)json";
    // sizeof works here because text is an array: it counts every byte plus the terminating NUL,
    // and the minus one drops that NUL, which isn't valid JSON. For "{}" the array has 3 bytes and
    // 2 are returned. Were text declared as a pointer, sizeof would give the pointer's size and
    // cut the schemas down to a few bytes. The explicit length also spares a scan for the end. The
    // constructor makes a deep copy, so each call allocates and copies the whole text, and the
    // caller may change its array without touching the static one. The newline before the closing
    // delimiter is included, as harmless JSON whitespace.
    return QByteArray(text, sizeof(text) - 1);
}
