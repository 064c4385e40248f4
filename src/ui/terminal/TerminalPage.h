#pragma once

#include <QString>
#include <QWidget>

// The editor-area page of one terminal session, by id. It owns no session. For now an empty
// page: the terminal view, its status bar and exit overlay come with the terminal views.
class TerminalPage : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalPage(const QString &sessionId, QWidget *parent = nullptr);

    QString sessionId() const { return m_sessionId; }
    void focusTerminal();
    // Whether the view's size is forwarded to the session; kept in the dynamic property
    // "resizeSyncEnabled" until there is a view to pass it to.
    void setResizeSyncEnabled(bool enabled);
    void retranslateUi();

private:
    const QString m_sessionId;
};
