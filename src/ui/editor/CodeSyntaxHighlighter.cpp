/*
 * Colours source text line by line from an ordered list of rules. highlightBlock() paints format
 * pointers over m_marks, one per character, with later passes covering earlier ones; the marks
 * then go to the base class, or, while m_bulk is set, formatLines() writes them into the line's
 * layout. Edits arrive through onContentsChange(), which colours the touched lines and some that
 * follow, and leaves the rest in m_pending for a zero timer. A block's user state, 1 inside an
 * open block comment, carries from line to line, so lines settle from the top down.
 */
#include "ui/editor/CodeSyntaxHighlighter.h"

#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// After an edit: lines past the edited ones coloured before the key returns, and the time
// allowed for them; then each slice of the rest from the zero timer.
constexpr int kCascadeLines = 256;
// Nanoseconds: 4 ms here and 3 ms for a slice. The clock is read at every sixteenth cascaded line,
// so a run can go somewhat past its budget.
constexpr qint64 kEditBudgetNs = 4000000;
constexpr qint64 kSliceBudgetNs = 3000000;
constexpr int kSliceLines = 512;

const QStringList &cppKeywords()
{
    static const QStringList words = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bool", "break", "case", "catch",
        "char", "class", "concept", "const", "consteval", "constexpr", "constinit", "continue",
        "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double",
        "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
        "noexcept", "nullptr", "operator", "private", "protected", "public", "return", "short",
        "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
        "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
        "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
        "while", "override", "final"};
    return words;
}

const QStringList &cppTypes()
{
    static const QStringList words = {"QString", "QObject", "QWidget", "QVector", "QList", "QHash",
                                      "std", "string", "vector", "unique_ptr", "shared_ptr"};
    return words;
}

const QStringList &pythonKeywords()
{
    static const QStringList words = {
        "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del",
        "elif", "else", "except", "False", "finally", "for", "from", "global", "if", "import",
        "in", "is", "lambda", "None", "nonlocal", "not", "or", "pass", "raise", "return", "True",
        "try", "while", "with", "yield"};
    return words;
}

const QStringList &javaScriptKeywords()
{
    static const QStringList words = {
        "async", "await", "break", "case", "catch", "class", "const", "continue", "debugger",
        "default", "delete", "do", "else", "export", "extends", "false", "finally", "for",
        "function", "if", "import", "in", "instanceof", "let", "new", "null", "return", "static",
        "super", "switch", "this", "throw", "true", "try", "typeof", "undefined", "var", "void",
        "while", "with", "yield"};
    return words;
}

// The hyphenated names keep this list out of the word table, so its rule runs as a pattern.
const QStringList &cssProperties()
{
    static const QStringList words = {"color", "background", "background-color", "border",
                                      "padding", "margin", "font-size", "font-weight",
                                      "border-radius"};
    return words;
}

const QStringList &cmakeCommands()
{
    static const QStringList words = {
        "if", "else", "elseif", "endif", "foreach", "endforeach", "function", "endfunction",
        "macro", "endmacro", "set", "option", "project", "cmake_minimum_required",
        "add_executable", "target_link_libraries", "include", "find_package"};
    return words;
}

// The characters "\b" treats as word characters (ASCII only, as the patterns compile).
inline bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Tells whether a list can use the word table. The lookup cuts the line at non-word characters, so
// "font-size" would reach it as "font" and "size" and could not be found whole.
bool isPlainWordList(const QStringList &words)
{
    for (const QString &word : words) {
        if (word.isEmpty())
            return false;
        for (QChar c : word) {
            if (!isWordChar(c))
                return false;
        }
    }
    return true;
}

// indexOf of the two-unit text `a` `b` from `from`: the first unit is looked for with the
// character search, so a line without it costs one pass and no search set-up.
qsizetype indexOfPair(const QString &text, char16_t a, char16_t b, qsizetype from = 0)
{
    for (qsizetype at = text.indexOf(QChar(a), from); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QChar(a), at + 1)) {
        if (text[at + 1] == b)
            return at;
    }
    return -1;
}

bool hasDigit(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= '0' && c.unicode() <= '9')
            return true;
    }
    return false;
}

} // namespace

// Starts from the length, and the unsigned arithmetic may wrap. The high bits are folded in at the
// end because the table keeps the low ones alone. "if" gives 2, then 2 * 31 + 105 = 167, then 167
// * 31 + 102 = 5279.
quint32 CodeSyntaxHighlighter::WordTable::hash(QStringView word)
{
    quint32 h = quint32(word.size());
    for (QChar c : word)
        h = h * 31u + c.unicode();
    return h ^ (h >> 15);
}

