#pragma once

#include "model/ModelRequest.h"
#include "model/ModelResponse.h"

#include <QString>

#include <functional>

// A source of model steps. requestNext calls done at most once, on the caller's
// thread, possibly before it returns. The provider copies what it needs of the
// request and the callback.
class IModelProvider
{
public:
    using Done = std::function<void(const ModelResponse &)>;

    virtual ~IModelProvider() = default;

    virtual QString name() const = 0;
    virtual void requestNext(const ModelRequest &request, Done done) = 0;
    // Stops every step under way.
    virtual void cancel() { }
    // Stops the step of one run; providers that do not track runs stop everything.
    virtual void cancelRun(const QString &runId)
    {
        Q_UNUSED(runId);
        cancel();
    }
};
