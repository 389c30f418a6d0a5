/*
 * Loads a byte-level BPE tokenizer from its JSON or vocabulary and merge files, then turns text
 * into token ids and back. A loader fills one Impl in a fixed order: vocabulary, merges, added
 * tokens and configuration, then the derived tables, then the end-of-sequence id. Encoding cuts
 * out added tokens first, normalises and splits the text between them, and merges each piece from
 * its single bytes upwards. Decoding joins the bytes of the ids and reads the result as UTF-8.
 * Once loaded, the encoding and decoding methods only read the Impl.
 */
#include "quillo/asr/BpeTokenizer.h"

// Must come before pcre2.h, which uses it to map the generic pcre2_ names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <queue>
#include <sstream>
#include <unordered_map>

#include "quillo/bridge/Unicode.h"

namespace quillo::asr {

namespace {

using nlohmann::json;

// The split pattern of the Qwen2/Qwen3 tokenizers, used with vocab.json + merges.txt.
constexpr std::string_view kQwenSplitPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
// The byte-level pre-tokenizer's own pattern (when it is asked to split).
constexpr std::string_view kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

Qwen3ASRError loadError(std::string message)
{
    return {Qwen3ASRErrorKind::TokenizerLoadFailed, std::move(message)};
}

// Each byte is shown as one printable character: the printable Latin-1 bytes
// as themselves, the others as U+0100 onwards, in byte order.
struct ByteMap {
    std::array<char32_t, 256> toChar{};
    std::array<std::string, 256> toUtf8;
    // Of the 256 bytes, 68 are not printable and take U+0100 to U+0143, so the highest character
    // is 323 and 324 entries are enough.
    std::array<int, 324> toByte{}; // -1 for characters no byte maps to

    ByteMap()
    {
        toByte.fill(-1);
        auto printable = [](int b) { return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF); };
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            // The shifted characters are handed out in byte order, so the loop must run upwards:
            // newline (10) becomes U+010A, and space (32), the 33rd such byte, becomes U+0120.
            const char32_t c = printable(b) ? static_cast<char32_t>(b) : next++;
            toChar[static_cast<std::size_t>(b)] = c;
            unicode::appendUtf8(toUtf8[static_cast<std::size_t>(b)], c);
            toByte[c] = b;
        }
    }
};

const ByteMap &byteMap()
{
    // Built on first use and shared afterwards; the language makes this initialisation happen once
    // even when threads race to it.
    static const ByteMap map;
    return map;
}

// The bytes a vocabulary entry stands for; nothing when a character is not
// one of the 256 byte characters.
std::optional<std::string> tokenBytes(std::string_view token)
{
    const ByteMap &map = byteMap();
    std::string out;
    for (char32_t c : unicode::toUtf32(token)) {
        // The size test comes first because a vocabulary entry may hold any character, far beyond
        // the end of the table.
        if (c >= map.toByte.size() || map.toByte[c] < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(map.toByte[c]));
    }
    return out;
}

// Owns the compiled pattern. It is handed round by shared_ptr because a copy of the struct would
// free the same code twice.
struct Regex {
    pcre2_code *code = nullptr;
    ~Regex() { pcre2_code_free(code); }
};

Result<std::shared_ptr<Regex>, Qwen3ASRError> compileRegex(std::string_view pattern)
{
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    auto regex = std::make_shared<Regex>();
    // PCRE2_UTF makes the pattern match whole characters instead of bytes, and PCRE2_UCP makes \s
    // and \S follow Unicode properties, so that non-ASCII spaces count as spaces.
    regex->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                &errorCode, &errorOffset, nullptr);
    if (!regex->code) {
        std::array<PCRE2_UCHAR, 256> text{};
        pcre2_get_error_message(errorCode, text.data(), text.size());
        return fail(loadError("the split pattern does not compile at offset " + std::to_string(errorOffset) + ": " +
                              reinterpret_cast<const char *>(text.data())));
    }
    pcre2_jit_compile(regex->code, PCRE2_JIT_COMPLETE); // without JIT, matching is slower but the same
    return regex;
}

// A file that cannot be opened leaves the stream failed, so ok becomes false. An empty file sets
// the failure state only on the output stream, so it yields empty text with ok true.
std::string readWholeFile(const std::filesystem::path &path, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return text.str();
}

// The token may be written as a plain string or as an object with a "content" string; other shapes
// give nothing, which the callers report as malformed.
std::optional<std::string> tokenContent(const json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object() && value.contains("content") && value["content"].is_string())
        return value["content"].get<std::string>();
    return std::nullopt;
}

