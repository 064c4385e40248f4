/*
 * Carries out file operations of a remote workspace as HTTP requests to the host's /v1 routes and
 * turns the JSON answers into result types. Paths go out through apiPath, then pathQuery or
 * putPath; names come back through wireName. Requests work on a copy of the connection state taken
 * under m_mutex, so no lock is held during network waits. File operations wait for their answer,
 * while watch, unwatchAll and pollRemoteEvents hand theirs to AsyncWork. Changes on the host are
 * reported by the event poll or through notifyChanged, and setPushEventsActive keeps the poll
 * still while events are pushed.
 */
#include "workspace/RemoteFileBackend.h"

#include "core/AsyncWork.h"
#include "core/FileReadLimits.h"
#include "remote/LocalApiClient.h"
#include "workspace/FileNameBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace {

// Limit for the operations that wait for their answer. It holds for one request: a stat of a link
// or the removal of a folder can make several in a row, each with its own limit.
constexpr int kRequestTimeoutMs = 15000;
constexpr int kWatchTimeoutMs = 8000;
constexpr int kUnwatchTimeoutMs = 1500;
// A poll may outlast several ticks of the 750 ms timer: up to five pass within 4000 ms, and
// pollRemoteEvents skips those while a request is in flight.
constexpr int kPollTimeoutMs = 4000;
constexpr int kPollIntervalMs = 750;

// A blank host means this machine, so m_host is never left empty.
QString hostOrLoopback(const QString &host)
{
    const QString trimmed = host.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
}

} // namespace

RemoteFileBackend::RemoteFileBackend(const QString &host, quint16 port, const QString &token,
                                     QObject *parent)
    : IFileBackend(parent)
    , m_host(hostOrLoopback(host))
    , m_port(port)
    , m_token(token)
    , m_pollTimer(new QTimer(this))
{
    // The timer is only set up here; the answer to a watch starts it.
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &RemoteFileBackend::pollRemoteEvents);
}

RemoteFileBackend::~RemoteFileBackend()
{
    m_pollTimer->stop();
    QMutexLocker lock(&m_mutex);
    m_token.fill(QChar(0));
    m_token.clear();
}

// Host, port and token change together under the lock, so no request pairs a new host with an old
// token. Requests under way finish with the endpoint they copied; root, label and event cursor
// stay as they were.
void RemoteFileBackend::setEndpoint(const QString &host, quint16 port, const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_host = hostOrLoopback(host);
    m_port = port;
    m_token = token;
}

// Copies the connection state in one locked step. A request uses this one copy to its end, so a
// setEndpoint in the meantime cannot mix two connections.
RemoteFileBackend::Endpoint RemoteFileBackend::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return Endpoint{m_host, m_port, m_token, m_root, m_label};
}

void RemoteFileBackend::setConnectionLabel(const QString &label)
{
    QMutexLocker lock(&m_mutex);
    m_label = label.trimmed();
}

QString RemoteFileBackend::connectionDownMessage(const QString &label)
{
    return QCoreApplication::translate("RemoteFileBackend",
                                       "The connection to %1 is down: nothing was changed there and your text is "
                                       "kept here. Save again once it is back.")
        .arg(label);
}

void RemoteFileBackend::setRoot(const QString &root)
{
    // An empty root means that none is set. A root of "./" is cleaned to ".", which is cleared as
    // well, so apiPath then sends paths cleaned but not made relative.
    QString cleaned = QDir::cleanPath(root.trimmed());
    if (cleaned == QLatin1String("."))
        cleaned.clear();
    QMutexLocker lock(&m_mutex);
    m_root = cleaned;
}

QString RemoteFileBackend::root() const
{
    QMutexLocker lock(&m_mutex);
    return m_root;
}

bool RemoteFileBackend::isRemote() const
{
    return true;
}

// Gives a path the way the host's routes take it: relative to the root when one is set, else only
// cleaned, so "src/../a.txt" becomes "a.txt". An empty result turns into ".", so the request still
// names a folder.
QString RemoteFileBackend::apiPath(const QString &path) const
{
    const QString cleaned = QDir::cleanPath(path);
    const QString root = this->root();
    if (!root.isEmpty()) {
        const QString relative = fileBackendRelative(root, cleaned);
        return relative.isEmpty() ? QStringLiteral(".") : relative;
    }
    return cleaned.isEmpty() ? QStringLiteral(".") : cleaned;
}

