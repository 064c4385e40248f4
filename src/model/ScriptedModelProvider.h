#pragma once

#include "model/IModelProvider.h"

// Replays the caller's plan, one plan element per model step, so agent runs
// can be driven without network or model. Holds no state: one instance serves
// any number of runs at once.
class ScriptedModelProvider : public IModelProvider
{
public:
    QString name() const override;
    void requestNext(const ModelRequest &request, Done done) override;

    static ModelResponse nextSync(const ModelRequest &request);
};
