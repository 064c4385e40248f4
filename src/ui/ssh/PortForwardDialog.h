#pragma once

#include "ssh/SshCommand.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QSpinBox;

// Asks for one user port forward: its kind, the remote port and the local port (0 = chosen
// automatically). Checks nothing and starts nothing; the caller reads the values after
// acceptance.
class PortForwardDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PortForwardDialog(QWidget *parent = nullptr);

    SshCommand::ForwardMode mode() const;
    // Also in dynamic mode, where the box is hidden.
    quint16 remotePort() const;
    // 0 stands for an automatically chosen port.
    quint16 localPort() const;

private:
    void syncModeUi();

    QComboBox *m_mode = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_remoteCaption = nullptr;
    QSpinBox *m_remotePort = nullptr;
    QLabel *m_localCaption = nullptr;
    QSpinBox *m_localPort = nullptr;
};
