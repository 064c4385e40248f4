/*
 * Finds which hosts on the way to an SSH target have no key in known_hosts, fetches those keys
 * with OpenSSH's own programs, and later appends the accepted ones. scanUnknown takes the jump
 * hosts and then the target: for each it asks ssh for the effective settings, looks the host up,
 * and reads its keys with ssh-keyscan or, behind a proxy, through ssh itself. ssh-keygen then
 * supplies the fingerprint. A Key carries its file, lookup name and hashing choice, so accept
 * needs no second look at ssh's configuration. Nothing is kept between calls.
 */
#include "ssh/SshHostKeys.h"

#include "ssh/SshCommand.h"
#include "ssh/SshConfig.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QPair>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a finished child process left behind. Both outputs stay empty when the program did not
// start or ran out of time, but are filled when it merely exited with an error.
struct Run
{
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

// Blocks for up to timeoutMs plus 5 seconds for the start and 2 seconds after a kill.
Run runProgram(const QString &program, const QStringList &args, const QByteArray &input, int timeoutMs)
{
    Run run;
    QProcess process;
    SshCommand::configureHiddenProcess(&process);
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return run;
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin sends end of file; without it ssh-keygen, which reads the key from stdin,
    // would wait for more until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return run;
    }
    // Output is collected before the exit code is judged, so a caller may use what a failing
    // program printed. scanUnknown does so with ssh-keyscan.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// The port and user the target itself names; ssh reads the rest from its configuration.
void appendPortAndUser(const SshHostConfig &hop, QStringList *args)
{
    // Zero or less adds no -p, which leaves the port to ssh.
    const int port = SshCommand::portOption(hop);
    if (port > 0)
        *args << QStringLiteral("-p") << QString::number(port);
    const QString user = hop.sshReadsConfig ? hop.targetUser.trimmed() : hop.user.trimmed();
    if (!user.isEmpty())
        *args << QStringLiteral("-l") << user;
}

// What ssh itself resolves for the target ("ssh -G"), keyword to its values.
QMap<QString, QString> sshResolved(const SshHostConfig &hop, int timeoutMs)
{
    // Every failure gives an empty map; scanUnknown then finds no hostname in it and reports
    // invalid_target.
    QMap<QString, QString> values;
    const QString ssh = SshCommand::findSshBinary();
    const QString host = SshCommand::hostWord(hop);
    if (ssh.isEmpty() || host.isEmpty())
        return values;
    QStringList args{QStringLiteral("-G")};
    appendPortAndUser(hop, &args);
    // The "--" ends the options, so a host word that starts with a dash is not read as one.
    args << QStringLiteral("--") << host;
    const Run run = runProgram(ssh, args, QByteArray(), timeoutMs);
    if (!run.ok)
        return values;
    // Splits at the first space: "port 2222" becomes "port" to "2222", while later spaces stay in
    // the value, as in a list of two known_hosts files. When a keyword comes more than once, its
    // first line wins.
    for (const QByteArray &raw : run.out.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space > 0 && !values.contains(line.left(space)))
            values.insert(line.left(space), line.mid(space + 1).trimmed());
    }
    return values;
}

