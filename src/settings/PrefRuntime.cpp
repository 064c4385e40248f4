#include "settings/PrefRuntime.h"
#include "core/PrivateFolder.h"

#include "core/ShellCommandLine.h"
#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>

namespace {

// The built-in value is what a reader gets while no settings object exists.
bool boolOr(const QString &id, bool builtIn)
{
    AppSettings *s = PrefRuntime::settings();
    return s ? s->boolPref(id) : builtIn;
}

int intOr(const QString &id, int builtIn)
{
    AppSettings *s = PrefRuntime::settings();
    return s ? s->intPref(id) : builtIn;
}

QString stringOr(const QString &id, const QString &builtIn)
{
    AppSettings *s = PrefRuntime::settings();
    return s ? s->stringPref(id) : builtIn;
}

QStringList listOr(const QString &id)
{
    AppSettings *s = PrefRuntime::settings();
    return s ? s->listPref(id) : QStringList();
}

// Each alternative is a kept part and the secret after it, in that order, so the last group
// that took part in a match is the secret:
// - a label (api key, secret, token, password, passphrase, authorization, bearer; also inside
//   or at the start of a longer name such as AWS_SECRET_ACCESS_KEY), ":" or "=", then the value;
//   a scheme word and its credential go together, and a quote that closes the label and opens
//   the value ("password": "x", token='x') is kept;
// - the password of a URL's user information ("postgres://u:pw@db");
// - the body of a PEM private key, up to its END line or the end of the text;
// - well-known token formats standing alone ("sk-…", "ghp_…", "github_pat_…");
// - "token" and a credential-looking word (16 or more characters holding a digit);
// - the password of curl's "-u user:password".
// What stands before a secret, and what a secret needs after it to count as one (a URL's "@",
// a word's digit, curl's "-u"), is bounded: a stream decides every such match within what it
// holds back, so a stream and the whole text agree. The secrets themselves are not bounded,
// but for a URL's password, which only the "@" after it makes one (6,144 characters at most).
const QRegularExpression &secretPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(
            QStringLiteral(
                "((?:api[_-]?key|secret|token|password|passphrase|authorization|bearer)"
                "(?:[_-][a-z0-9_-]{0,128})?[\"']?\\s{0,256}[:=]\\s{0,256}[\"']?)"
                "((?:(?:bearer|basic|digest|negotiate|ntlm|token)\\s{1,256})?[^\\s\"']+)"
                "|(://[^\\s/@:\"'<>]{0,1024}:)([^\\s/@\"'<>]{1,6144})(?=@)"
                "|(-----BEGIN [a-z0-9 ]{0,64}PRIVATE KEY-----)"
                "([\\s\\S]+?)(?=-----END [a-z0-9 ]{0,64}PRIVATE KEY-----|$)"
                "|()((?<![a-z0-9_-])(?:sk-[a-z0-9_-]{20,}|gh[pousr]_[a-z0-9]{30,}"
                "|github_pat_[a-z0-9_]{30,}|(?-i:(?:AKIA|ASIA)[A-Z0-9]{16})(?![a-z0-9])))"
                "|(\\btoken\\s{1,256})((?=[a-z_.+/=-]{0,1024}[0-9])[a-z0-9_.+/=-]{16,})"
                "|(\\bcurl\\s(?:[^\\n]{0,2048}?\\s)?(?:-u\\s{0,256}|--user[\\s=]{1,256})[\"']?[^\\s:\"']{0,1024}:)"
                "([^\\s\"']+)"),
            QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        return re;
    }();
    return pattern;
}

// Every branch of secretPattern() needs one of these words, matched without case as the
// pattern matches them, or (a URL's password) both "://" and "@". Text holding none of them
// cannot match, so the pattern, whose first use compiles it (a few million instructions),
// is left alone for it: most log lines, "Workspace opened: local:///…" among them.
const QLatin1String kSecretWords[] = {
    QLatin1String("key"),  QLatin1String("secret"), QLatin1String("token"),
    QLatin1String("pass"), QLatin1String("authorization"), QLatin1String("bearer"),
    QLatin1String("-----begin"), QLatin1String("sk-"), QLatin1String("ghp_"),
    QLatin1String("gho_"), QLatin1String("ghu_"), QLatin1String("ghs_"),
    QLatin1String("ghr_"), QLatin1String("github_pat_"), QLatin1String("akia"),
    QLatin1String("asia"), QLatin1String("curl"),
};

bool mayHoldSecretSlow(const QString &text)
{
    for (const QLatin1String &word : kSecretWords) {
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return text.contains(QLatin1String("://")) && text.contains(QLatin1Char('@'));
}

char16_t asciiLower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
}

// Whether `word` (lower case ASCII) starts at `at`, ASCII case folded.
bool wordAt(const char16_t *units, qsizetype size, qsizetype at, QLatin1String word)
{
    if (size - at < word.size())
        return false;
    for (qsizetype k = 1; k < word.size(); ++k) {
        if (asciiLower(units[at + k]) != char16_t(uchar(word[k].toLatin1())))
            return false;
    }
    return true;
}

