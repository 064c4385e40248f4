#pragma once

class QThreadPool;

// The threads of requests that may wait on a host or the network: a remote backend's watch
// and event polls, a remote folder's open and close, a tunnel's probes, the language servers'
// and git's requests to a host, and any other work through a remote backend. Such a request
// may wait up to its time-out (seconds), so it never runs on the global pool, where it would
// hold what the user waits for (see AsyncWork.h). The threads wait on sockets, not on a core:
// the pool keeps enough of them on any machine that one stalled host does not starve the rest.
class HostRequestPool
{
public:
    HostRequestPool() = delete;

    static constexpr int kThreads = 16;

    static QThreadPool *pool();
    // The host pool when the work may reach a host, else the global pool.
    static QThreadPool *poolFor(bool reachesHost);
};
