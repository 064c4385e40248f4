// Where MCP servers are configured: the user's file and the project's, their parsing and
// fingerprints, the approval of project servers, and saving the user's list.

#include "mcp/McpManager.h"
#include "core/PrivateFolder.h"

#include "core/AppLog.h"
#include "mcp/LocalProjectRoot.h"
#include "mcp/McpTexts.h"
#include "settings/PrefRuntime.h"
#include "settings/ProjectApprovals.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>

namespace {

// Loading, listing, approving and revoking all open this same list, so an approval stored by one
// is seen by the others.
const QString kApprovalList = QStringLiteral("mcpServers");

QString defaultTransport(const QString &url)
{
    return url.isEmpty() ? QStringLiteral("stdio") : QStringLiteral("sse");
}

// Leaves out `approved`: approval fingerprints are built from this object, and an entry's
// fingerprint must not change when it is approved. A change to a member listed here, such as one
// argument, does change it.
QJsonObject canonicalObject(const McpServerConfig &config)
{
    return {{QStringLiteral("name"), config.name},
            {QStringLiteral("command"), config.command},
            {QStringLiteral("args"), QJsonArray::fromStringList(config.args)},
            {QStringLiteral("env"), config.env},
            {QStringLiteral("url"), config.url},
            {QStringLiteral("transport"), config.transport}};
}

// Order matters: loadConfigs() lets a later file replace an earlier one's entry of the same name.
// Saving writes the first path only.
QStringList userConfigPaths()
{
    const QString home = QDir::homePath();
    return {home + QStringLiteral("/.vorlix/mcp.json"), home + QStringLiteral("/.agents/mcp.json")};
}

} // namespace

QString McpManager::userConfigPath()
{
    return QDir::homePath() + QStringLiteral("/.vorlix/mcp.json");
}

// An unreadable file, invalid JSON or a missing "mcpServers" object gives an empty list, with no
// error reported. `approved` keeps its default here; the callers that read project entries set it.
QList<McpServerConfig> McpManager::parseMcpJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return {};
    const QJsonObject servers = doc.object().value(QLatin1String("mcpServers")).toObject();
    QList<McpServerConfig> out;
    for (auto it = servers.constBegin(); it != servers.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        McpServerConfig config;
        config.name = it.key();
        config.command = entry.value(QLatin1String("command")).toString();
        // An argument that is not a string becomes an empty one, so the arguments after it keep
        // their positions.
        for (const QJsonValue &arg : entry.value(QLatin1String("args")).toArray())
            config.args.append(arg.toString());
        config.env = entry.value(QLatin1String("env")).toObject();
        config.url = entry.value(QLatin1String("url")).toString();
        const QJsonValue transport = entry.value(QLatin1String("transport"));
        // A missing or non-string transport is derived from the url: an entry with only a command
        // gets "stdio", one with a url gets "sse". A string is kept as written, even an empty one.
        config.transport = transport.isString() ? transport.toString() : defaultTransport(config.url);
        // An entry with neither command nor url gives nothing to run or connect to and is dropped.
        if (!config.command.isEmpty() || !config.url.isEmpty())
            out.append(config);
    }
    return out;
}

QByteArray McpManager::canonicalEntryJson(const McpServerConfig &config)
{
    // QJsonObject keeps its members in key order, so compact output is canonical.
    return QJsonDocument(canonicalObject(config)).toJson(QJsonDocument::Compact);
}

// Sorting makes the result independent of list order, which loadConfigs() does not fix because it
// returns the values of a hash: b, a and a, b give the same fingerprint. Names are expected to be
// unique, since the lookup below takes the first match.
QString McpManager::fingerprintConfigs(const QList<McpServerConfig> &configs)
{
    QStringList names;
    for (const McpServerConfig &config : configs)
        names.append(config.name);
    std::sort(names.begin(), names.end());
    QJsonArray list;
    for (const QString &name : names) {
        const auto it = std::find_if(configs.cbegin(), configs.cend(),
                                     [&](const McpServerConfig &c) { return c.name == name; });
        QJsonObject object = canonicalObject(*it);
        // Approval counts here, so approving or revoking an entry changes the fingerprint and lets
        // reload() see a difference though the files are the same.
        object.insert(QStringLiteral("approved"), it->approved);
        list.append(object);
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(list).toJson(QJsonDocument::Compact),
                                 QCryptographicHash::Sha256)
            .toHex());
}

