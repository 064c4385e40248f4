#pragma once

#include "tools/ITool.h"

#include <QJsonArray>
#include <QString>

class AppSettings;

// Where the search services answer. The API key only ever goes to these bases.
struct WebSearchEndpoints
{
    QString ddg = QStringLiteral("https://html.duckduckgo.com");
    QString brave = QStringLiteral("https://api.search.brave.com");
    QString serpapi = QStringLiteral("https://serpapi.com");
};

// "WebSearch": one search through DuckDuckGo's HTML page (no key) or the Brave Search or
// SerpAPI web API (the user's key), at most eight results. The key never appears in a
// result or a log line. Keeps nothing between calls; any thread.
class AgentWebSearchTool : public ITool
{
public:
    // `settings` is not owned and may be null (then "ddg" without a key).
    explicit AgentWebSearchTool(AppSettings *settings, WebSearchEndpoints endpoints = {});

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // The results of a DuckDuckGo HTML page, at most eight, each {"title", "url"}.
    static QJsonArray parseDdgResults(const QString &html);

private:
    ToolResult searchViaApi(const QString &provider, const QString &term, const QString &key,
                            const QString &explanation, const ToolExecutionContext &context);
    ToolResult searchViaDdg(const QString &term, const QJsonObject &arguments,
                            const ToolExecutionContext &context);

    AppSettings *m_settings = nullptr;
    WebSearchEndpoints m_endpoints;
};
