// A terminal session over the in-memory backend: states, pending input, the output log and
// its paging, line tracking, local echo, titles and the two JSON forms.
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// Records every write and resize the session makes, in order.
class RecordingPty : public MemoryPtyBackend
{
public:
    using MemoryPtyBackend::MemoryPtyBackend;
    // The call is logged before the base class runs, so a write that the base refuses would still
    // show up in calls. Bytes are decoded as UTF-8 to let tests compare them as text.
    bool write(const QByteArray &bytes, QString *error = nullptr) override
    {
        calls << QStringLiteral("write:") + QString::fromUtf8(bytes);
        return MemoryPtyBackend::write(bytes, error);
    }
    // Logged as columns then rows, so 90 columns by 30 rows becomes "resize:90x30".
    void resize(int cols, int rows) override
    {
        calls << QStringLiteral("resize:%1x%2").arg(cols).arg(rows);
        MemoryPtyBackend::resize(cols, rows);
    }
    // Writes and resizes share one list, which is what lets a test check their order relative to
    // one another. Tests that care about a later step clear it after start(), because starting may
    // itself add entries.
    QStringList calls;
};

// Sorting makes the comparison independent of the object's own key order, so the expected lists in
// jsonForms must be written in sorted order too.
QStringList sortedKeys(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

} // namespace

// Each test builds its own session around a backend it keeps a raw pointer to. The session goes
// through its public calls while the backend pointer plays the shell: feed() is output, finish()
// is exit, and the recorded calls are what the shell received. A slot with a _data partner runs
// once per row of that table.
class TestTerminalSession : public QObject
{
    Q_OBJECT

private slots:
    void newSessionIsExited();
    void pendingInputBeforeResize();
    void sizesAreTheScreens_data();
    void sizesAreTheScreens();
    void logDropsOldest();
    void outputSince_data();
    void outputSince();
    void outputAfterRestart();
    void outputTextAsItsDocument_data();
    void outputTextAsItsDocument();
    void lineTracking_data();
    void lineTracking();
    void refusedWriteStillTracks();
    void pipeShellEchoes();
    void titles();
    void jsonForms();
    void failedStart();
    void answersQuestions_data();
    void answersQuestions();
    void answersOnlyWhatTheProgramAsked();
};

void TestTerminalSession::newSessionIsExited()
{
    auto *pty = new MemoryPtyBackend;
    // The requested 5 by 2 is under the smallest screen, so the session reads back 20 by 8 even
    // before it is started.
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("Terminal"), 5, 2, pty);
    QCOMPARE(s.state(), TerminalSession::Exited);
    QCOMPARE(s.exitCode(), 0);
    QCOMPARE(s.cols(), 20);
    QCOMPARE(s.rows(), 8);
    // The session becomes the backend's parent and deletes it with itself. That is why no test
    // here deletes a backend, and why the raw pointer must not be used after the session is gone.
    QCOMPARE(pty->parent(), &s);
    s.start();
    QCOMPARE(s.state(), TerminalSession::Running);
    QCOMPARE(s.program(), QStringLiteral("memory-sh"));
    // The spy is attached after the first start, so it counts just the second one: starting a
    // running session must not announce a state change.
    QSignalSpy state(&s, &TerminalSession::stateChanged);
    s.start();
    QCOMPARE(state.size(), 0);
}

void TestTerminalSession::pendingInputBeforeResize()
{
    auto *pty = new RecordingPty;
    // This has to come before start(). By default the memory backend finishes starting inside
    // start(), the session would already be Running, and nothing would be held back as pending.
    pty->setCompleteAtOnce(false);
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 90, 30, pty);
    s.start();
    QCOMPARE(s.state(), TerminalSession::Starting);
    QVERIFY(s.write("echo hi\n"));
    QVERIFY(s.write("pwd\n"));
    // Both writes were accepted, yet nothing may reach the shell while the session is still
    // Starting.
    QVERIFY(pty->writtenInput().isEmpty());
    pty->completeStart();
    // The two held writes arrive joined as one, in typing order, and the size follows them.
    // Sending them separately, or resizing first, would change this list and fail.
    QCOMPARE(pty->calls, (QStringList{QStringLiteral("write:echo hi\npwd\n"), QStringLiteral("resize:90x30")}));
    QCOMPARE(pty->writtenInput(), QByteArray("echo hi\npwd\n"));
}

