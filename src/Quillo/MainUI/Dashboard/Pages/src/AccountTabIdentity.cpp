/*
 * Derives the name, email and avatar letters shown for a signed-in user, with fallback texts for
 * missing ones.
 */
#include "quillo/mainui/dashboard/pages/AccountTabIdentity.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>

#include "quillo/bridge/Unicode.h"

namespace quillo::mainui::dashboard::pages {

namespace {

std::string shownOr(const std::optional<std::string> &value, const char *fallback)
{
    // A value that is blank after trimming counts as missing.
    if (value) {
        auto text = unicode::trimmed(*value);
        if (!text.empty())
            return text;
    }
    return fallback;
}

std::string upperCased(const std::string &utf8)
{
    auto text = icu::UnicodeString::fromUTF8(utf8);
    // The root locale keeps the letters the same whatever the user's language; Turkish rules would
    // turn "i" into a dotted capital.
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string AccountTabIdentity::initials(const std::string &displayName)
{
    std::string joined;
    int kept = 0;
    std::size_t start = 0;
    // Takes the first grapheme cluster of the first two words. "ann  bea" yields "a", skips the
    // empty stretch between the two spaces, yields "b" and returns "AB".
    while (kept < 2 && start <= displayName.size()) {
        auto end = displayName.find(' ', start);
        if (end == std::string::npos)
            end = displayName.size();
        if (end > start) {
            const auto word = std::string_view(displayName).substr(start, end - start);
            const auto clusters = unicode::graphemeClusters(word);
            if (!clusters.empty())
                joined += clusters.front();
            ++kept;
        }
        start = end + 1;
    }
    return upperCased(joined);
}

AccountTabIdentity AccountTabIdentity::of(const auth::AuthUser &user)
{
    AccountTabIdentity identity;
    identity.displayName = shownOr(user.name, kNoName);
    identity.displayEmail = shownOr(user.email, kNoEmail);
    // Built from the shown name, so a user without one gets the fallback's initials.
    identity.avatarText = initials(identity.displayName);
    return identity;
}

} // namespace quillo::mainui::dashboard::pages
