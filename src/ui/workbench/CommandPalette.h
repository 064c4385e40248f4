#pragma once

#include <QDialog>
#include <QPointer>
#include <QList>
#include <QString>

class QKeyEvent;
class QAction;
class QLabel;
class QMenu;
class QLineEdit;
class QListWidget;

// The popup that filters the workbench commands as the user types and runs one. It knows the
// commands only by id, title and hint and announces each through a signal of its own.
class CommandPalette : public QDialog
{
    Q_OBJECT
public:
    struct CommandItem
    {
        QString id;
        QString title;
        QString hint;
    };

    explicit CommandPalette(QWidget *parent = nullptr);

    // In list order, translated now: the palette's own commands, then every entry of the
    // menus it was given that none of them already names.
    QList<CommandItem> allCommands() const;
    // The menu bar's menus; their entries are listed as they read at the time of listing.
    void setMenus(const QList<QMenu *> &menus);
    void rebuildList(const QString &filter);
    void activateCurrent();
    void retranslateUi();
    void openCentered();
    // The size it opens at when the screen has room; fitting a hidden widget starts from it.
    QSize sizeHint() const override;

signals:
    void newWindowRequested();
    void openFolderRequested();
    void openFolderInNewWindowRequested();
    void connectToHostRequested();
    void connectToHostInNewWindowRequested();
    void openRemoteFolderRequested();
    void forwardPortRequested();
    void detectListenPortsRequested();
    void killRemoteHostRequested();
    void openChatRequested();
    void newAgentRequested();
    void hideAgentTabRequested();
    void openSettingsRequested();
    void openWelcomeRequested();
    void toggleBottomRequested();
    void togglePrimaryRequested();
    void newTerminalRequested();
    void focusTerminalRequested();
    void hideTerminalTabRequested();
    void killActiveTerminalRequested();
    void focusChangesRequested();
    void focusSearchRequested();
    void focusProblemsRequested();
    void focusScmRequested();
    void newFileRequested();
    void newFolderRequested();
    void revealActiveFileRequested();
    void collapseExplorerRequested();
    void closeTabRequested();
    void closeOtherTabsRequested();
    void closeAllTabsRequested();
    void reopenClosedTabRequested();
    void splitEditorRightRequested();
    void splitEditorDownRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildUi();

    QLabel *m_caption = nullptr;
    QLineEdit *m_filter = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QList<QPointer<QMenu>> m_menus;
    // What each "menu:<n>" id of the last listing triggers.
    mutable QList<QPointer<QAction>> m_menuActions;
};
