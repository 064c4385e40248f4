// The versioned host install folder and installing a binary into it.

#include "remote/HostArtifact.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Reaches the copy-failure switch of HostArtifact for the tests. The switch is static, so a value
// set by one test stays on until something sets it back.
struct HostArtifactTestAccess
{
    static void failCopy(bool fail) { HostArtifact::s_failCopyForTest = fail; }
};

namespace {

// Hashes the whole content with SHA-256. A file that cannot be opened gives an empty array, which
// differs from any real digest, as those are 32 bytes long.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestHostArtifact : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function and data row, so a copy failure left on by a test that
    // returned early at a failed check does not reach the next one.
    void init() { HostArtifactTestAccess::failCopy(false); }

    void installDir_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("dir");
        // A version of blanks only trims to nothing and falls back to the current version, here
        // 3.1.2.
        QTest::newRow("blank version") << "/opt/hosts" << "  " << "/opt/hosts/bin/3.1.2";
        QTest::newRow("padded version") << "/opt/hosts" << " 4.0.1 " << "/opt/hosts/bin/4.0.1";
        // Only the version is trimmed. A blank at the end of the root is kept as part of the
        // folder name.
        QTest::newRow("root not trimmed") << "/opt/x " << "1" << "/opt/x /bin/1";
    }

    void installDir()
    {
        QFETCH(QString, root);
        QFETCH(QString, version);
        QFETCH(QString, dir);
        QCOMPARE(HostArtifact::installDir(root, version), dir);
    }

    void defaults()
    {
        QCOMPARE(HostArtifact::currentVersion(), QStringLiteral("3.1.2"));
        QCOMPARE(HostArtifact::defaultInstallRoot(), QDir::homePath() + "/.vorlix-server");
        // The source does not exist, so nothing gets installed under the real home folder. The
        // result still carries the path and version that the blank root and empty version resolve
        // to, and the checks below read those.
        const HostInstallResult result = HostArtifact::install(QDir::tempPath() + "/none", "  ", "");
        QCOMPARE(result.code, QStringLiteral("source_missing"));
        QVERIFY(result.binaryPath.endsWith("/.vorlix-server/bin/3.1.2/vorlix-host"));
        QCOMPARE(result.binaryPath, QDir::homePath() + "/.vorlix-server/bin/3.1.2/vorlix-host");
        QCOMPARE(result.version, QStringLiteral("3.1.2"));
        QCOMPARE(result.message, QStringLiteral("Host source binary was not found."));
    }

    void sameSourceTwice()
    {
        const QString source = TestSupport::writeFile(QDir::tempPath() + "/src/a", "binary one");
        const QString root = QDir::tempPath() + "/root";
        const HostInstallResult first = HostArtifact::install(source, root, "2.0");
        QVERIFY(first.ok);
        // Holds only if the root has no 2.0 install with the same content yet; otherwise the first
        // call would already answer already_installed.
        QVERIFY(!first.alreadyInstalled);
        QCOMPARE(first.code, QStringLiteral("installed"));
        QCOMPARE(first.message, QStringLiteral("Host binary installed."));
        QCOMPARE(first.binaryPath, root + "/bin/2.0/vorlix-host");
        const QDateTime modified = QFileInfo(first.binaryPath).lastModified();
        // Lets the clock move on, so that a second write of the file would get a later
        // modification time. Without the wait, a rewrite could pass the last check unnoticed.
        QTest::qWait(20);

        const HostInstallResult second = HostArtifact::install(source, root, "2.0");
        QVERIFY(second.ok);
        QVERIFY(second.alreadyInstalled);
        QCOMPARE(second.code, QStringLiteral("already_installed"));
        QCOMPARE(second.message, QStringLiteral("Host binary already installed for this version."));
        QCOMPARE(QFileInfo(first.binaryPath).lastModified(), modified);
    }

    void differentSourceReplaces()
    {
        const QString root = QDir::tempPath() + "/root";
        const QString a = TestSupport::writeFile(QDir::tempPath() + "/src/a", "binary one");
        const QString b = TestSupport::writeFile(QDir::tempPath() + "/src/b", "binary two, longer");
        // The root and version are those of sameSourceTwice(), which may have left the same
        // content there. This call may therefore install or find it installed, and only ok is
        // checked.
        QVERIFY(HostArtifact::install(a, root, "2.0").ok);
        const HostInstallResult replaced = HostArtifact::install(b, root, "2.0");
        QVERIFY(replaced.ok);
        QCOMPARE(replaced.code, QStringLiteral("installed"));
        QCOMPARE(digestOf(replaced.binaryPath), digestOf(b));
        // Hidden files are listed too, so a temporary file left beside the binary would fail this.
        QCOMPARE(QDir(replaced.installDir).entryList(QDir::Files | QDir::Hidden), QStringList{"vorlix-host"});
    }

    void folderAsSource()
    {
        const QString folder = QDir::tempPath() + "/a-folder";
        QVERIFY(QDir().mkpath(folder));
        const QString root = QDir::tempPath() + "/root-folder";
        const HostInstallResult result = HostArtifact::install(folder, root, "2.0");
        QVERIFY(!result.ok);
        QCOMPARE(result.code, QStringLiteral("source_missing"));
        // A folder is refused like a missing source, and before the version folder is made. The
        // root is used by this test alone, so no other install can have created it.
        QVERIFY(!QFileInfo::exists(result.installDir));
        QCOMPARE(result.installDir, root + "/bin/2.0");
    }

    void executableBits()
    {
        const QString source = TestSupport::writeFile(QDir::tempPath() + "/src/plain", "no exec bits");
        // The source has no execute bit for anyone, so those seen on the installed file must come
        // from install() itself.
        QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        const HostInstallResult result = HostArtifact::install(source, QDir::tempPath() + "/root-x", "1");
        QVERIFY(result.ok);
        const QFile::Permissions perms = QFileInfo(result.binaryPath).permissions();
        QVERIFY(perms & QFile::ExeOwner);
        QVERIFY(perms & QFile::ExeGroup);
        QVERIFY(perms & QFile::ExeOther);
        QVERIFY(perms & QFile::ReadOwner);
    }

    void failedCopyKeepsOldBinary()
    {
        const QString root = QDir::tempPath() + "/root-fail";
        const QString a = TestSupport::writeFile(QDir::tempPath() + "/src/old", "the old host");
        const QString b = TestSupport::writeFile(QDir::tempPath() + "/src/new", "the new host");
        const HostInstallResult first = HostArtifact::install(a, root, "3");
        QVERIFY(first.ok);

        HostArtifactTestAccess::failCopy(true);
        const HostInstallResult failed = HostArtifact::install(b, root, "3");
        // Switched off before the checks, because a failed check returns from the function at
        // once.
        HostArtifactTestAccess::failCopy(false);
        QVERIFY(!failed.ok);
        QCOMPARE(failed.code, QStringLiteral("copy_failed"));
        QCOMPARE(failed.message,
                 QStringLiteral("Unable to copy host binary into the versioned install directory."));
        QFile old(first.binaryPath);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the old host"));
        // QDir::System also lists broken links and special files, so no leftover of the failed
        // copy goes unseen.
        QCOMPARE(QDir(first.installDir).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"vorlix-host"});
    }

    void replacingAFolderIsRefused()
    {
        const QString root = QDir::tempPath() + "/root-busy";
        // A folder with something in it sits where the binary belongs. A file cannot be renamed
        // over it, which brings about the in-use answer without a running host.
        QVERIFY(QDir().mkpath(root + "/bin/4/vorlix-host/inside"));
        const QString a = TestSupport::writeFile(QDir::tempPath() + "/src/a4", "host");
        const HostInstallResult result = HostArtifact::install(a, root, "4");
        QVERIFY(!result.ok);
        QCOMPARE(result.code, QStringLiteral("host_binary_in_use"));
        QCOMPARE(result.message, QStringLiteral("Refusing to overwrite a host binary that is in use."));
        // The folder still stands and nothing was left next to it.
        QCOMPARE(QDir(root + "/bin/4").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"vorlix-host"});
    }
};

// A core application is enough for these tests, so they run without a display.
QTEST_GUILESS_MAIN(TestHostArtifact)

#include "tst_hostartifact.moc"
