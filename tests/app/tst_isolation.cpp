/*
 * Checks the environment this test process was started in, not any product code: the home, XDG and
 * temporary folders must be existing private test folders, and no session bus address may be set.
 * The slots share no state, so their order does not matter.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

// Every test runs with its own HOME, XDG folders and TMPDIR.
class TestIsolation : public QObject
{
    Q_OBJECT
private slots:
    void privateFolders_data()
    {
        QTest::addColumn<QString>("var");
        QTest::newRow("HOME") << "HOME";
        QTest::newRow("XDG_CONFIG_HOME") << "XDG_CONFIG_HOME";
        QTest::newRow("XDG_DATA_HOME") << "XDG_DATA_HOME";
        QTest::newRow("XDG_CACHE_HOME") << "XDG_CACHE_HOME";
        QTest::newRow("XDG_RUNTIME_DIR") << "XDG_RUNTIME_DIR";
        QTest::newRow("TMPDIR") << "TMPDIR";
    }

    void privateFolders()
    {
        QFETCH(QString, var);
        // An unset variable reads as an empty string, so it fails the marker check below instead
        // of passing unnoticed.
        const QString value = qEnvironmentVariable(var.toLatin1().constData());
        QVERIFY2(value.contains(QStringLiteral("vorlix-test.")), qPrintable(value));
        QVERIFY(QFileInfo(value).isDir());
    }

    void runtimeDirIsOwnerOnly()
    {
        const QFileInfo info(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        // Masks out the owner's bits: mode 0700 leaves nothing and passes, while 0750 leaves group
        // read and execute and fails.
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup
                                       | QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
    }

    void configWritesStayPrivate()
    {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(config.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        QVERIFY(QDir().mkpath(config));
        QFile f(QDir(config).filePath(QStringLiteral("probe.txt")));
        // Opening for writing creates the file, which proves the folder is writable and not just
        // well named.
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(QDir::homePath().contains(QStringLiteral("vorlix-test.")));
    }

    void noSessionBus()
    {
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    }
};

QTEST_MAIN(TestIsolation)
#include "tst_isolation.moc"
