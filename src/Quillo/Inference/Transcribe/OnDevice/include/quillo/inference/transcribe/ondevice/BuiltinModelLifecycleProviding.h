#pragma once
// How the warm-up reaches the on-device recogniser: load a model ahead of use,
// keep a loaded one warm, and ask whether one is loaded. An absent or empty
// model identifier means the recogniser's default model. Main thread.
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"

namespace quillo::inference::transcribe::ondevice {

class BuiltinModelLifecycleProviding {
public:
    virtual ~BuiltinModelLifecycleProviding() = default;

    // Loads the model (its warm-up runs included) unless it is loaded already.
    virtual QCoro::Task<Result<void, InferenceError>> prewarm(std::optional<std::string> model) = 0;
    // Loads the model if needed, then runs one short inference on it.
    virtual QCoro::Task<Result<void, InferenceError>> keepAlive(std::optional<std::string> model) = 0;
    // Whether the model is loaded now; never loads anything.
    virtual QCoro::Task<bool> isWarmed(std::optional<std::string> model) = 0;
};

} // namespace quillo::inference::transcribe::ondevice
