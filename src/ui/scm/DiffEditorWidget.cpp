#include "ui/scm/DiffEditorWidget.h"

DiffEditorWidget::DiffEditorWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("diffEditor"));
}

void DiffEditorWidget::setDocument(const DiffDocument &doc)
{
    m_document = doc;
}

void DiffEditorWidget::retranslateUi() {}