// Builds an open-addressed table whose slots hold indexes into m_words, with -1 for empty. The
// size is a power of two, so the mask can replace a modulo, and at least four times the word
// count: 11 words need 44 and get 64 slots. The free slots are what ends the probing here and in
// contains().
void CodeSyntaxHighlighter::WordTable::build(const QStringList &words)
{
    m_words = words;
    m_words.removeDuplicates();
    quint32 size = 16;
    while (size < quint32(m_words.size()) * 4)
        size *= 2;
    m_mask = size - 1;
    m_slots = QList<int>(qsizetype(size), -1);
    m_shortest = m_longest = 0;
    for (qsizetype i = 0; i < m_words.size(); ++i) {
        const QString &word = m_words.at(i);
        quint32 slot = hash(word) & m_mask;
        // A taken slot sends the word on to the next one, wrapping at the end of the table.
        // contains() must probe in the same order to find it again.
        while (m_slots.at(slot) >= 0)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = int(i);
        m_shortest = i == 0 ? word.size() : std::min(m_shortest, word.size());
        m_longest = std::max(m_longest, word.size());
    }
}

// The length range turns many words away before hashing, and the test for an empty list keeps an
// unbuilt table from being indexed. Different words can share a slot, so the text itself is
// compared until an empty slot shows the word is absent.
bool CodeSyntaxHighlighter::WordTable::contains(QStringView word) const
{
    if (m_words.isEmpty() || word.size() < m_shortest || word.size() > m_longest)
        return false;
    for (quint32 slot = hash(word) & m_mask;; slot = (slot + 1) & m_mask) {
        const int index = m_slots.at(slot);
        if (index < 0)
            return false;
        if (QStringView(m_words.at(index)) == word)
            return true;
    }
}

CodeSyntaxHighlighter::CodeSyntaxHighlighter(QTextDocument *document, ThemeManager *theme)
    : CodeSyntaxHighlighter(document, BrandPalette::of(theme), BrandPalette::isDark(theme))
{
    connectTheme(theme);
}

// The order matters: rebuildRules() copies the formats into the rules, so they must be set before
// it. takeOverChanges() needs the connection that the base class constructor made to the document.
CodeSyntaxHighlighter::CodeSyntaxHighlighter(QTextDocument *document, const BrandPalette &palette,
                                             bool dark)
    : QSyntaxHighlighter(document)
{
    setFormats(palette, dark);
    rebuildRules();
    takeOverChanges();
}

void CodeSyntaxHighlighter::takeOverChanges()
{
    // The base class colours every later line whose state an edit changes before the edit
    // returns; edits are coloured here instead, the long tail in slices.
    QTextDocument *doc = document();
    if (!doc)
        return;
    // The base class slot is private, so it can be named by string alone. A name that no longer
    // matched would compile and merely fail at run time, and edits would then be coloured twice.
    // Setting another document through the base class would bring its connection back, without
    // this one.
    disconnect(doc, SIGNAL(contentsChange(int,int,int)), this, SLOT(_q_reformatBlocks(int,int,int)));
    connect(doc, &QTextDocument::contentsChange, this, &CodeSyntaxHighlighter::onContentsChange);
}

// The connection has `this` as its context and the theme as its sender, so it ends with whichever
// goes first and the captured pointer is not used after that.
void CodeSyntaxHighlighter::connectTheme(ThemeManager *theme)
{
    if (theme)
        connect(theme, &ThemeManager::effectiveThemeChanged, this,
                [this, theme](bool) { applyPalette(theme); });
}

// Takes the last suffix in lower case, so "a.test.TS" counts as JavaScript. CMakeLists.txt is
// matched by its whole name and exact case, since "txt" is not in the table. Whatever is left
// gives None, which turns colouring off.
CodeSyntaxHighlighter::Language CodeSyntaxHighlighter::languageFromPath(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    static const struct
    {
        const char *suffix;
        Language language;
    } table[] = {{"cpp", Cpp},         {"cxx", Cpp},        {"cc", Cpp},         {"hpp", Cpp},
                 {"h", Cpp},           {"c", Cpp},          {"py", Python},      {"js", JavaScript},
                 {"mjs", JavaScript},  {"jsx", JavaScript}, {"ts", JavaScript},  {"tsx", JavaScript},
                 {"json", Json},       {"md", Markdown},    {"markdown", Markdown},
                 {"css", Css},         {"qss", Css},        {"cmake", CMake}};
    for (const auto &row : table) {
        if (suffix == QLatin1String(row.suffix))
            return row.language;
    }
    if (info.fileName() == QLatin1String("CMakeLists.txt"))
        return CMake;
    return None;
}

// Setting the current language again costs nothing. A real change colours the whole document
// before it returns, with no time limit.
void CodeSyntaxHighlighter::setLanguage(Language language)
{
    if (language == m_language)
        return;
    m_language = language;
    rebuildRules();
    highlightAll();
}

