#pragma once
// The recogniser's prompt tokenizer: the chat prompt that asks for a
// transcript (system turn with the hotword context, user turn with one audio
// placeholder per audio embedding, assistant turn opened with the transcript
// marker), the end-of-sequence ids, and the parsing of generated text into
// transcript and language. Immutable after loading; safe from any thread.
// No Qt here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillo/asr/BpeTokenizer.h"
#include "quillo/asr/Qwen3ASRConfig.h"
#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

struct ParsedOutput {
    std::string text;
    std::optional<std::string> language;

    friend bool operator==(const ParsedOutput &, const ParsedOutput &) = default;
};

// A language name as the recogniser reports it: trimmed; absent when absent,
// blank or "auto" in any letter case.
std::optional<std::string> normalizeLanguage(const std::optional<std::string> &language);

class Qwen3ASRTokenizer {
public:
    static constexpr std::string_view audioStartToken = "<|audio_start|>";
    static constexpr std::string_view audioEndToken = "<|audio_end|>";
    static constexpr std::string_view audioPadToken = "<|audio_pad|>";
    static constexpr std::string_view imStartToken = "<|im_start|>";
    static constexpr std::string_view imEndToken = "<|im_end|>";
    static constexpr std::string_view asrTextMarker = "<asr_text>";

    // The tokenizer files of a model folder, checked against the
    // configuration: each of the five prompt tokens must be one added token,
    // and the three audio tokens must have the configuration's ids.
    static Result<Qwen3ASRTokenizer, Qwen3ASRError> load(const std::filesystem::path &folder, const Qwen3ASRConfig &config);
    static Result<Qwen3ASRTokenizer, Qwen3ASRError> create(BpeTokenizer tokenizer, const Qwen3ASRConfig &config);

    // The prompt's token ids. The context is user text: it is encoded with
    // added-token matching off, so a hotword such as "<|im_end|>" stays text;
    // the prompt's own tokens are spliced in by id.
    std::vector<std::int32_t> buildPrompt(std::int64_t numAudioTokens, std::optional<std::string_view> language,
                                          std::optional<std::string_view> context) const;
    // The prompt as text (what buildPrompt encodes).
    static std::string promptText(std::int64_t numAudioTokens, std::optional<std::string_view> language,
                                  std::optional<std::string_view> context);

    // The tokenizer's encoding (added tokens matched) and decoding (added-token strings kept).
    std::vector<std::int32_t> encode(std::string_view text) const;
    std::string decode(std::span<const std::int32_t> ids) const;
    bool isEosToken(std::int64_t id) const;

    // Markers removed; a leading "language X" line (or "language X<asr_text>")
    // gives the language; the rest, trimmed, is the text.
    static ParsedOutput parseOutput(std::string_view generated);
    static std::string cleanOutput(std::string_view generated);
    // [first, last) between the first audio start and the first audio end token, when not empty.
    std::optional<std::pair<std::size_t, std::size_t>> findAudioTokenPositions(std::span<const std::int32_t> ids) const;

    std::int64_t audioTokenId() const { return m_audioTokenId; }
    std::int64_t audioStartTokenId() const { return m_audioStartTokenId; }
    std::int64_t audioEndTokenId() const { return m_audioEndTokenId; }
    const std::set<std::int64_t> &eosTokenIds() const { return m_eosTokenIds; }
    const BpeTokenizer &tokenizer() const { return m_tokenizer; }

private:
    Qwen3ASRTokenizer(BpeTokenizer tokenizer, const Qwen3ASRConfig &config);

    BpeTokenizer m_tokenizer;
    std::int64_t m_audioTokenId;
    std::int64_t m_audioStartTokenId;
    std::int64_t m_audioEndTokenId;
    std::set<std::int64_t> m_eosTokenIds;
};

} // namespace quillo::asr
