/*
 * Shows diagnostics as rows of a list and turns an activated row into a request to open its
 * position. setDiagnostics replaces the rows and stores path, line and column on each item;
 * onActivated reads them back from there, so no separate list has to be kept in step with the
 * rows. A label above the list carries the text for the time before the first list and for an
 * empty one.
 */
#include "ui/lsp/ProblemsPanel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLineRole = Qt::UserRole + 1;
constexpr int kColumnRole = Qt::UserRole + 2;
constexpr int kMessageCap = 160;

} // namespace

ProblemsPanel::ProblemsPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("problemsPanel"));
    // retranslateUi writes to m_empty, which is null until buildUi has run, so this order is
    // fixed.
    buildUi();
    retranslateUi();
}

void ProblemsPanel::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 6, 8, 4);
    headerLayout->setSpacing(8);
    m_status = new QLabel(header);
    m_status->setObjectName(QStringLiteral("mutedLabel"));
    m_status->setWordWrap(true);
    headerLayout->addWidget(m_status, 1);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("mutedLabel"));
    m_empty->setWordWrap(true);
    m_empty->setMargin(8);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("problemsList"));
    m_list->setUniformItemSizes(true);

    layout->addWidget(header, 0);
    layout->addWidget(m_empty, 0);
    layout->addWidget(m_list, 1);

    connect(m_list, &QListWidget::itemActivated, this, &ProblemsPanel::onActivated);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &ProblemsPanel::onActivated);
}

void ProblemsPanel::setDiagnostics(const QList<LspDiagnostic> &diagnostics)
{
    m_list->clear();
    // Set for an empty list too and not reset afterwards, so from the first call on retranslateUi
    // leaves the label's text alone.
    m_listed = true;
    if (diagnostics.isEmpty()) {
        m_empty->setText(tr("No problems reported for open files."));
        m_empty->show();
        return;
    }
    m_empty->hide();
    for (const LspDiagnostic &diagnostic : diagnostics) {
        const QString file = diagnostic.relativePath.isEmpty()
                                 ? QFileInfo(diagnostic.absolutePath).fileName()
                                 : diagnostic.relativePath;
        // simplified() turns line breaks and runs of spaces into single spaces, which keeps a row
        // to one line as the uniform item sizes require. A 400-character message shows its first
        // 160 characters here and the tooltip holds the whole.
        const QString message = diagnostic.message.simplified().left(kMessageCap);
        // The message is filled in last, so a sequence such as %1 inside it stays as written.
        auto *item = new QListWidgetItem(QStringLiteral("%1  %2:%3  %4")
                                             .arg(lspSeverityWord(diagnostic.severity), file)
                                             .arg(diagnostic.line)
                                             .arg(message));
        item->setData(kPathRole, diagnostic.absolutePath);
        item->setData(kLineRole, diagnostic.line);
        item->setData(kColumnRole, diagnostic.column);
        item->setToolTip(diagnostic.message);
        m_list->addItem(item);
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
    // Only the text before the first list follows the language; a list's own text waits
    // for the next list.
    if (!m_listed)
        m_empty->setText(tr("No diagnostics yet."));
}

void ProblemsPanel::onActivated(QListWidgetItem *activated)
{
    // The row the signal names; a press has made it current in every real activation.
    const QListWidgetItem *item = activated ? activated : m_list->currentItem();
    if (!item)
        return;
    const QString path = item->data(kPathRole).toString();
    const int line = item->data(kLineRole).toInt();
    const int column = item->data(kColumnRole).toInt();
    // A diagnostic without an absolute path still has its row, but activating it emits nothing.
    if (!path.isEmpty())
        emit openDiagnosticRequested(path, line, column);
}
