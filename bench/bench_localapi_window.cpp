// The window's thread while the Local API serves heavy requests: the application with its
// window built offscreen and a workspace of 100,000 generated files, 8 clients running
// POST /v1/search/grep back to back over keep-alive connections, one client asking
// GET /v1/status every 10 ms, and a 1 ms timer on the window's thread. Prints how late the
// timer fired (p99 and max), the status route's p99, the figures of the server before its
// route work left the window's thread, and each goal.

#include "BenchSupport.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "localapi/LocalApiServer.h"
#include "settings/AppSettings.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kFiles = 100000;
constexpr int kFilesPerDir = 100;
constexpr int kGrepClients = 8;
constexpr int kLoadSeconds = 10;
const char *const kNeedle = "QuillNeedle";

// Measured with this program on the server that ran every route on the window's thread
// (same machine, 6 cores, other work running): one grep held the window for seconds.
constexpr double kBeforeTimerP99Ms = 6833.66;
constexpr double kBeforeTimerMaxMs = 6833.66;
constexpr double kBeforeStatusP99Ms = 8194.65;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// 1,000 folders of 100 files; every 500th file holds the needle once.
bool buildTree(const QString &root)
{
    for (int i = 0; i < kFiles; ++i) {
        // File 12345 goes to folder d0123 as f12345.txt. The folder is made when its first file
        // comes up, so the files must be written in order.
        const QString dir = QStringLiteral("%1/d%2").arg(root).arg(i / kFilesPerDir, 4, 10, QLatin1Char('0'));
        if (i % kFilesPerDir == 0 && !QDir().mkpath(dir))
            return false;
        QByteArray text = "line one of file " + QByteArray::number(i) + "\nsecond line\nthird line\n";
        // 100,000 / 500 gives 200 files with the needle, one line each, which equals the
        // max_results the grep clients send.
        if (i % 500 == 0)
            text += QByteArray("the ") + kNeedle + " sits here\n";
        if (!writeFile(QStringLiteral("%1/f%2.txt").arg(dir).arg(i), text))
            return false;
    }
    return true;
}

// One blocking keep-alive connection, used from one client thread only.
class Connection
{
public:
    // The constructor cannot report a failure, so a failed connect leaves m_fd at -1 and callers
    // ask isOpen().
    Connection(quint16 port, QByteArray token)
        : m_token(std::move(token))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // An answer that stalls for 120 s makes recv() fail, and the request then ends as a lost
        // connection. Without this limit a client could block forever and the final join with it.
        timeval wait = {120, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Small requests leave at once instead of waiting to be merged with later data, which
        // would add to the measured times.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isOpen() const { return m_fd >= 0; }

    // The status of one answer, 0 when the connection failed.
    int request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {})
    {
        if (m_fd < 0)
            return 0;
        const QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                                 + m_token + "\r\nContent-Type: application/json\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // send() may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
        // would end the process.
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail();
            sent += n;
        }
        for (;;) {
            // The buffer is examined before each read, since the headers and the body may arrive
            // in several pieces.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                // The search runs on a lower-cased copy because header names ignore case; its
                // offsets also hold in m_buffer. "content-length:" has 15 characters, so the value
                // starts at at + 15. The line end is looked up in m_buffer, as the copy lacks the
                // one after the last header. Without this header the body counts as empty.
                const qsizetype at = m_buffer.left(end).toLower().indexOf("content-length:");
                const qsizetype eol = m_buffer.indexOf("\r\n", at);
                const qsizetype length = at < 0 ? 0 : m_buffer.mid(at + 15, eol - at - 15).trimmed().toLongLong();
                // With the headers ending at 100 and a length of 42, the answer is complete at 100
                // + 4 + 42 = 146 bytes.
                if (m_buffer.size() >= end + 4 + length) {
                    // "HTTP/1.1 " takes 9 characters, so the three digits of the status start at
                    // index 9.
                    const int status = m_buffer.mid(9, 3).toInt();
                    // Exactly one answer is removed, so the next request on this connection starts
                    // reading at its own status line.
                    m_buffer.remove(0, end + 4 + length);
                    return status;
                }
            }
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the server closed the connection; a negative value is an error or the
            // receive timeout.
            if (n <= 0)
                return fail();
            m_buffer.append(chunk, n);
        }
    }

private:
    // Setting m_fd to -1 makes later requests return 0 at once, ends the client loops through
    // isOpen() and keeps the destructor from closing the descriptor twice.
    int fail()
    {
        ::close(m_fd);
        m_fd = -1;
        return 0;
    }

    QByteArray m_token;
    QByteArray m_buffer;
    int m_fd = -1;
};

