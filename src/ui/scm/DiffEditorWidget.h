#pragma once

#include "ui/scm/DiffDocument.h"
#include "ui/scm/ScmServices.h"

#include <QWidget>

class DiffHighlighter;
class GitService;
struct GitSnapshot;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class WorkspaceService;

// The editor area's page of one diff: the document's kind, path, line counts and the actions
// that fit its kind above a read-only, coloured view of the unified diff. It does no file or
// git work itself: each button emits the document's id or path. GUI thread only.
class DiffEditorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DiffEditorWidget(const ScmServices &services, QWidget *parent = nullptr);
    ~DiffEditorWidget() override;

    void setDocument(const DiffDocument &document);
    const DiffDocument &document() const { return m_document; }
    void retranslateUi();

    // A git diff follows the repository: while its file is listed, each snapshot reads the
    // diff again, so the page shows (and its buttons act on) what git shows now; once it is no
    // longer listed (committed, staged, discarded) the page says so and offers no git action
    // until the file changes again. Agent diffs are left as they are.
    void followSnapshot(const GitSnapshot &snapshot);
    bool changeGone() const { return m_gone; }
    static bool changeListed(const DiffDocument &document, const GitSnapshot &snapshot);

signals:
    void acceptRequested(const QString &id);
    void rejectRequested(const QString &id);
    void openFileRequested(const QString &absolutePath);
    void stageRequested(const QString &absolutePath);
    void unstageRequested(const QString &absolutePath);
    void discardRequested(const QString &absolutePath);

private:
    void buildUi();
    void refreshChrome();
    void refreshClipStub();

    // Null without git or an open folder: the page then only shows what it was given.
    GitService *m_git = nullptr;
    // The theme the diff is coloured in (dark without one).
    ThemeManager *m_theme = nullptr;
    WorkspaceService *m_workspace = nullptr;
    DiffDocument m_document;
    QLabel *m_kindPill = nullptr;
    QLabel *m_pathLabel = nullptr;
    QLabel *m_countsLabel = nullptr;
    QPushButton *m_acceptButton = nullptr;
    QPushButton *m_rejectButton = nullptr;
    QPushButton *m_openFileButton = nullptr;
    QPushButton *m_stageButton = nullptr;
    QPushButton *m_unstageButton = nullptr;
    QPushButton *m_discardButton = nullptr;
    QPlainTextEdit *m_view = nullptr;
    QLabel *m_clipStub = nullptr;
    QLabel *m_goneNotice = nullptr;
    bool m_gone = false;
    // Counts the reads of the diff; an answer of an older one is dropped.
    quint64 m_readSeq = 0;
    DiffHighlighter *m_highlighter = nullptr;
    // The first hunk header of the shown text, found once per document.
    QString m_hunkLine;
};
