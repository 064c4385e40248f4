// Reading the language servers' answers: hovers, signatures, symbols, completions, locations
// and code actions from their JSON results.

#include "lsp/LspManager.h"

#include "lsp/LspClient.h"

#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

// Converts raw language server results into the manager's records, accepting the several JSON
// shapes the protocol allows for one answer. Each parser checks the outer type first and returns
// an empty record or list when it does not fit, so callers need no error path for odd results.
// Documentation goes through markupToPlain, URIs through pathFromUri and ranges through setRange,
// which moves the server's 0-based positions to 1-based ones. The limits here bound how much of a
// large answer is kept.
constexpr int MaxHoverLength = 4000;
constexpr int MaxCompletionItems = 80;
constexpr int MaxLocations = 200;
constexpr int MaxTopLevelSymbols = 500;
// Applies to the direct children of each symbol, at every depth.
constexpr int MaxChildSymbols = 64;
constexpr int SnippetFormat = 2;

QJsonObject objectAt(const QJsonObject &object, QLatin1String key)
{
    return object.value(key).toObject();
}

QString stringAt(const QJsonObject &object, QLatin1String key)
{
    return object.value(key).toString();
}

// A range's start and end as 1-based record values; a missing member counts as 0.
template<typename Record>
void setRange(Record &record, const QJsonObject &range)
{
    const QJsonObject start = objectAt(range, QLatin1String("start"));
    const QJsonObject end = objectAt(range, QLatin1String("end"));
    record.line = LspPosition::fromServer(start.value(QLatin1String("line")).toInt());
    record.column = LspPosition::fromServer(start.value(QLatin1String("character")).toInt());
    // Decided at compile time, so a record type without end fields can use the same helper.
    if constexpr (requires { record.endLine; }) {
        record.endLine = LspPosition::fromServer(end.value(QLatin1String("line")).toInt());
        record.endColumn = LspPosition::fromServer(end.value(QLatin1String("character")).toInt());
    }
}

QString stripSnippet(QString text)
{
    // Removes a whole placeholder together with its default text, so "foo(${1:arg})$0" becomes
    // "foo()".
    static const QRegularExpression placeholder(QStringLiteral("\\$\\{[^}]*\\}"));
    static const QRegularExpression tabStop(QStringLiteral("\\$\\d+"));
    text.remove(placeholder);
    text.remove(tabStop);
    return text;
}

// An integer member that is present and lies in [0, count), else -1.
int indexIn(const QJsonObject &object, QLatin1String key, qsizetype count)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return -1;
    // A number that is not whole turns into -1 here and is refused like one out of range. With a
    // count of 0 no index is accepted.
    const int index = value.toInt(-1);
    return index >= 0 && index < count ? index : -1;
}

} // namespace

QString LspManager::pathFromUri(const QString &uri)
{
    // The client's rule, except that what is no file URI stays as it came.
    const QString path = LspClient::pathFromUri(uri);
    return path.isEmpty() ? uri : path;
}

// Accepts a plain string, an object holding its text in "value", or an array mixing both. Array
// parts are converted recursively, empty ones are skipped and the rest are separated by a blank
// line: ["a", {"value": "b"}] gives "a", a blank line, then "b". Other types, null among them,
// give an empty string.
QString LspManager::markupToPlain(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return value.toObject().value(QLatin1String("value")).toString();
    if (value.isArray()) {
        QStringList parts;
        for (const QJsonValue &element : value.toArray()) {
            const QString part = markupToPlain(element);
            if (!part.isEmpty())
                parts.append(part);
        }
        return parts.join(QStringLiteral("\n\n"));
    }
    return {};
}

LspHoverInfo LspManager::parseHoverResult(const QJsonValue &result)
{
    LspHoverInfo info;
    if (!result.isObject())
        return info;
    const QString text = markupToPlain(result.toObject().value(QLatin1String("contents")));
    // Whitespace alone counts as no hover, but accepted text keeps its own leading and trailing
    // whitespace.
    if (text.trimmed().isEmpty())
        return info;
    info.contents = text.left(MaxHoverLength);
    info.valid = true;
    return info;
}

