/*
 * Runs the built executable as a child process and judges it from outside, by its exit code and
 * the bytes it writes. Each case makes a new temporary folder and derives the child's environment
 * from it, so the cases share no files there. A status through a symlinked workspace has to come
 * out as one line of JSON, which jq then checks. The other cases cover runs without display
 * variables and a workspace folder that does not exist.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kVorlix = QStringLiteral(VORLIX_EXE);

} // namespace

class TestHeadlessStatus : public QObject
{
    Q_OBJECT

private slots:
    void statusThroughLinkedWorkspace()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ws"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("ws")),
                            dir.filePath(QStringLiteral("link-to-ws"))));
        // The status has to name the folder behind the link. canonicalPath also resolves links in
        // the temporary folder's own path, which a plain comparison would trip over.
        const QString canonical = QDir(dir.filePath(QStringLiteral("ws"))).canonicalPath();

        const TestSupport::ProcessResult run = TestSupport::runProcess(
            kVorlix,
            {"--headless", "--api-port", "0", "--workspace", dir.filePath(QStringLiteral("link-to-ws")),
             "status"},
            TestSupport::privateEnvironment(dir.path()));
        // Checked first, because the exit code says nothing about a process that did not start or
        // ran out of time.
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 0);
        // One newline, and that at the end, means the output is a single line.
        QCOMPARE(run.out.count('\n'), 1);
        QVERIFY(run.out.endsWith('\n'));

        // An independent JSON reader checks the line.
        const QString filter = QStringLiteral(
                                   "(has(\"ok\")|not) and .mode==\"headless\" and .workspace.open"
                                   " and .workspace.uri==\"local://%1\""
                                   " and .local_api.listening and .local_api.token_required"
                                   " and .events.polling==\"GET /v1/events\"")
                                   .arg(canonical);
        // With -e, jq exits with 0 only if its last result is neither false nor null, so one exit
        // code covers every condition of the filter.
        const TestSupport::ProcessResult jq
            = TestSupport::runProcess(QStringLiteral("jq"), {"-e", filter}, run.out);
        QVERIFY2(jq.started && jq.exitCode == 0, run.out.constData());
    }

    // A one-shot command or the help, started without a platform named or a display,
    // never reads the font configuration (fontconfig reports on standard output when it
    // does, as "Loading config file ...").
    void statusWithoutFonts_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("status") << QStringList{"--headless", "--api-port", "0", "status"};
        QTest::newRow("help") << QStringList{"--help"};
    }

    void statusWithoutFonts()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QProcessEnvironment env = TestSupport::privateEnvironment(dir.path());
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // Without this, fontconfig would read its files silently and the output check below would
        // pass either way.
        env.insert(QStringLiteral("FC_DEBUG"), QStringLiteral("1024"));
        const TestSupport::ProcessResult run = TestSupport::runProcess(kVorlix, args, env);
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.out.contains("config file"), run.out.left(400).constData());
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    }

    void missingWorkspaceFails()
    {
        QTemporaryDir dir;
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            kVorlix, {"--headless", "--api-port", "0", "--workspace", dir.filePath(QStringLiteral("missing")), "status"},
            TestSupport::privateEnvironment(dir.path()));
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 1);
        // Compared byte for byte. QJsonObject keeps its keys sorted, hence "error" before "ok" and
        // "code" before "message".
        QCOMPARE(run.out, QByteArray(R"({"error":{"code":"workspace_open_failed",)"
                                     R"("message":"Path must be an existing directory"},)"
                                     R"("ok":false})"
                                     "\n"));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessStatus)
#include "tst_headless_status.moc"
