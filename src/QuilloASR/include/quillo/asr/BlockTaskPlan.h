#pragma once
// How one job of block products (several positions times packed matrices)
// is cut into tasks of rows for the worker pool, when the kernels take the
// rows in tiles and runs of tiles (the 512-bit kernels: tiles of 16 rows, up
// to three a call, a run of two or one costing more per row). A pure
// function of the shapes; any thread.
#include <cstdint>
#include <vector>

namespace quillo::asr {

struct BlockTaskShape {
    std::int64_t tileRows = 16;   // rows a kernel's tile holds
    int runTiles = 3;             // tiles the widest kernel call takes
    std::int64_t maxTaskRows = 0; // the most rows one task may lay out (a whole number of tiles)
    std::int64_t repeats = 1;     // blocks of positions: each task of rows runs once per block
    int workers = 1;
    std::int64_t taskTiles = 1;   // a task's tiles a multiple of this (e.g. whole heads)
};

// The relative time of one tile (its layout and its products) in a kernel
// call of 1, 2 or 3 tiles, and the extra of a task's first run, whose rows
// nothing fetched ahead, in tiles of a call of three (a profile of the audio
// tower's products on one core: a call of two takes 8 % longer per tile).
struct BlockTaskCosts {
    double tile[3] = {1.35, 1.08, 1.0};
    double perTask = 0.3;
};

// Rows per task for matrices of these row counts in one job, the same for
// each: a whole number of tiles (of taskTiles tiles) within maxTaskRows (or
// taskTiles tiles if more), the one whose tasks,
// handed out in order to whichever worker is free first, finish soonest
// under the costs (ties to the smaller task, which evens out better when a
// worker loses its core).
std::int64_t planBlockTaskRows(const std::vector<std::int64_t> &rows, const BlockTaskShape &shape,
                               const BlockTaskCosts &costs = {});

// The modelled time of a task of `tiles` tiles, run as the kernels run it:
// in runs of at most runTiles, as even as such runs allow.
double blockTaskCost(std::int64_t tiles, int runTiles, const BlockTaskCosts &costs = {});

} // namespace quillo::asr
