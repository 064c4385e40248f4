// The request-context answer: the client's workspace described from the turn's
// agent environment, without running a tool.
#include "model/AgentV1Codec.h"
#include "git/GitParsers.h"
#include "model/ProtoWire.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// RequestContext fields.
constexpr int kContextEnv = 4;
constexpr int kContextRule = 2;
constexpr int kContextRequestableRule = 37;
constexpr int kContextSkill = 29;
constexpr int kContextGitRepo = 11;
constexpr int kContextLayout = 13;
// Capabilities the client always announces, in the order the server expects them.
constexpr int kFixedFlags[] = {33, 36, 39, 40, 41, 42, 43, 44, 45, 17, 24, 35, 32};

// Both limits count UTF-16 units, because left() cuts the QString before it is encoded. The bytes
// sent can be more: 24000 euro signs take 72000 bytes in UTF-8.
constexpr qsizetype kRuleContentMax = 24000;
constexpr qsizetype kGitStatusMax = 10000;

const QString kRequestable = QStringLiteral("requestable");

// Missing members and members of another type read as empty.
QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

void appendStringIfSet(QByteArray &out, int field, const QString &text)
{
    if (!text.isEmpty())
        out += ProtoWire::encodeString(field, text);
}

// Chooses one of three forms: field 1, empty, for a rule that is not requestable; field 2 with the
// globs; field 3 with the description. Globs win, so a requestable rule that has both is sent
// without its description.
QByteArray encodeRuleType(const QJsonObject &rule)
{
    if (str(rule, "kind") != kRequestable)
        return ProtoWire::encodeMessage(1, QByteArray());
    const QJsonArray globs = rule.value(QLatin1String("globs")).toArray();
    if (!globs.isEmpty()) {
        QByteArray matched;
        for (const QJsonValue &g : globs)
            matched += ProtoWire::encodeString(1, g.toString());
        return ProtoWire::encodeMessage(2, matched);
    }
    return ProtoWire::encodeMessage(3, ProtoWire::encodeString(1, str(rule, "description")));
}

QByteArray encodeRules(const QJsonArray &rules)
{
    QByteArray out;
    for (const QJsonValue &value : rules) {
        const QJsonObject rule = value.toObject();
        const QString path = str(rule, "full_path");
        const QString content = str(rule, "content").left(kRuleContentMax);
        // A rule is dropped only when both are empty. With just a path it goes out without field
        // 2; with just content it keeps an empty path in field 1.
        if (path.isEmpty() && content.isEmpty())
            continue;
        QByteArray entry = ProtoWire::encodeString(1, path);
        appendStringIfSet(entry, 2, content);
        entry += ProtoWire::encodeMessage(3, encodeRuleType(rule));
        // The kind is tested here and again in encodeRuleType. Both tests must agree, or a rule
        // would sit in one list while its type message describes the other.
        const int field = str(rule, "kind") == kRequestable ? kContextRequestableRule : kContextRule;
        out += ProtoWire::encodeMessage(field, entry);
    }
    return out;
}

// Unlike a rule, a skill cannot do without its path. Globs are repeated in field 13, one per
// non-empty string.
QByteArray encodeSkills(const QJsonArray &skills)
{
    QByteArray out;
    for (const QJsonValue &value : skills) {
        const QJsonObject skill = value.toObject();
        const QString path = str(skill, "full_path");
        if (path.isEmpty())
            continue;
        QByteArray entry = ProtoWire::encodeString(1, path);
        appendStringIfSet(entry, 3, str(skill, "description"));
        // Written only when true; a missing or non-boolean member counts as false and leaves the
        // field out.
        if (skill.value(QLatin1String("disable_model_invocation")).toBool())
            entry += ProtoWire::encodeBool(8, true);
        for (const QJsonValue &g : skill.value(QLatin1String("globs")).toArray())
            appendStringIfSet(entry, 13, g.toString());
        out += ProtoWire::encodeMessage(kContextSkill, entry);
    }
    return out;
}

