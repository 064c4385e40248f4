#pragma once

#include <QWidget>

// The explorer view over the workspace's files. Not built yet: an empty view whose
// operations do nothing.
class FileExplorerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FileExplorerWidget(QWidget *parent = nullptr);

    void revealPath(const QString &path);
    void focusTree();
    bool treeHasFocus() const;
    void newFile();
    void newFolder();
    void collapseAllFolders();
    void retranslateUi();
    void refreshFromWorkspace();

signals:
    void openFolderRequested();
    void fileActivated(const QString &path);
    void attachFileToChatRequested(const QString &path);
    void openRecentFolderRequested(const QString &path);
    void openTerminalHereRequested(const QString &path);
};