// Takes m_mutex, so it and the methods that use it, such as readProjectFiles() and loadConfigs(),
// must not be called with that mutex held.
WorkspaceService *McpManager::workspaceService() const
{
    QMutexLocker lock(&m_mutex);
    return m_workspace;
}

void McpManager::setWorkspace(WorkspaceService *workspace)
{
    QMutexLocker lock(&m_mutex);
    m_workspace = workspace;
}

// Returns one inner list per project file, an empty one for a missing file, so that
// projectServers() can match lists to paths by index. Both places must name the files in the same
// order.
QList<QList<McpManager::ProjectEntry>> McpManager::readProjectFiles() const
{
    const QString base = localProjectRoot(workspaceService());
    if (base.isEmpty())
        return {};
    QList<QList<ProjectEntry>> files;
    for (const QString &relative : {QStringLiteral("/.vorlix/mcp.json"), QStringLiteral("/.agents/mcp.json")}) {
        const QString path = base + relative;
        QList<ProjectEntry> entries;
        for (const McpServerConfig &config : parseMcpJsonFile(path)) {
            const QString fingerprint
                = ProjectApprovals::fingerprint(base, path, canonicalEntryJson(config));
            entries.append({config, fingerprint});
        }
        files.append(entries);
    }
    return files;
}

// User entries are entered first, then project entries over them. With "git" in the user's file,
// an unapproved project "git" is ignored and an approved one replaces it. An unapproved "db" known
// nowhere else is kept with `approved` false, so that start-up can report it.
QList<McpServerConfig> McpManager::loadConfigs() const
{
    QHash<QString, McpServerConfig> table;
    for (const QString &path : userConfigPaths())
        for (const McpServerConfig &config : parseMcpJsonFile(path))
            table.insert(config.name, config);

    const ProjectApprovals approvals(PrefRuntime::settings(), kApprovalList);
    const QStringList approved = approvals.approved();
    for (const QList<ProjectEntry> &file : readProjectFiles()) {
        for (ProjectEntry entry : file) {
            entry.config.approved = approved.contains(entry.fingerprint);
            // A project the user has not approved runs nothing and shadows nothing.
            if (entry.config.approved || !table.contains(entry.config.name))
                table.insert(entry.config.name, entry.config);
        }
    }
    return table.values();
}

QList<McpServerConfig> McpManager::loadUserConfigs() const
{
    return parseMcpJsonFile(userConfigPath());
}

bool McpManager::approveProjectServer(const QString &name)
{
    const QList<QList<ProjectEntry>> files = readProjectFiles();
    // The last project file holding the name is the one an approved entry comes from.
    QString fingerprint;
    for (const QList<ProjectEntry> &file : files)
        for (const ProjectEntry &entry : file)
            if (entry.config.name == name)
                fingerprint = entry.fingerprint;
    ProjectApprovals approvals(PrefRuntime::settings(), kApprovalList);
    // An unknown name leaves the fingerprint empty and ends here, without a reload. The approval
    // holds for the entry as just read: once its content is edited, loadConfigs() computes another
    // fingerprint.
    if (fingerprint.isEmpty() || !approvals.approve(fingerprint))
        return false;
    reload();
    return true;
}

QList<McpProjectServer> McpManager::projectServers() const
{
    const QString base = localProjectRoot(workspaceService());
    if (base.isEmpty())
        return {};
    const ProjectApprovals approvals(PrefRuntime::settings(), kApprovalList);
    const QStringList approved = approvals.approved();
    const QStringList files{base + QStringLiteral("/.vorlix/mcp.json"), base + QStringLiteral("/.agents/mcp.json")};
    QList<McpProjectServer> servers;
    const QList<QList<ProjectEntry>> entries = readProjectFiles();
    // Nothing is merged here: a name present in both files is listed twice, each with its own path
    // and approval state. The double bound covers an empty result from readProjectFiles().
    for (int i = 0; i < entries.size() && i < files.size(); ++i) {
        for (ProjectEntry entry : entries.at(i)) {
            entry.config.approved = approved.contains(entry.fingerprint);
            servers.append({files.at(i), entry.config});
        }
    }
    return servers;
}

