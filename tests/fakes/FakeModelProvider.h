#pragma once

#include "model/IModelProvider.h"

#include <QList>
#include <QStringList>
#include <QTest>

#include <memory>

// Answers model steps from a queue of responses, at once or, when deferred, only when the
// test calls answerNext. Records every request and every cancelRun, and counts the answers
// it gives; answering one request twice fails the running test unless the test asks for it.
class FakeModelProvider : public IModelProvider
{
public:
    QString name() const override { return QStringLiteral("fake"); }
    void requestNext(const ModelRequest &request, Done done) override
    {
        requests.append(request);
        Done once = guarded(std::move(done));
        if (deferred) {
            pending.append(once);
            return;
        }
        once(responses.isEmpty() ? finalAnswer(QStringLiteral("Done")) : responses.takeFirst());
    }
    void cancelRun(const QString &runId) override
    {
        cancelledRuns.append(runId);
        if (answerCancelled && !pending.isEmpty()) {
            ModelResponse cancelled;
            cancelled.errorCode = QStringLiteral("cancelled");
            pending.takeFirst()(cancelled);
        }
    }
    void answerNext(const ModelResponse &response)
    {
        if (!pending.isEmpty())
            pending.takeFirst()(response);
    }
    static ModelResponse finalAnswer(const QString &text)
    {
        ModelResponse r;
        r.ok = true;
        r.finished = true;
        r.content = text;
        r.finishReason = QStringLiteral("stop");
        return r;
    }
    static ModelResponse failure(const QString &message, const QString &code = QString())
    {
        ModelResponse r;
        r.errorCode = code;
        r.errorMessage = message;
        return r;
    }

    QList<ModelResponse> responses;
    QList<ModelRequest> requests;
    QStringList cancelledRuns;
    QList<Done> pending;
    int callbacks = 0; // answers given, over all requests
    bool deferred = false;
    bool answerCancelled = false; // a cancelRun answers the oldest pending step "cancelled"
    bool failOnSecondAnswer = true; // off: a second answer reaches the engine, for tests of that

private:
    Done guarded(Done done)
    {
        auto answered = std::make_shared<bool>(false);
        return [this, answered, done = std::move(done)](const ModelResponse &response) {
            if (*answered && failOnSecondAnswer) {
                QTest::qFail("FakeModelProvider answered one request twice", __FILE__, __LINE__);
                return;
            }
            *answered = true;
            ++callbacks;
            done(response);
        };
    }
};