// The account name behind "%u", taken from the real user id; empty when the password database has
// no entry.
QString localUserName()
{
    const struct passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// The home ssh means by "~" and "%d": the password database's, whatever HOME says.
QString sshHome()
{
    const struct passwd *entry = ::getpwuid(::getuid());
    const QString home = entry && entry->pw_dir ? QString::fromLocal8Bit(entry->pw_dir) : QString();
    return home.isEmpty() ? QDir::homePath() : home;
}

// The tokens ssh expands in known_hosts paths that a user would write there.
QString expandKnownHostsPath(const QString &path)
{
    QString text = path;
    if (text == QLatin1String("~"))
        text = sshHome();
    else if (text.startsWith(QLatin1String("~/")))
        text = sshHome() + text.mid(1);
    QString out;
    // One pass from left to right, stepping over both characters of a token, so "%%d" gives a
    // literal "%d" and not the home folder. A token not handled here, and a lone "%" at the end,
    // are copied unchanged.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 1 < text.size()) {
            const QChar token = text.at(i + 1);
            if (token == QLatin1Char('d')) {
                out += sshHome();
                ++i;
                continue;
            }
            if (token == QLatin1Char('u')) {
                out += localUserName();
                ++i;
                continue;
            }
            if (token == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// Turns the space-separated list of ssh -G into paths, in ssh's order. "none" stands for no file,
// so the result can be empty; scanUnknown relies on both the order and that empty case.
QStringList knownHostsFiles(const QString &value)
{
    QStringList files;
    for (const QString &part : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("none"))
            files.append(expandKnownHostsPath(part));
    }
    return files;
}

// True when ssh would reach the host through a proxy command or a jump host, in which case
// ssh-keyscan, which connects directly, is of no use.
bool proxied(const QMap<QString, QString> &resolved)
{
    for (const char *key : {"proxycommand", "proxyjump"}) {
        const QString value = resolved.value(QString::fromLatin1(key)).trimmed();
        if (!value.isEmpty() && !SshConfig::isProxyNone(value))
            return true;
    }
    return false;
}

// "256 SHA256:abc... comment (ED25519)" of one key.
bool fingerprintOf(const QString &keygen, SshHostKeys::Key *key, int timeoutMs)
{
    // The key goes in through stdin ("-f -"), so no temporary key file is needed. The line has no
    // host name in front, just type and blob.
    const Run run = runProgram(keygen, {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                        QStringLiteral("-f"), QStringLiteral("-")},
                               (key->type + QLatin1Char(' ') + key->blob + QLatin1Char('\n')).toUtf8(), timeoutMs);
    if (!run.ok)
        return false;
    const QStringList words = QString::fromUtf8(run.out).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Three words are the least a usable line has: size, hash and type.
    if (words.size() < 3 || !words.at(1).startsWith(QLatin1String("SHA256:")))
        return false;
    key->fingerprint = words.at(1);
    // The comment may hold several words, so the type is taken from the end and not from a fixed
    // position. "(ED25519)" has 9 characters; dropping the first and last leaves the 7 of
    // "ED25519".
    QString label = words.last();
    if (label.startsWith(QLatin1Char('(')) && label.endsWith(QLatin1Char(')')))
        label = label.mid(1, label.size() - 2);
    key->typeLabel = label;
    return true;
}

bool safeBlob(const QString &text);

// The key a host reached only through a proxy or jump host offers, as ssh itself sees it
// on that route: ssh connects with no known hosts and strict checking, hands the offered
// key to a command that notes it, and stops before it authenticates. The route's own
// hosts must be known already.
QList<QPair<QString, QString>> keysThroughRoute(const SshHostConfig &hop, int timeoutMs)
{
    QList<QPair<QString, QString>> keys;
    const QString ssh = SshCommand::findSshBinary();
    const QString host = SshCommand::hostWord(hop);
    // Removed with everything in it when the function returns, so the note must be read before
    // that.
    QTemporaryDir dir;
    if (ssh.isEmpty() || host.isEmpty() || !dir.isValid())
        return keys;
    const QString note = dir.filePath(QStringLiteral("offered"));
    // The path ends up inside quotes in a command line that ssh expands first: a quote would end
    // the quoting early, and a "%" would be taken for an ssh token.
    if (note.contains(QLatin1Char('\'')) || note.contains(QLatin1Char('"')) || note.contains(QLatin1Char('%')))
        return keys;
    // The values go to the fixed script as positional words, never into its text.
    const QString command = QStringLiteral("/bin/sh -c '[ \"$1\" = HOSTNAME ] && echo \"$2 $3\" >> \"$0\"; exit 0' "
                                           "'%1' %I %t %K")
                                .arg(note);
    // BatchMode prevents a prompt nobody could answer. The two /dev/null files leave the key
    // command as the one source of known hosts, so the key counts as unknown. ControlPath=none
    // matters because a shared, already open connection would skip the key exchange and leave the
    // note empty. ConnectTimeout is in whole seconds and at least 1, since 500 ms would otherwise
    // round down to 0.
    QStringList args{QStringLiteral("-T"),
                     QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                     QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                     QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                     QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                     QStringLiteral("-o"), QStringLiteral("UpdateHostKeys=no"),
                     QStringLiteral("-o"), QStringLiteral("ControlPath=none"),
                     QStringLiteral("-o"), QStringLiteral("ConnectTimeout=%1").arg(qMax(1, timeoutMs / 1000)),
                     QStringLiteral("-o"), QStringLiteral("KnownHostsCommand=") + command};
    appendPortAndUser(hop, &args);
    args << QStringLiteral("--") << host << QStringLiteral("true");
    // Fails by design (the key is unknown); what counts is the note.
    runProgram(ssh, args, QByteArray(), timeoutMs + 5000);
    // No note means ssh never got as far as an offered key, for example because the host did not
    // answer. The empty list makes scanUnknown report the host as unreadable.
    QFile file(note);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QStringList words = QString::fromUtf8(raw).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The command writes "type blob", so a line with any other number of words is dropped. The
        // same key may be noted twice; scanUnknown removes repeats.
        if (words.size() == 2)
            keys.append({words.at(0), words.at(1)});
    }
    return keys;
}

// Used for key types as well as blobs: "+", "/" and "=" belong to base64, while "-", "." and "@"
// occur in type names. Spaces and line ends are refused, so a value stays one field of one
// known_hosts line.
bool safeBlob(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar ch : text) {
        const bool ok = (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('z'))
            || (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('+') || ch == QLatin1Char('/')
            || ch == QLatin1Char('=') || ch == QLatin1Char('-') || ch == QLatin1Char('.') || ch == QLatin1Char('@');
        if (!ok)
            return false;
    }
    return true;
}

// Creates the last folder of the path and no parents; if the parent is missing too, mkdir fails
// and so does the call.
bool ensureFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

// Appends whole lines to one file and reports success after they are flushed to disk. The error
// text is set on failure if the caller passed a pointer.
bool appendLines(const QString &file, const QByteArray &lines, QString *error)
{
    if (!ensureFolder(QFileInfo(file).absolutePath())) {
        if (error)
            *error = QCoreApplication::translate("SshHostKeys", "Unable to create the folder of %1").arg(file);
        return false;
    }
    const QByteArray native = QFile::encodeName(file);
    // O_APPEND keeps existing entries and puts each write at the current end of the file. The mode
    // 0600 applies when the file is created; an existing file keeps its own.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QCoreApplication::translate("SshHostKeys", "Unable to write %1").arg(file);
        return false;
    }
    QByteArray data = lines;
    // A file whose last line has no line end gets one first.
    struct stat info {};
    // Without this, the first new entry would be glued to the last old one and both would be
    // unreadable to ssh. An empty or new file needs no such line end.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        // The first descriptor is write-only, so the last byte is read through a second one. If
        // that fails, last remains a line end and nothing is prepended.
        const int reader = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        char last = '\n';
        if (reader >= 0) {
            if (::pread(reader, &last, 1, info.st_size - 1) != 1)
                last = '\n';
            ::close(reader);
        }
        if (last != '\n')
            data.prepend('\n');
    }
    qsizetype written = 0;
    // write may take fewer bytes than asked, so the rest is offered again until all is out. An
    // error leaves written short of the size, which makes the result false.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == data.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok && error)
        *error = QCoreApplication::translate("SshHostKeys", "Unable to write %1").arg(file);
    return ok;
}

} // namespace

