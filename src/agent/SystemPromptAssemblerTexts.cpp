// The fixed texts of the system message and the user turn. Reminder texts never hold
// the opening "user_query" tag itself: the history code finds the user's own message by
// that tag, and a reminder carrying it would pass for one.
#include "agent/SystemPromptAssembler.h"

#include "agent/SystemPromptHarness.h"
#include "model/ModelMessageMarkers.h"

#include <QLocale>

#include <array>
#include <cstdlib>

namespace {

// Builds the system message and the user turn from fixed templates, choosing among them by two
// independent looks at the user's text. A count of Arabic against Latin letters picks the language
// texts, and a keyword table picks the task reminder. buildUserTurnContent runs both and joins the
// results with the caller's context and a timestamp, while incrementalThinkingReminder repeats the
// letter count for later steps, so passing the same text keeps the language choice the same. No
// member of the object is read here; the results depend on the arguments, the harness texts and,
// for the timestamp, the clock.
enum class ProseScript { Latin = 0, Arabic = 1, Other = 2 };

// Tests whole Unicode blocks, not letters alone, so Arabic punctuation and Persian digits (U+06F0
// to U+06F9) count as Arabic too. The zero-width non-joiner U+200C lies outside the ranges and
// counts for neither script.
bool isArabicScriptUnit(char16_t u)
{
    return (u >= 0x0600 && u <= 0x06FF) || (u >= 0x0750 && u <= 0x077F)
        || (u >= 0x08A0 && u <= 0x08FF) || (u >= 0xFB50 && u <= 0xFDFF)
        || (u >= 0xFE70 && u <= 0xFEFF);
}

// Compares two counts and ignores what belongs to neither: blanks, ASCII digits, accented Latin
// letters, Cyrillic and so on. A Cyrillic sentence with one ASCII word in it is therefore Latin,
// not Other.
ProseScript classifyUserProseScript(const QString &text)
{
    int arabic = 0;
    int latin = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isArabicScriptUnit(u))
            ++arabic;
        else if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))
            ++latin;
    }
    // Covers empty text as well as text such as "123" or pure Cyrillic. Without this exit the
    // final comparison, 0 > 0, would call them Latin.
    if (arabic == 0 && latin == 0)
        return ProseScript::Other;
    // Long Persian texts often quote code, paths and identifiers: half as many Arabic
    // letters as Latin ones still means the user writes Persian.
    if (arabic > 7)
        return arabic >= latin / 2 ? ProseScript::Arabic : ProseScript::Latin;
    // With seven or fewer Arabic units a strict majority is needed and a tie is Latin: 3 against 3
    // gives Latin. Above seven the halved count rules, with integer division: 8 Arabic against 17
    // Latin is Arabic (17 / 2 is 8), against 18 it is Latin.
    return arabic > latin ? ProseScript::Arabic : ProseScript::Latin;
}

// Links a keyword row to its text in taskReminder. The priority between classes comes from the row
// order in taskKeywordTable, not from the order of the names here.
enum class TaskClass { BroadAnalysis, Debug, Implementation, CodeLookup, Explanation };

// One hit in one of the three lists is enough for the row to match. The table fills the rows by
// position, so the order of the fields must stay in step with the braces there.
struct TaskKeywords
{
    TaskClass taskClass;
    // Entries must be lower case, since an upper-case letter would never be found in the lowered
    // text. They match inside words too; a trailing blank, as in "fix ", keeps a word like
    // "fixture" from matching.
    QStringList english;  // searched in the lower-cased text
    QStringList persian;  // searched in the text as written
    // English keywords that must start a word, so "hang" does not fire inside "change".
    QStringList englishAtWordStart;
};