// The encoding covers slashes too: a/b.txt goes out as a%2Fb.txt.
QString RemoteFileBackend::encodedQuery(const QString &path) const
{
    return QString::fromLatin1(QUrl::toPercentEncoding(apiPath(path)));
}

// Names holding raw bytes go out as base64 under a key of their own, since plain text could not
// bring those bytes back.
QString RemoteFileBackend::pathQuery(const QString &path) const
{
    const QString api = apiPath(path);
    if (!FileNameBytes::holdsRawBytes(api))
        return QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(api));
    // Base64 may hold plus signs, slashes and equals signs. A plus in a query is often read as a
    // space, so the base64 text is percent-encoded once more.
    return QStringLiteral("path_base64=")
           + QString::fromLatin1(QUrl::toPercentEncoding(
               QString::fromLatin1(FileNameBytes::encode(api).toBase64())));
}

// Does for a JSON body what pathQuery does for a query: the body gets either the plain key or its
// base64 key, not both. Each path chooses for itself, so a rename can send its source as bytes and
// its destination as text.
void RemoteFileBackend::putPath(QJsonObject &body, const QString &key, const QString &path) const
{
    const QString api = apiPath(path);
    if (FileNameBytes::holdsRawBytes(api))
        body.insert(FileNameBytes::base64Key(key), QString::fromLatin1(FileNameBytes::encode(api).toBase64()));
    else
        body.insert(key, api);
}

FileIoResult RemoteFileBackend::fail(const QString &code, const QString &message)
{
    FileIoResult r;
    r.errorCode = code;
    r.errorMessage = message;
    return r;
}

namespace {

// No answer of the host came back at all: the road to it is down, which the user is told
// in the host's name rather than in the client's words.
bool connectionDown(const LocalApiResponse &response)
{
    // The two excepted codes are not taken for an outage even with status 0, so such a failure
    // keeps the client's own message.
    return response.httpStatus == 0 && response.errorCode != QLatin1String("response_too_large")
           && response.errorCode != QLatin1String("invalid_port");
}

// A failure without a code gets request_failed, so errorCode is never empty here. The client's
// message is replaced only when the host was unreachable and a label is set; errors the host
// answered with keep their own text.
FileIoResult failedRequest(const LocalApiResponse &response, const QString &label)
{
    FileIoResult r;
    r.errorCode = response.errorCode.isEmpty() ? QStringLiteral("request_failed")
                                               : response.errorCode;
    r.errorMessage = response.errorMessage;
    r.unreachable = connectionDown(response);
    if (!label.isEmpty() && r.unreachable)
        r.errorMessage = RemoteFileBackend::connectionDownMessage(label);
    return r;
}

FileIoResult plainOk()
{
    FileIoResult r;
    r.ok = true;
    return r;
}

// A name of an answer: its bytes when the host sent them, else its text.
QString wireName(const QJsonObject &object, const QString &key)
{
    // Bytes that do not decode fall through to the plain text of the same name. A name missing in
    // both forms gives an empty string, which callers test for.
    const QJsonValue bytes = object.value(FileNameBytes::base64Key(key));
    if (bytes.isString()) {
        bool ok = false;
        const QString name = FileNameBytes::fromBase64(bytes.toString(), &ok);
        if (ok)
            return name;
    }
    return object.value(key).toString();
}

// A type word of the host's answers as the letter backends use.
char typeLetter(const QString &word)
{
    static const QHash<QString, char> letters{
        {QStringLiteral("file"), 'f'},        {QStringLiteral("dir"), 'd'},
        {QStringLiteral("symlink"), 'l'},     {QStringLiteral("fifo"), 'p'},
        {QStringLiteral("socket"), 's'},      {QStringLiteral("char_device"), 'c'},
        {QStringLiteral("block_device"), 'b'}, {QStringLiteral("missing"), 'N'},
        {QStringLiteral("loop"), 'L'},        {QStringLiteral("unknown"), '?'},
    };
    // 0 is for a word that is absent or not in the table; it differs from '?', which the host's
    // own word "unknown" gives.
    return letters.value(word, 0);
}

} // namespace