// Each format starts from a fresh object, so no property of the last theme stays behind. In a
// light theme keywords and types share a colour and differ by weight. The rules hold copies of
// these formats, so rebuildRules() must follow for a change to show.
void CodeSyntaxHighlighter::setFormats(const BrandPalette &palette, bool dark)
{
    m_keywordFormat = QTextCharFormat();
    m_keywordFormat.setForeground(dark ? palette.textSecondary : palette.textStrong);
    m_keywordFormat.setFontWeight(600);
    m_typeFormat = QTextCharFormat();
    m_typeFormat.setForeground(palette.textStrong);
    m_stringFormat = QTextCharFormat();
    m_stringFormat.setForeground(palette.textStrong);
    m_commentFormat = QTextCharFormat();
    m_commentFormat.setForeground(palette.textMuted);
    m_commentFormat.setFontItalic(true);
    m_numberFormat = QTextCharFormat();
    m_numberFormat.setForeground(palette.success);
    m_functionFormat = QTextCharFormat();
    m_functionFormat.setForeground(palette.accent);
}

void CodeSyntaxHighlighter::applyPalette(const ThemeManager *theme)
{
    setFormats(BrandPalette::of(theme), BrandPalette::isDark(theme));
    rebuildRules();
    highlightAll();
}

// The order of the rules decides overlaps, as a later rule paints over an earlier one. Marks point
// at formats inside m_rules, so the list must not be rebuilt while a line is being marked.
void CodeSyntaxHighlighter::rebuildRules()
{
    m_rules.clear();
    if (m_language == None)
        return;

    // `needs` is a character without which the pattern can't match; lines lacking it skip the
    // rule. A null character means there is no such test.
    const auto addPattern = [this](const QString &pattern, const QTextCharFormat &format,
                                   QChar needs = QChar()) {
        Rule rule;
        rule.pattern = QRegularExpression(pattern);
        rule.format = format;
        rule.needs = needs;
        m_rules.append(rule);
    };
    const auto addWords = [this](const QStringList &words, const QTextCharFormat &format) {
        if (words.isEmpty())
            return;
        QStringList escaped;
        escaped.reserve(words.size());
        for (const QString &word : words)
            escaped << QRegularExpression::escape(word);
        Rule rule;
        rule.pattern = QRegularExpression(QStringLiteral("\\b(?:%1)\\b").arg(escaped.join(QLatin1Char('|'))));
        rule.format = format;
        // With a table built, highlightBlock() looks words up and does not run the pattern; other
        // lists keep using the pattern.
        if (isPlainWordList(words))
            rule.words.build(words);
        m_rules.append(rule);
    };

    switch (m_language) {
    case Cpp:
        addWords(cppKeywords(), m_keywordFormat);
        addWords(cppTypes(), m_typeFormat);
        break;
    case Python:
        addWords(pythonKeywords(), m_keywordFormat);
        break;
    case JavaScript:
        addWords(javaScriptKeywords(), m_keywordFormat);
        break;
    case Json:
        break;
    case Markdown:
        // One to six hashes must be followed by white space, so "## Title" is marked to its end
        // and "#tag" is not.
        addPattern(QStringLiteral("^#{1,6}\\s.*"), m_keywordFormat, QLatin1Char('#'));
        addPattern(QStringLiteral("`[^`]+`"), m_stringFormat, QLatin1Char('`'));
        break;
    case Css:
        addWords(cssProperties(), m_keywordFormat);
        break;
    case CMake:
        addWords(cmakeCommands(), m_keywordFormat);
        break;
    case None:
        break;
    }

    addPattern(QStringLiteral("\"(?:\\\\.|[^\"\\\\])*\""), m_stringFormat, QLatin1Char('"'));
    // last() means the rule just added, so these settings must directly follow their addPattern()
    // call.
    m_rules.last().scan = Rule::DoubleQuoted;
    // JSON keys are strings too, so this pattern runs after the plain string rule and repaints
    // those followed by a colon: in "id": "x" the first string ends in the keyword format and the
    // second stays a string.
    if (m_language == Json)
        addPattern(QStringLiteral("\"(?:\\\\.|[^\"\\\\])*\"(?=\\s*:)"), m_keywordFormat, QLatin1Char(':'));
    else
        addPattern(QStringLiteral("'(?:\\\\.|[^'\\\\])*'"), m_stringFormat, QLatin1Char('\''));
    // In JSON the last rule is the key pattern, which must not be handed to the single-quote scan.
    if (m_language != Json)
        m_rules.last().scan = Rule::SingleQuoted;
    addPattern(QStringLiteral("\\b[0-9]+(\\.[0-9]+)?\\b"), m_numberFormat);
    m_rules.last().needsDigit = true;
    m_rules.last().scan = Rule::Number;
    addPattern(QStringLiteral("\\b[A-Za-z_][A-Za-z0-9_]*(?=\\s*\\()"), m_functionFormat, QLatin1Char('('));
    m_rules.last().scan = Rule::Call;
}

