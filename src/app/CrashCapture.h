#pragma once

// The crash-safe state and the writers of crash and hang files. Internal to the crash
// reporter; the header exists so tests can reach the pieces a signal handler uses.
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace CrashCapture {

constexpr int kRingSlots = 96;
constexpr int kRingSlotBytes = 420;
constexpr int kContextSlots = 24;
constexpr int kContextKeyBytes = 40;
constexpr int kContextValueBytes = 200;
constexpr std::size_t kStackTextLimit = 12286;
// The pending folder keeps at most this many reports; the writer of a new one prunes.
constexpr int kMaxPendingReports = 50;

// Fills the crash-safe buffers from the values given (any thread, not in a signal).
void prepare(const QString &pendingDir, const QString &sessionId, const QString &installId,
             const QString &version);
// The terminate handler, the alternate signal stack and the signal handlers.
void installHandlers();

// Bounded copies into the ring and the context table; a cut never ends inside a UTF-8
// character. Any thread, never blocks.
void recordBreadcrumb(const QByteArray &level, const QByteArray &message);
void recordContext(const QByteArray &key, const QByteArray &value);

// A sink the signal-safe writers use: plain write(2) calls through a fixed buffer.
class FdSink
{
public:
    explicit FdSink(int fd) : m_fd(fd) {}
    ~FdSink() { flush(); }
    FdSink(const FdSink &) = delete;
    FdSink &operator=(const FdSink &) = delete;
    void put(const char *bytes, std::size_t size);
    void put(const char *text);
    void putInt(long long value);
    void putUnsigned(unsigned long long value);
    void flush();

private:
    int m_fd;
    char m_buffer[2048];
    std::size_t m_used = 0;
};

// JSON string content: quote, backslash, line feed and tab escaped, carriage return and
// other control bytes dropped, valid UTF-8 kept and every invalid byte as "\ufffd".
void writeJsonEscaped(FdSink &sink, const char *text);
// The ring's entries oldest first as JSON objects separated by commas.
void writeBreadcrumbsJson(FdSink &sink);
// ",\"key\":\"value\"" for each used context slot.
void writeContextMetaJson(FdSink &sink);
// Appends symbol lines and line feeds to `out` while the text stays within kStackTextLimit;
// the first line that would pass it ends the text. Returns the length.
std::size_t appendStackLines(char *out, const char *const *lines, int count);

// The signal handler's file (no allocation, no locks); returns false when none was written.
bool writeLinuxCrash(int signal);
// The hang file of the watchdog; its path, or empty when it could not be written.
QString writeHangFile(int ageMs, int thresholdMs, unsigned long long uiThreadId,
                      long long uptimeMs, const QStringList &breadcrumbLines);
// The terminate handler's report; its path, or empty.
QString writeReportJson(const QString &kind, const QString &exceptionType, const QString &message,
                        const QString &stackText, qint64 hangDurationMs, const QJsonArray &breadcrumbs);
QString fingerprintFor(const QString &kind, const QString &exceptionType, const QString &stackText);
// Deletes the oldest report files beyond kMaxPendingReports.
void prunePending(const QString &pendingDir);

// Tests only: clears the ring, the context table and the handling flag; writes one ring
// slot as it is.
void resetForTest();
void writeRawSlotForTest(const char *text);

} // namespace CrashCapture