// Hands on only success or failure. Calls that need fields of the answer go to LocalApiClient
// themselves.
FileIoResult RemoteFileBackend::post(const QString &route, const QJsonObject &body) const
{
    const Endpoint at = snapshot();
    const LocalApiResponse response = LocalApiClient::request(
        at.host, at.port, at.token, "POST", route, body, kRequestTimeoutMs);
    return response.ok ? plainOk() : failedRequest(response, at.label);
}

QDateTime RemoteFileBackend::parseTime(const QJsonValue &value)
{
    const QString text = value.isString() ? value.toString() : QString();
    if (text.isEmpty())
        return QDateTime();
    // Tried with milliseconds first, then without. A missing value, one that is no string and a
    // text that does not parse all give an invalid time, which tells callers to try another key.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toLocalTime() : time;
}

// Builds the facts from one answer without asking the host again; path is what was asked for and
// fills in where the answer names nothing usable.
FileStat RemoteFileBackend::statFromJson(const QJsonObject &object, const QString &path)
{
    FileStat s;
    s.exists = true;
    s.isFile = object.value(QLatin1String("is_file")).toBool(false);
    s.isDir = object.value(QLatin1String("is_directory")).toBool(false);
    s.isSymlink = object.value(QLatin1String("is_symlink")).toBool(false);
    s.isJunction = object.value(QLatin1String("is_junction")).toBool(false);
    s.size = object.value(QLatin1String("size")).toInteger(0);
    s.modified = parseTime(object.value(QLatin1String("modified_time")));
    if (!s.modified.isValid())
        s.modified = parseTime(object.value(QLatin1String("modified_at")));
    s.created = parseTime(object.value(QLatin1String("created_time")));
    s.name = wireName(object, QStringLiteral("name"));
    if (s.name.isEmpty())
        s.name = fileBackendName(path);
    s.path = QDir::cleanPath(path);
    s.canonicalPath = s.path;
    const QString hostPath = wireName(object, QStringLiteral("path"));
    // Only an absolute path from the host replaces the one asked for; a relative one would lose
    // the folder it belongs to.
    if (hostPath.startsWith(QLatin1Char('/'))) {
        s.canonicalPath = QDir::cleanPath(hostPath);
        s.path = s.canonicalPath;
    }
    s.permissions = object.value(QLatin1String("permissions")).toString();
    const QString type = object.value(QLatin1String("type")).toString();
    s.type = typeLetter(type);
    // The type word fills in for an answer that lacks the two flags. It only ever sets them, so a
    // flag sent as true stays true.
    if (type == QLatin1String("dir") && !s.isDir)
        s.isDir = true;
    if (type == QLatin1String("file") && !s.isFile)
        s.isFile = true;
    if (s.type == 'l') {
        // The host describes the link itself; what it leads to, where it told that.
        s.isSymlink = true;
        s.targetType = typeLetter(object.value(QLatin1String("target_type")).toString());
        s.link.text = wireName(object, QStringLiteral("link_target"));
        // Kept apart at this point because stat may later overwrite size, times and permissions
        // with those of the target.
        s.link.size = s.size;
        s.link.modified = s.modified;
        s.link.created = s.created;
        s.link.permissions = s.permissions;
        // A link that leads nowhere is no entry that exists.
        if (s.targetType == 'N' || s.targetType == 'L') {
            // The link's own facts stay readable in s.link. With exists false, stat does not go on
            // to ask for a target either.
            s.exists = false;
            s.canonicalPath.clear();
        }
    }
    return s;
}

