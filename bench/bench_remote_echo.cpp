// Keystroke echo in a remote terminal: one key at a time to `cat` in a terminal whose shell
// runs on a loopback `vorlix --headless serve` host, timed from the write to the echoed
// key in the desktop session's output. In the same run the same keys go through
// `ssh -tt <loopback sshd> cat` (when an sshd can run here) and through a local terminal.

#include "fakes/FakeFileBackend.h"
#include "remote/LocalApiClient.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kKeys = 200;
constexpr int kWaitMs = 5000;

struct Stats
{
    double median = -1;
    double p95 = -1;
    int lost = 0;
};

Stats stats(std::vector<double> samples, int lost)
{
    Stats s;
    s.lost = lost;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    s.median = samples[samples.size() / 2];
    s.p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    return s;
}

char keyAt(int i)
{
    return char('a' + i % 26);
}

// Spins the event loop until `done` holds or the time runs out.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Types one key at a time into a running session and times each echo.
Stats timeSession(TerminalSessionService &service, TerminalSession *session)
{
    std::vector<double> samples;
    int lost = 0;
    service.write(session->id(), "exec cat\r");
    QThread::msleep(300);
    spinUntil([] { return false; }, 500);
    for (int i = 0; i < kKeys; ++i) {
        const quint64 before = session->outputSince(0).value("seq").toInteger();
        const char key = keyAt(i);
        QElapsedTimer timer;
        timer.start();
        service.write(session->id(), QByteArray(1, key));
        const bool echoed = spinUntil(
            [&] {
                return session->outputSince(before).value("text").toString().contains(QLatin1Char(key));
            },
            kWaitMs);
        if (echoed)
            samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        else
            ++lost;
        if (i % 40 == 39) {
            service.write(session->id(), "\r");
            spinUntil([] { return false; }, 100);
        }
    }
    return stats(samples, lost);
}

Stats timeSsh(const QProcessEnvironment &env)
{
    QProcess ssh;
    ssh.setProcessEnvironment(env);
    ssh.start(QStringLiteral("ssh"), {"-tt", "-o", "BatchMode=yes", "fixture", "cat"});
    if (!ssh.waitForStarted(10000))
        return {};
    // The remote end is ready once a marker comes back.
    ssh.write("ready\n");
    QByteArray seen;
    QElapsedTimer ready;
    ready.start();
    while (!seen.contains("ready") && ready.elapsed() < 20000 && ssh.state() == QProcess::Running) {
        if (ssh.waitForReadyRead(200))
            seen += ssh.readAll();
    }
    if (!seen.contains("ready"))
        return {};
    QThread::msleep(200);
    ssh.readAll();
    std::vector<double> samples;
    int lost = 0;
    for (int i = 0; i < kKeys; ++i) {
        const char key = keyAt(i);
        QElapsedTimer timer;
        timer.start();
        ssh.write(QByteArray(1, key));
        bool echoed = false;
        while (!echoed && timer.elapsed() < kWaitMs) {
            if (ssh.waitForReadyRead(int(kWaitMs - timer.elapsed())))
                echoed = ssh.readAll().contains(key);
        }
        if (echoed)
            samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        else
            ++lost;
    }
    ssh.kill();
    ssh.waitForFinished(3000);
    return stats(samples, lost);
}