// A missing git_repo reads as an empty object, so it has no path and adds nothing to the context.
QByteArray encodeGitRepo(const QJsonObject &repo)
{
    const QString path = str(repo, "path");
    if (path.isEmpty())
        return {};
    QByteArray entry = ProtoWire::encodeString(1, path);
    appendStringIfSet(entry, 2, str(repo, "status").left(kGitStatusMax));
    appendStringIfSet(entry, 3, str(repo, "branch_name"));
    // Remote URLs can carry a user name and password before the host. Without this call they would
    // be sent along with the context.
    appendStringIfSet(entry, 4, GitParsers::withoutUserInfo(str(repo, "remote_url")));
    return ProtoWire::encodeMessage(kContextGitRepo, entry);
}

// A string layout is used even when empty, and then no layout is sent. The project folder stands
// in only when the member is missing or is not a string.
QByteArray encodeLayout(const QJsonObject &env, const QString &projectFolder)
{
    const QJsonValue layout = env.value(QLatin1String("project_folder_layout"));
    const QString text = layout.isString() ? layout.toString() : projectFolder;
    if (text.isEmpty())
        return {};
    const QByteArray entry = ProtoWire::encodeString(1, text) + ProtoWire::encodeBool(4, false)
        + ProtoWire::encodeInt64(6, 0);
    return ProtoWire::encodeMessage(kContextLayout, entry);
}

} // namespace

// The project folder can appear up to three times: as the workspace path in field 2 when no paths
// are listed, in field 11, and in field 21 when no working directory is given. The two booleans
// and the time zone are written in every case; the other fields only when set.
QByteArray AgentV1Codec::encodeEnv(const QJsonObject &env)
{
    const QString projectFolder = str(env, "project_folder");
    QByteArray out;
    appendStringIfSet(out, 1, str(env, "os_version"));
    const QJsonArray paths = env.value(QLatin1String("workspace_paths")).toArray();
    if (paths.isEmpty()) {
        appendStringIfSet(out, 2, projectFolder);
    } else {
        for (const QJsonValue &p : paths)
            appendStringIfSet(out, 2, p.toString());
    }
    appendStringIfSet(out, 3, str(env, "shell"));
    out += ProtoWire::encodeBool(5, env.value(QLatin1String("sandbox_enabled")).toBool());
    appendStringIfSet(out, 7, str(env, "terminals_folder"));
    const QString timeZone = str(env, "time_zone");
    out += ProtoWire::encodeString(10, timeZone.isEmpty() ? QStringLiteral("UTC") : timeZone);
    appendStringIfSet(out, 11, projectFolder);
    appendStringIfSet(out, 12, str(env, "agent_transcripts_folder"));
    out += ProtoWire::encodeBool(20, env.value(QLatin1String("is_working_dir_home_dir")).toBool());
    const QString workingDir = str(env, "process_working_directory");
    appendStringIfSet(out, 21, workingDir.isEmpty() ? projectFolder : workingDir);
    return out;
}

// An empty return makes encodeExecClientMessage send an empty result under the exec's id, so the
// request is still answered. A real context is wrapped twice in field 1.
QByteArray AgentV1Codec::encodeRequestContextResult(const QJsonObject &env)
{
    // Only a missing project folder means "no environment"; every folder name,
    // however generic, is a real workspace.
    const QString projectFolder = str(env, "project_folder").trimmed();
    if (env.isEmpty() || projectFolder.isEmpty())
        return {};

    // The environment comes first, then rules, skills, repository and layout. Each helper returns
    // complete fields or nothing, so the parts can simply be joined.
    QByteArray context = ProtoWire::encodeMessage(kContextEnv, encodeEnv(env));
    context += encodeRules(env.value(QLatin1String("rules")).toArray());
    context += encodeSkills(env.value(QLatin1String("agent_skills")).toArray());
    context += encodeGitRepo(env.value(QLatin1String("git_repo")).toObject());
    context += encodeLayout(env, projectFolder);
    for (const int field : kFixedFlags)
        context += ProtoWire::encodeBool(field, true);
    return ProtoWire::encodeMessage(1, ProtoWire::encodeMessage(1, context));
}
