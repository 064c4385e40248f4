#pragma once

#include "workspace/FileChangeRecord.h"

#include <QString>

class EventBus;
class PendingWritesStore;
class WorkspaceService;

// Keeps or undoes one agent change. Both run on the caller's thread and block for the
// backend's work. A change is applied or reverted only while the file still holds what the
// change expects, so edits made after it are never overwritten. On failure `error` gets an
// English message and `errorCode` a snake_case code; either may be null.
class AgentChangeReview
{
public:
    AgentChangeReview() = delete;

    // Where accept and reject find the open workspace, the staged writes and the bus. The
    // application object (app/VorlixApp) installs its own at start-up and removes them when
    // it goes; while none are installed both refuse with "unavailable". Any thread.
    struct Services
    {
        WorkspaceService *workspace = nullptr;
        PendingWritesStore *pendingWrites = nullptr;
        EventBus *bus = nullptr;
    };
    static void installServices(const Services &services);
    static void removeServices();
    // What is installed now; all null while nothing is.
    static Services installedServices();

    // Puts a staged change on disk; true when it is on disk afterwards.
    static bool accept(const FileChangeRecord &record, QString *error = nullptr,
                       QString *errorCode = nullptr);
    // The same through the given services. With `force` the staged text is written even
    // when the file no longer holds what the change was computed from (code "file_changed"
    // otherwise).
    static bool accept(const Services &services, const FileChangeRecord &record, bool force,
                       QString *error = nullptr, QString *errorCode = nullptr);
    // Drops a staged change, or restores the old content of a written one; true when the
    // change is gone afterwards.
    static bool reject(const FileChangeRecord &record, QString *error = nullptr,
                       QString *errorCode = nullptr);
};
