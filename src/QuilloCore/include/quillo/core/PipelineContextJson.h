#pragma once
// The JSON object form of a TranscriptionPipelineContext, stored under "ctx"
// in each history line. Keys are the field names; absent optionals are left
// out; processing sets are arrays (["itn"] or []); the compose mode id is an
// upper-case UUID (read in either case). Unknown keys are ignored and key order
// carries no meaning. Pure; any thread.
//
// Reading fails in one of two ways, and the history treats them differently:
//   - unknownSource: everything reads, but "source" is neither "pushToTalk" nor
//     "compose"; the entry is kept without its context;
//   - unreadable: a required key is missing or a key holds the wrong JSON type
//     (also inside "postProcessing" and "composeRewrite"); the whole line is
//     dropped.
// When both apply, the context is unreadable.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "quillo/bridge/Result.h"
#include "quillo/core/TranscriptionPipelineContext.h"

namespace quillo::core {

enum class PipelineContextReadError {
    unknownSource,
    unreadable,
};
std::string_view describe(PipelineContextReadError error);

struct PipelineContextReadFailure {
    PipelineContextReadError error;
    std::string key; // where reading stopped, e.g. "composeRewrite.modeID"

    friend bool operator==(const PipelineContextReadFailure &, const PipelineContextReadFailure &) = default;
};

// Never fails. Texts are stored as given; serialise with
// dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) so that text
// which is not valid UTF-8 cannot make writing the history line fail.
nlohmann::json toJson(const TranscriptionPipelineContext &context);

Result<TranscriptionPipelineContext, PipelineContextReadFailure> decodePipelineContext(const nlohmann::json &json);

} // namespace quillo::core
