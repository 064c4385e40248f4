#include "ssh/SshCredentialStore.h"

bool SshCredentialStore::hasPassword(const SshHostConfig &)
{
    return false;
}
