/*
 * Opens an inotify descriptor and has Qt's event loop run a callback when it becomes readable.
 */
#include "workspace/InotifyDescriptor.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

InotifyDescriptor::InotifyDescriptor(QObject *owner, std::function<void()> readable)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, owner);
    QObject::connect(m_notifier, &QSocketNotifier::activated, owner, std::move(readable));
}

InotifyDescriptor::~InotifyDescriptor()
{
    // Goes before the close, or it would still watch a closed number.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}
