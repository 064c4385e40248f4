#pragma once

#include <QStringView>

#include <cstddef>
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
    int count() const { return int(m_texts.size()); }

private:
    size_t slotOf(QStringView text, bool flagged) const;
    void grow();

    std::vector<int> m_slots;
    size_t m_mask = 0;
    std::vector<QStringView> m_texts;
    std::vector<bool> m_flagged;
};
