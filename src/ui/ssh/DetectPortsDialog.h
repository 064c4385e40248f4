#pragma once

#include <QDialog>
#include <QList>

class QListWidget;

// Lists the ports found listening on the remote host, each with a tick box; the caller
// forwards the ticked ones after acceptance.
class DetectPortsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DetectPortsDialog(const QList<quint16> &ports, QWidget *parent = nullptr);

    // The ticked ports, in list order.
    QList<quint16> selectedPorts() const;

private:
    QListWidget *m_list = nullptr;
};
