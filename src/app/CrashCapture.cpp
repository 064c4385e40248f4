/*
 * Writes crash, hang and exception reports as JSON files into a pending folder. prepare first
 * copies the folder and identity strings into static buffers, then installHandlers hooks
 * std::terminate and five fatal signals; while the program runs, recordBreadcrumb and
 * recordContext fill static tables. A fatal signal goes through writeLinuxCrash, which works from
 * those buffers and tables and writes bytes through FdSink without building Qt objects. An
 * uncaught exception goes through terminateHandler to writeReportJson, which does use Qt, and a
 * stalled UI is reported by writeHangFile. The signal and terminate paths share g_handling, so the
 * first to set it is the one that may write.
 */
#include "app/CrashCapture.h"

#include "core/PrivateFolder.h"
#include "settings/PrefRuntime.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CrashCapture {
namespace {

// The crash-safe state: static storage, filled before any crash, read by the handler.
char g_pendingDir[512];
char g_sessionId[64];
char g_installId[64];
char g_appVersion[32];
char g_buildId[64];
// Set by the first crash path to arrive and cleared only by resetForTest; a later signal or
// terminate finds it set and writes nothing.
std::atomic_flag g_handling = ATOMIC_FLAG_INIT;
// Ring of null-terminated "level|message" texts; the bar is what writeBreadcrumbsJson splits on.
char g_crashBc[kRingSlots][kRingSlotBytes];
// Counts writes rather than slots: the slot is this value modulo kRingSlots, so it keeps growing
// after the ring is full.
std::atomic<std::uint32_t> g_crashBcWrite{0};
// Number of filled slots; it stops rising at kRingSlots.
std::atomic<std::uint32_t> g_crashBcCount{0};
// Entry i here pairs with entry i of g_crashCtxVal. An empty key marks an entry that readers skip.
char g_crashCtxKey[kContextSlots][kContextKeyBytes];
char g_crashCtxVal[kContextSlots][kContextValueBytes];
std::atomic<std::uint32_t> g_crashCtxCount{0};

// Used by the one crash writer that gets past g_handling, so static rather than on a stack
// that may be the small alternate one.
char g_symbols[32768];
// Pointers into g_symbols, not copies, so they hold only until the next captureSymbolLines call.
char *g_symbolLines[64];
char g_stackText[kStackTextLimit + 2];
char g_altStack[65536];

constexpr const char *kNoStack = "stack capture unavailable";

// The longest prefix of `size` bytes, at most `max`, that does not end inside a character.
std::size_t utf8Prefix(const char *text, std::size_t size, std::size_t max)
{
    if (size <= max)
        return size;
    std::size_t n = max;
    // Since size > max, text[max] is readable. Continuation bytes have the form 10xxxxxx, so the
    // cut moves back to the start of a character. For the bytes 61 C3 A9 with max 2, text[2] is
    // A9, n drops to 1 where C3 is a lead byte, and only "a" is kept.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Copies at most slotSize - 1 bytes and terminates them. slotSize must be at least 1, or the
// subtraction wraps round.
void copyBounded(char *slot, std::size_t slotSize, const char *text, std::size_t size)
{
    const std::size_t n = utf8Prefix(text, size, slotSize - 1);
    std::memcpy(slot, text, n);
    slot[n] = '\0';
    // Bytes of an earlier, longer text may remain after the terminator; the last byte is kept zero
    // regardless.
    slot[slotSize - 1] = '\0';
}

void copyCString(char *slot, std::size_t slotSize, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    copyBounded(slot, slotSize, bytes.constData(), std::size_t(bytes.size()));
}

// Length of a valid UTF-8 sequence at `s`, 0 when it is not one.
int validSequence(const unsigned char *s)
{
    const unsigned char c = s[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so the valid lead bytes begin at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // The limits on the second byte narrow for four lead bytes: after E0 and F0 they exclude
        // overlong forms, after ED the surrogates, and after F4 code points above U+10FFFF.
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Bytes are checked in order and the first bad one ends the check. A terminator fails the
    // range test too, so a sequence cut short by the end of the string is not read past its null.
    if (s[1] < low || s[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// Appends text and numbers to a fixed buffer; used where snprintf is not allowed.
struct Line
{
    char *out;
    std::size_t size;
    std::size_t used = 0;
    void add(const char *text)
    {
        // One byte is held back for the terminator, so text that does not fit is cut rather than
        // overflowing. size must be at least 1.
        while (*text && used + 1 < size)
            out[used++] = *text++;
        out[used] = '\0';
    }
    void addInt(long long value)
    {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic also works for the smallest long long, whose positive
        // value does not fit the signed type.
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        // Digits come out lowest first and are copied in reverse. For -42 the array holds '2',
        // '4', '-', and the output is "-42". The do loop makes zero print as "0".
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude && n < 23);
        if (value < 0)
            digits[n++] = '-';
        while (n > 0 && used + 1 < size)
            out[used++] = digits[--n];
        out[used] = '\0';
    }
};

// The output starts with a comma, so the caller must already have written a member of the same
// object.
void putIdentity(FdSink &sink)
{
    sink.put(",\"install_id\":\"");
    sink.put(g_installId);
    sink.put("\",\"session_id\":\"");
    sink.put(g_sessionId);
    sink.put("\",\"app_version\":\"");
    sink.put(g_appVersion);
    sink.put("\",\"os_name\":\"linux\"");
}

// The symbol lines of the current stack, read back through a pipe into static storage.
int captureSymbolLines()
{
    void *frames[64];
    const int depth = backtrace(frames, 64);
    if (depth <= 0)
        return 0;
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    // More than the pipe holds is dropped rather than blocking the handler.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Writes the symbol text straight to the descriptor, whereas backtrace_symbols would return
    // memory from malloc, which a signal handler must not call.
    backtrace_symbols_fd(frames, depth, fds[1]);
    // The write end has to be closed before reading: with it open, read would wait for more data
    // instead of reporting the end.
    close(fds[1]);
    std::size_t used = 0;
    while (used + 1 < sizeof g_symbols) {
        const ssize_t n = read(fds[0], g_symbols + used, sizeof g_symbols - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += std::size_t(n);
    }
    close(fds[0]);
    g_symbols[used] = '\0';
    int count = 0;
    char *start = g_symbols;
    // Splits the text in place by turning each line feed into a terminator and storing where the
    // line began.
    for (std::size_t i = 0; i < used && count < 64; ++i) {
        if (g_symbols[i] == '\n') {
            g_symbols[i] = '\0';
            g_symbolLines[count++] = start;
            start = g_symbols + i + 1;
        }
    }
    // Keeps a last line that has no line feed, as when the text was cut by the pipe or by the
    // buffer.
    if (start < g_symbols + used && count < 64)
        g_symbolLines[count++] = start;
    return count;
}

// Opens "<dir>/<stem>.json", or "<stem>-2.json" … "<stem>-9.json" when it exists; the
// stem written into `eventId` is the one the file got.
int openNewReport(const char *stem, char *eventId, std::size_t eventIdSize)
{
    for (int attempt = 1; attempt <= 9; ++attempt) {
        Line id{eventId, eventIdSize};
        id.add(stem);
        if (attempt > 1) {
            id.add("-");
            id.addInt(attempt);
        }
        // Large enough for the longest parts: 511 bytes of folder, a slash, 79 bytes of event id
        // and 5 of ".json" make 596, plus the terminator.
        char path[640];
        Line p{path, sizeof path};
        p.add(g_pendingDir);
        p.add("/");
        p.add(eventId);
        p.add(".json");
        // O_EXCL makes the existence test and the creation one step, so an earlier report is not
        // overwritten. With stem "linux-4120-11" already taken, the next try is "linux-4120-11-2".
        // Errors other than EEXIST end the search, as another number would not cure them.
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void linuxSignalHandler(int signal)
{
    writeLinuxCrash(signal);
    // SA_RESETHAND put the default action back: the process ends as it would have.
    raise(signal);
}

// Symbolises through allocated memory, unlike captureSymbolLines, so it belongs to the terminate
// path and not to a signal handler.
QString captureNativeStackText()
{
    void *frames[64];
    const int depth = backtrace(frames, 64);
    if (depth <= 0)
        return QString();
    char **symbols = backtrace_symbols(frames, depth);
    if (!symbols)
        return QString();
    QString text;
    for (int i = 0; i < depth; ++i)
        text += QString::fromLocal8Bit(symbols[i]) + QLatin1Char('\n');
    // backtrace_symbols returns one block holding both the array and its strings, so this single
    // free releases everything.
    free(symbols);
    return text;
}

[[noreturn]] void terminateHandler()
{
    // Takes the flag before doing anything else. The abort that ends this function raises SIGABRT,
    // and linuxSignalHandler then finds the flag set and adds no second report for the same
    // failure.
    if (g_handling.test_and_set())
        std::abort();
    const std::exception_ptr current = std::current_exception();
    if (!current)
        std::abort();
    // Building the report can itself throw, for instance when memory runs out. The outer catch
    // swallows that so control still reaches the abort; a terminate handler must not return.
    try {
        QString message;
        try {
            // An exception_ptr cannot be inspected directly, so the exception is thrown again to
            // reach its text.
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
            message = QStringLiteral("unknown exception");
        }
        writeReportJson(QStringLiteral("crash"), QStringLiteral("std::terminate"), message,
                        captureNativeStackText(), 0, QJsonArray());
    } catch (...) {
    }
    std::abort();
}

// Returns an empty string when prepare has not supplied a folder, which writeReportJson takes as a
// reason to write nothing.
QString ensuredPendingDir()
{
    const QString dir = QString::fromUtf8(g_pendingDir);
    if (!dir.isEmpty())
        PrivateFolder::make(dir);
    return dir;
}

} // namespace

void FdSink::put(const char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        // Flushes only when another byte needs room, so input of any length passes through the
        // fixed buffer.
        if (m_used == sizeof m_buffer)
            flush();
        m_buffer[m_used++] = bytes[i];
    }
}

void FdSink::put(const char *text)
{
    put(text, std::strlen(text));
}

void FdSink::putInt(long long value)
{
    char digits[32];
    Line line{digits, sizeof digits};
    line.addInt(value);
    put(digits, line.used);
}

// Has its own digit loop because values above the long long maximum would turn negative in addInt.
// The largest 64-bit value has 20 digits, which fit.
void FdSink::putUnsigned(unsigned long long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < 23);
    while (n > 0) {
        const char c = digits[--n];
        put(&c, 1);
    }
}

void FdSink::flush()
{
    std::size_t done = 0;
    // write may take only part of the buffer, so the loop goes on from `done`; an interrupted call
    // is repeated.
    while (done < m_used && m_fd >= 0) {
        const ssize_t n = write(m_fd, m_buffer + done, m_used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    // The buffer is emptied even after a failed write or with a negative descriptor. The unwritten
    // bytes are lost, but put can rely on having room again.
    m_used = 0;
}

// Converts the strings to bounded UTF-8 up front, so that the signal path finds plain bytes and
// needs no QString. Must run before a report is written. The version also serves as the build id.
void prepare(const QString &pendingDir, const QString &sessionId, const QString &installId,
             const QString &version)
{
    copyCString(g_pendingDir, sizeof g_pendingDir, QDir::toNativeSeparators(pendingDir));
    copyCString(g_sessionId, sizeof g_sessionId, sessionId);
    copyCString(g_installId, sizeof g_installId, installId);
    copyCString(g_appVersion, sizeof g_appVersion, version);
    copyCString(g_buildId, sizeof g_buildId, version);
}

void installHandlers()
{
    std::set_terminate(terminateHandler);
    // Loads the unwinder now: the first backtrace may allocate, which a handler must not.
    void *frames[4];
    backtrace(frames, 4);
    // A stack of its own lets an overflow of the main stack be reported too.
    stack_t alternate{};
    alternate.ss_sp = g_altStack;
    alternate.ss_size = sizeof g_altStack;
    // An alternate stack belongs to the calling thread alone, so installHandlers has to run on the
    // thread whose stack overflow is to be reported.
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_handler = linuxSignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER leaves the signal unblocked inside its handler, so the raise in
    // linuxSignalHandler ends the process at once. SA_ONSTACK moves the handler to the alternate
    // stack.
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS})
        sigaction(signal, &action, nullptr);
}

// Stores "level|message" in the next ring slot, overwriting the oldest once the ring is full. An
// empty level becomes "info".
void recordBreadcrumb(const QByteArray &level, const QByteArray &message)
{
    // fetch_add gives concurrent callers different tickets, so they start on different slots
    // unless the ring wraps in the meantime.
    char *slot = g_crashBc[g_crashBcWrite.fetch_add(1) % kRingSlots];
    const QByteArray head = (level.isEmpty() ? QByteArrayLiteral("info") : level) + '|';
    // The head is cut to kRingSlotBytes - 1 at most, leaving copyBounded at least the one byte it
    // needs for its terminator.
    const std::size_t headSize = utf8Prefix(head.constData(), std::size_t(head.size()), kRingSlotBytes - 1);
    std::memcpy(slot, head.constData(), headSize);
    copyBounded(slot + headSize, kRingSlotBytes - headSize, message.constData(), std::size_t(message.size()));
    slot[kRingSlotBytes - 1] = '\0';
    std::uint32_t count = g_crashBcCount.load();
    // Raises the count by one unless it has reached kRingSlots. A failed exchange reloads `count`,
    // so the limit is tested again before each retry.
    while (count < std::uint32_t(kRingSlots) && !g_crashBcCount.compare_exchange_weak(count, count + 1)) {
    }
}

// Sets the value for a key, replacing an earlier one. An empty key is ignored, since it means an
// unused entry to the readers.
void recordContext(const QByteArray &key, const QByteArray &value)
{
    if (key.isEmpty())
        return;
    char bounded[kContextKeyBytes];
    // The key is shortened before the search so that it is compared in the form in which it is
    // stored. Keys that differ only beyond the cut therefore share one entry.
    copyBounded(bounded, sizeof bounded, key.constData(), std::size_t(key.size()));
    const std::uint32_t used = g_crashCtxCount.load();
    for (std::uint32_t i = 0; i < used && i < std::uint32_t(kContextSlots); ++i) {
        if (std::strncmp(g_crashCtxKey[i], bounded, kContextKeyBytes) == 0) {
            copyBounded(g_crashCtxVal[i], kContextValueBytes, value.constData(), std::size_t(value.size()));
            return;
        }
    }
    std::uint32_t slot = used;
    // Claims the entry by moving the count from `used` to `used` + 1. The new key is dropped when
    // the table is full or another thread has changed the count since it was read.
    if (slot >= std::uint32_t(kContextSlots) || !g_crashCtxCount.compare_exchange_strong(slot, slot + 1))
        return;
    copyBounded(g_crashCtxVal[slot], kContextValueBytes, value.constData(), std::size_t(value.size()));
    // The key is stored after the value: until then a fresh entry has an empty key and
    // writeContextMetaJson passes over it.
    std::memcpy(g_crashCtxKey[slot], bounded, sizeof bounded);
}

// Writes text as the inside of a JSON string, without the quotes, and keeps the output valid UTF-8
// whatever bytes come in.
void writeJsonEscaped(FdSink &sink, const char *text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (*s) {
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', char(c)};
            sink.put(escaped, 2);
        } else if (c == '\n') {
            sink.put("\\n", 2);
        } else if (c == '\t') {
            sink.put("\\t", 2);
        } else if (c < 0x20) {
            // dropped, as is a carriage return
        } else if (c < 0x80) {
            sink.put(reinterpret_cast<const char *>(s), 1);
        } else if (const int length = validSequence(s)) {
            sink.put(reinterpret_cast<const char *>(s), std::size_t(length));
            s += length;
            continue;
        } else {
            sink.put("\\ufffd", 6);
        }
        ++s;
    }
}

// Writes the ring's entries oldest first, separated by commas; the caller supplies the square
// brackets.
void writeBreadcrumbsJson(FdSink &sink)
{
    const std::uint32_t count = std::min(g_crashBcCount.load(), std::uint32_t(kRingSlots));
    // Steps back `count` slots from the next write position; adding kRingSlots first keeps the
    // unsigned subtraction from going below zero. With 8 slots, 11 writes and a count of 8, first
    // is (11 + 8 - 8) % 8 = 3, the slot the next write would overwrite.
    const std::uint32_t first = (g_crashBcWrite.load() + std::uint32_t(kRingSlots) - count) % std::uint32_t(kRingSlots);
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        char slot[kRingSlotBytes];
        // Works on a copy, because the split below puts a terminator in place of the bar and the
        // ring must stay as it was.
        std::memcpy(slot, g_crashBc[(first + i) % kRingSlots], sizeof slot);
        slot[kRingSlotBytes - 1] = '\0';
        if (!slot[0])
            continue;
        const char *bar = std::strchr(slot, '|');
        const long at = bar ? long(bar - slot) : -1;
        const char *level = "log";
        const char *message = slot;
        // A prefix of 1 to 23 bytes counts as the level: "warn|disk full" has its bar at 4 and
        // gives "warn" and "disk full". Without a bar in that range the whole text is the message,
        // at level "log".
        if (at >= 1 && at <= 23) {
            slot[at] = '\0';
            level = slot;
            message = slot + at + 1;
        }
        sink.put(any ? ",{\"level\":\"" : "{\"level\":\"");
        writeJsonEscaped(sink, level);
        sink.put("\",\"message\":\"");
        writeJsonEscaped(sink, message);
        sink.put("\"}");
        any = true;
    }
}

// Each pair starts with a comma, so the "meta" object must already have a member; both callers
// write "reporter" just before.
void writeContextMetaJson(FdSink &sink)
{
    const std::uint32_t count = std::min(g_crashCtxCount.load(), std::uint32_t(kContextSlots));
    for (std::uint32_t i = 0; i < count; ++i) {
        char key[kContextKeyBytes];
        char value[kContextValueBytes];
        std::memcpy(key, g_crashCtxKey[i], sizeof key);
        std::memcpy(value, g_crashCtxVal[i], sizeof value);
        key[sizeof key - 1] = '\0';
        value[sizeof value - 1] = '\0';
        if (!key[0])
            continue;
        sink.put(",\"");
        writeJsonEscaped(sink, key);
        sink.put("\":\"");
        writeJsonEscaped(sink, value);
        sink.put("\"");
    }
}

// Joins whole lines and stops at the first that would pass kStackTextLimit, so no line is cut.
// `out` needs kStackTextLimit + 1 bytes. With a limit of 10, "main" and "draw" take 5 bytes each
// with their line feeds and fit exactly; a third line ends the loop.
std::size_t appendStackLines(char *out, const char *const *lines, int count)
{
    std::size_t length = 0;
    out[0] = '\0';
    for (int i = 0; i < count; ++i) {
        const char *line = lines[i] ? lines[i] : "?";
        const std::size_t size = std::strlen(line);
        if (length + size + 1 > kStackTextLimit)
            break;
        std::memcpy(out + length, line, size);
        out[length + size] = '\n';
        length += size + 1;
        out[length] = '\0';
    }
    return length;
}

// Returns true once a report has been opened and written out, false when the flag was already
// taken or no file could be opened. The stack is captured into static buffers before the file is
// opened.
bool writeLinuxCrash(int signal)
{
    if (g_handling.test_and_set())
        return false;
    const long pid = long(getpid());
    char stem[64];
    Line s{stem, sizeof stem};
    s.add("linux-");
    s.addInt(pid);
    s.add("-");
    s.addInt(signal);
    char eventId[80];
    const int lines = captureSymbolLines();
    const int fd = openNewReport(stem, eventId, sizeof eventId);
    if (fd < 0)
        return false;
    // A length of zero means no line was captured or the first was too long; the fixed text then
    // stands in for the stack.
    if (appendStackLines(g_stackText, g_symbolLines, lines) == 0)
        Line{g_stackText, sizeof g_stackText}.add(kNoStack);
    char message[96];
    Line m{message, sizeof message};
    m.add("signal=");
    m.addInt(signal);
    m.add(" tid=");
    m.addInt(long(syscall(SYS_gettid)));
    {
        // The sink lives in an inner block, so it is gone before the descriptor is closed.
        FdSink sink(fd);
        sink.put("{\"event_id\":\"");
        sink.put(eventId);
        sink.put("\",\"kind\":\"crash\",\"exception_type\":\"signal\",\"exception_message\":\"");
        writeJsonEscaped(sink, message);
        sink.put("\",\"stack_text\":\"");
        writeJsonEscaped(sink, g_stackText);
        sink.put("\",\"fingerprint\":\"\",\"hang_duration_ms\":0,\"uptime_ms\":0,\"build_id\":\"");
        sink.put(g_buildId);
        sink.put("\",\"breadcrumbs\":[");
        writeBreadcrumbsJson(sink);
        sink.put("]");
        putIdentity(sink);
        sink.put(",\"meta\":{\"signal\":");
        sink.putInt(signal);
        sink.put(",\"process_id\":");
        sink.putInt(pid);
        sink.put(",\"reporter\":\"signal_v2\"");
        writeContextMetaJson(sink);
        sink.put("}}");
    }
    close(fd);
    return true;
}

// Reports a stall while the process goes on, so it leaves g_handling alone and a later crash can
// still be reported. Breadcrumbs come from the caller's lines instead of the ring, while the
// context table is shared with the crash path.
QString writeHangFile(int ageMs, int thresholdMs, unsigned long long uiThreadId, long long uptimeMs,
                      const QStringList &breadcrumbLines)
{
    char eventId[80];
    Line id{eventId, sizeof eventId};
    id.add("hang-");
    id.addInt(long(getpid()));
    id.add("-");
    id.addInt(ageMs);
    char path[640];
    Line p{path, sizeof path};
    p.add(g_pendingDir);
    p.add("/");
    p.add(eventId);
    p.add(".json");
    // The name is built from the process id and the age, such as "hang-4120-5200.json". O_TRUNC
    // makes a second report with the same pair replace the first.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString();
    {
        FdSink sink(fd);
        sink.put("{\"event_id\":\"");
        sink.put(eventId);
        sink.put("\",\"kind\":\"hang\",\"exception_type\":\"ui_hang\",\"exception_message\":\"UI hang ");
        sink.putInt(ageMs);
        sink.put(" ms\",\"stack_text\":\"UI thread heartbeat stalled for ");
        sink.putInt(ageMs);
        sink.put(" ms (threshold ");
        sink.putInt(thresholdMs);
        sink.put(" ms)\\nNative UI stack walk skipped during hang to avoid Qt deadlocks.\\nui_thread_id=");
        sink.putUnsigned(uiThreadId);
        sink.put(" last_heartbeat_age_ms=");
        sink.putInt(ageMs);
        sink.put("\\nUse breadcrumbs + meta.context for triage.\",\"fingerprint\":\"\",\"hang_duration_ms\":");
        sink.putInt(ageMs);
        sink.put(",\"uptime_ms\":");
        sink.putInt(uptimeMs);
        sink.put(",\"build_id\":\"");
        sink.put(g_buildId);
        sink.put("\",\"breadcrumbs\":[");
        for (qsizetype i = 0; i < breadcrumbLines.size(); ++i) {
            sink.put(i ? ",{\"level\":\"log\",\"message\":\"" : "{\"level\":\"log\",\"message\":\"");
            writeJsonEscaped(sink, breadcrumbLines.at(i).toUtf8().constData());
            sink.put("\"}");
        }
        sink.put("]");
        putIdentity(sink);
        sink.put(",\"qt_version\":\"");
        sink.put(qVersion());
        sink.put("\",\"meta\":{\"hang_threshold_ms\":");
        sink.putInt(thresholdMs);
        sink.put(",\"ui_thread_id\":");
        sink.putUnsigned(uiThreadId);
        sink.put(",\"reporter\":\"hang_v2\"");
        writeContextMetaJson(sink);
        sink.put("}}");
    }
    close(fd);
    prunePending(QString::fromUtf8(g_pendingDir));
    return QString::fromUtf8(path);
}

// Builds the report with Qt and the heap, so it must not be called from a signal handler. Returns
// the file's path, or an empty string when there is no folder or the file cannot be opened.
QString writeReportJson(const QString &kind, const QString &exceptionType, const QString &message,
                        const QString &stackText, qint64 hangDurationMs, const QJsonArray &breadcrumbs)
{
    const QString dir = ensuredPendingDir();
    if (dir.isEmpty())
        return QString();
    const QString eventId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(VORLIX_VERSION);
    // Message and stack pass through redactForDiagnostics before they are shortened, so that it
    // sees whole values and not ones cut at the limit. The fingerprint is taken from the full
    // stack text.
    const QJsonObject report{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("exception_type"), exceptionType.left(120)},
        {QStringLiteral("exception_message"), PrefRuntime::redactForDiagnostics(message).left(512)},
        {QStringLiteral("stack_text"), PrefRuntime::redactForDiagnostics(stackText).left(64000)},
        {QStringLiteral("fingerprint"), fingerprintFor(kind, exceptionType, stackText)},
        {QStringLiteral("hang_duration_ms"), hangDurationMs},
        {QStringLiteral("uptime_ms"), 0},
        {QStringLiteral("breadcrumbs"), breadcrumbs},
        {QStringLiteral("install_id"), QString::fromUtf8(g_installId)},
        {QStringLiteral("session_id"), QString::fromUtf8(g_sessionId)},
        {QStringLiteral("app_version"), version},
        {QStringLiteral("qt_version"), QString::fromLatin1(qVersion())},
        {QStringLiteral("os_name"), QSysInfo::productType()},
        {QStringLiteral("os_version"), QSysInfo::productVersion()},
        {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    const QString path = QDir(dir).filePath(eventId + QStringLiteral(".json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QString();
    file.write(QJsonDocument(report).toJson(QJsonDocument::Compact));
    file.close();
    prunePending(dir);
    return path;
}

// Gives reports of the same failure the same id by hashing the kind, the lower-cased type and the
// first 12 non-blank stack lines. Hex addresses differ between runs, so they are masked:
// "app(+0x1a2b)  [0x7f3a]" becomes "app(+0xADDR) [0xADDR]". Of the 64 hex digits of the SHA-256,
// 40 are kept.
QString fingerprintFor(const QString &kind, const QString &exceptionType, const QString &stackText)
{
    static const QRegularExpression address(QStringLiteral("0x[0-9a-fA-F]+"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList lines;
    for (const QString &part : stackText.split(QLatin1Char('\n'))) {
        QString line = part.trimmed();
        line.replace(address, QStringLiteral("0xADDR"));
        line.replace(blanks, QStringLiteral(" "));
        if (!line.isEmpty())
            lines << line;
        if (lines.size() >= 12)
            break;
    }
    const QString text = kind + QLatin1Char('|') + exceptionType.toLower() + QLatin1Char('|')
                         + lines.join(QLatin1Char('\n'));
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

void prunePending(const QString &pendingDir)
{
    if (pendingDir.isEmpty())
        return;
    const QFileInfoList files = QDir(pendingDir).entryInfoList({QStringLiteral("*.json")}, QDir::Files,
                                                               QDir::Time);
    // QDir::Time sorts newest first, so the entries from kMaxPendingReports onward are the oldest.
    // With a limit of 20 and 23 files, indexes 20 to 22 are removed.
    for (qsizetype i = kMaxPendingReports; i < files.size(); ++i)
        QFile::remove(files.at(i).absoluteFilePath());
}

// Fills a slot without adding the level and bar that recordBreadcrumb writes, so the reader's
// handling of other texts can be exercised.
void writeRawSlotForTest(const char *text)
{
    char *slot = g_crashBc[g_crashBcWrite.fetch_add(1) % kRingSlots];
    copyBounded(slot, kRingSlotBytes, text, std::strlen(text));
    std::uint32_t count = g_crashBcCount.load();
    while (count < std::uint32_t(kRingSlots) && !g_crashBcCount.compare_exchange_weak(count, count + 1)) {
    }
}

// Empties the ring and the context table and releases g_handling, so writeLinuxCrash can run again
// in the same process. The folder and identity set by prepare stay.
void resetForTest()
{
    std::memset(g_crashBc, 0, sizeof g_crashBc);
    std::memset(g_crashCtxKey, 0, sizeof g_crashCtxKey);
    std::memset(g_crashCtxVal, 0, sizeof g_crashCtxVal);
    g_crashBcWrite = 0;
    g_crashBcCount = 0;
    g_crashCtxCount = 0;
    g_handling.clear();
}

} // namespace CrashCapture
