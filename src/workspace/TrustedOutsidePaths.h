#pragma once

#include <QString>

// Files outside every workspace root that the workspace still lets be read: the agent's
// trusted skill files (agent/SkillsProvider::isTrustedSkillPath), a check the application
// object (app/VorlixApp) installs at start-up; a test installs it where it reads such files.
// Uninstalled, no outside file is trusted. Reading is safe from any thread; installing is
// for start-up.
namespace TrustedOutsidePaths {

using Check = bool (*)(const QString &path);
void install(Check check);
bool readable(const QString &path);

} // namespace TrustedOutsidePaths