// Columns and rows are limited independently: "wide only" cuts the columns and leaves 30 rows
// alone, "tall only" does the reverse.
void TestTerminalSession::sizesAreTheScreens_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("wantCols");
    QTest::addColumn<int>("wantRows");
    QTest::newRow("1000x500") << 1000 << 500 << VtScreen::MaxCols << VtScreen::MaxRows;
    QTest::newRow("wide only") << 1000 << 30 << VtScreen::MaxCols << 30;
    QTest::newRow("tall only") << 100 << 500 << 100 << VtScreen::MaxRows;
    QTest::newRow("too small") << 1 << 1 << VtScreen::MinCols << VtScreen::MinRows;
    QTest::newRow("inside") << 132 << 50 << 132 << 50;
}

// The shell is told the size the screen holds, when it starts and when it is resized.
void TestTerminalSession::sizesAreTheScreens()
{
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, wantCols);
    QFETCH(int, wantRows);
    const QString want = QStringLiteral("resize:%1x%2").arg(wantCols).arg(wantRows);

    auto *pty = new RecordingPty;
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 90, 30, pty);
    s.start();
    // Drops what starting recorded, so the next comparison sees just the explicit resize.
    pty->calls.clear();
    s.resize(cols, rows);
    QCOMPARE(pty->calls, QStringList{want});
    QCOMPARE(pty->cols(), wantCols);
    QCOMPARE(pty->rows(), wantRows);
    QCOMPARE(s.cols(), s.screen().cols());
    QCOMPARE(s.rows(), s.screen().rows());
    QCOMPARE(s.cols(), wantCols);
    QCOMPARE(s.rows(), wantRows);
    QCOMPARE(s.toJson().value(QStringLiteral("cols")).toInt(), wantCols);
    // The same request again tells the shell nothing new.
    s.resize(cols, rows);
    // In the rows that hit a limit, the request still differs from the size held. A session that
    // compared the raw request with its own columns and rows would send a second resize here, so
    // the comparison has to use the limited size.
    QCOMPARE(pty->calls.size(), 1);

    // The same sizes now go in through the constructor, so the limits are also checked on the path
    // where start() passes the size on.
    auto *fresh = new RecordingPty;
    TerminalSession made(QStringLiteral("term-2"), QStringLiteral("/tmp"), QStringLiteral("T"), cols, rows, fresh);
    made.start();
    QCOMPARE(fresh->cols(), wantCols);
    QCOMPARE(fresh->rows(), wantRows);
    QCOMPARE(made.screen().cols(), wantCols);
    QCOMPARE(made.screen().rows(), wantRows);
}

void TestTerminalSession::logDropsOldest()
{
    auto *pty = new MemoryPtyBackend;
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pty);
    s.start();
    // Counting from 1 makes the text of a chunk equal to its sequence number. With 401 chunks fed
    // and just <1> gone, the log keeps 400.
    for (int i = 1; i <= 401; ++i)
        pty->feed(QStringLiteral("<%1>").arg(i));
    const QJsonObject all = s.outputSince(0);
    QVERIFY(all.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("<2><3>")));
    QVERIFY(all.value(QStringLiteral("text")).toString().endsWith(QStringLiteral("<401>")));
    // The number is that of the newest chunk, not how many are kept: 401 here, although 400
    // remain. Dropping old chunks does not renumber the rest.
    QCOMPARE(all.value(QStringLiteral("seq")).toInteger(), 401);
}

void TestTerminalSession::outputSince_data()
{
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seq");
    QTest::newRow("zero") << 0 << "abc" << 3;
    // A reader passes the last number it has seen and gets the chunks after it: after 1, chunks 2
    // and 3 give "bc".
    QTest::newRow("below newest") << 1 << "bc" << 3;
    QTest::newRow("at newest") << 3 << "" << 3;
    // A number past the newest chunk comes back unchanged, 9 rather than 3, with no text.
    QTest::newRow("above newest") << 9 << "" << 9;
}

void TestTerminalSession::outputSince()
{
    QFETCH(int, after);
    QFETCH(QString, text);
    QFETCH(int, seq);
    auto *pty = new MemoryPtyBackend;
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pty);
    s.start();
    pty->feed(QStringLiteral("a"));
    pty->feed(QStringLiteral("b"));
    pty->feed(QStringLiteral("c"));
    const QJsonObject out = s.outputSince(quint64(after));
    QCOMPARE(out.value(QStringLiteral("text")).toString(), text);
    QCOMPARE(out.value(QStringLiteral("seq")).toInteger(), seq);
}

