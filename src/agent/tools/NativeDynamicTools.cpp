/*
 * Describes a fixed, short list of the program's own tools in the shape of a dynamic-tool
 * namespace. A requested name is first mapped to its advertised spelling; its description and
 * schema then come from the registry when that holds the same tool, and from built-in texts
 * otherwise. The snapshot runs that lookup over the whole list and wraps the results in one
 * namespace entry. The advertised list is the gate: a name without an equivalent there gets an
 * error object.
 */
#include "agent/tools/NativeDynamicTools.h"

#include "agent/tools/ParityToolTexts.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolUtils.h"

#include <QJsonArray>

namespace {

QJsonObject stringProperty() { return {{QStringLiteral("type"), QStringLiteral("string")}}; }

QJsonObject enumProperty(const QStringList &values)
{
    return {{QStringLiteral("type"), QStringLiteral("string")},
            {QStringLiteral("enum"), QJsonArray::fromStringList(values)}};
}

QJsonObject objectSchema(const QStringList &required, const QJsonObject &properties)
{
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("required"), QJsonArray::fromStringList(required)},
            {QStringLiteral("properties"), properties}};
}

struct BuiltIn
{
    QString description;
    QJsonObject inputSchema;
};

// Used while the registry does not hold the tool (or there is no registry).
BuiltIn builtInFor(const QString &advertised)
{
    // Expects a spelling returned by advertisedName, since the comparison is exact. The last
    // return is reached without a test, so a further advertised tool needs its own branch here or
    // it would be described as the image tool.
    if (advertised == QLatin1String("CreateGoal"))
        return {ParityToolTexts::createGoalDescription(), ParityToolTexts::createGoalSchema()};
    if (advertised == QLatin1String("UpdateGoal"))
        return {ParityToolTexts::updateGoalDescription(), ParityToolTexts::updateGoalSchema()};
    return {QStringLiteral("Generate an image file from a text description. Only when the user "
                           "explicitly asks for an image."),
            objectSchema({QStringLiteral("description")},
                         {{QStringLiteral("description"), stringProperty()},
                          {QStringLiteral("filename"), stringProperty()},
                          {QStringLiteral("aspect_ratio"),
                           enumProperty({QStringLiteral("1:1"), QStringLiteral("4:3"),
                                         QStringLiteral("3:4"), QStringLiteral("16:9"),
                                         QStringLiteral("9:16")})}})};
}

} // namespace

namespace NativeDynamicTools {

const QStringList &advertisedTools()
{
    // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
    // callers may hold the returned reference.
    static const QStringList names{QStringLiteral("CreateGoal"), QStringLiteral("UpdateGoal"),
                                   QStringLiteral("GenerateImage")};
    return names;
}

QString advertisedName(const QString &name)
{
    // Returns the list's own spelling rather than the caller's, which is what lets builtInFor
    // compare exactly.
    for (const QString &advertised : advertisedTools())
        if (toolNamesEquivalent(advertised, name))
            return advertised;
    return QString();
}

QString namespaceUseInstructions()
{
    return QStringLiteral(
        "Native Vorlix tools for this session. These are highly recommended and useful tools "
        "that you should use when the right situation arises. Don't be afraid to look at one "
        "if it seems relevant, even if you don't end up using it. You MUST read the tool "
        "schemas before calling them.");
}

} // namespace NativeDynamicTools

QJsonObject describeAgentDynamicTool(ToolRegistry *registry, const QString &name)
{
    const QString advertised = NativeDynamicTools::advertisedName(name);
    if (advertised.isEmpty())
        return {{QStringLiteral("error"), QStringLiteral("tool_not_found")}};
    QString description;
    QJsonObject inputSchema;
    // An alias of that spelling may lead elsewhere: only the advertised tool itself counts.
    const ToolDefinition registered =
        registry && registry->contains(name) ? registry->definition(name) : ToolDefinition();
    // Description and schema are taken together from one source, so a registered description is
    // never paired with a built-in schema.
    if (toolNamesEquivalent(registered.name, advertised)) {
        description = registered.description;
        inputSchema = registered.inputSchema;
    } else {
        const BuiltIn builtIn = builtInFor(advertised);
        description = builtIn.description;
        inputSchema = builtIn.inputSchema;
    }
    // Both name keys repeat the caller's spelling, not the advertised one, so the reply can be
    // matched to the request as it was written.
    return {{QStringLiteral("namespace"), QString(NativeDynamicTools::kNamespace)},
            {QStringLiteral("toolName"), name},
            {QStringLiteral("name"), name},
            {QStringLiteral("description"), description},
            {QStringLiteral("inputSchema"), inputSchema}};
}

QJsonObject toolNamespaceSnapshot(ToolRegistry *registry)
{
    QJsonArray tools;
    // Asking with the advertised spellings keeps the entries in list order, and toolCount below
    // follows from the list's length.
    for (const QString &name : NativeDynamicTools::advertisedTools())
        tools.append(describeAgentDynamicTool(registry, name));
    const QString ns = NativeDynamicTools::kNamespace;
    // Status, needsAuth and error are constants: these tools belong to the program itself, so
    // there is no server to connect or log in to.
    return {{QStringLiteral("namespace"), ns},
            {QStringLiteral("serverName"), ns},
            {QStringLiteral("status"), QStringLiteral("ready")},
            {QStringLiteral("needsAuth"), false},
            {QStringLiteral("error"), QString()},
            {QStringLiteral("toolCount"), tools.size()},
            {QStringLiteral("tools"), tools},
            {QStringLiteral("namespaceUseInstructions"), NativeDynamicTools::namespaceUseInstructions()}};
}