LspSignatureHelp LspManager::parseSignatureHelpResult(const QJsonValue &result)
{
    LspSignatureHelp help;
    const QJsonObject object = result.toObject();
    const QJsonArray signatures = object.value(QLatin1String("signatures")).toArray();
    if (!result.isObject() || signatures.isEmpty())
        return help;
    int s = object.value(QLatin1String("activeSignature")).toInt(0);
    // An index outside the list falls back to the first signature: with three signatures, an
    // active index of 5 selects 0.
    if (s < 0 || s >= signatures.size())
        s = 0;
    const QJsonObject sig = signatures.at(s).toObject();
    help.label = stringAt(sig, QLatin1String("label"));
    help.documentation = markupToPlain(sig.value(QLatin1String("documentation")));
    const QJsonArray params = sig.value(QLatin1String("parameters")).toArray();

    // A signature's own active parameter overrides the top-level one.
    int p = indexIn(sig, QLatin1String("activeParameter"), params.size());
    if (p < 0)
        p = indexIn(object, QLatin1String("activeParameter"), params.size());
    // When neither place names a usable index, no parameter is highlighted, though the signature
    // itself is still returned.
    if (p >= 0) {
        const QJsonObject param = params.at(p).toObject();
        const QJsonValue label = param.value(QLatin1String("label"));
        if (label.isString()) {
            // A label may be the parameter's text or a pair of offsets into the signature's label.
            // With "f(int a, int b)" the pair [2, 7] selects "int a"; the end is exclusive.
            help.activeParameter = label.toString();
        } else if (label.isArray() && label.toArray().size() >= 2 && !help.label.isEmpty()) {
            const QJsonArray offsets = label.toArray();
            const int start = offsets.at(0).toInt(0);
            const int end = offsets.at(1).toInt(0);
            // Offsets that are reversed or run past the label leave the active parameter empty.
            if (start >= 0 && start <= end && end <= help.label.size())
                help.activeParameter = help.label.mid(start, end - start);
        }
        const QString doc = markupToPlain(param.value(QLatin1String("documentation")));
        if (!doc.isEmpty()) {
            // The parameter's documentation follows the signature's own on a new line, and stands
            // alone when the signature has none.
            if (!help.documentation.isEmpty())
                help.documentation += QLatin1Char('\n');
            help.documentation += doc;
        }
    }
    help.valid = !help.label.isEmpty();
    return help;
}

QList<LspDocumentSymbol> LspManager::parseDocumentSymbolsResult(const QJsonValue &result)
{
    QList<LspDocumentSymbol> symbols;
    if (!result.isArray())
        return symbols;
    for (const QJsonValue &element : result.toArray()) {
        if (symbols.size() >= MaxTopLevelSymbols)
            break;
        symbols.append(parseDocumentSymbol(element.toObject()));
    }
    return symbols;
}

LspDocumentSymbol LspManager::parseDocumentSymbol(const QJsonObject &symbol)
{
    LspDocumentSymbol out;
    out.name = stringAt(symbol, QLatin1String("name"));
    out.detail = stringAt(symbol, QLatin1String("detail"));
    out.kind = symbol.value(QLatin1String("kind")).toInt(0);
    QJsonObject range = objectAt(symbol, QLatin1String("selectionRange"));
    if (range.isEmpty())
        range = objectAt(symbol, QLatin1String("range"));
    if (range.isEmpty())
        range = objectAt(objectAt(symbol, QLatin1String("location")), QLatin1String("range"));
    setRange(out, range);
    for (const QJsonValue &child : symbol.value(QLatin1String("children")).toArray()) {
        if (out.children.size() >= MaxChildSymbols)
            break;
        out.children.append(parseDocumentSymbol(child.toObject()));
    }
    return out;
}

QList<LspWorkspaceSymbol> LspManager::parseWorkspaceSymbolsResult(const QJsonValue &result) const
{
    QList<LspWorkspaceSymbol> symbols;
    if (!result.isArray())
        return symbols;
    // Without a workspace the root is empty, and the symbols keep only their absolute path.
    const QString root = m_workspace ? m_workspace->root() : QString();
    for (const QJsonValue &element : result.toArray()) {
        const QJsonObject item = element.toObject();
        LspWorkspaceSymbol symbol;
        symbol.name = stringAt(item, QLatin1String("name"));
        if (symbol.name.isEmpty())
            continue;
        symbol.containerName = stringAt(item, QLatin1String("containerName"));
        symbol.kind = item.value(QLatin1String("kind")).toInt(0);
        // When there is no location object, the item itself is read as one, so a "uri" and "range"
        // placed directly on it are still found.
        QJsonObject location = objectAt(item, QLatin1String("location"));
        if (location.isEmpty())
            location = item;
        symbol.absolutePath = pathFromUri(stringAt(location, QLatin1String("uri")));
        // A symbol outside the root, such as one from a system header, stays in the list with its
        // relative path unset.
        if (!root.isEmpty() && filePathInsideRoot(symbol.absolutePath, root))
            symbol.relativePath = fileBackendRelative(root, symbol.absolutePath);
        setRange(symbol, objectAt(location, QLatin1String("range")));
        symbols.append(symbol);
    }
    return symbols;
}