FileStat RemoteFileBackend::stat(const QString &path) const
{
    FileStat absent;
    absent.path = QDir::cleanPath(path);
    absent.name = fileBackendName(absent.path);

    const Endpoint at = snapshot();
    const LocalApiResponse response
        = LocalApiClient::request(at.host, at.port, at.token, "GET",
                                  QStringLiteral("/v1/files/stat?") + pathQuery(path),
                                  QJsonObject(), kRequestTimeoutMs);
    // Only these answers count as missing and leave errorCode empty. A status of 500, for example,
    // goes on to the error part below and so is not mistaken for a file that is gone.
    if (response.httpStatus == 404 || response.errorCode == QLatin1String("not_found")
        || response.errorCode == QLatin1String("path_not_found"))
        return absent;
    if (response.ok) {
        FileStat s = statFromJson(response.json, path);
        // A link inside the workspace answers, as a local one does, for what it leads to too.
        const QString target = wireName(response.json, QStringLiteral("target_path"));
        // The target name is joined to the root, so without a root the link is not followed; nor
        // is one already known to lead nowhere.
        if (s.type == 'l' && s.exists && !target.isEmpty() && !at.root.isEmpty()) {
            const QString targetPath = fileBackendJoin(at.root, target);
            const LocalApiResponse led = LocalApiClient::request(
                at.host, at.port, at.token, "GET",
                QStringLiteral("/v1/files/stat?") + pathQuery(targetPath), QJsonObject(),
                kRequestTimeoutMs);
            // The entry keeps its own path, name and type 'l' but takes kind, size, times and
            // permissions from the target, and canonicalPath and linkTarget point there. If this
            // second request fails, the link's own facts stand and the stat still counts as
            // answered.
            if (led.ok) {
                const FileStat facts = statFromJson(led.json, targetPath);
                s.isFile = facts.isFile;
                s.isDir = facts.isDir;
                s.size = facts.size;
                s.modified = facts.modified;
                s.created = facts.created;
                s.permissions = facts.permissions;
                s.canonicalPath = facts.path;
                s.linkTarget = facts.path;
            }
        }
        return s;
    }
    // A stat that could not be answered says why; callers tell it from "missing" by the code.
    absent.errorCode = response.errorCode.isEmpty() ? QStringLiteral("request_failed")
                                                    : response.errorCode;
    absent.unreachable = connectionDown(response);
    absent.errorMessage = !at.label.isEmpty() && absent.unreachable ? connectionDownMessage(at.label)
                                                                    : response.errorMessage;
    return absent;
}

// Entries keep the order of the host's answer. An empty list does not tell an empty folder from a
// failure; only result does, and it may be null.
QList<FileListEntry> RemoteFileBackend::list(const QString &dirPath,
                                             const FileListOptions &options,
                                             FileIoResult *result) const
{
    const Endpoint at = snapshot();
    // A host that does not know the flag leaves hidden names out, as it always did.
    const QString hidden = options.includeHidden ? QStringLiteral("&include_hidden=1") : QString();
    const LocalApiResponse response
        = LocalApiClient::request(at.host, at.port, at.token, "GET",
                                  QStringLiteral("/v1/files?") + pathQuery(dirPath) + hidden,
                                  QJsonObject(), kRequestTimeoutMs);
    if (!response.ok) {
        if (result)
            *result = failedRequest(response, at.label);
        return {};
    }
    if (result)
        *result = plainOk();
    const QString dir = QDir::cleanPath(dirPath);
    QList<FileListEntry> entries;
    for (const QJsonValue &value : response.json.value(QLatin1String("entries")).toArray()) {
        const QJsonObject item = value.toObject();
        FileListEntry entry;
        entry.name = wireName(item, QStringLiteral("name"));
        // An entry without a name cannot be addressed, and "." or ".." would lead a recursive walk
        // round in circles.
        if (entry.name.isEmpty() || entry.name == QLatin1String(".")
            || entry.name == QLatin1String(".."))
            continue;
        entry.hidden = entry.name.startsWith(QLatin1Char('.'));
        // Filtered here as well, for a host that sends hidden names unasked.
        if (entry.hidden && !options.includeHidden)
            continue;
        const QString given = wireName(item, QStringLiteral("path"));
        // An absolute path is taken as it is. A relative one counts from the root, or from the
        // listed folder when no root is set. Without a path, folder and name are joined.
        if (given.startsWith(QLatin1Char('/')))
            entry.path = QDir::cleanPath(given);
        else if (!given.isEmpty())
            entry.path = fileBackendJoin(at.root.isEmpty() ? dir : at.root, given);
        else
            entry.path = fileBackendJoin(dir, entry.name);
        entry.canonicalPath = entry.path;
        const QString type = item.value(QLatin1String("type")).toString();
        entry.type = typeLetter(type);
        // A link is an entry of its own; it counts as a folder or a file by what it leads
        // to, where the host told that.
        entry.isSymlink = entry.type == 'l';
        // A link with target_type "dir" ends up with type 'l', targetType 'd' and isDir true. With
        // "missing" the word sets neither flag, and the includeSystem test below decides about the
        // entry.
        const QString led = entry.isSymlink
                                ? item.value(QLatin1String("target_type")).toString()
                                : type;
        if (entry.isSymlink)
            entry.targetType = typeLetter(led);
        entry.isDir = led == QLatin1String("dir")
                      || item.value(QLatin1String("is_directory")).toBool(false);
        entry.isFile = led == QLatin1String("file")
                       || item.value(QLatin1String("is_file")).toBool(false);
        // FIFOs, sockets, devices and links that lead nowhere only when asked for.
        if (!entry.isDir && !entry.isFile && !options.includeSystem)
            continue;
        entry.size = item.value(QLatin1String("size")).toInteger(0);
        entry.modified = parseTime(item.value(QLatin1String("modified_at")));
        if (!entry.modified.isValid())
            entry.modified = parseTime(item.value(QLatin1String("modified_time")));
        entries.append(entry);
    }
    return entries;
}

