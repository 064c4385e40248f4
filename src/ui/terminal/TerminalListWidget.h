#pragma once

#include <QWidget>

class QLabel;

// The side bar's list of terminals. Not built yet: it says so and offers nothing.
class TerminalListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalListWidget(QWidget *parent = nullptr);

    void setTabOpen(const QString &id, bool open);
    void setViewingSession(const QString &id);
    void setActiveSession(const QString &id);
    void requestKill(const QString &id);
    void focusList();
    void retranslateUi();

signals:
    void newTerminalRequested();
    void sessionActivated(const QString &id);
    void sessionCloseRequested(const QString &id);
    void sessionHideRequested(const QString &id);
    void sessionRestartRequested(const QString &id);
    void sessionDuplicateRequested(const QString &id);
    void sessionRenameRequested(const QString &id, const QString &title);

private:
    QLabel *m_label = nullptr;
};