// The same answer in one pass over the text: a large tool result is read once, not once
// per word. Only text all in ASCII is decided here; case folding may turn other units
// into the words' letters, so such text goes the long way.
bool mayHoldSecret(const QString &text)
{
    // The words sorted by their first letter, with where each letter's run starts and how
    // long it is, under both cases: each unit of the text is looked up once, and most
    // units start nothing.
    struct ByStart
    {
        std::array<QLatin1String, std::size(kSecretWords)> words;
        std::array<quint8, 128> first{};
        std::array<quint8, 128> count{};
    };
    static const ByStart byStart = [] {
        ByStart t;
        std::copy(std::begin(kSecretWords), std::end(kSecretWords), t.words.begin());
        std::stable_sort(t.words.begin(), t.words.end(), [](QLatin1String a, QLatin1String b) {
            return a.front() < b.front();
        });
        for (size_t k = t.words.size(); k-- > 0;) {
            const uchar letter = uchar(t.words[k].front().toLatin1());
            const uchar upper = letter >= 'a' && letter <= 'z' ? uchar(letter - 32) : letter;
            t.first[letter] = quint8(k);
            ++t.count[letter];
            if (upper != letter) {
                t.first[upper] = quint8(k);
                ++t.count[upper];
            }
        }
        return t;
    }();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    bool scheme = false;
    bool at = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit >= 0x80)
            return mayHoldSecretSlow(text);
        const int count = byStart.count[unit];
        if (count == 0) {
            if (unit == u'@')
                at = true;
            else if (unit == u':')
                scheme = scheme || (size - i >= 3 && units[i + 1] == u'/' && units[i + 2] == u'/');
            continue;
        }
        const int first = byStart.first[unit];
        for (int k = first; k < first + count; ++k) {
            if (wordAt(units, size, i, byStart.words[size_t(k)]))
                return true;
        }
    }
    return scheme && at;
}

// The longest value of only blanks and marks that is left as it is. Shorter than what a stream
// of output holds back less the longest text a match needs before its value (a curl line's
// options, about 3,400 characters), so a stream decides it as the whole text does.
constexpr qsizetype kLongestBlankSecret = 4096;

// How every branch of secretPattern() begins, matched without case (a superset: "pass" for
// both of its words, "gh" for the GitHub tokens with a letter and "_").
const QLatin1String kSecretStarts[] = {
    QLatin1String("api"),   QLatin1String("secret"),        QLatin1String("token"),
    QLatin1String("pass"),  QLatin1String("authorization"), QLatin1String("bearer"),
    QLatin1String("://"),   QLatin1String("-----begin"),    QLatin1String("sk-"),
    QLatin1String("gh"),    QLatin1String("github_pat_"),   QLatin1String("akia"),
    QLatin1String("asia"),  QLatin1String("curl"),
};
static_assert(std::size(kSecretStarts) <= 16, "secretStartIn() keeps the words of a letter in 16 bits");

} // namespace

qsizetype PrefRuntime::secretStartIn(QStringView text, bool *wordWhole)
{
    // The words by their first letter (both cases): most units begin none.
    static const std::array<quint16, 128> byLetter = [] {
        std::array<quint16, 128> table{};
        for (size_t k = 0; k < std::size(kSecretStarts); ++k) {
            const uchar letter = uchar(kSecretStarts[k].front().toLatin1());
            table[letter] |= quint16(1u << k);
            if (letter >= 'a' && letter <= 'z')
                table[letter - 32] |= quint16(1u << k);
        }
        return table;
    }();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    qsizetype first = size;
    *wordWhole = false;
    for (qsizetype i = 0; i < size && !*wordWhole; ++i) {
        // Case folding makes two other units letters of the words: U+017F an "s", U+212A
        // a "k". No other unit is one, nor begins a word.
        if (units[i] >= 0x80) {
            if (units[i] != 0x017F && units[i] != 0x212A)
                continue;
            first = std::min(first, i);
            *wordWhole = true;
            break;
        }
        const quint16 words = byLetter[units[i]];
        if (words == 0)
            continue;
        for (unsigned bits = words; bits != 0; bits &= bits - 1) {
            const QLatin1String &word = kSecretStarts[std::countr_zero(bits)];
            qsizetype k = 1;
            while (k < word.size() && i + k < size
                   && asciiLower(units[i + k]) == char16_t(uchar(word[k].toLatin1())))
                ++k;
            if (k == word.size()) {
                *wordWhole = true;
            } else if (i + k != size) {
                continue;
            }
            // The word whole, or begun at the very end where what follows may complete it.
            first = std::min(first, i);
            if (*wordWhole)
                break;
        }
    }
    return first;
}

AppSettings *PrefRuntime::settings()
{
    return AppSettings::live();
}

