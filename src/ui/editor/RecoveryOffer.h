#pragma once

#include "ui/documents/UnsavedEditsRecovery.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class EditorArea;
class QWidget;
class WorkspaceService;

// Offers back the unsaved text a process that ended kept in recovery records, when the folder
// the records name is the one open, and restores it into that folder's documents as unsaved
// edits. Of several records of one file the newest counts, whole (text, base, origin, host). An
// edit is offered only for the origin it names (the same host and folder) and only for a file
// inside that folder (any file of this machine when no folder is open, named by its full
// path). Edits it does not offer stay kept for their own folder. On the GUI thread.
class RecoveryOffer : public QObject
{
    Q_OBJECT
public:
    // `window` parents the questions; `area` opens the files; `workspace` tells which folder
    // is open.
    RecoveryOffer(QWidget *window, EditorArea *area, WorkspaceService *workspace, QObject *parent);

    // Looks for the records of the workspace open now, once per workspace and process.
    void offer();
    // The process is ending: records found from now on are given back untouched.
    void setEnding(bool ending) { m_ending = ending; }

    // Paths as a question lists them: below `root` relative to it, others whole, at most a
    // screenful and the rest counted.
    static QString listedPaths(const QStringList &paths, const QString &root);

private:
    struct Workspace
    {
        QString uri;
        QString host;
        QStringList roots;
    };
    Workspace current() const;
    static bool offers(const UnsavedEditsRecovery::Edit &edit, const Workspace &workspace);
    void ask(QList<UnsavedEditsRecovery::Record> records, const Workspace &workspace);
    void restore(const QList<UnsavedEditsRecovery::Edit> &edits, const QList<UnsavedEditsRecovery::Record> &records,
                 const QList<UnsavedEditsRecovery::Edit> &kept, const Workspace &workspace);

    QPointer<QWidget> m_window;
    QPointer<EditorArea> m_area;
    QPointer<WorkspaceService> m_workspace;
    bool m_ending = false;
    // Workspaces (by URI, "" for none) whose records were looked for.
    QSet<QString> m_offered;
};