// Packs two ids into one hash key, left in the high half: (1, 2) becomes 0x0000000100000002. Going
// through uint32 stops a negative right id from sign-extending over the left half.
std::uint64_t pairKey(std::int32_t left, std::int32_t right)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

} // namespace

// Everything the tokenizer knows. addMerge looks tokens up in vocab, so setVocabulary comes first;
// finish derives its tables from vocab and added, so it comes after the last addToken; resolveEos
// needs both token maps filled.
struct BpeTokenizer::Impl {
    struct Merge {
        std::int32_t rank;
        std::int32_t merged;
    };

    std::unordered_map<std::string, std::int32_t> vocab; // byte-level token -> id
    std::unordered_map<std::uint64_t, Merge> merges;     // (left id, right id) -> rank and result
    std::vector<std::string> idBytes;                    // id -> bytes (added tokens: their content)
    std::vector<bool> known;                             // id -> has a token
    std::array<std::int32_t, 256> byteIds{};             // byte -> id of its single-character token
    // Kept in the order of addition. addedByFirstByte stores positions in this vector, so it must
    // not be reordered or shortened after finish.
    std::vector<AddedToken> added;
    // Content to id, used both to drop repeated added tokens and to look them up by name.
    std::unordered_map<std::string, std::int32_t> addedIds;
    std::array<std::vector<std::size_t>, 256> addedByFirstByte; // indexes into `added`, longest first
    std::shared_ptr<Regex> split;                               // absent: the whole text is one piece
    // Stays true for vocab.json with merges.txt; tokenizer.json clears it when it names no
    // normaliser.
    bool normalizeNFC = true;
    std::optional<std::int32_t> eos;

