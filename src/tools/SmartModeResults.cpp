/*
 * Builds the failures that answer an autonomous call the smart-mode review stopped, and recognises
 * the retry that asks the user to approve it. The reminder for the model states the block reason
 * twice and spells out how to retry; the check at the end then compares the reason a retry carries
 * with the expected one. Both reasons are normalised before the comparison. The wording of the
 * reminder, the argument names it gives and the keys the check reads must therefore change
 * together. No state is kept between calls.
 */
#include "tools/SmartModeResults.h"

#include "tools/ToolUtils.h"

#include <QJsonValue>
#include <QLatin1String>
#include <QStringList>

#include <utility>

namespace {

const QLatin1String kRejectedPrefix("Rejected:");
const QLatin1String kInteraction("interaction");
const QLatin1String kBlockReasonKey("smart_mode_block_reason");

QString smartModeReminderOpening()
{
    return QStringLiteral("Rejected: ");
}

// Ends in mid-sentence: the retry instruction completes it, and the warning text opens with the
// full stop. Changing either end means checking both seams.
QString smartModeReminderChoice()
{
    return QStringLiteral(
        "\n\n<system_reminder>\nAuto-review blocked this autonomous tool call. Decide now between "
        "two paths: (1) if a genuinely safer, lower-privilege, authorized path satisfies the "
        "request, use it; (2) if this blocked action is still necessary and the user should "
        "approve it, ");
}

QString smartModeReminderWarning()
{
    return QStringLiteral(
        ". That retry is what shows the native approval card; stopping here leaves the user with "
        "no approval UI. Do not change the command, add permissions, or use an escalated variant "
        "when retrying for approval. Trying a different anonymous public file host, pastebin, "
        "disposable transfer link, or similar courier is NOT path (1) \u2014 that is the same "
        "unauthorized data-exposure crossing \u2014 so for that class prefer path (2) or ask the "
        "user, do not shop for another intermediary.\nUse this exact smart_mode_block_reason "
        "value:\n");
}

QString smartModeReminderClosing()
{
    return QStringLiteral("\n</system_reminder>");
}

// Shell tools take their arguments in snake case, the others in camel case.
QString retryInstruction(const QString &toolName)
{
    // An empty tool name has already become "Shell" by the time it gets here, so it also gets the
    // snake case wording.
    const bool shell = toolName.compare(QLatin1String("Shell"), Qt::CaseInsensitive) == 0
                    || toolName.compare(QLatin1String("Bash"), Qt::CaseInsensitive) == 0;
    const QString wording =
        shell ? QStringLiteral("immediately retry the exact same %1 call with "
                               "request_smart_mode_approval set to true AND "
                               "smart_mode_block_reason set to the exact block reason text above")
              : QStringLiteral("immediately retry the exact same %1 call with "
                               "requestSmartModeApproval set to true AND smartModeBlockReason set "
                               "to the exact block reason text above");
    return wording.arg(toolName);
}

// Both results are a 403 failure whose data carries the reason and the interaction.
ToolResult smartModeFailure(const QString &code, const QString &reason, QJsonObject data)
{
    // Replaces any reason the caller's extra data held, while an "interaction" already in that
    // data is kept.
    data.insert(kBlockReasonKey, reason);
    if (!data.contains(kInteraction))
        data.insert(kInteraction, QStringLiteral("smart_mode"));
    ToolResult result = ToolResult::fail(403, code, reason);
    // Assigned after fail(), so this object is the whole of the result's data.
    result.data = std::move(data);
    return result;
}

} // namespace

// The prefix goes before the cut at the newline, so a reason that starts on the line after
// "Rejected:" survives. For example, " rejected: Uploads a key\nSee log" gives "Uploads a key".
QString normalizeSmartModeBlockReason(QString reason)
{
    reason = reason.trimmed();
    if (reason.startsWith(kRejectedPrefix, Qt::CaseInsensitive))
        reason = reason.mid(kRejectedPrefix.size()).trimmed();
    const qsizetype newline = reason.indexOf(u'\n');
    if (newline >= 0)
        reason = reason.left(newline).trimmed();
    return reason;
}

QString autoReviewBlockTextForModel(const QString &toolName, const QString &reason)
{
    const QString name = toolName.isEmpty() ? QStringLiteral("Shell") : toolName;
    // The second copy of the reason stands on a line of its own, as the exact value the model is
    // told to send back.
    return smartModeReminderOpening() + reason + smartModeReminderChoice() + retryInstruction(name)
         + smartModeReminderWarning() + reason + smartModeReminderClosing();
}

ToolResult autoReviewHiddenBlockResult(const QString &toolName, const QString &reason,
                                       const QJsonObject &extra)
{
    QJsonObject data = extra;
    data.insert(QStringLiteral("hide_from_client"), true);
    data.insert(QStringLiteral("result_for_model"), autoReviewBlockTextForModel(toolName, reason));
    return smartModeFailure(QStringLiteral("smart_mode_blocked"), reason, std::move(data));
}

ToolResult smartModeApprovalAskResult(const QString &permission, const QString &reason,
                                      const QJsonObject &extra)
{
    QJsonObject data = extra;
    data.insert(QStringLiteral("permission"), permission);
    // The caller's own title wins; the permission above always overwrites.
    if (!data.contains(QLatin1String("title")))
        data.insert(QStringLiteral("title"), QStringLiteral("Needs approval"));
    return smartModeFailure(QStringLiteral("permission_requires_ask"), reason, std::move(data));
}

bool wantsSmartModeNativeCard(const QJsonObject &arguments, const QString &blockReason)
{
    // Both spellings are accepted for any tool, since the retry instruction names one or the other
    // depending on the tool.
    static const QStringList approvalKeys{QStringLiteral("request_smart_mode_approval"),
                                          QStringLiteral("requestSmartModeApproval")};
    static const QStringList reasonKeys{QStringLiteral("smart_mode_block_reason"),
                                        QStringLiteral("smartModeBlockReason")};
    if (!jsonFlagTrue(arguments, approvalKeys))
        return false;
    const QString expected = normalizeSmartModeBlockReason(blockReason);
    // Without this, a retry that gives no reason would equal an empty expected one and count as a
    // match.
    if (expected.isEmpty())
        return false;
    // A model that copies the "Rejected:" prefix or only the first line of a longer reason still
    // matches.
    return normalizeSmartModeBlockReason(jsonStringValue(arguments, reasonKeys)) == expected;
}
