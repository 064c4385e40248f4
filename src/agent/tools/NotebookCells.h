#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The pure steps of the EditNotebook tool on a notebook's JSON: cell sources as text and
// back, new cells, inserting and editing one cell, and the texts of its refusals. No files,
// no workspace; any thread.
namespace NotebookCells {

// A failed step: HTTP-like status, error code and the message the model reads.
struct Failure
{
    int status = 400;
    QString code;
    QString message;
};

// What a step gives: the changed notebook and the sentence for the model, or a failure.
struct Outcome
{
    std::optional<Failure> failure;
    QJsonObject notebook;
    QString modelText;
};

// The text as notebook files hold it: one element per line, each but the last with its
// "\n"; "" gives [""] and a final "\n" a last empty element.
QJsonArray sourceArray(const QString &text);
// A cell's source as one text: an array's strings joined (non-strings as ""), else the
// value as a string.
QString sourceText(const QJsonValue &source);

// A notebook made from nothing: nbformat 4.5, empty metadata and cells.
QJsonObject emptyNotebook();
// The notebook in the file's bytes; nothing when they are not a JSON object or its "cells"
// is there and not an array (a missing "cells" reads as no cells).
std::optional<QJsonObject> parseNotebook(const QByteArray &bytes);
// Indented with four spaces, keys sorted, a newline at the end.
QByteArray serialise(const QJsonObject &notebook);

// Whether cells of this notebook carry an "id" (nbformat 4.5 and later).
bool wantsCellIds(const QJsonObject &notebook);
// A cell of the kind the language names ("markdown", "raw", else code) holding `text`.
QJsonObject newCell(const QString &language, const QString &text, bool withId);

// Inserts a new cell at `index` (0..count). `target` is the path as the model wrote it.
Outcome insertCell(const QJsonObject &notebook, int index, const QString &language,
                   const QString &oldString, const QString &newString, const QString &target);
// Replaces one occurrence of `oldString` in the source of the cell at `index`, or fills an
// empty cell when `oldString` is empty.
Outcome editCell(const QJsonObject &notebook, int index, const QString &oldString,
                 const QString &newString, const QString &target);

// "%1 is not a valid notebook (expected a JSON object with a cells array)."
QString invalidNotebookMessage(const QString &target);

} // namespace NotebookCells
