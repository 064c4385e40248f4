#include "settings/SecureStore.h"
#include "core/PrivateFolder.h"

#include "core/AppLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceIface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionIface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemIface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionIface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kPromptIface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kNoPath = QStringLiteral("/");
// How long an unlock or confirmation dialog of the keyring may stay unanswered.
constexpr int kPromptTimeoutMs = 60000;
// Longer encoded names are hashed so the file name stays well under the 255-byte limit.
constexpr int kMaxEncodedNameBytes = 200;
// Where the folder cannot be followed, a secret file changed more recently than this may
// change again within the same tick of its times, unseen: no stamp until its files are older.
constexpr qint64 kSettledNs = 2'000'000'000;

// The Secret Service's secret struct (oayays): session, parameters, value, content type.
struct SecretValue
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &arg, const SecretValue &s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SecretValue &s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(SecretValue)

namespace {

using Attributes = QMap<QString, QString>;
using PathList = QList<QDBusObjectPath>;

void registerDBusTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<SecretValue>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    Q_UNUSED(registered);
}

Attributes attributesFor(const QString &name)
{
    return {{QStringLiteral("application"), QStringLiteral("Vorlix")},
            {QStringLiteral("name"), name}};
}

// Receives a prompt's Completed signal inside a local event loop.
class PromptWaiter : public QObject
{
    Q_OBJECT
public:
    QEventLoop loop;
    bool completed = false;
    bool dismissed = true;
    QDBusVariant result;

public slots:
    void onCompleted(bool wasDismissed, const QDBusVariant &value)
    {
        completed = true;
        dismissed = wasDismissed;
        result = value;
        loop.quit();
    }
};

enum class Lookup { Found, Absent, Refused };

// Moves on with every write and removal through this process, every change the keyring
// announces and every read it refused (the next one may succeed).
std::atomic<quint64> s_changes {0};
std::atomic<bool> s_followingKeyring {false};

void noteChange()
{
    s_changes.fetch_add(1, std::memory_order_acq_rel);
}

// Notes a change once a write or removal ends, whatever it did.
struct ChangeNote
{
    ~ChangeNote() { noteChange(); }
};

// Hears the keyring's change signals on the application's thread.
class KeyringWatcher : public QObject
{
    Q_OBJECT
public:
    explicit KeyringWatcher(QObject *parent)
        : QObject(parent)
    {
    }
    ~KeyringWatcher() override { s_followingKeyring.store(false, std::memory_order_release); }

public slots:
    void changed() { noteChange(); }
};

// Without an address for a session bus, asking for one only starts Qt's bus thread to fail:
// the address comes from DBUS_SESSION_BUS_ADDRESS, else the user bus socket in
// XDG_RUNTIME_DIR, else a bus autolaunched for an X11 display.
bool sessionBusMayExist()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// True once what the Secret Service announces reaches this process: items and collections
// made, changed (locked or unlocked too) or deleted, and the service coming or going. Set up
// once, from the application's thread, whose event loop hears the signals.
bool followingKeyringChanges(QDBusConnection &bus)
{
    if (s_followingKeyring.load(std::memory_order_acquire))
        return true;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    static bool tried = false; // the application's thread only
    if (tried)
        return false;
    tried = true;
    auto watcher = std::make_unique<KeyringWatcher>(nullptr);
    bool ok = true;
    for (const char *name : {"ItemCreated", "ItemChanged", "ItemDeleted"})
        ok = bus.connect(QString(), QString(), kCollectionIface, QString::fromLatin1(name),
                         watcher.get(), SLOT(changed()))
            && ok;
    for (const char *name : {"CollectionCreated", "CollectionChanged", "CollectionDeleted"})
        ok = bus.connect(QString(), QString(), kServiceIface, QString::fromLatin1(name),
                         watcher.get(), SLOT(changed()))
            && ok;
    const QString dbus = QStringLiteral("org.freedesktop.DBus");
    ok = bus.connect(dbus, QStringLiteral("/org/freedesktop/DBus"), dbus,
                     QStringLiteral("NameOwnerChanged"), {kService}, QString(), watcher.get(),
                     SLOT(changed()))
        && ok;
    if (!ok)
        return false;
    watcher.release()->setParent(app);
    s_followingKeyring.store(true, std::memory_order_release);
    return true;
}

