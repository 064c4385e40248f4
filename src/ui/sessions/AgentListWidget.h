#pragma once

#include <QColor>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class AgentPreviewPopup;
class AgentSessionService;
class AgentStatusSpinner;
class SessionListRows;
class ThemeManager;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;
struct ConversationRecord;

// The side bar's list of the workspace's agent conversations: newest first under date
// groups, pinned ones first, archived ones behind a toggle, with a filter, a meta line and
// a hover preview. It reads the agent-session service and tells its host through signals
// what the user asked for; the one change it makes itself is pinning.
//
// GUI thread only. Rows and group headers are made once and reused; bursts of service
// signals fold into one synchronisation.
class AgentListWidget : public QWidget
{
    Q_OBJECT
public:
    // The widgets of one conversation's row; all owned by the Qt parent tree.
    struct RowBits
    {
        QWidget *row = nullptr;
        QWidget *accent = nullptr;
        AgentStatusSpinner *spinner = nullptr;
        QLabel *check = nullptr;
        QLabel *title = nullptr;
        QLabel *subtitle = nullptr;
        QLabel *chip = nullptr;
        QLabel *unread = nullptr;
        QToolButton *trailing = nullptr;
    };

    // Rows and the preview are painted in the palette of `theme` (may be null).
    AgentListWidget(AgentSessionService *sessions, const ThemeManager *theme,
                    QWidget *parent = nullptr);

    void setTabOpen(const QString &id, bool open);
    void setViewingSession(const QString &id);
    void focusList();
    void retranslateUi();

    static QColor accentForId(const QString &id, const ThemeManager *theme);
    static QString elideLine(const QString &text, int limit);

    // The row last clicked or reached with the arrow keys.
    QString highlightedId() const { return m_highlightId; }
    // Test only: how many full synchronisations have run.
    int syncCountForTest() const { return m_syncCount; }

    static constexpr int kPreviewDelayMs = 380;
    static constexpr int kSyncDelayMs = 80;
    static constexpr int kSubtitleChars = 42;

signals:
    void newAgentRequested();
    void sessionActivated(const QString &id);
    void sessionHideRequested(const QString &id);
    void sessionArchiveRequested(const QString &id);
    void sessionUnarchiveRequested(const QString &id);
    void sessionStopRequested(const QString &id);
    void sessionDeleteRequested(const QString &id);
    void sessionRenameRequested(const QString &id, const QString &title);
    void sessionDuplicateRequested(const QString &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    // AgentListWidget.cpp: state, synchronisation, order, groups, filter, meta, loading.
    void setActiveSession(const QString &id);
    void setSessionsLoading(bool loading);
    void syncList();
    void scheduleSyncList();
    void reorderRows();
    QStringList orderedVisibleIds() const;
    bool matchesFilter(const ConversationRecord *record) const;
    void updateMeta();
    QString groupHeaderText(int group) const;
    QLabel *ensureGroupHeader(int group);
    void refreshGroupHeaders();
    void refreshRow(const QString &id);
    void moveToPosition(QWidget *widget, int position);

    // AgentListWidgetRows.cpp: rows, chrome, events, keys, menu, dialogs, preview.
    RowBits buildRow(const QString &id);
    void updateRowContent(const QString &id, const ConversationRecord &record);
    void applyRowChrome(const QString &id);
    void removeRow(const QString &id);
    QString rowIdFromWidget(QWidget *widget) const;
    void moveHighlight(int delta);
    void activateHighlighted();
    void showRowMenu(const QString &id, const QPoint &globalPos);
    void startRename(const QString &id);
    void requestDelete(const QString &id);
    void requestStop(const QString &id);
    void onTrailingAction(const QString &id);
    void schedulePreview(const QString &id);
    void showPreviewNow();
    void hidePreview();

    AgentSessionService *m_sessions = nullptr;
    const ThemeManager *m_theme = nullptr;
    QHash<QString, RowBits> m_rows;
    QMap<int, QLabel *> m_groupHeaders;
    QSet<QString> m_openTabs;
    QString m_activeId;
    QString m_viewingId;
    QString m_highlightId;
    QString m_filterText;
    bool m_showArchived = false;
    bool m_sessionsLoading = false;
    // The shown rows in the order the last layout put them, pinned first, archived last.
    QStringList m_layoutOrder;
    int m_syncCount = 0;

    QTimer *m_syncTimer = nullptr;
    AgentPreviewPopup *m_previewPopup = nullptr;
    SessionListRows *m_listRows = nullptr;

    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_newButton = nullptr;
    QLineEdit *m_filter = nullptr;
    QWidget *m_meta = nullptr;
    QLabel *m_metaLabel = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_startButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_host = nullptr;
    QVBoxLayout *m_hostLayout = nullptr;
    QToolButton *m_archivedToggle = nullptr;
};
