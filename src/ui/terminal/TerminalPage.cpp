#include "ui/terminal/TerminalPage.h"

TerminalPage::TerminalPage(const QString &sessionId, QWidget *parent)
    : QWidget(parent)
    , m_sessionId(sessionId)
{
    setObjectName(QStringLiteral("terminalPage"));
    setFocusPolicy(Qt::StrongFocus);
    // A view syncs its size by default.
    setProperty("resizeSyncEnabled", true);
    retranslateUi();
}

void TerminalPage::focusTerminal()
{
    setFocus(Qt::OtherFocusReason);
}

void TerminalPage::setResizeSyncEnabled(bool enabled)
{
    setProperty("resizeSyncEnabled", enabled);
}

void TerminalPage::retranslateUi() {}