// Gets a byte range by reading from the start and cutting. With offset 100 and maxBytes 50 the
// host is asked for 150 bytes, the first 100 are dropped and up to 50 remain. A negative maxBytes
// asks for the whole file.
FileIoResult RemoteFileBackend::read(const QString &path, qint64 offset, qint64 maxBytes) const
{
    QJsonObject body;
    putPath(body, QStringLiteral("path"), path);
    // The host always reads from the start; the offset is cut off here. It hands back at
    // most its read limit, so a longer read asks for that much and ends short of the end.
    constexpr qint64 hostLimit = FileReadLimits::kEditorOpenBytes;
    // From this offset on, no byte of the range could arrive, and an empty success would hide that
    // from the caller.
    if (offset > 0 && maxBytes > 0 && offset >= hostLimit)
        return fail(QStringLiteral("too_large"),
                    QStringLiteral("Only the first %1 bytes of a remote file can be read")
                        .arg(hostLimit));
    // A read of the whole file asks for all the host gives (its own default is an excerpt).
    const bool whole = maxBytes < 0;
    if (whole)
        body.insert(QStringLiteral("max_bytes"), hostLimit);
    else if (offset > 0 && maxBytes > 0)
        body.insert(QStringLiteral("max_bytes"), qMin(offset + maxBytes, hostLimit));
    else if (offset <= 0 && maxBytes > 0)
        body.insert(QStringLiteral("max_bytes"), qMin(maxBytes, hostLimit));
    const Endpoint at = snapshot();
    const LocalApiResponse response = LocalApiClient::request(
        at.host, at.port, at.token, "POST", QStringLiteral("/v1/files/read"), body,
        kRequestTimeoutMs);
    if (!response.ok)
        return failedRequest(response, at.label);
    // Callers of a whole read write what they got back; a part of the file would cut it short.
    if (whole && response.json.value(QLatin1String("truncated")).toBool(false))
        return fail(QStringLiteral("too_large"),
                    QStringLiteral("A remote file larger than %1 bytes cannot be read whole")
                        .arg(hostLimit));

    const QString content = response.json.value(QLatin1String("content")).toString();
    // Text is turned back into UTF-8 before any cutting, so offset and maxBytes count bytes, not
    // characters.
    QByteArray bytes = response.json.value(QLatin1String("encoding")).toString()
                               == QLatin1String("base64")
                           ? QByteArray::fromBase64(content.toLatin1())
                           : content.toUtf8();
    if (offset > 0)
        bytes = offset < bytes.size() ? bytes.mid(offset) : QByteArray();
    FileIoResult r;
    r.ok = true;
    // More came than was wanted, so the file goes on past this range. Otherwise the host's
    // truncated flag decides, and eof stays false when the host stopped at the size it was asked
    // for.
    if (maxBytes >= 0 && maxBytes < bytes.size()) {
        bytes.truncate(maxBytes);
        r.eof = false;
    } else {
        r.eof = !response.json.value(QLatin1String("truncated")).toBool(false);
    }
    r.data = bytes;
    return r;
}

FileIoResult RemoteFileBackend::write(const QString &path, const QByteArray &bytes,
                                      WriteMode mode)
{
    // The host's write route takes text only: bytes that are not UTF-8 would come out as
    // replacement characters, so they are refused before anything is sent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    // The decoding happens in this conversion to QString, so hasError means something only after
    // it. Stateless makes a sequence cut off at the end an error too, and ConvertInitialBom keeps
    // a leading byte order mark in the text, so saving does not strip it from the file.
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("encoding_error"),
                    QStringLiteral("Binary content cannot be written to a remote workspace"));
    if (mode == WriteMode::ExclusiveNew && stat(path).exists)
        return fail(QStringLiteral("already_exists"), QStringLiteral("Path already exists"));
    QJsonObject body{
        {QStringLiteral("content"), text},
        {QStringLiteral("apply"), true},
    };
    putPath(body, QStringLiteral("path"), path);
    FileIoResult r = post(QStringLiteral("/v1/files/write"), body);
    // Counted from the bytes handed in, since post does not pass on the host's answer.
    if (r.ok)
        r.bytesWritten = bytes.size();
    return r;
}