// Fills m_marks for one line, then applies the marks unless formatLines() is the caller and reads
// them itself. A line over 4000 characters returns with blank marks and before a state is set, so
// it keeps the state it had.
void CodeSyntaxHighlighter::highlightBlock(const QString &text)
{
    m_marks.assign(size_t(text.size()), nullptr);
    if (m_language == None || text.size() > 4000)
        return;

    bool digitsKnown = false;
    bool digits = false;
    for (qsizetype r = 0; r < m_rules.size(); ++r) {
        const Rule &rule = m_rules.at(r);
        if (!rule.needs.isNull() && !text.contains(rule.needs))
            continue;
        // The line is searched for digits once, when the first rule that needs the answer comes
        // up.
        if (rule.needsDigit) {
            if (!digitsKnown) {
                digits = hasDigit(text);
                digitsKnown = true;
            }
            if (!digits)
                continue;
        }
        if (!rule.words.isEmpty()) {
            // Word lists that follow one another share one pass over the words: each marks
            // whole words only, so a word the later lists hold still ends in their format.
            qsizetype last = r;
            // A list with a test of its own can't join the shared pass, because that pass would
            // skip the test.
            while (last + 1 < m_rules.size() && !m_rules.at(last + 1).words.isEmpty()
                   && m_rules.at(last + 1).needs.isNull() && !m_rules.at(last + 1).needsDigit)
                ++last;
            const qsizetype n = text.size();
            qsizetype i = 0;
            while (i < n) {
                if (!isWordChar(text.at(i))) {
                    ++i;
                    continue;
                }
                const qsizetype start = i;
                while (i < n && isWordChar(text.at(i)))
                    ++i;
                const QStringView word = QStringView(text).mid(start, i - start);
                for (qsizetype k = r; k <= last; ++k) {
                    if (m_rules.at(k).words.contains(word))
                        mark(start, i - start, &m_rules.at(k).format);
                }
            }
            // The loop's own increment then moves on to the rule after the last list handled.
            r = last;
            continue;
        }
        if (rule.scan != Rule::ByPattern) {
            scanRule(text, rule);
            continue;
        }
        QRegularExpressionMatchIterator it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            mark(match.capturedStart(), match.capturedLength(), &rule.format);
        }
    }

    // Comments are painted after the rules so that keywords, strings and numbers inside them end
    // in the comment format. Of these languages, those with block comments are the ones that set a
    // state.
    switch (m_language) {
    case Cpp:
    case JavaScript:
    case Css:
        applyLineComment(text, QStringLiteral("//"));
        applyBlockComments(text);
        break;
    case Python:
    case CMake:
        applyHashComment(text);
        break;
    default:
        break;
    }

    // setFormat() works on the line the base class is highlighting at the moment, and in a bulk
    // run there is none.
    if (m_bulk)
        return;
    const qsizetype n = qsizetype(m_marks.size());
    for (qsizetype i = 0; i < n;) {
        const QTextCharFormat *format = m_marks[size_t(i)];
        qsizetype j = i + 1;
        while (j < n && m_marks[size_t(j)] == format)
            ++j;
        if (format)
            setFormat(int(i), int(j - i), *format);
        i = j;
    }
}

// Paints over whatever was there and clips at the line's end: on a line of 10, a start of 8 and a
// count of 5 fill 8 and 9. The pointer is stored, not the format, so it must stay valid until the
// marks are read.
void CodeSyntaxHighlighter::mark(qsizetype start, qsizetype count, const QTextCharFormat *format)
{
    const qsizetype n = qsizetype(m_marks.size());
    if (start < 0 || start >= n)
        return;
    std::fill(m_marks.begin() + start, m_marks.begin() + std::min(start + count, n), format);
}

// In a bulk run the state comes from formatLines(), as the base class's call is valid only while
// it highlights a block itself. setState() is its counterpart for the result.
int CodeSyntaxHighlighter::previousState() const
{
    return m_bulk ? m_bulkPrevious : previousBlockState();
}

void CodeSyntaxHighlighter::setState(int state)
{
    if (m_bulk)
        m_bulkState = state;
    else
        setCurrentBlockState(state);
}

// Colours `count` lines and then goes on, without a limit, for as long as the end state of a line
// changes. Returns the line after the last one handled, invalid at the end of the document. The
// lines covered are taken off the waiting list.
QTextBlock CodeSyntaxHighlighter::highlightBlocks(QTextBlock block, int count)
{
    QTextDocument *doc = document();
    if (!doc || !block.isValid() || block.document() != doc)
        return QTextBlock();
    const int from = block.position();
    const int previous = block.previous().isValid() ? block.previous().userState() : -1;
    bool cut = false;
    const QTextBlock next = formatLines(block, count, previous, -1, nullptr, 0, &cut);
    dropPending(from, next.isValid() ? next.position() : doc->characterCount() + 1);
    return next;
}