// Tried in this order; the first class with a matching keyword wins.
const std::array<TaskKeywords, 5> &taskKeywordTable()
{
    // Row order settles texts that fit several classes: "debug this error" is Debug although
    // "error" stands in the Implementation row, and "explain the architecture" is BroadAnalysis,
    // not Explanation. A new class needs a row at the right rank, a larger array size and a case
    // in taskReminder.
    static const std::array<TaskKeywords, 5> table = {{
        {TaskClass::BroadAnalysis,
         {QStringLiteral("architecture"), QStringLiteral("codebase structure"),
          QStringLiteral("how does this"), QStringLiteral("how does the"),
          QStringLiteral("review this"), QStringLiteral("suggest improvement"),
          QStringLiteral("product analysis"), QStringLiteral("explore the"),
          QStringLiteral("entire project"), QStringLiteral("whole project"),
          QStringLiteral("whole app"), QStringLiteral("improve this app"),
          QStringLiteral("improve this software")},
         {QStringLiteral("بررسی معماری"), QStringLiteral("تحلیل محصول"),
          QStringLiteral("کل پروژه"), QStringLiteral("این نرم")},
         {}},
        {TaskClass::Debug,
         {QStringLiteral("debug"), QStringLiteral("stack trace"), QStringLiteral("reproduc"),
          QStringLiteral("failing test"), QStringLiteral("regression"), QStringLiteral("crash")},
         // Both spellings of "it gives an error": with a space, and with a zero-width
         // non-joiner inside the verb.
         {QStringLiteral("دیباگ"), QStringLiteral("خطا میده"), QStringLiteral("خطا می\u200Cده"),
          QStringLiteral("کرش")},
         {QStringLiteral("hang")}},
        {TaskClass::Implementation,
         {QStringLiteral("fix "), QStringLiteral("bug"), QStringLiteral("error"),
          QStringLiteral("broken"), QStringLiteral("implement"), QStringLiteral("add "),
          QStringLiteral("refactor"), QStringLiteral("change "), QStringLiteral("update "),
          QStringLiteral("wire "), QStringLiteral("migrate")},
         {QStringLiteral("درست کن"), QStringLiteral("رفع"), QStringLiteral("پیاده"),
          QStringLiteral("اضافه کن"), QStringLiteral("تغییر بده")},
         {}},
        {TaskClass::CodeLookup,
         {QStringLiteral("where is"), QStringLiteral("find "), QStringLiteral("search "),
          QStringLiteral("which file"), QStringLiteral("locate "), QStringLiteral("grep ")},
         {QStringLiteral("کجاست"), QStringLiteral("پیدا کن"), QStringLiteral("کدام فایل")},
         {}},
        {TaskClass::Explanation,
         {QStringLiteral("what is"), QStringLiteral("what does"), QStringLiteral("explain"),
          QStringLiteral("how do i"), QStringLiteral("how to "), QStringLiteral("why ")},
         {QStringLiteral("چیست"), QStringLiteral("یعنی چی"), QStringLiteral("توضیح بده"),
          QStringLiteral("چطور")},
         {}},
    }};
    return table;
}

// A word starts at the beginning of the text or after a character that is not a letter, so a digit
// or an underscore before the keyword also counts. The end is not checked: "hang" matches
// "hanging". In "change hang" the hit at index 1 follows "c" and is passed over, and the one at
// index 7 follows a blank and matches.
bool containsAtWordStart(const QString &text, const QString &keyword)
{
    qsizetype from = 0;
    while ((from = text.indexOf(keyword, from)) >= 0) {
        if (from == 0 || !text.at(from - 1).isLetter())
            return true;
        // Steps past the rejected hit; without it indexOf would return the same position for ever.
        ++from;
    }
    return false;
}

// Both strings must come from the same message. The caller lowers it once and passes it in, so the
// work is not repeated for each row.
bool matches(const TaskKeywords &row, const QString &lowered, const QString &text)
{
    for (const QString &k : row.english)
        if (lowered.contains(k))
            return true;
    for (const QString &k : row.englishAtWordStart)
        if (containsAtWordStart(lowered, k))
            return true;
    for (const QString &k : row.persian)
        if (text.contains(k))
            return true;
    return false;
}