// The second argument has no part in the request: either value sends the same body.
FileIoResult RemoteFileBackend::mkdir(const QString &path, bool)
{
    QJsonObject body;
    putPath(body, QStringLiteral("path"), path);
    return post(QStringLiteral("/v1/files/mkdir"), body);
}

FileIoResult RemoteFileBackend::remove(const QString &path, bool recursive)
{
    // The host's delete route takes folders with everything in them, so a folder that must
    // be empty is looked at here first. An older host's listing leaves hidden names out; its
    // tree walk shows them (but not what its ignore rules hide), so both are asked.
    if (!recursive) {
        const FileStat info = stat(path);
        // For a link, isDir describes the target, whose contents say nothing about whether the
        // link itself may go.
        if (info.exists && info.isDir && !info.isSymlink) {
            const FileIoResult notEmpty = fail(QStringLiteral("io_error"),
                                               QStringLiteral("Could not remove directory"));
            FileIoResult listed;
            // Hidden and system entries are both asked for; otherwise a folder holding just a
            // socket would look empty.
            const QList<FileListEntry> entries
                = list(path, FileListOptions{true, true}, &listed);
            // A listing that fails ends the removal with its own error, as does a failed tree walk
            // below; neither is taken for an empty folder.
            if (!listed.ok)
                return listed;
            if (!entries.isEmpty())
                return notEmpty;
            const Endpoint at = snapshot();
            // One file or one folder is enough to show that something is there, so the walk is
            // held to that.
            const LocalApiResponse tree = LocalApiClient::request(
                at.host, at.port, at.token, "GET",
                QStringLiteral("/v1/files/tree?") + pathQuery(path)
                    + QStringLiteral("&max_files=1&max_dirs=1&include_hidden=1"),
                QJsonObject(), kRequestTimeoutMs);
            if (!tree.ok)
                return failedRequest(tree, at.label);
            if (!tree.json.value(QLatin1String("entries")).toArray().isEmpty())
                return notEmpty;
        }
    }
    QJsonObject body{{QStringLiteral("permanent"), true}, {QStringLiteral("recursive"), recursive}};
    putPath(body, QStringLiteral("path"), path);
    return post(QStringLiteral("/v1/files/delete"), body);
}

// Uses the same route as remove, told apart by the permanent flag. No check for an empty folder is
// made here, so a folder goes with its contents.
FileIoResult RemoteFileBackend::moveToTrash(const QString &path)
{
    QJsonObject body{{QStringLiteral("permanent"), false}};
    putPath(body, QStringLiteral("path"), path);
    return post(QStringLiteral("/v1/files/delete"), body);
}

FileIoResult RemoteFileBackend::rename(const QString &source, const QString &destination)
{
    QJsonObject body;
    putPath(body, QStringLiteral("path"), source);
    putPath(body, QStringLiteral("to"), destination);
    return post(QStringLiteral("/v1/files/rename"), body);
}

FileIoResult RemoteFileBackend::copyFile(const QString &source, const QString &destination)
{
    QJsonObject body;
    putPath(body, QStringLiteral("path"), source);
    putPath(body, QStringLiteral("to"), destination);
    return post(QStringLiteral("/v1/files/copy"), body);
}

// Returns before the host has answered: the result only says that the request was handed over, and
// watchAnswered tells how it went.
FileIoResult RemoteFileBackend::watch(const QString &path)
{
    QJsonObject body;
    putPath(body, QStringLiteral("path"), path);
    const Endpoint at = snapshot();
    // The request lambda works on copies alone and touches no member; the timer and the signal are
    // left to the answer lambda.
    AsyncWork::runHostRequest(
        this,
        [at, body]() {
            return LocalApiClient::request(at.host, at.port, at.token, "POST",
                                           QStringLiteral("/v1/files/watch"), body,
                                           kWatchTimeoutMs);
        },
        [this, path](const LocalApiResponse &response) {
            // A failed watch still leaves the poll to find changes.
            if (!m_pollTimer->isActive() && !m_pushEventsActive)
                m_pollTimer->start();
            emit watchAnswered(path, response.ok);
        });
    return plainOk();
}

