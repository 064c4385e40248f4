/*
 * Catches two signals in a handler that writes one byte to a socket pair, and reads it back
 * through a Qt notifier, where ordinary code may run again. The handler can reach only file-level
 * state, so the constructor sets that up first.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

int g_fds[2] = {-1, -1};
// Set by the first signal: the window is already ending, so a further one ends at once.
volatile std::sig_atomic_t g_pending = 0;
std::atomic<bool> g_installed{false};
struct sigaction g_previous[2];

void onTerminationSignal(int number)
{
    const int savedErrno = errno;
    if (g_pending) {
        // Async-signal-safe: back to the default and deliver again.
        ::signal(number, SIG_DFL);
        ::raise(number);
        // The signal is blocked while its own handler runs, so the raised one takes effect only
        // after this returns.
        errno = savedErrno;
        return;
    }
    g_pending = 1;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    bool expected = false;
    if (!g_installed.compare_exchange_strong(expected, true))
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        // Releases the claim, so a later instance can try again.
        g_installed = false;
        return;
    }
    g_pending = 0;
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Last, since a signal may arrive at once and needs the socket and the cleared flag.
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    m_active = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_active)
        return;
    // Before the sockets close, so that no handler writes to a closed descriptor.
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
    g_pending = 0;
    g_installed = false;
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    for (;;) {
        // The socket does not block: once emptied, it gives -1 and ends the loop.
        const ssize_t got = ::read(g_fds[1], bytes, sizeof bytes);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
            emit received(int(bytes[i]));
    }
}
