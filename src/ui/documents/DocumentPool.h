#pragma once

class DocumentIo;
class IFileBackend;
class QThreadPool;

// The threads of the workbench's file work: the open documents' loads, saves, disk checks and
// recovery records, and the explorer's folder listings. Apart from the global pool, where a
// stalled job of any service would hold them, and a host's files apart from this machine's: a
// remote request may wait up to its time-out, and no stalled remote read may hold a local save
// or a recovery write. The work waits on the disk or the network, not on a core, so each lane
// keeps a few threads on any machine (one core included).
class DocumentPool
{
public:
    DocumentPool() = delete;

    enum class Lane { Local, Remote };

    static QThreadPool *pool(Lane lane);
    // The lane of a document's origin, of a backend.
    static QThreadPool *poolFor(const DocumentIo &io);
    static QThreadPool *poolFor(const IFileBackend *backend);
    // Waits until no job of either lane runs (tests); false when `msecs` ran out first.
    static bool waitForDone(int msecs);
};