void TestTerminalSession::outputTextAsItsDocument_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<bool>("exited");
    QTest::addColumn<bool>("splitPairs");
    QTest::addColumn<QList<int>>("afters");
    QTest::newRow("running") << 6 << false << true << QList<int>{0, 1, 5, 6, 7, 1000};
    // With 400 chunks kept, 51 to 450 remain. Reading after 49 or 50 therefore starts at the
    // oldest kept chunk, while 51 skips it and starts at chunk 52, whose first character is the
    // second half of a pair with its first half left out.
    QTest::newRow("log past its limit") << 450 << false << true << QList<int>{0, 49, 50, 51, 300, 450};
    QTest::newRow("exited with an error") << 4 << true << true << QList<int>{0, 2, 4};
    // The list goes back to 0 and 3 after 449, so an answer that depended on the previous read
    // would show up as a difference.
    QTest::newRow("no split pairs") << 450 << false << false << QList<int>{0, 3, 449, 0, 3};
}

// The output answer written from the chunks is the compact text of outputSince's object,
// a surrogate pair split over two chunks and text that needs escapes included.
void TestTerminalSession::outputTextAsItsDocument()
{
    QFETCH(int, chunks);
    QFETCH(bool, exited);
    QFETCH(bool, splitPairs);
    QFETCH(QList<int>, afters);
    auto *pty = new MemoryPtyBackend;
    // The id holds quotes so that it needs escaping as well as the output text.
    TerminalSession s(QStringLiteral("term-\"7\""), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pty);
    s.start();
    // Chunk 3 ends in a first half and chunk 4 opens with the second. Chunk 1 has no predecessor
    // to complete, hence the i > 1 test, and carries a whole pair instead. In the 6 and 450 chunk
    // runs the log itself ends on an unfinished pair.
    for (int i = 1; i <= chunks; ++i) {
        QString chunk = QStringLiteral("step %1 \"ok\"\r\n\u001b[1m\u00e9\\").arg(i);
        // Every third chunk ends in the first half of a pair the next one completes.
        if (splitPairs && i % 3 == 0)
            chunk += QChar(0xd83d);
        else if (splitPairs && i % 3 == 1 && i > 1)
            chunk.prepend(QChar(0xde00));
        else
            chunk += QStringLiteral("\U0001F600");
        pty->feed(chunk);
    }
    if (exited)
        pty->finish(3, QStringLiteral("shell \"gone\""));
    for (int after : afters) {
        // This compares whole texts, so key order, escapes and the treatment of lone halves must
        // all match what QJsonDocument writes, not merely parse to the same object.
        QCOMPARE(s.outputJsonSince(quint64(after)),
                 QJsonDocument(s.outputSince(quint64(after))).toJson(QJsonDocument::Compact));
    }
}

void TestTerminalSession::outputAfterRestart()
{
    auto *pty = new MemoryPtyBackend;
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pty);
    s.start();
    for (int i = 0; i < 5; ++i)
        pty->feed(QStringLiteral("old"));
    // Restarting empties the log and starts the numbering again, so the next chunk is number 1,
    // not 6.
    s.restart();
    QCOMPARE(s.state(), TerminalSession::Running);
    pty->feed(QStringLiteral("new1"));
    QCOMPARE(s.outputSince(0).value(QStringLiteral("text")).toString(), QStringLiteral("new1"));
    QCOMPARE(s.outputSince(0).value(QStringLiteral("seq")).toInteger(), 1);
    // A reader still holding the old run's number sees nothing until the log passes it.
    QCOMPARE(s.outputSince(5).value(QStringLiteral("text")).toString(), QString());
    for (int i = 2; i <= 6; ++i)
        pty->feed(QStringLiteral("new%1").arg(i));
    // The new run's sixth chunk is the first one numbered above 5, so a reader that kept the old
    // number gets "new6" and not the five before it.
    QCOMPARE(s.outputSince(5).value(QStringLiteral("text")).toString(), QStringLiteral("new6"));
}

void TestTerminalSession::lineTracking_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("commands");
    // Both 0x08 and 0x7f remove one character, and the line is kept across writes: "abc" loses two
    // to become "a", then "d" makes "ad", submitted by the carriage return.
    QTest::newRow("backspaces") << QList<QByteArray>{"abc", "\x08\x7f", "d", "\r"} << QStringList{"ad"};
    QTest::newRow("blanks only") << QList<QByteArray>{"   ", "\n"} << QStringList{};
    // The escape byte alone is dropped. The "[A" after it stays in the tracked line as ordinary
    // text.
    QTest::newRow("escapes ignored") << QList<QByteArray>{"\x1b[Als", "\n"} << QStringList{"[Als"};
    // Either a line feed or a carriage return ends a line, and blanks around the command are
    // trimmed.
    QTest::newRow("two lines in one write") << QList<QByteArray>{" one \ntwo\r"} << QStringList{"one", "two"};
}

