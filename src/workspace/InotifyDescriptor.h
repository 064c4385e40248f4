#pragma once

#include <functional>

class QObject;
class QSocketNotifier;

// An inotify descriptor (non-blocking, closed on exec) with the notifier that calls
// `readable` on the owner's thread while events wait; both end with this object, the
// notifier first. fd() is -1 when the system gives no descriptor.
class InotifyDescriptor
{
public:
    InotifyDescriptor(QObject *owner, std::function<void()> readable);
    ~InotifyDescriptor();
    InotifyDescriptor(const InotifyDescriptor &) = delete;
    InotifyDescriptor &operator=(const InotifyDescriptor &) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr; // a child of the owner, deleted here
};