bool McpManager::revokeProjectServer(const QString &name)
{
    // Gathers the name's entries from both files, whereas approval takes only the last: an
    // approval left on the other entry would keep that one running.
    QStringList fingerprints;
    for (const QList<ProjectEntry> &file : readProjectFiles())
        for (const ProjectEntry &entry : file)
            if (entry.config.name == name)
                fingerprints.append(entry.fingerprint);
    ProjectApprovals approvals(PrefRuntime::settings(), kApprovalList);
    if (fingerprints.isEmpty() || !approvals.revoke(fingerprints))
        return false;
    reload();
    return true;
}

// Merges the list into the file on disk and replaces it in one step. `approved` is not written,
// and no reload is started here. On failure the result is false, and the message is set if the
// caller passed a place for it.
bool McpManager::saveUserConfigs(const QList<McpServerConfig> &configs, QString *error)
{
    const QString path = userConfigPath();
    const auto fail = [&] {
        if (error)
            *error = McpTexts::cannotWrite(path);
        return false;
    };
    const QString folder = QFileInfo(path).path();
    // Only a folder created here gets its permissions set; one that exists is left as it is.
    if (!QFileInfo(folder).isDir()) {
        // The file may hold tokens in "env": its folder is the user's alone.
        if (!PrivateFolder::make(folder))
            return fail();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Members this list does not describe are the user's; keep them.
    QJsonObject document;
    QFile existing(path);
    if (existing.exists()) {
        QByteArray bytes;
        if (existing.open(QIODevice::ReadOnly)) {
            bytes = existing.readAll();
            existing.close();
        }
        const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
        if (parsed.isObject()) {
            // A blank file counts as empty and is simply filled. Other content that is not a JSON
            // object is first renamed, and if that fails nothing is written, so the user's text is
            // not overwritten.
            document = parsed.object();
        } else if (!bytes.trimmed().isEmpty()) {
            const QString aside = path + QStringLiteral(".corrupt-")
                                  + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
            if (!QFile::rename(path, aside)) {
                AppLog::warn(QStringLiteral("MCP configuration %1 could not be parsed or put aside; "
                                            "it was not written")
                                 .arg(path));
                return fail();
            }
            AppLog::warn(QStringLiteral("MCP configuration %1 could not be parsed; kept as %2")
                             .arg(path, aside));
        }
    }

    const QJsonObject previous = document.value(QLatin1String("mcpServers")).toObject();
    QJsonObject servers;
    // The server list is rebuilt from `configs`, so a server absent from it disappears from the
    // file. Names are trimmed, blank ones skipped, and of two that become equal the last wins.
    for (const McpServerConfig &config : configs) {
        const QString key = config.name.trimmed();
        if (key.isEmpty())
            continue;
        // Starts from the old entry to keep members unknown here, then removes the known ones, so
        // that a cleared field vanishes: emptied args leave no stale "args" behind.
        QJsonObject entry = previous.value(key).toObject();
        for (const char *known : {"transport", "url", "command", "args", "env"})
            entry.remove(QLatin1String(known));
        entry.insert(QStringLiteral("transport"),
                     config.transport.isEmpty() ? defaultTransport(config.url) : config.transport);
        if (!config.url.isEmpty())
            entry.insert(QStringLiteral("url"), config.url);
        if (!config.command.isEmpty())
            entry.insert(QStringLiteral("command"), config.command);
        if (!config.args.isEmpty())
            entry.insert(QStringLiteral("args"), QJsonArray::fromStringList(config.args));
        if (!config.env.isEmpty())
            entry.insert(QStringLiteral("env"), config.env);
        servers.insert(key, entry);
    }
    document.insert(QStringLiteral("mcpServers"), servers);

    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure before
    // that leaves the old configuration intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // Permissions are narrowed before the first byte is written, because the content may include
    // tokens. A short write counts as a failure.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || file.write(bytes) != bytes.size()
        || !file.commit())
        return fail();
    return true;
}