void TestTerminalSession::lineTracking()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, commands);
    auto *pty = new MemoryPtyBackend;
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pty);
    s.start();
    QStringList seen;
    connect(&s, &TerminalSession::commandSubmitted, this, [&](const QString &c) { seen << c; });
    for (const QByteArray &w : writes)
        QVERIFY(s.write(w));
    QCOMPARE(seen, commands);
}

void TestTerminalSession::refusedWriteStillTracks()
{
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24,
                      new MemoryPtyBackend);
    QSignalSpy commands(&s, &TerminalSession::commandSubmitted);
    QString error;
    // The session was never started, so the write fails with a message, but its line is still
    // tracked and announced. commandSubmitted therefore does not prove that the shell received the
    // command.
    QVERIFY(!s.write("make\n", &error));
    QCOMPARE(error, QStringLiteral("Terminal is not running."));
    QCOMPARE(commands.size(), 1);
    QCOMPARE(s.lastCommand(), QStringLiteral("make"));
}

namespace {

// Differs from the memory backend in a single answer, which is enough to switch the session to
// echoing typed text itself.
class PipePty : public MemoryPtyBackend
{
public:
    bool usingConPty() const override { return false; }
};

// A backend whose far end answers the program itself, as a host's terminal does.
class AnsweringPty : public RecordingPty
{
public:
    // Built on RecordingPty so that a test can show the session wrote no answer of its own.
    bool answersQueries() const override { return true; }
};

} // namespace

void TestTerminalSession::pipeShellEchoes()
{
    auto *pty = new PipePty;
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pty);
    s.start();
    QVERIFY(!s.conpty());
    QVERIFY(s.write("whoami"));
    // Nothing was fed as output, and the second session below makes the same write without the
    // text appearing, so here it comes from the session's local echo.
    QVERIFY(s.snapshotText().contains(QStringLiteral("whoami")));

    // The plain memory backend reports ConPTY, where the shell's side is expected to echo. Echoing
    // locally too would show typed text twice.
    auto *conpty = new MemoryPtyBackend;
    TerminalSession t(QStringLiteral("term-2"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, conpty);
    t.start();
    QVERIFY(t.write("whoami"));
    QVERIFY(!t.snapshotText().contains(QStringLiteral("whoami")));
}

