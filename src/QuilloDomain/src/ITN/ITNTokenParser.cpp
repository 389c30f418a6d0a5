/*
 * Parses token text such as date { day: "5" month: "may" } and writes it back with the members of
 * known tokens in a fixed order. Text goes through reorder, which parses it into tokens and joins
 * their rendered forms with single spaces. The parser moves one shared index forward over UTF-32
 * scalars and reports no errors, so malformed input still yields tokens. Rendering picks the fixed
 * order or the order of arrival.
 */
#include "quillo/domain/ITN/ITNTokenParser.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::domain::ITNTokenParser {
namespace {

// Walks the text scalar by scalar. Every step consumes at least one scalar or
// reaches the end, so parsing always terminates.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(unicode::toUtf32(text)) {}

    std::vector<Token> parse()
    {
        std::vector<Token> tokens;
        if (!skipWhitespace())
            return tokens;
        do {
            Token token;
            token.name = parseKey();
            // The opening brace is optional here: a missing one goes unnoticed and member parsing
            // starts at once.
            skipTokenPrefix();
            if (skipWhitespace()) {
                do {
                    if (m_text[m_index] == U'}') {
                        ++m_index;
                        break;
                    }
                    std::string key = parseKey();
                    skipMemberPrefix();
                    std::string value = parseValue();
                    if (m_index < m_text.size() && m_text[m_index] == U'"')
                        ++m_index;
                    // The key is copied here before the next line moves it into the map. A
                    // repeated key is listed again in insertionOrder, while the map keeps its last
                    // value.
                    token.insertionOrder.push_back(key);
                    token.members[std::move(key)] = std::move(value);
                } while (skipWhitespace());
            }
            tokens.push_back(std::move(token));
        } while (skipWhitespace());
        return tokens;
    }

private:
    static bool isKeyScalar(char32_t c)
    {
        // Digits are not key scalars, so a key or token name ends at the first digit.
        return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_';
    }

    // Skips U+0020 only; answers whether a scalar is left.
    bool skipWhitespace()
    {
        while (m_index < m_text.size() && m_text[m_index] == U' ')
            ++m_index;
        return m_index < m_text.size();
    }

    std::string parseKey()
    {
        const std::size_t start = m_index;
        while (m_index < m_text.size() && isKeyScalar(m_text[m_index]))
            ++m_index;
        return unicode::toUtf8(std::u32string_view(m_text).substr(start, m_index - start));
    }

    void skipTokenPrefix()
    {
        while (m_index < m_text.size() && (m_text[m_index] == U'{' || m_text[m_index] == U' '))
            ++m_index;
    }

    void skipMemberPrefix()
    {
        skipWhitespace();
        if (m_index < m_text.size() && m_text[m_index] == U':')
            ++m_index;
        skipWhitespace();
        if (m_index < m_text.size() && m_text[m_index] == U'"')
            ++m_index;
    }

    std::string parseValue()
    {
        const std::size_t start = m_index;
        // A backslash has no special meaning, so the value ends at the first quote, or at the end
        // of the text if none follows.
        while (m_index < m_text.size() && m_text[m_index] != U'"')
            ++m_index;
        return unicode::toUtf8(std::u32string_view(m_text).substr(start, m_index - start));
    }

    std::u32string m_text;
    std::size_t m_index = 0;
};

} // namespace

// The pointer refers to a static table, so it stays valid and the caller must not free it. An
// unknown name gives null. The transparent comparator lets a string_view be looked up without
// building a string.
const std::vector<std::string> *orderedKeys(std::string_view tokenName)
{
    static const std::map<std::string, std::vector<std::string>, std::less<>> kOrders = {
        {"date", {"year", "month", "day"}},
        {"fraction", {"sign", "numerator", "denominator"}},
        {"measure", {"numerator", "denominator", "value"}},
        {"money", {"currency", "value", "decimal"}},
        {"time", {"hour", "minute", "second", "noon"}},
    };
    const auto found = kOrders.find(tokenName);
    return found == kOrders.end() ? nullptr : &found->second;
}

std::string Token::rendered() const
{
    const std::vector<std::string> *order = orderedKeys(name);
    const auto preserve = members.find("preserve_order");
    // An unknown token name, or a preserve_order member equal to "true", selects the order of
    // arrival. Under a fixed order, members that the table doesn't list are dropped,
    // preserve_order among them.
    if (!order || (preserve != members.end() && preserve->second == "true"))
        order = &insertionOrder;

    std::string out = name;
    out += " {";
    for (const std::string &key : *order) {
        const auto member = members.find(key);
        // Listed keys may be absent: day "5" then month "may" renders as date { month: "may" day:
        // "5" }, with no year.
        if (member == members.end())
            continue;
        out += ' ';
        out += key;
        out += ": \"";
        out += member->second;
        out += '"';
    }
    out += " }";
    return out;
}

std::vector<Token> parse(std::string_view text)
{
    return Parser(text).parse();
}

std::string reorder(std::string_view text)
{
    std::string out;
    bool first = true;
    for (const Token &token : parse(text)) {
        if (!first)
            out += ' ';
        first = false;
        out += token.rendered();
    }
    return out;
}

} // namespace quillo::domain::ITNTokenParser
