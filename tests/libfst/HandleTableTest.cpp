// Handle tables: reuse order, generations, pins and deferred release.
#include <libfst/handle-table.h>

#include <gtest/gtest.h>

using quillo::libfst::Handle;
using quillo::libfst::HandleTable;
using quillo::libfst::nextGeneration;

namespace {

// Counts live objects, so a test sees exactly when the table destroys one.
struct Tracked {
    explicit Tracked(int &counter) : alive(counter) { ++alive; }
    ~Tracked() { --alive; }
    int &alive;
};

class HandleTableTest : public ::testing::Test {
protected:
    int alive = 0;
    HandleTable<Tracked> table;

    Handle add()
    {
        auto value = std::make_unique<Tracked>(alive);
        const auto handle = table.add(value);
        EXPECT_TRUE(handle);
        return *handle;
    }
};

TEST_F(HandleTableTest, NumbersSlotsFromZeroAndReusesTheMostRecentlyFreedFirst)
{
    EXPECT_EQ(add(), 0u);
    EXPECT_EQ(add(), 1u);
    EXPECT_EQ(add(), 2u);
    table.release(0);
    table.release(2);
    EXPECT_EQ(add(), 2u);
    EXPECT_EQ(add(), 0u);
    EXPECT_EQ(add(), 3u);
    EXPECT_EQ(alive, 4);
}

TEST_F(HandleTableTest, ReleaseDestroysTheObjectOnceAndInvalidatesTheHandle)
{
    const Handle h = add();
    EXPECT_TRUE(table.isValid(h));
    const std::uint32_t before = table.generation(h);
    table.release(h).reset();
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(table.isValid(h));
    EXPECT_EQ(table.get(h), nullptr);
    EXPECT_EQ(table.generation(h), before + 1);
    EXPECT_EQ(table.release(h), nullptr); // a second free does nothing
    EXPECT_EQ(table.release(99), nullptr);
}

TEST_F(HandleTableTest, ReuseAndReplaceAdvanceTheGeneration)
{
    const Handle h = add();
    const std::uint32_t first = table.generation(h);
    table.release(h).reset();
    EXPECT_EQ(add(), h);
    EXPECT_EQ(table.generation(h), first + 2);
    auto old = table.replace(h, std::make_unique<Tracked>(alive));
    EXPECT_EQ(table.generation(h), first + 3);
    EXPECT_NE(old, nullptr);
}

TEST(Generation, SkipsZeroWhenItWraps)
{
    EXPECT_EQ(nextGeneration(1), 2u);
    EXPECT_EQ(nextGeneration(0xfffffffeu), 0xffffffffu);
    EXPECT_EQ(nextGeneration(0xffffffffu), 1u);
}

TEST_F(HandleTableTest, FreeingAPinnedHandleDefersTheReleaseToTheLastUnpin)
{
    const Handle h = add();
    ASSERT_TRUE(table.pin(h));
    ASSERT_TRUE(table.pin(h));
    const std::uint32_t before = table.generation(h);

    EXPECT_EQ(table.release(h), nullptr);
    EXPECT_FALSE(table.isValid(h)); // invalid for new calls at once
    EXPECT_FALSE(table.pin(h));
    EXPECT_EQ(table.generation(h), before + 1);
    EXPECT_EQ(alive, 1);

    // A registration in between gets another slot.
    EXPECT_EQ(add(), h + 1);

    EXPECT_EQ(table.unpin(h), nullptr);
    EXPECT_EQ(alive, 2);
    EXPECT_NE(table.unpin(h), nullptr); // the last unpin hands the object over
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(add(), h); // and the slot is free again
}

TEST_F(HandleTableTest, UnpinWithoutAFreeKeepsTheHandle)
{
    const Handle h = add();
    ASSERT_TRUE(table.pin(h));
    EXPECT_EQ(table.unpin(h), nullptr);
    EXPECT_TRUE(table.isValid(h));
    EXPECT_EQ(table.unpin(h), nullptr); // unbalanced unpin is ignored
    EXPECT_TRUE(table.isValid(h));
}

} // namespace
