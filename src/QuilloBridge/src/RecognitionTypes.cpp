/*
 * Gives recognition values their derived forms: the text to show for a partial or finished result,
 * a readable error message, and hashes for use as keys in unordered containers. Each hash starts
 * from zero and folds in the fields one after another with hashCombine.
 */
#include "quillo/bridge/Hashing.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/bridge/TranscriptionPart.h"
#include "quillo/bridge/TranscriptionSegment.h"

namespace quillo {

std::string TranscriptionPart::displayText() const
{
    // std::visit needs an overload for each alternative of the variant, so a new one without a
    // line here fails to compile.
    struct Visitor {
        std::string operator()(const Partial &p) const { return p.text; }
        // Provisional text follows the confirmed text directly, with no separator added.
        std::string operator()(const Streaming &s) const { return s.confirmed + s.provisional; }
        std::string operator()(const Segment &s) const { return s.text; }
        std::string operator()(const Complete &c) const { return c.text; }
    };
    return std::visit(Visitor{}, m_value);
}

std::string InferenceError::describe() const
{
    switch (m_kind) {
    case Kind::providerUnavailable:
        return "Inference provider unavailable: " + m_detail;
    case Kind::transcriptionFailed:
        return "Transcription failed: " + m_detail;
    case Kind::networkError:
        return "Network error: " + m_detail;
    case Kind::serverError:
        return "Server error (" + std::to_string(m_statusCode) + "): " + m_detail;
    case Kind::timeout:
        return "Request timed out.";
    case Kind::cancelled:
        return "Request was cancelled.";
    }
    return "Request was cancelled.";
}

} // namespace quillo

// Fields used here must also count in operator==, or equal segments could hash differently.
std::size_t std::hash<quillo::TranscriptionSegment>::operator()(const quillo::TranscriptionSegment &segment) const noexcept
{
    std::size_t seed = 0;
    quillo::hashCombine(seed, segment.id);
    quillo::hashCombine(seed, segment.start);
    quillo::hashCombine(seed, segment.end);
    quillo::hashCombine(seed, segment.text);
    return seed;
}

std::size_t std::hash<quillo::TranscriptionOptions>::operator()(const quillo::TranscriptionOptions &options) const noexcept
{
    std::size_t seed = 0;
    // Presence goes in before the value, so an absent id and an empty one feed different input.
    quillo::hashCombine(seed, options.modelId.has_value());
    if (options.modelId)
        quillo::hashCombine(seed, *options.modelId);
    quillo::hashCombine(seed, options.language.has_value());
    if (options.language)
        quillo::hashCombine(seed, *options.language);
    quillo::hashCombine(seed, options.hotwords.size());
    for (const auto &word : options.hotwords)
        quillo::hashCombine(seed, word);
    quillo::hashCombine(seed, options.requestedProcessing);
    return seed;
}