// One conversation with the Secret Service. Messages are built per call on the session
// bus, so any thread may use its own client.
class SecretServiceClient
{
public:
    SecretServiceClient() : m_bus(QDBusConnection::sessionBus()) { registerDBusTypes(); }

    ~SecretServiceClient()
    {
        if (!m_session.path().isEmpty() && m_session.path() != kNoPath)
            m_bus.send(QDBusMessage::createMethodCall(kService, m_session.path(), kSessionIface,
                                                      QStringLiteral("Close")));
    }

    // The session bus is up and the service runs or can be started on demand.
    static bool reachable()
    {
        if (!sessionBusMayExist())
            return false;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        const QString dbus = QStringLiteral("org.freedesktop.DBus");
        const QString dbusPath = QStringLiteral("/org/freedesktop/DBus");
        QDBusMessage hasOwner = QDBusMessage::createMethodCall(dbus, dbusPath, dbus,
                                                               QStringLiteral("NameHasOwner"));
        hasOwner << kService;
        const QDBusMessage owner = bus.call(hasOwner);
        if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty()
            && owner.arguments().constFirst().toBool())
            return true;
        const QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
            dbus, dbusPath, dbus, QStringLiteral("ListActivatableNames")));
        return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty()
               && names.arguments().constFirst().toStringList().contains(kService);
    }

    QString error() const { return m_error; }

    Lookup read(const QString &name, QByteArray *value)
    {
        PathList unlocked, locked;
        if (!search(name, &unlocked, &locked))
            return Lookup::Refused;
        if (unlocked.isEmpty() && locked.isEmpty())
            return Lookup::Absent;
        QDBusObjectPath item;
        if (!unlocked.isEmpty()) {
            item = unlocked.constFirst();
        } else {
            if (!unlock(locked))
                return Lookup::Refused;
            item = locked.constFirst();
        }
        if (!openSession())
            return Lookup::Refused;
        QDBusMessage reply;
        if (!call(item.path(), kItemIface, QStringLiteral("GetSecret"),
                  {QVariant::fromValue(m_session)}, &reply))
            return Lookup::Refused;
        *value = qdbus_cast<SecretValue>(reply.arguments().value(0)).value;
        return Lookup::Found;
    }

    bool store(const QString &name, const QByteArray &value)
    {
        QDBusMessage reply;
        if (!call(kServicePath, kServiceIface, QStringLiteral("ReadAlias"),
                  {QStringLiteral("default")}, &reply))
            return false;
        const QDBusObjectPath collection = reply.arguments().value(0).value<QDBusObjectPath>();
        if (collection.path().isEmpty() || collection.path() == kNoPath) {
            m_error = QStringLiteral("there is no default collection");
            return false;
        }
        if (!unlock({collection}) || !openSession())
            return false;

        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"),
                          QStringLiteral("Vorlix: %1").arg(name));
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                          QVariant::fromValue(attributesFor(name)));
        const SecretValue secret{m_session, QByteArray(), value,
                                 QStringLiteral("application/octet-stream")};
        if (!call(collection.path(), kCollectionIface, QStringLiteral("CreateItem"),
                  {properties, QVariant::fromValue(secret), true}, &reply))
            return false;
        const QDBusObjectPath item = reply.arguments().value(0).value<QDBusObjectPath>();
        const QDBusObjectPath prompt = reply.arguments().value(1).value<QDBusObjectPath>();
        if (item.path() != kNoPath && !item.path().isEmpty())
            return true;
        return runPrompt(prompt, nullptr);
    }

    bool erase(const QString &name)
    {
        PathList unlocked, locked;
        if (!search(name, &unlocked, &locked))
            return false;
        if (!locked.isEmpty() && !unlock(locked))
            return false;
        for (const QDBusObjectPath &item : unlocked + locked) {
            QDBusMessage reply;
            if (!call(item.path(), kItemIface, QStringLiteral("Delete"), {}, &reply))
                return false;
            if (!runPrompt(reply.arguments().value(0).value<QDBusObjectPath>(), nullptr))
                return false;
        }
        return true;
    }

