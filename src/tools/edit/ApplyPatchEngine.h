#pragma once

#include <QString>

// Applies one apply_patch text ("*** Begin Patch" ... "*** End Patch") to the
// current text of one file. Pure text in, text out: the caller reads and writes.
namespace ApplyPatchEngine {

struct Result
{
    bool ok = false;
    bool created = false;   // Add File on an empty text that added lines
    bool unchanged = false; // parsed fine but held no added or removed line
    bool addFile = false;   // the header was "*** Add File"
    QString path;           // set even when the call fails
    QString newText;        // empty on failure
    QString message;        // failure text for the model
    QString error;          // short failure text
    QString summary;        // success text for the model
};

// Never throws; every failure comes back in the result and applies nothing.
Result apply(const QString &patchText, const QString &currentText);

// Path of the first Add File / Update File header, or empty.
QString extractPath(const QString &text);

// CR LF and lone CR become LF.
QString toLf(const QString &text);

// Replaces every LF of an LF text by `eol` (unchanged for "" and "\n").
QString joinWithEol(const QString &text, const QString &eol);

} // namespace ApplyPatchEngine
