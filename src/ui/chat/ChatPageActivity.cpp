// A turn's tallies, working status and context usage. Not built yet.

#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QJsonObject>

#include <initializer_list>

void ChatPage::noteTurnActivity(const QString &, const QJsonObject &, bool)
{
}

void ChatPage::noteTurnFile(const QString &, const QJsonObject &)
{
}

void ChatPage::resetTurnActivity()
{
}

void ChatPage::showWorkingStatus()
{
}

void ChatPage::flushTurnActivitySummary()
{
}

QString ChatPage::summarizeBusEvent(const QString &, const QJsonObject &)
{
    return {};
}

QString ChatPage::truncateOneLine(const QString &text, int maxChars)
{
    return ChatTranscriptView::truncateOneLine(text, maxChars);
}

void ChatPage::applyContextUsage(const QJsonObject &)
{
}

QString ChatPage::nestedToolKind(const QString &tool)
{
    struct Family {
        const char *kind;
        std::initializer_list<const char *> names;
    };
    static const Family families[] = {
        {"shell", {"Shell", "Bash", "Await"}},
        {"search", {"Grep", "SemanticSearch", "WebSearch"}},
        {"edit", {"StrReplace", "Write", "ApplyPatch", "Delete", "EditNotebook"}},
        {"explore", {"Read", "Glob", "Ls"}},
    };
    for (const Family &f : families) {
        for (const char *name : f.names) {
            if (tool.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QLatin1String(f.kind);
        }
    }
    return QStringLiteral("other");
}

QPair<QString, QString> ChatPage::nestedToolTarget(const QJsonObject &arguments)
{
    const auto str = [&arguments](const char *key) {
        return arguments.value(QLatin1String(key)).toString();
    };
    QString path = str("path");
    if (path.isEmpty())
        path = str("target_notebook");
    QString detail = str("description");
    if (detail.isEmpty())
        detail = path;
    for (const char *key : {"glob_pattern", "pattern", "query", "command", "search_term"}) {
        if (!detail.isEmpty())
            break;
        detail = str(key);
    }
    return {path, detail};
}