void printRow(const char *name, const Stats &s, const Stats &local)
{
    if (s.median < 0) {
        std::printf("%-22s %10s %10s %8s\n", name, "n/a", "n/a", "n/a");
        return;
    }
    const double ratio = local.median > 0 ? s.median / local.median : 0;
    std::printf("%-22s %10.2f %10.2f %8.2f%s\n", name, s.median, s.p95, ratio,
                s.lost ? qPrintable(QStringLiteral("  (%1 keys lost)").arg(s.lost)) : "");
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    qputenv("SHELL", "/bin/bash");
    QCoreApplication app(argc, argv);

    // The host: this program, serving headless over its own workspace folder.
    const QString root = home.filePath(QStringLiteral("host-ws"));
    QDir().mkpath(root);
    QProcessEnvironment env = TestSupport::privateEnvironment(home.filePath(QStringLiteral("host")));
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    QProcess serve;
    serve.setProcessEnvironment(env);
    serve.start(QStringLiteral(VORLIX_EXE), {"--headless", "--workspace", root, "--api-port", "0", "serve"});
    for (int i = 0; i < 600 && !serve.canReadLine() && serve.state() != QProcess::NotRunning; ++i)
        serve.waitForReadyRead(100);
    const QJsonObject status = QJsonDocument::fromJson(serve.readLine()).object();
    const auto port = quint16(status.value("status").toObject().value("local_api").toObject().value("port").toInt());
    QFile tokenFile(env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Vorlix/Vorlix/localapi.token"));
    if (port == 0 || !tokenFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_remote_echo: the host did not start\n");
        return 1;
    }
    const QString token = QString::fromLatin1(tokenFile.readAll().trimmed());
    for (const char *permission : {"terminal.session", "terminal.execute"}) {
        if (!LocalApiClient::request("127.0.0.1", port, token, "POST", "/v1/permissions/grant",
                                     {{"permission", permission}}, 10000)
                 .ok) {
            std::fprintf(stderr, "bench_remote_echo: could not grant %s\n", permission);
            return 1;
        }
    }

    Stats remote;
    {
        WorkspaceService workspace(nullptr);
        auto *backend = new FakeFileBackend(&workspace);
        backend->addEntry(root, true);
        backend->setRemote(true);
        if (!workspace.openSsh(WorkspaceHandle::parse("ssh+bench://" + root), backend).ok)
            return 1;
        TerminalSessionService service(nullptr, &workspace);
        service.setRemoteEndpoint(QStringLiteral("127.0.0.1"), port, token);
        TerminalSession *session = service.create(nullptr, 120, 30);
        if (!session || !spinUntil([&] { return session->state() == TerminalSession::Running; }, 15000)) {
            std::fprintf(stderr, "bench_remote_echo: the remote terminal did not start\n");
            return 1;
        }
        remote = timeSession(service, session);
        service.closeAll();
        spinUntil([] { return false; }, 300);
    }
    serve.terminate();
    serve.waitForFinished(10000);

    Stats local;
    {
        WorkspaceService workspace(nullptr);
        if (!workspace.open(root).ok)
            return 1;
        TerminalSessionService service(nullptr, &workspace);
        TerminalSession *session = service.create(nullptr, 120, 30);
        if (session && spinUntil([&] { return session->state() == TerminalSession::Running; }, 15000))
            local = timeSession(service, session);
        service.closeAll();
    }

    Stats ssh;
    QString sshNote;
    {
        TestSupport::SshdFixture sshd;
        sshNote = TestSupport::SshdFixture::skipReason(&sshd, false);
        if (sshNote.isEmpty())
            ssh = timeSsh(QProcessEnvironment::systemEnvironment());
        if (sshNote.isEmpty() && ssh.median < 0)
            sshNote = QStringLiteral("ssh did not start cat");
    }

    std::printf("bench_remote_echo: %d keystrokes, one at a time, write to echo (ms)\n", kKeys);
    std::printf("%-22s %10s %10s %8s\n", "path", "median", "p95", "x local");
    printRow("remote terminal", remote, local);
    printRow("ssh -tt cat", ssh, local);
    printRow("local terminal", local, local);
    if (!sshNote.isEmpty())
        std::printf("ssh skipped: %s\n", qPrintable(sshNote));
    const bool met = remote.median >= 0 && remote.median < 60;
    std::printf("goal: remote median under 60 ms on loopback: %s\n", met ? "met" : "not met");
    if (!met)
        BenchSupport::noteMiss(QStringLiteral("remote terminal echo, median"),
                               QStringLiteral("%1 ms").arg(remote.median, 0, 'f', 1),
                               QStringLiteral("< 60 ms"));
    return 0;
}
