// Reading the records' wire forms, as a desktop gets them from a host. The writers are with
// the host side.

#include "lsp/LspManager.h"

namespace {

// Rebuilds the manager's records from the JSON members a host sends, tolerating missing or
// mistyped ones. Text falls back to empty and numbers to a given default, so each reader returns a
// record instead of an error. List readers call the single-record readers, and symbolFromJson and
// symbolsFromJson call each other to rebuild the tree. This limit applies to each sibling list on
// its own, not to the whole tree.
constexpr qsizetype MaxSymbolsPerLevel = 500;

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

int number(const QJsonObject &object, const char *key, int fallback)
{
    // The fallback also replaces numbers that are not whole, such as 1.5.
    return object.value(QLatin1String(key)).toInt(fallback);
}

} // namespace

LspDiagnostic LspManager::diagnosticFromJson(const QJsonObject &object)
{
    LspDiagnostic d;
    d.absolutePath = text(object, "absolute_path");
    d.relativePath = text(object, "relative_path");
    d.message = text(object, "message");
    d.source = text(object, "source");
    d.severity = number(object, "severity", 1);
    d.line = number(object, "line", 1);
    d.column = number(object, "column", 1);
    d.endLine = number(object, "end_line", d.line);
    d.endColumn = number(object, "end_column", d.column);
    return d;
}

LspLocation LspManager::locationFromJson(const QJsonObject &object)
{
    LspLocation l;
    l.uri = text(object, "uri");
    l.absolutePath = text(object, "absolute_path");
    // A location sent with only its uri still gets a path, which locationsFromJson needs in order
    // to keep it.
    if (l.absolutePath.isEmpty() && !l.uri.isEmpty())
        l.absolutePath = pathFromUri(l.uri);
    l.line = number(object, "line", 1);
    l.column = number(object, "column", 1);
    l.endLine = number(object, "end_line", l.line);
    l.endColumn = number(object, "end_column", l.column);
    return l;
}

QList<LspLocation> LspManager::locationsFromJson(const QJsonArray &array)
{
    QList<LspLocation> out;
    for (const QJsonValue &value : array) {
        const LspLocation location = locationFromJson(value.toObject());
        if (!location.absolutePath.isEmpty())
            out.append(location);
    }
    return out;
}

LspHoverInfo LspManager::hoverFromJson(const QJsonObject &object)
{
    LspHoverInfo hover;
    hover.contents = text(object, "contents");
    const QJsonValue valid = object.value(QLatin1String("valid"));
    // Without a boolean "valid", the hover counts as valid only if its contents hold more than
    // whitespace.
    hover.valid = valid.isBool() ? valid.toBool() : !hover.contents.trimmed().isEmpty();
    return hover;
}

LspDocumentSymbol LspManager::symbolFromJson(const QJsonObject &object)
{
    LspDocumentSymbol s;
    s.name = text(object, "name");
    s.detail = text(object, "detail");
    s.kind = number(object, "kind", 0);
    s.line = number(object, "line", 1);
    s.column = number(object, "column", 1);
    s.endLine = number(object, "end_line", s.line);
    s.endColumn = number(object, "end_column", s.column);
    s.children = symbolsFromJson(object.value(QLatin1String("children")).toArray());
    return s;
}

QList<LspDocumentSymbol> LspManager::symbolsFromJson(const QJsonArray &array)
{
    QList<LspDocumentSymbol> out;
    for (const QJsonValue &value : array) {
        if (out.size() >= MaxSymbolsPerLevel)
            break;
        out.append(symbolFromJson(value.toObject()));
    }
    return out;
}

LspWorkspaceSymbol LspManager::workspaceSymbolFromJson(const QJsonObject &object)
{
    LspWorkspaceSymbol s;
    s.name = text(object, "name");
    s.relativePath = text(object, "path");
    s.kind = number(object, "kind", 0);
    s.line = number(object, "line", 1);
    // The wire form has no column, so the symbol points at the start of its line.
    s.column = 1;
    return s;
}

QList<LspWorkspaceSymbol> LspManager::workspaceSymbolsFromJson(const QJsonArray &array)
{
    QList<LspWorkspaceSymbol> out;
    for (const QJsonValue &value : array)
        out.append(workspaceSymbolFromJson(value.toObject()));
    return out;
}
