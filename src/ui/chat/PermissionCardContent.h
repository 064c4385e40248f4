#pragma once

#include "agent/PermissionAsk.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// What the permission card shows for one ask: its kind, its lines, its buttons and the values
// it read from the ask's context. Pure; any thread.
struct PermissionCardContent
{
    Q_DECLARE_TR_FUNCTIONS(ChatPage)

public:
    enum Kind { Question, ModeSwitch, PlanConfirm, McpAuth, Shell, Network, FileWrite, FileDelete,
                GitPush, Generic };

    Kind kind = Generic;
    QStringList lines;
    QString allowText;
    QString denyText;
    QString alwaysText;
    bool alwaysVisible = false;
    QString alwaysTooltip;

    // Values read from the context (else its "arguments"), untouched.
    QString interaction;
    QString title;
    QString command;
    QString description;
    QString smartReason;
    QString url;
    QString searchTerm;
    QString mcpNamespace;
    QString mcpTool;
    QString mcpServer;
    QString message;
    QString filePath;
    QString remote;
    QString branch;
    QString targetMode;
    QString explanation;
    QString planPath;
    QString planName;
    // The word "Always Allow" grants for a command; empty when the command's first word is
    // not one plain word.
    QString commandPrefix;
    // A file write's change as a compact diff ("- old" and "+ new" lines), so the approval
    // says what will be written: the first lines and the count of all; empty when the
    // arguments carry no text.
    QStringList changeLines;
    int changeLineCount = 0;

    // The compact diff of a replacement (`before` to `after`) or, with `before` null, of a
    // whole new text: its first `keep` lines, and the number of all lines in `total`.
    static QStringList compactDiff(const QString &before, const QString &after, int keep, int *total);
    // At most `maxLines` of `lines` (of `total`), the rest counted in a last line.
    static QString previewText(const QStringList &lines, int total, int maxLines);
    QString changePreview(int maxLines = 12) const
    {
        return previewText(changeLines, changeLineCount, maxLines);
    }

    // `currentMode` is the conversation's mode; empty reads as "agent".
    static PermissionCardContent fromAsk(const PermissionAsk &ask, const QString &currentMode);
    // The lines joined by "\n", as the card's title label shows them.
    QString text() const { return lines.join(QLatin1Char('\n')); }
    // Direction controls shown as their code point, so a text reads as it runs.
    static QString showDirectionControls(const QString &text);
    // The trimmed command up to its first space, at most 80 characters, when that is one
    // plain word; else empty.
    static QString commandPrefixOf(const QString &command);
};
