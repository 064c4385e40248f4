// The secure store against a real keyring daemon in a private session bus (run-keyring.sh).
#include "core/AppLog.h"
#include "settings/SecureStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <thread>

namespace {

// D-Bus object path of the collection that loginLocked() asks about. The last test locks the same
// collection with secret-tool, so the two have to stay in step.
const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

// What the desktop's own tool finds for a name; empty when nothing.
QByteArray lookup(const QString &name)
{
    // Both attributes have to match: application narrows the search to this program's items and
    // name picks the secret. Any nonzero exit code becomes an empty array, so a missing item and a
    // failed run look alike to the caller.
    const TestSupport::ProcessResult r = TestSupport::runProcess(
        QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("Vorlix"),
         QStringLiteral("name"), name});
    return r.exitCode == 0 ? r.out : QByteArray();
}

// Counts the items stored under one name. lookup() prints a single value even when several items
// match, so duplicates show up here and not there.
int itemCount(const QString &name)
{
    const TestSupport::ProcessResult r = TestSupport::runProcess(
        QStringLiteral("secret-tool"),
        {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("application"),
         QStringLiteral("Vorlix"), QStringLiteral("name"), name});
    int items = 0; // each item's block starts with a "[/path]" line
    // Two matches print two blocks, each headed by a path line, and give 2. No output at all
    // splits into one empty line, which adds 0.
    for (const QByteArray &line : r.out.split('\n'))
        items += line.startsWith("[/") ? 1 : 0;
    return items;
}

// Returns bare file names, not paths. The folder is derived from the organization and application
// names, so initTestCase() has to set those first; otherwise this would list another folder and
// find nothing.
QStringList secretFiles()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .entryList({QStringLiteral("*.secret")}, QDir::Files | QDir::Hidden);
}

// A file left by a session that had no keyring.
bool plantFile(const QString &name, const QByteArray &value)
{
    // Opening creates the file or empties an old one, but does not create a missing folder. The
    // file is flushed and closed when f goes out of scope, so the bytes are on disk by the time
    // the caller asks the store for them.
    QFile f(SecureStore::fallbackPath(name));
    return f.open(QIODevice::WriteOnly) && f.write(value) == value.size();
}

// True when the daemon answers and says the collection is locked. An error reply counts as not
// locked.
bool loginLocked()
{
    // Properties.Get wraps its answer in a D-Bus variant, so the bool is unpacked in two steps.
    // value(0) on a reply without arguments gives an invalid QVariant, which ends up as false.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), kLogin,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    return reply.type() == QDBusMessage::ReplyMessage
           && reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

} // namespace