// Protections read as on while no settings object exists.
bool PrefRuntime::fileDeletionProtection() { return boolOr(QStringLiteral("file_deletion_protection"), true); }
bool PrefRuntime::externalFileProtection() { return boolOr(QStringLiteral("external_file_protection"), true); }
bool PrefRuntime::mcpToolsProtection() { return boolOr(QStringLiteral("mcp_tools_protection"), true); }
bool PrefRuntime::webSearchEnabled() { return boolOr(QStringLiteral("web_search_tool_enabled"), true); }
bool PrefRuntime::autoAcceptWebSearch() { return boolOr(QStringLiteral("auto_accept_web_search"), true); }
bool PrefRuntime::webFetchEnabled() { return boolOr(QStringLiteral("web_fetch_tool_enabled"), true); }
bool PrefRuntime::waitForMcpAuth() { return boolOr(QStringLiteral("wait_for_mcp_auth"), true); }
bool PrefRuntime::leakDetection() { return boolOr(QStringLiteral("leak_detection"), true); }
bool PrefRuntime::indexingEnabled() { return boolOr(QStringLiteral("indexing_enabled"), true); }
bool PrefRuntime::grepIndexEnabled() { return boolOr(QStringLiteral("grep_index_enabled"), true); }
bool PrefRuntime::hierarchicalIgnore() { return boolOr(QStringLiteral("hierarchical_ignore"), false); }
bool PrefRuntime::ignoreSymlinkIgnoreFiles() { return boolOr(QStringLiteral("ignore_symlinks_in_ignore_search"), true); }
bool PrefRuntime::enableLsps() { return boolOr(QStringLiteral("enable_lsps"), true); }
bool PrefRuntime::enableLspsWorktrees() { return boolOr(QStringLiteral("enable_lsps_worktrees"), true); }
bool PrefRuntime::includeCommitsWithFiles() { return boolOr(QStringLiteral("include_commits_with_files"), true); }
bool PrefRuntime::localTraceMode() { return boolOr(QStringLiteral("local_trace_mode"), false); }
bool PrefRuntime::themedDiffBackground() { return boolOr(QStringLiteral("themed_diff_background"), true); }
bool PrefRuntime::inlineDiffPerfProtection() { return boolOr(QStringLiteral("inline_diff_perf_protection"), true); }
bool PrefRuntime::jumpOnDiffAccept() { return boolOr(QStringLiteral("jump_on_diff_accept"), true); }
bool PrefRuntime::toolbarOnSelection() { return boolOr(QStringLiteral("toolbar_on_selection"), true); }
bool PrefRuntime::tabAutoImportPython() { return boolOr(QStringLiteral("tab_auto_import_python"), true); }
bool PrefRuntime::terminalUsePreviewBox() { return boolOr(QStringLiteral("terminal_use_preview_box"), true); }
bool PrefRuntime::terminalAiChecks() { return boolOr(QStringLiteral("terminal_ai_checks"), false); }
bool PrefRuntime::legacyTerminalTool() { return boolOr(QStringLiteral("legacy_terminal_tool"), false); }
bool PrefRuntime::agentAutocomplete() { return boolOr(QStringLiteral("agent_autocomplete"), true); }
bool PrefRuntime::cmdPFilePicker() { return boolOr(QStringLiteral("cmd_p_file_picker"), true); }
bool PrefRuntime::autoSaveNonAgent() { return boolOr(QStringLiteral("auto_save_non_agent"), true); }
bool PrefRuntime::continueInterruptedAgents() { return boolOr(QStringLiteral("continue_interrupted_agents"), true); }
bool PrefRuntime::forceViewZones() { return boolOr(QStringLiteral("force_view_zones"), false); }
bool PrefRuntime::showViewZoneWhenClipped() { return boolOr(QStringLiteral("show_view_zone_when_clipped"), true); }
bool PrefRuntime::cmdKEscapeFocusesEditor() { return boolOr(QStringLiteral("cmd_k_escape_focuses_editor"), true); }

int PrefRuntime::maxLocalLspWorkspaces() { return intOr(QStringLiteral("max_local_lsp_workspaces"), 8); }
int PrefRuntime::maxRemoteLspWorkspaces() { return intOr(QStringLiteral("max_remote_lsp_workspaces"), 4); }
int PrefRuntime::worktreeMaxCount() { return intOr(QStringLiteral("worktree_max_count"), 4); }
int PrefRuntime::worktreeCleanupIntervalHours() { return intOr(QStringLiteral("worktree_cleanup_interval_hours"), 24); }
int PrefRuntime::worktreesMaxSizeGb() { return intOr(QStringLiteral("worktrees_global_max_size_gb"), 20); }

QString PrefRuntime::defaultAgentEnvironment() { return stringOr(QStringLiteral("default_agent_environment"), QStringLiteral("local")); }
QString PrefRuntime::cloudDefaultModel() { return stringOr(QStringLiteral("cloud_default_model"), QString()); }
QString PrefRuntime::cloudDefaultRepo() { return stringOr(QStringLiteral("cloud_default_repo"), QString()); }
QString PrefRuntime::cloudBaseBranch() { return stringOr(QStringLiteral("cloud_base_branch"), QString()); }
QString PrefRuntime::cloudNetworkMode() { return stringOr(QStringLiteral("cloud_network_mode"), QStringLiteral("default_allowlist")); }

QStringList PrefRuntime::globalIgnorePatterns() { return listOr(QStringLiteral("global_ignore_list")); }
QStringList PrefRuntime::fetchDomainAllowlist() { return listOr(QStringLiteral("fetch_domain_allowlist")); }
QStringList PrefRuntime::readAllowlist() { return listOr(QStringLiteral("read_allowlist")); }
QStringList PrefRuntime::mcpAllowlist() { return listOr(QStringLiteral("mcp_allowlist")); }
QStringList PrefRuntime::smartAllowlist() { return listOr(QStringLiteral("smart_allowlist")); }
QStringList PrefRuntime::teamRepoBlockPatterns() { return listOr(QStringLiteral("team_repo_block_patterns")); }

