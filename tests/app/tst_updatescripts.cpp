// The install and apply scripts, run for real under /bin/bash with shims in place of pkexec,
// sudo, dpkg, apt-get and nohup: nothing is installed, every call is recorded.
#include "UpdateTestKit.h"

#include "account/UpdateScripts.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    QStringList logLines;
    QStringList calls;
};

// A file that cannot be opened reads as empty, so comparing the result with text that is not empty
// also fails when the file is missing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A process id that no longer exists: the scripts stop waiting at once.
qint64 goneProcessId()
{
    QProcess done;
    done.start(QStringLiteral("/bin/true"));
    done.waitForFinished(5000);
    return done.processId() > 0 ? done.processId() : 999999;
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with its `_data` twin, calling it once
// per row. Two tests look only at what writeScripts leaves on disk; scripts() runs the apply
// script, which is handed the install script's path, and judges it by its log and by the calls the
// shims recorded. Each test works in its own temporary folder, so rows share nothing.
class TestUpdateScripts : public QObject
{
    Q_OBJECT
private slots:
    void syntax()
    {
        QTemporaryDir dir;
        QString install;
        QString apply;
        QVERIFY(UpdateScripts::writeScripts(dir.path(), &install, &apply));
        for (const QString &script : {install, apply}) {
            // The mask keeps Qt's user, group and other digits and drops the separate owner digit
            // (0xF000), which Qt reports as well. What is left must equal 0x0755: read, write and
            // run for the user, read and run for the rest.
            QCOMPARE(QFileInfo(script).permissions() & 0x0777,
                     QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
                         | QFile::ReadOther | QFile::ExeOther);
            // With -n bash parses the script without running any of it, so a syntax error shows up
            // as a non-zero exit code.
            const TestSupport::ProcessResult parsed = TestSupport::runProcess(QStringLiteral("/bin/bash"),
                                                                              {QStringLiteral("-n"), script});
            QVERIFY2(parsed.exitCode == 0, parsed.err.constData());
            // shellcheck is optional: on a machine without it the test still passes on the bash
            // parse alone.
            if (!QStandardPaths::findExecutable(QStringLiteral("shellcheck")).isEmpty()) {
                const TestSupport::ProcessResult checked = TestSupport::runProcess(
                    QStringLiteral("shellcheck"), {QStringLiteral("-s"), QStringLiteral("bash"), script});
                QVERIFY2(checked.exitCode == 0, checked.out.constData());
            }
        }
    }

    // Whatever stands at a script's name beforehand is replaced, never written through.
    void scriptNamesTakenBefore_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("links to another file") << "link";
        QTest::newRow("dangling links") << "dangling";
        QTest::newRow("files of old scripts") << "file";
    }
    void scriptNamesTakenBefore()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("updates"));
        QVERIFY(QDir().mkpath(folder));
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        QVERIFY(!TestSupport::writeFile(victim, "keep\n").isEmpty());
        // These must be the names writeScripts uses. If they drift apart, the planted entries stay
        // beside the new scripts and the count at the end is 4 instead of 2.
        for (const char *name : {"apply-update-install.sh", "apply-update.sh"}) {
            const QString at = QDir(folder).filePath(QLatin1String(name));
            if (kind == u"link")
                QVERIFY(QFile::link(victim, at));
            else if (kind == u"dangling")
                QVERIFY(QFile::link(dir.filePath(QStringLiteral("made-later.txt")), at));
            else
                QVERIFY(!TestSupport::writeFile(at, "old\n").isEmpty());
        }
        QString install;
        QString apply;
        QVERIFY(UpdateScripts::writeScripts(folder, &install, &apply));
        QCOMPARE(readAll(victim), QByteArray("keep\n"));
        // Opening a dangling link for writing would create its target, so this file's absence
        // shows that the link was not followed.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("made-later.txt"))));
        for (const auto &[path, text] : {std::pair{install, UpdateScripts::installScript()},
                                         std::pair{apply, UpdateScripts::applyScript()}}) {
            QVERIFY(!QFileInfo(path).isSymLink());
            QCOMPARE(readAll(path), text.toUtf8());
        }
        // QDir::System makes dangling links count too. Exactly two entries means that neither a
        // planted entry nor a temporary file is left next to the scripts.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }

    // `kind` selects the setup in scripts(), and `lines` is the outcome expected in the log. A
    // prefix stands in where the rest of the line varies, such as a process id.
    void scripts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("lines"); // what the log holds, in order (prefixes)
        QTest::newRow("installs") << "ok"
                                  << QStringList{"waiting pid ", "running install helper", "install_start ", "deb=",
                                                 "dpkg_ok", "install_ok ", "setup_exit 0", "launched "};
        QTest::newRow("dpkg fails once")
            << "dpkg-once"
            << QStringList{"waiting pid ", "running install helper", "install_start ", "deb=",
                           "dpkg_failed_retrying_with_apt_fix", "dpkg_ok_after_fix", "install_ok ", "setup_exit 0",
                           "launched "};
        QTest::newRow("no elevation tool")
            << "no-tool"
            << QStringList{"waiting pid ", "running install helper", "no_elevation_tool", "setup_exit 127",
                           "skip_launch status=127 relaunch="};
        // The log lines are the same as in the "installs" row; what differs is that the pkexec
        // shim is left out, so the install has to go through sudo.
        QTest::newRow("sudo only") << "sudo"
                                   << QStringList{"waiting pid ", "running install helper", "install_start ",
                                                  "deb=", "dpkg_ok", "install_ok ", "setup_exit 0", "launched "};
        // The mismatch is expected after "deb=" and before any dpkg line, and its status 1 must
        // reach the apply script, which then skips the launch.
        QTest::newRow("package altered after the check")
            << "altered"
            << QStringList{"waiting pid ", "running install helper", "install_start ", "deb=", "digest_mismatch",
                           "setup_exit 1", "skip_launch status=1 relaunch="};
        QTest::newRow("log replaced by a link")
            << "linked-log"
            << QStringList{"waiting pid ", "running install helper", "install_start ", "deb=", "dpkg_ok",
                           "install_ok ", "setup_exit 0", "launched "};
    }
    void scripts()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Spaces and a dollar sign in every path: each stays one argument.
        const QString folder = dir.filePath(QStringLiteral("cache with $HOME and spaces"));
        QString install;
        QString apply;
        // The folder does not exist yet, so writeScripts has to create it as well as the two
        // scripts.
        QVERIFY(UpdateScripts::writeScripts(folder, &install, &apply));
        const QByteArray packageBytes("not really a package, the shims do not care");
        const QString package = QDir(folder).filePath(QStringLiteral("vorlix_9.9.9_amd64.deb"));
        QVERIFY(!TestSupport::writeFile(package, packageBytes).isEmpty());
        const QString log = QDir(folder).filePath(QStringLiteral("apply-update.log"));
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        QVERIFY(!TestSupport::writeFile(victim, "keep\n").isEmpty());
        if (kind == u"linked-log")
            QVERIFY(QFile::link(victim, log));
        QStringList without;
        if (kind == u"no-tool")
            without = {"pkexec", "sudo"};
        if (kind == u"sudo")
            without = {"pkexec"};
        const QString shims = UpdateTestKit::makeShimPath(dir.filePath(QStringLiteral("bin")), without);
        const QString calls = dir.filePath(QStringLiteral("calls.txt"));
        const QString app = dir.filePath(QStringLiteral("vorlix app"));
        QVERIFY(!TestSupport::writeFile(app, "#!/bin/sh\n").isEmpty());
        QFile::setPermissions(app, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QString digest = QString::fromLatin1(UpdateTestKit::sha256Hex(packageBytes));
        // It has the length of a SHA-256 in hex but does not belong to the package, so the script
        // meets a well-formed digest that fails the comparison.
        if (kind == u"altered")
            digest = QString(64, QLatin1Char('0'));

        // This starts empty instead of copying the system environment, so PATH holds just what
        // makeShimPath returned. HOME differs from the literal "$HOME" in the folder name, so a
        // script that expanded it would end up at another path. TMPDIR puts temporary files inside
        // the test folder, where the last check looks for leftovers.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), shims);
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("SHIM_LOG"), calls);
        if (kind == u"dpkg-once")
            env.insert(QStringLiteral("SHIM_DPKG_FAIL_ONCE"), dir.filePath(QStringLiteral("failed-once")));
        // The apply script takes its arguments by position: process id, package, app, log, install
        // script, digest. It must exit with 0 in the failing rows too; there the failure is read
        // from the "setup_exit" line.
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            QStringLiteral("/bin/bash"),
            {apply, QString::number(goneProcessId()), package, app, log, install, digest}, env, QByteArray(), 60000);
        QVERIFY2(!run.timedOut && run.exitCode == 0, (run.out + run.err).constData());

        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QStringList written = QString::fromUtf8(logFile.readAll()).split('\n', Qt::SkipEmptyParts);
        // Finds the expected prefixes as a subsequence. If the log holds "waiting pid 7", "other"
        // and "running install helper", the first prefix matches at 0, `at` moves to 1, and the
        // second skips "other" and matches at 2. Extra lines are allowed, wrong order is not, and
        // the step after a match keeps one log line from serving two prefixes.
        qsizetype at = 0;
        for (const QString &line : lines) {
            while (at < written.size() && !written.at(at).startsWith(line))
                ++at;
            QVERIFY2(at < written.size(), qPrintable(QStringLiteral("\"%1\" missing in order from:\n%2")
                                                          .arg(line, written.join('\n'))));
            ++at;
        }
        // Checked in each row, but it matters for "linked-log": the link must have given way to a
        // real file, and the victim behind it must be unchanged.
        QVERIFY(!QFileInfo(log).isSymLink());
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::ReadOnly));
        QCOMPARE(victimFile.readAll(), QByteArray("keep\n"));

        // nohup runs in the background; its record may come a moment after the script ends.
        if (kind != u"altered" && kind != u"no-tool")
            QTRY_VERIFY_WITH_TIMEOUT(!UpdateTestKit::shimCalls(calls).filter(QRegularExpression("^nohup ")).isEmpty(),
                                     10000);
        // Read only after the wait above, so that the launch is already among the records.
        const QStringList recorded = UpdateTestKit::shimCalls(calls);
        const QStringList dpkg = recorded.filter(QRegularExpression(QStringLiteral("^dpkg ")));
        if (kind == u"altered" || kind == u"no-tool") {
            // Without a matching digest or a tool to raise rights, dpkg must not have been called
            // at all.
            QVERIFY2(dpkg.isEmpty(), qPrintable(recorded.join('\n')));
        } else {
            // dpkg gets the private copy by an absolute path.
            QVERIFY2(!dpkg.isEmpty() && dpkg.first().startsWith("dpkg -i| /"), qPrintable(recorded.join('\n')));
            // In a record each argument ends with "|", which makes splitting visible: an unquoted
            // "vorlix app" would appear as "vorlix| app|" instead of "vorlix app|".
            const QStringList raised = recorded.filter(QRegularExpression(QStringLiteral("^(pkexec|sudo) ")));
            QVERIFY2(!raised.isEmpty(), qPrintable(recorded.join('\n')));
            // The install script, the package, the log and the digest, each one argument.
            QVERIFY2(raised.first().contains(" " + install + "| " + package + "| " + log + "| " + digest + "|"),
                     qPrintable(raised.first()));
            // The whole list is compared, so a second launch would fail the test just as a missing
            // one would.
            const QStringList launched = recorded.filter(QRegularExpression(QStringLiteral("^nohup ")));
            QCOMPARE(launched, QStringList{"nohup " + app + "|"});
        }
        // One failed dpkg run must lead to exactly one apt-get call, with "-f" and "-y" passed as
        // separate arguments.
        if (kind == u"dpkg-once")
            QCOMPARE(recorded.filter(QRegularExpression(QStringLiteral("^apt-get "))),
                     QStringList{"apt-get install| -f| -y|"});
        // The private copy is gone once the install script ends.
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("vorlix-update.*")}, QDir::Dirs).isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The .moc include
// after it is required because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestUpdateScripts)
#include "tst_updatescripts.moc"
