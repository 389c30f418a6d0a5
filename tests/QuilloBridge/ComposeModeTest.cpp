/*
 * Pins the two built-in modes value by value and checks that equality looks at more than the id.
 */
#include "quillo/bridge/ComposeMode.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(ComposeMode, BuiltInModesHaveTheirFixedValues)
{
    const auto &rewrite = ComposeMode::rewrite();
    EXPECT_EQ(rewrite.id.toString(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(rewrite.name, "Rewrite");
    EXPECT_EQ(rewrite.colorHex, "#FFFFFF");
    EXPECT_TRUE(rewrite.isBuiltin);
    // The rewriter wraps the text in these tags; the prompt must speak of them.
    EXPECT_NE(rewrite.systemPrompt.find("<asr_output>"), std::string::npos);

    const auto &translate = ComposeMode::translate();
    EXPECT_EQ(translate.id.toString(), "00000000-0000-0000-0000-000000000002");
    EXPECT_EQ(translate.name, "Translate (\u2192 EN)");
    EXPECT_EQ(translate.colorHex, "#007AFF");
    EXPECT_TRUE(translate.isBuiltin);
    // The size counts bytes, so an edit to the prompt that changes its length fails here.
    EXPECT_EQ(translate.systemPrompt.size(), 197u);

    // Fatal on a wrong count, so the two indexed reads below stay in range.
    ASSERT_EQ(ComposeMode::builtins().size(), 2u);
    EXPECT_EQ(ComposeMode::builtins()[0], rewrite);
    EXPECT_EQ(ComposeMode::builtins()[1], translate);
}

TEST(ComposeMode, ComparedOnAllFiveFields)
{
    ComposeMode mode = ComposeMode::translate();
    EXPECT_EQ(mode, ComposeMode::translate());
    // The id still matches here, so a comparison by id alone would fail this check.
    mode.isBuiltin = false;
    EXPECT_NE(mode, ComposeMode::translate());
    // Starts again from a fresh copy, leaving the prompt as the single difference.
    mode = ComposeMode::translate();
    mode.systemPrompt += " ";
    EXPECT_NE(mode, ComposeMode::translate());
}

} // namespace
} // namespace quillo