QString taskReminder(TaskClass taskClass)
{
    // Control passes all five definitions before it reaches the switch, so the first call sets up
    // every text, whichever class was asked for. Later calls only hand out a shared copy.
    static const QString broad = QStringLiteral(R"TXT(<system_reminder>
Broad workspace/product analysis request detected.
- Start from "workspace_identity" (with "workspace_model" when present) and "project_layout".
- When a skill `domain-analysis` (or `product-review`) is listed in "agent_skills", read its SKILL.md at once and follow it.
- Follow "workspace_understanding": breadth-first discovery before conclusions.
- For large exploration across many areas prefer Task with `subagent_type="explore"` (thoroughness quick, medium or very thorough), or parallel batches of reads and searches.
- Keep FACT, INFERENCE, GAP and RECOMMENDATION apart, each with its confidence.
- When the analysis is useful, persist lasting findings to ".vorlix/workspace-model.md".
- Give no high-level product recommendations before the context suffices.
- This is initial orientation only: after the first tool batch, do not restart the framing in thinking.
- For a structured analytical deliverable (metrics, audits, comparisons, tables of many rows) prefer writing a ".canvas.tsx" file under ".vorlix/canvases/" as the canvas skill describes, instead of a huge markdown table in chat.
- End with a user-visible summary of the findings.
</system_reminder>)TXT");
    static const QString debug = QStringLiteral(R"TXT(<system_reminder>
Debug-oriented request detected.
- Gather runtime evidence first (error text, failing test, logs, the actual file contents) before proposing a fix.
- Prefer Debug mode or an evidence-first loop: hypotheses, instrument or reproduce, analyse, fix, verify.
- No shotgun edits across the repository; change code only where the evidence supports it.
- After a fix, spend a small verification budget and close by saying what was checked.
</system_reminder>)TXT");
    static const QString implementation = QStringLiteral(R"TXT(<system_reminder>
Implementation / fix request detected.
- Read the relevant span before editing, match the surrounding style and keep the scope small.
- Verification budget: after meaningful changes run the cheapest reliable check (lints of the touched files, a targeted test, a build or a focused run); when verification is impossible, say what was and was not checked.
- Turn closing: after tools and verification, give a user-visible final response that says what changed and what was checked. Never end the turn on tool calls alone.
</system_reminder>)TXT");
    static const QString lookup = QStringLiteral(R"TXT(<system_reminder>
Code lookup request detected.
- Prefer Grep, Glob and Read directly for narrow questions about a symbol or a path.
- Do not start an explore subagent for a single known symbol or file.
- Use the open editors and "linter_errors" when they are relevant.
- Answer with concrete paths and a short conclusion, citing existing code with startLine:endLine:filepath fences.
</system_reminder>)TXT");
    static const QString explanation = QStringLiteral(R"TXT(<system_reminder>
Explanation / how-to request detected.
- Answer from workspace evidence where possible and gather only what is missing.
- Give the direct answer first; use tools when the codebase can resolve an ambiguity.
- Keep the response proportional: do not turn a simple question into a large refactor unless asked.
</system_reminder>)TXT");
    switch (taskClass) {
    case TaskClass::BroadAnalysis: return broad;
    case TaskClass::Debug: return debug;
    case TaskClass::Implementation: return implementation;
    case TaskClass::CodeLookup: return lookup;
    case TaskClass::Explanation: return explanation;
    }
    // Reached only by a value outside the enumerators. The empty result is then dropped by
    // buildUserTurnContent like a missing reminder.
    return QString();
}

// Comes after the "user_query" of a Persian or Arabic text, so it is the last thing the
// model reads.
QString persianLanguageLock()
{
    // The adjacent literals are joined into one string, so only an explicit newline escape ends a
    // line; the second bullet runs over two source lines.
    static const QString text = QStringLiteral(
        "<system_reminder>\n"
        "قفل زبان: thinking و پاسخ نهایی را فقط به فارسی بنویس.\n"
        "- ترجمه کردن سؤال به انگلیسی داخل thinking ممنوع است.\n"
        "- این فقط یک قفل زبان است: بعد از اولین گام مدل، سؤال را از صفر تحلیل نکن و از "
        "نتایج تازه tool ادامه بده.\n"
        "</system_reminder>");
    return text;
}

} // namespace

// The override replaces the whole message, product identity and harness rules included; nothing is
// merged with it.
QString SystemPromptAssembler::buildSystemMessage(const QString &systemOverride) const
{
    // Trimming serves the test only: an override of nothing but blanks counts as absent, while a
    // real one keeps its outer whitespace.
    if (!systemOverride.trimmed().isEmpty())
        return systemOverride;
    QStringList lines;
    // The empty string becomes a blank line between the identity and the harness block once the
    // lines are joined.
    lines << SystemPromptHarness::productIdentity() << QString()
          << QStringLiteral("<agent_harness description=\"Vorlix product agent harness (tool "
                            "bridges). Distinct from workspace <rules> / AGENTS.md authored by "
                            "the user.\">");
    // Each rule gets its own pair of tags, and trimming keeps the rule's own outer line breaks
    // from adding blank lines next to them.
    for (const QString &rule : SystemPromptHarness::composer2CustomRules())
        lines << QStringLiteral("<harness_rule>") << rule.trimmed()
              << QStringLiteral("</harness_rule>");
    lines << QStringLiteral("</agent_harness>");
    return lines.join(QLatin1Char('\n'));
}

// Returns the same source list that buildSystemMessage wraps, but without trimming or tags.
QStringList SystemPromptAssembler::buildComposer2CustomRules() const
{
    return SystemPromptHarness::composer2CustomRules();
}

