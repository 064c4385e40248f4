/*
 * Keeps one check for the whole process; readable() copies the pointer once, so its null test and
 * call agree.
 */
#include "workspace/TrustedOutsidePaths.h"

#include "core/InstalledSlot.h"

namespace {

InstalledSlot<TrustedOutsidePaths::Check> g_check;

} // namespace

namespace TrustedOutsidePaths {

void install(Check check)
{
    g_check.install(check);
}

bool readable(const QString &path)
{
    const Check check = g_check.get();
    return check && check(path);
}

} // namespace TrustedOutsidePaths
