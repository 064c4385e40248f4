#pragma once

#include "tools/ITool.h"

#include <QString>

// A tool whose subsystem is not built yet: it keeps its name in the registry and answers
// every call with "unavailable".
class UnavailableTool : public ITool
{
public:
    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

protected:
    explicit UnavailableTool(const QString &name);

private:
    QString m_name;
};
