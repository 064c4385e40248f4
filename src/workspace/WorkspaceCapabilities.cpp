/*
 * Converts capability sets to and from names, name lists and JSON. allKnown and name together form
 * the table that parseName, names and toJson walk, so a capability missing from either can be
 * neither parsed by its name nor listed. Sets are plain values: with and without leave their
 * source alone and return a changed copy, which is how fromNames builds up its result.
 */
#include "workspace/WorkspaceCapabilities.h"

#include <algorithm>

namespace {

// The five flags together: 1 + 2 + 4 + 8 + 16 = 31. A new flag must be added here too, or the
// local and SSH defaults will lack it.
constexpr quint32 kAllBits = 31;

} // namespace

WorkspaceCapabilities WorkspaceCapabilities::none()
{
    return WorkspaceCapabilities();
}

WorkspaceCapabilities WorkspaceCapabilities::localDefaults()
{
    return WorkspaceCapabilities{kAllBits};
}

WorkspaceCapabilities WorkspaceCapabilities::sshDefaults()
{
    return WorkspaceCapabilities{kAllBits};
}

QList<WorkspaceCapability> WorkspaceCapabilities::allKnown()
{
    return {WorkspaceCapability::Fs, WorkspaceCapability::Pty, WorkspaceCapability::Git,
            WorkspaceCapability::Lsp, WorkspaceCapability::Search};
}

QString WorkspaceCapabilities::name(WorkspaceCapability capability)
{
    switch (capability) {
    case WorkspaceCapability::Fs:
        return QStringLiteral("fs");
    case WorkspaceCapability::Pty:
        return QStringLiteral("pty");
    case WorkspaceCapability::Git:
        return QStringLiteral("git");
    case WorkspaceCapability::Lsp:
        return QStringLiteral("lsp");
    case WorkspaceCapability::Search:
        return QStringLiteral("search");
    }
    return QString();
}

bool WorkspaceCapabilities::has(WorkspaceCapability capability) const
{
    return (bits & quint32(capability)) != 0;
}

bool WorkspaceCapabilities::has(const QString &name) const
{
    WorkspaceCapability capability;
    return parseName(name, &capability) && has(capability);
}

WorkspaceCapabilities WorkspaceCapabilities::with(WorkspaceCapability capability) const
{
    return WorkspaceCapabilities{bits | quint32(capability)};
}

WorkspaceCapabilities WorkspaceCapabilities::without(WorkspaceCapability capability) const
{
    return WorkspaceCapabilities{bits & ~quint32(capability)};
}

// Compares the cleaned text with name() of each known capability, so " Git " becomes "git" and
// gives Git. "filesystem" is tested apart because name() answers only "fs" for Fs. A null output
// pointer merely tests the name.
bool WorkspaceCapabilities::parseName(const QString &name, WorkspaceCapability *capability)
{
    const QString n = name.trimmed().toLower();
    WorkspaceCapability found;
    if (n == QLatin1String("filesystem")) {
        found = WorkspaceCapability::Fs;
    } else {
        const QList<WorkspaceCapability> known = allKnown();
        const auto it = std::find_if(known.begin(), known.end(),
                                     [&](WorkspaceCapability c) { return WorkspaceCapabilities::name(c) == n; });
        if (it == known.end())
            return false;
        found = *it;
    }
    if (capability)
        *capability = found;
    return true;
}

// Repeats do no harm, since with() only sets a bit: "git", "GIT", "x" gives bits 4 and reports
// "x".
WorkspaceCapabilities WorkspaceCapabilities::fromNames(const QStringList &names,
                                                       QStringList *unknownNames)
{
    WorkspaceCapabilities set;
    for (const QString &entry : names) {
        WorkspaceCapability capability;
        if (parseName(entry, &capability))
            set = set.with(capability);
        else if (unknownNames)
            unknownNames->append(entry);
    }
    return set;
}

QStringList WorkspaceCapabilities::names() const
{
    QStringList out;
    for (const WorkspaceCapability c : allKnown()) {
        if (has(c))
            out << name(c);
    }
    return out;
}

QJsonObject WorkspaceCapabilities::toJson() const
{
    QJsonObject o;
    for (const WorkspaceCapability c : allKnown())
        o.insert(name(c), has(c));
    return o;
}
