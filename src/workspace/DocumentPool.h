#pragma once

class DocumentIo;
class QThreadPool;

// The threads of the open documents' file work: loads, saves, disk checks and the recovery
// records. Apart from the global pool, where a stalled job of any service would hold them,
// and a host's files apart from this machine's: a remote request may wait up to its time-out,
// and no stalled remote read may hold a local save or a recovery write. The work waits on
// the disk or the network, not on a core, so each lane keeps a few threads on any machine.
class DocumentPool
{
public:
    DocumentPool() = delete;

    enum class Lane { Local, Remote };

    static QThreadPool *pool(Lane lane);
    // The lane of a document's origin.
    static QThreadPool *poolFor(const DocumentIo &io);
    // Waits until no job of either lane runs (tests); false when `msecs` ran out first.
    static bool waitForDone(int msecs);
};
