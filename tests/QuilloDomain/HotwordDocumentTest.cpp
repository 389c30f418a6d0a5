// hotwords.json byte for byte, strict reading, and the term utilities.
#include "quillo/domain/Hotword/HotwordDocument.h"
#include "quillo/domain/Hotword/HotwordTermUtilities.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::domain;

namespace {

// The layout exactly as the application writes it: two-space indentation,
// " : ", sorted keys, "\/" for slashes, UTF-8 for Chinese, upper-case UUIDs,
// "pinyin" only where present, an empty array as [], no final line feed.
constexpr std::string_view kFile = R"({
  "groups" : [
    {
      "enabled" : true,
      "entries" : [
        {
          "enabled" : true,
          "id" : "0F8C2B52-6A77-4C1D-9A3E-2B1C5D6E7F80",
          "pinyin" : "tong yi qian wen",
          "text" : "通义千问"
        },
        {
          "enabled" : false,
          "id" : "1A2B3C4D-5E6F-4A8B-9C0D-E1F2A3B4C5D6",
          "text" : "CI\/CD \"quoted\" back\\slash\ttab\u0001"
        }
      ],
      "id" : "9D8BFEA6-5F36-4DAB-B95E-BDFE5E44F3D8",
      "name" : "Imported"
    },
    {
      "enabled" : false,
      "entries" : [],
      "id" : "ABCDEF01-2345-4678-89AB-CDEF01234567",
      "name" : "空组"
    }
  ]
})";

// Decodes the sample, checks the fields that need interpretation, then encodes the result and
// compares it with the source. Any change in key order, indentation, escaping or the handling of
// absent keys breaks the last comparison.
TEST(HotwordDocumentTest, ByteExactRoundTrip)
{
    const auto decoded = decodeHotwordDocument(kFile);
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(decoded->groups.size(), 2u);
    const HotwordGroup &first = decoded->groups[0];
    EXPECT_EQ(first.id, HotwordTermUtilities::importedGroupID());
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.entries[0].pinyin, "tong yi qian wen");
    EXPECT_EQ(first.entries[0].text, "通义千问");
    // An absent pinyin has to stay distinct from an empty string, because the encoder leaves the
    // key out when there is no value.
    EXPECT_FALSE(first.entries[1].pinyin.has_value());
    EXPECT_EQ(first.entries[1].text, "CI/CD \"quoted\" back\\slash\ttab\x01");
    EXPECT_FALSE(first.entries[1].enabled);
    EXPECT_FALSE(decoded->groups[1].enabled);

    EXPECT_EQ(encodeHotwordDocument(*decoded), kFile);
}

// An empty list is written as [] on the same line, with no line break inside the brackets. Reading
// does not depend on that layout, so the compact form gives an equal document.
TEST(HotwordDocumentTest, EmptyDocumentLayout)
{
    EXPECT_EQ(encodeHotwordDocument(HotwordDocument::empty()), "{\n  \"groups\" : []\n}");
    const auto decoded = decodeHotwordDocument("{\"groups\":[]}");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, HotwordDocument::empty());
}

// Reading is tolerant in the ways listed by the test name, and a null pinyin counts as absent.
// Writing brings the UUIDs back to upper case, so a file read in another style is not reproduced
// byte for byte.
TEST(HotwordDocumentTest, ReadingIgnoresUnknownKeysWhitespaceAndUuidCase)
{
    const auto decoded = decodeHotwordDocument(R"(  {"version": 3, "groups": [ {"name": "n", "extra": [1, 2],
        "id": "abcdef01-2345-4678-89ab-cdef01234567", "enabled": true,
        "entries": [{"text": "t", "id": "0f8c2b52-6a77-4c1d-9a3e-2b1c5d6e7f80", "enabled": true, "pinyin": null}]}]} )");
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->groups[0].id.toString(), "ABCDEF01-2345-4678-89AB-CDEF01234567");
    EXPECT_FALSE(decoded->groups[0].entries[0].pinyin.has_value());
    EXPECT_NE(encodeHotwordDocument(*decoded).find("\"id\" : \"0F8C2B52-6A77-4C1D-9A3E-2B1C5D6E7F80\""),
              std::string::npos);
}

// The expected path names the offending value, with list positions counted from zero, as in
// "groups[0].entries[0].text". It is empty when the text cannot be parsed at all, since there is
// no value to point at.
struct DecodeFailure {
    const char *name;
    const char *json;
    HotwordDecodeErrorKind kind;
    const char *where;
};

class HotwordDecodeFailureTest : public ::testing::TestWithParam<DecodeFailure> {};
TEST_P(HotwordDecodeFailureTest, Fails)
{
    const auto decoded = decodeHotwordDocument(GetParam().json);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, GetParam().kind);
    EXPECT_EQ(decoded.error().where, GetParam().where);
}

