#pragma once

#include "tools/ToolDefinition.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

class EventBus;
class FileOperationsService;
struct FileOpResult;
class IFileBackend;
class WorkspaceService;
struct PathResolveResult;

// What every "fs." tool shares: the definition fields, path checks, result forms, the
// checkpoint hand-over, the written event and the atomic write. Two groups of conventions:
//   fstools         open input schema, no output schema, resolver failures as 400
//                   (failUnresolved), no escape check;
//   fsadvancedtools closed input schema, an output schema, failResolved, escape check
//                   (escapesWorkspace).
// Everything here is stateless and callable from any thread.
namespace FsToolSupport {

// Bytes of text an excerpt keeps; also fs.read's default limit.
inline constexpr qint64 kExcerptBytes = 262144;
// A zero byte among this many leading bytes marks content as binary.
inline constexpr qint64 kBinaryProbeBytes = 8192;
// Shown in place of content that is not text.
inline constexpr char kBinaryMarker[] = "<binary>";

// The fixed fields of one tool. "required_workspace_capabilities" is always "fs", the
// version always 1.
struct ToolRow
{
    QString name;
    QString description;
    QString category;
    QString permission;
    QString capability; // "read", "write" or "delete"
    int timeoutMs = 30000;
    bool supportsCancellation = false;
};

ToolDefinition definition(const ToolRow &row, const QJsonObject &inputSchema,
                          const QJsonObject &outputSchema = QJsonObject());

// The argument's string value as given (blanks are bytes of a name); empty when missing or
// not a string. A value of blanks alone names nothing a caller means: the tools that need a
// path refuse it as missing.
QString requiredPath(const QJsonObject &arguments, const QString &key);

// A failed resolution as fsadvancedtools report it: 404 for "path_not_found" and
// "not_found", else 400, with the resolver's code and message.
ToolResult failResolved(const PathResolveResult &resolved);
// A failed resolution as fstools report it: always 400.
ToolResult failUnresolved(const PathResolveResult &resolved);
// 400 "path_outside_workspace" "Path escapes the workspace root".
ToolResult failEscaped();
// 400 "invalid_path" "path is required".
ToolResult failPathRequired();
// 500 "unavailable" "Workspace missing" / "File backend missing".
ToolResult failWorkspaceMissing();
ToolResult failBackendMissing();
// The backend's code ("io_error" when it gave none) and its message: 400 for a refused
// path ("not_regular_file", "path_outside_workspace", "invalid_path"), else 500.
ToolResult failBackend(const QString &code, const QString &message);
// 400 "not_regular_file" "'<path>' is not a regular file" (a FIFO, socket or device).
ToolResult failNotRegular(const QString &path);

// The path as given ("." becomes empty); a backslash stays a byte of a name.
QString posixRelative(const QString &path);

// Resolves a path whose last component is taken as it is: the folder holding it is
// resolved (links and all), the entry itself never, so a link named by the path is
// described rather than followed. A missing folder fails with "path_not_found" "Parent
// directory does not exist".
PathResolveResult resolveEntry(const WorkspaceService *workspace, const QString &path);

// The word for a type letter of a backend (FileStat::type and targetType): "file", "dir",
// "symlink", "fifo", "socket", "char_device", "block_device", "missing", "loop", "unknown".
QString typeName(char letter);

// The root an escape check measures against: the workspace root that holds the path, so
// files of extra folders are judged against their own folder. Empty when no root holds it
// (an "@external" path the resolver admitted).
QString escapeRoot(const WorkspaceService *workspace, const QString &absolutePath);
// True when no workspace root holds the path, or the path crosses a link whose target
// leaves that root (the last component only when checkLast).
bool escapesWorkspace(const WorkspaceService *workspace, const QString &absolutePath,
                      bool checkLast);

// Hands the content a file had before an agent edit to the checkpoint store that the
// application object installs (tools/ToolHost.h; nothing while none is). Conversation and
// task come from the context only: ids in the arguments are caller-controlled and are never
// trusted, so `arguments` is not consulted for them.
void checkpointLoadedContent(const QJsonObject &arguments, const ToolExecutionContext &context,
                             const QString &absolutePath, const QString &workspacePath,
                             const QByteArray &bytes, bool existed);

// Publishes "workspace.file_written" with path, absolute_path, bytes_written, created and
// atomic true. Nothing without a bus.
void publishWritten(EventBus *bus, const QString &workspacePath, const QString &absolutePath,
                    qint64 bytesWritten, bool created);

// Abort check, refuses a directory target, abort check again, then an atomic backend
// write. Success carries empty data for the caller to fill.
ToolResult atomicWriteFile(IFileBackend *backend, const QString &absolutePath,
                           const QByteArray &bytes, const ToolExecutionContext &context);

// A zero byte among the first min(size, 8192) bytes.
bool looksBinary(const QByteArray &bytes);

// Decoding for reads: a leading UTF-8 byte-order mark dropped, invalid or cut sequences
// shown as U+FFFD, one leading U+FEFF removed. Edits must refuse such bytes instead.
QString decodeUtf8Lenient(const QByteArray &bytes);

struct TextExcerpt
{
    QString text;
    bool truncated = false;
};

// The first 262144 bytes, decoded leniently; truncated when there were more.
TextExcerpt excerpt(const QByteArray &bytes);

// The value of an integer argument: a JSON number without a fractional part, saturated to
// 64 bits. Nothing for any other value (a string, a fraction, a boolean, a missing key).
std::optional<qint64> integerValue(const QJsonValue &value);

// The destination of a copy or move: "to", else (when "to" is blanks alone) "dest".
QString destPath(const QJsonObject &arguments);

// A file operation's outcome: its JSON with 200, or its code and message with 404 for
// "not_found" and 400 for every other code.
ToolResult fromFileOp(const FileOpResult &result);

// The open input schema of fs.rename, fs.copy and fs.move: "path" (required), "to", its
// alias "dest", and with `withUnique` the "unique" flag.
QJsonObject sourceAndDestSchema(bool withUnique);

// Which paths a file-operation tool takes: "path" alone, or "path" and a destination.
enum class FileOpPaths { Path, PathAndDest };
using FileOpCall = std::function<FileOpResult(FileOperationsService &operations,
                                              const QString &path, const QString &to)>;

// The shared steps of the file-operation tools, in order: the abort check, the path
// arguments (400 "invalid_path" "path is required", or 400 "invalid_input" "path and to are
// required"), the service check (500 "unavailable" "File operations missing"), then `call`
// with the paths as given, its outcome through fromFileOp.
ToolResult runFileOp(FileOperationsService *operations, const QJsonObject &arguments,
                     const ToolExecutionContext &context, FileOpPaths paths,
                     const FileOpCall &call);

// The first path argument ("path", "to", "dest", each "patches[i].path") whose text holds
// U+0000, refused before anything is resolved: the system would cut the name there and
// open another file than the one judged. 400 "invalid_path" "'<argument>' must not contain a
// NUL character".
std::optional<ToolResult> refuseNulInPaths(const QJsonObject &arguments);

// True only for the JSON value true: the string "true" or a number counts as false.
bool booleanFlag(const QJsonObject &arguments, const QString &key);

} // namespace FsToolSupport
