#include "quillo/bridge/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(UuidTest, PrintsUpperCaseAndParsesEitherCase)
{
    const auto parsed = quillo::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(quillo::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), parsed);
    EXPECT_EQ(quillo::Uuid::parse("0f8FAD5b-D9cb-469F-a165-70867728950E"), parsed);
}

TEST(UuidTest, RejectsMalformedText)
{
    for (const char *bad : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                            "0f8fad5bd-9cb-469f-a165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                            "0g8fad5b-d9cb-469f-a165-70867728950e", " 0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        EXPECT_FALSE(quillo::Uuid::parse(bad)) << bad;
    }
}

TEST(UuidTest, RandomIsVersionFourAndDistinct)
{
    std::set<quillo::Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const auto uuid = quillo::Uuid::random();
        const auto text = uuid.toString();
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B');
        EXPECT_EQ(quillo::Uuid::parse(text), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_TRUE(quillo::Uuid().isNil());
    EXPECT_EQ(quillo::Uuid().toString(), "00000000-0000-0000-0000-000000000000");
}

} // namespace
