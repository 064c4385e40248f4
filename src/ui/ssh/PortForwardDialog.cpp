/*
 * Collects the three values of one port forward in a modal form: the mode, the remote port and the
 * local port. The mode box drives the rest: each change runs syncModeUi(), which reads mode() and
 * rewrites the hint, the captions and the visibility of the remote port. The accessors read the
 * widgets directly, so they return the current choice at any time, before or after the dialog
 * closes.
 */
#include "ui/ssh/PortForwardDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QLabel *label(const QString &text, const char *objectName, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(objectName));
    return l;
}

} // namespace

PortForwardDialog::PortForwardDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("portForwardDialog"));
    setWindowTitle(tr("Forward a Port"));
    setModal(true);
    setMinimumWidth(440);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    layout->addWidget(label(tr("SSH port forwarding"), "authTitle", this));
    m_hint = label(QString(), "sectionHint", this);
    // The hints hold "<local>" and "<remote>" literally.
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    layout->addWidget(label(tr("Forward type"), "authFieldLabel", this));
    m_mode = new QComboBox(this);
    // Each entry carries its enum value as item data, and mode() reads that data, so entries can
    // be reordered or reworded without changing what is returned.
    m_mode->addItem(tr("Local (−L) — browser on this PC → remote port"),
                    int(SshCommand::ForwardMode::Local));
    m_mode->addItem(tr("Remote (−R) — remote host → port on this PC"),
                    int(SshCommand::ForwardMode::Remote));
    m_mode->addItem(tr("Dynamic SOCKS (−D) — proxy on this PC"), int(SshCommand::ForwardMode::Dynamic));
    layout->addWidget(m_mode);

    m_remoteCaption = label(tr("Remote port"), "authFieldLabel", this);
    layout->addWidget(m_remoteCaption);
    m_remotePort = new QSpinBox(this);
    // Starts at 1, so unlike the local port this one has no value that means "choose for me".
    m_remotePort->setRange(1, 65535);
    m_remotePort->setValue(8080);
    layout->addWidget(m_remotePort);

    m_localCaption = label(tr("Local port"), "authFieldLabel", this);
    layout->addWidget(m_localCaption);
    m_localPort = new QSpinBox(this);
    // 0 is in the range because it stands for an automatic port. A spin box shows its special text
    // in place of its minimum, so the minimum has to stay 0 for "Auto" to appear.
    m_localPort->setRange(0, 65535);
    m_localPort->setValue(0);
    m_localPort->setSpecialValueText(tr("Auto"));
    layout->addWidget(m_localPort);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    row->addWidget(cancel);
    auto *forward = new QPushButton(tr("Forward"), this);
    forward->setObjectName(QStringLiteral("authPrimaryButton"));
    forward->setDefault(true);
    row->addWidget(forward);
    layout->addLayout(row);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(forward, &QPushButton::clicked, this, &QDialog::accept);
    // Connected after the entries are added and the port boxes exist: adding the first entry to an
    // empty combo box changes its index, and syncModeUi() uses the port widgets without null
    // checks. The direct call below then sets the texts for the initial mode.
    connect(m_mode, &QComboBox::currentIndexChanged, this, &PortForwardDialog::syncModeUi);

    syncModeUi();
    m_mode->setFocus();
}

SshCommand::ForwardMode PortForwardDialog::mode() const
{
    if (!m_mode)
        return SshCommand::ForwardMode::Local;
    return static_cast<SshCommand::ForwardMode>(m_mode->currentData().toInt());
}

quint16 PortForwardDialog::remotePort() const
{
    // The spin box range ends at 65535, so the cast to quint16 cannot cut the value.
    return m_remotePort ? quint16(m_remotePort->value()) : 0;
}

quint16 PortForwardDialog::localPort() const
{
    return m_localPort ? quint16(m_localPort->value()) : 0;
}

void PortForwardDialog::syncModeUi()
{
    switch (mode()) {
    case SshCommand::ForwardMode::Dynamic:
        m_hint->setText(tr("Creates a SOCKS proxy on 127.0.0.1:<local>. Point a browser or tool at that port.\n"
                           "This is separate from the Vorlix host Local API tunnel."));
        // Hiding keeps the number: with 8080 entered, remotePort() still returns 8080 here, and
        // the box shows it again when another mode is picked.
        m_remoteCaption->setVisible(false);
        m_remotePort->setVisible(false);
        m_localCaption->setText(tr("Local SOCKS port"));
        break;
    case SshCommand::ForwardMode::Remote:
        m_hint->setText(tr("Remote forward: 127.0.0.1:<remote> on the host reaches 127.0.0.1:<local> on this PC.\n"
                           "Use when a remote process must call a service on your laptop."));
        m_remoteCaption->setVisible(true);
        m_remotePort->setVisible(true);
        m_remoteCaption->setText(tr("Remote listen port"));
        m_localCaption->setText(tr("Local target port"));
        if (m_localPort->value() == 0)
            m_localPort->setSpecialValueText(tr("Required"));
        break;
    default:
        m_hint->setText(tr("Local forward: 127.0.0.1:<local> on this PC → 127.0.0.1:<remote> on the host.\n"
                           "Open http://127.0.0.1:<local> in a browser. This is not Kill Remote Host."));
        m_remoteCaption->setVisible(true);
        m_remotePort->setVisible(true);
        m_remoteCaption->setText(tr("Remote port"));
        m_localCaption->setText(tr("Local port"));
        // Takes back the "Required" text that the remote mode may have put on the value 0.
        m_localPort->setSpecialValueText(tr("Auto"));
        break;
    }
}