bool PrefRuntime::autoApplyWrites()
{
    AppSettings *s = settings();
    return s ? s->agentAutoApplyWrites() : true;
}

bool PrefRuntime::userDecidesAsks()
{
    AppSettings *s = settings();
    return s && s->agentPermissionMode() == QLatin1String("ask");
}

bool PrefRuntime::shouldApplyWriteNow(const QJsonObject &arguments, bool userStarted)
{
    const QJsonValue apply = arguments.value(QLatin1String("apply"));
    // A caller that asked for a staged write gets one, whatever the automatic apply says.
    if (apply.isBool() && !apply.toBool())
        return false;
    if (autoApplyWrites())
        return true;
    // A model's own "apply" must not skip the review it is subject to.
    if (!userStarted)
        return false;
    return apply.isBool() && apply.toBool();
}

bool PrefRuntime::gitHistoryIndexingEnabled()
{
    const QString mode = stringOr(QStringLiteral("git_graph_indexing"), QStringLiteral("default"));
    if (mode == QLatin1String("disabled"))
        return false;
    if (mode == QLatin1String("enabled"))
        return true;
    return includeCommitsWithFiles();
}

QString PrefRuntime::subagentModel()
{
    return stringOr(QStringLiteral("subagent_model"), QString()).trimmed();
}

void PrefRuntime::applyHttp(QNetworkRequest *request, bool streaming)
{
    if (!request)
        return;
    AppSettings *s = settings();
    const bool http2 = !(s && s->boolPref(QStringLiteral("http_disable_http2")));
    request->setAttribute(QNetworkRequest::Http2AllowedAttribute, http2);
    if (request->transferTimeout() == 0 && !streaming) {
        const bool longer = s && s->boolPref(QStringLiteral("debug_timeout_prevention"));
        request->setTransferTimeout(longer ? 180000 : 20000);
        return;
    }
    if (s && streaming && s->boolPref(QStringLiteral("http_disable_http1_sse"))) {
        request->setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
        request->setRawHeader("X-Vorlix-Require-Http2", "1");
    }
}

namespace {

constexpr qsizetype kRpcBodyBytes = 400;
// Bodies are redacted whole before the cut; a huge one is looked at this far only.
constexpr qsizetype kRpcBodyScanBytes = 65536;

const QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The URL as logged: no user information, and the value of every secret-named query item
// replaced.
QByteArray loggedUrl(const QUrl &url)
{
    const QUrl bare = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QByteArray out = bare.toString(QUrl::FullyEncoded).toUtf8();
    if (!url.hasQuery())
        return out;
    QByteArrayList items;
    for (const QByteArray &item : url.query(QUrl::FullyEncoded).toUtf8().split('&')) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray key = equals < 0 ? item : item.left(equals);
        const QString name = QUrl::fromPercentEncoding(key);
        if (equals >= 0 && PrefRuntime::isSecretKeyName(name))
            items << key + "=[redacted]";
        else
            items << item;
    }
    return out + '?' + items.join('&');
}

// `bytes` without a character its end cuts short (callers pass a prefix of a body).
QByteArray withoutCutCharacter(QByteArray bytes)
{
    qsizetype lead = bytes.size() - 1;
    while (lead >= 0 && bytes.size() - lead < 4 && (quint8(bytes.at(lead)) & 0xC0) == 0x80)
        --lead;
    if (lead < 0)
        return bytes;
    const quint8 c = quint8(bytes.at(lead));
    const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (bytes.size() - lead < length)
        bytes.truncate(lead);
    return bytes;
}

} // namespace

bool PrefRuntime::isSecretKeyName(const QString &key)
{
    const QString lower = key.toLower();
    for (const char *word : {"token", "key", "secret", "password", "passphrase", "auth", "code",
                             "signature", "session", "credential"}) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

QJsonValue PrefRuntime::redactJsonValue(const QJsonValue &value)
{
    if (value.isString())
        return redactTextPass(value.toString(), QString(), false);
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(redactJsonValue(item));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue &member = it.value();
        const bool blank = isSecretKeyName(it.key())
                           && ((member.isString() && !member.toString().isEmpty()) || member.isDouble());
        out.insert(it.key(), blank ? QJsonValue(QStringLiteral("[redacted]")) : redactJsonValue(member));
    }
    return out;
}

QByteArray PrefRuntime::redactedDiagnosticBytes(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray())) {
        const QJsonValue clean = redactJsonValue(document.isObject() ? QJsonValue(document.object())
                                                                     : QJsonValue(document.array()));
        return clean.isObject() ? QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact)
                                : QJsonDocument(clean.toArray()).toJson(QJsonDocument::Compact);
    }
    bool redacted = false;
    const QString text = redactTextPass(QString::fromUtf8(bytes), QString(), false, &redacted);
    return redacted ? text.toUtf8() : bytes;
}

