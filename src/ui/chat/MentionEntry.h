#pragma once

#include <QString>

// One mention candidate of the chat composer.
struct MentionEntry
{
    enum Kind {
        Header = 0, // a group title row; never selectable, never applied
        File = 1,
        Folder = 2,
        Terminal = 3,
        Chat = 4,
        GitWorkingState = 5,
        GitBranchDiff = 6,
        Browser = 7,
    };

    int kind = File;
    QString label;      // shown in the list; for workspace paths the relative path
    QString detail;     // shown after the label; empty for paths
    QString path;       // relative path (folders end with "/"), terminal id or chat id
    QString insertText; // written after the at sign; the label when empty
};
