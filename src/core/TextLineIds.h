#pragma once

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

// Gives every distinct line text a small integer, so line searches compare integers.
// Holds views only: the texts they point into must outlive it. A line may carry a flag
// that makes it differ from the same text without it.
class TextLineIds
{
public:
    explicit TextLineIds(size_t expectedLines = 0);

    // The id of `text`, added when new. Ids count up from 0.
    int idOf(QStringView text, bool flagged = false);
    // The id of `text`, or -1 when it was never added.
    int find(QStringView text, bool flagged = false) const;
    int count() const { return int(m_entries.size()); }

    // The seeded hash the table files texts under.
    static uint64_t hashOf(QStringView text, bool flagged = false);

private:
    struct Entry
    {
        QStringView text;
        uint64_t hash;
        bool flagged;
    };

    size_t slotOf(QStringView text, bool flagged, uint64_t hash) const;
    void grow();

    // Upper half of the hash and id + 1 in one word, so a probe reads one array; 0 is free.
    std::vector<uint64_t> m_slots;
    size_t m_mask = 0;
    std::vector<Entry> m_entries;
};