void PrefRuntime::logRpc(const QString &method, const QUrl &url, int status, const QByteArray &body)
{
    AppSettings *s = settings();
    if (!s || !s->boolPref(QStringLiteral("rpc_file_logger_enabled")))
        return;
    QString folder = s->stringPref(QStringLiteral("rpc_file_logger_folder")).trimmed();
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                 + QStringLiteral("/rpc-logs");
        // Ours: private also when it exists already. A folder the user chose is used as it is.
        PrivateFolder::make(folder);
        QFile::setPermissions(folder, kOwnerFolder);
    } else {
        PrivateFolder::make(folder);
    }
    QFile file(folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
               + QStringLiteral(".log"));
    if (!file.open(QIODevice::Append | QIODevice::Text, kOwnerFile))
        return;
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8();
    line += ' ' + method.toUtf8();
    line += ' ' + loggedUrl(url);
    line += ' ' + QByteArray::number(status);
    if (!body.isEmpty()) {
        // A diagnostic file never keeps a secret, whatever a server put in its answer.
        QByteArray cut = redactedDiagnosticBytes(withoutCutCharacter(body.left(kRpcBodyScanBytes)));
        if (cut.size() > kRpcBodyBytes) {
            qsizetype end = kRpcBodyBytes;
            // Never inside a character: step back over continuation bytes.
            while (end > 0 && (quint8(cut.at(end)) & 0xC0) == 0x80)
                --end;
            cut.truncate(end);
        }
        cut.replace('\n', ' ');
        line += ' ' + cut;
    }
    line += '\n';
    file.write(line);
}

void PrefRuntime::writeAgentTrace(const QString &name, const QString &kind, const QByteArray &bytes)
{
    if (!localTraceMode())
        return;
    // Traces hold model output (file contents, command output): private folder and files.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           + QStringLiteral("/traces");
    if (!PrivateFolder::make(folder))
        return;
    QFile::setPermissions(folder, kOwnerFolder);
    // The name and the kind both become part of a file name: neither can make a path.
    const auto sanitised = [](QString text) {
        static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
        text.replace(unsafe, QStringLiteral("_"));
        text.truncate(24);
        return text;
    };
    QFile file(folder + QLatin1Char('/')
               + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
               + QLatin1Char('-') + sanitised(name) + QLatin1Char('-') + sanitised(kind)
               + QStringLiteral(".txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerFile))
        return;
    // An older file of the same name keeps its mode on truncation.
    file.setPermissions(kOwnerFile);
    file.write(redactedDiagnosticBytes(bytes));
}

bool PrefRuntime::isAgentRuntimePath(const QString &path, const QString &workspaceRoot)
{
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty() || QFileInfo(cleaned).isRelative())
        return false;
    const QString canonical = PathGuard::resolveExistingCanonical(cleaned);

    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!appData.isEmpty()) {
        const QString terminals = PathGuard::resolveExistingCanonical(
            QDir::cleanPath(appData + QStringLiteral("/terminals")));
        if (filePathInsideRoot(canonical, terminals))
            return true;
    }
    const QString root = QDir::cleanPath(workspaceRoot.trimmed());
    if (!root.isEmpty() && !QFileInfo(root).isRelative()) {
        const QString toolOutput = PathGuard::resolveExistingCanonical(
            root + QStringLiteral("/.vorlix/tool-output"));
        // A linked ".vorlix" or "tool-output" must not exempt the folder it leads to.
        const QString canonicalRoot = PathGuard::resolveExistingCanonical(root);
        if (filePathInsideRoot(toolOutput, canonicalRoot)
            && filePathInsideRoot(canonical, toolOutput))
            return true;
    }
    return false;
}

QString PrefRuntime::redactSecrets(const QString &text, bool *redacted)
{
    return redactSecretsInContext(text, QString(), false, redacted);
}

QString PrefRuntime::redactSecretsInContext(const QString &text, const QString &before,
                                            bool keepLines, bool *redacted)
{
    if (!leakDetection()) {
        if (redacted)
            *redacted = false;
        return text;
    }
    return redactTextPass(text, before, keepLines, redacted);
}

QString PrefRuntime::redactSecretsAfter(const QString &text, const QString &before)
{
    if (!leakDetection())
        return text;
    return redactTextPass(text, before, false, nullptr, false);
}

qsizetype PrefRuntime::undecidedSecretStart(const QString &text, const QString &before)
{
    if (text.isEmpty())
        return 0;
    const QString whole = before.isEmpty() ? text : before + text;
    const qsizetype offset = before.size();
    // Complete matches are passed over; the first match that runs into the end of the text
    // (and could go on there) is where the text stops being decided.
    QRegularExpressionMatchIterator it = secretPattern().globalMatch(
        whole, offset, QRegularExpression::PartialPreferFirstMatch);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!m.hasPartialMatch())
            continue;
        // Begun in what came before: all of this text may still be part of it.
        if (m.capturedStart(0) < offset)
            return 0;
        const qsizetype start = m.capturedStart(0) - offset;
        // A partial match counts the character its lookbehind (or \b) looked at, one at
        // most. Whether a match may begin right there is asked of the pattern itself: under
        // case folding more letters begin one than the pattern spells ("\u017F" is an "s").
        const QRegularExpressionMatch here = secretPattern().match(
            whole, offset + start, QRegularExpression::PartialPreferFirstMatch,
            QRegularExpression::AnchorAtOffsetMatchOption);
        return here.hasMatch() || here.hasPartialMatch() ? start : start + 1;
    }
    return text.size();
}

