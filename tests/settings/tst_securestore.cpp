// The secure store's file form: no session bus in the test's environment.
#include "settings/SecureStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

namespace {

// The path is built from the organization and application names, so it is right only after
// initTestCase() has set them. It creates nothing.
QString secretFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// Hidden and system entries are included, so a leftover temporary file would fail the comparisons.
// A missing folder gives an empty list.
QStringList folderEntries()
{
    return QDir(secretFolder())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The mask drops the file type and keeps the permission and special bits. A failed stat gives 0,
// which matches neither mode the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QByteArray fileContent(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that can't be opened from passing as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Tests SecureStore by calling it and then looking at its folder directly: file names, raw bytes,
// modes and leftovers. Each secret is expected in one file of its own, and cleanup() deletes the
// whole folder, so a test or data row starts without it.
class TestSecureStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
        // A failure here stops the run before any test, since the checks below look for files.
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        // cleanup() deletes this folder recursively, so the path is verified before any test can
        // run.
        QVERIFY(secretFolder().endsWith(QStringLiteral("/Vorlix/Vorlix")));
    }

    void cleanup() { QDir(secretFolder()).removeRecursively(); }

    void roundTripInOneFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        // 300 characters exceed the 255-byte limit that common file systems put on a name. The
        // hashed form has 78: a prefix of 7, 64 hex digits and an ending of 7.
        const QString longName(300, QLatin1Char('k'));
        QTest::newRow("plain name") << "accessToken" << "accessToken.secret";
        QTest::newRow("slashes stay in the folder")
            << "ssh/password/ana@host" << "ssh%2Fpassword%2Fana%40host.secret";
        // The dots stay but each slash becomes %2F, so the result is one file name and not a path.
        QTest::newRow("dot-dot cannot climb") << "../../x" << "..%2F..%2Fx.secret";
        // The name is encoded as UTF-8 first, so the u with umlaut becomes two bytes, C3 and BC.
        QTest::newRow("non-ASCII and tilde") << QStringLiteral("kl\u00fcd ~")
                                             << "kl%C3%BCd%20%7E.secret";
        QTest::newRow("long name is hashed")
            << longName
            << QStringLiteral("sha256-%1.secret")
                   .arg(QString::fromLatin1(
                       QCryptographicHash::hash(longName.toUtf8(), QCryptographicHash::Sha256)
                           .toHex()));
    }

    void roundTripInOneFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        // The length is given because the value contains a zero byte, at which the constructor
        // would otherwise stop. The other odd bytes would show any text conversion.
        const QByteArray value("tok\0en\xff\n", 8);
        QVERIFY(SecureStore::write(name, value));
        QCOMPARE(SecureStore::read(name), value);
        QCOMPARE(folderEntries(), QStringList{fileName});
        const QString path = SecureStore::fallbackPath(name);
        QCOMPARE(path, QDir(secretFolder()).filePath(fileName));
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(fileContent(path), value); // raw bytes, nothing added
    }

    void ownerOnlyModesUnderZeroUmask_data()
    {
        QTest::addColumn<bool>("fileExisted");
        QTest::newRow("new file") << false;
        QTest::newRow("rewrite of a world-readable file") << true;
    }

    void ownerOnlyModesUnderZeroUmask()
    {
        QFETCH(bool, fileExisted);
        // With no umask to remove bits, the modes seen below are those the store sets itself.
        const mode_t old = ::umask(0);
        const QString name = QStringLiteral("accessToken");
        if (fileExisted) {
            QVERIFY(QDir().mkpath(secretFolder()));
            // Qt's flags use one hex digit each for owner, user, group and others, so this opens
            // the folder to everybody and write() has to narrow it again.
            QFile::setPermissions(secretFolder(), QFile::Permissions(0x7777));
            QFile f(SecureStore::fallbackPath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
            f.close();
            QVERIFY(QFile::setPermissions(f.fileName(), QFile::Permissions(0x6666)));
        }
        // The result is kept so that the umask is restored first; QVERIFY returns from the
        // function when it fails.
        const bool written = SecureStore::write(name, "secret");
        ::umask(old);
        QVERIFY(written);
        QCOMPARE(modeOf(SecureStore::fallbackPath(name)), mode_t(0600));
        QCOMPARE(modeOf(secretFolder()), mode_t(0700));
    }

    void shorterRewriteLeavesNoTail()
    {
        const QString name = QStringLiteral("refreshToken");
        QVERIFY(SecureStore::write(name, "a-much-longer-token"));
        QVERIFY(SecureStore::write(name, "short"));
        // The first value has 19 bytes and the second 5, so an overwrite without truncation would
        // leave 14 old bytes.
        QCOMPARE(fileContent(SecureStore::fallbackPath(name)), QByteArray("short"));
        QCOMPARE(SecureStore::read(name), QByteArray("short"));
    }

    void emptyValueDeletes_data()
    {
        QTest::addColumn<bool>("viaRemove");
        QTest::newRow("write of an empty value") << false;
        QTest::newRow("remove") << true;
    }

    void emptyValueDeletes()
    {
        QFETCH(bool, viaRemove);
        const QString name = QStringLiteral("ssh/passphrase/key");
        QVERIFY(SecureStore::write(name, "pass"));
        // Both ways must report success and leave neither the file nor anything else in the
        // folder.
        QVERIFY(viaRemove ? SecureStore::remove(name) : SecureStore::write(name, QByteArray()));
        QVERIFY(!QFileInfo::exists(SecureStore::fallbackPath(name)));
        QCOMPARE(SecureStore::read(name), QByteArray());
        QCOMPARE(folderEntries(), QStringList());
    }

    void neverWrittenName()
    {
        QCOMPARE(SecureStore::read(QStringLiteral("byokGoogleKey")), QByteArray());
        // Deleting what was not there counts as success, by either way.
        QVERIFY(SecureStore::write(QStringLiteral("byokGoogleKey"), QByteArray()));
        QVERIFY(SecureStore::remove(QStringLiteral("byokGoogleKey")));
    }

    void emptyNameStoresNothing()
    {
        QVERIFY(!SecureStore::write(QString(), "value"));
        QCOMPARE(SecureStore::read(QString()), QByteArray());
        // Unlike an absent name, an empty one makes even removal fail.
        QVERIFY(!SecureStore::remove(QString()));
        QCOMPARE(folderEntries(), QStringList());
    }

    // Without a session bus the stamp follows this process's writes and the secrets'
    // files, however another process changes them; reads and other files of the folder
    // leave it as it was.
    void changeStamp_data()
    {
        QTest::addColumn<bool>("folderFirst");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("moves");
        QTest::newRow("nothing") << true << "nothing" << false;
        QTest::newRow("nothing, no folder") << false << "nothing" << false;
        QTest::newRow("a read") << true << "read" << false;
        QTest::newRow("a read, no folder") << false << "read" << false;
        QTest::newRow("written here") << true << "write" << true;
        // No file exists in this row, yet the stamp must move: the call itself counts.
        QTest::newRow("removed here") << true << "remove" << true;
        QTest::newRow("file made elsewhere") << true << "plant" << true;
        QTest::newRow("file made elsewhere, no folder") << false << "plant" << true;
        QTest::newRow("file rewritten in place elsewhere") << true << "rewrite" << true;
        QTest::newRow("file removed elsewhere") << true << "unlink" << true;
        QTest::newRow("folder made unreadable") << true << "lock folder" << true;
        QTest::newRow("another file of the folder") << true << "other file" << false;
    }

    void changeStamp()
    {
        QFETCH(bool, folderFirst);
        QFETCH(QString, change);
        QFETCH(bool, moves);
        const QStringList names {QStringLiteral("accessToken"), QStringLiteral("byokOpenAiKey")};
        const QString path = QDir(secretFolder()).filePath(QStringLiteral("byokOpenAiKey.secret"));
        // Writes the file without going through SecureStore, standing in for another process.
        const auto plant = [&](const QByteArray &value) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(value) == value.size();
        };
        if (folderFirst)
            QVERIFY(QDir().mkpath(secretFolder()));
        // The file must exist before the first stamp is taken, or its creation would be the change
        // measured.
        if (change == QLatin1String("rewrite") || change == QLatin1String("unlink"))
            QVERIFY(plant("first"));
        const QByteArray before = SecureStore::changeStamp(names);
        QVERIFY(!before.isEmpty());
        if (change == QLatin1String("read")) {
            SecureStore::read(names.at(1));
        } else if (change == QLatin1String("write")) {
            QVERIFY(SecureStore::write(names.at(1), "k"));
        } else if (change == QLatin1String("remove")) {
            QVERIFY(SecureStore::remove(names.at(1)));
        } else if (change == QLatin1String("plant")) {
            QVERIFY(QDir().mkpath(secretFolder()));
            QVERIFY(plant("tok"));
        } else if (change == QLatin1String("rewrite")) {
            // The new text is one byte longer than the old, so the files differ in size as well as
            // in time.
            QVERIFY(plant("second"));
        } else if (change == QLatin1String("unlink")) {
            QVERIFY(QFile::remove(path));
        } else if (change == QLatin1String("lock folder")) {
            QVERIFY(QFile::setPermissions(secretFolder(), QFile::WriteOwner));
        } else if (change == QLatin1String("other file")) {
            QFile other(QDir(secretFolder()).filePath(QStringLiteral("conversations.json")));
            QVERIFY(other.open(QIODevice::WriteOnly));
            QVERIFY(other.write("{}") == 2);
        }
        const QByteArray after = SecureStore::changeStamp(names);
        // Access is restored before the checks, because a failed check returns at once and
        // cleanup() must still be able to delete the folder.
        QFile::setPermissions(secretFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (moves)
            QVERIFY(after != before);
        else
            QCOMPARE(after, before);
        QCOMPARE(SecureStore::changeStamp(names).isEmpty(), false);
    }

    void folderInTheFilesPlaceFails()
    {
        const QString name = QStringLiteral("accessToken");
        const QString path = SecureStore::fallbackPath(name);
        // Creates a directory at the exact path where the secret's file belongs, so the store can
        // neither write nor read it as a file.
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!SecureStore::write(name, "value"));
        // The failed write must not have cleared the directory out of the way.
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(SecureStore::read(name), QByteArray());
        QVERIFY(!SecureStore::remove(name)); // something remains under the name
    }
};

QTEST_MAIN(TestSecureStore)
#include "tst_securestore.moc"
