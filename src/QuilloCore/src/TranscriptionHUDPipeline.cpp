#include "quillo/core/TranscriptionHUDPipeline.h"

#include <algorithm>
#include <array>
#include <memory>

#include "quillo/async/TaskScope.h"
#include "quillo/bridge/Hashing.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::core {
namespace {

using Pipeline = TranscriptionHUDPipeline;

constexpr std::array<char32_t, 26> kClosingPunctuation = {
    U',',      U'.',      U'!',      U'?',      U';',      U':',      U'\uFF0C', U'\u3002', U'\uFF01',
    U'\uFF1F', U'\u3001', U'\uFF1B', U'\uFF1A', U'\u2026', U')',      U']',      U'}',      U'\uFF09',
    U'\u3011', U'\u300B', U'\u300D', U'\u300F', U'\u201D', U'\u2019', U'"',      U'\'',
};

// A character belongs to a class by its first code point.
bool isClosingPunctuation(std::string_view character)
{
    const auto first = unicode::firstCodePoint(character);
    return first && std::find(kClosingPunctuation.begin(), kClosingPunctuation.end(), *first) != kClosingPunctuation.end();
}

bool isWhiteSpaceCharacter(std::string_view character)
{
    const auto first = unicode::firstCodePoint(character);
    return first && unicode::isWhiteSpaceProperty(*first);
}

// Whether `text` begins with the characters of `prefix`, each compared under
// canonical equivalence.
bool startsWithCharacters(const std::vector<std::string_view> &text, const std::vector<std::string_view> &prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != prefix[i] && unicode::normalizedNFC(text[i]) != unicode::normalizedNFC(prefix[i]))
            return false;
    }
    return true;
}

std::string_view dropCharacters(std::string_view text, const std::vector<std::string_view> &characters, std::size_t count)
{
    if (count >= characters.size())
        return {};
    return text.substr(static_cast<std::size_t>(characters[count].data() - text.data()));
}

// Handles one read of the source; false once the source has ended. Kept out
// of the coroutine so that its frame holds no temporaries of this work.
bool deliver(Pipeline::State &state, async::ChannelItem<TranscriptionPart, InferenceError> &next,
             const async::AsyncChannel<Pipeline::Item, InferenceError> &out, bool cancelled)
{
    if (next.hasValue()) {
        for (auto &item : state.process(*next))
            out.send(std::move(item));
        return true;
    }
    if (next.isError())
        out.finish(TranscriptionStream::endingError(next.error(), cancelled));
    else
        out.finish(); // a no-op when our consumer ended the stream
    return false;
}

// The token arrives as a parameter rather than as a local made from the
// cancellation source: GCC 12 miscompiled that local in this loop (the copy
// handed to next() read a stale value).
QCoro::Task<> runPipeline(async::AsyncChannel<Pipeline::Item, InferenceError> out, async::CancellationToken token,
                          TranscriptionPartStream parts)
{
    Pipeline::State state;
    bool reading = true;
    while (reading) {
        auto next = co_await parts.next(token);
        reading = deliver(state, next, out, token.isCancelled());
    }
}

} // namespace

std::pair<std::string, std::string> Pipeline::moveLeadingPunctuation(std::string confirmed, std::string_view provisional)
{
    if (confirmed.empty() || provisional.empty() || isWhiteSpaceCharacter(unicode::graphemeSuffix(confirmed, 1)))
        return {std::move(confirmed), std::string(provisional)};

    const auto characters = unicode::graphemeClusters(provisional);
    std::size_t position = 0;
    if (isWhiteSpaceCharacter(characters[0]) && characters.size() > 1 && isClosingPunctuation(characters[1]))
        position = 1; // the white space before the punctuation is dropped

    std::string run;
    while (position < characters.size() && isClosingPunctuation(characters[position]))
        run += characters[position++];
    if (run.empty())
        return {std::move(confirmed), std::string(provisional)};
    if (position < characters.size() && characters[position] == " ") {
        run += ' ';
        ++position;
    }
    confirmed += run;
    return {std::move(confirmed), std::string(dropCharacters(provisional, characters, position))};
}

Pipeline::Output Pipeline::State::normalizeStreaming(const std::string &confirmed, const std::string &provisional)
{
    const auto combined = confirmed + provisional;
    const auto stableLength = unicode::graphemeCount(lastStableConfirmed);

    std::pair<std::string, std::string> shown;
    if (!confirmed.empty() && unicode::graphemeCount(confirmed) >= stableLength) {
        lastStableConfirmed = confirmed;
        shown = moveLeadingPunctuation(confirmed, provisional);
    } else {
        const auto combinedCharacters = unicode::graphemeClusters(combined);
        if (!lastStableConfirmed.empty()
            && startsWithCharacters(combinedCharacters, unicode::graphemeClusters(lastStableConfirmed))) {
            // The recogniser still extends what it confirmed before: keep showing that.
            shown = moveLeadingPunctuation(lastStableConfirmed, dropCharacters(combined, combinedCharacters, stableLength));
        } else {
            // The recogniser rewrote earlier text; the shown text may shrink.
            shown = moveLeadingPunctuation(confirmed, provisional);
        }
    }

    Output output{std::move(shown.first), std::nullopt};
    if (!shown.second.empty())
        output.provisional = std::move(shown.second);
    return output;
}

std::vector<Pipeline::Item> Pipeline::State::process(const TranscriptionPart &part)
{
    std::vector<Item> items;
    std::visit(
        [&](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TranscriptionPart::Partial>) {
                partialAccumulated += value.text;
                items.push_back(Item::hud(Output{partialAccumulated, std::nullopt}));
            } else if constexpr (std::is_same_v<T, TranscriptionPart::Streaming>) {
                items.push_back(Item::hud(normalizeStreaming(value.confirmed, value.provisional)));
            } else if constexpr (std::is_same_v<T, TranscriptionPart::Segment>) {
                items.push_back(Item::segment(value));
            } else {
                partialAccumulated.clear();
                lastStableConfirmed = value.text;
                items.push_back(Item::complete(value));
            }
        },
        part.value());
    return items;
}

Pipeline::ItemStream Pipeline::stream(TranscriptionPartStream parts)
{
    auto [out, items] = async::makeChannel<Item, InferenceError>(async::Buffering::unbounded());
    // The output stream owns the pipeline task: ending it cancels the task.
    auto pipeline = std::make_shared<async::TaskScope>();
    out.onTermination([pipeline](async::Termination) { pipeline->cancelAll(); });
    pipeline->start([out = out, parts = std::move(parts)](async::CancellationToken token) mutable {
        return runPipeline(out, token, std::move(parts));
    });
    return std::move(items);
}

} // namespace quillo::core

std::size_t std::hash<quillo::core::TranscriptionHUDPipeline::Output>::operator()(
    const quillo::core::TranscriptionHUDPipeline::Output &output) const noexcept
{
    std::size_t seed = std::hash<std::string>{}(output.confirmed);
    quillo::hashCombine(seed, output.provisional.has_value());
    if (output.provisional)
        quillo::hashCombine(seed, *output.provisional);
    return seed;
}