namespace {

// The group of secretPattern() that holds a value, by kind. The groups are numbered as the
// pattern spells them: label value 2, URL password 4, key body 6, token format 8, "token"
// word 10, curl password 12.
PrefRuntime::SecretRun runOfGroup(int group, QStringView secret)
{
    using Run = PrefRuntime::SecretRun;
    switch (group) {
    case 2:
    case 12:
        return Run::Value;
    case 6:
        return Run::KeyBody;
    case 10:
        return Run::TokenWord;
    case 8: {
        static const QRegularExpression provider(QStringLiteral("^sk-"), QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression pat(QStringLiteral("^github_pat_"), QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression github(QStringLiteral("^gh[pousr]_"), QRegularExpression::CaseInsensitiveOption);
        const QString value = secret.left(16).toString();
        if (provider.match(value).hasMatch())
            return Run::ProviderKey;
        if (pat.match(value).hasMatch())
            return Run::GithubPat;
        if (github.match(value).hasMatch())
            return Run::GithubToken;
        return Run::Fixed;
    }
    default:
        // A URL's password needs the "@" after it, so it never runs to the end.
        return Run::None;
    }
}

// The characters that go on a value of each kind, as secretPattern() spells them (and folds
// their case).
const QRegularExpression &runCharacters(PrefRuntime::SecretRun kind)
{
    using Run = PrefRuntime::SecretRun;
    const auto make = [](const char *pattern) {
        QRegularExpression re(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        return re;
    };
    static const QRegularExpression value = make("^[^\\s\"']*");
    static const QRegularExpression provider = make("^[a-z0-9_-]*");
    static const QRegularExpression github = make("^[a-z0-9]*");
    static const QRegularExpression pat = make("^[a-z0-9_]*");
    static const QRegularExpression word = make("^[a-z0-9_.+/=-]*");
    static const QRegularExpression none = make("^");
    switch (kind) {
    case Run::Value: return value;
    case Run::ProviderKey: return provider;
    case Run::GithubToken: return github;
    case Run::GithubPat: return pat;
    case Run::TokenWord: return word;
    default: return none;
    }
}

} // namespace

PrefRuntime::SecretRun PrefRuntime::secretRunningToEnd(const QString &text, const QString &before,
                                                      qsizetype *runStart, qsizetype *runEnd)
{
    if (runStart)
        *runStart = 0;
    if (runEnd)
        *runEnd = text.size();
    if (text.isEmpty())
        return SecretRun::None;
    const QString whole = before.isEmpty() ? text : before + text;
    QRegularExpressionMatchIterator it = secretPattern().globalMatch(whole, before.size());
    QRegularExpressionMatch last;
    while (it.hasNext())
        last = it.next();
    if (!last.hasMatch())
        return SecretRun::None;
    const int group = last.lastCapturedIndex();
    const qsizetype end = last.capturedEnd(group);
    const SecretRun kind = runOfGroup(group, last.capturedView(group));
    if (runStart)
        *runStart = std::max<qsizetype>(0, last.capturedStart(group) - before.size());
    if (end == whole.size())
        return kind;
    // A key body stops before a final line break only because the text ends there.
    if (kind == SecretRun::KeyBody && end == whole.size() - 1 && whole.endsWith(QLatin1Char('\n'))) {
        if (runEnd)
            *runEnd = text.size() - 1;
        return kind;
    }
    return SecretRun::None;
}

namespace {

// Whether an ASCII unit goes on a value of `kind`, as runCharacters() spells the class.
bool asciiGoesOn(PrefRuntime::SecretRun kind, char16_t unit)
{
    using Run = PrefRuntime::SecretRun;
    const char16_t c = asciiLower(unit);
    const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    switch (kind) {
    case Run::Value:
        return unit != u' ' && (unit < u'\t' || unit > u'\r') && unit != u'"' && unit != u'\'';
    case Run::ProviderKey: return alnum || c == u'_' || c == u'-';
    case Run::GithubToken: return alnum;
    case Run::GithubPat: return alnum || c == u'_';
    case Run::TokenWord:
        return alnum || c == u'_' || c == u'.' || c == u'+' || c == u'/' || c == u'=' || c == u'-';
    default: return false;
    }
}

} // namespace

qsizetype PrefRuntime::secretRunLength(SecretRun kind, const QString &text)
{
    if (kind == SecretRun::KeyBody) {
        // No END line without its dashes.
        if (!text.contains(QLatin1Char('-')))
            return -1;
        static const QRegularExpression endLine(QStringLiteral("-----END [a-z0-9 ]{0,64}PRIVATE KEY-----"),
                                                QRegularExpression::CaseInsensitiveOption);
        return endLine.match(text).capturedStart(0);
    }
    // ASCII is decided here; from the first other unit on (case folding makes more letters
    // than the class spells) the pattern's own class decides.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).unicode() < 0x80 && asciiGoesOn(kind, text.at(i).unicode()))
        ++i;
    if (i == text.size() || text.at(i).unicode() < 0x80)
        return i;
    return i + runCharacters(kind).match(text.mid(i)).capturedLength(0);
}

QString PrefRuntime::redactForDiagnostics(const QString &text, bool *redacted)
{
    if (redacted)
        *redacted = false;
    if (text.isEmpty())
        return text;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray())) {
        const QJsonValue value = document.isObject() ? QJsonValue(document.object())
                                                     : QJsonValue(document.array());
        const QJsonValue clean = redactJsonValue(value);
        if (clean == value)
            return text;
        if (redacted)
            *redacted = true;
        return QString::fromUtf8(clean.isObject()
                                     ? QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact)
                                     : QJsonDocument(clean.toArray()).toJson(QJsonDocument::Compact));
    }
    return redactTextPass(text, QString(), false, redacted);
}

