/*
 * Implements a tool whose definition and callback share one mutex, so a test can swap either while
 * another thread reads or runs the tool. The callback itself runs outside the lock.
 */
#include "support/FakeTool.h"

#include <QMutexLocker>

namespace TestSupport {

FakeTool::FakeTool(const ToolDefinition &definition, ExecuteFn execute)
    : m_definition(definition)
    , m_execute(std::move(execute))
{
}

std::unique_ptr<FakeTool> FakeTool::named(const QString &name)
{
    ToolDefinition def;
    def.name = name;
    def.description = QStringLiteral("Fake tool %1").arg(name);
    return std::make_unique<FakeTool>(def);
}

void FakeTool::setDefinition(const ToolDefinition &definition)
{
    QMutexLocker lock(&m_mutex);
    m_definition = definition;
}

void FakeTool::setExecute(ExecuteFn execute)
{
    QMutexLocker lock(&m_mutex);
    m_execute = std::move(execute);
}

ToolDefinition FakeTool::definition() const
{
    QMutexLocker lock(&m_mutex);
    return m_definition;
}

ToolResult FakeTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ExecuteFn fn;
    {
        QMutexLocker lock(&m_mutex);
        // Copying under the lock lets a call that has begun finish with the callback it took, even
        // if setExecute() replaces it meanwhile.
        fn = m_execute;
    }
    // Called unlocked: the callback may reconfigure this tool.
    return fn ? fn(arguments, context) : ToolResult::success(QJsonObject());
}

} // namespace TestSupport
