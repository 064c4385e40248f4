/*
 * Turns what is known of a child task into the title, model chip, label, indicator and actions of
 * its row. evaluate() builds the whole row and takes the chip from modelChip(), which looks the
 * type up in the sets by its normaliseType() form and takes the wording from typeDisplayName().
 * Nothing is kept between calls but constant tables and patterns, so equal input gives an equal
 * result while the installed translation stays the same.
 */
#include "ui/chat/SubagentStatus.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace SubagentStatus {

namespace {

// Function-local statics: built once, safely even on a concurrent first use.
const QHash<QString, QString> &aliases()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("mediaReview"), QStringLiteral("videoReview")},
        {QStringLiteral("bash"), QStringLiteral("shell")},
        {QStringLiteral("browserUse"), QStringLiteral("browser-use")},
    };
    return table;
}

const QSet<QString> &noChipTypes()
{
    // Entries are compared with normaliseType() output, so they must be lower case with dashes or
    // they never match.
    static const QSet<QString> set = {QStringLiteral("bugbot"), QStringLiteral("security-review")};
    return set;
}

const QSet<QString> &typeLabelledTypes()
{
    // "computeruse" has no dash because lowering does not split camel case, while "browser-use"
    // gets its dash from the alias table.
    static const QSet<QString> set = {QStringLiteral("explore"),     QStringLiteral("computeruse"),
                                      QStringLiteral("videoreview"), QStringLiteral("watchvideo"),
                                      QStringLiteral("browser-use"),
                                      QStringLiteral("pastconversationexplorer")};
    return set;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("SubagentStatus", text);
}

} // namespace

bool isActive(Phase phase)
{
    return phase == Pending || phase == Running;
}

bool isTerminal(Phase phase)
{
    // Relies on the enum's order: the ended phases must stay contiguous from Succeeded to
    // Superseded.
    return phase >= Succeeded && phase <= Superseded;
}

const char *indicatorToken(Indicator indicator)
{
    switch (indicator) {
    case Run:
        return "run";
    case Ok:
        return "ok";
    case Error:
        return "err";
    case Attention:
        return "attn";
    default:
        return "idle";
    }
}

const char *colorToken(Color color)
{
    switch (color) {
    case Link:
        return "link";
    case Yellow:
        return "yellow";
    default:
        return "secondary";
    }
}

QString aliasType(const QString &type)
{
    return aliases().value(type, type);
}

QString normaliseType(const QString &type)
{
    // The alias lookup comes before lowering because its keys are case-sensitive: mediaReview
    // becomes videoReview, then videoreview; lowered first, it would miss the table.
    return aliasType(type.trimmed()).trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString typeDisplayName(const QString &type, const QString &name)
{
    static const QRegularExpression camel(QStringLiteral("([a-z])([A-Z])"));
    static const QRegularExpression splitter(QStringLiteral("[-_]"));
    const QString t = type.trimmed();
    const QString n = name.trimmed();
    QString raw;
    if (t == QLatin1String("custom"))
        raw = n.isEmpty() ? t : n;
    else if (t.isEmpty() || t.compare(QLatin1String("unspecified"), Qt::CaseInsensitive) == 0)
        raw = n;
    else
        raw = aliasType(t);
    if (raw.isEmpty())
        return QString();
    // This second lookup matters when raw came from the name: a custom type named bash shows as
    // Shell.
    QString a = aliasType(raw.trimmed());
    if (a == QLatin1String("computerUse"))
        return QStringLiteral("Computer Use");
    if (a == QLatin1String("explore"))
        return QStringLiteral("Explorer");
    // Marks camel-case borders with a dash so that one split serves every spelling: watchVideo
    // becomes watch-Video, then Watch Video.
    a.replace(camel, QStringLiteral("\\1-\\2"));
    QStringList words;
    for (const QString &part : a.split(splitter, Qt::SkipEmptyParts))
        words << part.left(1).toUpper() + part.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

ModelChip modelChip(const Input &input)
{
    ModelChip chip;
    const QString t = input.subagentType.trimmed();
    if (t.isEmpty()) {
        chip.text = input.model;
        return chip;
    }
    const QString k = normaliseType(t);
    if (noChipTypes().contains(k))
        return chip;
    const QString display = typeDisplayName(t, QString());
    // For example, explore shows Explorer with the model as tooltip, while bash shows the model
    // with Shell as tooltip.
    if (typeLabelledTypes().contains(k)) {
        chip.text = display;
        chip.tooltip = input.model;
    } else {
        chip.text = input.model;
        chip.tooltip = display;
    }
    chip.visible = !chip.text.isEmpty();
    return chip;
}

Result evaluate(const Input &input)
{
    Result result;
    result.title = input.description.trimmed();
    if (result.title.isEmpty())
        result.title = input.resuming ? tr("Resuming subagent") : tr("New subagent");
    result.chip = modelChip(input);

    const QString live = input.liveLine.trimmed();
    if (isActive(input.phase)) {
        if (!live.isEmpty())
            result.label = live;
        else if (input.starting)
            result.label = tr("Starting up");
        else if (input.subagentType.trimmed().compare(QLatin1String("watchVideo"), Qt::CaseInsensitive) == 0)
            result.label = tr("Reviewing attached video");
        else
            result.label = tr("Planning next moves");
    } else if (input.phase == Succeeded) {
        result.label = tr("Completed");
    } else if (input.phase == Failed) {
        // Any trace of a run counts as a start, even with the flag unset: a summary alone gives
        // the error label.
        result.label = input.started || !live.isEmpty() || !input.summary.trimmed().isEmpty()
                           ? tr("Stopped with error")
                           : tr("Couldn't start");
    }

    result.color = Secondary;
    if (input.phase == Failed) {
        result.indicator = Error;
        // Compares translated text, so this literal must stay identical to the one above; a
        // failure that never started is muted.
        result.muted = result.label != tr("Stopped with error");
    } else if (isActive(input.phase)) {
        result.indicator = Run;
        result.shimmer = true;
    } else {
        result.indicator = Ok;
    }
    if (input.hasChildTask && isActive(input.phase))
        result.actions.append(Action{QStringLiteral("stop")});
    result.noTranscript = !input.hasChildConversation;
    return result;
}

} // namespace SubagentStatus
