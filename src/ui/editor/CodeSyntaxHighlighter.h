#pragma once

#include <QList>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include <functional>
#include <utility>
#include <vector>

class BrandPalette;
class QElapsedTimer;
class QTextDocument;
class QTimer;
class ThemeManager;

// Syntax colouring of code documents by language, in the colours of the theme it is given.
class CodeSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    enum Language { None, Cpp, Python, JavaScript, Json, Markdown, Css, CMake };
    Q_ENUM(Language)

    // A set of plain identifiers, looked up without building a string per word.
    class WordTable
    {
    public:
        void build(const QStringList &words);
        bool isEmpty() const { return m_words.isEmpty(); }
        bool contains(QStringView word) const;

    private:
        static quint32 hash(QStringView word);
        QStringList m_words;
        QList<int> m_slots; // index into m_words, -1 for an empty slot
        quint32 m_mask = 0;
        qsizetype m_shortest = 0;
        qsizetype m_longest = 0;
    };

    struct Rule
    {
        QRegularExpression pattern;
        QTextCharFormat format;
        // A line without this character cannot match; null when any line may.
        QChar needs;
        bool needsDigit = false;
        // Set for a word list of plain identifiers: matched by one scan over the line's
        // words instead of the pattern, with the same result.
        WordTable words;
        // The shared rules are matched by hand-written scans that find exactly what their
        // patterns find.
        enum Scan { ByPattern, DoubleQuoted, SingleQuoted, Number, Call };
        Scan scan = ByPattern;
    };

    // A child of `document` in `theme`'s colours (dark without one), recoloured whenever
    // `theme` changes the theme.
    CodeSyntaxHighlighter(QTextDocument *document, ThemeManager *theme);
    // Coloured from the given palette and left there, for the document layer (which builds
    // some off the GUI thread): its keeper recolours it on a theme change.
    CodeSyntaxHighlighter(QTextDocument *document, const BrandPalette &palette, bool dark);

    // The language of a file by its lower-cased suffix; CMakeLists.txt is CMake.
    static Language languageFromPath(const QString &path);

    void setLanguage(Language language);
    Language language() const { return m_language; }

    // `theme`'s colours, dark without one.
    void applyPalette(const ThemeManager *theme);
    void rebuildRules();

    // The state highlightBlock leaves on a line of this language after a line that ended
    // in `previousState`: 1 inside an unterminated block comment, else 0; -1 for languages
    // and lines it leaves alone.
    int blockStateAfter(const QString &text, int previousState) const;
    // Gives every line of the document the state highlightBlock would leave on it, so lines
    // coloured one by one later (rehighlightBlock) do not spill over into the next ones.
    void presetBlockStates();

    // Formats `count` lines from `block` on, and the lines after them while their state
    // changes, with the formats and states rehighlightBlock would leave, then marks the
    // changed span for layout once. Returns the line after the last one formatted.
    QTextBlock highlightBlocks(QTextBlock block, int count);
    // True while the colouring tells the document its lines changed look (which the
    // document reports like a change of its text).
    bool markingDirty() const { return m_markingDirty; }
    // The whole document, as rehighlight() formats it.
    void highlightAll();

    // An edit colours its own lines at once, and the lines after them whose state it
    // changes up to a small budget; the rest follow in slices from a zero timer, those on
    // screen (as `lines` tells: the first line shown and how many) before the ones above
    // them. The colours in the end are those one pass over the whole text gives.
    void setVisibleLines(std::function<std::pair<QTextBlock, int>()> lines);
    // Whether lines still wait for their colours after an edit.
    bool hasPendingLines() const { return !m_pending.isEmpty(); }
    // Colours every waiting line now.
    void finishPendingLines();

protected:
    void highlightBlock(const QString &text) override;
    void applyLineComment(const QString &text, const QString &marker);
    void applyHashComment(const QString &text);

private:
    void connectTheme(ThemeManager *theme);
    void takeOverChanges();
    void onContentsChange(int from, int removed, int added);
    void colourPendingSlice();
    void colourVisibleFirst();
    // Formats `count` lines from `block` with `previous` as the state before it, then the
    // lines after them while their state changes, at most `maxCascade` of those (-1: no
    // limit) and, with `clock`, until it reaches `untilNs`. `*cut` tells whether it stopped
    // with the state still changing; the line returned then waits for its colours.
    QTextBlock formatLines(QTextBlock block, int count, int previous, int maxCascade,
                           const QElapsedTimer *clock, qint64 untilNs, bool *cut);
    void addPending(const QTextBlock &block);
    // Lines formatted in order from `from` up to `to` (exclusive) no longer wait.
    void dropPending(int from, int to);
    void schedulePending();
    void setFormats(const BrandPalette &palette, bool dark);
    void applyBlockComments(const QString &text);
    void scanRule(const QString &text, const Rule &rule);
    // Records `format` over a span of the line being formatted; later marks win.
    void mark(qsizetype start, qsizetype count, const QTextCharFormat *format);
    int previousState() const;
    void setState(int state);

    Language m_language = None;
    QList<Rule> m_rules;
    QTextCharFormat m_keywordFormat;
    QTextCharFormat m_typeFormat;
    QTextCharFormat m_stringFormat;
    QTextCharFormat m_commentFormat;
    QTextCharFormat m_numberFormat;
    QTextCharFormat m_functionFormat;

    // The format of each character of the line being formatted (null: none). Lines
    // formatted in bulk keep their result here and their state in m_bulkState rather than
    // going through the base class one character and one layout at a time.
    std::vector<const QTextCharFormat *> m_marks;
    bool m_bulk = false;
    int m_bulkPrevious = -1;
    int m_bulkState = -1;

    // Lines whose previous line's state changed after they were formatted, as cursors so
    // edits move them along; formatted from the first one on, in order.
    QList<QTextCursor> m_pending;
    QTimer *m_pendingTimer = nullptr;
    // Set while the base class formats a line for us, so the change it reports is ours.
    bool m_ownChange = false;
    std::function<std::pair<QTextBlock, int>()> m_visibleLines;
    // The screenful last coloured ahead of its turn, until the next edit or scroll.
    int m_visibleDoneFirst = -1;
    int m_visibleDoneCount = 0;
    bool m_markingDirty = false;
};
