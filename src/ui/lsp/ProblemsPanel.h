#pragma once

#include "lsp/LspRecords.h"

#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;

// The Problems tab: one row per diagnostic and the language servers' status line.
class ProblemsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ProblemsPanel(QWidget *parent = nullptr);

    void setDiagnostics(const QList<LspDiagnostic> &diagnostics);
    void setStatusText(const QString &text);
    void focusList();
    void retranslateUi();

signals:
    void openDiagnosticRequested(const QString &path, int line, int column);

private:
    QListWidget *m_list = nullptr;
    QLabel *m_status = nullptr;
    QList<LspDiagnostic> m_diagnostics;
};
