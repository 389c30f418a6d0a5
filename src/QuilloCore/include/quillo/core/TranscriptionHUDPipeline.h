#pragma once
// Turns a recogniser's parts into the live subtitle of the HUD: confirmed text
// that does not jump back while the recogniser only extends what it confirmed
// before, with closing punctuation at the head of the provisional text moved
// onto the end of the confirmed text. Segments and the final result pass
// through unchanged. Characters here are grapheme clusters; prefixes compare
// under canonical equivalence.
//
// State is a plain value for one task at a time. stream() runs its own
// coroutine on the calling thread's event loop.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quillo/async/AsyncChannel.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/TranscriptionPart.h"
#include "quillo/core/TranscriptionStream.h"

namespace quillo::core {

struct TranscriptionHUDPipeline {
    // What the HUD shows.
    struct Output {
        std::string confirmed;
        std::optional<std::string> provisional; // never an empty string

        friend bool operator==(const Output &, const Output &) = default;
    };

    // One element of the pipeline's output.
    class Item {
    public:
        using Value = std::variant<Output, TranscriptionResult, TranscriptionSegment>;

        static Item hud(Output output) { return Item(std::move(output)); }
        static Item complete(TranscriptionResult result) { return Item(std::move(result)); }
        static Item segment(TranscriptionSegment segment) { return Item(std::move(segment)); }

        const Value &value() const { return m_value; }
        // The alternative's payload, or null for another alternative.
        const Output *hud() const { return std::get_if<Output>(&m_value); }
        const TranscriptionResult *complete() const { return std::get_if<TranscriptionResult>(&m_value); }
        const TranscriptionSegment *segment() const { return std::get_if<TranscriptionSegment>(&m_value); }

    private:
        explicit Item(Value value) : m_value(std::move(value)) {}
        Value m_value;
    };

    // The pipeline's memory over one recognition.
    struct State {
        // Every `partial` text since the start or the last `complete`, concatenated.
        std::string partialAccumulated;
        // The latest confirmed text at least as long as the one before it, so
        // its length never decreases until a `complete` replaces it.
        std::string lastStableConfirmed;

        // Updates the state and returns the items for `part` (always exactly one).
        std::vector<Item> process(const TranscriptionPart &part);

    private:
        Output normalizeStreaming(const std::string &confirmed, const std::string &provisional);
    };

    // Confirmed text C and provisional text P after moving the closing
    // punctuation at the start of P (and one space after it) onto C.
    static std::pair<std::string, std::string> moveLeadingPunctuation(std::string confirmed, std::string_view provisional);

    using ItemStream = async::ChannelReceiver<Item, InferenceError>;
    using ItemStreamItem = async::ChannelItem<Item, InferenceError>;

    // The items of `parts`, through one State, in an unbounded stream. A
    // failure of `parts` ends it after the items before it: with `cancelled`
    // when reading was cancelled, else unchanged. When the output stream ends
    // (finished, dropped or cancelled by its consumer) `parts` is no longer
    // read and is dropped, which cancels its producer.
    static ItemStream stream(TranscriptionPartStream parts);
};

} // namespace quillo::core

template <>
struct std::hash<quillo::core::TranscriptionHUDPipeline::Output> {
    std::size_t operator()(const quillo::core::TranscriptionHUDPipeline::Output &output) const noexcept;
};