// Takes the values by copy, since it sorts them, and returns a real sample at the nearest rank:
// for 200 values and p = 0.99, 0.99 * 199 + 0.5 = 197.51, so index 197. No values give 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Counts only the CPU time of the calling thread, not its sleep, so both readings of a difference
// must come from the same thread.
double threadCpuMs()
{
    timespec spent = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return double(spent.tv_sec) * 1000.0 + double(spent.tv_nsec) / 1e6;
}

// A steady clock, so a change of the system time cannot distort a measurement. Only differences
// between two readings mean anything.
double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Spins the loop for `ms`, so what the window started settles first.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Times are in milliseconds. The percentiles and the maximum are 0 when no sample was taken, so
// read them together with the counts.
struct Figures
{
    double timerP99 = 0;
    double timerMax = 0;
    double statusP99 = 0;
    double statusP50 = 0;
    double worstCpu = 0; // what the window's thread itself ran during its longest wait
    int greps = 0;
    int statuses = 0;
    int failed = 0;
};

// The timer's lateness and the status route's times while `grepClients` clients grep.
Figures measure(quint16 port, const QByteArray &token, int grepClients, int seconds)
{
    // Shared by the client threads and the window's thread. The lambdas hold references to these
    // locals, which is valid because every client is joined before the function returns.
    std::atomic<bool> stop{false};
    std::atomic<int> greps{0};
    std::atomic<int> failed{0};
    std::vector<double> statusMs;
    std::mutex statusMutex;
    std::vector<std::thread> clients;
    const QByteArray grep = QByteArray("{\"query\":\"") + kNeedle + "\",\"max_results\":200}";
    for (int i = 0; i < grepClients; ++i) {
        clients.emplace_back([&] {
            Connection connection(port, token);
            // A client sends its next grep as soon as the last one is answered. A lost connection
            // returns 0, counts as one failure and ends the loop, while an error status counts as
            // a failure and the client goes on.
            while (!stop.load() && connection.isOpen()) {
                if (connection.request("POST", "/v1/search/grep", grep) == 200)
                    ++greps;
                else
                    ++failed;
            }
        });
    }
    clients.emplace_back([&] {
        Connection connection(port, token);
        while (!stop.load() && connection.isOpen()) {
            const double started = nowMs();
            const int status = connection.request("GET", "/v1/status");
            const double took = nowMs() - started;
            // A failed request leaves no time in the samples, and `continue` also skips the pause
            // below.
            if (status != 200) {
                ++failed;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(statusMutex);
                statusMs.push_back(took);
            }
            // The pause starts after the answer, so the polls are 10 ms plus the answer time apart
            // and slow answers lower their number.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::vector<double> lateMs;
    double last = nowMs();
    double lastCpu = threadCpuMs();
    // Starts below any possible lateness, so even a first tick with lateness 0 records its CPU
    // time.
    double worstLate = -1;
    double worstCpu = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = nowMs();
        const double cpu = threadCpuMs();
        // The gap between two ticks less the 1 ms interval: a gap of 6.4 ms is 5.4 ms late. A tick
        // that comes early counts as 0.
        const double late = std::max(0.0, now - last - 1.0);
        lateMs.push_back(late);
        if (late > worstLate) {
            worstLate = late;
            // The CPU time belongs to the same gap as the worst lateness. A value near the gap
            // means this thread was busy itself; a small one means it was waiting or not
            // scheduled.
            worstCpu = cpu - lastCpu;
        }
        // The next gap is counted from this tick, not from a fixed schedule, so one long stall
        // gives one late sample instead of making every later tick late.
        last = now;
        lastCpu = cpu;
    });
    tick.start();
    // The thread sleeps in its event loop between events, as a window's thread does:
    // processEvents with a time limit never waits for events, and a thread that spins
    // competes for a core as a busy one, not as a window.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // Must be set before the joins, or the clients would go on sending requests and never end.
    stop.store(true);
    // The clients end after their current answer, which the loop serves.
    std::thread joiner([&] {
        // The joins run on a helper thread because on the window's thread they would block the
        // event loop.
        for (std::thread &client : clients)
            client.join();
        // Queued, because it comes from another thread and may arrive before the second exec() has
        // begun. The event then waits and is delivered inside that exec(), whereas a direct quit()
        // at that moment would have no effect.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The timer still ticks here, so lateness while the last answers drain is part of the figures.
    loop.exec();
    joiner.join();
    tick.stop();

    Figures figures;
    // All clients have ended by now, so their samples are read without the lock.
    figures.timerP99 = percentile(lateMs, 0.99);
    figures.timerMax = lateMs.empty() ? 0 : *std::max_element(lateMs.begin(), lateMs.end());
    figures.statusP99 = percentile(statusMs, 0.99);
    figures.statusP50 = percentile(statusMs, 0.5);
    figures.worstCpu = worstCpu;
    figures.greps = greps.load();
    figures.statuses = int(statusMs.size());
    figures.failed = failed.load();
    return figures;
}

// `goal` is only text and the caller decides `met`, so a changed limit has to be changed in both.
// A `before` of 0 prints as n/a.
void row(const char *name, double ours, double before, const char *goal, bool met)
{
    if (!met)
        BenchSupport::noteMiss(QString::fromUtf8(name), QString::number(ours, 'f', 2), QString::fromUtf8(goal));
    std::printf("%-40s %10.2f %10s  %-10s %s\n", name, ours,
                before > 0 ? qPrintable(QString::number(before, 'f', 2)) : "n/a", goal, met ? "ok" : "MISSED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Without buffering, each line shows at once, even if the run is later cut short.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Qt reads the platform while the application object is built, so this has to come first. A
    // value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (!BenchSupport::isolateHome(dir))
        return 1;
    qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("bench.ini")).toUtf8());
    VorlixApp app(argc, argv);
    // The setting is turned off before bootstrap(); the bench starts the server itself further
    // down, once the window has settled.
    app.settings()->setLocalApiEnabled(false);
    app.applyCliBindOverrides(QString(), 0);
    app.bootstrap();

    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/ws");
    QElapsedTimer built;
    built.start();
    if (!QDir().mkpath(root) || !buildTree(root)) {
        std::fprintf(stderr, "the tree could not be written under %s\n", qPrintable(root));
        return 1;
    }
    std::printf("bench_localapi_window: %d files written in %.1f s\n", kFiles, built.elapsed() / 1000.0);
    if (!app.workspaceService()->open(root).ok)
        return 1;

    MainWindow window(VorlixApp::instance()->windowServices());
    window.resize(1280, 800);
    window.show();
    settle(3000);

    LocalApiServer *server = app.localApiServer();
    // Port 0 lets the system choose a free port, which is why the clients ask server->port()
    // afterwards.
    if (!server->start(QStringLiteral("127.0.0.1"), 0)) {
        std::fprintf(stderr, "Local API did not start: %s\n", qPrintable(server->lastError()));
        return 1;
    }
    QFile tokenFile(LocalApiServer::tokenFilePath());
    if (!tokenFile.open(QIODevice::ReadOnly))
        return 1;
    // The token becomes part of a header line, where a trailing line break would split the
    // request.
    const QByteArray token = tokenFile.readAll().trimmed();

    // A baseline with only the status client running, so the figures under load can be compared
    // with the same window at rest.
    const Figures idle = measure(server->port(), token, 0, 3);
    std::printf("no grep clients: timer late p99 %.2f ms, max %.2f ms; GET /v1/status p50 %.2f ms, p99 %.2f ms\n",
                idle.timerP99, idle.timerMax, idle.statusP50, idle.statusP99);
    const Figures load = measure(server->port(), token, kGrepClients, kLoadSeconds);
    std::printf("%d grep clients for %d s: %d greps answered, %d status answers (p50 %.2f ms), %d failures\n",
                kGrepClients, kLoadSeconds, load.greps, load.statuses, load.statusP50, load.failed);
    // Adding 1.0 turns lateness back into the whole gap, which is the span the CPU time covers:
    // 5.4 ms late is a wait of 6.4 ms.
    std::printf("longest wait of the timer: %.2f ms, %.2f ms of it running on the window's thread\n",
                load.timerMax + 1.0, load.worstCpu);
    std::printf("%-40s %10s %10s  %-10s %s\n", "case", "ours ms", "before ms", "goal", "");
    row("1 ms timer, late p99", load.timerP99, kBeforeTimerP99Ms, "<=50 ms", load.timerP99 <= 50);
    row("1 ms timer, late max", load.timerMax, kBeforeTimerMaxMs, "<=50 ms", load.timerMax <= 50);
    row("GET /v1/status p99 under grep load", load.statusP99, kBeforeStatusP99Ms, "<=5 ms", load.statusP99 <= 5);
    // The server stops while the window and the application still exist; both are destroyed when
    // main returns.
    server->stop();
    return 0;
}