    // Besides filling vocab, this demands a token for each of the 256 bytes. encodePiece relies on
    // that: whatever the text, each byte has an id to start from, so encoding needs no unknown
    // token.
    Result<void, Qwen3ASRError> setVocabulary(const json &vocabulary, std::string_view file)
    {
        if (!vocabulary.is_object())
            return fail(loadError(std::string(file) + ": the vocabulary is not an object"));
        vocab.reserve(vocabulary.size());
        for (const auto &[token, id] : vocabulary.items()) {
            // The type test must stay first, because get throws on a value that is not a number.
            if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > 0x7FFFFFFF)
                return fail(loadError(std::string(file) + ": the id of \"" + token + "\" is not a valid token id"));
            vocab.emplace(token, static_cast<std::int32_t>(id.get<std::int64_t>()));
        }
        for (int b = 0; b < 256; ++b) {
            auto it = vocab.find(byteMap().toUtf8[static_cast<std::size_t>(b)]);
            if (it == vocab.end())
                return fail(loadError(std::string(file) + ": the vocabulary lacks the token of byte " + std::to_string(b)));
            byteIds[static_cast<std::size_t>(b)] = it->second;
        }
        return {};
    }

    // The position in the merge list is the rank, and a lower rank is merged earlier. Both halves
    // and their concatenation must already be in vocab: merging "ab" with "c" needs an entry
    // "abc".
    Result<void, Qwen3ASRError> addMerge(std::string_view left, std::string_view right, std::size_t index,
                                         std::string_view file)
    {
        auto l = vocab.find(std::string(left));
        auto r = vocab.find(std::string(right));
        auto m = vocab.find(std::string(left) + std::string(right));
        if (l == vocab.end() || r == vocab.end() || m == vocab.end())
            return fail(loadError(std::string(file) + ": merge " + std::to_string(index) + " (\"" + std::string(left) +
                                  " " + std::string(right) + "\") names a token outside the vocabulary"));
        // try_emplace leaves an existing entry alone, so a repeated pair keeps its first and
        // therefore lowest rank.
        merges.try_emplace(pairKey(l->second, r->second), Merge{static_cast<std::int32_t>(index), m->second});
        return {};
    }

    // Content is the identity of an added token: a second one with the same content is dropped
    // without an error, and the first id stays. Empty content is refused, because finish reads its
    // first byte and encode could not advance past it.
    Result<void, Qwen3ASRError> addToken(AddedToken token, std::string_view file)
    {
        if (token.content.empty() || token.id < 0)
            return fail(loadError(std::string(file) + ": an added token is empty or has a negative id"));
        if (addedIds.count(token.content))
            return {};
        // The content is copied into the map before the token is moved away on the next step.
        addedIds.emplace(token.content, token.id);
        added.push_back(std::move(token));
        return {};
    }

    // Builds the tables that decode and encode use from the completed vocabulary and added tokens.
    Result<void, Qwen3ASRError> finish(std::string_view file)
    {
        // Starting at -1 gives empty tables when there are no ids. With a vocabulary up to id 5
        // and an added token 9 the tables get 10 entries, and 6 to 8 stay unknown.
        std::int32_t top = -1;
        for (const auto &[token, id] : vocab)
            top = std::max(top, id);
        for (const auto &t : added)
            top = std::max(top, t.id);
        idBytes.assign(static_cast<std::size_t>(top + 1), {});
        known.assign(static_cast<std::size_t>(top + 1), false);
        // Vocabulary entries are translated back to raw bytes once here, so decode only has to
        // append strings.
        for (const auto &[token, id] : vocab) {
            auto bytes = tokenBytes(token);
            if (!bytes)
                return fail(loadError(std::string(file) + ": the vocabulary entry \"" + token +
                                      "\" is not in the byte-level alphabet"));
            idBytes[static_cast<std::size_t>(id)] = std::move(*bytes);
            known[static_cast<std::size_t>(id)] = true;
        }
        // Runs after the vocabulary so that an added token sharing an id with an entry decides its
        // bytes. Its content is plain text and is not passed through the byte alphabet.
        for (std::size_t i = 0; i < added.size(); ++i) {
            idBytes[static_cast<std::size_t>(added[i].id)] = added[i].content;
            known[static_cast<std::size_t>(added[i].id)] = true;
        }
        std::vector<std::size_t> order(added.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Sorting before the buckets are filled leaves each bucket longest first, so encode can
        // stop at its first hit: "<ab>" is tested before "<a". Equal lengths keep their order of
        // addition.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return added[a].content.size() > added[b].content.size(); });
        for (std::size_t i : order)
            addedByFirstByte[static_cast<unsigned char>(added[i].content[0])].push_back(i);
        return {};
    }

    // Always looks for the end-of-sequence token, but takes added tokens only on request, since
    // tokenizer.json carries its own list. It must run before finish, which sizes its tables by
    // the added ids.
    Result<void, Qwen3ASRError> readTokenizerConfig(std::string_view text, bool takeAddedTokens)
    {
        // With these arguments a syntax error gives a discarded value instead of an exception, so
        // it can be returned as a load error.
        json config = json::parse(text, nullptr, false);
        if (config.is_discarded() || !config.is_object())
            return fail(loadError("tokenizer_config.json is not a JSON object"));
        if (takeAddedTokens && config.contains("added_tokens_decoder")) {
            const json &decoder = config["added_tokens_decoder"];
            if (!decoder.is_object())
                return fail(loadError("tokenizer_config.json: added_tokens_decoder is not an object"));
            std::vector<AddedToken> tokens;
            for (const auto &[key, value] : decoder.items()) {
                auto content = tokenContent(value);
                char *end = nullptr;
                const long id = std::strtol(key.c_str(), &end, 10);
                // An empty key needs its own test: strtol would return 0 for it and leave end at
                // the terminator, just as for a valid "0". The test on *end refuses keys with
                // trailing text such as "12x".
                if (!content || key.empty() || *end != '\0' || id < 0 || id > 0x7FFFFFFF)
                    return fail(loadError("tokenizer_config.json: added token \"" + key + "\" is malformed"));
                const bool special = value.is_object() && value.value("special", false);
                tokens.push_back({*content, static_cast<std::int32_t>(id), special});
            }
            // JSON object keys come back in string order, where "10" precedes "9". Sorting by
            // number gives the added tokens id order, which also decides which of two equal
            // contents is kept.
            std::sort(tokens.begin(), tokens.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
            for (auto &t : tokens)
                if (auto ok = addToken(std::move(t), "tokenizer_config.json"); !ok)
                    return ok;
        }
        if (config.contains("eos_token") && !config["eos_token"].is_null()) {
            auto content = tokenContent(config["eos_token"]);
            if (!content)
                return fail(loadError("tokenizer_config.json: eos_token is malformed"));
            eosContent = *content;
        }
        return {};
    }

    // Added tokens take precedence over vocabulary entries. If the configured content is in
    // neither map, eos stays empty and loading still succeeds.
    void resolveEos()
    {
        if (!eosContent)
            return;
        if (auto it = addedIds.find(*eosContent); it != addedIds.end())
            eos = it->second;
        else if (auto v = vocab.find(*eosContent); v != vocab.end())
            eos = v->second;
    }

    // Byte-level BPE of one piece: lowest-ranked adjacent pair first, the
    // leftmost of equal ranks first, until no pair has a merge.
    void encodePiece(std::string_view piece, std::vector<std::int32_t> &out) const
    {
        // The symbols form a doubly linked list held in a vector, with indexes as links and -1 for
        // no neighbour. A merge writes its result into the left symbol and unlinks the right one,
        // so nothing is moved.
        struct Symbol {
            std::int32_t id;
            int prev, next;
            bool alive;
        };
        const int n = static_cast<int>(piece.size());
        if (n == 0)
            return;
        // One symbol for each byte to begin with; a two-byte character starts as two symbols and
        // is joined only if a merge does so.
        std::vector<Symbol> symbols(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            symbols[static_cast<std::size_t>(i)] = {byteIds[static_cast<unsigned char>(piece[static_cast<std::size_t>(i)])],
                                                    i - 1, i + 1 < n ? i + 1 : -1, true};
        // The ids are a snapshot of the pair at the time it was queued. Entries are not removed
        // when a neighbour changes; the snapshot lets the main loop recognise stale ones.
        struct Candidate {
            std::int32_t rank;
            int left;
            std::int32_t leftId, rightId;
            // Together with std::greater this turns the queue into a min-heap: rank 3 comes before
            // rank 7, and at equal rank position 0 comes before position 2.
            bool operator>(const Candidate &o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
        };
        std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
        // Queues the pair that starts at the given symbol if a merge exists for it. A missing left
        // symbol or right neighbour is accepted and does nothing, so callers need not check the
        // ends of the list.
        auto consider = [&](int left) {
            if (left < 0)
                return;
            const Symbol &a = symbols[static_cast<std::size_t>(left)];
            if (a.next < 0)
                return;
            const Symbol &b = symbols[static_cast<std::size_t>(a.next)];
            if (auto it = merges.find(pairKey(a.id, b.id)); it != merges.end())
                queue.push({it->second.rank, left, a.id, b.id});
        };
        for (int i = 0; i + 1 < n; ++i)
            consider(i);
        // For "abab" with "a b" at rank 0 and "ab ab" at rank 5, the queue first holds positions 0
        // and 2. Merging at 0 and then at 2 leaves "ab" "ab"; looking back from 2 queues the rank
        // 5 pair, which then leaves one symbol.
        while (!queue.empty()) {
            const Candidate c = queue.top();
            queue.pop();
            Symbol &a = symbols[static_cast<std::size_t>(c.left)];
            // The left symbol may since have been absorbed, have grown into another token or have
            // lost its right neighbour. In each case the entry is out of date.
            if (!a.alive || a.id != c.leftId || a.next < 0)
                continue;
            Symbol &b = symbols[static_cast<std::size_t>(a.next)];
            // The right neighbour may have changed while the left symbol did not. If both ids
            // still match, the pair is a valid merge, whichever entry announced it.
            if (b.id != c.rightId)
                continue;
            a.id = merges.at(pairKey(c.leftId, c.rightId)).merged;
            b.alive = false;
            // The merged symbol takes over the right one's successor, and that successor must
            // point back to it; otherwise the later look at a.prev would start from an absorbed
            // symbol.
            a.next = b.next;
            if (b.next >= 0)
                symbols[static_cast<std::size_t>(b.next)].prev = c.left;
            // Only the two pairs that touch the new symbol can have changed, so only they are
            // queued again.
            consider(a.prev);
            consider(c.left);
        }
        // A merge always keeps the left symbol, so index 0 is never absorbed and the walk from
        // there visits the surviving symbols in text order.
        for (int i = 0; i >= 0; i = symbols[static_cast<std::size_t>(i)].next)
            out.push_back(symbols[static_cast<std::size_t>(i)].id);
    }

    // Normalises, splits and encodes text that holds no added token.
    void encodePlain(std::string_view text, std::vector<std::int32_t> &out) const
    {
        if (text.empty())
            return;
        // NFC also replaces ill-formed bytes with U+FFFD, so the regex sees valid UTF-8.
        const std::string normal = normalizeNFC ? unicode::normalizedNFC(text) : unicode::toUtf8(unicode::toUtf32(text));
        // Without a pattern, merges may cross word boundaries, since the whole text is one piece.
        if (!split) {
            encodePiece(normal, out);
            return;
        }
        const auto *subject = reinterpret_cast<PCRE2_SPTR>(normal.data());
        const PCRE2_SIZE length = normal.size();
        // Created for each call, so calls share the compiled pattern but no match results; the
        // deleter frees it on every way out.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
            pcre2_match_data_create_from_pattern(split->code, nullptr), &pcre2_match_data_free);
        // offset is where the next search starts, and gapStart is the first byte not yet encoded.
        // They differ only after an empty match.
        PCRE2_SIZE offset = 0, gapStart = 0;
        while (offset < length) {
            // The UTF check can be skipped because the text was just re-encoded as UTF-8 and
            // offset stays on character boundaries. Passing the full subject with an offset lets
            // lookbehind see the text before it.
            int rc = pcre2_match(split->code, subject, length, offset, PCRE2_NO_UTF_CHECK, match.get(), nullptr);
            if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) // the compiled matcher's stack ran out: the interpreter has a heap
                rc = pcre2_match(split->code, subject, length, offset, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, match.get(),
                                 nullptr);
            if (rc < 0)
                break; // no further match: the rest is one piece
            const PCRE2_SIZE *v = pcre2_get_ovector_pointer(match.get());
            // Text the pattern passed over becomes a piece of its own, so no bytes are lost
            // between matches.
            if (v[0] > gapStart)
                encodePiece(std::string_view(normal).substr(gapStart, v[0] - gapStart), out);
            if (v[1] == v[0]) {
                // An empty match: step over one character and keep it for the next gap.
                offset = v[1] + 1;
                // Continuation bytes have the form 10xxxxxx. Skipping them puts offset at the next
                // character, as PCRE2_NO_UTF_CHECK requires. For the pattern x* on "abx", the
                // empty matches at 0 and 1 lead to the pieces "a", "b" and "x".
                while (offset < length && (static_cast<unsigned char>(normal[offset]) & 0xC0) == 0x80)
                    ++offset;
                gapStart = v[0];
                continue;
            }
            encodePiece(std::string_view(normal).substr(v[0], v[1] - v[0]), out);
            offset = gapStart = v[1];
        }
        // Covers the text after the last match, or all of it when nothing matched.
        if (gapStart < length)
            encodePiece(std::string_view(normal).substr(gapStart), out);
    }

    // Held as text until resolveEos, because the configuration is read before the token maps are
    // used to find its id.
    std::optional<std::string> eosContent;
};

// These members are defined here, where Impl is complete, because deleting an Impl through
// unique_ptr needs the full type.
BpeTokenizer::BpeTokenizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
BpeTokenizer::BpeTokenizer(BpeTokenizer &&) noexcept = default;
BpeTokenizer &BpeTokenizer::operator=(BpeTokenizer &&) noexcept = default;
BpeTokenizer::~BpeTokenizer() = default;

// Accepts only the settings that the encoder implements and returns an error for the others it
// checks, since ignoring one would give different ids without notice. The optional configuration
// contributes just the end-of-sequence token.
Result<BpeTokenizer, Qwen3ASRError> BpeTokenizer::fromTokenizerJson(std::string_view text,
                                                                   std::optional<std::string_view> tokenizerConfig)
{
    constexpr std::string_view file = "tokenizer.json";
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return fail(loadError("tokenizer.json is not a JSON object"));
    if (!root.contains("model") || !root["model"].is_object())
        return fail(loadError("tokenizer.json has no model"));
    const json &model = root["model"];
    if (model.value("type", std::string()) != "BPE")
        return fail(loadError("tokenizer.json: the model is not BPE"));
    if (model.contains("dropout") && !model["dropout"].is_null())
        return fail(loadError("tokenizer.json: BPE dropout is not supported"));
    // The key may be missing, null or an empty string, all of which mean that the feature is not
    // used. A value of another type counts as set and is refused.
    auto emptyOrAbsent = [&](const char *key) {
        return !model.contains(key) || model[key].is_null() || (model[key].is_string() && model[key].get<std::string>().empty());
    };
    if (!emptyOrAbsent("continuing_subword_prefix"))
        return fail(loadError("tokenizer.json: a continuing-subword prefix is not supported"));
    if (!emptyOrAbsent("end_of_word_suffix"))
        return fail(loadError("tokenizer.json: an end-of-word suffix is not supported"));
    if (model.value("byte_fallback", false))
        return fail(loadError("tokenizer.json: byte fallback is not supported"));

    auto impl = std::make_unique<Impl>();
    if (!model.contains("vocab"))
        return fail(loadError("tokenizer.json: the model has no vocabulary"));
    if (auto ok = impl->setVocabulary(model["vocab"], file); !ok)
        return fail(ok.error());
    if (!model.contains("merges") || !model["merges"].is_array())
        return fail(loadError("tokenizer.json: the model has no merges"));
    impl->merges.reserve(model["merges"].size());
    // Counts the merges from 0 and serves as their rank, so the order of the array is significant.
    std::size_t index = 0;
    for (const json &merge : model["merges"]) {
        std::string left, right;
        // Merges come in two notations, ["a", "b"] or "a b". Both end up as the same pair of
        // strings.
        if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
            left = merge[0].get<std::string>();
            right = merge[1].get<std::string>();
        } else if (merge.is_string()) {
            const std::string s = merge.get<std::string>();
            const auto space = s.find(' ');
            // There must be exactly one space: "ab" and "a b c" are both refused, because the
            // split point would be missing or ambiguous.
            if (space == std::string::npos || s.find(' ', space + 1) != std::string::npos)
                return fail(loadError("tokenizer.json: merge " + std::to_string(index) + " is not two tokens"));
            left = s.substr(0, space);
            right = s.substr(space + 1);
        } else {
            return fail(loadError("tokenizer.json: merge " + std::to_string(index) + " is malformed"));
        }
        if (auto ok = impl->addMerge(left, right, index, file); !ok)
            return fail(ok.error());
        ++index;
    }

    // Normaliser: none or NFC.
    const json normalizer = root.value("normalizer", json());
    // Without a normaliser, encodePlain still replaces ill-formed bytes but leaves composed and
    // decomposed characters as they are.
    if (normalizer.is_null())
        impl->normalizeNFC = false;
    else if (normalizer.value("type", std::string()) != "NFC")
        return fail(loadError("tokenizer.json: the normaliser \"" + normalizer.value("type", std::string()) +
                              "\" is not supported"));

    // Pre-tokenizer: a split by a regex (isolated pieces), then the byte-level
    // mapping; or the byte-level step alone, with or without its own split.
    std::vector<json> steps;
    const json pre = root.value("pre_tokenizer", json());
    // A sequence and a single step are brought to the same list form. If the entry is missing or
    // null the list stays empty, and the byte-level test after the loop refuses the file.
    if (pre.is_object() && pre.value("type", std::string()) == "Sequence" && pre.contains("pretokenizers"))
        steps.assign(pre["pretokenizers"].begin(), pre["pretokenizers"].end());
    else if (pre.is_object())
        steps.push_back(pre);
    bool byteLevel = false;
    std::optional<std::string> pattern;
    for (const json &step : steps) {
        const std::string type = step.value("type", std::string());
        // A split counts only before the byte-level step and only once. A second or later one
        // falls through to the unsupported-step error instead of being ignored.
        if (type == "Split" && !pattern && !byteLevel) {
            if (!step.contains("pattern") || !step["pattern"].is_object() || !step["pattern"].contains("Regex") ||
                !step["pattern"]["Regex"].is_string())
                return fail(loadError("tokenizer.json: the split step has no regex pattern"));
            // Isolated means that matches and the text between them each become a piece, which is
            // how encodePlain cuts. Other behaviours would need different cutting.
            if (step.value("behavior", std::string()) != "Isolated" || step.value("invert", false))
                return fail(loadError("tokenizer.json: only isolated, non-inverted splits are supported"));
            pattern = step["pattern"]["Regex"].get<std::string>();
        } else if (type == "ByteLevel" && !byteLevel) {
            if (step.value("add_prefix_space", false))
                return fail(loadError("tokenizer.json: a byte-level prefix space is not supported"));
            byteLevel = true;
            // The byte-level step splits by its own pattern unless told otherwise, so a preceding
            // split step has to come with use_regex set to false.
            if (step.value("use_regex", true)) {
                if (pattern)
                    return fail(loadError("tokenizer.json: two split patterns are not supported"));
                pattern = std::string(kByteLevelPattern);
            }
        } else {
            return fail(loadError("tokenizer.json: the pre-tokenizer step \"" + type + "\" is not supported"));
        }
    }
    if (!byteLevel)
        return fail(loadError("tokenizer.json: the pre-tokenizer is not byte-level"));
    // With no pattern, split stays null and encodePlain treats the text as one piece.
    if (pattern) {
        auto regex = compileRegex(*pattern);
        if (!regex)
            return fail(regex.error());
        impl->split = *regex;
    }

    if (root.contains("added_tokens")) {
        if (!root["added_tokens"].is_array())
            return fail(loadError("tokenizer.json: added_tokens is not an array"));
        for (const json &t : root["added_tokens"]) {
            if (!t.is_object() || !t.contains("id") || !t["id"].is_number_integer() || !t.contains("content") ||
                !t["content"].is_string() || t["id"].get<std::int64_t>() > 0x7FFFFFFF)
                return fail(loadError("tokenizer.json: an added token is malformed"));
            if (auto ok = impl->addToken({t["content"].get<std::string>(), static_cast<std::int32_t>(t["id"].get<std::int64_t>()),
                                          t.value("special", false)},
                                         file);
                !ok)
                return fail(ok.error());
        }
    }
    if (tokenizerConfig)
        if (auto ok = impl->readTokenizerConfig(*tokenizerConfig, /*takeAddedTokens=*/false); !ok)
            return fail(ok.error());
    // Comes after the last source of added tokens, as the id tables and the first-byte buckets are
    // built once from the full list.
    if (auto ok = impl->finish(file); !ok)
        return fail(ok.error());
    impl->resolveEos();
    return BpeTokenizer(std::move(impl));
}

