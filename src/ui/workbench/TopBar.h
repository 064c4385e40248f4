#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <span>

class AppSettings;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class ThemeManager;

// The frameless window's title bar: logo, File/Edit/View/Help menus and the window buttons.
// Every user choice leaves as a request signal; the window pushes its state back through
// setters that never emit them.
class TopBar : public QWidget
{
    Q_OBJECT
public:
    // The menus read and change `settings` (theme, recent folders); the logo follows
    // `themes`. Either may be null.
    TopBar(AppSettings *settings, ThemeManager *themes, QWidget *parent = nullptr);

    void setPrimarySideVisible(bool visible);
    void setAuxiliarySideVisible(bool visible);
    void setBottomPanelVisible(bool visible);
    void setStatusBarVisible(bool visible);
    // The data decides whether the entry asks for a restart or for a check.
    void setUpdateActionLabel(const QString &label, bool restartReady);
    void setPinnedTitleActions(bool visible);
    void setCompact(bool compact);
    void setLoggedIn(bool loggedIn, const QString &displayName);
    void setMaximized(bool maximized);
    void retranslateUi();

signals:
    void loginRequested();
    void registerRequested();
    void settingsRequested();
    void chatRequested();
    void openFolderRequested();
    void openFolderInNewWindowRequested();
    void newWindowRequested();
    void connectToHostRequested();
    void connectToHostInNewWindowRequested();
    void openRemoteFolderRequested();
    void openRecentFolderRequested(const QString &uri);
    void saveRequested();
    void closeTabRequested();
    void closeAllTabsRequested();
    void reopenClosedTabRequested();
    void commandPaletteRequested();
    void logoutRequested();
    void aboutRequested();
    void checkForUpdatesRequested();
    void restartToUpdateRequested();
    void statusBarToggled(bool visible);
    void primarySideToggled(bool visible);
    void auxiliarySideToggled(bool visible);
    void bottomPanelToggled(bool visible);
    void minimizeRequested();
    void maximizeRequested();
    void closeRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    enum class Role { Plain, Settings, Chat, SignIn, Register, SignOut, Update, Recent,
                      Appearance, Theme };
    struct Entry;
    static std::span<const Entry> entryTable();

    void buildUi();
    void buildMenu(QMenu *menu, int menuIndex);
    void triggerEntry(const Entry &entry, QAction *action);
    void rebuildRecentMenu();
    void applyThemeChoice();
    void syncThemeActions();
    void refreshLogo();
    void updateAccountEntries();
    void setChecked(QAction *action, bool checked);
    // True when the child, or an ancestor below the bar, takes clicks of its own.
    bool isInteractive(const QWidget *child) const;
    // Calls a slot such as "copy" on the focused widget when it has one, otherwise on the
    // text editor of this window that had focus last.
    void invokeOnFocusWidget(const char *slot);
    void noteFocus(QWidget *now);

    AppSettings *m_settings = nullptr;
    ThemeManager *m_themes = nullptr;
    bool m_loggedIn = false;
    bool m_maximized = false;
    bool m_compact = false;

    QLabel *m_logo = nullptr;
    QMenuBar *m_menuBar = nullptr;
    QWidget *m_windowControls = nullptr;
    QPushButton *m_minimizeButton = nullptr;
    QPushButton *m_maximizeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QList<QMenu *> m_menus;
    QMenu *m_recentMenu = nullptr;
    QMenu *m_appearanceMenu = nullptr;
    QMenu *m_themeMenu = nullptr;
    QActionGroup *m_themeGroup = nullptr;
    // Parallel to the entry table; null for separators.
    QList<QAction *> m_entryActions;
    QList<QAction *> m_appearanceActions;
    QList<QAction *> m_themeActions;
    QAction *m_settingsAction = nullptr;
    QAction *m_chatAction = nullptr;
    QAction *m_signInAction = nullptr;
    QAction *m_registerAction = nullptr;
    QAction *m_signOutAction = nullptr;
    QAction *m_updateAction = nullptr;
    QPointer<QWidget> m_lastEditor;
};
