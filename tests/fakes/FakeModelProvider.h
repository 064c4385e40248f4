#pragma once

#include "model/IModelProvider.h"

#include <QList>
#include <QStringList>

// Answers model steps from a queue of responses, at once or, when deferred, only when the
// test calls answerNext. Records every request and every cancelRun.
class FakeModelProvider : public IModelProvider
{
public:
    QString name() const override { return QStringLiteral("fake"); }
    void requestNext(const ModelRequest &request, Done done) override
    {
        requests.append(request);
        if (deferred) {
            pending.append(done);
            return;
        }
        done(responses.isEmpty() ? finalAnswer(QStringLiteral("Done")) : responses.takeFirst());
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

    QList<ModelResponse> responses;
    QList<ModelRequest> requests;
    QStringList cancelledRuns;
    QList<Done> pending;
    bool deferred = false;
    bool answerCancelled = false; // a cancelRun answers the oldest pending step "cancelled"
};
