#pragma once

class QJsonObject;

// Keeps a Shell result's "stdout" and "stderr" together within 24576 UTF-16 units for the
// model: a text that is too long keeps its beginning and end around a marker that counts
// what was dropped and points at "output_file_path". Sets "stdout_truncated" (and "hint"
// when there is a path) only when something had to go. Never splits a surrogate pair.
// A null pointer is ignored. Pure; any thread.
void compactShellOutputForModel(QJsonObject *data);
