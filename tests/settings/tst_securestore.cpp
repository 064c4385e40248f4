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

QString secretFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QStringList folderEntries()
{
    return QDir(secretFolder())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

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
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestSecureStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(secretFolder().endsWith(QStringLiteral("/Vorlix/Vorlix")));
    }

    void cleanup() { QDir(secretFolder()).removeRecursively(); }

    void roundTripInOneFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        const QString longName(300, QLatin1Char('k'));
        QTest::newRow("plain name") << "accessToken" << "accessToken.secret";
        QTest::newRow("slashes stay in the folder")
            << "ssh/password/ana@host" << "ssh%2Fpassword%2Fana%40host.secret";
        QTest::newRow("dot-dot cannot climb") << "../../x" << "..%2F..%2Fx.secret";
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
        const mode_t old = ::umask(0);
        const QString name = QStringLiteral("accessToken");
        if (fileExisted) {
            QVERIFY(QDir().mkpath(secretFolder()));
            QFile::setPermissions(secretFolder(), QFile::Permissions(0x7777));
            QFile f(SecureStore::fallbackPath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
            f.close();
            QVERIFY(QFile::setPermissions(f.fileName(), QFile::Permissions(0x6666)));
        }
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
        QVERIFY(viaRemove ? SecureStore::remove(name) : SecureStore::write(name, QByteArray()));
        QVERIFY(!QFileInfo::exists(SecureStore::fallbackPath(name)));
        QCOMPARE(SecureStore::read(name), QByteArray());
        QCOMPARE(folderEntries(), QStringList());
    }

    void neverWrittenName()
    {
        QCOMPARE(SecureStore::read(QStringLiteral("byokGoogleKey")), QByteArray());
        QVERIFY(SecureStore::write(QStringLiteral("byokGoogleKey"), QByteArray()));
        QVERIFY(SecureStore::remove(QStringLiteral("byokGoogleKey")));
    }

    void emptyNameStoresNothing()
    {
        QVERIFY(!SecureStore::write(QString(), "value"));
        QCOMPARE(SecureStore::read(QString()), QByteArray());
        QVERIFY(!SecureStore::remove(QString()));
        QCOMPARE(folderEntries(), QStringList());
    }

    void folderInTheFilesPlaceFails()
    {
        const QString name = QStringLiteral("accessToken");
        const QString path = SecureStore::fallbackPath(name);
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!SecureStore::write(name, "value"));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(SecureStore::read(name), QByteArray());
        QVERIFY(!SecureStore::remove(name)); // something remains under the name
    }
};

QTEST_MAIN(TestSecureStore)
#include "tst_securestore.moc"
