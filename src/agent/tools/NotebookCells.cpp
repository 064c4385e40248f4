/*
 * Works on a notebook as a JSON value: parse it, change one cell, and write it back as bytes. The
 * usual path is parseNotebook or emptyNotebook, then insertCell or editCell, then serialise. The
 * two edit steps validate first and work on copies, so a refusal leaves the caller's notebook as
 * it was and comes back as an Outcome with its failure set. Sources are joined into one text for
 * editing and split into lines again for storage.
 */
#include "agent/tools/NotebookCells.h"

#include "tools/edit/StrReplaceEngine.h"

#include <QJsonDocument>
#include <QStringList>
#include <QUuid>

namespace NotebookCells {

namespace {

Outcome fail(int status, const QString &code, const QString &message)
{
    Outcome out;
    out.failure = Failure{status, code, message};
    return out;
}

Outcome outOfRange(int index, int count)
{
    return fail(400, QStringLiteral("invalid_cell"),
                QStringLiteral("Cell index %1 is out of range. The notebook has %2 cells "
                               "(indices 0-%3).")
                    .arg(index)
                    .arg(count)
                    .arg(count - 1));
}

Outcome withCells(QJsonObject notebook, const QJsonArray &cells, const QString &modelText)
{
    // The notebook is a by-value copy, so the caller's object does not change. The insert replaces
    // "cells" or creates it, and the other top-level keys stay.
    notebook.insert(QStringLiteral("cells"), cells);
    Outcome out;
    out.notebook = notebook;
    out.modelText = modelText;
    return out;
}

} // namespace

QJsonArray sourceArray(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('\n'));
    QJsonArray out;
    // split() drops the separators, so each part that has a successor gets its newline back.
    // "a\nb\n" becomes ["a\n", "b\n", ""], which sourceText joins to the same text again.
    for (qsizetype i = 0; i < parts.size(); ++i)
        out.append(i + 1 < parts.size() ? parts.at(i) + QLatin1Char('\n') : parts.at(i));
    return out;
}

QString sourceText(const QJsonValue &source)
{
    if (!source.isArray())
        return source.toString();
    QString text;
    for (const QJsonValue &part : source.toArray())
        text += part.toString();
    return text;
}

QJsonObject emptyNotebook()
{
    return {{QStringLiteral("nbformat"), 4},
            {QStringLiteral("nbformat_minor"), 5},
            {QStringLiteral("metadata"), QJsonObject()},
            {QStringLiteral("cells"), QJsonArray()}};
}

std::optional<QJsonObject> parseNotebook(const QByteArray &bytes)
{
    // Malformed bytes give a null document, so the isObject() test refuses syntax errors as well
    // as a top-level array.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject notebook = document.object();
    const QJsonValue cells = notebook.value(QLatin1String("cells"));
    // An explicit null is neither undefined nor an array, so "cells": null is refused while a
    // missing key passes.
    if (!cells.isUndefined() && !cells.isArray())
        return std::nullopt;
    return notebook;
}

QByteArray serialise(const QJsonObject &notebook)
{
    return QJsonDocument(notebook).toJson(QJsonDocument::Indented);
}

bool wantsCellIds(const QJsonObject &notebook)
{
    // toInt() gives 0 for a missing or non-numeric value, so a notebook without version numbers
    // gets no ids. 4.4 says no; 4.5 and 5.0 say yes.
    const int major = notebook.value(QLatin1String("nbformat")).toInt();
    const int minor = notebook.value(QLatin1String("nbformat_minor")).toInt();
    return major > 4 || (major == 4 && minor > 4);
}

QJsonObject newCell(const QString &language, const QString &text, bool withId)
{
    // The match is exact: "python" gives a code cell, and so does "Markdown" with a capital. The
    // language itself is not stored in the cell.
    QString type = QStringLiteral("code");
    if (language == QLatin1String("markdown") || language == QLatin1String("raw"))
        type = language;
    QJsonObject cell{{QStringLiteral("cell_type"), type},
                     {QStringLiteral("metadata"), QJsonObject()},
                     {QStringLiteral("source"), sourceArray(text)}};
    // Id128 prints the UUID without braces or hyphens, so the first eight characters are all hex
    // digits.
    if (withId)
        cell.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::Id128).left(8));
    // The notebook format requires these two keys on code cells and does not allow them on the
    // other kinds; a null count stands for a cell that has not been run.
    if (type == QLatin1String("code")) {
        cell.insert(QStringLiteral("outputs"), QJsonArray());
        cell.insert(QStringLiteral("execution_count"), QJsonValue(QJsonValue::Null));
    }
    return cell;
}

