/*
 * Builds a complete miniature tokenizer package from three small tables: the byte alphabet, the
 * merge list and the added tokens. The vocabulary numbers the bytes first and the merge results
 * after them, and the JSON and text files are generated from the same tables, so they agree with
 * one another. The added tokens' ids and the total size are written by hand and must follow a
 * change to the merges.
 */
#pragma once
// A tiny byte-level BPE tokenizer in the real file formats, for tests that
// must not depend on the fetched vocabulary: the 256 byte tokens (ids in the
// usual byte-level order, so id 0 is "!"), seven merges spelling "hello" and
// " wor", and the prompt's added tokens, the audio ones at 266 ... 268.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillo::asr::testing {

// 256 bytes, 7 merges and 6 added tokens make 269, so the highest id is 268.
inline constexpr std::int64_t kTinyVocabSize = 269;

// Byte b's character as UTF-8, and the bytes in id order.
inline std::pair<std::vector<std::string>, std::vector<int>> tinyByteAlphabet()
{
    // The three ranges hold 94, 12 and 82 bytes, which stand for themselves and take ids 0 to 187.
    std::vector<int> order;
    for (int b = '!'; b <= '~'; ++b)
        order.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b)
        order.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b)
        order.push_back(b);
    std::vector<std::string> chars(256);
    std::vector<bool> printable(256, false);
    // Must run before the other 68 bytes join order, or they would be marked printable too.
    for (int b : order)
        printable[static_cast<std::size_t>(b)] = true;
    int next = 256;
    for (int b = 0; b < 256; ++b)
        if (!printable[static_cast<std::size_t>(b)])
            order.push_back(b);
    for (int b = 0; b < 256; ++b) {
        // Bytes outside the ranges take code points from 256 upward in byte order. Space is byte
        // 32 and the 32 bytes below it are unprintable too, so it becomes 256 + 32 = 288.
        const int c = printable[static_cast<std::size_t>(b)] ? b : next++;
        std::string s;
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else {
            // The highest code point is 256 + 67 = 323, so two UTF-8 bytes are enough. For 288
            // they are 0xC4 and 0xA0, the spelling of a space in the merges.
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        chars[static_cast<std::size_t>(b)] = s;
    }
    return {chars, order};
}

inline const std::vector<std::pair<std::string, std::string>> &tinyMerges()
{
    // Earlier pairs have priority, and a pair may only use bytes or results of earlier pairs:
    // "hello" goes he l l o, he ll o, hell o, hello.
    static const std::vector<std::pair<std::string, std::string>> merges = {
        {"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {"\xC4\xA0", "w"}, {"o", "r"}, {"\xC4\xA0w", "or"}};
    return merges;
}

inline const std::vector<std::pair<std::string, std::int64_t>> &tinyAddedTokens()
{
    // The ids continue after the last merge, 256 + 7 = 263; another merge would collide with the
    // first one here.
    static const std::vector<std::pair<std::string, std::int64_t>> tokens = {
        {"<|endoftext|>", 263}, {"<|im_start|>", 264}, {"<|im_end|>", 265},
        {"<|audio_start|>", 266}, {"<|audio_end|>", 267}, {"<|audio_pad|>", 268}};
    return tokens;
}

inline nlohmann::json tinyVocabulary()
{
    auto [chars, order] = tinyByteAlphabet();
    nlohmann::json vocab = nlohmann::json::object();
    std::int64_t id = 0;
    for (int b : order)
        vocab[chars[static_cast<std::size_t>(b)]] = id++;
    for (const auto &[left, right] : tinyMerges())
        vocab[left + right] = id++;
    return vocab;
}

inline std::string tinyTokenizerJson()
{
    nlohmann::json merges = nlohmann::json::array();
    for (const auto &[left, right] : tinyMerges())
        merges.push_back({left, right});
    nlohmann::json added = nlohmann::json::array();
    for (const auto &[content, id] : tinyAddedTokens())
        added.push_back({{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
                         {"rstrip", false}, {"normalized", false}, {"special", true}});
    // A braced list becomes an object when each element is a pair starting with a string,
    // otherwise an array. So "pretokenizers" is an array, and its order counts: split first, then
    // map bytes to characters.
    const nlohmann::json root = {
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           {{{"type", "Split"},
             {"pattern",
              {{"Regex", "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
                         "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"}}},
             {"behavior", "Isolated"},
             {"invert", false}},
            {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}}}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"model",
         {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""}, {"fuse_unk", false}, {"byte_fallback", false}, {"vocab", tinyVocabulary()},
          {"merges", merges}}}};
    return root.dump();
}

inline std::string tinyTokenizerConfig(const std::string &eos = "<|im_end|>")
{
    nlohmann::json decoder = nlohmann::json::object();
    for (const auto &[content, id] : tinyAddedTokens())
        decoder[std::to_string(id)] = {{"content", content}, {"special", true}};
    return nlohmann::json{{"added_tokens_decoder", decoder}, {"eos_token", eos}}.dump();
}

inline void writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// tokenizer.json, tokenizer_config.json, vocab.json and merges.txt.
inline void writeTinyTokenizer(const std::filesystem::path &folder, const std::string &eos = "<|im_end|>")
{
    writeFile(folder / "tokenizer.json", tinyTokenizerJson());
    writeFile(folder / "tokenizer_config.json", tinyTokenizerConfig(eos));
    writeFile(folder / "vocab.json", tinyVocabulary().dump());
    std::string merges = "#version: 0.2\n";
    // A plain space can separate the two sides because a space inside a token is already spelled
    // \xC4\xA0.
    for (const auto &[left, right] : tinyMerges())
        merges += left + " " + right + "\n";
    writeFile(folder / "merges.txt", merges);
}

} // namespace quillo::asr::testing
