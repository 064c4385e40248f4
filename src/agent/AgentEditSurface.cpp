/*
 * Trims an allowlist of tools to one style of editing, chosen by substrings of the model's name:
 * one group keeps ApplyPatch, the others lose it.
 */
#include "agent/AgentEditSurface.h"

namespace AgentEditSurface {

void removeEquivalent(QList<QString> *list, const QString &name)
{
    if (!list)
        return;
    list->removeIf([&name](const QString &entry) {
        return entry.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QList<QString> applyToAllowlist(QList<QString> allowed, const QString &model)
{
    // "x/GPT_5-mini" becomes "gpt-5-mini": lower case, the part after the last slash, underscores
    // as hyphens. Without this the substring tests below would miss such spellings.
    QString key = model.trimmed().toLower();
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        key = key.mid(slash + 1);
    key.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (key.contains(QLatin1String("gpt-5")) || key.contains(QLatin1String("gpt5"))) {
        for (const char *name : {"Write", "StrReplace", "PiWrite", "PiEdit"})
            removeEquivalent(&allowed, QString::fromLatin1(name));
    } else {
        removeEquivalent(&allowed, QStringLiteral("ApplyPatch"));
    }
    if (key.contains(QLatin1String("gemini-3")) || key.contains(QLatin1String("gemini3")))
        removeEquivalent(&allowed, QStringLiteral("EditNotebook"));
    return allowed;
}

} // namespace AgentEditSurface
