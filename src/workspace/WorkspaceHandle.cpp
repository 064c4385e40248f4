/*
 * Turns the text that names a workspace into a handle and a handle back into its URI, without
 * touching the disk. parse sends plain paths to fromLocalPath and takes local: and ssh+ URIs apart
 * itself: prefix, host, path, percent-decoding, cleaning, in that order. resolveOpenInput and
 * migrateRecentList both rest on parse, so equal workspaces written in different ways compare
 * equal or give the same URI. Failures go through one helper that fills the error outputs and
 * yields the empty handle.
 */
#include "workspace/WorkspaceHandle.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Separators are unified first, so on Windows a share written with backslashes is caught as well.
// "//server/share" counts as a share; "//?/C:/x" does not, being the long form of an ordinary
// path.
bool isUncSharePath(const QString &text)
{
    const QString p = QDir::fromNativeSeparators(text);
    return p.startsWith(QLatin1String("//")) && !p.startsWith(QLatin1String("//?/"));
}

// A host that an ssh command line could take for an option, or split into two words.
bool unsafeSshHost(const QString &host)
{
    if (host.startsWith(QLatin1Char('-')))
        return true;
    for (const QChar c : host) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Returns the empty handle so that parse can report and leave in one statement; callers that
// return bool use it only for the error outputs.
WorkspaceHandle fail(QString *errorCode, QString *errorMessage, const char *code,
                     const char *message)
{
    if (errorCode)
        *errorCode = QString::fromLatin1(code);
    if (errorMessage)
        *errorMessage = QString::fromLatin1(message);
    return WorkspaceHandle();
}

// Decodes %XX over the UTF-8 bytes; false on an escape without two readable digits.
bool percentDecode(const QString &text, QString *decoded)
{
    // Escapes stand for bytes, not characters, so the bytes are gathered first and read as UTF-8
    // at the end: "%C3%A9" is two bytes and one letter.
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != '%') {
            out.append(bytes.at(i));
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, "%41" has size
        // 3 and passes.
        if (i + 2 >= bytes.size())
            return false;
        bool ok = false;
        const int value = bytes.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok)
            return false;
        out.append(char(value & 0xff));
        // Together with the loop's own step this passes the whole escape, so decoded output is not
        // decoded again: "%2541" gives "%41", not "A".
        i += 2;
    }
    *decoded = QString::fromUtf8(out);
    return true;
}

// Works on UTF-8 bytes, the counterpart of percentDecode: "a b" becomes "a%20b". "%" is itself
// escaped, as "%25", so a name containing it survives decoding.
QString percentEncode(const QString &path)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = path.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Unsigned, because a byte above 0x7F could be negative as a char and b >> 4 would then
        // index outside the hex table.
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
                           || b == '-' || b == '.' || b == '_' || b == '~' || b == '/' || b == ':';
        if (plain) {
            out.append(QLatin1Char(char(b)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0x0f]));
        }
    }
    return out;
}

} // namespace

QString workspaceSchemeToString(WorkspaceScheme scheme)
{
    switch (scheme) {
    case WorkspaceScheme::Local:
        return QStringLiteral("local");
    case WorkspaceScheme::Ssh:
        return QStringLiteral("ssh");
    default:
        return QString();
    }
}

// The host rule differs by scheme: SSH needs a host that is not blank, a local handle must have
// none.
bool WorkspaceHandle::isValid() const
{
    if (scheme == WorkspaceScheme::None || path.isEmpty())
        return false;
    if (scheme == WorkspaceScheme::Ssh)
        return !authority.trimmed().isEmpty();
    if (scheme == WorkspaceScheme::Local)
        return authority.isEmpty();
    return true;
}

// Stricter than being invalid: a Local handle with no path is invalid but not empty.
bool WorkspaceHandle::isEmpty() const
{
    return scheme == WorkspaceScheme::None && authority.isEmpty() && path.isEmpty();
}

bool WorkspaceHandle::isLocal() const
{
    return scheme == WorkspaceScheme::Local && isValid();
}

bool WorkspaceHandle::isSsh() const
{
    return scheme == WorkspaceScheme::Ssh && isValid();
}

QString WorkspaceHandle::schemeString() const
{
    return workspaceSchemeToString(scheme);
}

