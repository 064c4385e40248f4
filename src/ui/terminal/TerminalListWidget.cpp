#include "ui/terminal/TerminalListWidget.h"

#include "ui/workbench/UnavailableNotice.h"

TerminalListWidget::TerminalListWidget(QWidget *parent)
    : QWidget(parent)
{
    m_label = addUnavailableNotice(this);
    setFocusPolicy(Qt::StrongFocus);
    retranslateUi();
}

void TerminalListWidget::setTabOpen(const QString &, bool) {}
void TerminalListWidget::setViewingSession(const QString &) {}
void TerminalListWidget::setActiveSession(const QString &) {}
void TerminalListWidget::requestKill(const QString &) {}

void TerminalListWidget::focusList()
{
    setFocus(Qt::OtherFocusReason);
}

void TerminalListWidget::retranslateUi()
{
    m_label->setText(tr("Terminals are not available yet."));
}
