#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QColor;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;
class SessionListRows;
class TerminalPreviewPopup;
class TerminalSession;
class TerminalSessionService;
class ThemeManager;

// The side panel's list of the workspace's terminals: one row per session of the terminal
// service, with its state, chips, unread mark and a kill button, a filter, a summary and a
// hover preview. It keeps its own per-session flags (pinned, tab open, unread, viewing,
// active, highlighted), none of them stored. It acts on a session only through questions
// and the clipboard; everything else goes out as a signal the main window carries out.
// Rows are built once per session and moved, never rebuilt; their state is drawn only
// through object names the theme styles.
class TerminalListWidget : public QWidget
{
    Q_OBJECT
public:
    struct RowBits
    {
        QWidget *row = nullptr;
        QWidget *accent = nullptr;
        QLabel *statusDot = nullptr;
        QLabel *title = nullptr;
        QLabel *subtitle = nullptr;
        QLabel *chip = nullptr;
        QLabel *unreadBadge = nullptr;
        QToolButton *closeButton = nullptr;
    };

    // Which sessions have a tab, and the one whose tab is shown: the editor area knows,
    // also for tabs opened before this list was made.
    using HasTabQuery = std::function<bool(const QString &id)>;
    using ViewingQuery = std::function<QString()>;

    // Rows and the preview are painted in the palette of `theme` (may be null).
    TerminalListWidget(TerminalSessionService *terminals, const ThemeManager *theme,
                       QWidget *parent = nullptr);

    void setTabQueries(HasTabQuery hasTab, ViewingQuery viewing);

    void syncList();
    void refreshRow(const QString &id);
    void setTabOpen(const QString &id, bool open);
    void setViewingSession(const QString &id);
    void setActiveSession(const QString &id);
    void requestKill(const QString &id);
    void startRename(const QString &id);
    void copyOutput(const QString &id);
    void clearExited();
    void togglePin(const QString &id);
    void showRowMenu(const QString &id, const QPoint &globalPos);
    void activateHighlighted();
    void moveHighlight(int delta);
    void schedulePreview(const QString &id, QWidget *anchor);
    void showPreviewNow();
    void hidePreview();
    void focusList();
    void retranslateUi();

    QStringList orderedVisibleIds() const;
    QString activeId() const { return m_activeId; }
    QString highlightedId() const { return m_highlightedId; }
    QString previewId() const;
    TerminalPreviewPopup *previewPopup() const { return m_preview; }
    // How many times a row's content was refreshed; output floods are coalesced, and this
    // shows by how much.
    int rowRefreshCount() const { return m_rowRefreshes; }

    static QString elideLine(const QString &text, int maxChars);

signals:
    void newTerminalRequested();
    void sessionActivated(const QString &id);
    void sessionCloseRequested(const QString &id);
    void sessionHideRequested(const QString &id);
    void sessionRestartRequested(const QString &id);
    void sessionDuplicateRequested(const QString &id);
    void sessionRenameRequested(const QString &id, const QString &title);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    RowBits buildRow(const QString &id);
    void updateRowContent(const QString &id, TerminalSession *session);
    void applyRowChrome(const QString &id);
    void updateMeta();
    void reorderRows();
    bool matchesFilter(TerminalSession *session) const;
    QColor accentForId(const QString &id) const;
    void removeRow(const QString &id);
    QString rowIdFromWidget(QWidget *widget) const;
    void onSessionOutput(const QString &id);
    void flushDirtyRows();

    TerminalSessionService *m_terminals = nullptr;
    const ThemeManager *m_theme = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_newButton = nullptr;
    QLineEdit *m_filter = nullptr;
    QWidget *m_meta = nullptr;
    QLabel *m_metaLabel = nullptr;
    QPushButton *m_clearExitedButton = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyText = nullptr;
    QPushButton *m_emptyNewButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rowHost = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    TerminalPreviewPopup *m_preview = nullptr;
    SessionListRows *m_listRows = nullptr;
    // Output notifications arrive once per screen update; rows they touch are refreshed
    // together at most every 100 ms.
    QTimer *m_dirtyTimer = nullptr;

    HasTabQuery m_hasTab;
    QHash<QString, RowBits> m_rows;
    QSet<QString> m_tabOpenIds;
    QSet<QString> m_unreadIds;
    QSet<QString> m_pinnedIds;
    QSet<QString> m_dirtyIds;
    QString m_activeId;
    QString m_viewingId;
    QString m_highlightedId;
    QString m_filterText;
    int m_rowRefreshes = 0;
};
