#pragma once

#include <QWidget>

class QLabel;

// The side bar's list of agent conversations. Not built yet: it says so and offers nothing.
class AgentListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit AgentListWidget(QWidget *parent = nullptr);

    void setTabOpen(const QString &id, bool open);
    void setViewingSession(const QString &id);
    void focusList();
    void retranslateUi();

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

private:
    QLabel *m_label = nullptr;
};
