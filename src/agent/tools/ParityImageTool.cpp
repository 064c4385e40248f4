// GenerateImage: no image is made; a placeholder SVG showing the request is written into
// the workspace, through the agent's own write path so review and the path guard apply.

#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/ParityToolTexts.h"
#include "agent/tools/ParityToolsInternal.h"
#include "settings/PrefRuntime.h"
#include "tools/fs/FsWriteTool.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QUuid>

#include <optional>

namespace ParityTools {

namespace {

// Turns an image description into an SVG card that quotes the text, then hands it to FsWriteTool
// as an ordinary file write. The tool's execute checks the workspace, its backend and the
// description, picks a file name, tries to make the two folder levels, and only then builds the
// SVG and writes it under a file lock. A bad request therefore fails before any folder is made.
// The answer has two shapes, one for a staged write and one for an applied write. Files land
// directly in the folder named here, since a requested name with a separator is replaced.
const QString kFolder = QStringLiteral(".vorlix/generated");

// Builds one JSON Schema node from a type and a description; definition adds `enum` or `items` to
// the nodes that need them.
QJsonObject typed(const char *type, const QString &description)
{
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("description"), description}};
}

// A name kept as given: no separator, no control character, and short enough for the
// file system once ".svg" is added.
bool plainFileName(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // The test is the Unicode control category, so a tab or line break inside the name refuses it,
    // while spaces and non-Latin letters pass.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Only an ".svg" name is kept as it is: anything else, ".png" included, would be a file
// whose name promises a format it does not hold.
QString fileNameFor(const QString &requested)
{
    // For example "diagram.png" becomes "diagram.png.svg", "Chart.SVG" stays as it is because case
    // is ignored, and "a/b.svg" is dropped for a UUID name.
    QString name = requested;
    if (plainFileName(name)) {
        if (!name.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
            name += QLatin1String(".svg");
        // The limit counts UTF-8 bytes after the suffix is added, not characters: 251 ASCII
        // letters plus ".svg" make 255 and are kept, while 252 make 256 and fall through to the
        // UUID name.
        if (name.toUtf8().size() <= 255)
            return name;
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".svg");
}

class GenerateImageTool : public ITool
{
public:
    GenerateImageTool(WorkspaceService *workspace, EventBus *bus, PendingWritesStore *pending,
                      AgentChangeLedger *changes)
        : m_workspace(workspace)
        , m_write(workspace, bus, pending, changes)
    {
    }

    ToolDefinition definition() const override
    {
        ToolDefinition def = simpleDef(QStringLiteral("GenerateImage"),
                                       ParityToolTexts::generateImageDescription(),
                                       QStringLiteral("media"), {QStringLiteral("fs.write")},
                                       {QStringLiteral("fs")}, 30000, false);
        QJsonObject aspect = typed("string", QStringLiteral("Optional aspect ratio."));
        aspect.insert(QStringLiteral("enum"),
                      QJsonArray{QStringLiteral("1:1"), QStringLiteral("4:3"),
                                 QStringLiteral("3:4"), QStringLiteral("16:9"),
                                 QStringLiteral("9:16")});
        QJsonObject references
            = typed("array", QStringLiteral("Optional array of file paths to reference images."));
        references.insert(QStringLiteral("items"),
                          typed("string", QStringLiteral("Reference image path")));
        const QJsonObject properties{
            {QStringLiteral("description"),
             typed("string", QStringLiteral("A detailed description of the image."))},
            {QStringLiteral("filename"),
             typed("string", QStringLiteral("Optional filename for the generated image (e.g., "
                                            "'diagram.png'). Do not include a directory path."))},
            {QStringLiteral("aspect_ratio"), aspect},
            {QStringLiteral("reference_image_paths"), references},
        };
        // The schema requires only `description` and rules out unknown keys, but execute itself
        // also accepts `prompt` when `description` is not a string.
        def.inputSchema = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("description")}},
            {QStringLiteral("additionalProperties"), false},
            {QStringLiteral("properties"), properties},
        };
        return def;
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_workspace)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Workspace missing"));
        // The shared pointer is held for the whole call, so the backend stays alive while
        // makeFolder works through the raw pointer.
        const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
        IFileBackend *backend = backendRef.get();
        if (!backend)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("No file backend"));
        // A string `description` is used even when blank, so an empty one is refused below and
        // does not fall back to `prompt`.
        const QJsonValue described = arguments.value(QLatin1String("description"));
        const QString description
            = described.isString() ? described.toString() : stringArg(arguments, "prompt");
        if (description.trimmed().isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("description is required"));

        // Trimming comes before the name check, so a name of spaces only counts as empty and gets
        // a UUID name.
        const QString relative
            = kFolder + QLatin1Char('/') + fileNameFor(stringArg(arguments, "filename").trimmed());
        // A value here means the path guard turned a folder away, and the call ends with that
        // answer before any write is tried.
        if (auto refused = makeFolder(backend))
            return *refused;

        const QString svg = placeholderSvg(description);
        // `apply` carries the user's auto-apply preference. Whether the write was really staged is
        // read from its answer below, not concluded from this value.
        const QJsonObject write{
            {QStringLiteral("path"), relative},
            {QStringLiteral("content"), svg},
            {QStringLiteral("apply"), PrefRuntime::autoApplyWrites()},
        };
        // Held until the return, so the write and the reading of its result both run under the
        // lock for this one path.
        const FileOperationLock::Guard guard(AgentToolSupport::lockPathFor(m_workspace, relative));
        const ToolResult written = m_write.execute(write, context);
        if (!written.ok)
            return written;
        if (written.data.value(QLatin1String("staged")).toBool()) {
            // Held for review: nothing is on disk yet, so neither a file's path nor its size
            // is claimed; only where it will land once accepted.
            return ToolResult::success({
                {QStringLiteral("staged"), true},
                {QStringLiteral("staged_path"), relative},
                {QStringLiteral("format"), QStringLiteral("svg")},
                {QStringLiteral("placeholder"), true},
            });
        }
        // `bytes` is the UTF-8 length, not QString's count of UTF-16 units: an "é" in the
        // description adds 2 bytes but only one unit.
        return ToolResult::success({
            {QStringLiteral("path"), relative},
            {QStringLiteral("format"), QStringLiteral("svg")},
            {QStringLiteral("bytes"), qint64(svg.toUtf8().size())},
            {QStringLiteral("placeholder"), true},
            {QStringLiteral("staged"), false},
        });
    }

    // The description is escaped because it becomes element content: "a<b & c" goes in as "a&lt;b
    // &amp; c" and cannot open or close a tag. It sits in a foreignObject holding XHTML because
    // plain SVG text does not wrap by itself. The box starts at x 32 and is 576 wide, ending at
    // 608 and leaving the same 32 margin on the right of the 640 canvas.
    static QString placeholderSvg(const QString &description)
    {
        return QStringLiteral(
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"360\">"
                   "<rect width=\"100%\" height=\"100%\" fill=\"#1e1e1e\"/>"
                   "<text x=\"32\" y=\"48\" fill=\"#cfcfcf\" font-family=\"sans-serif\" "
                   "font-size=\"18\">Vorlix placeholder</text>"
                   "<foreignObject x=\"32\" y=\"80\" width=\"576\" height=\"240\">"
                   "<div xmlns=\"http://www.w3.org/1999/xhtml\" "
                   "style=\"color:#aaa;font:14px sans-serif\">")
            + description.toHtmlEscaped()
            + QStringLiteral("</div></foreignObject></svg>");
    }

