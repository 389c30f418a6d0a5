/*
 * Cleans lists of hotword terms and picks names for imported groups. Terms from a document or from
 * plain text are trimmed, freed of empty ones and reduced to the first of equal ones, in their
 * original order.
 */
#include "quillo/domain/Hotword/HotwordTermUtilities.h"

#include "quillo/bridge/Unicode.h"

#include <unicode/unistr.h>

#include <set>

namespace quillo::domain::HotwordTermUtilities {
namespace {

std::string lowercased(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Without a locale argument ICU uses its default one, so both sides of a comparison must go
    // through this function.
    unicode.toLower();
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

Uuid importedGroupID()
{
    // The dereference relies on the literal being a valid UUID.
    static const Uuid kId = *Uuid::parse("9D8BFEA6-5F36-4DAB-B95E-BDFE5E44F3D8");
    return kId;
}

std::vector<std::string> uniquePreservingOrder(const std::vector<std::string> &terms)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string &term : terms) {
        // NFC serves only as the key; the first spelling is kept as given. A precomposed é equals
        // e plus U+0301, but "Ab" and "ab" stay distinct.
        if (seen.insert(unicode::normalizedNFC(term)).second)
            out.push_back(term);
    }
    return out;
}

std::vector<std::string> normalizedTerms(const std::vector<std::string> &terms)
{
    std::vector<std::string> trimmed;
    for (const std::string &term : terms) {
        std::string t = unicode::trimmed(term);
        if (!t.empty())
            trimmed.push_back(std::move(t));
    }
    // Trimming comes first so that " a" and "a" merge.
    return uniquePreservingOrder(trimmed);
}

std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> pieces;
    std::string current;
    const std::u32string scalars = unicode::toUtf32(text);
    const auto flush = [&] {
        std::string t = unicode::trimmed(current);
        if (!t.empty())
            pieces.push_back(std::move(t));
        current.clear();
    };
    for (const char32_t c : scalars) {
        // CR LF flushes twice, but the second piece is empty and gets dropped.
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            flush();
        else
            unicode::appendUtf8(current, c);
    }
    // The last line may have no terminator.
    flush();
    return uniquePreservingOrder(pieces);
}

std::string nextImportedGroupName(const std::vector<HotwordGroup> &groups)
{
    std::set<std::string> taken;
    for (const HotwordGroup &group : groups) {
        std::string name = lowercased(unicode::trimmed(group.name));
        if (!name.empty())
            taken.insert(std::move(name));
    }
    const std::string base = "Imported";
    if (!taken.contains(lowercased(base)))
        return base;
    // With "Imported" and "imported 2" taken, this returns "Imported 3". Numbering starts at 2
    // because the bare name counts as the first.
    for (unsigned long long n = 2;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!taken.contains(lowercased(candidate)))
            return candidate;
    }
}

std::vector<std::string> enabledTerms(const HotwordDocument &document)
{
    std::vector<std::string> terms;
    for (const HotwordGroup &group : document.groups) {
        if (!group.enabled)
            continue;
        for (const HotwordEntry &entry : group.entries) {
            if (entry.enabled)
                terms.push_back(entry.text);
        }
    }
    return normalizedTerms(terms);
}

} // namespace quillo::domain::HotwordTermUtilities
