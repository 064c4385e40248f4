#pragma once

#include "model/IModelProvider.h"
#include "model/ModelRequest.h"
#include "model/ModelResponse.h"
#include "model/ModelToolCall.h"
#include "tools/ToolResult.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

// Plays the agent engine's part in a cloud run: for every step result with tool
// calls it appends the "assistant" message and one "tool" message per call, the
// way the engine builds them for the cloud provider, and asks the provider for the
// next step with the same run id. Tools "run" through a test-supplied function.
class FakeAgentEngine : public QObject
{
    Q_OBJECT

public:
    using ToolRunner = std::function<ToolResult(const ModelToolCall &call)>;

    explicit FakeAgentEngine(IModelProvider *provider, QObject *parent = nullptr);

    void setToolRunner(ToolRunner runner) { m_runner = std::move(runner); }
    // While held, a round's tools wait for releaseTools() instead of running.
    void setHoldTools(bool hold) { m_hold = hold; }
    bool toolsWaiting() const { return !m_waiting.isEmpty(); }
    void releaseTools();

    // Starts the run with this first step.
    void start(const ModelRequest &request);
    // A step whose conversation goes on with a user message instead of tool results.
    void sendUser(const QString &text);

    // The tool message content the engine writes for one finished call.
    static ModelMessage toolMessage(const ModelToolCall &call, ToolResult result);

    QList<ModelRequest> requests; // every step request, in order
    QList<ModelResponse> responses; // every step result, in order
    // For each response: whether it arrived inside the requestNext call that asked for it.
    QList<bool> answeredInCall;

signals:
    void responded(const ModelResponse &response);

private:
    void ask(const ModelRequest &request);
    void onResponse(const ModelResponse &response);
    void runTools(const QList<ModelToolCall> &calls);

    IModelProvider *m_provider;
    ToolRunner m_runner;
    ModelRequest m_request;
    QList<ModelToolCall> m_waiting;
    bool m_hold = false;
    bool m_inCall = false;
};