private:
    // One level at a time, each through the path guard, so a ".vorlix" that links out of
    // the workspace never gets a folder made beyond it.
    std::optional<ToolResult> makeFolder(IFileBackend *backend) const
    {
        // The parent comes first in the list, since the second level lies inside it.
        for (const QString &level : {QStringLiteral(".vorlix"), kFolder}) {
            const PathResolveResult resolved = m_workspace->resolvePath(level);
            if (!resolved.ok)
                return ToolResult::fail(400, resolved.errorCode, resolved.errorMessage);
            // A level that already exists is left alone, so later calls make no folders.
            const FileStat stat = backend->stat(resolved.absolutePath);
            if (!stat.exists)
                backend->mkdir(resolved.absolutePath, false); // a failure shows in the write
        }
        return std::nullopt;
    }

    WorkspaceService *m_workspace = nullptr;
    // Held by value and run with the caller's own context, so it lives exactly as long as this
    // tool.
    FsWriteTool m_write;
};

} // namespace

std::unique_ptr<ITool> makeGenerateImageTool(const AgentToolDeps &deps)
{
    // The caller owns the tool, but the tool only borrows the workspace pointer, so that service
    // has to outlive it.
    return std::make_unique<GenerateImageTool>(deps.workspace, deps.eventBus, deps.pendingWrites,
                                               deps.changeLedger);
}

} // namespace ParityTools