// These two files say nothing about splitting or normalisation, so the built-in pattern and the
// NFC default are used. Added tokens can come only from the optional configuration.
Result<BpeTokenizer, Qwen3ASRError> BpeTokenizer::fromVocabAndMerges(std::string_view vocabJson, std::string_view mergesText,
                                                                    std::optional<std::string_view> tokenizerConfig)
{
    auto impl = std::make_unique<Impl>();
    const json vocabulary = json::parse(vocabJson, nullptr, false);
    if (vocabulary.is_discarded())
        return fail(loadError("vocab.json is not valid JSON"));
    if (auto ok = impl->setVocabulary(vocabulary, "vocab.json"); !ok)
        return fail(ok.error());
    // index counts merges and becomes the rank; lineNumber counts every line and is used in
    // messages. A header or blank line therefore does not shift the ranks.
    std::size_t index = 0, lineNumber = 0;
    std::size_t start = 0;
    while (start < mergesText.size()) {
        std::size_t end = mergesText.find('\n', start);
        // The last line may lack a newline; treating the end of the text as its end keeps that
        // merge.
        if (end == std::string_view::npos)
            end = mergesText.size();
        std::string_view line = mergesText.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Files with CRLF line ends would otherwise leave a carriage return on the right-hand
        // token, and the lookup in vocab would fail.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The header is recognised on the first line only, since later lines may be merges that
        // begin with "#".
        if (line.empty() || (lineNumber == 1 && line.starts_with("#version")))
            continue;
        // The single space must have text on both sides, so " b", "a " and "a b c" are all errors.
        const auto space = line.find(' ');
        if (space == std::string_view::npos || space == 0 || space + 1 == line.size() ||
            line.find(' ', space + 1) != std::string_view::npos)
            return fail(loadError("merges.txt: line " + std::to_string(lineNumber) + " is not two tokens"));
        if (auto ok = impl->addMerge(line.substr(0, space), line.substr(space + 1), index, "merges.txt"); !ok)
            return fail(ok.error());
        ++index;
    }
    auto regex = compileRegex(kQwenSplitPattern);
    if (!regex)
        return fail(regex.error());
    impl->split = *regex;
    if (tokenizerConfig)
        if (auto ok = impl->readTokenizerConfig(*tokenizerConfig, /*takeAddedTokens=*/true); !ok)
            return fail(ok.error());
    if (auto ok = impl->finish("vocab.json"); !ok)
        return fail(ok.error());
    impl->resolveEos();
    return BpeTokenizer(std::move(impl));
}

