// Shell detection from SHELL, hints and PATH, display names, and the shared child policies.
#include "shell/ShellProfile.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// Lookup is tested against dummy files in a temporary folder, so the results don't depend on which
// shells are installed, apart from /bin/sh. The tests steer it by changing PATH and SHELL for the
// whole process, and cleanup() puts both back.
class TestShellProfile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // The values from before the first test, saved by initTestCase().
    QByteArray m_path;
    QByteArray m_shell;

    // A PATH folder holding dummy files of the given names, marked executable.
    QString folderWith(const QString &name, const QStringList &files)
    {
        // Files that already exist are left alone. An empty list just creates the folder, which
        // initTestCase() uses for "plain".
        const QString folder = m_root.filePath(name);
        QDir().mkpath(folder);
        for (const QString &file : files) {
            QFile f(folder + QLatin1Char('/') + file);
            if (!f.exists()) {
                f.open(QIODevice::WriteOnly);
                f.write("#!/bin/sh\n");
                f.close();
                f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        }
        return folder;
    }

    // Lets the data rows write the temporary root as "@", so "@/all/zsh" becomes the zsh inside
    // it. The text is taken by value because replace() changes it in place.
    QString expand(QString text)
    {
        return text.replace(QLatin1String("@"), m_root.path());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_path = qgetenv("PATH");
        m_shell = qgetenv("SHELL");
        // Each folder serves as a whole PATH, so what a test can find is exactly what is listed
        // here.
        folderWith("all", {"zsh", "bash", "pwsh", "nu"});
        folderWith("bash-only", {"bash"});
        folderWith("pwsh-only", {"pwsh"});
        // A hint that exists but is not executable still counts.
        QFile plain(folderWith("plain", {}) + "/bash");
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }

    // Runs after each row, so one row's PATH and SHELL can't affect the next.
    void cleanup()
    {
        qputenv("PATH", m_path);
        qputenv("SHELL", m_shell);
    }

    // A row with an empty hint goes through current() and depends on SHELL; any other goes through
    // fromHint(). storedHint is the text the profile must remember, which can differ from the
    // program it found.
    void detection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("storedHint");
        QTest::newRow("empty SHELL prefers zsh") << "@/all" << "" << "" << int(ShellProfile::Zsh) << "@/all/zsh"
                                                 << "zsh" << "";
        // A SHELL of /bin/sh isn't taken as the choice: zsh from PATH is used, while the hint
        // still records /bin/sh.
        QTest::newRow("SHELL=/bin/sh still gives zsh")
            << "@/all" << "/bin/sh" << "" << int(ShellProfile::Zsh) << "@/all/zsh" << "zsh" << "/bin/sh";
        // The path doesn't exist, but its last part still names the kind, so zsh is looked up on
        // PATH. The hint keeps the path as given.
        QTest::newRow("missing zsh hint looks on PATH") << "@/all" << "" << "/nonexistent/zsh" << int(ShellProfile::Zsh)
                                                        << "@/all/zsh" << "zsh" << "/nonexistent/zsh";
        QTest::newRow("existing bash SHELL is used as is") << "@/all" << "@/bash-only/bash" << ""
                                                           << int(ShellProfile::Bash) << "@/bash-only/bash" << "bash"
                                                           << "@/bash-only/bash";
        // The blanks around the hint are trimmed, both for the lookup and in the stored hint.
        QTest::newRow("bash hint without execute bit") << "@/all" << "" << "  @/plain/bash  " << int(ShellProfile::Bash)
                                                       << "@/plain/bash" << "bash" << "@/plain/bash";
        QTest::newRow("missing bash hint looks on PATH") << "@/bash-only" << "/opt/missing/bash" << ""
                                                         << int(ShellProfile::Bash) << "@/bash-only/bash" << "bash"
                                                         << "/opt/missing/bash";
        // The kind is matched without regard to case, while the stored hint keeps its capitals.
        QTest::newRow("upper-case PWSH hint") << "@/pwsh-only" << "" << "PWSH" << int(ShellProfile::PowerShell)
                                              << "@/pwsh-only/pwsh" << "pwsh" << "PWSH";
        // SHELL names an existing zsh and PATH offers another bash, yet the exact path in the hint
        // wins over both.
        QTest::newRow("hint beats SHELL") << "@/all" << "@/all/zsh" << "@/bash-only/bash" << int(ShellProfile::Bash)
                                          << "@/bash-only/bash" << "bash" << "@/bash-only/bash";
    }

    void detection()
    {
        QFETCH(QString, path);
        QFETCH(QString, shell);
        QFETCH(QString, hint);
        QFETCH(int, kind);
        QFETCH(QString, program);
        QFETCH(QString, displayName);
        QFETCH(QString, storedHint);
        // Both variables must be set before the lookup on the next lines reads them.
        qputenv("PATH", expand(path).toLocal8Bit());
        qputenv("SHELL", expand(shell).toLocal8Bit());
        const ShellProfile profile = hint.isEmpty() ? ShellProfile::current() : ShellProfile::fromHint(expand(hint));
        QCOMPARE(int(profile.kind), kind);
        QCOMPARE(profile.program, expand(program));
        QCOMPARE(profile.displayName, displayName);
        QCOMPARE(profile.hint, expand(storedHint));
    }

    void posixLookupFallsBackToSystemFolders()
    {
        // This PATH holds only pwsh, so /bin/sh can't have come from it.
        qputenv("PATH", QFile::encodeName(m_root.filePath("pwsh-only")));
        QCOMPARE(ShellProfile::findPosixShellExecutable("sh"), QString("/bin/sh"));
        // An unknown name gives an empty string, not the bare name, so callers can test for a
        // failed lookup.
        QCOMPARE(ShellProfile::findPosixShellExecutable("no-such-shell-here"), QString());
    }

    void powerShellLookup()
    {
        qputenv("PATH", QFile::encodeName(m_root.filePath("all")));
        // The last part is "launcher", so SHELL is recognised by its folder name, in any case. The
        // path comes back unchanged, trailing blank included, and is preferred to the pwsh on
        // PATH.
        qputenv("SHELL", "/opt/PowerShell/launcher ");
        QCOMPARE(ShellProfile::findPowerShellExecutable(), QString("/opt/PowerShell/launcher "));
        // A SHELL that isn't PowerShell is passed over and PATH decides; with no pwsh there
        // either, the result is empty.
        qputenv("SHELL", "/bin/bash");
        QCOMPARE(ShellProfile::findPowerShellExecutable(), m_root.filePath("all/pwsh"));
        qputenv("PATH", QFile::encodeName(m_root.filePath("bash-only")));
        QCOMPARE(ShellProfile::findPowerShellExecutable(), QString());
    }

    // The program's name matters for PowerShell and custom shells, and a pwsh name overrides even
    // the Bash kind. For the other rows the kind alone gives the name.
    void displayName_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name");
        QTest::newRow("pwsh program as PowerShell") << int(ShellProfile::PowerShell) << "/usr/bin/pwsh" << "pwsh";
        QTest::newRow("windows powershell") << int(ShellProfile::PowerShell) << "C:/ps/PowerShell.exe"
                                            << "powershell";
        QTest::newRow("pwsh wins over the kind") << int(ShellProfile::Bash) << "/opt/pwsh-preview" << "pwsh";
        QTest::newRow("bash") << int(ShellProfile::Bash) << "/bin/bash" << "bash";
        QTest::newRow("zsh") << int(ShellProfile::Zsh) << "/usr/bin/zsh" << "zsh";
        // The program name contains "sh" only as part of a longer word; the kind settles it.
        QTest::newRow("sh") << int(ShellProfile::Sh) << "/opt/tools/xonsh-launcher" << "sh";
        QTest::newRow("cmd") << int(ShellProfile::Cmd) << "C:/Windows/cmd.exe" << "cmd";
        QTest::newRow("custom takes the base name") << int(ShellProfile::Custom) << "/opt/tools/Nu" << "nu";
        // Only the part after the last dot goes, so fish.v3.sh gives fish.v3 and not fish.
        QTest::newRow("custom drops the last suffix") << int(ShellProfile::Custom) << "/opt/x/fish.v3.sh" << "fish.v3";
        QTest::newRow("custom without a name") << int(ShellProfile::Custom) << "" << "sh";
    }

    void displayName()
    {
        QFETCH(int, kind);
        QFETCH(QString, program);
        QFETCH(QString, name);
        QCOMPARE(ShellProfile::displayNameFor(ShellProfile::Kind(kind), program), name);
    }

    // The rows separate the ways a name is refused: a part found anywhere, a prefix, or the exact
    // name. Names are trimmed and compared without regard to case.
    void persistedVariables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("persisted");
        QTest::newRow("PATH") << "PATH" << true;
        QTest::newRow("blank") << "  " << false;
        QTest::newRow("restore, padded, lower case") << "  vorlix_shell_restore " << false;
        QTest::newRow("contains sandbox part") << "MY_IDE_AGENT_SANDBOX_X" << false;
        QTest::newRow("conversation id") << "IDE_AGENT_CONVERSATION_ID" << false;
        // The conversation id is refused only as an exact name, so a single extra character makes
        // it an ordinary variable.
        QTest::newRow("conversation id with more") << "IDE_AGENT_CONVERSATION_ID2" << true;
        QTest::newRow("store prefix") << "ide_agent_store_path" << false;
        QTest::newRow("shell prefix") << "VORLIX_SHELL_X" << false;
        QTest::newRow("state out") << "VORLIX_STATE_OUT" << false;
        // Only the output variable is refused; there is no rule for everything that starts with
        // VORLIX_STATE_.
        QTest::newRow("state in is kept") << "VORLIX_STATE_IN" << true;
    }

    void persistedVariables()
    {
        QFETCH(QString, name);
        QFETCH(bool, persisted);
        QCOMPARE(ShellProfile::shouldPersistEnvVar(name), persisted);
    }

    // TERM and NO_COLOR replace what was there, but an existing PYTHONIOENCODING is kept, so a
    // user's own choice of encoding stands.
    void childEnvironment()
    {
        QProcessEnvironment env;
        env.insert("TERM", "xterm-256color");
        env.insert("PYTHONIOENCODING", "latin-1");
        env.insert("NO_COLOR", "0");
        ShellProfile::applyChildEnvironment(&env);
        QCOMPARE(env.value("TERM"), QString("dumb"));
        QCOMPARE(env.value("NO_COLOR"), QString("1"));
        QCOMPARE(env.value("FORCE_COLOR"), QString("0"));
        QCOMPARE(env.value("_ZO_DOCTOR"), QString("0"));
        QCOMPARE(env.value("PYTHONUTF8"), QString("1"));
        QCOMPARE(env.value("PYTHONIOENCODING"), QString("latin-1"));
        // A null pointer must be accepted and do nothing; the test passes if this call returns.
        ShellProfile::applyChildEnvironment(nullptr);
    }

    void decodeOutput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        // The literal is split because "a" is a hex digit and would otherwise be read as part of
        // the \xBF escape.
        QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBF" "a") << "a";
        QTest::newRow("valid UTF-8") << QByteArray("caf\xC3\xA9") << QString::fromUtf8("caf\xC3\xA9");
        // Neither this byte nor the next is valid UTF-8 by itself. 0xE9 lies outside the C1 range
        // 0x80 to 0x9F and becomes the replacement character.
        QTest::newRow("E9 is above C1") << QByteArray("\xE9") << QString(QChar(0xFFFD));
        // 0x93 lies inside that range and is decoded with the local 8-bit encoding. The expected
        // text is computed the same way, so the row holds in any locale.
        QTest::newRow("93 is a local 8-bit byte") << QByteArray("\x93") << QString::fromLocal8Bit("\x93");
    }

    void decodeOutput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(ShellProfile::decodeOutput(bytes), text);
    }

    // Each single quote is doubled and no outer quotes are added; the caller supplies those.
    void escapePowerShell()
    {
        QCOMPARE(ShellProfile::escapePowerShellSingleQuoted("it's 'x'"), QString("it''s ''x''"));
    }
};

// The lookups need no window system, so a core application is enough to run them.
QTEST_GUILESS_MAIN(TestShellProfile)
#include "tst_shell_profile.moc"