// Prefers the ssh-keyscan in the folder of the ssh in use, so both belong to the same
// installation; the search path comes second. Empty when neither has it.
QString SshHostKeys::findKeyscanBinary()
{
    const QString ssh = SshCommand::findSshBinary();
    if (!ssh.isEmpty()) {
        const QString beside = QFileInfo(ssh).absolutePath() + QStringLiteral("/ssh-keyscan");
        if (QFileInfo::exists(beside))
            return beside;
    }
    return QStandardPaths::findExecutable(QStringLiteral("ssh-keyscan"));
}

// Stops with an error code for missing programs, a cancel or a host ssh cannot resolve. A host
// that merely gives no key is listed in unreadable, and the scan goes on.
SshHostKeys::Scan SshHostKeys::scanUnknown(const SshHostConfig &target, int timeoutMs)
{
    Scan scan;
    const QString keygen = SshCommand::findSshKeygenBinary();
    if (SshCommand::findSshBinary().isEmpty() || keygen.isEmpty()) {
        scan.errorCode = QStringLiteral("ssh_missing");
        scan.message = QCoreApplication::translate("SshHostKeys", "OpenSSH client (ssh, ssh-keygen) was not found.");
        return scan;
    }
    QList<SshHostConfig> hops = target.jumpHops;
    // The target joins the list as its last hop, so one loop handles jump hosts and target alike.
    SshHostConfig last = target;
    last.jumpHops.clear();
    hops.append(last);

    QStringList seen;
    // Set once a hop turns out to be unknown; from then on proxied hops cannot be read, since ssh
    // would refuse the route to them.
    bool routeUnknown = false;
    for (const SshHostConfig &hop : std::as_const(hops)) {
        // Checked once per hop, so a cancel takes effect after the programs running for the
        // current hop have ended.
        if (QThread::currentThread()->isInterruptionRequested()) {
            scan.errorCode = QStringLiteral("cancelled");
            scan.message = QStringLiteral("Cancelled.");
            return scan;
        }
        const QMap<QString, QString> resolved = sshResolved(hop, timeoutMs);
        const QString display = SshConfig::hopDisplay(hop);
        const QString hostName = resolved.value(QStringLiteral("hostname"));
        bool portOk = false;
        const int port = resolved.value(QStringLiteral("port")).toInt(&portOk);
        // The resolved name later goes to ssh-keyscan as an argument, so it is checked here as
        // well as the port.
        if (hostName.isEmpty() || !portOk || port <= 0 || SshConfig::unsafeValue(hostName)) {
            scan.errorCode = QStringLiteral("invalid_target");
            scan.message = QStringLiteral("ssh could not resolve %1.").arg(display);
            return scan;
        }
        // An alias replaces host and port together. Without one, host "box" on port 22 is looked
        // up as "box", and on port 2222 as "[box]:2222".
        const QString alias = resolved.value(QStringLiteral("hostkeyalias"));
        const QString name = !alias.isEmpty() && alias != QLatin1String("none")
            ? alias
            : (port == 22 ? hostName : QStringLiteral("[%1]:%2").arg(hostName).arg(port));
        // Hops that share a lookup name share their known_hosts entry, so the user is asked about
        // it once.
        if (seen.contains(name))
            continue;
        seen.append(name);

        // Kept apart from the global files: those are searched too, but accepted keys go to the
        // first user file.
        const QStringList userFiles = knownHostsFiles(resolved.value(QStringLiteral("userknownhostsfile")));
        QStringList files = userFiles;
        files += knownHostsFiles(resolved.value(QStringLiteral("globalknownhostsfile")));
        bool known = false;
        for (const QString &file : std::as_const(files)) {
            // Any port other than 22 is already part of the name, hence the fixed 22.
            if (QFileInfo::exists(file) && SshCommand::knownHostsContains(name, 22, file)) {
                known = true;
                break;
            }
        }
        if (known)
            continue;
        // A host behind one not known yet is read once that one is known.
        if (userFiles.isEmpty() || (proxied(resolved) && routeUnknown)) {
            // Also reached when no user file is configured, as an accepted key would have nowhere
            // to go. Hops behind this one must wait too.
            routeUnknown = true;
            scan.unreadable.append(display);
            continue;
        }

        QList<QPair<QString, QString>> offered;
        if (proxied(resolved)) {
            offered = keysThroughRoute(hop, timeoutMs);
        } else {
            const QString keyscan = findKeyscanBinary();
            // ssh-keyscan gets whole seconds, at least 1, and the process 5 seconds more, so that
            // ssh-keyscan gives up by itself and its output is not lost to a kill.
            const int seconds = qMax(1, timeoutMs / 1000);
            // Without ssh-keyscan the empty Run offers no keys and the host ends up in unreadable.
            const Run run = keyscan.isEmpty()
                ? Run()
                : runProgram(keyscan,
                             {QStringLiteral("-T"), QString::number(seconds), QStringLiteral("-p"), QString::number(port),
                              QStringLiteral("--"), hostName},
                             QByteArray(), timeoutMs + 5000);
            for (const QByteArray &raw : run.out.split('\n')) {
                const QStringList words = QString::fromUtf8(raw).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
                // A key line reads "host type blob", so words 1 and 2 are kept; lines starting
                // with "#" are remarks.
                if (words.size() >= 3 && !words.first().startsWith(QLatin1Char('#')))
                    offered.append({words.at(1), words.at(2)});
            }
        }
        // Set even if the keys are read below: they are not accepted yet, so ssh would still
        // refuse this host as part of a route.
        routeUnknown = true;
        QList<Key> found;
        for (const auto &[type, blob] : std::as_const(offered)) {
            Key key;
            key.display = display;
            key.knownHostsName = name;
            key.type = type;
            key.blob = blob;
            key.knownHostsFile = userFiles.first();
            key.hashNames = resolved.value(QStringLiteral("hashknownhosts")) == QLatin1String("yes");
            // The character check comes first because type and blob form the line sent to
            // ssh-keygen. A key that fails is dropped without ending the scan.
            if (!safeBlob(key.type) || !safeBlob(key.blob) || !fingerprintOf(keygen, &key, timeoutMs))
                continue;
            bool repeat = false;
            for (const Key &other : std::as_const(found))
                repeat = repeat || (other.type == key.type && other.blob == key.blob);
            if (!repeat)
                found.append(key);
        }
        if (found.isEmpty())
            scan.unreadable.append(display);
        scan.keys += found;
    }
    // True even with entries in unreadable. Every host is known when both keys and unreadable are
    // empty.
    scan.ok = true;
    return scan;
}

