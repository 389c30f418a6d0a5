// The plan of a job of block products' tasks: whole tiles within the cap,
// runs of three where the workers still even out, enough tasks to go round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillo/asr/BlockTaskPlan.h"

using namespace quillo::asr;

namespace {

BlockTaskShape shape(int workers, std::int64_t maxTaskRows, std::int64_t repeats = 1)
{
    BlockTaskShape s;
    s.workers = workers;
    s.maxTaskRows = maxTaskRows;
    s.repeats = repeats;
    return s;
}

TEST(BlockTaskPlanTest, TaskCostFollowsTheKernelsRuns)
{
    const BlockTaskCosts costs;
    // Four tiles run as two pairs, five as three and two, six as two threes.
    EXPECT_DOUBLE_EQ(blockTaskCost(4, 3, costs), costs.perTask + 4 * costs.tile[1]);
    EXPECT_DOUBLE_EQ(blockTaskCost(5, 3, costs), costs.perTask + 3 * costs.tile[2] + 2 * costs.tile[1]);
    EXPECT_DOUBLE_EQ(blockTaskCost(6, 3, costs), costs.perTask + 6 * costs.tile[2]);
    EXPECT_DOUBLE_EQ(blockTaskCost(1, 3, costs), costs.perTask + costs.tile[0]);
    EXPECT_DOUBLE_EQ(blockTaskCost(0, 3, costs), 0.0);
}

struct PlanCase {
    const char *name;
    std::vector<std::int64_t> rows;
    int workers;
    std::int64_t maxTaskRows;
    std::int64_t repeats;
};

TEST(BlockTaskPlanTest, PlansWholeTilesWithinTheCap)
{
    const std::vector<PlanCase> cases = {
        {"one worker, audio tower's attention", {896, 896, 896}, 1, 288, 1},
        {"eight workers, audio tower's attention", {896, 896, 896}, 8, 288, 1},
        {"eight workers, a 1024-row output", {1024}, 8, 256, 1},
        {"eight workers, long rows capped at four tiles", {896}, 8, 64, 1},
        {"eight workers, two blocks of positions", {2048, 1024, 1024}, 8, 256, 2},
        {"three workers, rows not a whole tile", {1000, 37}, 3, 256, 1},
        {"more workers than tiles", {40}, 8, 256, 1},
        {"a cap below one tile", {512}, 4, 8, 1},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.name);
        const BlockTaskShape s = shape(c.workers, c.maxTaskRows, c.repeats);
        const std::int64_t planned = planBlockTaskRows(c.rows, s);
        EXPECT_GT(planned, 0);
        EXPECT_EQ(planned % 16, 0);
        EXPECT_LE(planned, std::max<std::int64_t>(16, c.maxTaskRows));
        std::int64_t widest = 0;
        for (std::int64_t n : c.rows)
            widest = std::max(widest, (n + 15) / 16 * 16);
        EXPECT_LE(planned, widest);
    }
}

TEST(BlockTaskPlanTest, EightWorkersTakeRunsOfThreeOverPairs)
{
    // 896 rows at 64 a task run as pairs of tiles in two rounds of which the
    // second leaves most workers idle; the plan takes seven tiles a task
    // (one run of three), one task per worker.
    EXPECT_EQ(planBlockTaskRows({896}, shape(8, 288)), 112);
    // The attention's three products in one job: the same.
    EXPECT_EQ(planBlockTaskRows({896, 896, 896}, shape(8, 288)), 112);
    // 1024 rows: eight tasks of three, three and two tiles, rather than
    // sixteen of two pairs.
    EXPECT_EQ(planBlockTaskRows({1024}, shape(8, 256)), 128);
}

TEST(BlockTaskPlanTest, OneWorkerTakesTheLongestTasksOfWholeRuns)
{
    // Nothing to even out: the fewest first runs, all runs of three.
    const std::int64_t planned = planBlockTaskRows({3584}, shape(1, 288));
    EXPECT_EQ(planned, 288);
    // Long rows capped at four tiles: three a task, not two pairs.
    EXPECT_EQ(planBlockTaskRows({896}, shape(1, 64)), 48);
}

TEST(BlockTaskPlanTest, EveryWorkerGetsATaskWhereTheRowsAllow)
{
    for (const std::vector<std::int64_t> &rows :
         std::vector<std::vector<std::int64_t>>{{3072, 3072}, {1024}, {2048, 1024, 1024}, {896}}) {
        const std::int64_t planned = planBlockTaskRows(rows, shape(8, 256));
        std::int64_t tasks = 0;
        for (std::int64_t n : rows)
            tasks += (n + planned - 1) / planned;
        EXPECT_GE(tasks, 8) << rows.front();
    }
}

// Tasks of whole heads (here 128 rows, eight tiles): a multiple of them
// within the cap, or one of them where the cap or the rows are smaller.
TEST(BlockTaskPlanTest, TasksOfWholeGroupsOfTiles)
{
    struct Case {
        std::vector<std::int64_t> rows;
        int workers;
        std::int64_t maxTaskRows, expected; // 0: any multiple within the cap
    };
    const Case cases[] = {{{2048, 1024, 1024}, 1, 256, 256}, {{2048, 1024, 1024}, 8, 256, 0}, {{2048, 1024, 1024}, 3, 512, 0},
                          {{2048, 1024, 1024}, 8, 64, 128},  {{40}, 4, 256, 128}};
    for (const Case &c : cases) {
        BlockTaskShape s = shape(c.workers, c.maxTaskRows);
        s.taskTiles = 8;
        const std::int64_t planned = planBlockTaskRows(c.rows, s);
        SCOPED_TRACE(std::to_string(c.workers) + " workers, cap " + std::to_string(c.maxTaskRows));
        EXPECT_EQ(planned % 128, 0);
        if (c.expected > 0)
            EXPECT_EQ(planned, c.expected);
        else
            EXPECT_LE(planned, c.maxTaskRows);
    }
}

} // namespace