private:
    bool call(const QString &path, const QString &iface, const QString &method,
              const QVariantList &args, QDBusMessage *reply)
    {
        QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, iface, method);
        msg.setArguments(args);
        *reply = m_bus.call(msg);
        if (reply->type() == QDBusMessage::ReplyMessage)
            return true;
        m_error = QStringLiteral("%1 failed: %2 %3")
                      .arg(method, reply->errorName(), reply->errorMessage());
        return false;
    }

    bool openSession()
    {
        if (!m_session.path().isEmpty())
            return true;
        // "plain": the session bus belongs to this user alone.
        QDBusMessage reply;
        if (!call(kServicePath, kServiceIface, QStringLiteral("OpenSession"),
                  {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))},
                  &reply))
            return false;
        m_session = reply.arguments().value(1).value<QDBusObjectPath>();
        if (m_session.path().isEmpty() || m_session.path() == kNoPath) {
            m_session = QDBusObjectPath();
            m_error = QStringLiteral("OpenSession gave no session");
            return false;
        }
        return true;
    }

    bool search(const QString &name, PathList *unlocked, PathList *locked)
    {
        QDBusMessage reply;
        if (!call(kServicePath, kServiceIface, QStringLiteral("SearchItems"),
                  {QVariant::fromValue(attributesFor(name))}, &reply))
            return false;
        *unlocked = qdbus_cast<PathList>(reply.arguments().value(0));
        *locked = qdbus_cast<PathList>(reply.arguments().value(1));
        return true;
    }

    // Unlocks every object or fails; the keyring may ask the user first.
    bool unlock(const PathList &objects)
    {
        QDBusMessage reply;
        if (!call(kServicePath, kServiceIface, QStringLiteral("Unlock"),
                  {QVariant::fromValue(objects)}, &reply))
            return false;
        PathList done = qdbus_cast<PathList>(reply.arguments().value(0));
        const QDBusObjectPath prompt = reply.arguments().value(1).value<QDBusObjectPath>();
        if (done.size() < objects.size()) {
            QDBusVariant result;
            if (!runPrompt(prompt, &result))
                return false;
            done += qdbus_cast<PathList>(result.variant());
        }
        for (const QDBusObjectPath &object : objects) {
            if (!done.contains(object)) {
                m_error = QStringLiteral("the keyring stayed locked");
                return false;
            }
        }
        return true;
    }

    // Shows the keyring's dialog and waits for the answer; dismissed or unanswered is a refusal.
    bool runPrompt(const QDBusObjectPath &prompt, QDBusVariant *result)
    {
        if (prompt.path().isEmpty() || prompt.path() == kNoPath)
            return true;
        PromptWaiter waiter;
        const QString signal = QStringLiteral("Completed");
        if (!m_bus.connect(kService, prompt.path(), kPromptIface, signal, &waiter,
                           SLOT(onCompleted(bool, QDBusVariant)))) {
            m_error = QStringLiteral("cannot follow the keyring's prompt");
            return false;
        }
        QDBusMessage reply;
        const bool shown = call(prompt.path(), kPromptIface, QStringLiteral("Prompt"),
                                {QString()}, &reply);
        if (shown && !waiter.completed) {
            QTimer::singleShot(kPromptTimeoutMs, &waiter.loop, &QEventLoop::quit);
            waiter.loop.exec();
        }
        m_bus.disconnect(kService, prompt.path(), kPromptIface, signal, &waiter,
                         SLOT(onCompleted(bool, QDBusVariant)));
        if (!shown)
            return false;
        if (!waiter.completed) {
            m_bus.send(QDBusMessage::createMethodCall(kService, prompt.path(), kPromptIface,
                                                      QStringLiteral("Dismiss")));
            m_error = QStringLiteral("the keyring's prompt was not answered in time");
            return false;
        }
        if (waiter.dismissed) {
            m_error = QStringLiteral("the keyring's prompt was dismissed");
            return false;
        }
        if (result)
            *result = waiter.result;
        return true;
    }

    QDBusConnection m_bus;
    QDBusObjectPath m_session;
    QString m_error;
};

// The folder of the secret files as it is named, made or not.
QString secretFolderName()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// The folder of the secret files, owner-only; empty when it cannot be made.
QString secretFolder()
{
    const QString dir = secretFolderName();
    if (dir.isEmpty() || !PrivateFolder::make(dir))
        return QString();
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

// One file name per secret: "/" and ".." in a name cannot leave the folder.
QString encodedFileName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    QByteArray encoded = utf8.toPercentEncoding(QByteArray(), QByteArrayLiteral("~"));
    if (encoded.size() > kMaxEncodedNameBytes)
        encoded = "sha256-" + QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(encoded) + QStringLiteral(".secret");
}