QString SshHostKeys::knownHostsLine(const Key &key, const QByteArray &salt)
{
    QString name = key.knownHostsName;
    if (key.hashNames) {
        const QByteArray useSalt = salt.isEmpty() ? QByteArray(20, '\0') : salt;
        // The salt is the HMAC key and the lookup name the message. Both salt and digest go into
        // the line, so ssh can repeat the calculation for a name and compare.
        const QByteArray digest =
            QMessageAuthenticationCode::hash(key.knownHostsName.toUtf8(), useSalt, QCryptographicHash::Sha1);
        name = QStringLiteral("|1|") + QString::fromLatin1(useSalt.toBase64()) + QLatin1Char('|')
            + QString::fromLatin1(digest.toBase64());
    }
    return name + QLatin1Char(' ') + key.type + QLatin1Char(' ') + key.blob;
}

// Skips incomplete or malformed keys silently, so an empty list succeeds. It stops at the first
// file that fails; files written before that keep their new lines.
bool SshHostKeys::accept(const QList<Key> &keys, QString *error)
{
    // Lines are gathered per file first, so each file is opened and flushed once however many keys
    // it gets.
    QMap<QString, QByteArray> byFile;
    for (const Key &key : keys) {
        if (key.knownHostsFile.isEmpty() || key.knownHostsName.isEmpty() || !safeBlob(key.type) || !safeBlob(key.blob))
            continue;
        QByteArray salt;
        if (key.hashNames) {
            // 20 bytes, the length of a SHA-1 digest, filled as five 32-bit numbers. Each hashed
            // key gets its own salt, so equal names do not give equal entries.
            salt.resize(20);
            QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(salt.data()),
                                                 reinterpret_cast<quint32 *>(salt.data() + 20));
        }
        byFile[key.knownHostsFile] += knownHostsLine(key, salt).toUtf8() + '\n';
    }
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        if (!appendLines(it.key(), it.value(), error))
            return false;
    }
    return true;
}
