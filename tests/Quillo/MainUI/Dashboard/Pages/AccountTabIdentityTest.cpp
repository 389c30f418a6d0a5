/*
 * Checks how a user's optional name and email become the texts of the Account tab: the display
 * name, the initials for the avatar and the email line. Both tests pass a user to
 * AccountTabIdentity::of and compare the result with a table. Blank text counts as missing and
 * gets a fixed replacement.
 */
#include "quillo/mainui/dashboard/pages/AccountTabIdentity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillo::mainui::dashboard::pages {
namespace {

using Text = std::optional<std::string>;

TEST(AccountTabIdentityTest, NamesAndInitials)
{
    struct Case {
        Text name;
        std::string displayName;
        std::string initials;
    };
    // Initials come from the first two words split at spaces, so "north  wind river" gives N and
    // W: the doubled space makes no empty word and the third word is ignored. Only the outer
    // whitespace is removed from the display name. The replacement name goes through the same rule
    // and gives QU.
    const Case cases[] = {
        {"north wind", "north wind", "NW"},
        {" \t\n north wind \r\n", "north wind", "NW"},
        {"north  wind river", "north  wind river", "NW"},
        {"river", "river", "R"},
        {"\xC3\xA9mile zola", "\xC3\xA9mile zola", "\xC3\x89Z"},             // é -> É
        {"e\xCC\x81mile", "e\xCC\x81mile", "E\xCC\x81"},                      // e + combining acute stays whole
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB dev", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB dev",
         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "D"},                 // woman technologist, whole
        {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "S"},
        {"\xC3\x9F" "x", "\xC3\x9F" "x", "SS"},                              // full mapping: ß -> SS
        {"ada\tlovelace", "ada\tlovelace", "A"},                               // a tab does not split
        {"\xE2\x80\x83" "ada" "\xE2\x80\x83", "ada", "A"},                    // em space trimmed
        {std::nullopt, "Quillo User", "QU"},
        {"", "Quillo User", "QU"},
        {" \n\t ", "Quillo User", "QU"},
    };
    for (const auto &c : cases) {
        // The fields are id, email and name, in that order; the name comes last.
        const auto identity = AccountTabIdentity::of({"id-1", "ada@example.com", c.name});
        EXPECT_EQ(identity.displayName, c.displayName) << c.name.value_or("<none>");
        EXPECT_EQ(identity.avatarText, c.initials) << c.name.value_or("<none>");
    }
}

TEST(AccountTabIdentityTest, EmailIsTrimmedOrReplaced)
{
    struct Case {
        Text email;
        std::string shown;
    };
    // A missing email and one of spaces only must end in the same replacement text.
    const Case cases[] = {
        {"ada@example.com", "ada@example.com"},
        {"  ada@example.com \n", "ada@example.com"},
        {std::nullopt, "No email available"},
        {"   ", "No email available"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountTabIdentity::of({"id-1", c.email, "Ada"}).displayEmail, c.shown)
            << c.email.value_or("<none>");
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
