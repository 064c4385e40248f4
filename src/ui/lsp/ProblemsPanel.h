#pragma once

#include "lsp/LspRecords.h"

#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;

// The Problems tab: the language servers' status line, an empty-state text and one row per
// diagnostic in the order given. Holds no diagnostics of its own and talks to no service;
// the bottom panel feeds it. GUI thread only.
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
    // Absolute path, 1-based line and column.
    void openDiagnosticRequested(const QString &path, int line, int column);

private slots:
    void onActivated(QListWidgetItem *activated);

private:
    void buildUi();

    QLabel *m_status = nullptr;
    QLabel *m_empty = nullptr;
    QListWidget *m_list = nullptr;
    bool m_listed = false;
};
