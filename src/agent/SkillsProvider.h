#pragma once

#include <QString>

// Skills read from project and user folders. For now only the rule that tells whether a
// path is a skill file.
class SkillsProvider
{
public:
    // True for an existing, absolute "SKILL.md" (any letter case) inside a ".vorlix/skills"
    // or ".agents/skills" folder, or below the built-in "skills" folder beside the
    // executable. Any thread; never touches anything but a stat.
    static bool isTrustedSkillPath(const QString &path);
};
