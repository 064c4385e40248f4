#pragma once

#include "tools/ITool.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

namespace TestSupport {

// A configurable tool for registry and pipeline tests. Its definition and execute
// callback may be changed at any time, from any thread.
class FakeTool : public ITool
{
public:
    using ExecuteFn = std::function<ToolResult(const QJsonObject &, const ToolExecutionContext &)>;

    explicit FakeTool(const ToolDefinition &definition = ToolDefinition(), ExecuteFn execute = {});

    // A tool with just a name and a description; execute succeeds with empty data.
    static std::unique_ptr<FakeTool> named(const QString &name);

    void setDefinition(const ToolDefinition &definition);
    void setExecute(ExecuteFn execute);

    ToolDefinition definition() const override;
    // Runs the callback, or succeeds with empty data when there is none.
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    mutable QMutex m_mutex;
    ToolDefinition m_definition;
    ExecuteFn m_execute;
};

} // namespace TestSupport