void TestTerminalSession::titles()
{
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("Terminal"), 80, 24,
                      new MemoryPtyBackend);
    QSignalSpy changed(&s, &TerminalSession::titleChanged);
    s.setTitle(QStringLiteral("   "));
    QCOMPARE(changed.size(), 0);
    // The title is trimmed before it is compared, so " build " is stored as "build" and the second
    // call changes nothing: one signal for the two calls.
    s.setTitle(QStringLiteral(" build "));
    s.setTitle(QStringLiteral("build"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(s.title(), QStringLiteral("build"));
}

void TestTerminalSession::jsonForms()
{
    TerminalSession s(QStringLiteral("term-7"), QStringLiteral("/tmp/w"), QStringLiteral("Terminal"), 100, 40,
                      new MemoryPtyBackend);
    s.start();
    const QJsonObject json = s.toJson();
    // The exact key set is checked, so adding, renaming or removing a field fails here and the
    // list must be updated with it.
    QCOMPARE(sortedKeys(json), (QStringList{"cols", "conpty", "created_at", "cwd", "error", "exit_code", "id",
                                             "program", "rows", "state", "title"}));
    // With no error the key is still present and holds null, not an empty string; failedStart
    // shows the same key carrying text.
    QVERIFY(json.value(QStringLiteral("error")).isNull());
    QCOMPARE(json.value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    QCOMPARE(json.value(QStringLiteral("cwd")).toString(), QStringLiteral("/tmp/w"));
    QCOMPARE(json.value(QStringLiteral("cols")).toInt(), 100);
    const QDateTime created = QDateTime::fromString(json.value(QStringLiteral("created_at")).toString(),
                                                    Qt::ISODateWithMs);
    QVERIFY(created.isValid());
    // A time written without a zone suffix would parse as local time and fail this check.
    QCOMPARE(created.timeSpec(), Qt::UTC);

    const QJsonObject out = s.outputSince(0);
    // The output form carries the state, exit code and error beside the text, so one that polls
    // for output can also see the session end without asking for the full form.
    QCOMPARE(sortedKeys(out), (QStringList{"conpty", "error", "exit_code", "id", "seq", "state", "text"}));
    QVERIFY(out.value(QStringLiteral("error")).isNull());
    QVERIFY(out.value(QStringLiteral("conpty")).toBool());
}

void TestTerminalSession::failedStart()
{
    // A directory made of blanks counts as missing, so start() gives up before the session leaves
    // Exited.
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("  "), QStringLiteral("T"), 80, 24,
                      new MemoryPtyBackend);
    QSignalSpy state(&s, &TerminalSession::stateChanged);
    s.start();
    // The state is Exited before and after, so stateChanged does not report this failure. It shows
    // in the exit code, the error text and the screen.
    QCOMPARE(state.size(), 0);
    QCOMPARE(s.state(), TerminalSession::Exited);
    QCOMPARE(s.exitCode(), 1);
    QCOMPARE(s.errorText(), QStringLiteral("Working directory is required."));
    QVERIFY(s.snapshotText().contains(QStringLiteral("Working directory is required.")));
    QCOMPARE(s.toJson().value(QStringLiteral("error")).toString(), QStringLiteral("Working directory is required."));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file; slots defined further down still
// run, since moc works from the declaration.
QTEST_GUILESS_MAIN(TestTerminalSession)
#include "tst_terminalsession.moc"

void TestTerminalSession::answersQuestions_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("answer");
    QTest::newRow("primary attributes: a VT220-class terminal with colour")
        << "\x1b[c" << "\x1b[?62;22c";
    QTest::newRow("primary attributes with 0") << "\x1b[0c" << "\x1b[?62;22c";
    QTest::newRow("secondary attributes") << "\x1b[>c" << "\x1b[>1;10;0c";
    QTest::newRow("status: ready") << "\x1b[5n" << "\x1b[0n";
    // Positions count from 1, row first: the cursor is moved to row 7, column 12 and the answer
    // repeats those numbers.
    QTest::newRow("cursor position") << "\x1b[7;12H\x1b[6n" << "\x1b[7;12R";
    // After "ab" the cursor stands in column 3 of row 1, giving 1;3. Both answers must leave in a
    // single write, in the order asked.
    QTest::newRow("every question of a chunk, in order, in one write")
        << "ab\x1b[6n\x1b[5n" << "\x1b[1;3R\x1b[0n";
}

void TestTerminalSession::answersQuestions()
{
    QFETCH(QString, output);
    QFETCH(QString, answer);
    auto *pty = new RecordingPty;
    TerminalSession s(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pty);
    s.start();
    pty->calls.clear();
    pty->feed(output);
    // Comparing the whole list also rules out a second write or a stray resize.
    QCOMPARE(pty->calls, QStringList{QStringLiteral("write:") + answer});
    // Answers are not the user's typing.
    QVERIFY(s.lastCommand().isEmpty());
}

void TestTerminalSession::answersOnlyWhatTheProgramAsked()
{
    // Typed text a pipe shell shows is not the program's question.
    auto *pipe = new PipePty;
    TerminalSession piped(QStringLiteral("term-1"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, pipe);
    piped.start();
    QVERIFY(piped.write("printf '\x1b[5n'"));
    // The local echo puts the typed status question on the screen. Had the session answered it,
    // the reply would follow the typed bytes here as input the user never entered.
    QCOMPARE(pipe->writtenInput(), QByteArray("printf '\x1b[5n'"));

    // A host's terminal answers for itself.
    auto *remote = new AnsweringPty;
    TerminalSession far(QStringLiteral("term-2"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, remote);
    far.start();
    remote->calls.clear();
    remote->feed(QStringLiteral("\x1b[c\x1b[6n"));
    QCOMPARE(remote->calls, QStringList());

    // A program that has ended is answered nothing; a start failure's text asks nothing.
    auto *ended = new RecordingPty;
    TerminalSession gone(QStringLiteral("term-3"), QStringLiteral("/tmp"), QStringLiteral("T"), 80, 24, ended);
    gone.start();
    ended->finish(0, QString());
    ended->calls.clear();
    // The backend can still deliver output after finish(), so the session has to check that the
    // program is running before it replies.
    ended->feed(QStringLiteral("\x1b[5n"));
    QCOMPARE(ended->calls, QStringList());
    // The question must not stay queued in the screen either, where a later take would still find
    // it.
    QVERIFY(gone.screen().takeQueries().isEmpty());
}