// A path with no last component, such as "/", is returned whole, so a handle that has a path also
// has a name to show.
QString WorkspaceHandle::folderName() const
{
    if (path.isEmpty())
        return QString();
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QString WorkspaceHandle::displayPath() const
{
    if (!isValid())
        return QString();
    if (scheme == WorkspaceScheme::Local)
        return QDir::toNativeSeparators(path);
    if (scheme == WorkspaceScheme::Ssh)
        return uri();
    return QString();
}

QString WorkspaceHandle::uri() const
{
    if (!isValid())
        return QString();
    const QString encoded = percentEncode(path);
    const bool absolute = encoded.startsWith(QLatin1Char('/'));
    if (scheme == WorkspaceScheme::Local)
        return (absolute ? QStringLiteral("local://") : QStringLiteral("local:///")) + encoded;
    if (scheme == WorkspaceScheme::Ssh)
        return QStringLiteral("ssh+") + authority
               + (absolute ? QStringLiteral("://") : QStringLiteral(":///")) + encoded;
    return QString();
}

bool WorkspaceHandle::operator==(const WorkspaceHandle &other) const
{
    return scheme == other.scheme && authority == other.authority && path == other.path;
}

WorkspaceHandle WorkspaceHandle::parse(const QString &input, QString *errorCode,
                                       QString *errorMessage)
{
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        return fail(errorCode, errorMessage, "invalid_path", "Workspace path is required");
    if (isUncSharePath(trimmed))
        return fail(errorCode, errorMessage, "unsupported_path", "UNC paths are not supported");

    // Lower case serves only to recognise the prefix; host and path are cut from the original text
    // and keep their case.
    const QString lower = trimmed.toLower();
    const bool localPrefix = lower.startsWith(QLatin1String("local:"));
    const bool sshPrefix = lower.startsWith(QLatin1String("ssh+"));
    const bool hasSeparator = trimmed.contains(QLatin1String("://"));
    if (!localPrefix && !sshPrefix) {
        if (hasSeparator)
            return fail(errorCode, errorMessage, "invalid_uri", "Unsupported workspace URI scheme");
        const WorkspaceHandle local = fromLocalPath(trimmed);
        if (!local.isValid())
            return fail(errorCode, errorMessage, "invalid_path", "Unable to resolve workspace path");
        return local;
    }

    WorkspaceHandle handle;
    QString rest;
    if (localPrefix) {
        handle.scheme = WorkspaceScheme::Local;
        rest = trimmed.mid(6);
    } else {
        handle.scheme = WorkspaceScheme::Ssh;
        const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
        if (colon < 5)
            return fail(errorCode, errorMessage, "invalid_uri",
                        "SSH workspace URI must be ssh+<host>:///<path>");
        const QString host = trimmed.mid(4, colon - 4).trimmed();
        if (host.isEmpty() || host.contains(QLatin1Char('/')) || unsafeSshHost(host))
            return fail(errorCode, errorMessage, "invalid_uri", "SSH workspace URI has an invalid host");
        handle.authority = host;
        rest = trimmed.mid(colon + 1);
    }

    // After "//" the next character must be the "/" that starts the path: "///srv/app" gives
    // "/srv/app", while "//srv/app" would make "srv" an authority and is refused. A rest without
    // "//", as in "local:/srv/app", is taken as the path directly.
    QString pathPart;
    if (rest.startsWith(QLatin1String("//"))) {
        const QString afterSlashes = rest.mid(2);
        const qsizetype slash = afterSlashes.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return fail(errorCode, errorMessage, "invalid_uri", "Workspace URI is missing a path");
        if (slash > 0) {
            if (handle.scheme == WorkspaceScheme::Local)
                return fail(errorCode, errorMessage, "invalid_uri",
                            "local URIs cannot have an authority");
            return fail(errorCode, errorMessage, "invalid_uri",
                        "SSH workspace URI must use ssh+<host>:///<path>");
        }
        pathPart = afterSlashes;
    } else if (!rest.isEmpty()) {
        pathPart = rest;
    } else {
        return fail(errorCode, errorMessage, "invalid_uri", "Workspace URI is missing a path");
    }

    // Decoded only after the URI has been split, so an escaped "/" or ":" cannot shift the border
    // between host and path.
    QString decoded;
    if (!percentDecode(pathPart, &decoded))
        return fail(errorCode, errorMessage, "invalid_uri",
                    "Malformed percent-encoding in workspace URI");
    const QString unslashed = QDir::fromNativeSeparators(decoded.trimmed());
    const QString cleaned = QDir::cleanPath(unslashed);
    if (cleaned.isEmpty() || cleaned == QLatin1String("."))
        return fail(errorCode, errorMessage, "invalid_uri", "Workspace URI has an empty path");
    // Cleaning collapses a leading "//", so the decoded text is checked as well.
    if (isUncSharePath(unslashed) || isUncSharePath(cleaned))
        return fail(errorCode, errorMessage, "unsupported_path", "UNC paths are not supported");

    handle.path = cleaned;
    if (!handle.isValid())
        return fail(errorCode, errorMessage, "invalid_uri", "Invalid workspace URI");
    return handle;
}

// A relative path stays relative, and "." is accepted here, unlike in the URI forms. The original
// text is tested for a share as well as the cleaned one, since cleaning may already have hidden
// the leading "//".
WorkspaceHandle WorkspaceHandle::fromLocalPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(trimmed));
    if (cleaned.isEmpty() || isUncSharePath(cleaned) || isUncSharePath(trimmed))
        return WorkspaceHandle();
    WorkspaceHandle handle;
    handle.scheme = WorkspaceScheme::Local;
    handle.path = cleaned;
    return handle;
}

bool WorkspaceHandle::resolveOpenInput(const QString &uri, const QString &path,
                                       WorkspaceHandle *handle, QString *errorCode,
                                       QString *errorMessage)
{
    const QString u = uri.trimmed();
    const QString p = path.trimmed();
    if (u.isEmpty() && p.isEmpty()) {
        fail(errorCode, errorMessage, "invalid_path", "Workspace path is required");
        return false;
    }
    if (u.isEmpty() || p.isEmpty()) {
        const WorkspaceHandle only = parse(u.isEmpty() ? p : u, errorCode, errorMessage);
        if (!only.isValid())
            return false;
        if (handle)
            *handle = only;
        return true;
    }
    const WorkspaceHandle fromUri = parse(u, errorCode, errorMessage);
    if (!fromUri.isValid())
        return false;
    const WorkspaceHandle fromPath = parse(p, errorCode, errorMessage);
    if (!fromPath.isValid())
        return false;
    if (fromUri != fromPath) {
        fail(errorCode, errorMessage, "conflicting_workspace_identity",
             "uri and path refer to different workspaces");
        return false;
    }
    if (handle)
        *handle = fromUri;
    return true;
}

QStringList WorkspaceHandle::migrateRecentList(const QStringList &entries)
{
    QStringList out;
    for (const QString &entry : entries) {
        const WorkspaceHandle handle = parse(entry);
        if (!handle.isValid())
            continue;
        const QString canonical = handle.uri();
        if (!out.contains(canonical))
            out << canonical;
    }
    return out;
}