// The slots run in the order they are declared and share one keyring and one folder, with no
// clean-up between them. Items stay behind on purpose of order: accessToken from the first test is
// written again in the last one. A test that plants a file has to get rid of it, because the last
// test expects to find exactly one.
class TestSecureStoreKeyring : public QObject
{
    Q_OBJECT
private slots:
    // When a check fails here, QtTest skips the test functions, so they can count on a bus and an
    // open keyring.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under tests/support/run-keyring.sh");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(!loginLocked());
    }

    void writeGoesToTheKeyring()
    {
        QVERIFY(SecureStore::write(QStringLiteral("accessToken"), "tok-1"));
        // A separate process finds the value, so it reached the daemon and is not merely
        // remembered inside this one.
        QCOMPARE(lookup(QStringLiteral("accessToken")), QByteArray("tok-1"));
        QCOMPARE(secretFiles(), QStringList());
        QCOMPARE(SecureStore::read(QStringLiteral("accessToken")), QByteArray("tok-1"));
    }

    void rewriteReplacesTheItem()
    {
        const QString name = QStringLiteral("ssh/password/ana@host");
        QVERIFY(SecureStore::write(name, "first"));
        QVERIFY(SecureStore::write(name, "second"));
        QCOMPARE(lookup(name), QByteArray("second"));
        // The second write has to replace the first item. Had it added another, lookup() could
        // still print "second" while a stale "first" stayed in the keyring.
        QCOMPARE(itemCount(name), 1);
    }

    void workerThreadRoundTrips()
    {
        bool written = false;
        QByteArray read;
        // A plain std::thread has no Qt event loop running, so the store has to finish its keyring
        // calls without one. The checks wait until after join(): a failing QVERIFY returns from
        // the function it stands in, and destroying a thread that is not yet joined ends the
        // program.
        std::thread worker([&] {
            written = SecureStore::write(QStringLiteral("byokAnthropicKey"), "from-worker");
            read = SecureStore::read(QStringLiteral("byokAnthropicKey"));
        });
        worker.join();
        QVERIFY(written);
        QCOMPARE(read, QByteArray("from-worker"));
    }

    void binaryValueRoundTrips()
    {
        // The length is given because the text starts with a zero byte and would otherwise be
        // taken as empty: four escaped bytes plus " text" make 9. Bytes 0xfe and 0xff do not occur
        // in UTF-8, so a trip through text would alter them.
        const QByteArray value("\0\x01\xfe\xff text", 9);
        QVERIFY(SecureStore::write(QStringLiteral("binary"), value));
        QCOMPARE(SecureStore::read(QStringLiteral("binary")), value);
    }

    void fileOnlySecretIsReadThenMoved()
    {
        const QString name = QStringLiteral("refreshToken");
        // No earlier test stores this name, so the keyring has no item and the read has to fall
        // back to the file. The later write puts the new value in the keyring and deletes the
        // file, leaving one copy.
        QVERIFY(plantFile(name, "from-file"));
        QCOMPARE(SecureStore::read(name), QByteArray("from-file"));
        QVERIFY(SecureStore::write(name, "moved"));
        QVERIFY(!QFileInfo::exists(SecureStore::fallbackPath(name)));
        QCOMPARE(lookup(name), QByteArray("moved"));
    }

    void removeDeletesBoth()
    {
        const QString name = QStringLiteral("byokOpenAiKey");
        QVERIFY(SecureStore::write(name, "in-keyring"));
        // Planted after the write, because a write that reaches the keyring deletes the file. In
        // the other order there would be one copy left to remove.
        QVERIFY(plantFile(name, "in-file"));
        QVERIFY(SecureStore::remove(name));
        QCOMPARE(lookup(name), QByteArray());
        QVERIFY(!QFileInfo::exists(SecureStore::fallbackPath(name)));
        QCOMPARE(SecureStore::read(name), QByteArray());
    }

    // Another program's change to the keyring moves the stamp on once the keyring's signal
    // arrives; reads alone leave it where it was.
    void stampFollowsOtherPrograms()
    {
        const QString name = QStringLiteral("byokGoogleKey");
        const QByteArray first = SecureStore::changeStamp({name});
        QVERIFY(!first.isEmpty());
        QCOMPARE(SecureStore::read(name), QByteArray());
        QCOMPARE(SecureStore::changeStamp({name}), first);

        // The store command reads the secret from standard input up to its end, so the write
        // channel has to be closed or the tool would wait for more. A run longer than 10 seconds
        // counts as failed.
        const auto secretTool = [](const QStringList &args, const QByteArray &input) {
            QProcess tool;
            tool.start(QStringLiteral("secret-tool"), args);
            tool.write(input);
            tool.closeWriteChannel();
            return tool.waitForFinished(10000) && tool.exitCode() == 0;
        };
        QVERIFY(secretTool({QStringLiteral("store"), QStringLiteral("--label=elsewhere"),
                            QStringLiteral("application"), QStringLiteral("Vorlix"),
                            QStringLiteral("name"), name},
                           "from-elsewhere"));
        // The signal arrives asynchronously, so QTRY_VERIFY keeps the event loop turning and asks
        // again until the stamp moves or its time runs out. A plain check could run before the
        // signal was delivered.
        QTRY_VERIFY(SecureStore::changeStamp({name}) != first);
        QCOMPARE(SecureStore::read(name), QByteArray("from-elsewhere"));

        const QByteArray second = SecureStore::changeStamp({name});
        QVERIFY(!second.isEmpty());
        QVERIFY(secretTool({QStringLiteral("clear"), QStringLiteral("application"),
                            QStringLiteral("Vorlix"), QStringLiteral("name"), name},
                           QByteArray()));
        QTRY_VERIFY(SecureStore::changeStamp({name}) != second);
        QCOMPARE(SecureStore::read(name), QByteArray());
    }

    // Runs last: it locks the keyring for good. A write the locked keyring will not take is
    // kept in the owner-only file, said once; a secret inside the locked keyring reads as
    // absent, and no file stands in for it.
    void lockedKeyringKeepsWritesInFiles()
    {
        // Both secrets go in while the keyring is still open. lockedToken keeps its keyring copy
        // alone, while accessToken gets a newer file further down.
        QVERIFY(SecureStore::write(QStringLiteral("lockedToken"), "kept-inside"));
        QVERIFY(SecureStore::write(QStringLiteral("accessToken"), "older-in-keyring"));
        TestSupport::runProcess(QStringLiteral("secret-tool"),
                                {QStringLiteral("lock"), QStringLiteral("--collection=login")});
        QVERIFY(loginLocked());

        QSignalSpy lines(AppLog::instance(), &AppLog::lineAppended);
        QSignalSpy notices(SecureStore::notice(), &SecureStoreNotice::keptInFileInstead);
        // Still false after the earlier tests' writes, so none of them has raised it before the
        // first refused write below.
        QVERIFY(!SecureStore::keptInFileInstead());
        const QByteArray value("kept-in-a-file");
        QVERIFY(SecureStore::write(QStringLiteral("webSearchApiKey"), value));
        QCOMPARE(secretFiles(), QStringList{"webSearchApiKey.secret"});
        QFile file(SecureStore::fallbackPath(QStringLiteral("webSearchApiKey")));
        // Qt keeps permissions as one hex digit per class. The mask takes user, group and other,
        // and leaves out the owner digit 0x7000, which Unix reports as well. The expected value is
        // 0x0600: read and write for the user, nothing for the rest.
        QCOMPARE(file.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(SecureStore::read(QStringLiteral("webSearchApiKey")), value);
        QVERIFY(SecureStore::keptInFileInstead());
        QCOMPARE(notices.count(), 1);
        // The file is newer than the keyring's copy, and wins over it.
        QVERIFY(SecureStore::write(QStringLiteral("accessToken"), "newer-in-file"));
        QCOMPARE(SecureStore::read(QStringLiteral("accessToken")), QByteArray("newer-in-file"));
        QCOMPARE(notices.count(), 1);

        // The stored token exists but cannot be read while locked; no file stands in. A
        // refused read is never taken as the answer to keep.
        const QByteArray stamp = SecureStore::changeStamp({QStringLiteral("lockedToken")});
        QCOMPARE(SecureStore::read(QStringLiteral("lockedToken")), QByteArray());
        // The stamp moves although nothing in the keyring changed, unlike after an ordinary read
        // in stampFollowsOtherPrograms(). A caller that keeps a value for as long as the stamp
        // stands will therefore ask again, and can find the token once the keyring is open.
        QVERIFY(SecureStore::changeStamp({QStringLiteral("lockedToken")}) != stamp);
        // The unlock prompt is awaited on the calling thread, a worker's too.
        QByteArray fromWorker("unset");
        // The starting text "unset" differs from the expected empty result, so the comparison also
        // shows that the worker's read returned.
        std::thread worker([&] { fromWorker = SecureStore::read(QStringLiteral("lockedToken")); });
        worker.join();
        QCOMPARE(fromWorker, QByteArray());

        QStringList warnings;
        for (const QList<QVariant> &line : lines)
            warnings << line.at(1).toString();
        // Two lines come from the first refused write and at least one from the refused read. The
        // check also guards the at(0) and at(1) calls below, since it leaves the function when the
        // list is too short.
        QVERIFY2(warnings.size() >= 3, qPrintable(warnings.join('\n')));
        QVERIFY(warnings.at(0).contains(QStringLiteral("WARN  Secure store: writing")));
        QVERIFY(warnings.at(0).contains(QStringLiteral("webSearchApiKey")));
        QVERIFY(warnings.at(1).contains(QStringLiteral("kept in a file only this user can read")));
        QVERIFY(!warnings.filter(QStringLiteral("reading the secret \"lockedToken\"")).isEmpty());
        for (const QString &w : warnings)
            QVERIFY(!w.contains(QString::fromLatin1(value)));
    }
};

QTEST_MAIN(TestSecureStoreKeyring)
#include "tst_securestore_keyring.moc"
