// The remote platform: kind detection from the identity probe, the agent's shell and OS
// texts, and the header checks that pick the local host build, on real binaries.

#include "ssh/SshHostPlatform.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

// Checks how a remote host's platform is told from the text of a probe, and how a local binary
// that fits it is found. Most tests are pairs: a _data method fills rows, and the method of the
// same name reads one row through QFETCH. Kind is declared a metatype so that it can travel in
// those columns. Header checks run on real ELF and PE files where present and on hand-built bytes
// for the edge cases. With SSHPLATFORM_PRINT_FIND set, main prints one lookup and runs no tests;
// the last test starts a copy of the program that way.
Q_DECLARE_METATYPE(SshHostPlatform::Kind)

namespace {

// An AArch64 ELF file from the cross-compiling libc package. The tests that use it skip when it is
// not installed.
const char *kArm64Libc = "/usr/aarch64-linux-gnu/lib/libc.so.6";

// PE_SAMPLE is a path set at compile time. Without it the result is empty, which callers test for
// before touching the file.
QString peSample()
{
#ifdef PE_SAMPLE
    return QStringLiteral(PE_SAMPLE);
#else
    return QString();
#endif
}

// readelf's machine line for a file: "Advanced Micro Devices X86-64", "AArch64", ...
QString readelfMachine(const QString &path)
{
    const QString readelf = QStandardPaths::findExecutable("readelf");
    if (readelf.isEmpty())
        return QString();
    const TestSupport::ProcessResult run = TestSupport::runProcess(readelf, {"-h", path}, QByteArray(), 20000);
    for (const QByteArray &line : run.out.split('\n')) {
        // The line is padded, as in "  Machine:      AArch64", so it is trimmed for the match, and
        // again after the cut at the first colon. Output without such a line gives an empty
        // string.
        if (line.trimmed().startsWith("Machine:"))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
    }
    return QString();
}

// Returns the path of the written file. Each caller uses a name of its own, so one sample does not
// overwrite another within a run.
QString handmade(const QString &name, const QByteArray &bytes)
{
    return TestSupport::writeFile(QDir::tempPath() + "/made/" + name, bytes);
}

// Builds a header that is all zeros except for the magic, the class, the byte order and the
// machine field at bytes 18 and 19. Only one of the two machine arguments is used: machineBig for
// encoding 2, machineLittle for every other value, invalid ones included.
QByteArray elfHeader(char encoding, quint16 machineLittle, quint16 machineBig, int size = 64)
{
    QByteArray h(size, '\0');
    h[0] = 0x7f; h[1] = 'E'; h[2] = 'L'; h[3] = 'F';
    // Byte 4 is the ELF class, where 2 means 64-bit. Byte 5 is the byte order: 1 for
    // little-endian, 2 for big-endian.
    h[4] = 2;
    h[5] = encoding;
    // The high byte comes first in big-endian order: 62 is stored as 00 3e here, while 183 in the
    // other branch is stored as b7 00.
    if (encoding == 2) {
        h[18] = char(machineBig >> 8);
        h[19] = char(machineBig & 0xff);
    } else {
        h[18] = char(machineLittle & 0xff);
        h[19] = char(machineLittle >> 8);
    }
    return h;
}

} // namespace

