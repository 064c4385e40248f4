#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Oversized successful tool output is moved into a file under the workspace and the
// model gets a small reference object ("vorlix.tool_blob.v1") in its place.
inline constexpr int kToolSpillThresholdBytes = 32768;
inline constexpr int kToolSpillPreviewBytes = 8192;
inline constexpr char kToolSpillFolder[] = ".vorlix/tool-output";
inline constexpr char kToolBlobSchema[] = "vorlix.tool_blob.v1";

// Whether a successful output of `outputBytes` (compact JSON size) from `toolName` is spilled.
// Output that is already a range, a reference or written to a file elsewhere stays.
bool toolOutputWantsSpill(const QString &toolName, const QJsonObject &data, int outputBytes);

// The request id with everything but ASCII letters, digits, "-", "_" and "." replaced by "_";
// a fresh lower-case UUID when the id is empty.
QString toolSpillBaseName(const QString &requestId);

// Writes `data` as indented JSON to a new file "<root>/.vorlix/tool-output/<base>.json"
// (0600, in a folder that is the user's own and set to 0700) and returns the reference
// object describing the bytes written. Nothing when the file cannot be created new (it or
// a link exists at that name), the folder belongs to someone else or leads outside the
// root; the caller then keeps the data whole.
std::optional<QJsonObject> spillToolOutput(const QString &workspaceRoot, const QString &requestId,
                                           const QJsonObject &data);
