#pragma once

#include "lsp/LspRecords.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class ProblemsPanel;
class QPlainTextEdit;
class QTabWidget;
class QTimer;
class QToolButton;

// The tabbed panel under the editor: Problems and three consoles that take lines in
// batches, at most one per 50 ms, counting the lines of tabs nobody is looking at. Its tabs
// are built when it is first shown (or by ensureBuilt()); until then lines, counts,
// diagnostics and the chosen tab are kept and handed to them then.
class BottomPanel : public QWidget
{
    Q_OBJECT
public:
    enum TabIndex { Problems = 0, Output = 1, Logs = 2, Remote = 3 };

    explicit BottomPanel(QWidget *parent = nullptr);

    void appendOutput(const QString &line);
    void appendLog(const QString &line);
    void appendRemote(const QString &line);
    void setProblems(const QList<LspDiagnostic> &diagnostics);
    void setProblemsStatus(const QString &text);
    void showProblems();
    void focusProblems();
    void showRemote();
    void notifyPanelShown();
    int unreadCount() const;
    // The unread lines meant for the user: Output (where errors are echoed too) and Remote
    // SSH. The Logs tab's diagnostics count on their own tab only.
    int attentionCount() const;
    void retranslateUi();
    // Builds the tabs now; showing the panel does it too.
    void ensureBuilt();
    bool isBuilt() const { return m_tabs != nullptr; }
    void setVisible(bool visible) override;

signals:
    void closeRequested();
    void openDiagnosticRequested(const QString &path, int line, int column);
    void unreadChanged(int total);

private:
    struct Console
    {
        QPlainTextEdit *edit = nullptr;
        int maximumBlocks = 0;
        QStringList pending;
        int unread = 0;
        TabIndex tab = Output;
    };

    void queueLine(Console &console, const QString &line);
    void flush();
    void appendPending(Console &console);
    void clearUnread(int tab);
    void showTab(int tab);
    void updateTitles();
    bool isViewed(TabIndex tab) const;
    Console *consoleFor(int tab);

    QTabWidget *m_tabs = nullptr;
    ProblemsPanel *m_problems = nullptr;
    QToolButton *m_closeButton = nullptr;
    QTimer *m_flushTimer = nullptr;
    // What the tabs take once built.
    int m_currentTab = Problems;
    QList<LspDiagnostic> m_diagnostics;
    QString m_problemsStatus;
    bool m_diagnosticsSet = false;
    bool m_problemsStatusSet = false;
    Console m_output;
    Console m_logs;
    Console m_remote;
};
