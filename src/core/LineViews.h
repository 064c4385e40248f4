#pragma once

#include <QStringView>

#include <cstddef>
#include <vector>

// The parts of `text` between line feeds, empty parts kept: always one more part than
// there are line feeds, as QString::split gives them, but as views and without a copy.
// `carriageReturn`, when given, tells whether the text holds a carriage return;
// `asciiLines`, when given, gets one entry per part: 1 when it is all ASCII, else 0.
std::vector<QStringView> splitLineViews(QStringView text, bool *carriageReturn = nullptr,
                                        std::vector<char> *asciiLines = nullptr);

// The same parts with their ASCII entries, split only as far as someone asks: a search
// that ends early never reads the rest of the text.
class LineViewSplitter
{
public:
    explicit LineViewSplitter(QStringView text = {});
    // Takes parts split elsewhere, as the parts of a text; all are known at once.
    explicit LineViewSplitter(std::vector<QStringView> lines);

    // True when the text has more than `index` parts, splitting on as far as that.
    bool has(size_t index) { return index < m_lines.size() || (!m_done && grow(index + 1)); }
    // Splits the rest; the number of parts.
    size_t finish()
    {
        if (!m_done)
            grow(size_t(-1));
        return m_lines.size();
    }
    bool finished() const { return m_done; }

    // The parts known so far, and per part 1 when it is all ASCII, else 0.
    const std::vector<QStringView> &lines() const { return m_lines; }
    const std::vector<char> &ascii() const { return m_ascii; }
    QStringView text() const { return m_text; }
    // Whether the units split so far hold a carriage return, and where they end.
    bool sawReturn() const { return m_sawReturn; }
    qsizetype splitUpTo() const { return m_done ? m_text.size() : m_start; }
    // Every unit split from here on is also copied to `to` at its own offset (room for the
    // whole text), when nothing is split yet: a copy of the text made while it is read for
    // its lines anyway.
    void copyInto(char16_t *to) { m_copy = to; m_copiedUpTo = 0; }
    // The units [0, copiedUpTo()) are in the copy.
    qsizetype copiedUpTo() const { return m_copiedUpTo; }
    // No more units go to the copy; what is in it stays.
    void stopCopying() { m_copy = nullptr; }

private:
    LineViewSplitter(QStringView text, bool trackAscii);
    template <bool TrackAscii>
    bool grow(size_t count);
    bool grow(size_t count);
    friend std::vector<QStringView> splitLineViews(QStringView, bool *, std::vector<char> *);

    QStringView m_text;
    qsizetype m_start = 0; // first unit of the line being split
    qsizetype m_next = 0;  // first unit not read yet
    bool m_lineWide = false;
    bool m_sawReturn = false;
    bool m_done = false;
    bool m_trackAscii = true;
    std::vector<QStringView> m_lines;
    std::vector<char> m_ascii;
    char16_t *m_copy = nullptr;
    qsizetype m_copiedUpTo = 0;
};
