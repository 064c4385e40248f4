// The in-memory backend: synchronous start, clamped size, injected output and end, the
// refused second start and the deferred mode.
#include "terminal/MemoryPtyBackend.h"

#include <QMetaType>
#include <QSignalSpy>
#include <QTest>

// Exercises a backend that has no process behind it, so each test plays the shell itself. By
// default start() reports starting and started before it returns, feed() stands for shell output
// and finish() for the shell's end. In the deferred mode start() stops at starting until
// completeStart() is called, which lets tests act in between. Written input is kept for inspection
// until the next start.
class TestMemoryPty : public QObject
{
    Q_OBJECT

private slots:
    void startIsSynchronous();
    void refusals_data();
    void refusals();
    void feedAndFinish();
    void restartClearsInput();
    void deferredStart();
    void metaTypeConstructs();
};

void TestMemoryPty::startIsSynchronous()
{
    MemoryPtyBackend pty;
    QStringList order;
    connect(&pty, &IPtyBackend::starting, this, [&] { order << QStringLiteral("starting"); });
    connect(&pty, &IPtyBackend::started, this, [&](const QString &p) { order << p; });
    // The size is below the smallest allowed, so 5 by 2 is raised to 20 by 8.
    pty.start(QStringLiteral("/tmp"), 5, 2);
    // Compared without waiting: both reports have arrived, in this order, by the time start()
    // returns.
    QCOMPARE(order, (QStringList{QStringLiteral("starting"), QStringLiteral("memory-sh")}));
    QVERIFY(pty.isRunning());
    QCOMPARE(pty.cols(), 20);
    QCOMPARE(pty.rows(), 8);
    QVERIFY(pty.usingConPty());
    QCOMPARE(pty.workingDirectory(), QStringLiteral("/tmp"));
}

void TestMemoryPty::refusals_data()
{
    QTest::addColumn<bool>("runFirst");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("message");
    QTest::newRow("second start") << true << "/tmp" << "Shell already running.";
    QTest::newRow("blank folder") << false << "   " << "Working directory is required.";
}

void TestMemoryPty::refusals()
{
    QFETCH(bool, runFirst);
    QFETCH(QString, cwd);
    QFETCH(QString, message);
    MemoryPtyBackend pty;
    if (runFirst)
        pty.start(QStringLiteral("/tmp"), 80, 24);
    // The spies are created after the optional first start, so its own starting signal is not
    // counted.
    QSignalSpy starting(&pty, &IPtyBackend::starting);
    QSignalSpy failed(&pty, &IPtyBackend::startFailed);
    pty.start(cwd, 80, 24);
    QCOMPARE(starting.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), message);
    // A refusal changes nothing: a running backend keeps running and an idle one stays idle.
    QCOMPARE(pty.isRunning(), runFirst);
}

void TestMemoryPty::feedAndFinish()
{
    MemoryPtyBackend pty;
    QSignalSpy output(&pty, &IPtyBackend::output);
    QSignalSpy exited(&pty, &IPtyBackend::exited);
    // Empty text is dropped and causes no output signal.
    pty.feed(QString());
    QCOMPARE(output.size(), 0);
    // Neither feed() nor finish() asks for a start first, so a test can inject reports in any
    // state.
    pty.feed(QStringLiteral("before start"));
    QCOMPARE(output.size(), 1);
    pty.finish(2, QStringLiteral("gone"));
    QCOMPARE(exited.size(), 1);
    QCOMPARE(exited.first().at(0).toInt(), 2);
    QCOMPARE(exited.first().at(1).toString(), QStringLiteral("gone"));

    QString error;
    QVERIFY(!pty.write("x", &error));
    QCOMPARE(error, QStringLiteral("Shell is not running."));
    // Nothing is running, so stop() must not add a second exit report.
    pty.stop();
    QCOMPARE(exited.size(), 1);
}

void TestMemoryPty::restartClearsInput()
{
    MemoryPtyBackend pty;
    pty.start(QStringLiteral("/tmp"), 80, 24);
    QVERIFY(pty.write("ls\n"));
    // Writing nothing counts as success and leaves the recorded input as it was.
    QVERIFY(pty.write(QByteArray()));
    QCOMPARE(pty.writtenInput(), QByteArray("ls\n"));
    QSignalSpy exited(&pty, &IPtyBackend::exited);
    pty.stop();
    QCOMPARE(exited.size(), 1);
    QCOMPARE(exited.first().at(0).toInt(), 0);
    pty.start(QStringLiteral("/tmp"), 80, 24);
    QVERIFY(pty.isRunning());
    // The record belongs to one run, so the "ls" of the stopped one must not appear in the next.
    QVERIFY(pty.writtenInput().isEmpty());
}

void TestMemoryPty::deferredStart()
{
    MemoryPtyBackend pty;
    // Has to come before start(), which otherwise completes at once.
    pty.setCompleteAtOnce(false);
    QSignalSpy started(&pty, &IPtyBackend::started);
    QSignalSpy exited(&pty, &IPtyBackend::exited);
    pty.start(QStringLiteral("/tmp"), 80, 24);
    QVERIFY(pty.isStarting());
    QCOMPARE(started.size(), 0);
    QString error;
    QVERIFY(!pty.write("early", &error));
    QCOMPARE(error, QStringLiteral("Shell is not running."));
    pty.completeStart();
    QCOMPARE(started.size(), 1);
    QVERIFY(pty.isRunning());
    // Completing twice is harmless: no start is pending any more, so nothing is reported.
    pty.completeStart();
    QCOMPARE(started.size(), 1);

    pty.stop();
    pty.start(QStringLiteral("/tmp"), 80, 24);
    // This start never completed, yet stopping it reports an exit as well, the second after that
    // of the running shell.
    pty.stop();
    QCOMPARE(exited.size(), 2);
    QVERIFY(!pty.isStarting());
    // The stopped start is forgotten, so a late completion cannot bring it to life.
    pty.completeStart();
    QCOMPARE(started.size(), 1);
}

void TestMemoryPty::metaTypeConstructs()
{
    qRegisterMetaType<MemoryPtyBackend *>();
    const QMetaObject &meta = MemoryPtyBackend::staticMetaObject;
    // newInstance() works only with a constructor marked invokable and returns null otherwise,
    // which the cast below then reports. The smart pointer owns the new object.
    std::unique_ptr<QObject> made(meta.newInstance());
    QVERIFY(qobject_cast<MemoryPtyBackend *>(made.get()));
}

QTEST_GUILESS_MAIN(TestMemoryPty)
#include "tst_memorypty.moc"