QString PrefRuntime::redactTextPass(const QString &text, const QString &before, bool keepLines,
                                    bool *redacted, bool matchInBefore)
{
    if (redacted)
        *redacted = false;
    if (text.isEmpty())
        return text;

    static const QString mark = QStringLiteral("[redacted]");
    const QString whole = before.isEmpty() ? text : before + text;
    if (!mayHoldSecret(whole))
        return text;
    const qsizetype offset = before.size();
    QRegularExpressionMatchIterator it = secretPattern().globalMatch(whole, matchInBefore ? 0 : offset);
    QString out;
    qsizetype copied = 0;
    bool changed = false;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int secret = m.lastCapturedIndex();
        const qsizetype end = m.capturedEnd(secret) - offset;
        if (end <= 0)
            continue;
        const qsizetype from = std::max<qsizetype>(m.capturedStart(secret) - offset, copied);
        const QStringView piece = QStringView(text).mid(from, end - from);
        // What an earlier pass left is not redacted again. A blank value longer than a stream
        // holds back is masked all the same: a stream decides it before it has seen it all.
        QString rest = piece.toString();
        rest.remove(mark);
        if (rest.trimmed().isEmpty() && m.capturedLength(secret) <= kLongestBlankSecret)
            continue;
        if (!changed)
            out.reserve(text.size());
        changed = true;
        out.append(QStringView(text).mid(copied, from - copied));
        if (keepLines) {
            const QList<QStringView> lines = piece.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    out.append(QLatin1Char('\n'));
                if (!lines.at(i).trimmed().isEmpty())
                    out.append(mark);
            }
        } else {
            out.append(mark);
        }
        copied = end;
    }
    if (!changed)
        return text;
    out.append(QStringView(text).mid(copied));
    if (redacted)
        *redacted = true;
    return out;
}

bool PrefRuntime::workspaceLooksLikeGitWorktree(const QString &root)
{
    if (root.isEmpty())
        return false;
    return QFileInfo(QDir(root).filePath(QStringLiteral(".git"))).isFile();
}

namespace {

// Commands the user allowed for the rest of the process; shared by every window and
// conversation, never stored.
struct SessionGrants
{
    QMutex mutex;
    QStringList commands;
};

SessionGrants &sessionGrants()
{
    static SessionGrants grants;
    return grants;
}

// Prefixes the user chose to allow for the rest of the session; kept apart from the exact
// grants, which a prefix must never widen.
SessionGrants &sessionPrefixGrants()
{
    static SessionGrants grants;
    return grants;
}

bool hasWildcard(const QString &entry)
{
    return entry.contains(QLatin1Char('*')) || entry.contains(QLatin1Char('?'));
}

// Entries without wildcards match whole words from the start of the simple command, so
// "npm" admits "npm test" but not "npmx".
bool wordsAdmit(const QString &entry, const QStringList &words)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList entryWords = entry.split(blanks, Qt::SkipEmptyParts);
    if (entryWords.isEmpty() || entryWords.size() > words.size())
        return false;
    for (qsizetype i = 0; i < entryWords.size(); ++i) {
        if (entryWords.at(i) != words.at(i))
            return false;
    }
    return true;
}

bool entryAdmits(const QString &entry, const QStringList &words)
{
    if (entry == QLatin1String("*"))
        return true;
    if (hasWildcard(entry))
        return UserPreferences::wildcardMatches(words.join(QLatin1Char(' ')), entry);
    return wordsAdmit(entry, words);
}

} // namespace

bool PrefRuntime::shouldAutoAllowNetwork()
{
    if (defaultAgentEnvironment() == QLatin1String("cloud")) {
        const QString mode = cloudNetworkMode();
        if (mode == QLatin1String("allow_all"))
            return true;
        if (mode == QLatin1String("allowlist_only"))
            return !fetchDomainAllowlist().isEmpty();
    }
    const QString access = stringOr(QStringLiteral("auto_run_network_access"), QStringLiteral("allow"));
    if (access == QLatin1String("allow"))
        return true;
    if (access == QLatin1String("deny"))
        return false;
    AppSettings *s = settings();
    if (!s)
        return false;
    const QString permissionMode = s->agentPermissionMode();
    return permissionMode == QLatin1String("allow_all")
           || permissionMode == QLatin1String("allow_safe");
}

