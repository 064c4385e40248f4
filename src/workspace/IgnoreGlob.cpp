/*
 * Compiles an ignore pattern into tokens once and then tests texts against them. A general pattern
 * is run as a set of positions that moves forward one byte at a time, so there is no backtracking
 * and the work is bounded by text length times token count. Plain names and patterns like "*.txt"
 * skip that for a single comparison, and the literal start of other patterns turns most texts away
 * first. A malformed pattern never becomes valid and matches nothing. Callers may pass `steps` to
 * add up the work spent.
 */
#include "workspace/IgnoreGlob.h"

#include <QVarLengthArray>

#include <cstring>

namespace {

// Each of the four words holds 64 byte values: 'a' is 97, so it is bit 33 of word 1.
void addByte(std::array<quint64, 4> *set, uchar c)
{
    (*set)[c >> 6] |= quint64(1) << (c & 63);
}

bool hasByte(const std::array<quint64, 4> &set, uchar c)
{
    return (set[c >> 6] >> (c & 63)) & 1;
}

// Class names as the C locale reads them, ASCII only.
bool inNamedClass(const QByteArray &name, uchar c, bool *known)
{
    *known = true;
    const bool ascii = c < 0x80;
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool print = c >= 0x20 && c < 0x7f;
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (name == "alnum")
        return upper || lower || digit;
    if (name == "alpha")
        return upper || lower;
    if (name == "blank")
        return c == ' ' || c == '\t';
    // Bytes from 0x80 up are in no named class; here `ascii` keeps them out, as they are not
    // printable either.
    if (name == "cntrl")
        return ascii && !print;
    if (name == "digit")
        return digit;
    if (name == "graph")
        return print && c != ' ';
    if (name == "lower")
        return lower;
    if (name == "print")
        return print;
    if (name == "punct")
        return print && c != ' ' && !upper && !lower && !digit;
    if (name == "space")
        return space;
    if (name == "upper")
        return upper;
    if (name == "xdigit")
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    *known = false;
    // Tells an unknown name apart from a known class that merely lacks this byte.
    return false;
}

} // namespace

IgnoreGlob::IgnoreGlob(const QByteArray &glob)
{
    const qsizetype n = glob.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = glob.at(i);
        if (c == '\\') {
            // A backslash at the end has nothing to escape: returning here skips setting m_valid,
            // as a bad class does below.
            if (i + 1 >= n)
                return;
            m_tokens.append({Kind::Literal, uchar(glob.at(i + 1)), 0});
            i += 2;
        } else if (c == '?') {
            m_tokens.append({Kind::AnyByte, 0, 0});
            ++i;
        } else if (c == '[') {
            ByteSet set{};
            if (!parseClass(glob, &i, &set))
                return;
            m_tokens.append({Kind::Class, 0, int(m_classes.size())});
            m_classes.append(set);
        } else if (c == '*') {
            qsizetype j = i;
            while (j < n && glob.at(j) == '*')
                ++j;
            // Two or more stars span folders only as a whole name.
            const bool nameStart = i == 0 || glob.at(i - 1) == '/';
            const bool slashNext = j < n && glob.at(j) == '/';
            const bool escapedSlashNext = j + 1 < n && glob.at(j) == '\\' && glob.at(j + 1) == '/';
            if (j - i >= 2 && nameStart && j == n) {
                m_tokens.append({Kind::AnyText, 0, 0});
                i = j;
            } else if (j - i >= 2 && nameStart && (slashNext || escapedSlashNext)) {
                m_tokens.append({Kind::DirsSplit, 0, 0});
                m_tokens.append({Kind::DirsLoop, 0, 0});
                i = j + (slashNext ? 1 : 2);
            } else {
                // Other runs of stars, as in "a**b", act as a single star and stop at a slash.
                if (m_tokens.isEmpty() || m_tokens.constLast().kind != Kind::Star)
                    m_tokens.append({Kind::Star, 0, 0});
                i = j;
            }
        } else {
            m_tokens.append({Kind::Literal, uchar(c), 0});
            ++i;
        }
    }
    m_valid = true;

    qsizetype literals = 0;
    for (const Token &token : std::as_const(m_tokens))
        literals += token.kind == Kind::Literal ? 1 : 0;
    const bool starFirst = !m_tokens.isEmpty() && m_tokens.constFirst().kind == Kind::Star;
    // "*.txt" becomes the suffix ".txt". A lone "*" is a suffix of no bytes, and an empty pattern
    // a literal that only an empty text equals.
    if (literals == m_tokens.size() || (starFirst && literals == m_tokens.size() - 1)) {
        m_shape = starFirst ? Shape::Suffix : Shape::Literal;
        for (const Token &token : std::as_const(m_tokens)) {
            if (token.kind == Kind::Literal)
                m_literal.append(char(token.byte));
        }
    }
    for (const Token &token : std::as_const(m_tokens)) {
        if (token.kind != Kind::Literal)
            break;
        m_head.append(char(token.byte));
    }
}

