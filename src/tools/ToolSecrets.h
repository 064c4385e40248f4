#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// Whether an argument or data key names a secret: its lower-cased form contains
// "password", "secret", "token", "authorization" or "api_key", is "key", or ends with
// "_key" or "apikey".
bool isSensitiveToolKey(const QString &key);

// Tool output with likely secrets removed, by walking the JSON tree rather than its text:
// a non-empty string under a sensitive key (directly, or inside arrays held by that key)
// becomes "[redacted]"; every other string, at any depth, goes through
// PrefRuntime::redactSecrets on its own. Keys, numbers, booleans and structure never change.
// Returns the object unchanged while leak detection is off. `changed` (optional) tells
// whether any value was replaced.
QJsonObject redactToolData(const QJsonObject &object, bool *changed = nullptr);

// A file event's payload ("workspace.file_written", "workspace.file_staged") fit for the
// bus: redacted as tool output is. A "before" or "after" text that redaction changed is no
// longer the file's text, so it is marked truncated ("before_truncated", "after_truncated"):
// nothing may write it back or compare the file with it.
QJsonObject redactFileEventPayload(const QJsonObject &payload);

// How much of a stream's earlier output redactStreamChunk looks back on: enough to hold a
// private key block whole, so its body is known in every later chunk.
inline constexpr qsizetype kStreamRedactionContextChars = 8192;

// One chunk of a stream of command output (terminal and shell events), redacted as tool
// output is before it leaves for the bus, while leak detection is on. `context` holds the
// end of what the stream printed before, as printed, so a secret that began in an earlier
// chunk is still found; pass the same string for every chunk of one stream and it is kept
// up to date here (a few KiB at most).
QString redactStreamChunk(const QString &chunk, QString *context);
