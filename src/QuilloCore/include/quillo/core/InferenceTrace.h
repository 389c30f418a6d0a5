#pragma once
// Inference traces tie the diagnostic lines of one recognition to the
// interaction that caused it. The trace is an ordinary value carried
// explicitly: the code that starts a recognition makes an InferenceTrace bound
// to a context, keeps it (the session holds it) and hands a copy to everything
// it starts; code that is handed no trace uses the unbound default. Nesting is
// by value: binding a new context gives a new trace and leaves the outer one as
// it was. Thread-safe (a plain value).
//
//   InferenceTrace trace({"ptt:42 generation:7", "local-mlx"});
//   log(trace.prefix("TRACE") + "asr.infer.start sid=...");
//   // -> "[TRACE] [local-mlx] [ptt:42 generation:7] asr.infer.start sid=..."
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillo::core {

struct InferenceTraceContext {
    // "ptt:" or "compose:", the session number, " generation:", the generation.
    std::string id;
    // The serving provider's identifier ("local-mlx", "realtime-openai", ...).
    std::string provider;

    // The session number's digits ("42" for "ptt:42 generation:7"), from the
    // first match of (?:compose|ptt):(\d+) anywhere in the id; kept as text.
    std::optional<std::string> parsedSessionID() const;
    // The generation's digits, from the first match of generation:(\d+).
    std::optional<std::string> parsedGeneration() const;

    // "ptt:42 generation:7" / "compose:9 generation:2".
    static std::string makeId(bool compose, std::uint64_t session, std::uint64_t generation);

    friend bool operator==(const InferenceTraceContext &, const InferenceTraceContext &) = default;
};

class InferenceTrace {
public:
    // Unbound: prefixes carry the category only.
    InferenceTrace() = default;
    explicit InferenceTrace(InferenceTraceContext context) : m_context(std::move(context)) {}

    const std::optional<InferenceTraceContext> &context() const { return m_context; }

    // "[CATEGORY] " unbound; "[CATEGORY] [provider] [id] " bound. Categories in
    // use: "TRACE", "DIAG", "PERF", "INSERT".
    std::string prefix(std::string_view category) const;

    // Runs `operation` with a trace bound to `context` and returns what it
    // returns (for a coroutine, its task). The operation receives the trace as
    // its argument; a coroutine must take it by value so its frame keeps it.
    template <class Operation>
    static auto withContext(InferenceTraceContext context, Operation &&operation)
    {
        return std::forward<Operation>(operation)(InferenceTrace(std::move(context)));
    }

    friend bool operator==(const InferenceTrace &, const InferenceTrace &) = default;

private:
    std::optional<InferenceTraceContext> m_context;
};

} // namespace quillo::core