bool PrefRuntime::hostAllowedForFetch(const QUrl &url)
{
    return UserPreferences::hostMatchesAllowlist(url.host(QUrl::FullyDecoded), fetchDomainAllowlist());
}

bool PrefRuntime::pathAllowedForRead(const QString &path, WorkspaceService *workspace)
{
    const QStringList list = readAllowlist();
    if (list.isEmpty())
        return true;
    QString p = path;
    if (workspace && workspace->isOpen()) {
        const PathResolveResult resolved = workspace->resolvePath(path);
        if (resolved.ok)
            p = resolved.relativePath;
    }
    return UserPreferences::pathMatchesAllowlist(p, list);
}

bool PrefRuntime::mcpNamespaceAllowed(const QString &ns)
{
    const QStringList list = mcpAllowlist();
    if (!list.isEmpty())
        return UserPreferences::matchesGlobList(ns, list);
    return !mcpToolsProtection();
}

bool PrefRuntime::shouldAutoAllowMcp(const QString &ns)
{
    return mcpNamespaceAllowed(ns);
}

void PrefRuntime::grantSmartCommandSession(const QString &command)
{
    const QString t = command.trimmed();
    if (t.isEmpty())
        return;
    SessionGrants &grants = sessionGrants();
    QMutexLocker lock(&grants.mutex);
    if (!grants.commands.contains(t))
        grants.commands.append(t);
}

void PrefRuntime::grantSmartCommandPrefixSession(const QString &prefix)
{
    const QString t = prefix.trimmed();
    if (t.isEmpty())
        return;
    SessionGrants &grants = sessionPrefixGrants();
    QMutexLocker lock(&grants.mutex);
    if (!grants.commands.contains(t))
        grants.commands.append(t);
}

QStringList PrefRuntime::sessionSmartGrants()
{
    SessionGrants &grants = sessionGrants();
    QMutexLocker lock(&grants.mutex);
    return grants.commands;
}

bool PrefRuntime::smartCommandAllowed(const QString &command)
{
    const QString t = command.trimmed();
    if (t.isEmpty())
        return false;
    {
        // A grant admits exactly the command that was approved, nothing it could be
        // extended into.
        SessionGrants &grants = sessionGrants();
        QMutexLocker lock(&grants.mutex);
        if (grants.commands.contains(t))
            return true;
    }
    QStringList prefixes;
    {
        SessionGrants &grants = sessionPrefixGrants();
        QMutexLocker lock(&grants.mutex);
        prefixes = grants.commands;
    }
    // The grant locks are released: reading the allowlist takes the settings lock.
    QStringList entries;
    for (const QString &entry : smartAllowlist()) {
        const QString e = entry.trimmed();
        if (!e.isEmpty())
            entries << e;
    }
    if (entries.isEmpty() && prefixes.isEmpty())
        return false;
    const ShellCommandLine line = ShellCommandLine::parse(t);
    if (line.isDisqualified() || line.commands().isEmpty())
        return false;
    for (const QStringList &words : line.commands()) {
        // A prefix is whole words, never a pattern, whatever characters it holds.
        const bool admitted =
            std::any_of(entries.cbegin(), entries.cend(),
                        [&](const QString &e) { return entryAdmits(e, words); })
            || std::any_of(prefixes.cbegin(), prefixes.cend(),
                           [&](const QString &p) { return wordsAdmit(p, words); });
        if (!admitted)
            return false;
    }
    return true;
}

bool PrefRuntime::repoBlockedByTeamPatterns(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QStringList list = teamRepoBlockPatterns();
    if (list.isEmpty())
        return false;
    if (UserPreferences::matchesGlobList(QFileInfo(path).fileName(), list))
        return true;
    return UserPreferences::matchesGlobList(QDir::fromNativeSeparators(path), list);
}

IgnoreMatcher::LoadOptions PrefRuntime::ignoreLoadOptions()
{
    IgnoreMatcher::LoadOptions options;
    options.extraPatterns = globalIgnorePatterns();
    options.hierarchicalIgnore = hierarchicalIgnore();
    options.ignoreSymlinkIgnoreFiles = ignoreSymlinkIgnoreFiles();
    return options;
}

IgnoreMatcher PrefRuntime::loadWorkspaceIgnore(const QString &root)
{
    return IgnoreMatcher::loadFromWorkspace(root, ignoreLoadOptions());
}

IgnoreMatcher PrefRuntime::loadWorkspaceIgnore(WorkspaceService *workspace)
{
    if (!workspace || !workspace->isOpen()) {
        // An empty root reads no file; the two flags play no part.
        IgnoreMatcher::LoadOptions options;
        options.extraPatterns = globalIgnorePatterns();
        return IgnoreMatcher::loadFromWorkspace(QString(), options);
    }
    // Held for the reads: callers on worker threads race with a backend swap.
    const std::shared_ptr<IFileBackend> backendRef = workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    const QString root = workspace->root();
    // An SSH workspace is read through its backend even while that backend says it is local.
    if (!backend || (!backend->isRemote() && !workspace->handle().isSsh()))
        return loadWorkspaceIgnore(root);
    return IgnoreMatcher::loadFromWorkspace(backend, root, ignoreLoadOptions());
}
