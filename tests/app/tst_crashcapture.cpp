// Crash capture: real crashes of a child program and the files they leave, and in process
// the signal-safe writers (ring slots, escaping, the stack bound) and the fingerprint.
#include "app/CrashCapture.h"

#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <vector>

#include <unistd.h>

namespace {

// Path of the program that crashes on purpose, fixed at compile time. Each run starts it as a
// fresh process, because a real signal would take the test process down too.
const QString kChild = QStringLiteral(VORLIX_CRASH_CHILD);

// Runs the child under python3, which reports how it ended: a negative code is a signal.
int runChild(const QString &mode, const QProcessEnvironment &env)
{
    // Everything after the script text lands in sys.argv[1:], so Python starts the child with the
    // mode as its one argument. The child's own output goes to DEVNULL, which leaves the printed
    // return code as the sole text to parse.
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import subprocess, sys\n"
                        "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                        "print(r.returncode)\n"),
         kChild, mode},
        env, QByteArray(), 60000);
    // 1000 stands for a failure of Python itself. A child can only give 0 to 255 or a negative
    // signal number, so this value cannot match an expected code by accident.
    return run.exitCode == 0 ? run.out.trimmed().toInt() : 1000;
}

// What an independent reader makes of the file: it must parse as one JSON object.
QJsonObject pythonRead(const QString &path)
{
    // The strict decode raises on a broken UTF-8 sequence and json.loads raises on a raw control
    // byte, so both faults end in a non-zero exit code. json.dumps escapes non-ASCII characters by
    // default, which keeps the printed copy independent of the locale.
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import json, sys\n"
                        "data = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
                        "print(json.dumps(data))\n"),
         path},
        QByteArray(), 20000);
    // A file that Python rejects becomes an empty object, so the callers' field comparisons fail
    // instead of reading half a report.
    if (run.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(run.out).object();
}

// Reads to the end of the stream. On a pipe that end comes once no write end is open any more, so
// the caller has to close its own write end first or this call blocks.
QByteArray drain(int fd)
{
    QByteArray out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// What a writer of the signal-safe sink produces.
template<typename Write>
QByteArray sinkOutput(Write write)
{
    // The writer finishes before anything is read, so its whole output has to fit in the pipe's
    // buffer (64 KiB by default on Linux). A longer output would block in write() with nobody
    // reading.
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    {
        // The inner block ends the sink's life while its descriptor is still open. Closing the
        // write end comes after that, and draining comes last.
        CrashCapture::FdSink sink(fds[1]);
        write(sink);
    }
    ::close(fds[1]);
    const QByteArray out = drain(fds[0]);
    ::close(fds[0]);
    return out;
}

// The writer emits the array's elements without brackets, so they are added here. Malformed output
// parses to an empty array, which the size checks in the tests then catch.
QJsonArray ringAsJson()
{
    const QByteArray text = "[" + sinkOutput([](CrashCapture::FdSink &s) { CrashCapture::writeBreadcrumbsJson(s); }) + "]";
    return QJsonDocument::fromJson(text).array();
}

} // namespace