// There are no fields. The tests share only the process environment and the files below the
// temporary folder, and none needs another to have run first.
class TestSshHostPlatform : public QObject
{
    Q_OBJECT
private slots:
    void detect_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SshHostPlatform::Kind>("kind");
        QTest::newRow("x86_64") << "Linux devbox 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64 GNU/Linux"
                                << SshHostPlatform::LinuxX64;
        QTest::newRow("aarch64") << "Linux pi 6.1.21-v8+ #1642 SMP PREEMPT Mon Apr  3 17:24:16 BST 2023 aarch64 GNU/Linux"
                                 << SshHostPlatform::LinuxArm64;
        // Linux on a processor without a kind of its own must stay Unknown and not fall back to
        // one of the Linux kinds.
        QTest::newRow("riscv64") << "Linux visionfive 5.15.0-starfive #1 SMP Mon Dec 19 2022 riscv64 GNU/Linux"
                                 << SshHostPlatform::Unknown;
        // The text may still carry the shell marker line; detection has to work with it, as here,
        // and without it, as in the next row.
        QTest::newRow("powershell amd64") << "Windows_NT Microsoft Windows NT 10.0.19045.0 AMD64\n__VORLIX_SHELL__:powershell"
                                          << SshHostPlatform::WindowsX64;
        QTest::newRow("powershell arm64") << "Windows_NT Microsoft Windows NT 10.0.22631.0 ARM64"
                                          << SshHostPlatform::WindowsArm64;
        QTest::newRow("cmd amd64") << "Windows_NT AMD64 \r\n\r\nMicrosoft Windows [Version 10.0.19045.3930]\r\n__VORLIX_SHELL__:cmd"
                                   << SshHostPlatform::WindowsX64;
        // The text ends in arm64 like a supported machine, but the system is not Linux or Windows,
        // so the architecture alone must not decide.
        QTest::newRow("macos arm64") << "Darwin mac.local 23.2.0 Darwin Kernel Version 23.2.0; root:xnu-10002.61.3~2/RELEASE_ARM64_T6000 arm64"
                                     << SshHostPlatform::Unknown;
        QTest::newRow("blank") << "   " << SshHostPlatform::Unknown;
    }

    void detect()
    {
        QFETCH(QString, text);
        QFETCH(SshHostPlatform::Kind, kind);
        QCOMPARE(SshHostPlatform::detect(text), kind);
    }

    // The kind column is an input, not something detected from the output: the shell and OS texts
    // depend on both. That is why a bare "Linux" can be paired with LinuxArm64.
    void probeParts_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<SshHostPlatform::Kind>("kind");
        QTest::addColumn<QString>("uname");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("os");
        QTest::newRow("linux zsh")
            << "Linux devbox 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux\n\n__VORLIX_SHELL__:/usr/bin/zsh\n"
            << SshHostPlatform::LinuxX64 << "Linux devbox 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux" << "zsh"
            << "linux 6.1.0-18-amd64";
        QTest::newRow("linux dash") << "Linux a 5.10 x86_64\n\n__VORLIX_SHELL__:/bin/dash" << SshHostPlatform::LinuxX64
                                    << "Linux a 5.10 x86_64" << "sh" << "linux 5.10";
        // Only the rest of the marker's own line counts, without the spaces around it; the "more"
        // on the next line is ignored.
        QTest::newRow("linux fish") << "Linux a 5.10 x86_64\n__VORLIX_SHELL__: /usr/local/bin/fish \nmore"
                                    << SshHostPlatform::LinuxX64 << "Linux a 5.10 x86_64" << "fish" << "linux 5.10";
        // The version is normally the third word of the uname text. These rows fix what happens
        // when it is absent: a single word is repeated after "linux", while two words or none
        // leave "linux" alone. The shell falls back to bash.
        QTest::newRow("linux without marker") << "Linux" << SshHostPlatform::LinuxArm64 << "Linux" << "bash" << "linux Linux";
        QTest::newRow("linux two words") << "Linux box" << SshHostPlatform::LinuxX64 << "Linux box" << "bash" << "linux";
        QTest::newRow("linux empty marker") << "__VORLIX_SHELL__:" << SshHostPlatform::LinuxX64 << "" << "bash" << "linux";
        QTest::newRow("windows powershell")
            << "Windows_NT Microsoft Windows NT 10.0.19045.0 AMD64\r\n__VORLIX_SHELL__:powershell\r\n"
            << SshHostPlatform::WindowsX64 << "Windows_NT Microsoft Windows NT 10.0.19045.0 AMD64" << "powershell"
            << "win32 10.0.19045.0";
        // A full Windows path is cut down to the program name without .exe. With no version in the
        // text, the OS is plain "win32".
        QTest::newRow("windows exe path")
            << "Windows_NT x\n__VORLIX_SHELL__:C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"
            << SshHostPlatform::WindowsX64 << "Windows_NT x" << "powershell" << "win32";
        QTest::newRow("windows without marker") << "Windows_NT AMD64" << SshHostPlatform::WindowsX64
                                                << "Windows_NT AMD64" << "powershell" << "win32";
        // For an unknown kind, the OS text is the whole trimmed uname text, so nothing the host
        // reported is lost.
        QTest::newRow("unknown keeps uname") << " Darwin mac 23.2.0 arm64 \n__VORLIX_SHELL__:/bin/zsh"
                                             << SshHostPlatform::Unknown << "Darwin mac 23.2.0 arm64" << "zsh"
                                             << "Darwin mac 23.2.0 arm64";
    }

    // All three functions get the raw probe output and separate the marker themselves. Note that
    // shellFromIdentity takes the output first, while agentOsVersion takes the kind first.
    void probeParts()
    {
        QFETCH(QString, output);
        QFETCH(SshHostPlatform::Kind, kind);
        QFETCH(QString, uname);
        QFETCH(QString, shell);
        QFETCH(QString, os);
        QCOMPARE(SshHostPlatform::unameFromIdentity(output), uname);
        QCOMPARE(SshHostPlatform::shellFromIdentity(output, kind), shell);
        QCOMPARE(SshHostPlatform::agentOsVersion(kind, output), os);
    }

    void agentShellName_data()
    {
        QTest::addColumn<SshHostPlatform::Kind>("kind");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("name");
        QTest::newRow("zsh path") << SshHostPlatform::LinuxX64 << "/usr/bin/zsh" << "zsh";
        QTest::newRow("dash") << SshHostPlatform::LinuxX64 << "/bin/dash" << "sh";
        QTest::newRow("powershell exe") << SshHostPlatform::WindowsX64
                                        << "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe" << "powershell";
        // Case and the .exe ending do not matter.
        QTest::newRow("PWSH.EXE") << SshHostPlatform::WindowsX64 << "PWSH.EXE" << "pwsh";
        // A version suffix still counts as the shell it belongs to, so the comparison cannot be
        // for exact equality.
        QTest::newRow("bash5") << SshHostPlatform::LinuxX64 << "bash5" << "bash";
        QTest::newRow("fish on linux") << SshHostPlatform::LinuxX64 << "/usr/bin/fish" << "fish";
        // A name not accepted for the kind gives the same default as an empty one: powershell on
        // Windows. The empty Linux row below gives bash.
        QTest::newRow("ksh on windows") << SshHostPlatform::WindowsX64 << "ksh" << "powershell";
        QTest::newRow("cmd") << SshHostPlatform::WindowsX64 << "cmd.exe" << "cmd";
        QTest::newRow("empty on linux") << SshHostPlatform::LinuxX64 << "  " << "bash";
        QTest::newRow("empty on windows") << SshHostPlatform::WindowsArm64 << "" << "powershell";
    }

    void agentShellName()
    {
        QFETCH(SshHostPlatform::Kind, kind);
        QFETCH(QString, reported);
        QFETCH(QString, name);
        QCOMPARE(SshHostPlatform::agentShellName(kind, reported), name);
    }

    // PowerShell writes a quote inside a single-quoted string as two, so every quote in the script
    // is doubled before the whole is quoted. The two in the middle of 'it''s' become four, and the
    // text ends in three: the doubled quote after a, then the closing one.
    void powershellWrap()
    {
        QCOMPARE(SshHostPlatform::powershellWrap("Write-Output 'it''s'; $x = 'a'"),
                 QStringLiteral("powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "
                                "'Write-Output ''it''''s''; $x = ''a'''"));
    }

    void kinds_data()
    {
        QTest::addColumn<SshHostPlatform::Kind>("kind");
        QTest::addColumn<bool>("linux");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("file");
        QTest::newRow("unknown") << SshHostPlatform::Unknown << false << false << false << "" << "unknown" << "vorlix-host";
        QTest::newRow("linux x64") << SshHostPlatform::LinuxX64 << true << false << true << "linux-x64" << "Linux x64" << "vorlix-host";
        QTest::newRow("linux arm64") << SshHostPlatform::LinuxArm64 << true << false << true << "linux-arm64" << "Linux arm64" << "vorlix-host";
        QTest::newRow("windows x64") << SshHostPlatform::WindowsX64 << false << true << true << "windows-x64"
                                     << "Windows x64 (OpenSSH Server)" << "vorlix-host.exe";
        // Windows arm64 has a package name and a file name but is not a supported target, so
        // having a package must not be taken for support.
        QTest::newRow("windows arm64") << SshHostPlatform::WindowsArm64 << false << true << false << "windows-arm64"
                                       << "Windows arm64 (OpenSSH Server)" << "vorlix-host.exe";
    }

    void kinds()
    {
        QFETCH(SshHostPlatform::Kind, kind);
        QFETCH(bool, linux);
        QFETCH(bool, windows);
        QFETCH(bool, supported);
        QFETCH(QString, package);
        QFETCH(QString, display);
        QFETCH(QString, file);
        QCOMPARE(SshHostPlatform::isLinux(kind), linux);
        QCOMPARE(SshHostPlatform::isWindows(kind), windows);
        QCOMPARE(SshHostPlatform::isSupportedHostTarget(kind), supported);
        QCOMPARE(SshHostPlatform::packageId(kind), package);
        QCOMPARE(SshHostPlatform::displayName(kind), display);
        QCOMPARE(SshHostPlatform::remoteBinaryFileName(kind), file);
        // Only a kind without a package has no search paths. Windows arm64 therefore still has
        // some, though it is unsupported.
        QCOMPARE(SshHostPlatform::binarySearchPaths(kind).isEmpty(), package.isEmpty());
    }

    // The lists are compared in order, since the order is the precedence of the candidates. The
    // "/../" stays in the path as written.
    void searchPaths()
    {
        const QString d = QCoreApplication::applicationDirPath();
        QCOMPARE(SshHostPlatform::binarySearchPaths(SshHostPlatform::LinuxX64),
                 (QStringList{d + "/host/linux-x64/vorlix-host", d + "/../host/linux-x64/vorlix-host",
                              d + "/linux-x64/vorlix-host", d + "/vorlix-host"}));
        // Unlike Linux x64, Windows x64 has no candidate directly beside the application.
        QCOMPARE(SshHostPlatform::binarySearchPaths(SshHostPlatform::WindowsX64),
                 (QStringList{d + "/host/windows-x64/vorlix-host.exe", d + "/../host/windows-x64/vorlix-host.exe",
                              d + "/windows-x64/vorlix-host.exe"}));
    }

    // The command has to work before the remote shell is known, so it chains three attempts with
    // ||: uname for POSIX shells, then PowerShell, then cmd. The marker is printed only after
    // uname succeeds, and its leading newline puts it on a line of its own.
    void identityCommand()
    {
        const QString expected = QStringLiteral(
            R"probe((uname -a 2>/dev/null && printf '\n__VORLIX_SHELL__:%s\n' "${SHELL:-bash}") || powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "Write-Output ('Windows_NT ' + [Environment]::OSVersion.VersionString + ' ' + $env:PROCESSOR_ARCHITECTURE); Write-Output ('__VORLIX_SHELL__:powershell')" || cmd /c "echo Windows_NT %PROCESSOR_ARCHITECTURE% & ver & echo __VORLIX_SHELL__:cmd")probe");
        QCOMPARE(SshHostPlatform::identityCommand(), expected);
        // This also fails when the command and the literal above are changed together to a text of
        // another length.
        QCOMPARE(SshHostPlatform::identityCommand().size(), 390);
    }

    void identityCommandInBash()
    {
        // The probe as a POSIX login shell runs it.
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            "/bin/bash", {"-c", SshHostPlatform::identityCommand()}, QByteArray(), 20000, QString(),
            {{"SHELL", "/usr/bin/zsh"}});
        // SHELL names zsh although bash runs the probe, which shows that the login shell is
        // reported and not the interpreter. The expected kind is that of the machine running the
        // test, so this needs x86-64 Linux.
        const QString out = QString::fromUtf8(run.out);
        QCOMPARE(SshHostPlatform::detect(SshHostPlatform::unameFromIdentity(out)), SshHostPlatform::LinuxX64);
        QCOMPARE(SshHostPlatform::shellFromIdentity(out, SshHostPlatform::LinuxX64), QStringLiteral("zsh"));
    }

    // Machine 62 is x86-64 and 183 is AArch64 in ELF; 0 stands for a file that must match neither.
    // The package column only serves the skip message.
    void realHeaders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("elf");
        QTest::addColumn<int>("machine");
        QTest::addColumn<bool>("pe");
        QTest::addColumn<QString>("readelf");
        QTest::newRow("vorlix x86-64") << QStringLiteral(VORLIX_EXE) << "the build" << true << 62 << false
                                       << "Advanced Micro Devices X86-64";
        QTest::newRow("aarch64 libc") << kArm64Libc << "libc6-arm64-cross" << true << 183 << false << "AArch64";
        QTest::newRow("pe image") << peSample() << "gcc-mingw-w64-x86-64" << false << 0 << true << "";
    }

    void realHeaders()
    {
        QFETCH(QString, path);
        QFETCH(QString, package);
        QFETCH(bool, elf);
        QFETCH(int, machine);
        QFETCH(bool, pe);
        QFETCH(QString, readelf);
        if (path.isEmpty() || !QFileInfo::exists(path))
            QSKIP(qPrintable("the sample binary is missing; install " + package));
        QCOMPARE(SshHostPlatform::isElfBinary(path), elf);
        QCOMPARE(SshHostPlatform::isPeBinary(path), pe);
        QCOMPARE(SshHostPlatform::isElfMachine(path, 62), machine == 62);
        QCOMPARE(SshHostPlatform::isElfMachine(path, 183), machine == 183);
        QCOMPARE(SshHostPlatform::binaryMatchesKind(path, SshHostPlatform::LinuxX64), machine == 62);
        QCOMPARE(SshHostPlatform::binaryMatchesKind(path, SshHostPlatform::LinuxArm64), machine == 183);
        // Both Windows kinds accept any PE image: the sample is an x86-64 one and is still
        // expected to match arm64. The machine is compared for ELF files only.
        QCOMPARE(SshHostPlatform::binaryMatchesKind(path, SshHostPlatform::WindowsX64), pe);
        QCOMPARE(SshHostPlatform::binaryMatchesKind(path, SshHostPlatform::WindowsArm64), pe);
        QVERIFY(!SshHostPlatform::binaryMatchesKind(path, SshHostPlatform::Unknown));
        // readelf gives a second opinion on the machine number in the row. It comes last, so the
        // checks above have already run when the tool is missing.
        if (elf) {
            if (QStandardPaths::findExecutable("readelf").isEmpty())
                QSKIP("readelf is missing; install binutils");
            QCOMPARE(readelfMachine(path), readelf);
        }
    }

    void handmadeHeaders()
    {
        // The little-endian argument is 0 and goes unused. The bytes 00 3e must be read as 62, not
        // as 3e00, which is 15872.
        const QString bigEndian = handmade("big", elfHeader(2, 0, 62));
        QVERIFY(SshHostPlatform::isElfMachine(bigEndian, 62));
        QVERIFY(!SshHostPlatform::isElfMachine(bigEndian, 15872)); // 62 read the wrong way round
        // Twenty bytes are the least that hold the whole machine field, so a file cut right after
        // it must still be readable.
        const QString little = handmade("little", elfHeader(1, 183, 0, 20));
        QVERIFY(SshHostPlatform::isElfMachine(little, 183));
        // Byte order 3 does not exist. The magic still makes it an ELF file, but no machine may be
        // read from it, even though the bytes hold 62 in little-endian order.
        const QString badEncoding = handmade("encoding", elfHeader(3, 62, 62));
        QVERIFY(SshHostPlatform::isElfBinary(badEncoding));
        QVERIFY(!SshHostPlatform::isElfMachine(badEncoding, 62));
        const QString shortFile = handmade("short", elfHeader(1, 62, 0, 19));
        QVERIFY(SshHostPlatform::isElfBinary(shortFile));
        QVERIFY(!SshHostPlatform::isElfMachine(shortFile, 62));
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape.
        QVERIFY(!SshHostPlatform::isElfBinary(handmade("three", "\x7f" "EL")));

        // A minimal PE image: "MZ" at the start, and at byte 60 the little-endian offset of the
        // signature, here 64. The explicit length 4 keeps the two zero bytes, at which a plain
        // string would end.
        QByteArray pe(128, '\0');
        pe[0] = 'M'; pe[1] = 'Z';
        pe[60] = char(64);
        pe.replace(64, 4, QByteArray("PE\0\0", 4));
        QVERIFY(SshHostPlatform::isPeBinary(handmade("pe", pe)));
        QByteArray pastEnd = pe;
        pastEnd[60] = char(0x10);
        pastEnd[61] = char(0x27); // 10000, beyond the file
        QVERIFY(!SshHostPlatform::isPeBinary(handmade("pe-past-end", pastEnd)));
        // At 63 bytes the offset field, bytes 60 to 63, is incomplete.
        QVERIFY(!SshHostPlatform::isPeBinary(handmade("pe-short", pe.left(63))));
        QVERIFY(!SshHostPlatform::isPeBinary(QDir::tempPath() + "/made/missing"));
    }

    void findFromEnvironment()
    {
        if (!QFileInfo::exists(kArm64Libc))
            QSKIP("the AArch64 sample is missing; install libc6-arm64-cross");
        // The variable for this kind names an existing file of the wrong architecture, the x86-64
        // build. The lookup must pass over it and go on to the general variable, whose value has
        // spaces around it that have to be trimmed.
        qputenv("VORLIX_HOST_LINUX_ARM64_BINARY", VORLIX_EXE);
        qputenv("VORLIX_HOST_BINARY", QByteArray(" ") + kArm64Libc + " ");
        QCOMPARE(SshHostPlatform::findHostBinary(SshHostPlatform::LinuxArm64), QString::fromLatin1(kArm64Libc));
        // The AArch64 file fits no x86-64 kind; nothing beside this test fits either.
        QVERIFY(SshHostPlatform::findHostBinary(SshHostPlatform::LinuxX64).isEmpty());
        if (!peSample().isEmpty() && QFileInfo::exists(peSample())) {
            qputenv("VORLIX_HOST_BINARY", peSample().toUtf8());
            // The image itself would match this kind by its header, as realHeaders shows, yet the
            // lookup must return nothing for it.
            QVERIFY(SshHostPlatform::findHostBinary(SshHostPlatform::WindowsArm64).isEmpty());
            QCOMPARE(SshHostPlatform::findHostBinary(SshHostPlatform::WindowsX64), peSample());
        }
        QVERIFY(SshHostPlatform::findHostBinary(SshHostPlatform::Unknown).isEmpty());
        // The environment belongs to the whole process, so these values would otherwise still be
        // set for the tests that follow.
        qunsetenv("VORLIX_HOST_LINUX_ARM64_BINARY");
        qunsetenv("VORLIX_HOST_BINARY");
    }

    void findBesideCopiedExecutable()
    {
        // A copy of this test in a fresh folder, with a packaged host (a link to the built
        // executable) under host/linux-x64/; the copy prints what it finds.
        const QString dir = QDir::tempPath() + "/app/bin";
        QVERIFY(QDir().mkpath(dir + "/host/linux-x64"));
        const QString copy = dir + "/tst_copy";
        // QFile::copy does not overwrite, so an older copy has to go first.
        QFile::remove(copy);
        // This must be a real copy: on Linux the application path is resolved through links, so a
        // linked program would search beside the original instead of in this folder.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::link(QStringLiteral(VORLIX_EXE), dir + "/host/linux-x64/vorlix-host"));
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            copy, {}, QByteArray(), 20000, QString(), {{"SSHPLATFORM_PRINT_FIND", "1"}});
        QCOMPARE(run.exitCode, 0);
        // The result is the link's target and not the path under host/linux-x64, so the lookup is
        // expected to resolve links.
        QCOMPARE(QString::fromUtf8(run.out).trimmed(), QFileInfo(QStringLiteral(VORLIX_EXE)).canonicalFilePath());
    }
};

// Written out instead of using a QTest main macro because of the print mode. The application
// object comes first, since the search paths are built from its folder.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // This has to come before qExec, whose report would mix with the path on standard output. When
    // nothing is found, only a newline is printed and the exit code is still 0, so the caller must
    // compare the text as well.
    if (qEnvironmentVariableIsSet("SSHPLATFORM_PRINT_FIND")) {
        const QByteArray found = SshHostPlatform::findHostBinary(SshHostPlatform::LinuxX64).toUtf8() + '\n';
        std::fwrite(found.constData(), 1, size_t(found.size()), stdout);
        return 0;
    }
    TestSshHostPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sshhostplatform.moc"
