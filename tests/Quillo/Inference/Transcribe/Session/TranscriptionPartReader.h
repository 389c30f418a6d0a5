#pragma once
// Reads a transcription part stream to its end, for the tests of the
// components that produce one.
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "quillo/core/TranscriptionStream.h"

namespace quillo::inference::transcribe::session::testing {

// Every item of a part stream until its end or error.
struct StreamOutcome {
    std::vector<TranscriptionPart> parts;
    std::optional<InferenceError> error;
};

inline QCoro::Task<StreamOutcome> readAll(core::TranscriptionPartStream &stream)
{
    StreamOutcome outcome;
    while (true) {
        auto item = co_await stream.next();
        if (item.hasValue()) {
            outcome.parts.push_back(std::move(*item));
            continue;
        }
        if (item.isError())
            outcome.error = item.error();
        break;
    }
    co_return outcome;
}

} // namespace quillo::inference::transcribe::session::testing