// Prefers tokenizer.json to the older pair of files. If it exists but does not load, its error is
// returned and the pair is not tried. tokenizer_config.json is optional, but once present it must
// be readable.
Result<BpeTokenizer, Qwen3ASRError> BpeTokenizer::load(const std::filesystem::path &folder)
{
    std::error_code ec;
    auto read = [&](const char *name) -> Result<std::string, Qwen3ASRError> {
        bool ok = false;
        std::string text = readWholeFile(folder / name, ok);
        if (!ok)
            return fail(loadError(std::string(name) + " could not be read in " + folder.string()));
        return text;
    };
    std::optional<std::string> config;
    // The error_code overload reports a failed lookup as false instead of throwing, so such a file
    // counts as absent.
    if (std::filesystem::exists(folder / "tokenizer_config.json", ec)) {
        auto text = read("tokenizer_config.json");
        if (!text)
            return fail(text.error());
        config = std::move(*text);
    }
    if (std::filesystem::exists(folder / "tokenizer.json", ec)) {
        auto text = read("tokenizer.json");
        if (!text)
            return fail(text.error());
        return fromTokenizerJson(*text, config);
    }
    // Both files are needed; with only one of them, loading ends in the error below.
    if (std::filesystem::exists(folder / "vocab.json", ec) && std::filesystem::exists(folder / "merges.txt", ec)) {
        auto vocab = read("vocab.json");
        if (!vocab)
            return fail(vocab.error());
        auto merges = read("merges.txt");
        if (!merges)
            return fail(merges.error());
        return fromVocabAndMerges(*vocab, *merges, config);
    }
    return fail(loadError("no tokenizer.json, or vocab.json and merges.txt, in " + folder.string()));
}

