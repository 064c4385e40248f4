/*
 * Tests how SystemPromptAssembler turns a user's message into the text of one turn, and the
 * reminder blocks that go with it. The pieces are tested singly: script detection for the language
 * lock, keyword detection for the task reminder, query wrapping and the timestamp. userTurnParts()
 * then builds a full turn and compares it with the same pieces joined by blank lines, so it relies
 * on the separate tests for their content. The local timestamp is compared with the output of the
 * date program, so that test needs the program and follows the machine's time zone.
 */
#include "agent/SystemPromptAssembler.h"

#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

namespace {

const QString kLatinLock = QStringLiteral("LANGUAGE LOCK — English (or Latin-script) user message.");
const QString kArabicLock = QStringLiteral("LANGUAGE LOCK — Persian/Arabic user message.");
const QString kBroad = QStringLiteral("Broad workspace/product analysis request detected.");
const QString kDebug = QStringLiteral("Debug-oriented request detected.");
const QString kImplementation = QStringLiteral("Implementation / fix request detected.");
const QString kLookup = QStringLiteral("Code lookup request detected.");
const QString kExplanation = QStringLiteral("Explanation / how-to request detected.");

const QString kOpen = QStringLiteral("<system_reminder>");
const QString kClose = QStringLiteral("</system_reminder>");

QString repeated(QChar c, int n) { return QString(n, c); }

const QChar kBeh(0x0628);

// The counts of 1 rule out nested blocks and two blocks glued together, which would also start and
// end with the right tags.
bool isReminderBlock(const QString &text)
{
    return text.startsWith(kOpen + QLatin1Char('\n')) && text.endsWith(QLatin1Char('\n') + kClose)
        && text.count(kOpen) == 1 && text.count(kClose) == 1;
}

// The line after "<system_reminder>".
QString headline(const QString &reminder)
{
    return reminder.section(QLatin1Char('\n'), 1, 1);
}

// Covers U+0600 to U+06FF only, narrower than the detection tested below, which also counts
// characters such as U+0750 and U+FB50. It is used on reminder text, to tell a Persian wording
// from an English one.
bool hasArabicLetters(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF)
            return true;
    return false;
}

// "+0330" from date(1) as the zone text of a turn timestamp.
QString zoneFromNumericOffset(const QString &z)
{
    // Works by position on a sign and four digits. toInt() drops the leading zero: "+0330" gives
    // "+", 3 and "30", so "UTC+3:30", while "-0500" has the minutes "00" and gives "UTC-5".
    const QString sign = z.left(1);
    const int hours = z.mid(1, 2).toInt();
    const QString minutes = z.mid(3, 2);
    if (minutes == QLatin1String("00"))
        return QStringLiteral("UTC%1%2").arg(sign).arg(hours);
    return QStringLiteral("UTC%1%2:%3").arg(sign).arg(hours).arg(minutes);
}

QString runDate(qint64 t, const QString &format)
{
    // LC_ALL=C keeps the day and month names English and the AM/PM mark present, whatever locale
    // the test runs under.
    const TestSupport::ProcessResult r = TestSupport::runProcess(
        QStringLiteral("date"), {QStringLiteral("-d"), QStringLiteral("@%1").arg(t), format}, {},
        10000, QString(), {{QStringLiteral("LC_ALL"), QStringLiteral("C")}});
    if (!r.started || r.timedOut || r.exitCode != 0)
        return QString();
    return QString::fromUtf8(r.out).trimmed();
}

} // namespace

