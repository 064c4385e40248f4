// Mention candidates and the list of agent changes awaiting review.

#include "ui/chat/ChatPage.h"

// Not built yet: no candidates, the list never opens.
QList<MentionEntry> ChatPage::mentionCandidates(const QString &) const
{
    return {};
}

void ChatPage::updateMentionPopup()
{
}

void ChatPage::applyMentionEntry(const MentionEntry &)
{
}

bool ChatPage::mentionCategoryMatches(const QString &, const QString &)
{
    return false;
}

// One record per absolute path. Paths compare exactly: on Linux "README.md" and
// "Readme.md" are two files, and one record for both would hide a staged write.
void ChatPage::upsertReviewChange(const FileChangeRecord &record)
{
    if (record.absolutePath.isEmpty())
        return;
    bool replaced = false;
    for (FileChangeRecord &existing : reviewChanges) {
        if (existing.absolutePath == record.absolutePath) {
            existing = record;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        reviewChanges.append(record);
    refreshReviewStrip();
}
