#pragma once
// Reads the token text the ITN tagger writes and writes it out again with the
// members of each known token kind in the order the verbaliser expects.
//
// Token text: tokens separated by spaces; a token is its name, " {", then for
// each member ` key: "value"`, and last " }". The parser never fails: malformed
// text gives tokens with empty names or keys, or values that run to the end.
// Pure; safe from any thread.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::domain {

namespace ITNTokenParser {

struct Token {
    std::string name;
    // Member keys in reading order; a key read twice occurs twice.
    std::vector<std::string> insertionOrder;
    // Key to value; for a key read twice, the later value.
    std::map<std::string, std::string> members;

    // The token's text form, its members in canonical order (see reorder()).
    std::string rendered() const;

    friend bool operator==(const Token &, const Token &) = default;
};

// The tokens of the text, in order (empty for empty or all-space text).
std::vector<Token> parse(std::string_view text);

// The canonical member order of a token kind, or nullptr for a kind without
// one (date, fraction, measure, money and time have one).
const std::vector<std::string> *orderedKeys(std::string_view tokenName);

// Parses the text, renders every token and joins them with single spaces.
std::string reorder(std::string_view text);

} // namespace ITNTokenParser

} // namespace quillo::domain