// Two kinds of test share this class. childCrashes() looks from outside at the files a dying
// process leaves, while the others call the CrashCapture functions directly in this process, where
// breadcrumbs and context persist between calls.
class TestCrashCapture : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row. ringSlots()
    // relies on it: a crumb left over from the row before would make its count two instead of one.
    void init() { CrashCapture::resetForTest(); }

    void childCrashes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("returnCode");
        // Python reports death by signal N as -N, so -11 is SIGSEGV and -6 is SIGABRT, the signal
        // that abort() raises at the end of an uncaught exception.
        QTest::newRow("segv") << "segv" << -11;
        QTest::newRow("throw") << "throw" << -6;
        QTest::newRow("throw with a secret, leak detection off") << "throw-secret" << -6;
        QTest::newRow("terminate") << "terminate" << -6;
        QTest::newRow("breadcrumbs100") << "breadcrumbs100" << -11;
        QTest::newRow("persian") << "persian" << -11;
        // With the normal stack used up, a signal handler can run only on an alternate stack. A
        // report from this mode therefore also shows that the handler has one.
        QTest::newRow("stack-overflow") << "stack-overflow" << -11;
        QTest::newRow("same pid twice") << "segv-existing" << -11;
    }
    void childCrashes()
    {
        QFETCH(QString, mode);
        QFETCH(int, returnCode);
        // A new root for each row keeps reports of other rows, and of the user's real profile, out
        // of the counts below.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment env = TestSupport::privateEnvironment(root.path());
        const QString pending = env.value(QStringLiteral("XDG_DATA_HOME"))
                                + QStringLiteral("/Vorlix/Vorlix/crash-reports/pending");
        QCOMPARE(runChild(mode, env), returnCode);
        // A folder that does not exist yields an empty list, so a child that wrote nothing is seen
        // as zero files. The name order matters for the row with two reports.
        const QFileInfoList files = QDir(pending).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        QStringList names;
        for (const QFileInfo &file : files)
            names << file.fileName();
        // This mode must still die by SIGABRT, but it leaves no JSON file at all, unlike the two
        // throw modes.
        if (mode == u"terminate") {
            QVERIFY2(names.isEmpty(), qPrintable(names.join(',')));
            return;
        }
        if (mode == u"throw") {
            // A single file also means that the SIGABRT following the exception did not add a
            // signal report of its own.
            QCOMPARE(names.size(), 1);
            // Reports of uncaught exceptions are named by a UUID, in contrast to the
            // "linux-<pid>-<signal>" names that the signal modes leave.
            QVERIFY2(QUuid::fromString(QFileInfo(names.first()).completeBaseName()).isNull() == false,
                     qPrintable(names.first()));
            const QJsonObject report = pythonRead(files.first().absoluteFilePath());
            QCOMPARE(report.value("exception_message").toString(), QStringLiteral("boom"));
            QCOMPARE(report.value("kind").toString(), QStringLiteral("crash"));
            // The type field holds this fixed text and not the C++ type that was thrown; the
            // thrown text is in exception_message.
            QCOMPARE(report.value("exception_type").toString(), QStringLiteral("std::terminate"));
            QCOMPARE(report.value("fingerprint").toString().size(), 40);
            return;
        }
        if (mode == u"throw-secret") {
            QCOMPARE(names.size(), 1);
            const QJsonObject report = pythonRead(files.first().absoluteFilePath());
            // Only the values are replaced. The key names and the JSON punctuation around the
            // token stay, so the message remains readable.
            QCOMPARE(report.value("exception_message").toString(),
                     QStringLiteral("login failed with password=[redacted] {\"token\": \"[redacted]\"}"));
            return;
        }
        if (mode == u"segv-existing") {
            QCOMPARE(names.size(), 2);
            // The pid is the second part between dashes: "linux-1234-11-2.json" gives "1234".
            const QString pid = names.first().section('-', 1, 1);
            // The existing report is kept and the new one takes the suffix "-2". It sorts first
            // because '-' comes before '.' in ASCII, so files.first() is the newer report here.
            QCOMPARE(names, (QStringList{"linux-" + pid + "-11-2.json", "linux-" + pid + "-11.json"}));
            const QJsonObject second = pythonRead(files.first().absoluteFilePath());
            // The suffix is part of the event id as well, so two crashes under the same pid and
            // signal do not share an id.
            QCOMPARE(second.value("event_id").toString(), "linux-" + pid + "-11-2");
            return;
        }
        // From here on the modes are segv, breadcrumbs100, persian and stack-overflow, which all
        // end in signal 11 and leave one report from the signal handler.
        QCOMPARE(names.size(), 1);
        QVERIFY2(names.first().startsWith("linux-") && names.first().endsWith("-11.json"), qPrintable(names.first()));
        const QJsonObject report = pythonRead(files.first().absoluteFilePath());
        QVERIFY2(!report.isEmpty(), "the crash file does not parse");
        QCOMPARE(report.value("event_id").toString(), QFileInfo(names.first()).completeBaseName());
        QCOMPARE(report.value("exception_type").toString(), QStringLiteral("signal"));
        QCOMPARE(report.value("meta").toObject().value("signal").toInt(), 11);
        QCOMPARE(report.value("meta").toObject().value("reporter").toString(), QStringLiteral("signal_v2"));
        // Just the start is compared, since the thread id that follows differs from run to run.
        QVERIFY(report.value("exception_message").toString().startsWith("signal=11 tid="));
        QVERIFY(!report.value("stack_text").toString().isEmpty());
        QCOMPARE(report.value("app_version").toString(), QStringLiteral(VORLIX_VERSION));
        if (mode == u"breadcrumbs100") {
            const QJsonArray crumbs = report.value("breadcrumbs").toArray();
            // The ring has 96 slots, so of 100 crumbs the first 100 - 96 = 4 are overwritten. The
            // oldest one left is number 5, and the array runs from oldest to newest.
            QCOMPARE(crumbs.size(), 96);
            QCOMPARE(crumbs.first().toObject().value("message").toString(), QStringLiteral("crumb 5"));
            QCOMPARE(crumbs.last().toObject().value("message").toString(), QStringLiteral("crumb 100"));
            QCOMPARE(crumbs.first().toObject().value("level").toString(), QStringLiteral("error"));
            QCOMPARE(report.value("meta").toObject().value("tool").toString(), QStringLiteral("Shell"));
        }
        if (mode == u"persian") {
            const QString crumb = report.value("breadcrumbs").toArray().first().toObject().value("message").toString();
            // 200 of these letters take 400 bytes in UTF-8, which still fits in a slot, so nothing
            // may be cut. slotCutsAtACharacter() covers the longer case.
            QCOMPARE(crumb, QString(200, QChar(0x0634)));
            const QString workspace = report.value("meta").toObject().value("workspace").toString();
            // The escaper turns a broken sequence into U+FFFD. Its absence shows that the stored
            // path was not cut in the middle of a two-byte letter.
            QVERIFY2(workspace.startsWith("/home/\u0634") && !workspace.contains(QChar(0xFFFD)), qPrintable(workspace));
        }
    }

    // A slot stores one string of the form "level|message". The first bar splits it if it stands
    // at index 1 to 23; otherwise the whole string is the message and the level falls back to
    // "log".
    void ringSlots_data()
    {
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::newRow("level and message") << QByteArray("warn|disk full") << "warn" << "disk full";
        QTest::newRow("bar at index 0") << QByteArray("|x") << "log" << "|x";
        // The last position that still counts: 23 letters fill indexes 0 to 22 and the bar sits at
        // 23. The next row has one letter more, and its bar becomes part of the message.
        QTest::newRow("bar at index 23") << QByteArray(23, 'a') + "|x" << QString(23, 'a') << "x";
        QTest::newRow("bar beyond index 23") << QByteArray(24, 'a') + "|x" << "log" << QString(24, 'a') + "|x";
        QTest::newRow("no bar") << QByteArray("plain") << "log" << "plain";
    }
    void ringSlots()
    {
        QFETCH(QByteArray, slot);
        QFETCH(QString, level);
        QFETCH(QString, message);
        // The raw text goes into the ring without recordBreadcrumb(), which takes level and
        // message apart. That is how odd slots such as "|x" can be set up.
        CrashCapture::writeRawSlotForTest(slot.constData());
        const QJsonArray crumbs = ringAsJson();
        QCOMPARE(crumbs.size(), 1);
        QCOMPARE(crumbs.first().toObject().value("level").toString(), level);
        QCOMPARE(crumbs.first().toObject().value("message").toString(), message);
    }

    void escaping_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        // The three characters are treated differently: the tab becomes the two characters \t, the
        // carriage return vanishes, and the quote gets a backslash.
        QTest::newRow("tab, carriage return, quote") << QByteArray("a\tb\rc\"d") << QByteArray("a\\tbc\\\"d");
        QTest::newRow("line feed and backslash") << QByteArray("x\ny\\z") << QByteArray("x\\ny\\\\z");
        // The literal is split in two because a hex escape takes as many hex digits as follow;
        // "\x1fb" would be read as one escape.
        QTest::newRow("other control bytes") << QByteArray("a\x01\x1f" "b") << QByteArray("ab");
        QTest::newRow("valid UTF-8 kept") << QString(QChar(0x0634)).toUtf8() << QString(QChar(0x0634)).toUtf8();
        QTest::newRow("a cut character") << QByteArray("a\xd8") << QByteArray("a\\ufffd");
        QTest::newRow("a stray continuation byte") << QByteArray("\x80z") << QByteArray("\\ufffdz");
        // C0 AF is a two-byte spelling of '/', which UTF-8 forbids. Each of the two bytes is
        // replaced separately, hence two replacements.
        QTest::newRow("an overlong form") << QByteArray("\xc0\xaf") << QByteArray("\\ufffd\\ufffd");
    }
    void escaping()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        const QByteArray out = sinkOutput([&text](CrashCapture::FdSink &s) { CrashCapture::writeJsonEscaped(s, text.constData()); });
        QCOMPARE(out, written);
        // The output must also work between quotes in real JSON, independent of the expected bytes
        // in the row.
        QVERIFY(QJsonDocument::fromJson("[\"" + out + "\"]").isArray());
    }

    // Slots cut long UTF-8 text before a whole character.
    void slotCutsAtACharacter()
    {
        const QByteArray persian = QString(300, QChar(0x0634)).toUtf8();
        CrashCapture::recordBreadcrumb("error", persian);
        CrashCapture::recordContext("workspace", "//" + persian);
        const QJsonArray crumbs = ringAsJson();
        // "error|" takes 6 bytes and 206 letters take 412, together 418. One more letter would
        // need 420 bytes, which is past the slot's room, so it is dropped whole.
        QCOMPARE(crumbs.first().toObject().value("message").toString(), QString(206, QChar(0x0634)));
        // The writer starts each entry with a comma, to continue an object that already has a
        // member. The dummy "x" supplies that member.
        const QByteArray meta = "{\"x\":1" + sinkOutput([](CrashCapture::FdSink &s) { CrashCapture::writeContextMetaJson(s); }) + "}";
        const QString value = QJsonDocument::fromJson(meta).object().value("workspace").toString();
        // The value buffer is smaller than a breadcrumb slot: 2 + 98 * 2 = 198 bytes are kept, and
        // a 99th letter would make 200.
        QCOMPARE(value, "//" + QString(98, QChar(0x0634)));
    }

    void stackBound()
    {
        const QByteArray big(7000, 'a');
        const QByteArray medium(5280, 'b');
        const QByteArray small("c");
        // 7001 + 5281 = 12282 fits; the next 5281 would pass 12286; "c" after it is not taken.
        const char *lines[] = {big.constData(), medium.constData(), medium.constData(), small.constData()};
        std::vector<char> out(CrashCapture::kStackTextLimit + 2);
        // The returned length counts one line feed for each line taken, which is why a line of
        // 7000 bytes weighs 7001.
        const std::size_t length = CrashCapture::appendStackLines(out.data(), lines, 4);
        QCOMPARE(length, std::size_t(12282));
        // The boundary itself: 12285 bytes plus the line feed make exactly 12286, and the line is
        // still accepted.
        QByteArray fits(12285, 'x');
        const char *justFits[] = {fits.constData()};
        QCOMPARE(CrashCapture::appendStackLines(out.data(), justFits, 1), std::size_t(12286));
        // One byte more and the line is left out entirely rather than shortened, so the result is
        // 0 even though the buffer was empty.
        QByteArray over(12286, 'x');
        const char *tooLong[] = {over.constData()};
        QCOMPARE(CrashCapture::appendStackLines(out.data(), tooLong, 1), std::size_t(0));
    }

    // The terminate handler's writer: no secret in the message, a fingerprint the message
    // does not change, and a pending folder kept to its newest 50 reports.
    void reportWriter()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Folder, ids and version are kept for the whole process. writeReportJson() takes none of
        // them as arguments, so this call has to come before it.
        CrashCapture::prepare(dir.path(), QStringLiteral("session-1"), QStringLiteral("install-1"),
                              QStringLiteral(VORLIX_VERSION));
        const QDateTime now = QDateTime::currentDateTime();
        // Fills the folder to its limit with files one second apart. old-00 is the oldest at 1000
        // seconds back and old-49 the youngest at 951.
        for (int i = 0; i < CrashCapture::kMaxPendingReports; ++i) {
            QFile old(dir.filePath(QStringLiteral("old-%1.json").arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("{}");
            // The content must reach the file before its time is set. Data still in the buffer
            // would be written at close and move the modification time to now.
            QVERIFY(old.flush());
            QVERIFY(old.setFileTime(now.addSecs(-1000 + i), QFileDevice::FileModificationTime));
        }
        const QString stack = QStringLiteral("frame one\nframe two\n");
        const QString a = CrashCapture::writeReportJson(QStringLiteral("crash"), QStringLiteral("std::terminate"),
                                                        QStringLiteral("failed with token=abcdefgh12345678"), stack,
                                                        0, QJsonArray());
        const QString b = CrashCapture::writeReportJson(QStringLiteral("crash"), QStringLiteral("std::terminate"),
                                                        QStringLiteral("another message"), stack, 0, QJsonArray());
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const QJsonObject first = pythonRead(a);
        const QJsonObject second = pythonRead(b);
        QCOMPARE(first.value("fingerprint").toString().size(), 40);
        // Kind, type and stack are equal and the messages differ, so equal fingerprints show that
        // the message has no part in them.
        QCOMPARE(first.value("fingerprint"), second.value("fingerprint"));
        QVERIFY2(!first.value("exception_message").toString().contains("abcdefgh12345678"),
                 qPrintable(first.value("exception_message").toString()));
        QCOMPARE(first.value("session_id").toString(), QStringLiteral("session-1"));
        QCOMPARE(first.value("install_id").toString(), QStringLiteral("install-1"));
        // Qt's permission flags are hexadecimal digits, so the mask 0x0777 keeps user, group and
        // other and drops the separate owner bits. What remains must be read and write for the
        // user alone, mode 0600 on Unix.
        QCOMPARE(QFileInfo(a).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
        const QStringList left = QDir(dir.path()).entryList({QStringLiteral("*.json")}, QDir::Files);
        // 50 old files plus 2 new reports make 52, so the two oldest, old-00 and old-01, have to
        // go.
        QCOMPARE(left.size(), CrashCapture::kMaxPendingReports);
        QVERIFY(!left.contains("old-00.json") && !left.contains("old-01.json"));
        QVERIFY(left.contains("old-02.json") && left.contains(QFileInfo(a).fileName())
                && left.contains(QFileInfo(b).fileName()));
    }

    void fingerprint_data()
    {
        QTest::addColumn<QString>("kindA");
        QTest::addColumn<QString>("typeA");
        QTest::addColumn<QString>("stackA");
        QTest::addColumn<QString>("kindB");
        QTest::addColumn<QString>("typeB");
        QTest::addColumn<QString>("stackB");
        QTest::addColumn<bool>("same");
        // The other side of the first row has different offsets and addresses, wider gaps, an
        // empty line and no final line feed. Only the module names agree, and that must be enough
        // for the same fingerprint.
        const QString stack = QStringLiteral("./vorlix(+0x1a2b) [0x55d0c0ffee00]\nlibc.so.6(+0x2a1ca) [0x7f00aa]\n");
        QTest::newRow("addresses and blanks") << "crash" << "signal" << stack << "crash" << "signal"
                                              << QStringLiteral("  ./vorlix(+0xFFFF)    [0x1]\n\nlibc.so.6(+0x3)  [0x2]") << true;
        QTest::newRow("letter case of the type") << "crash" << "std::terminate" << stack << "crash"
                                                 << "STD::Terminate" << stack << true;
        QTest::newRow("the kind") << "crash" << "signal" << stack << "hang" << "signal" << stack << false;
        QTest::newRow("another frame") << "crash" << "signal" << stack << "crash" << "signal"
                                       << QStringLiteral("./other(+0x1a2b) [0x1]") << false;
        // 13 frames that differ in the last one, index 12. The fingerprint uses the first 12
        // lines, so the change must not show.
        QStringList many;
        for (int i = 0; i < 13; ++i)
            many << QStringLiteral("frame %1").arg(i);
        QStringList changedLast = many;
        changedLast.last() = QStringLiteral("different");
        QTest::newRow("past 12 lines") << "crash" << "signal" << many.join('\n') << "crash" << "signal"
                                       << changedLast.join('\n') << true;
    }
    void fingerprint()
    {
        QFETCH(QString, kindA);
        QFETCH(QString, typeA);
        QFETCH(QString, stackA);
        QFETCH(QString, kindB);
        QFETCH(QString, typeB);
        QFETCH(QString, stackB);
        QFETCH(bool, same);
        const QString a = CrashCapture::fingerprintFor(kindA, typeA, stackA);
        QCOMPARE(a.size(), 40);
        QCOMPARE(a == CrashCapture::fingerprintFor(kindB, typeB, stackB), same);
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCrashCapture)
#include "tst_crashcapture.moc"