// A missing key and a key of the wrong type are reported differently: {} lacks "groups", while
// {"groups":{}} has it as an object. Types are not converted, so 1 is refused for a boolean. A
// UUID in braces is malformed even though its digits are valid. Broken UTF-8 rejects the document
// even under a key that reading would otherwise ignore.
INSTANTIATE_TEST_SUITE_P(
    Table, HotwordDecodeFailureTest,
    ::testing::Values(
        DecodeFailure{"not_json", "{groups", HotwordDecodeErrorKind::invalidJSON, ""},
        DecodeFailure{"invalid_utf8", "{\"groups\":[],\"x\":\"\xff\"}", HotwordDecodeErrorKind::invalidJSON, ""},
        DecodeFailure{"root_array", "[]", HotwordDecodeErrorKind::wrongType, "(root)"},
        DecodeFailure{"missing_groups", "{}", HotwordDecodeErrorKind::missingKey, "groups"},
        DecodeFailure{"groups_not_array", R"({"groups":{}})", HotwordDecodeErrorKind::wrongType, "groups"},
        DecodeFailure{"group_without_enabled",
                      R"({"groups":[{"id":"ABCDEF01-2345-4678-89AB-CDEF01234567","name":"g","entries":[]}]})",
                      HotwordDecodeErrorKind::missingKey, "groups[0].enabled"},
        DecodeFailure{"enabled_as_number",
                      R"({"groups":[{"id":"ABCDEF01-2345-4678-89AB-CDEF01234567","name":"g","entries":[],"enabled":1}]})",
                      HotwordDecodeErrorKind::wrongType, "groups[0].enabled"},
        DecodeFailure{"malformed_uuid", R"({"groups":[{"id":"{ABCDEF01-2345-4678-89AB-CDEF01234567}","name":"g",
                      "entries":[],"enabled":true}]})",
                      HotwordDecodeErrorKind::malformedUUID, "groups[0].id"},
        DecodeFailure{"entry_without_text",
                      R"({"groups":[{"id":"ABCDEF01-2345-4678-89AB-CDEF01234567","name":"g","enabled":true,
                      "entries":[{"id":"ABCDEF01-2345-4678-89AB-CDEF01234567","enabled":true}]}]})",
                      HotwordDecodeErrorKind::missingKey, "groups[0].entries[0].text"},
        DecodeFailure{"pinyin_as_number",
                      R"({"groups":[{"id":"ABCDEF01-2345-4678-89AB-CDEF01234567","name":"g","enabled":true,
                      "entries":[{"id":"ABCDEF01-2345-4678-89AB-CDEF01234567","text":"t","pinyin":3,"enabled":true}]}]})",
                      HotwordDecodeErrorKind::wrongType, "groups[0].entries[0].pinyin"}),
    [](const auto &tc) { return std::string(tc.param.name); });

// Builds a group from text and enabled pairs. IDs are random and pinyin is left empty, so the
// tests using it depend on names, texts and flags alone.
HotwordGroup group(std::string name, bool enabled, std::vector<std::pair<std::string, bool>> entries)
{
    HotwordGroup g{Uuid::random(), std::move(name), {}, enabled};
    for (auto &[text, on] : entries)
        g.entries.push_back({Uuid::random(), text, std::nullopt, on});
    return g;
}

TEST(HotwordTermUtilitiesTest, EnabledTermsSkipDisabledGroupsAndDeduplicate)
{
    HotwordDocument document;
    // The first group gives "Quillo" and the trimmed "通义千问", while "off" is skipped as disabled.
    document.groups.push_back(group("a", true, {{"Quillo", true}, {"off", false}, {"  通义千问 ", true}}));
    // A disabled group hides its entries even when they are enabled themselves.
    document.groups.push_back(group("b", false, {{"hidden", true}}));
    // Here "通义千问" repeats a trimmed term from the first group, and the blank entry is dropped. The
    // two spellings of "café", one with U+00E9 and one with e plus U+0301, count as the same term,
    // and the first is kept.
    document.groups.push_back(group("c", true, {{"通义千问", true}, {" ", true}, {"caf\u00E9", true}, {"cafe\u0301", true}}));
    EXPECT_EQ(HotwordTermUtilities::enabledTerms(document),
              (std::vector<std::string>{"Quillo", "通义千问", "caf\u00E9"}));
}

TEST(HotwordTermUtilitiesTest, LinesFromPastedText)
{
    // Lines end at CRLF, LF, CR, U+2028 or U+0085. They are trimmed, with the no-break space
    // treated as blank, then empty ones and the second "alpha" are dropped. The order of first
    // appearance is kept.
    EXPECT_EQ(HotwordTermUtilities::lines("alpha\r\n\r\n beta \r\nalpha\ngamma\u2028\u00A0\rdelta\u0085"),
              (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
    EXPECT_TRUE(HotwordTermUtilities::lines("\n \n\t").empty());
}

// Picks the first unused name in the sequence "Imported", "Imported 2", "Imported 3". Existing
// names are compared without regard to case or outer spaces, so "  IMPORTED  " occupies the first
// one. A lone "Imported 2" leaves plain "Imported" free, and an unnamed group occupies nothing.
TEST(HotwordTermUtilitiesTest, NextImportedGroupName)
{
    using HotwordTermUtilities::nextImportedGroupName;
    EXPECT_EQ(nextImportedGroupName({}), "Imported");
    EXPECT_EQ(nextImportedGroupName({group("Imported", true, {}), group("imported 2", true, {})}), "Imported 3");
    EXPECT_EQ(nextImportedGroupName({group("  IMPORTED  ", true, {})}), "Imported 2");
    EXPECT_EQ(nextImportedGroupName({group("Imported 2", true, {}), group("", true, {})}), "Imported");
}

} // namespace
