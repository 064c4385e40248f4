#pragma once

#include <QByteArray>
#include <QList>

#include <array>

// One glob of an ignore file, matched on the UTF-8 bytes of a "/"-separated path. "*" and "?"
// stay within one name, "[...]" is a class (ranges, "!" or "^" negation, "[:alpha:]" names),
// "\" makes the next byte literal, and "**" as a whole name spans folders. Matching steps a
// set of glob positions over the text once, so its cost is bounded by the glob's length
// times the text's, whatever the glob: no backtracking.
class IgnoreGlob
{
public:
    IgnoreGlob() = default;
    // `glob` as written, without the rule's "!", leading "/" and trailing "/".
    explicit IgnoreGlob(const QByteArray &glob);

    // False when no text can match: an unclosed "[", an unknown class name, a final "\".
    bool isValid() const { return m_valid; }
    // A glob that is one literal name, or "*" and a literal; literal() gives its bytes.
    bool isLiteral() const { return m_valid && m_shape == Shape::Literal; }
    bool isSuffix() const { return m_valid && m_shape == Shape::Suffix; }
    const QByteArray &literal() const { return m_literal; }

    // `steps`, when given, grows by the work done (one per glob position per text byte).
    bool matches(const char *text, qsizetype size, qint64 *steps = nullptr) const;

    // One pass over `text`: out[i] tells whether its first ends[i] bytes match. `ends` rises.
    void matchPrefixes(const char *text, const qsizetype *ends, qsizetype count, bool *out,
                       qint64 *steps = nullptr) const;

private:
    enum class Kind : quint8 {
        Literal,   // one byte
        AnyByte,   // "?": one byte but "/"
        Class,     // one byte of m_classes[index]
        Star,      // "*": any run without "/"
        AnyText,   // a final "**": anything
        DirsSplit, // "**/": nothing, or (with the next) any text ending in "/"
        DirsLoop,
    };
    struct Token
    {
        Kind kind = Kind::Literal;
        quint8 byte = 0;
        int index = 0;
    };
    using ByteSet = std::array<quint64, 4>;

    // Globs that need no state set: a literal name, or "*" and a literal.
    enum class Shape : quint8 { Literal, Suffix, General };

    bool parseClass(const QByteArray &glob, qsizetype *at, ByteSet *set) const;
    // True when `text` cannot begin with the glob's leading literal bytes.
    bool headRefuses(const char *text, qsizetype size, qint64 *steps) const;
    bool stepsAccept(const char *text, qsizetype size, const qsizetype *ends, qsizetype count,
                     bool *out, qint64 *steps) const;

    QList<Token> m_tokens;
    QList<ByteSet> m_classes;
    QByteArray m_literal;
    QByteArray m_head; // the literal bytes the glob begins with
    Shape m_shape = Shape::General;
    bool m_valid = false;
};