std::vector<std::int32_t> BpeTokenizer::encode(std::string_view text, SpecialTokens specials) const
{
    std::vector<std::int32_t> out;
    // Only a first guess at the number of ids, about one for three bytes; the vector grows if it
    // is too small.
    out.reserve(text.size() / 3 + 4);
    if (specials == SpecialTokens::Ignore || m_impl->added.empty()) {
        m_impl->encodePlain(text, out);
        return out;
    }
    // Added tokens are found in the raw text, leftmost first, the longest
    // at a position first; the text between them is encoded on its own.
    std::size_t plainStart = 0, i = 0;
    // With an added token "<x>", the text "a<x>b" is matched at byte 1: "a" is encoded, the
    // token's id is appended, and plainStart moves to 4, leaving "b" for the call after the loop.
    while (i < text.size()) {
        const auto &candidates = m_impl->addedByFirstByte[static_cast<unsigned char>(text[i])];
        const AddedToken *found = nullptr;
        for (std::size_t index : candidates) {
            const AddedToken &t = m_impl->added[index];
            // Near the end of the text substr returns fewer bytes, so a token that does not fit
            // compares unequal.
            if (text.substr(i, t.content.size()) == t.content) {
                found = &t;
                break;
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        // Encoding the text before the token separately stops normalisation and merges from
        // reaching across it. Adjacent added tokens give an empty stretch here, for which
        // encodePlain adds nothing.
        m_impl->encodePlain(text.substr(plainStart, i - plainStart), out);
        out.push_back(found->id);
        i += found->content.size();
        plainStart = i;
    }
    m_impl->encodePlain(text.substr(plainStart), out);
    return out;
}

// The bytes of all ids are joined before they are read as UTF-8, because a character may be spread
// over tokens: "é" can arrive as C3 and A9 in two ids, and neither is valid alone.
std::string BpeTokenizer::decode(std::span<const std::int32_t> ids) const
{
    std::string bytes;
    // Negative ids, ids beyond the table and gaps in the numbering are skipped without an error.
    for (std::int32_t id : ids)
        if (id >= 0 && static_cast<std::size_t>(id) < m_impl->known.size() && m_impl->known[static_cast<std::size_t>(id)])
            bytes += m_impl->idBytes[static_cast<std::size_t>(id)];
    return unicode::toUtf8(unicode::toUtf32(bytes)); // invalid sequences become U+FFFD
}

std::optional<std::int32_t> BpeTokenizer::addedTokenId(std::string_view content) const
{
    if (auto it = m_impl->addedIds.find(std::string(content)); it != m_impl->addedIds.end())
        return it->second;
    return std::nullopt;
}

// Added tokens win over vocabulary entries of the same name. The vocabulary is searched by its
// byte-level spelling, so a token with a leading space must be given with U+0120 in its place.
std::optional<std::int32_t> BpeTokenizer::tokenToId(std::string_view token) const
{
    if (auto id = addedTokenId(token))
        return id;
    if (auto it = m_impl->vocab.find(std::string(token)); it != m_impl->vocab.end())
        return it->second;
    return std::nullopt;
}

// Empty when no configuration named an end-of-sequence token or when its content matched no token.
std::optional<std::int32_t> BpeTokenizer::eosTokenId() const
{
    return m_impl->eos;
}

// Refers to the tokenizer's own list, in order of addition, so the reference must not outlive the
// tokenizer.
const std::vector<AddedToken> &BpeTokenizer::addedTokens() const
{
    return m_impl->added;
}

// One more than the highest id, gaps included, which can exceed the number of tokens: a vocabulary
// up to id 5 and an added token 9 give 10.
std::size_t BpeTokenizer::size() const
{
    return m_impl->known.size();
}

} // namespace quillo::asr