QList<LspCompletionItem> LspManager::parseCompletionResult(const QJsonValue &result)
{
    // The answer is either a bare array or an object with the list in "items"; anything else
    // leaves the list empty.
    QJsonArray items;
    if (result.isArray())
        items = result.toArray();
    else if (result.isObject())
        items = result.toObject().value(QLatin1String("items")).toArray();
    QList<LspCompletionItem> out;
    out.reserve(std::min<qsizetype>(items.size(), MaxCompletionItems));
    for (const QJsonValue &element : items) {
        // Counts the items kept, not those read, so entries without a label do not use up the
        // limit. The server's order is preserved.
        if (out.size() >= MaxCompletionItems)
            break;
        const QJsonObject item = element.toObject();
        LspCompletionItem completion;
        completion.label = stringAt(item, QLatin1String("label"));
        if (completion.label.isEmpty())
            continue;
        // The text to insert is the first non-empty one of insertText, the edit's newText and the
        // label. The label is never empty here, so there is text to insert before snippet markers
        // are removed.
        completion.insertText = stringAt(item, QLatin1String("insertText"));
        if (completion.insertText.isEmpty())
            completion.insertText = stringAt(objectAt(item, QLatin1String("textEdit")), QLatin1String("newText"));
        if (completion.insertText.isEmpty())
            completion.insertText = completion.label;
        // Plain text may hold "$1" of its own (shell, PHP); only snippets carry placeholders.
        if (item.value(QLatin1String("insertTextFormat")).toInt() == SnippetFormat)
            completion.insertText = stripSnippet(completion.insertText);
        completion.detail = stringAt(item, QLatin1String("detail"));
        completion.documentation = markupToPlain(item.value(QLatin1String("documentation")));
        completion.kind = item.value(QLatin1String("kind")).toInt(0);
        // Only the text of the extra edits is kept, joined in order without a separator. Their
        // ranges are not recorded, and edits that are blank or only delete are skipped.
        for (const QJsonValue &edit : item.value(QLatin1String("additionalTextEdits")).toArray()) {
            const QString text = stringAt(edit.toObject(), QLatin1String("newText"));
            if (!text.trimmed().isEmpty())
                completion.additionalText += text;
        }
        out.append(completion);
    }
    return out;
}

QList<LspLocation> LspManager::parseLocationsResult(const QJsonValue &result)
{
    QList<LspLocation> locations;
    // Reads both location forms: one with "uri" and "range", and the link form with "targetUri".
    // For a link the narrower selection range is preferred over the full target range. An element
    // without a URI or a range is dropped.
    const auto add = [&locations](const QJsonObject &element) {
        QString uri = stringAt(element, QLatin1String("uri"));
        QJsonObject range = objectAt(element, QLatin1String("range"));
        if (uri.isEmpty()) {
            uri = stringAt(element, QLatin1String("targetUri"));
            range = objectAt(element, QLatin1String("targetSelectionRange"));
            if (range.isEmpty())
                range = objectAt(element, QLatin1String("targetRange"));
            if (uri.isEmpty())
                return;
        }
        if (range.isEmpty())
            return;
        LspLocation location;
        location.absolutePath = pathFromUri(uri);
        location.uri = uri;
        setRange(location, range);
        if (!location.absolutePath.isEmpty())
            locations.append(location);
    };
    // A single location may arrive as a bare object instead of an array of one.
    if (result.isObject()) {
        add(result.toObject());
    } else if (result.isArray()) {
        for (const QJsonValue &element : result.toArray()) {
            if (locations.size() >= MaxLocations)
                break;
            add(element.toObject());
        }
    }
    return locations;
}

QList<LspCodeAction> LspManager::parseCodeActionsResult(const QJsonValue &result)
{
    QList<LspCodeAction> actions;
    if (!result.isArray())
        return actions;
    for (const QJsonValue &element : result.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject item = element.toObject();
        const QJsonValue command = item.value(QLatin1String("command"));
        LspCodeAction action;
        // A bare command has its identifier as a string in "command", whereas a code action nests
        // an object there. {"title": "Fix", "command": "x.fix"} is taken here; the same object
        // with a "kind" or an "edit" goes on to the code action branch below.
        if (command.isString() && !item.contains(QLatin1String("edit")) && !item.contains(QLatin1String("kind"))) {
            action.title = stringAt(item, QLatin1String("title"));
            action.command = command.toString();
            action.arguments = item.value(QLatin1String("arguments")).toArray();
            action.hasCommand = !action.command.isEmpty();
            if (action.title.isEmpty())
                action.title = action.command;
            if (action.hasCommand)
                actions.append(action);
            continue;
        }
        if (!item.contains(QLatin1String("title")))
            continue;
        action.title = stringAt(item, QLatin1String("title"));
        action.kind = stringAt(item, QLatin1String("kind"));
        const QJsonValue edit = item.value(QLatin1String("edit"));
        if (edit.isObject()) {
            action.edit = edit.toObject();
            // An empty edit object counts as no edit, so it cannot keep an action in the list by
            // itself.
            action.hasEdit = !action.edit.isEmpty();
        }
        if (command.isObject()) {
            action.command = stringAt(command.toObject(), QLatin1String("command"));
            action.arguments = command.toObject().value(QLatin1String("arguments")).toArray();
        } else if (command.isString()) {
            action.command = command.toString();
        }
        action.hasCommand = !action.command.isEmpty();
        // An action with neither an edit nor a command leaves nothing to apply or run, so it is
        // not offered.
        if (!action.hasEdit && !action.hasCommand)
            continue;
        // The title member exists at this point but may be empty; the kind, then a generic text,
        // stands in for it.
        if (action.title.isEmpty())
            action.title = action.kind.isEmpty() ? QStringLiteral("Code Action") : action.kind;
        actions.append(action);
    }
    return actions;
}
