#include "ui/sessions/AgentListWidget.h"

#include "ui/workbench/UnavailableNotice.h"

AgentListWidget::AgentListWidget(QWidget *parent)
    : QWidget(parent)
{
    m_label = addUnavailableNotice(this);
    setFocusPolicy(Qt::StrongFocus);
    retranslateUi();
}

void AgentListWidget::setTabOpen(const QString &, bool) {}
void AgentListWidget::setViewingSession(const QString &) {}

void AgentListWidget::focusList()
{
    setFocus(Qt::OtherFocusReason);
}

void AgentListWidget::retranslateUi()
{
    m_label->setText(tr("The agent list is not available yet."));
}