// The state above the first line is passed in, not read from the document, so colourVisibleFirst()
// can supply one it worked out itself. The first `count` lines are not limited; `maxCascade`
// (negative for no limit) and the clock bound those after them. When `cut` is set, the returned
// line still needs its turn; otherwise the states had settled there or the document ended.
QTextBlock CodeSyntaxHighlighter::formatLines(QTextBlock block, int count, int previous,
                                              int maxCascade, const QElapsedTimer *clock,
                                              qint64 untilNs, bool *cut)
{
    *cut = false;
    QTextDocument *doc = document();
    if (!doc || !block.isValid() || block.document() != doc)
        return QTextBlock();
    int position = block.position();
    int dirtyFrom = -1;
    int dirtyTo = -1;
    // Changed lines are gathered into one span, from the first to the last, and reported in a
    // single call; unchanged lines between them are included.
    const auto flush = [this, doc, &dirtyFrom, &dirtyTo] {
        if (dirtyFrom >= 0) {
            m_markingDirty = true;
            doc->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
            m_markingDirty = false;
        }
        dirtyFrom = dirtyTo = -1;
    };
    // Over many lines one copy of the whole text is cheaper than one string per line; a
    // line's text is its span of it (document positions index the raw text).
    const QString raw = count >= 4096 ? doc->toRawText() : QString();
    QList<QTextLayout::FormatRange> ranges;
    bool force = false;
    int cascade = 0;
    // Past `count` the loop lives on `force`, which says that the line above ended in a new state.
    // If an edit opens a block comment, each following line turns from 0 to 1 until one ends in
    // the state it had before, such as the line with the closing pair.
    for (int done = 0; block.isValid() && (done < count || force); ++done, block = block.next()) {
        if (done >= count) {
            // Tested before the line is touched, so the line returned with `cut` has not been
            // formatted. The clock is read at the first cascaded line too, so an edit that used up
            // its time goes no further.
            if ((maxCascade >= 0 && cascade >= maxCascade)
                || (clock && cascade % 16 == 0 && clock->nsecsElapsed() >= untilNs)) {
                *cut = true;
                break;
            }
            ++cascade;
        }
        const int length = block.length();
        QTextLayout *layout = block.layout();
        const int before = block.userState();
        if (!layout->preeditAreaText().isEmpty()) {
            // Text being composed keeps its own ranges, which the base class merges; it
            // takes the state before from the line above, so a line coloured ahead of its
            // turn waits.
            const int stored = block.previous().isValid() ? block.previous().userState() : -1;
            // rehighlightBlock() below reads the state stored on the line above, so it must equal
            // the one passed in.
            if (stored != previous) {
                *cut = true;
                break;
            }
            flush();
            m_bulkPrevious = previous;
            m_bulkState = before;
            m_bulk = true;
            highlightBlock(block.text());
            m_bulk = false;
            // Its new state set first, so the base class sees no change to carry on.
            const int after = m_bulkState;
            block.setUserState(after);
            // Makes onContentsChange() return at once if the base class's work leads back to it.
            m_ownChange = true;
            rehighlightBlock(block);
            m_ownChange = false;
            force = after != before;
            previous = after;
            position += length;
            continue;
        }
        m_bulkPrevious = previous;
        // Starts from the old state, so a line that sets none, being too long or in a language
        // without block comments, counts as unchanged.
        m_bulkState = before;
        m_bulk = true;
        // The span shares memory with `raw`, which outlives the call. One is taken off the length
        // for the block's separator.
        if (raw.isNull())
            highlightBlock(block.text());
        else
            highlightBlock(QString::fromRawData(raw.constData() + position, length - 1));
        m_bulk = false;

        // Runs of equal formats, as the base class merges them.
        ranges.clear();
        const qsizetype n = qsizetype(m_marks.size());
        for (qsizetype i = 0; i < n;) {
            const QTextCharFormat *format = m_marks[size_t(i)];
            if (!format) {
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            // Pointers are compared first, then the formats themselves, so neighbouring marks from
            // different rules merge when they look the same, as the type and string formats do.
            while (j < n && m_marks[size_t(j)] && (m_marks[size_t(j)] == format || *m_marks[size_t(j)] == *format))
                ++j;
            QTextLayout::FormatRange range;
            range.start = int(i);
            range.length = int(j - i);
            range.format = *format;
            ranges.append(range);
            i = j;
        }
        // A line whose ranges did not change is left alone and does not start or extend the dirty
        // span.
        if (ranges != layout->formats()) {
            layout->setFormats(ranges);
            if (dirtyFrom < 0)
                dirtyFrom = position;
            dirtyTo = position + length;
        }
        if (m_bulkState != before)
            block.setUserState(m_bulkState);
        force = m_bulkState != before;
        previous = m_bulkState;
        position += length;
    }
    flush();
    return block;
}

void CodeSyntaxHighlighter::highlightAll()
{
    if (QTextDocument *doc = document())
        highlightBlocks(doc->firstBlock(), doc->blockCount());
}

// The callback gives the first line on screen and how many are shown. It is kept and called from
// later timer slices, so what it captures must stay valid that long. Without one, waiting lines
// are coloured in document order.
void CodeSyntaxHighlighter::setVisibleLines(std::function<std::pair<QTextBlock, int>()> lines)
{
    m_visibleLines = std::move(lines);
}

void CodeSyntaxHighlighter::onContentsChange(int from, int removed, int added)
{
    QTextDocument *doc = document();
    if (m_ownChange || !doc)
        return;
    // The lines the change touched, as the base class finds them.
    QTextBlock block = doc->findBlock(from);
    if (!block.isValid())
        return;
    const QTextBlock last = doc->findBlock(from + added + (removed > 0 ? 1 : 0));
    // Text inserted as "a", a line break and "b" ends one line further down, so two lines count as
    // touched. If the end lies past the document, the count runs to the last line.
    const int count = last.isValid() ? last.blockNumber() - block.blockNumber() + 1
                                     : doc->blockCount() - block.blockNumber();
    // The text has changed, so lines on screen that were coloured ahead of their turn may need it
    // again.
    m_visibleDoneFirst = -1;
    QElapsedTimer clock;
    clock.start();
    const int start = block.position();
    const int previous = block.previous().isValid() ? block.previous().userState() : -1;
    bool cut = false;
    const QTextBlock next = formatLines(block, count, previous, kCascadeLines, &clock,
                                        kEditBudgetNs, &cut);
    dropPending(start, next.isValid() ? next.position() : doc->characterCount() + 1);
    if (cut)
        addPending(next);
}

// Waiting lines are held as cursors because these move with later edits, where a line number would
// go stale. A position already in the list is not added twice.
void CodeSyntaxHighlighter::addPending(const QTextBlock &block)
{
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    for (const QTextCursor &c : std::as_const(m_pending)) {
        if (c.position() == cursor.position())
            return;
    }
    m_pending.append(cursor);
    schedulePending();
}

// The range is half open: the line that starts at `to` goes on waiting.
void CodeSyntaxHighlighter::dropPending(int from, int to)
{
    m_pending.removeIf([from, to](const QTextCursor &c) {
        return c.position() >= from && c.position() < to;
    });
}

// The timer is made on first use and fires once, when control is back in the event loop. Each
// slice asks for the next, so typing and painting get their turn in between.
void CodeSyntaxHighlighter::schedulePending()
{
    if (!m_pendingTimer) {
        m_pendingTimer = new QTimer(this);
        m_pendingTimer->setSingleShot(true);
        m_pendingTimer->setInterval(0);
        connect(m_pendingTimer, &QTimer::timeout, this, &CodeSyntaxHighlighter::colourPendingSlice);
    }
    if (!m_pendingTimer->isActive())
        m_pendingTimer->start();
}

// Handles one slice, up to 512 lines or 3 ms, then books another if lines still wait. The clock
// starts before the lines on screen are coloured, so their time counts too and can use up the
// slice.
void CodeSyntaxHighlighter::colourPendingSlice()
{
    QTextDocument *doc = document();
    if (!doc) {
        m_pending.clear();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    colourVisibleFirst();
    int lines = 0;
    while (!m_pending.isEmpty() && lines < kSliceLines && clock.nsecsElapsed() < kSliceBudgetNs) {
        // The first waiting line: every line above it holds its final colours and state.
        qsizetype first = 0;
        // The list is in order of arrival, so the topmost line is looked for each time.
        for (qsizetype i = 1; i < m_pending.size(); ++i) {
            if (m_pending.at(i).position() < m_pending.at(first).position())
                first = i;
        }
        const QTextBlock block = doc->findBlock(m_pending.takeAt(first).position());
        if (!block.isValid())
            continue;
        const int start = block.position();
        const int previous = block.previous().isValid() ? block.previous().userState() : -1;
        bool cut = false;
        // One line is due, and the cascade below it may use what is left of the slice's lines.
        const QTextBlock next = formatLines(block, 1, previous, kSliceLines - lines, &clock,
                                            kSliceBudgetNs, &cut);
        lines += (next.isValid() ? next.blockNumber() : doc->blockCount()) - block.blockNumber();
        dropPending(start, next.isValid() ? next.position() : doc->characterCount() + 1);
        if (cut)
            addPending(next);
    }
    if (!m_pending.isEmpty())
        schedulePending();
}

// Colours the lines on screen ahead of the waiting lines above them. The state they need is not
// stored yet, so it is worked out from the text in between, without formatting it.
void CodeSyntaxHighlighter::colourVisibleFirst()
{
    QTextDocument *doc = document();
    if (!m_visibleLines || m_pending.isEmpty() || !doc)
        return;
    const auto [first, count] = m_visibleLines();
    if (!first.isValid() || first.document() != doc || count <= 0)
        return;
    const int firstNumber = first.blockNumber();
    // The same screen was done since the last edit; doing it in each slice would take the time the
    // waiting lines need.
    if (firstNumber == m_visibleDoneFirst && count == m_visibleDoneCount)
        return;
    int waiting = m_pending.first().position();
    for (const QTextCursor &c : std::as_const(m_pending))
        waiting = std::min(waiting, c.position());
    QTextBlock block = doc->findBlock(waiting);
    // Lines waiting from on screen down come first in order anyway.
    if (!block.isValid() || block.blockNumber() >= firstNumber)
        return;
    if (m_language != Cpp && m_language != JavaScript && m_language != Css)
        return;
    // The state above the screen, from the text between the first waiting line and it.
    int state = block.previous().isValid() ? block.previous().userState() : -1;
    const QString raw = doc->toRawText();
    for (; block.isValid() && block.blockNumber() < firstNumber; block = block.next()) {
        const int length = block.length();
        // Formatting leaves such a line with its stored state, so the scan takes the same one.
        if (length - 1 > 4000)
            state = block.userState();
        else
            state = blockStateAfter(QString::fromRawData(raw.constData() + block.position(), length - 1), state);
    }
    bool cut = false;
    // A cascade limit of 0 stops the run at the bottom of the screen, with `cut` set if the state
    // there changed.
    const QTextBlock next = formatLines(first, count, state, 0, nullptr, 0, &cut);
    m_visibleDoneFirst = firstNumber;
    m_visibleDoneCount = count;
    // The first line shown took its state before from the scan, not from the line above
    // it, so it is formatted again in its turn; so is the line after the screen when the
    // state there changed.
    addPending(first);
    if (cut)
        addPending(next);
}

// Finishes the waiting lines at once, with no time limit. The loop ends because each pass takes
// one line off the list and highlightBlocks() adds none; it also drops the waiting lines its
// cascade has covered.
void CodeSyntaxHighlighter::finishPendingLines()
{
    QTextDocument *doc = document();
    while (doc && !m_pending.isEmpty()) {
        qsizetype first = 0;
        for (qsizetype i = 1; i < m_pending.size(); ++i) {
            if (m_pending.at(i).position() < m_pending.at(first).position())
                first = i;
        }
        const QTextBlock block = doc->findBlock(m_pending.takeAt(first).position());
        if (block.isValid())
            highlightBlocks(block, 1);
    }
    m_pending.clear();
    if (m_pendingTimer)
        m_pendingTimer->stop();
}

// Finds by hand the spans that the patterns in rebuildRules() describe, so a change to one of
// those patterns must be made here as well.
void CodeSyntaxHighlighter::scanRule(const QString &text, const Rule &rule)
{
    const qsizetype n = text.size();
    const auto digit = [&text](qsizetype i) {
        const char16_t u = text.at(i).unicode();
        return u >= '0' && u <= '9';
    };
    // "\b" before position i, where text[i] is a word character.
    const auto wordStart = [&text](qsizetype i) { return i == 0 || !isWordChar(text.at(i - 1)); };
    const auto wordEnd = [&text, n](qsizetype i) { return i == n || !isWordChar(text.at(i)); };
    switch (rule.scan) {
    case Rule::DoubleQuoted:
    case Rule::SingleQuoted: {
        const QChar quote = rule.scan == Rule::DoubleQuoted ? QLatin1Char('"') : QLatin1Char('\'');
        qsizetype i = text.indexOf(quote);
        while (i >= 0) {
            qsizetype j = i + 1;
            bool closed = false;
            while (j < n) {
                const QChar c = text.at(j);
                // A backslash takes the next character with it, so an escaped quote does not close
                // the string. As the last character of the line it leaves the string open.
                if (c == QLatin1Char('\\')) {
                    if (j + 1 >= n)
                        break;
                    j += 2;
                    continue;
                }
                if (c == quote) {
                    closed = true;
                    break;
                }
                ++j;
            }
            if (closed) {
                mark(i, j - i + 1, &rule.format);
                i = text.indexOf(quote, j + 1);
            } else {
                // An unclosed quote marks nothing, and the search tries again from the next quote,
                // as a pattern would.
                i = text.indexOf(quote, i + 1);
            }
        }
        break;
    }
    case Rule::Number: {
        qsizetype i = 0;
        while (i < n) {
            if (!digit(i) || !wordStart(i)) {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < n && digit(j))
                ++j;
            qsizetype end = -1;
            // The fraction is taken when a digit follows the point and the number ends at a word
            // boundary. Otherwise the whole part is tried alone: "3.14" is marked in full, "3.14f"
            // has just its 3 marked, and "0x1F" has nothing.
            if (j + 1 < n && text.at(j) == QLatin1Char('.') && digit(j + 1)) {
                qsizetype k = j + 1;
                while (k < n && digit(k))
                    ++k;
                if (wordEnd(k))
                    end = k;
            }
            if (end < 0 && wordEnd(j))
                end = j;
            if (end >= 0) {
                mark(i, end - i, &rule.format);
                i = end;
            } else {
                ++i;
            }
        }
        break;
    }
    case Rule::Call: {
        qsizetype i = 0;
        while (i < n) {
            const char16_t u = text.at(i).unicode();
            const bool start = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
            if (!start || !wordStart(i)) {
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && isWordChar(text.at(j)))
                ++j;
            qsizetype k = j;
            while (k < n) {
                const char16_t w = text.at(k).unicode();
                if (w != ' ' && w != '\t' && w != '\n' && w != '\v' && w != '\f' && w != '\r')
                    break;
                ++k;
            }
            // The white space before the bracket may be passed over but is not marked: in "foo
            // (x)" the three letters are.
            if (k < n && text.at(k) == QLatin1Char('('))
                mark(i, j - i, &rule.format);
            i = j;
        }
        break;
    }
    case Rule::ByPattern:
        break;
    }
}

void CodeSyntaxHighlighter::applyBlockComments(const QString &text)
{
    setState(0);
    qsizetype start = 0;
    qsizetype searchFrom = 0;
    if (previousState() == 1) {
        start = 0;
        searchFrom = 0;
    } else {
        start = indexOfPair(text, u'/', u'*');
        if (start < 0)
            return;
        // The search for the end starts past both opening characters, so the star of the opener
        // can't also serve as the closer's. On a line that begins inside a comment it starts at 0,
        // where the closing pair may stand.
        searchFrom = start + 2;
    }
    for (;;) {
        const qsizetype end = indexOfPair(text, u'*', u'/', searchFrom);
        qsizetype length = 0;
        if (end < 0) {
            setState(1);
            length = text.size() - start;
        } else {
            length = end - start + 2;
        }
        mark(start, length, &m_commentFormat);
        start = indexOfPair(text, u'/', u'*', start + length);
        if (start < 0)
            return;
        searchFrom = start + 2;
    }
}

// Makes the same walk as applyBlockComments() without marking anything. The two must agree, or
// lines coloured ahead of their turn would start from another state than their turn gives them.
int CodeSyntaxHighlighter::blockStateAfter(const QString &text, int previousState) const
{
    if (text.size() > 4000)
        return previousState;
    if (m_language != Cpp && m_language != JavaScript && m_language != Css)
        return -1;
    qsizetype start = 0;
    qsizetype searchFrom = 0;
    if (previousState != 1) {
        start = indexOfPair(text, u'/', u'*');
        if (start < 0)
            return 0;
        searchFrom = start + 2;
    }
    for (;;) {
        const qsizetype end = indexOfPair(text, u'*', u'/', searchFrom);
        if (end < 0)
            return 1;
        start = indexOfPair(text, u'/', u'*', end + 2);
        if (start < 0)
            return 0;
        searchFrom = start + 2;
    }
}

// Stores the end state of the lines from the top down without colouring them. A line formatted
// later then finds the state above it in place, and its own state unchanged, so no cascade starts.
void CodeSyntaxHighlighter::presetBlockStates()
{
    QTextDocument *doc = document();
    if (!doc || (m_language != Cpp && m_language != JavaScript && m_language != Css))
        return;
    // Each line's text is its span of one copy of the whole text.
    const QString raw = doc->toRawText();
    int previous = -1;
    int position = 0;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        const int length = block.length();
        const QString text = QString::fromRawData(raw.constData() + position, length - 1);
        position += length;
        // An overlong line keeps its stored state and passes it on, as it does in formatLines().
        if (text.size() > 4000) {
            previous = block.userState();
            continue;
        }
        previous = blockStateAfter(text, previous);
        block.setUserState(previous);
    }
}

// Marks from the first marker to the end of the line. Such a comment ends with its line, so no
// state is set.
void CodeSyntaxHighlighter::applyLineComment(const QString &text, const QString &marker)
{
    const qsizetype at = marker.size() == 2 ? indexOfPair(text, marker[0].unicode(), marker[1].unicode())
                                            : text.indexOf(marker);
    if (at >= 0)
        mark(at, text.size() - at, &m_commentFormat);
}

// Follows the quotes along the line so that a hash inside a string does not start a comment: in x
// = "#1" # note the mark begins at 9. A quote of one kind inside the other does not count, a
// backslash skips the next character, and the quote state starts afresh on each line.
void CodeSyntaxHighlighter::applyHashComment(const QString &text)
{
    bool inSingle = false;
    bool inDouble = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            if (!inDouble)
                inSingle = !inSingle;
        } else if (c == QLatin1Char('"')) {
            if (!inSingle)
                inDouble = !inDouble;
        } else if (c == QLatin1Char('#') && !inSingle && !inDouble) {
            mark(i, text.size() - i, &m_commentFormat);
            return;
        }
    }
}