bool writeFile(const QString &name, const QByteArray &value)
{
    const QString path = SecureStore::fallbackPath(name);
    if (path.isEmpty()) {
        AppLog::warn(QStringLiteral("Secure store: no folder for the secret \"%1\"").arg(name));
        return false;
    }
    QSaveFile file(path);
    // A new file would otherwise get the umask's mode; narrow it before the first byte.
    const bool ok = file.open(QIODevice::WriteOnly)
                    && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                    && file.write(value) == value.size() && file.commit();
    if (!ok) {
        AppLog::warn(QStringLiteral("Secure store: cannot write the secret \"%1\": %2")
                         .arg(name, file.errorString()));
        file.cancelWriting();
    }
    return ok;
}

// The file a secret lives in, the folder made or not.
QString filePath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + encodedFileName(name);
}

// True when no file remains.
bool removeFile(const QString &name)
{
    const QString path = SecureStore::fallbackPath(name);
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.exists() && !info.isSymLink()))
        return true;
    if (QFile::remove(path))
        return true;
    AppLog::warn(QStringLiteral("Secure store: cannot delete the file of the secret \"%1\"").arg(name));
    return false;
}

// Follows the secret files' folder through inotify, so a stamp needs no look at the files:
// every secret file made, replaced, written, changed in mode or removed, and any change of
// the folder itself, moves the change count on when the events are read. Events queue in
// the kernel as the change happens, so none is missed between two reads.
class FolderWatch
{
public:
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Reads what happened in `folder` since the last call; false when it cannot be followed
    // (no inotify, or no such folder).
    bool follow(const QString &folder)
    {
        QMutexLocker lock(&m_mutex);
        if (m_fd < 0 && !m_failed) {
            m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            m_failed = m_fd < 0;
        }
        if (m_fd < 0)
            return false;
        if (m_watch >= 0 && folder != m_folder) {
            inotify_rm_watch(m_fd, m_watch);
            m_watch = -1;
        }
        if (m_watch >= 0 && drain())
            return true;
        m_watch = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
                                        | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF
                                        | IN_ONLYDIR);
        if (m_watch < 0)
            return false;
        m_folder = folder;
        // Whatever happened while it was not followed.
        noteChange();
        return drain();
    }

private:
    // False once the folder is no longer followed (gone, moved, or events were lost).
    bool drain()
    {
        alignas(inotify_event) char buffer[4096];
        bool following = true;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                // Events of a watch given up before (its folder was another) do not count.
                if (!(event->mask & IN_Q_OVERFLOW) && event->wd != m_watch)
                    continue;
                if (event->mask
                    & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    noteChange();
                    following = false;
                    continue;
                }
                // Other files of the folder (logs, stores, temporary files) do not count.
                // The name is NUL-padded to len; it may hold no terminator of its own.
                const QByteArrayView name(static_cast<const char *>(event->name),
                                          qsizetype(::strnlen(event->name, event->len)));
                if (name.isEmpty() || name.endsWith(".secret"))
                    noteChange();
            }
        }
        if (!following && m_watch >= 0) {
            inotify_rm_watch(m_fd, m_watch);
            m_watch = -1;
        }
        return following;
    }

    QMutex m_mutex;
    int m_fd = -1; // guarded by m_mutex
    bool m_failed = false; // guarded by m_mutex
    int m_watch = -1; // guarded by m_mutex
    QString m_folder; // guarded by m_mutex
};

FolderWatch &folderWatch()
{
    static FolderWatch watch;
    return watch;
}

void warnRefused(const QString &operation, const QString &name, const QString &why)
{
    AppLog::warn(QStringLiteral("Secure store: %1 the secret \"%2\" in the Secret Service failed: %3")
                     .arg(operation, name, why));
}

std::atomic<bool> s_keptInFile{false};

Q_GLOBAL_STATIC(SecureStoreNotice, s_notice)

void noteKeptInFile(const QString &name)
{
    AppLog::warn(QStringLiteral("Secure store: the secret \"%1\" is kept in a file only this user can read")
                     .arg(name));
    if (!s_keptInFile.exchange(true, std::memory_order_acq_rel) && s_notice.exists())
        emit s_notice->keptInFileInstead();
}

} // namespace

