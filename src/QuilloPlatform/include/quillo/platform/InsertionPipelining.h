#pragma once
// How the dictation flow holds the insertion: one call per final text, and
// the diagnostics record of the last call. Main thread only.
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "quillo/bridge/Result.h"
#include "quillo/platform/InsertionDiagnostics.h"

namespace quillo::platform {

enum class InsertionTarget { currentFocus };

class InsertionPipelining {
public:
    virtual ~InsertionPipelining() = default;

    virtual QCoro::Task<Result<InsertOutcome, InsertionError>> insert(std::string text, InsertionTarget target) = 0;
    virtual const std::optional<InsertionDiagnostics> &lastDiagnostics() const = 0;
};

} // namespace quillo::platform
