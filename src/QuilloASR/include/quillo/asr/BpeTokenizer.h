#pragma once
// Byte-level BPE tokenizer: NFC normalisation, the pre-tokenizer's split regex,
// the byte-to-character mapping, ranked merges and added tokens matched before
// everything else. Loaded in strict mode from a model folder's tokenizer.json,
// or from vocab.json + merges.txt (added tokens and the end-of-sequence token
// then come from tokenizer_config.json). Immutable after loading; every member
// is safe to call from several threads at once. No Qt here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

// Whether added-token strings in a text are turned into their ids (Match) or
// encoded as ordinary text (Ignore: for user text such as a hotword list).
enum class SpecialTokens { Match, Ignore };

struct AddedToken {
    std::string content;
    std::int32_t id = 0;
    bool special = false;
};

class BpeTokenizer {
public:
    // tokenizer.json when the folder has one, else vocab.json + merges.txt;
    // tokenizer_config.json, when present, names the end-of-sequence token.
    // Fails with TokenizerLoadFailed naming the file and the fault.
    static Result<BpeTokenizer, Qwen3ASRError> load(const std::filesystem::path &folder);
    static Result<BpeTokenizer, Qwen3ASRError> fromTokenizerJson(std::string_view tokenizerJson,
                                                                 std::optional<std::string_view> tokenizerConfig = {});
    static Result<BpeTokenizer, Qwen3ASRError> fromVocabAndMerges(std::string_view vocabJson, std::string_view merges,
                                                                  std::optional<std::string_view> tokenizerConfig = {});

    BpeTokenizer(BpeTokenizer &&) noexcept;
    BpeTokenizer &operator=(BpeTokenizer &&) noexcept;
    ~BpeTokenizer();

    // Token ids of a UTF-8 text (ill-formed bytes are read as U+FFFD).
    std::vector<std::int32_t> encode(std::string_view text, SpecialTokens specials = SpecialTokens::Match) const;
    // The text of token ids; added tokens appear as their strings; ids the
    // tokenizer does not know are skipped; bytes that do not form UTF-8 become U+FFFD.
    std::string decode(std::span<const std::int32_t> ids) const;

    // The id of an added token's exact string.
    std::optional<std::int32_t> addedTokenId(std::string_view content) const;
    // The id of an added token's string or of a vocabulary entry (in its
    // byte-level form, "Ġhello" for " hello").
    std::optional<std::int32_t> tokenToId(std::string_view token) const;
    std::optional<std::int32_t> eosTokenId() const;
    const std::vector<AddedToken> &addedTokens() const;
    // One past the largest id.
    std::size_t size() const;

private:
    struct Impl;
    explicit BpeTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillo::asr