bool SecureStore::write(const QString &name, const QByteArray &value)
{
    const ChangeNote note;
    if (name.isEmpty())
        return false;
    if (value.isEmpty())
        return remove(name);
    if (!SecretServiceClient::reachable())
        return writeFile(name, value);
    SecretServiceClient client;
    if (!client.store(name, value)) {
        // A keyring that is there but will not keep it (no collection, locked, a prompt
        // nobody answers) counts as no keyring: the secret is kept as it is without one,
        // and the file, newer than anything in the keyring, is what reads find first.
        warnRefused(QStringLiteral("writing"), name, client.error());
        if (!writeFile(name, value))
            return false;
        noteKeptInFile(name);
        return true;
    }
    removeFile(name); // an older copy kept while the keyring was not there or would not keep it
    return true;
}

QByteArray SecureStore::read(const QString &name)
{
    if (name.isEmpty())
        return QByteArray();
    // A file is the newest copy: every write the keyring kept removed it.
    if (const QString folder = secretFolderName(); !folder.isEmpty()) {
        QFile file(filePath(folder, name));
        if (file.exists() && file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    if (SecretServiceClient::reachable()) {
        SecretServiceClient client;
        QByteArray value;
        switch (client.read(name, &value)) {
        case Lookup::Found:
            return value;
        case Lookup::Refused:
            noteChange();
            warnRefused(QStringLiteral("reading"), name, client.error());
            return QByteArray();
        case Lookup::Absent:
            break;
        }
    }
    return QByteArray();
}

bool SecureStore::remove(const QString &name)
{
    const ChangeNote note;
    if (name.isEmpty())
        return false;
    bool ok = true;
    if (SecretServiceClient::reachable()) {
        SecretServiceClient client;
        if (!client.erase(name)) {
            warnRefused(QStringLiteral("removing"), name, client.error());
            ok = false;
        }
    }
    // Deleting the file exposes nothing, so it goes even when the keyring refused.
    return removeFile(name) && ok;
}

QByteArray SecureStore::changeStamp(const QStringList &names)
{
    const bool busUp = sessionBusMayExist() && QDBusConnection::sessionBus().isConnected();
    if (busUp) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!followingKeyringChanges(bus))
            return QByteArray();
    }
    const QString folder = secretFolderName();
    // The folder's events are read before the count is taken, and the files looked at after:
    // a change after that moves the stamp of the next call on.
    const bool watched = !folder.isEmpty() && folderWatch().follow(folder);
    const quint64 changes = s_changes.load(std::memory_order_acquire);
    QByteArray stamp;
    stamp.append(reinterpret_cast<const char *>(&changes), sizeof changes);
    stamp.append(busUp ? '1' : '0');
    stamp.append(watched ? 'w' : 's');
    if (watched)
        return stamp;

    // Not followed: the files as they are now.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    struct Entry
    {
        qint64 error, device, inode, mode, size, modifiedNs, changedNs;
    };
    for (const QString &name : names) {
        Entry entry {};
        struct stat st
        {
        };
        if (folder.isEmpty() || name.isEmpty()) {
            entry.error = -1;
        } else if (::stat(QFile::encodeName(filePath(folder, name)).constData(), &st) != 0) {
            entry.error = errno;
        } else {
            entry.device = qint64(st.st_dev);
            entry.inode = qint64(st.st_ino);
            entry.mode = qint64(st.st_mode);
            entry.size = qint64(st.st_size);
            entry.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            entry.changedNs = qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
            if (nowNs - std::max(entry.modifiedNs, entry.changedNs) < kSettledNs)
                return QByteArray();
        }
        stamp.append(reinterpret_cast<const char *>(&entry), sizeof entry);
    }
    return stamp;
}

bool SecureStore::keptInFileInstead()
{
    return s_keptInFile.load(std::memory_order_acquire);
}

SecureStoreNotice *SecureStore::notice()
{
    return s_notice();
}

QString SecureStore::fallbackFolder()
{
    return secretFolderName();
}

QString SecureStore::fallbackPath(const QString &name)
{
    if (name.isEmpty())
        return QString();
    const QString folder = secretFolder();
    if (folder.isEmpty())
        return QString();
    return filePath(folder, name);
}

#include "SecureStore.moc"
