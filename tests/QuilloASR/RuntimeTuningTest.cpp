/*
 * Checks process-level support code around inference: the arithmetic of memory budgets, tickets
 * that hold wired memory while a body runs, a one-thread job queue, and a one-shot promise. The
 * budget tests feed device sizes in and compare whole profiles, then apply a profile to the shared
 * buffer cache. The ticket tests read the shared manager from inside the running body, because the
 * counts are back at zero once it returns. The queue tests hand results back through promises, so
 * the test thread reads its captured variables after the worker has written them.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "quillo/asr/BufferCache.h"
#include "quillo/asr/Pending.h"
#include "quillo/asr/RuntimeTuning.h"
#include "quillo/asr/SerialWorker.h"
#include "quillo/bridge/InstalledMemory.h"

using namespace quillo::asr;
using quillo::fail;
using quillo::Result;

namespace {

constexpr std::int64_t kGiB = 1024 * kMiB;

} // namespace

struct BudgetCase {
    const char *name;
    // Working set first, then physical memory, both in bytes.
    DeviceMemoryInfo device;
    // In order: memory limit, cache limit, wired limit, then the working set and the physical
    // memory as the profile reports them.
    RuntimeBudgetProfile expected;
};

class BudgetProfile : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetProfile, Arithmetic)
{
    EXPECT_EQ(RuntimeTuning::budgetProfile(GetParam().device), GetParam().expected);
}

// The numbers fit a memory limit of half the RAM but at least 768 MiB, a cache of a quarter of
// that limit up to 256 MiB, and a wired limit of 0.7 of the working set, held between 512 MiB and
// the memory limit. For 5.5 GiB, 0.7 gives 4133906022.4, cut to 4133906022; for 12 GiB it gives
// 8.4 GiB, capped at 8 GiB; for 512 MiB it gives about 358 MiB, raised to 512.
INSTANTIATE_TEST_SUITE_P(
    Machines, BudgetProfile,
    ::testing::Values(
        BudgetCase{"ram16_ws12", {12 * kGiB, 16 * kGiB}, {8 * kGiB, 256 * kMiB, 8 * kGiB, 12 * kGiB, 16 * kGiB}},
        BudgetCase{"ram8_ws5_5", {5 * kGiB + 512 * kMiB, 8 * kGiB},
                   {4 * kGiB, 256 * kMiB, 4133906022, 5 * kGiB + 512 * kMiB, 8 * kGiB}},
        BudgetCase{"ram1_ws0_75_memory_floor", {768 * kMiB, kGiB}, {768 * kMiB, 192 * kMiB, 563714457, 768 * kMiB, kGiB}},
        BudgetCase{"ram1_ws0_5_wired_floor", {512 * kMiB, kGiB}, {768 * kMiB, 192 * kMiB, 512 * kMiB, 512 * kMiB, kGiB}},
        BudgetCase{"f_exactly_768", {2 * kGiB, 1536 * kMiB}, {768 * kMiB, 192 * kMiB, 768 * kMiB, 2 * kGiB, 1536 * kMiB}},
        BudgetCase{"negative_ram_counts_as_zero", {kGiB, -5}, {768 * kMiB, 192 * kMiB, 751619276, kGiB, 0}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(RuntimeTuning, OnlyTheCacheLimitAppliesOnThisBackendAndThatIsSaidOnce)
{
    // The cache is shared by the whole process, so its limit is remembered here and put back
    // below; otherwise later tests would run with 256 MiB.
    const std::int64_t savedLimit = BufferCache::shared().limit();
    // The caller owns this flag, and passing the same one to both calls is what keeps the second
    // from logging again.
    std::atomic<bool> reported{false};
    std::vector<std::string> lines;
    const RuntimeTuning::LogSink sink = [&](std::string_view line) { lines.emplace_back(line); };
    const DeviceMemoryInfo device{12 * kGiB, 16 * kGiB};
    EXPECT_EQ(RuntimeTuning::applyBudgetPolicy(device, sink, reported), RuntimeTuning::budgetProfile(device));
    RuntimeTuning::applyBudgetPolicy(device, sink, reported);
    // Fatal on purpose: lines[0] below needs at least one entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Memory budget: memory limit 8192 MB, cache limit 256 MB, wired 8192 MB; the cache limit "
                        "is applied, the CPU tensor backend has no memory or wired limits");
    EXPECT_EQ(BufferCache::shared().limit(), 256 * kMiB);
    BufferCache::shared().setLimit(savedLimit);

    const DeviceMemoryInfo here = RuntimeTuning::deviceMemoryInfo();
    EXPECT_EQ(here.physicalMemoryBytes, static_cast<std::int64_t>(quillo::machine::installedMemoryBytes()));
    EXPECT_GT(here.recommendedWorkingSetBytes, 0);
    // The exact share of RAM depends on the machine, so just its bounds are checked.
    EXPECT_LE(here.recommendedWorkingSetBytes, here.physicalMemoryBytes);
    const RuntimeMemorySnapshot snapshot = RuntimeTuning::captureMemorySnapshot();
    EXPECT_GT(snapshot.activeBytes, 0);
    EXPECT_GE(snapshot.peakBytes, snapshot.activeBytes);
}

TEST(RuntimeTuning, TicketIsHeldForTheBodyAndEndedOnce)
{
    auto &manager = WiredMemoryManager::shared();
    const auto &policy = RuntimeTuning::inferenceWiredPolicy();
    EXPECT_EQ(policy.toString(), "A1B2C3D4-E5F6-7890-ABCD-EF1234567890");
    // The body's return value passes through the wrapper, and the open ticket is visible in the
    // manager while the body runs.
    const int value = RuntimeTuning::withInferenceWiredLimit(600 * kMiB, {}, [&] {
        EXPECT_EQ(manager.wiredBytes(policy), 600 * kMiB);
        // A second inference at the same time: the policy sums the tickets.
        RuntimeTuning::withInferenceWiredLimit(-7, {}, [&] {
            // The negative request adds nothing: 600 MiB plus -7 still reads as 600 MiB, yet it
            // opens a ticket of its own.
            EXPECT_EQ(manager.wiredBytes(policy), 600 * kMiB);
            EXPECT_EQ(manager.openTickets(), 2u);
            return 0;
        });
        // Ending the inner ticket must leave the outer one open.
        EXPECT_EQ(manager.openTickets(), 1u);
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(manager.wiredBytes(policy), 0);

    // A body that throws must still give its ticket back, and the exception has to reach the
    // caller unchanged.
    EXPECT_THROW(RuntimeTuning::withInferenceWiredLimit(kGiB, {}, []() -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_EQ(manager.openTickets(), 0u);
}

TEST(RuntimeTuning, CancellationEndsTheTicketAtOnceAndOnlyOnce)
{
    std::vector<std::string> events;
    std::stop_source stop;
    RuntimeTuning::withCancellationSafeEnd([&] { events.push_back("start"); }, [&] { events.push_back("end"); },
                                           stop.get_token(), [&] {
                                               events.push_back("body");
                                               stop.request_stop(); // as if the caller cancelled now
                                               events.push_back("body goes on");
                                               return 0;
                                           });
    // A stop request runs its registered callbacks on the requesting thread before it returns, so
    // "end" lands between the two body entries. There is no second "end" when the body then
    // returns normally.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "body", "end", "body goes on"}));

    events.clear();
    std::stop_source early;
    // With the stop requested beforehand, "end" comes right after "start"; the body still runs,
    // since cancelling ends the ticket but does not skip the work.
    early.request_stop();
    RuntimeTuning::withCancellationSafeEnd([&] { events.push_back("start"); }, [&] { events.push_back("end"); },
                                           early.get_token(), [&] {
                                               events.push_back("body");
                                               return 0;
                                           });
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end", "body"}));

    events.clear();
    // An empty token can never be stopped, so here "end" comes from leaving the body by exception.
    EXPECT_THROW(RuntimeTuning::withCancellationSafeEnd([&] { events.push_back("start"); },
                                                        [&] { events.push_back("end"); }, {},
                                                        [&]() -> int { throw std::logic_error("x"); }),
                 std::logic_error);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));
}

TEST(SerialWorker, RunsJobsInOrderOffTheCallersThread)
{
    SerialWorker worker;
    std::vector<int> order;
    std::thread::id ranOn;
    std::promise<void> done;
    for (int i = 0; i < 5; ++i)
        worker.post({[&, i](std::stop_token) {
                         // No lock is needed: jobs run one after another, and waiting on the
                         // promise set by the last job makes these writes visible to the test
                         // thread.
                         order.push_back(i);
                         ranOn = std::this_thread::get_id();
                         if (i == 4)
                             done.set_value();
                     },
                     {}});
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(SerialWorker, StoppingCancelsTheRunningJobAndAbandonsTheRest)
{
    std::promise<void> started;
    // Declared outside the block so that they outlive the worker whose jobs write to them.
    bool sawStop = false, secondRan = false, secondAbandoned = false;
    {
        SerialWorker worker;
        worker.post({[&](std::stop_token stop) {
                         started.set_value();
                         std::mutex m;
                         std::condition_variable_any cv;
                         std::unique_lock lock(m);
                         // The predicate is always false, so a stop request is the one thing that
                         // ends this wait; without it the destructor would hang.
                         cv.wait(lock, stop, [] { return false; });
                         sawStop = stop.stop_requested();
                     },
                     {}});
        // The second callable of a job is called in place of the first when the job is dropped
        // before it starts.
        worker.post({[&](std::stop_token) { secondRan = true; }, [&] { secondAbandoned = true; }});
        // Makes sure the first job is really running before the worker is destroyed; otherwise it
        // could be abandoned too and sawStop would stay false.
        started.get_future().wait();
    } // the destructor stops the worker and waits for the first job
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(secondRan);
    EXPECT_TRUE(secondAbandoned);
}

TEST(SerialWorker, CanBeDroppedFromItsOwnJob)
{
    auto holder = std::make_shared<SerialWorker>();
    std::promise<void> done;
    holder->post({[&](std::stop_token) {
                      // The worker's destructor now runs on the thread it would normally wait for,
                      // and a thread cannot join itself.
                      holder.reset(); // the last owner goes away on the worker's own thread
                      // The closure goes on using its captures after the worker object is gone, so
                      // the running job must not be stored where that destruction would free it.
                      done.set_value();
                  },
                  {}});
    done.get_future().wait();
    EXPECT_EQ(holder, nullptr);
}

TEST(Pending, DeliversOnceToAWaiterOrAContinuation)
{
    Promise<int> early;
    early.fulfil(7);
    early.fulfil(8); // ignored
    auto waited = early.pending().get();
    ASSERT_TRUE(waited);
    EXPECT_EQ(*waited, 7);

    Promise<int> late;
    int seen = 0;
    // Three outcomes stay apart: 0 means not called yet, -1 an error, anything else the value.
    late.pending().onReady([&](Result<int, Qwen3ASRError> r) { seen = r ? *r : -1; });
    EXPECT_EQ(seen, 0);
    late.fulfil(fail(Qwen3ASRError{Qwen3ASRErrorKind::Cancelled, "x"}));
    // Read with no waiting, so the continuation has to run inside fulfil.
    EXPECT_EQ(seen, -1);

    Promise<void> ready;
    ready.fulfil({});
    bool called = false;
    // Registered after the result is there, the continuation runs at once, inside onReady.
    ready.pending().onReady([&](Result<void, Qwen3ASRError> r) { called = r.has_value(); });
    EXPECT_TRUE(called);
}
