// The hash of a file's location, over all three of its parts.

#include "workspace/DocumentLocation.h"

#include <QHashFunctions>

size_t qHash(const DocumentLocation &location, size_t seed) noexcept
{
    return qHashMulti(seed, location.host, location.folderUri, location.path);
}
