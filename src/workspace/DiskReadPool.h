#pragma once

#include <functional>

// A few threads that join a caller in reading the disk (folder records, file stats), where
// the kernel's per-name lookups dominate and several run side by side. Shared by every
// caller; a caller always takes part itself and never waits for help that has not begun,
// so a busy pool only makes the work slower, never stuck.
class DiskReadPool
{
public:
    DiskReadPool() = delete;

    // How many helpers may join one caller (0 on a single core).
    static int helperCount();
    // Runs `task` on a helper thread once one is free.
    static void start(std::function<void()> task);
    // Calls `work(i)` for every i in [0, count), on this thread and on up to `helpers`
    // helpers (at most helperCount()), and returns once every call has returned.
    static void forEach(int count, int helpers, const std::function<void(int)> &work);
};
