/*
 * Builds a modal list with one checkable row per port handed in, then turns the ticks back into
 * port numbers. The constructor fills the list once and stores each number in its row's user data;
 * selectedPorts() later walks the rows and reads that data, not the label. OK and Cancel just set
 * the dialog's result, so no forward is started here, and the choice can be read for as long as
 * the dialog object lives.
 */
#include "ui/ssh/DetectPortsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The development servers most often meant.
bool tickedAtStart(quint16 port)
{
    return port == 8080 || port == 3000 || port == 5173;
}

} // namespace

DetectPortsDialog::DetectPortsDialog(const QList<quint16> &ports, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("detectPortsDialog"));
    setWindowTitle(tr("Listening Ports"));
    setModal(true);
    setMinimumSize(420, 320);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    auto *title = new QLabel(tr("Ports listening on the remote host"), this);
    title->setObjectName(QStringLiteral("authTitle"));
    layout->addWidget(title);
    auto *hint = new QLabel(tr("Forward selected ports to 127.0.0.1 on this computer. SSH (22) and the Vorlix "
                               "host API are omitted."),
                            this);
    hint->setObjectName(QStringLiteral("sectionHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_list = new QListWidget(this);
    for (quint16 port : ports) {
        auto *item = new QListWidgetItem(QString::number(port), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Kept as uint so that selectedPorts() gets it back with toUInt(); its cast to quint16
        // loses nothing, as the value started as one.
        item->setData(Qt::UserRole, uint(port));
        // Unticked rows need the explicit Qt::Unchecked too: an item without any check state is
        // drawn without a box.
        item->setCheckState(tickedAtStart(port) ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(m_list, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(tr("Forward selected"));
    ok->setObjectName(QStringLiteral("authPrimaryButton"));
    // The box has already styled its button; the sheet's rule for the new name needs a new look.
    ok->style()->unpolish(ok);
    ok->style()->polish(ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QList<quint16> DetectPortsDialog::selectedPorts() const
{
    QList<quint16> ports;
    if (!m_list)
        return ports;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem *item = m_list->item(row);
        if (item->checkState() == Qt::Checked)
            ports.append(quint16(item->data(Qt::UserRole).toUInt()));
    }
    // Empty when nothing is ticked, which OK does not prevent.
    return ports;
}
