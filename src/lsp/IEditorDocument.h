#pragma once

#include <QList>
#include <QString>

// One range of a text replaced, as offsets into the text as it stands when this replacement
// comes to be applied (the replacements of one edit are applied in their list order).
struct LspTextReplacement
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
};

// An editor's buffer of one file, as the workspace-edit applier sees it. A file an editor
// holds gets a language server's edits in that buffer, unsaved, never on the disk under it:
// the server computed them against the buffer's text, not the file's. Used on the
// manager's thread only.
class IEditorDocument
{
public:
    virtual ~IEditorDocument() = default;
    virtual QString editorDocumentPath() const = 0;
    // False while the buffer holds no editable text (loading, or a file it cannot show).
    virtual bool editorDocumentText(QString *text) const = 0;
    // Whether the buffer holds edits not yet saved.
    virtual bool editorDocumentModified() const = 0;
    // Applies the replacements in order as one undo step and marks the buffer unsaved.
    virtual void applyEditorReplacements(const QList<LspTextReplacement> &replacements) = 0;
};