// A literal position is left only by reading its own byte, so every text a glob accepts
// begins with the glob's leading literals: most texts are turned away by them alone.
bool IgnoreGlob::headRefuses(const char *text, qsizetype size, qint64 *steps) const
{
    if (m_head.isEmpty())
        return false;
    if (steps)
        *steps += 1;
    // The size is compared first, so memcmp never reads past the text.
    return size < m_head.size() || std::memcmp(text, m_head.constData(), size_t(m_head.size())) != 0;
}

// `*at` is on the "["; on success it is moved past the closing "]". A "]" right after the
// opening (or its "!") is a member; a "\" makes the next byte a member.
bool IgnoreGlob::parseClass(const QByteArray &glob, qsizetype *at, ByteSet *set) const
{
    const qsizetype n = glob.size();
    qsizetype k = *at + 1;
    if (k >= n)
        return false;
    const bool negated = glob.at(k) == '!' || glob.at(k) == '^';
    if (negated)
        ++k;
    // The last single member, which a "-" may turn into the start of a range; 0 when there is
    // none. It is reset after a range, so "[a-c-e]" accepts a, b, c, "-" and e.
    int previous = 0;
    // The closing "]" is looked for only at the end of a turn, which makes a leading one a member.
    // Running out of pattern starts another turn, where the check below fails the class.
    do {
        if (k >= n)
            return false;
        int c = uchar(glob.at(k));
        if (c == '\\') {
            if (++k >= n)
                return false;
            c = uchar(glob.at(k));
            addByte(set, uchar(c));
        } else if (c == '-' && previous && k + 1 < n && glob.at(k + 1) != ']') {
            c = uchar(glob.at(++k));
            if (c == '\\') {
                if (++k >= n)
                    return false;
                c = uchar(glob.at(k));
            }
            // A reversed range adds nothing here: "[z-a]" accepts only the z added before.
            for (int b = previous; b <= c; ++b)
                addByte(set, uchar(b));
            c = 0;
        } else if (c == '[' && k + 1 < n && glob.at(k + 1) == ':') {
            const qsizetype nameStart = k + 2;
            qsizetype close = nameStart;
            while (close < n && glob.at(close) != ']')
                ++close;
            if (close >= n)
                return false;
            // In "[[:]" the colon before the "]" is the opening one, so the length test must
            // refuse it; "[" and ":" then become plain members. In "[[:digit:]]" the name starts
            // at 3 and `close` is 9, which leaves the five letters "digit".
            if (close - nameStart - 1 < 0 || glob.at(close - 1) != ':') {
                addByte(set, '['); // no ":]": an ordinary "["
            } else {
                const QByteArray name = glob.mid(nameStart, close - nameStart - 1);
                bool known = false;
                for (int b = 1; b < 256; ++b) {
                    if (inNamedClass(name, uchar(b), &known))
                        addByte(set, uchar(b));
                    if (!known)
                        return false;
                }
                k = close;
                c = 0;
            }
        } else {
            addByte(set, uchar(c));
        }
        previous = c;
        ++k;
    } while (k >= n || glob.at(k) != ']');
    // The slash is cleared after the inversion, so neither "[!a]" nor a range around it such as
    // "[+-9]" accepts one.
    if (negated) {
        for (quint64 &word : *set)
            word = ~word;
    }
    (*set)['/' >> 6] &= ~(quint64(1) << ('/' & 63));
    *at = k + 1;
    return true;
}

bool IgnoreGlob::matches(const char *text, qsizetype size, qint64 *steps) const
{
    if (!m_valid)
        return false;
    if (m_shape == Shape::Literal) {
        if (steps)
            *steps += 1;
        return size == m_literal.size() && std::memcmp(text, m_literal.constData(), size_t(size)) == 0;
    }
    if (m_shape == Shape::Suffix) {
        if (steps)
            *steps += 1;
        const qsizetype head = size - m_literal.size();
        // For "*.txt" and "src/a.txt" the star would cover the 5 bytes "src/a", whose slash
        // refuses the match. A text shorter than the suffix stops at the first test, before a
        // negative length is used.
        return head >= 0 && std::memchr(text, '/', size_t(head)) == nullptr
               && std::memcmp(text + head, m_literal.constData(), size_t(m_literal.size())) == 0;
    }
    if (headRefuses(text, size, steps))
        return false;
    bool out = false;
    // The whole text is passed as the only prefix to judge.
    stepsAccept(text, size, &size, 1, &out, steps);
    return out;
}

