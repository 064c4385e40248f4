#pragma once

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/editor/EditorServices.h"

#include <functional>

class ExplorerFileModel;
class ExplorerFilterProxy;
class ExplorerTreeView;
class FileOperationsService;
class QDropEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
struct FileOpResult;

// The explorer side view: the open workspace as a lazily loaded tree with a name filter,
// hidden files on request and git letters; with no folder open, an empty state with the
// open button and the recent folders. Everything runs on the GUI thread.
class FileExplorerWidget : public QWidget
{
    Q_OBJECT
public:
    enum class CreateKind { File = 0, Folder = 1 };

    explicit FileExplorerWidget(const EditorServices &services, QWidget *parent = nullptr);

    void refreshFromWorkspace();
    void refreshTree();
    void revealPath(const QString &path);
    void focusTree();
    bool treeHasFocus() const;
    void collapseAllFolders();
    void newFile();
    void newFolder();
    void retranslateUi();

signals:
    void openFolderRequested();
    // The stored workspace URI of the chosen item, or its raw entry when that does not parse.
    void openRecentFolderRequested(const QString &path);
    void fileActivated(const QString &absolutePath);
    void attachFileToChatRequested(const QString &absolutePath);
    void openTerminalHereRequested(const QString &directoryPath);

public slots:
    void onDoubleClicked(const QModelIndex &index);
    void onCustomContextMenu(const QPoint &pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using FileOpWork = std::function<FileOpResult()>;
    using FileOpCompletion = std::function<void(const FileOpResult &)>;

    void buildUi();
    bool handleTreeKey(QKeyEvent *event);

    // The view (FileExplorerWidget.cpp).
    // True when the open workspace's file backend reaches a remote host; false without a
    // workspace service or backend.
    bool workspaceIsRemote() const;
    QString workspaceRoot() const;
    QString pathForIndex(const QModelIndex &viewIndex) const;
    QModelIndex viewIndexForPath(const QString &path);
    void selectAndReveal(const QString &path);
    void updateLayoutMode(bool hasFolder);
    void updateFolderChrome();
    QString sshHostDisplay() const;
    void refreshRecent();
    void applyHiddenFilter();

    // File operations (FileExplorerWidgetOps.cpp).
    FileOperationsService *ops() const;
    void runFileOp(const QString &title, FileOpWork work, FileOpCompletion completion = {});
    void showOpError(const QString &title, const QString &message);
    void beginCreate(CreateKind kind);
    void commitCreate();
    void cancelCreate();
    void renameCurrent();
    void deleteSelected(bool permanent);
    void duplicateSelected();
    bool dropOnTree(QDropEvent *event);
    void handleDrop(const QList<QString> &sources, const QString &targetDirectory, bool copy);
    void openExternally(const QString &path);
    void revealInOs(const QString &path);
    void addSelectedToGitignore();

    // Selection, context menu and explorer clipboard (FileExplorerWidgetMenu.cpp).
    QStringList selectedPaths() const;
    QString currentPath() const;
    QString targetDirectory() const;
    void setClipboard(const QList<QString> &paths, bool cut);
    void clearClipboard();
    void copySelected(bool cut);
    void updateClipboardBanner();
    void pasteIntoTarget();
    void copyPathSelected(bool relative);

    EditorServices m_services;

    QLabel *m_title = nullptr;
    QToolButton *m_newFileButton = nullptr;
    QToolButton *m_newFolderButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_collapseButton = nullptr;
    QToolButton *m_hiddenButton = nullptr;

    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyMessage = nullptr;
    QPushButton *m_openButton = nullptr;
    QLabel *m_recentHeading = nullptr;
    QListWidget *m_recentList = nullptr;

    QWidget *m_folderChrome = nullptr;
    QLabel *m_folderName = nullptr;
    QPushButton *m_changeFolderButton = nullptr;

    QWidget *m_filterRow = nullptr;
    QLineEdit *m_filter = nullptr;

    QWidget *m_createBar = nullptr;
    QLabel *m_createPrompt = nullptr;
    QLineEdit *m_createEdit = nullptr;

    ExplorerTreeView *m_tree = nullptr;
    QLabel *m_clipboardBanner = nullptr;

    ExplorerFileModel *m_model = nullptr;
    ExplorerFilterProxy *m_proxy = nullptr;

    QStringList m_clipboardPaths;
    bool m_clipboardCut = false;
    bool m_showHidden = false;
    CreateKind m_createKind = CreateKind::File;
    QString m_createDirectory;
    QString m_pendingRevealPath;
};
