#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the GUI thread, so the window can end as a
// close does instead of the process dying mid-state. The handler only writes the signal's
// number into a socket pair; a notifier reads it on the owning thread. One instance at a
// time; its destructor puts back the dispositions it found. Only the first signal is
// handed on: a second one (a user pressing Ctrl+C again while the window ends) ends the
// process at once, as the default would.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers are in place (false when the socket pair could not be made, or
    // another instance holds them).
    bool isActive() const { return m_active; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};