// Judges several prefixes of one text, such as a path and its parent folders, in one pass. `ends`
// must be ascending, repeats allowed, since it is walked once alongside the text.
void IgnoreGlob::matchPrefixes(const char *text, const qsizetype *ends, qsizetype count, bool *out,
                               qint64 *steps) const
{
    if (count <= 0)
        return;
    if (!m_valid || m_shape != Shape::General) {
        for (qsizetype i = 0; i < count; ++i)
            out[i] = matches(text, ends[i], steps);
        return;
    }
    // The longest prefix speaks for all: if it lacks the head, the shorter ones do too.
    if (headRefuses(text, ends[count - 1], steps)) {
        for (qsizetype i = 0; i < count; ++i)
            out[i] = false;
        return;
    }
    stepsAccept(text, ends[count - 1], ends, count, out, steps);
}

// The glob positions reachable after each byte form a set of at most (tokens + 1) bits;
// position m_tokens.size() is the end of the glob.
bool IgnoreGlob::stepsAccept(const char *text, qsizetype size, const qsizetype *ends,
                             qsizetype count, bool *out, qint64 *steps) const
{
    const int last = int(m_tokens.size());
    // The end position needs a bit of its own: 63 tokens fit in one word, 64 take two.
    const int words = last / 64 + 1;
    QVarLengthArray<quint64, 4> current(words);
    QVarLengthArray<quint64, 4> next(words);
    std::fill(current.begin(), current.end(), 0);

    const Token *tokens = m_tokens.constData();
    // Adds a position and what it reaches without reading a byte.
    const auto add = [&](QVarLengthArray<quint64, 4> &set, int position) {
        while (true) {
            quint64 &word = set[position >> 6];
            const quint64 bit = quint64(1) << (position & 63);
            // A position already present has had its onward moves added too.
            if (word & bit)
                return;
            word |= bit;
            if (position == last)
                return;
            const Kind kind = tokens[position].kind;
            // Both may match nothing, so the position after them is reachable at once.
            if (kind == Kind::Star || kind == Kind::AnyText) {
                ++position;
            } else if (kind == Kind::DirsSplit) {
                // Enters the loop and also steps past it, for the case of no folder. The
                // constructor appends the loop right after the split, so position + 2 is at most
                // `last`.
                set[(position + 1) >> 6] |= quint64(1) << ((position + 1) & 63);
                position += 2;
            } else {
                return;
            }
        }
    };
    const auto accepts = [&](const QVarLengthArray<quint64, 4> &set) {
        return (set[last >> 6] >> (last & 63)) & 1;
    };

    // Prefixes not reached when the pass breaks off keep this answer.
    for (qsizetype i = 0; i < count; ++i)
        out[i] = false;
    add(current, 0);
    qsizetype endIndex = 0;
    // An empty prefix is judged before a byte is read.
    while (endIndex < count && ends[endIndex] == 0)
        out[endIndex++] = accepts(current);
    qint64 work = 0;
    for (qsizetype pos = 0; pos < size && endIndex < count; ++pos) {
        const uchar c = uchar(text[pos]);
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (int w = 0; w < words; ++w) {
            quint64 bits = current[w];
            while (bits) {
                const int position = w * 64 + __builtin_ctzll(bits);
                // Clears the lowest set bit, the one just taken.
                bits &= bits - 1;
                // The end reads no byte, so a match is lost when the text goes on.
                if (position == last)
                    continue;
                ++work;
                const Token &token = tokens[position];
                switch (token.kind) {
                case Kind::Literal:
                    if (c == token.byte)
                        add(next, position + 1);
                    break;
                case Kind::AnyByte:
                    if (c != '/')
                        add(next, position + 1);
                    break;
                case Kind::Class:
                    if (hasByte(m_classes.at(token.index), c))
                        add(next, position + 1);
                    break;
                case Kind::Star:
                    if (c != '/')
                        add(next, position);
                    break;
                case Kind::AnyText:
                    add(next, position);
                    break;
                // Its onward moves were made when it was added.
                case Kind::DirsSplit:
                    break;
                case Kind::DirsLoop:
                    add(next, position);
                    if (c == '/')
                        add(next, position + 1);
                    break;
                }
            }
        }
        for (int w = 0; w < words; ++w)
            any = any || next[w] != 0;
        std::swap(current, next);
        while (endIndex < count && ends[endIndex] == pos + 1)
            out[endIndex++] = accepts(current);
        // With no position left, no longer prefix can match.
        if (!any)
            break;
    }
    // The extra one gives even an empty text a cost.
    if (steps)
        *steps += work + 1;
    return count > 0 && out[count - 1];
}
