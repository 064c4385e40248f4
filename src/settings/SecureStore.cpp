#include "settings/SecureStore.h"
#include "core/PrivateFolder.h"

#include "core/AppLog.h"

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
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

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

// The folder of the secret files, owner-only; empty when it cannot be made.
QString secretFolder()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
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

QByteArray readFile(const QString &name)
{
    QFile file(SecureStore::fallbackPath(name));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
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

void warnRefused(const QString &operation, const QString &name, const QString &why)
{
    AppLog::warn(QStringLiteral("Secure store: %1 the secret \"%2\" in the Secret Service failed: %3")
                     .arg(operation, name, why));
}

} // namespace

bool SecureStore::write(const QString &name, const QByteArray &value)
{
    if (name.isEmpty())
        return false;
    if (value.isEmpty())
        return remove(name);
    if (!SecretServiceClient::reachable())
        return writeFile(name, value);
    // A refusing keyring is a failure: the secret never falls back to a plain file.
    SecretServiceClient client;
    if (!client.store(name, value)) {
        warnRefused(QStringLiteral("writing"), name, client.error());
        return false;
    }
    removeFile(name); // an older copy kept before the keyring was there
    return true;
}

QByteArray SecureStore::read(const QString &name)
{
    if (name.isEmpty())
        return QByteArray();
    if (SecretServiceClient::reachable()) {
        SecretServiceClient client;
        QByteArray value;
        switch (client.read(name, &value)) {
        case Lookup::Found:
            return value;
        case Lookup::Refused:
            warnRefused(QStringLiteral("reading"), name, client.error());
            return QByteArray();
        case Lookup::Absent:
            break; // it may still be a file from a session without a keyring
        }
    }
    return readFile(name);
}

bool SecureStore::remove(const QString &name)
{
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

QString SecureStore::fallbackPath(const QString &name)
{
    if (name.isEmpty())
        return QString();
    const QString folder = secretFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + encodedFileName(name);
}

#include "SecureStore.moc"
