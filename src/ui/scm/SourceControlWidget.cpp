#include "ui/scm/SourceControlWidget.h"

#include "ui/workbench/UnavailableNotice.h"

SourceControlWidget::SourceControlWidget(QWidget *parent)
    : QWidget(parent)
{
    qRegisterMetaType<DiffDocument>();
    m_label = addUnavailableNotice(this);
    setFocusPolicy(Qt::StrongFocus);
    retranslateUi();
}

void SourceControlWidget::addChange(const FileChangeRecord &) {}
void SourceControlWidget::onDiffAccept(const QString &) {}
void SourceControlWidget::onDiffReject(const QString &) {}
void SourceControlWidget::onDiffStage(const QString &) {}
void SourceControlWidget::onDiffUnstage(const QString &) {}
void SourceControlWidget::onDiffDiscard(const QString &) {}

void SourceControlWidget::focusPanel()
{
    setFocus(Qt::OtherFocusReason);
}

QString SourceControlWidget::branchLabel() const
{
    return tr("Git unavailable");
}

void SourceControlWidget::retranslateUi()
{
    m_label->setText(tr("Source control is not available yet."));
}
