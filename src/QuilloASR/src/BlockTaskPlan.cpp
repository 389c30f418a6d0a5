/*
 * Chooses how many rows each worker task should cover by simulating the schedule for several task
 * sizes. The planner tries multiples of the smallest task, times each with a greedy simulation
 * over the workers, and that simulation prices its tasks with the tile cost model. Nothing is kept
 * between calls.
 */
#include "quillo/asr/BlockTaskPlan.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace quillo::asr {

// Tiles go out in runs of one to three, as even as possible: 7 tiles at runTiles 3 make runs of 3,
// 2 and 2. Each tile is priced by the width of its run.
double blockTaskCost(std::int64_t tiles, int runTiles, const BlockTaskCosts &costs)
{
    if (tiles <= 0)
        return 0;
    const std::int64_t widest = std::clamp(runTiles, 1, 3);
    const std::int64_t runs = (tiles + widest - 1) / widest;
    double total = costs.perTask;
    for (std::int64_t run = 0; run < runs; ++run) {
        const std::int64_t here = tiles / runs + (run < tiles % runs ? 1 : 0);
        total += static_cast<double>(here) * costs.tile[here - 1];
    }
    return total;
}

namespace {

// When the last of the tasks ends, each handed in order to the worker that
// is free first.
double finishTime(const std::vector<std::int64_t> &rows, std::int64_t taskTiles, const BlockTaskShape &shape,
                  const BlockTaskCosts &costs)
{
    std::priority_queue<double, std::vector<double>, std::greater<>> free;
    for (int w = 0; w < std::max(shape.workers, 1); ++w)
        free.push(0.0);
    double last = 0;
    for (std::int64_t n : rows) {
        // A partly filled last tile costs as much as a full one.
        const std::int64_t tiles = (n + shape.tileRows - 1) / shape.tileRows;
        for (std::int64_t first = 0; first < tiles; first += taskTiles) {
            const double cost = blockTaskCost(std::min(taskTiles, tiles - first), shape.runTiles, costs);
            for (std::int64_t r = 0; r < std::max<std::int64_t>(shape.repeats, 1); ++r) {
                const double end = free.top() + cost;
                free.pop();
                free.push(end);
                last = std::max(last, end);
            }
        }
    }
    return last;
}

} // namespace

std::int64_t planBlockTaskRows(const std::vector<std::int64_t> &rows, const BlockTaskShape &shape,
                               const BlockTaskCosts &costs)
{
    const std::int64_t tileRows = std::max<std::int64_t>(shape.tileRows, 1);
    std::int64_t largest = 1;
    for (std::int64_t n : rows)
        largest = std::max(largest, (n + tileRows - 1) / tileRows);
    const std::int64_t step = std::max<std::int64_t>(shape.taskTiles, 1);
    // One step is tried even when it exceeds the limit. With 16-row tiles and maxTaskRows 100 the
    // limit is 6 tiles, or the largest entry if that is smaller.
    const std::int64_t most = std::max(step, std::clamp<std::int64_t>(shape.maxTaskRows / tileRows, 1, largest));
    std::int64_t best = step;
    double bestTime = finishTime(rows, step, shape, costs);
    for (std::int64_t t = 2 * step; t <= most; t += step) {
        const double time = finishTime(rows, t, shape, costs);
        // The margin keeps rounding noise from replacing a smaller task size that is just as fast.
        if (time < bestTime * (1 - 1e-9)) {
            best = t;
            bestTime = time;
        }
    }
    return best * tileRows;
}

} // namespace quillo::asr