// The language reminder, the timestamp and the query are present in every turn, even for empty
// text; the rest depends on the input. "fix the bug" with an empty context and mode reminder gives
// four parts: language reminder, implementation reminder, timestamp, query.
QString SystemPromptAssembler::buildUserTurnContent(const QString &userText,
                                                    const QString &context,
                                                    const QString &modeReminder)
{
    QStringList parts;
    parts << userLanguageStyleReminder(userText);
    // The order in the braces is the order in the message. Blank entries are skipped because join
    // would otherwise put extra empty lines between the parts.
    for (const QString &optional : {modeReminder, softTaskReminders(userText), context}) {
        const QString trimmed = optional.trimmed();
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    // Read from the clock while the turn is built, so building the same text again later gives a
    // different string.
    parts << QStringLiteral("<timestamp>%1</timestamp>").arg(formatTurnTimestamp());
    parts << wrapUserQuery(userText);
    // Classifies the same text as userLanguageStyleReminder did above, so the closing lock appears
    // exactly when the opening reminder was the Arabic one. Other turns end with the query.
    if (classifyUserProseScript(userText) == ProseScript::Arabic)
        parts << persianLanguageLock();
    return parts.join(QStringLiteral("\n\n"));
}

// The check makes wrapping repeatable: a text that has already been through here comes back
// unchanged instead of being nested in a second pair of tags.
QString SystemPromptAssembler::wrapUserQuery(const QString &text)
{
    if (text.contains(QLatin1String("<user_query>")))
        return text;
    return QStringLiteral("<user_query>\n") + text + QStringLiteral("\n</user_query>");
}

QString SystemPromptAssembler::formatTurnTimestamp()
{
    return formatTurnTimestamp(QDateTime::currentDateTime());
}

// Does not convert the time: the clock reading and the printed offset both come from the value
// passed in, so they agree.
QString SystemPromptAssembler::formatTurnTimestamp(const QDateTime &when)
{
    // A fixed locale keeps day names, month names and the AM/PM mark in English whatever the
    // machine's settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString time = english.toString(when, QStringLiteral("dddd, MMM d, yyyy, h:mm AP"));
    const int offset = when.offsetFromUtc();
    const QChar sign = offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    // The sign is split off first because division would leave a minus in both parts. An offset of
    // -12600 seconds becomes 3 hours and 30 minutes and prints as UTC-3:30; -1800 keeps its sign
    // as UTC-0:30.
    const int seconds = std::abs(offset);
    const int hours = seconds / 3600;
    const int minutes = (seconds % 3600) / 60;
    // Whole hours omit the minutes: 7200 gives UTC+2 and 0 gives UTC+0. Otherwise minutes are
    // padded to two digits, while hours are not.
    const QString zone = minutes != 0
        ? QStringLiteral("UTC%1%2:%3").arg(sign).arg(hours).arg(minutes, 2, 10, QLatin1Char('0'))
        : QStringLiteral("UTC%1%2").arg(sign).arg(hours);
    return QStringLiteral("%1 (%2)").arg(time, zone);
}

// Returns a non-empty text for every script, which lets buildUserTurnContent append it without a
// check.
QString SystemPromptAssembler::userLanguageStyleReminder(const QString &userText)
{
    static const QString latin = QStringLiteral(R"TXT(<system_reminder>
LANGUAGE LOCK — English (or Latin-script) user message.
- Write visible thinking and the final answer in the language of the "user_query".
- Keep code, paths, commands and citation fences unchanged.
</system_reminder>)TXT");
    static const QString arabic = QStringLiteral(R"TXT(<system_reminder>
LANGUAGE LOCK — Persian/Arabic user message.
- Write all visible thinking only in Persian (or the Arabic-script language the user used) and never switch to English mid-thought.
- Write the final answer in that language too.
- Do not translate the user's message into English inside thinking, and do not plan in English and translate: think in the user's language.
- Forbidden thinking patterns: "The user writes in Persian", "Means:", "Translation:", and English step-by-step plans that only restate the ask.
- Code, paths, commands and citation fences stay unchanged.
- The language lock is no reason to re-analyse the "user_query" on later steps of the same turn: after tools return, continue from the evidence.
</system_reminder>)TXT");
    static const QString other = QStringLiteral(R"TXT(<system_reminder>
Mirror the user's style for this turn: write visible thinking and the final answer in the language of the "user_query", do not translate the message into another language inside thinking, and keep code, paths and commands unchanged.
</system_reminder>)TXT");
    switch (classifyUserProseScript(userText)) {
    case ProseScript::Latin: return latin;
    case ProseScript::Arabic: return arabic;
    case ProseScript::Other: return other;
    }
    // Only a value outside the enumerators gets here; it receives the neutral text rather than an
    // empty part.
    return other;
}

// Returns at the first matching row, so reminders never add up: "where is the bug" gets the
// implementation text, because that row comes before the lookup row. Empty text matches nothing.
QString SystemPromptAssembler::softTaskReminders(const QString &userText)
{
    // QString::toLower ignores the system locale, so "FIX " becomes "fix " on a machine with
    // Turkish settings too.
    const QString lowered = userText.toLower();
    for (const TaskKeywords &row : taskKeywordTable())
        if (matches(row, lowered, userText))
            return taskReminder(row.taskClass);
    return QString();
}

// Both templates carry the marker on their second line, and an edit must keep it there in each, or
// reminders in that language could no longer be found by it. Text classed as Other gets the
// English template.
QString SystemPromptAssembler::incrementalThinkingReminder(const QString &userText, int step)
{
    static const QString english = QStringLiteral(R"TXT(<system_reminder>
%1
Continue this turn (step %2) — delta thinking (technical rule).
- This reminder outranks re-opening the ask for style or language reasons: do not restate, re-translate or re-analyse from scratch the "user_query" that opened the turn.
- React only to the newest tool messages and results, while keeping the goal of the turn.
- Keep thinking short and evidence-forward: what changed, then the next batch of independent tool calls or a user-visible final response. Short is not a limit of one tool.
- This reminder is not a new "user_query"; it is a runtime hint.
- Issue several useful independent Read, Grep, Glob or search calls together in this response.
- Mirror the user's language in thinking and keep code, paths and commands unchanged.
- After edits, spend a small verification budget (lint, test, build) when it is meaningful.
- Point at existing workspace code with startLine:endLine:filepath citation fences.
</system_reminder>)TXT");
    static const QString persian = QStringLiteral(
        "<system_reminder>\n"
        "%1\n"
        "همین turn را ادامه بده (step %2) — delta thinking به عنوان یک الزام فنی.\n"
        "- این reminder بر تحلیل دوباره به خاطر قفل زبان اولویت دارد: سؤال اول را دوباره "
        "ترجمه یا بازنویسی نکن و از صفر تحلیل نکن.\n"
        "- فقط به آخرین پیام\u200Cهای tool و نتایج جدید واکنش نشان بده و هدف را از تاریخچه "
        "همین turn نگه دار.\n"
        "- thinking کوتاه باشد: شواهد جدید، سپس batch بعدی از toolهای مستقل یا پایان با "
        "پاسخ نهایی که کاربر می\u200Cبیند؛ مقاله ننویس. کوتاه بودن یعنی بازنویسی نکردن "
        "سؤال، نه یک tool در هر گام.\n"
        "- این reminder یک \"user_query\" جدید نیست، فقط راهنمایی زمان اجراست.\n"
        "- همه Read، Grep، Glob یا جستجوهای مستقل لازم را در همین پاسخ به صورت موازی "
        "درخواست کن.\n"
        "- زبان thinking زبان کاربر است؛ انگلیسی فقط برای نقل کد یا مسیرها مجاز است.\n"
        "- بعد از ویرایش، بودجه کوچک وارسی (lint، test، build) را فراموش نکن.\n"
        "- برای کد workspace از citation fence به شکل startLine:endLine:filepath استفاده "
        "کن.\n"
        "</system_reminder>");
    // Both choices are static strings, so the reference stays valid and no copy is made.
    const QString &tmpl =
        classifyUserProseScript(userText) == ProseScript::Arabic ? persian : english;
    // The two-string form of arg fills both places in one pass, so characters in the marker are
    // never taken for a place of their own. It accepts strings only, hence the conversion of the
    // step.
    return tmpl.arg(incrementalThinkingMarker(), QString::number(step));
}

// Hands out the shared constant, so whoever searches through this method compares with the very
// string that the reminder was built from.
QString SystemPromptAssembler::incrementalThinkingMarker()
{
    return ModelMessageMarkers::incrementalThinking();
}

// Takes no user text, so the wording is the same for every language, and no incremental-thinking
// marker is inserted into it.
QString SystemPromptAssembler::taskSettledSummaryReminder()
{
    static const QString text = QStringLiteral(R"TXT(<system_reminder>
A Task/subagent tool result just arrived.
- You MUST write a user-visible assistant message summarizing the findings for the user (concrete paths, conclusions, and next steps when relevant).
- Do not assume the user already read the nested subagent transcript.
- Do not end this turn with an empty response or tool calls only.
- Prefer synthesizing the child's final_text / conversation_steps over re-running the same exploration unless evidence is missing.
</system_reminder>)TXT");
    return text;
}