class TestUserTurn : public QObject
{
    Q_OBJECT
private slots:
    void scriptClassification_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lock");
        const QString latin16 = repeated(QLatin1Char('a'), 16);
        // Eight Arabic letters among 24 are one third and still give the Arabic lock; two more
        // Latin letters make it 8 of 26 and tip it. The short rows show that a third isn't enough
        // by itself: 3 against 3 is already Latin.
        QTest::newRow("8 Arabic, 16 Latin")
            << repeated(kBeh, 8) + " " + latin16 << kArabicLock;
        QTest::newRow("8 Arabic, 18 Latin")
            << repeated(kBeh, 8) + " " + latin16 + "bb" << kLatinLock;
        QTest::newRow("3 Arabic, 2 Latin") << repeated(kBeh, 3) + " ab" << kArabicLock;
        QTest::newRow("3 Arabic, 3 Latin") << repeated(kBeh, 3) + " abc" << kLatinLock;
        // Only the 3 Arabic and 2 Latin letters count, the same balance as two rows above. If the
        // six accented letters counted as Latin, it would be 3 against 8.
        QTest::newRow("digits, punctuation and accents count for neither")
            << repeated(kBeh, 3) + QString::fromUtf16(u" ab 0123456789 .,;!? éééé ÀÖ") << kArabicLock;
        QTest::newRow("only digits, punctuation and accents")
            << QString::fromUtf16(u"42 é — ?") << QString();
        QTest::newRow("empty") << QString() << QString();
        // Eight characters taken from several Arabic blocks, many at an edge, stand against seven
        // Latin letters, so Arabic leads by just one.
        QTest::newRow("every Arabic block counts")
            << QString::fromUtf16(u"\u0600\u0750\u077F\u08A0\uFB50\uFDFF\uFE70\uFEFF abcdefg")
            << kArabicLock;
        // Five characters from outside those blocks against two Latin letters. If they counted,
        // Arabic would lead by more than in the 3 to 2 row, which gives the Arabic lock; the Latin
        // lock shows that they don't.
        QTest::newRow("next to the Arabic blocks")
            << QString::fromUtf16(u"\u0700\u0700\u0800\u0800\uFE00 ab") << kLatinLock;
        QTest::newRow("Persian sentence")
            << QString::fromUtf16(u"این تابع را توضیح بده") << kArabicLock;
        QTest::newRow("English sentence") << QStringLiteral("Explain this function") << kLatinLock;
    }
    void scriptClassification()
    {
        QFETCH(QString, text);
        QFETCH(QString, lock);
        const QString reminder = SystemPromptAssembler::userLanguageStyleReminder(text);
        QVERIFY(isReminderBlock(reminder));
        if (lock.isEmpty()) {
            // The mirror-style paragraph: one line, no lock headline.
            QVERIFY(!reminder.contains(QStringLiteral("LANGUAGE LOCK")));
            // Two line feeds mean an opening tag, one line of text and a closing tag.
            QCOMPARE(reminder.count(QLatin1Char('\n')), 2);
        } else {
            QCOMPARE(headline(reminder), lock);
        }
    }

    void userTurnParts_data()
    {
        // The kinds column names the expected parts in the order they must appear; a part missing
        // from the list must be missing from the turn too. The entry "persian" stands for the
        // second lock, after the query.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("kinds");
        const QString mode = QStringLiteral("\n<system_reminder>\nAsk mode.\n</system_reminder>\n");
        const QString context = QStringLiteral("  <user_info>\nOS Version: linux\n</user_info>\n");
        QTest::newRow("every part")
            << QStringLiteral("please fix the login") << context << mode
            << QStringList{"lock", "mode", "soft", "context", "timestamp", "query"};
        QTest::newRow("blank mode, no keyword, no context")
            << QStringLiteral("hello there") << QString() << QStringLiteral(" \n\t ")
            << QStringList{"lock", "timestamp", "query"};
        QTest::newRow("blank context") << QStringLiteral("hello there") << QStringLiteral("\n \n")
                                       << mode << QStringList{"lock", "mode", "timestamp", "query"};
        QTest::newRow("empty text") << QString() << QString() << QString()
                                    << QStringList{"lock", "timestamp", "query"};
        QTest::newRow("Arabic-script text")
            << QString::fromUtf16(u"لطفا این تابع را درست کن") << context << QString()
            << QStringList{"lock", "soft", "context", "timestamp", "query", "persian"};
        QTest::newRow("already wrapped")
            << QStringLiteral("<user_query>\nhi\n</user_query>") << QString() << QString()
            << QStringList{"lock", "timestamp", "query"};
    }
    void userTurnParts()
    {
        QFETCH(QString, text);
        QFETCH(QString, context);
        QFETCH(QString, mode);
        QFETCH(QStringList, kinds);
        const QString turn = SystemPromptAssembler::buildUserTurnContent(text, context, mode);
        // The turn is stamped with the current time, so only the form can be checked. The matched
        // text is captured and reused below, which lets the comparison of the whole turn stay
        // exact. Being static, the pattern is built once for the rows.
        static const QRegularExpression timestamp(QStringLiteral(
            "<timestamp>[A-Z][a-z]+day, [A-Z][a-z]{2} \\d{1,2}, \\d{4}, \\d{1,2}:\\d{2} (AM|PM) "
            "\\(UTC[+-]\\d{1,2}(:\\d{2})?\\)</timestamp>"));
        const QRegularExpressionMatch stamp = timestamp.match(turn);
        QVERIFY2(stamp.hasMatch(), qPrintable(turn));
        QStringList expected;
        for (const QString &kind : kinds) {
            if (kind == QLatin1String("lock"))
                expected << SystemPromptAssembler::userLanguageStyleReminder(text);
            else if (kind == QLatin1String("mode"))
                expected << mode.trimmed();
            else if (kind == QLatin1String("soft"))
                expected << SystemPromptAssembler::softTaskReminders(text).trimmed();
            else if (kind == QLatin1String("context"))
                expected << context.trimmed();
            else if (kind == QLatin1String("timestamp"))
                expected << stamp.captured(0);
            else if (kind == QLatin1String("query"))
                expected << SystemPromptAssembler::wrapUserQuery(text);
        }
        // Everything after the closing query tag is taken as the second lock. Its wording isn't
        // written out here; it has to be one block, contain Arabic letters, and differ from the
        // lock at the top. Adding it to the expected parts then also fixes its place at the very
        // end.
        if (kinds.last() == QLatin1String("persian")) {
            const QString lock = turn.section(QStringLiteral("</user_query>\n\n"), 1);
            QVERIFY(isReminderBlock(lock));
            QVERIFY(hasArabicLetters(lock));
            QVERIFY(lock != SystemPromptAssembler::userLanguageStyleReminder(text));
            expected << lock;
        }
        QCOMPARE(turn, expected.join(QStringLiteral("\n\n")));
    }
    void emptyTextEndsWithEmptyQuery()
    {
        // An empty message isn't left out: the query tags stand around an empty line, so the turn
        // keeps its usual ending.
        const QString turn = SystemPromptAssembler::buildUserTurnContent(QString(), QString(),
                                                                         QString());
        QVERIFY(turn.endsWith(QStringLiteral("\n\n<user_query>\n\n</user_query>")));
    }

    void wrapUserQuery_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("hi") << QStringLiteral("<user_query>\nhi\n</user_query>");
        QTest::newRow("empty") << QString() << QStringLiteral("<user_query>\n\n</user_query>");
        // Wrapping is skipped when the opening tag occurs later in the text, not just at the
        // start, so a message that is passed through twice doesn't get nested tags. The match is
        // case-sensitive, and a closing tag alone doesn't count.
        QTest::newRow("already wrapped") << QStringLiteral("x <user_query>\nhi\n</user_query>")
                                         << QStringLiteral("x <user_query>\nhi\n</user_query>");
        QTest::newRow("tag in other case is wrapped")
            << QStringLiteral("<USER_QUERY>") << QStringLiteral("<user_query>\n<USER_QUERY>\n</user_query>");
        QTest::newRow("closing tag alone is wrapped")
            << QStringLiteral("</user_query>") << QStringLiteral("<user_query>\n</user_query>\n</user_query>");
    }
    void wrapUserQuery()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(SystemPromptAssembler::wrapUserQuery(text), expected);
    }

    void softTaskReminders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // When several kinds match, one wins and a single block is returned: debug comes before
        // implementation, and broad analysis before implementation and explanation.
        QTest::newRow("debug wins over fix and bug")
            << QStringLiteral("Debug this crash, fix the bug") << kDebug;
        // What follows "fix" matters and what comes before it doesn't: "fixing" is no match, while
        // "prefix here" in the next row is one.
        QTest::newRow("fixing is not fix") << QStringLiteral("fixing") << QString();
        QTest::newRow("inside a longer word") << QStringLiteral("use a prefix here") << kImplementation;
        QTest::newRow("Persian whole-project review naming a fix")
            << QString::fromUtf16(u"کل پروژه را بررسی کن و این باگ را رفع کن") << kBroad;
        QTest::newRow("no keyword") << QStringLiteral("hello there") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("broad wins over explanation")
            << QStringLiteral("Explain the Architecture") << kBroad;
        QTest::newRow("lookup") << QStringLiteral("Where is the config loaded?") << kLookup;
        QTest::newRow("upper-case explanation") << QStringLiteral("EXPLAIN this") << kExplanation;
        QTest::newRow("Persian lookup") << QString::fromUtf16(u"تابع ورود کجاست") << kLookup;
        QTest::newRow("Persian explanation") << QString::fromUtf16(u"این چیست") << kExplanation;
        // "hang" starts a word; "change" does not hide it and is not hidden by it.
        QTest::newRow("change is not hang") << QStringLiteral("change the button colour")
                                            << kImplementation;
        QTest::newRow("hangs") << QStringLiteral("the build hangs") << kDebug;
        QTest::newRow("Hang at the start") << QStringLiteral("Hang on startup") << kDebug;
        QTest::newRow("hang after a change") << QStringLiteral("changes hang the UI") << kDebug;
        QTest::newRow("hang after punctuation") << QStringLiteral("UI (hanging)") << kDebug;
        QTest::newRow("Persian error, with a space")
            << QString::fromUtf16(u"برنامه خطا میده") << kDebug;
        // U+200C is a zero-width non-joiner, often typed inside Persian verbs. The two spellings
        // are different strings, so the detection has to accept both.
        QTest::newRow("Persian error, with a non-joiner")
            << QString::fromUtf16(u"برنامه خطا می\u200Cده") << kDebug;
    }
    void softTaskReminders()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString reminder = SystemPromptAssembler::softTaskReminders(text);
        // No match gives an empty string and not an empty block. The return ends this row before
        // the block checks, which an empty string would fail.
        if (expected.isEmpty()) {
            QCOMPARE(reminder, QString());
            return;
        }
        QVERIFY(isReminderBlock(reminder));
        QCOMPARE(headline(reminder), expected);
    }

    void timestampInZone_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("expected");
        const QDate day(2026, 12, 14);
        const QTime afternoon(16, 5);
        QTest::newRow("Tehran")
            << QDateTime(day, afternoon, QTimeZone("Asia/Tehran"))
            << QStringLiteral("Monday, Dec 14, 2026, 4:05 PM (UTC+3:30)");
        QTest::newRow("Kathmandu")
            << QDateTime(day, afternoon, QTimeZone("Asia/Kathmandu"))
            << QStringLiteral("Monday, Dec 14, 2026, 4:05 PM (UTC+5:45)");
        QTest::newRow("St Johns")
            << QDateTime(day, afternoon, QTimeZone("America/St_Johns"))
            << QStringLiteral("Monday, Dec 14, 2026, 4:05 PM (UTC-3:30)");
        QTest::newRow("fixed minus five hours")
            << QDateTime(day, QTime(9, 30), QTimeZone(-5 * 3600))
            << QStringLiteral("Monday, Dec 14, 2026, 9:30 AM (UTC-5)");
        // The offset of 32700 seconds is 9 hours and 5 minutes: the hour has no leading zero, the
        // minutes keep theirs. Whole hours show no minutes, as in the row above.
        QTest::newRow("fixed plus nine hours five")
            << QDateTime(day, afternoon, QTimeZone(9 * 3600 + 5 * 60))
            << QStringLiteral("Monday, Dec 14, 2026, 4:05 PM (UTC+9:05)");
        // Hour 0 is written as 12 AM, and hour 12 in the next row as 12 PM. UTC itself gets an
        // explicit +0.
        QTest::newRow("UTC after midnight")
            << QDateTime(QDate(2026, 3, 1), QTime(0, 7), QTimeZone::utc())
            << QStringLiteral("Sunday, Mar 1, 2026, 12:07 AM (UTC+0)");
        QTest::newRow("noon")
            << QDateTime(day, QTime(12, 0), QTimeZone::utc())
            << QStringLiteral("Monday, Dec 14, 2026, 12:00 PM (UTC+0)");
    }
    void timestampInZone()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, expected);
        // A zone name the system doesn't know gives an invalid QDateTime; this reports it as such
        // instead of as a wrong timestamp.
        QVERIFY(when.isValid());
        QCOMPARE(SystemPromptAssembler::formatTurnTimestamp(when), expected);
    }

    // The local form against date(1) for the same second, in whatever TZ this run has.
    void timestampMatchesDate_data()
    {
        QTest::addColumn<qint64>("seconds");
        // December and July are half a year apart, so a zone with daylight saving is tested at
        // both offsets. Zero seconds must count as a real time.
        QTest::newRow("December afternoon") << qint64(1797253500);
        QTest::newRow("July noon") << qint64(1782907200);
        QTest::newRow("end of March night") << qint64(1774836000);
        QTest::newRow("epoch") << qint64(0);
    }
    void timestampMatchesDate()
    {
        QFETCH(qint64, seconds);
        // The dash in %-d and %-I drops the padding, to match a day such as "1" and an hour such
        // as "4" in the timestamp. It is a GNU extension of date.
        const QString local = runDate(seconds, QStringLiteral("+%A, %b %-d, %Y, %-I:%M %p"));
        const QString offset = runDate(seconds, QStringLiteral("+%z"));
        QVERIFY(!local.isEmpty());
        QCOMPARE(offset.size(), 5);
        QCOMPARE(SystemPromptAssembler::formatTurnTimestamp(QDateTime::fromSecsSinceEpoch(seconds)),
                 QStringLiteral("%1 (%2)").arg(local, zoneFromNumericOffset(offset)));
    }

    void incrementalThinking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("persian");
        QTest::newRow("English") << QStringLiteral("fix the login") << 3 << false;
        QTest::newRow("empty text") << QString() << 1 << false;
        QTest::newRow("Persian") << QString::fromUtf16(u"ورود را درست کن") << 12 << true;
    }
    void incrementalThinking()
    {
        QFETCH(QString, text);
        QFETCH(int, step);
        QFETCH(bool, persian);
        const QString reminder = SystemPromptAssembler::incrementalThinkingReminder(text, step);
        QVERIFY(isReminderBlock(reminder));
        const QStringList lines = reminder.split(QLatin1Char('\n'));
        QCOMPARE(lines.at(1), QStringLiteral("<!-- vorlix-incremental-thinking -->"));
        QCOMPARE(lines.at(1), SystemPromptAssembler::incrementalThinkingMarker());
        QVERIFY(!reminder.contains(QStringLiteral("%1")));
        QVERIFY(!reminder.contains(QStringLiteral("%2")));
        const QString stepText = QStringLiteral("(step %1)").arg(step);
        // The Persian wording isn't spelled out; its line needs the same step text in Western
        // digits and at least one Arabic letter.
        if (persian) {
            QVERIFY(lines.at(2).contains(stepText));
            QVERIFY(hasArabicLetters(lines.at(2)));
        } else {
            QCOMPARE(lines.at(2), QStringLiteral("Continue this turn (step %1) — delta thinking "
                                                 "(technical rule).").arg(step));
        }
        // The engine finds and strips earlier reminders by the marker.
        const QStringList messages{text, reminder, QStringLiteral("tool result")};
        QStringList found;
        for (const QString &m : messages)
            if (m.contains(SystemPromptAssembler::incrementalThinkingMarker()))
                found << m;
        // Exactly one hit: neither the user's text nor the tool result may look like a reminder,
        // or stripping by marker would remove it.
        QCOMPARE(found, QStringList{reminder});
    }

    void taskSettledSummary()
    {
        QCOMPARE(SystemPromptAssembler::taskSettledSummaryReminder(),
                 QStringLiteral(
                     "<system_reminder>\nA Task/subagent tool result just arrived.\n- You MUST "
                     "write a user-visible assistant message summarizing the findings for the "
                     "user (concrete paths, conclusions, and next steps when relevant).\n- Do not "
                     "assume the user already read the nested subagent transcript.\n- Do not end "
                     "this turn with an empty response or tool calls only.\n- Prefer synthesizing "
                     "the child's final_text / conversation_steps over re-running the same "
                     "exploration unless evidence is missing.\n</system_reminder>"));
    }

    void noReminderHoldsUserQueryTag()
    {
        // Enough Arabic script to bring out the second lock, whose text is checked at the end. The
        // turn itself must hold the query tags, so only the part after them can be tested.
        const QString persianText = QString::fromUtf16(u"کل پروژه را بررسی کن");
        QStringList texts;
        for (const QString &t : {QStringLiteral("fix it"), persianText, QString()}) {
            texts << SystemPromptAssembler::userLanguageStyleReminder(t)
                  << SystemPromptAssembler::incrementalThinkingReminder(t, 2);
        }
        for (const QString &t :
             {QStringLiteral("review this"), QStringLiteral("debug"), QStringLiteral("refactor"),
              QStringLiteral("grep "), QStringLiteral("why ")})
            texts << SystemPromptAssembler::softTaskReminders(t);
        texts << SystemPromptAssembler::taskSettledSummaryReminder();
        // The Persian lock that follows the query.
        texts << SystemPromptAssembler::buildUserTurnContent(persianText, QString(), QString())
                     .section(QStringLiteral("</user_query>\n\n"), 1);
        for (const QString &text : texts) {
            // An empty text would pass the two checks below without testing anything, so each
            // keyword above has to trigger a reminder.
            QVERIFY(!text.isEmpty());
            QVERIFY2(!text.contains(QStringLiteral("<user_query>")), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("</user_query>")), qPrintable(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestUserTurn)
#include "tst_userturn.moc"
