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
        const QString canonical = QDir(dir.filePath(QStringLiteral("ws"))).canonicalPath();

        const TestSupport::ProcessResult run = TestSupport::runProcess(
            kVorlix,
            {"--headless", "--api-port", "0", "--workspace", dir.filePath(QStringLiteral("link-to-ws")),
             "status"},
            TestSupport::privateEnvironment(dir.path()));
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.count('\n'), 1);
        QVERIFY(run.out.endsWith('\n'));

        // An independent JSON reader checks the line.
        const QString filter = QStringLiteral(
                                   "(has(\"ok\")|not) and .mode==\"headless\" and .workspace.open"
                                   " and .workspace.uri==\"local://%1\""
                                   " and .local_api.listening and .local_api.token_required"
                                   " and .events.polling==\"GET /v1/events\"")
                                   .arg(canonical);
        const TestSupport::ProcessResult jq
            = TestSupport::runProcess(QStringLiteral("jq"), {"-e", filter}, run.out);
        QVERIFY2(jq.started && jq.exitCode == 0, run.out.constData());
    }

    void missingWorkspaceFails()
    {
        QTemporaryDir dir;
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            kVorlix, {"--headless", "--api-port", "0", "--workspace", dir.filePath(QStringLiteral("missing")), "status"},
            TestSupport::privateEnvironment(dir.path()));
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray(R"({"error":{"code":"workspace_open_failed",)"
                                     R"("message":"Path must be an existing directory"},)"
                                     R"("ok":false})"
                                     "\n"));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessStatus)
#include "tst_headless_status.moc"
