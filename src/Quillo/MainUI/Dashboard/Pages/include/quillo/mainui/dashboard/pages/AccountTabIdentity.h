#pragma once
// The texts the Account tab shows for a signed-in user: the name and the
// e-mail address trimmed of white space and line breaks at both ends (a
// fallback when nothing is left), and the initials: the first user-perceived
// character of each of the name's first two space-separated words, upper-
// cased by the full Unicode mapping, independent of the locale. Pure.
#include <string>

#include "quillo/auth/AuthUser.h"

namespace quillo::mainui::dashboard::pages {

struct AccountTabIdentity {
    static constexpr const char *kNoName = "Quillo User";
    static constexpr const char *kNoEmail = "No email available";

    std::string displayName;
    std::string displayEmail;
    std::string avatarText;

    static AccountTabIdentity of(const auth::AuthUser &user);
    // The initials of a display name (never empty in use).
    static std::string initials(const std::string &displayName);

    friend bool operator==(const AccountTabIdentity &, const AccountTabIdentity &) = default;
};

} // namespace quillo::mainui::dashboard::pages