Outcome insertCell(const QJsonObject &notebook, int index, const QString &language,
                   const QString &oldString, const QString &newString, const QString &target)
{
    if (!oldString.isEmpty())
        return fail(400, QStringLiteral("invalid_input"),
                    QStringLiteral("old_string must be empty when is_new_cell is true"));
    QJsonArray cells = notebook.value(QLatin1String("cells")).toArray();
    // An index equal to the count is valid and appends: with three cells, 3 adds a fourth and 4 is
    // refused. A missing "cells" reads as an empty array, so index 0 works there.
    if (index < 0 || index > cells.size())
        return outOfRange(index, int(cells.size()));
    cells.insert(index, newCell(language, newString, wantsCellIds(notebook)));
    // The three-argument arg() fills all places in one pass, so a "%1" inside the path is not
    // taken for a placeholder.
    return withCells(notebook, cells,
                     QStringLiteral("A new %1 cell was created at index %2 in notebook %3.")
                         .arg(language, QString::number(index), target));
}

Outcome editCell(const QJsonObject &notebook, int index, const QString &oldString,
                 const QString &newString, const QString &target)
{
    QJsonArray cells = notebook.value(QLatin1String("cells")).toArray();
    // Stricter than insertCell, because the cell must already exist.
    if (index < 0 || index >= cells.size())
        return outOfRange(index, int(cells.size()));
    // A copy, which has to be put back into the array after the edit. An entry that is not an
    // object turns into an empty one and fails the source check.
    QJsonObject cell = cells.at(index).toObject();
    if (!cell.contains(QLatin1String("source")))
        return fail(400, QStringLiteral("invalid_cell"),
                    QStringLiteral("Cell at index %1 does not have a valid source field").arg(index));
    const QString source = sourceText(cell.value(QLatin1String("source")));
    QString edited;
    // An empty search text names no place to edit, so it is accepted only where there is nothing
    // to overwrite.
    if (oldString.isEmpty()) {
        if (!source.isEmpty())
            return fail(400, QStringLiteral("invalid_input"),
                        QStringLiteral("old_string is empty but the cell has existing content. "
                                       "Provide the content to replace in old_string."));
        edited = newString;
    } else {
        using Status = StrReplaceEngine::Outcome::Status;
        // The engine sees the joined text, so oldString may span lines that the file stores as
        // separate strings.
        const StrReplaceEngine::Outcome replaced =
            StrReplaceEngine::apply(source, oldString, newString, false);
        // Each status but Applied returns here, before the cell is touched, and passes on the
        // engine's own message. Text not found is 404, the two conflicts are 409, and whatever
        // else the engine reports is 400.
        switch (replaced.status) {
        case Status::Applied:
            edited = replaced.content;
            break;
        case Status::NotFound:
            return fail(404, QStringLiteral("text_not_found"), replaced.message);
        case Status::MultipleMatches:
            return fail(409, QStringLiteral("multiple_matches"), replaced.message);
        case Status::AlreadyApplied:
            return fail(409, QStringLiteral("already_applied"), replaced.message);
        default:
            return fail(400, QStringLiteral("invalid_input"), replaced.message);
        }
    }
    // The source is stored as a line array even if it was a single string before. The cell's other
    // keys, its id and outputs among them, stay as they were.
    cell.insert(QStringLiteral("source"), sourceArray(edited));
    cells.replace(index, cell);
    return withCells(notebook, cells,
                     QStringLiteral("The notebook cell at index %1 in %2 has been updated.")
                         .arg(QString::number(index), target));
}

QString invalidNotebookMessage(const QString &target)
{
    return QStringLiteral("%1 is not a valid notebook (expected a JSON object with a cells array).")
        .arg(target);
}

} // namespace NotebookCells
