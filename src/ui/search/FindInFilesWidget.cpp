#include "ui/search/FindInFilesWidget.h"

#include "ui/workbench/UnavailableNotice.h"

FindInFilesWidget::FindInFilesWidget(QWidget *parent)
    : QWidget(parent)
{
    m_label = addUnavailableNotice(this);
    setFocusPolicy(Qt::StrongFocus);
    retranslateUi();
}

void FindInFilesWidget::focusQuery()
{
    setFocus(Qt::OtherFocusReason);
}

void FindInFilesWidget::retranslateUi()
{
    m_label->setText(tr("Search is not available yet."));
}
