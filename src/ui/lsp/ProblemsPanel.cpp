#include "ui/lsp/ProblemsPanel.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

ProblemsPanel::ProblemsPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("problemsStatus"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("problemsList"));
    layout->addWidget(m_status);
    layout->addWidget(m_list, 1);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        const int row = m_list->row(item);
        if (row < 0 || row >= m_diagnostics.size())
            return;
        const LspDiagnostic &diagnostic = m_diagnostics.at(row);
        if (!diagnostic.absolutePath.isEmpty())
            emit openDiagnosticRequested(diagnostic.absolutePath, diagnostic.line, diagnostic.column);
    });
}

void ProblemsPanel::setDiagnostics(const QList<LspDiagnostic> &diagnostics)
{
    m_diagnostics = diagnostics;
    m_list->clear();
    for (const LspDiagnostic &diagnostic : diagnostics) {
        const QString file = diagnostic.relativePath.isEmpty() ? diagnostic.absolutePath
                                                               : diagnostic.relativePath;
        m_list->addItem(QStringLiteral("%1  %2:%3  %4")
                            .arg(diagnostic.severity)
                            .arg(file)
                            .arg(diagnostic.line)
                            .arg(diagnostic.message));
    }
}

void ProblemsPanel::setStatusText(const QString &text)
{
    m_status->setText(text);
}

void ProblemsPanel::focusList()
{
    m_list->setFocus(Qt::OtherFocusReason);
}

void ProblemsPanel::retranslateUi()
{
}
