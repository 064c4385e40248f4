#include "git/GitAuthRequest.h"

namespace {

const int kRegistered = qRegisterMetaType<GitAuthRequest>();

} // namespace
