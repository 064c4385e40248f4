#include "workspace/TrustedOutsidePaths.h"

#include <atomic>

namespace {

std::atomic<TrustedOutsidePaths::Check> g_check{nullptr};

} // namespace

namespace TrustedOutsidePaths {

void install(Check check)
{
    g_check.store(check);
}

bool readable(const QString &path)
{
    const Check check = g_check.load();
    return check && check(path);
}

} // namespace TrustedOutsidePaths