void RemoteFileBackend::unwatchAll()
{
    Endpoint at;
    {
        QMutexLocker lock(&m_mutex);
        at = Endpoint{m_host, m_port, m_token, QString()};
        // The next poll asks for events after 0 again.
        m_eventCursor = 0;
    }
    // Polling ends even when no port is set; only the request to the host is skipped then. Its
    // answer is ignored, so a host that cannot be reached does not hold up or fail the caller.
    m_pollTimer->stop();
    if (at.port == 0)
        return;
    AsyncWork::runHostRequest(
        this,
        [at]() {
            return LocalApiClient::request(at.host, at.port, at.token, "POST",
                                           QStringLiteral("/v1/files/unwatch-all"), QJsonObject(),
                                           kUnwatchTimeoutMs);
        },
        [](const LocalApiResponse &) {});
}

// Pushed events and the poll would report the same change twice, so going active stops the timer.
// Going inactive starts nothing here; the timer starts again with the next answered watch.
void RemoteFileBackend::setPushEventsActive(bool active)
{
    m_pushEventsActive = active;
    if (active)
        m_pollTimer->stop();
}

// Reports a change from outside through the same call the poll uses, so listeners need not know
// which way it came. A blank path names no entry and is dropped.
void RemoteFileBackend::notifyChanged(const QString &path)
{
    if (path.trimmed().isEmpty())
        return;
    emitEntryChanged(path);
}

void RemoteFileBackend::pollRemoteEvents()
{
    if (m_pushEventsActive || m_pollInFlight)
        return;
    Endpoint at;
    qint64 cursor = 0;
    {
        QMutexLocker lock(&m_mutex);
        at = Endpoint{m_host, m_port, m_token, m_root};
        cursor = m_eventCursor;
    }
    // Set before the request goes out: another tick during the wait would ask with the same cursor
    // and report the same changes again.
    m_pollInFlight = true;
    AsyncWork::runHostRequest(
        this,
        [at, cursor]() {
            return LocalApiClient::request(at.host, at.port, at.token, "GET",
                                           QStringLiteral("/v1/events?after=")
                                               + QString::number(cursor),
                                           QJsonObject(), kPollTimeoutMs);
        },
        [this, root = at.root](const LocalApiResponse &response) {
            // Cleared before the answer is judged, or one failed poll would end polling for good.
            // After a failure the cursor stays where it was, so the next poll asks for the same
            // events again.
            m_pollInFlight = false;
            if (!response.ok)
                return;
            qint64 latest = response.json.value(QLatin1String("latest_seq")).toInteger(0);
            QStringList changed;
            for (const QJsonValue &value : response.json.value(QLatin1String("events")).toArray()) {
                const QJsonObject event = value.toObject();
                // Events of other types count for the cursor too, or they would be fetched again
                // on each poll. With latest_seq 12 and events 11 and 13 the result is 13, and the
                // next poll asks for what came after 13.
                latest = qMax(latest, event.value(QLatin1String("seq")).toInteger(0));
                if (event.value(QLatin1String("type")).toString()
                    != QLatin1String("workspace.fs_changed"))
                    continue;
                const QJsonObject payload = event.value(QLatin1String("payload")).toObject();
                QString path = wireName(payload, QStringLiteral("absolute_path"));
                // A relative path is joined to the root as it was when the poll was sent, not to
                // one set since.
                if (path.isEmpty())
                    path = fileBackendJoin(root, wireName(payload, QStringLiteral("path")));
                if (!path.isEmpty())
                    changed.append(path);
            }
            {
                QMutexLocker lock(&m_mutex);
                // The cursor only moves forward here, so an answer with lower numbers does not
                // bring back events already reported.
                if (latest > m_eventCursor)
                    m_eventCursor = latest;
            }
            // Emitted after the lock is released, since a listener may call root or stat, which
            // lock m_mutex themselves. A path that appears in two events is reported twice.
            for (const QString &path : std::as_const(changed))
                emitEntryChanged(path);
        });
}
