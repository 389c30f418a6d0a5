#include "quillo/update/UpdateState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "PrintUpdatePhase.h"

namespace quillo::update {
namespace {

TEST(UpdateStateTest, StartsIdleWithNoProgress)
{
    UpdateState state;
    EXPECT_EQ(state.phase(), UpdatePhase{UpdatePhase::Idle{}});
    EXPECT_EQ(state.downloadProgress(), 0.0);
    EXPECT_EQ(state.expectedContentLength(), 0u);
    EXPECT_EQ(state.downloadedLength(), 0u);
}

// One property at a time: the setter is called with `first` and then
// `second`, and the property's own signal must fire only for real changes;
// the other three signals never fire.
struct NotifyCase {
    const char *name;
    std::function<void(UpdateState &)> first;
    std::function<void(UpdateState &)> second;
    int signal; // index into the four signals below
    int expectedAfterFirst;
    int expectedAfterSecond;

    friend void PrintTo(const NotifyCase &row, std::ostream *out) { *out << row.name; }
};

class UpdateStateNotifyTest : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(UpdateStateNotifyTest, NotifiesOnlyRealChangesOfItsProperty)
{
    const auto &c = GetParam();
    UpdateState state;
    QSignalSpy phase(&state, &UpdateState::phaseChanged);
    QSignalSpy progress(&state, &UpdateState::downloadProgressChanged);
    QSignalSpy expected(&state, &UpdateState::expectedContentLengthChanged);
    QSignalSpy downloaded(&state, &UpdateState::downloadedLengthChanged);
    QSignalSpy *spies[] = {&phase, &progress, &expected, &downloaded};

    c.first(state);
    EXPECT_EQ(spies[c.signal]->count(), c.expectedAfterFirst);
    c.second(state);
    EXPECT_EQ(spies[c.signal]->count(), c.expectedAfterSecond);
    for (int i = 0; i < 4; ++i) {
        if (i != c.signal) {
            EXPECT_EQ(spies[i]->count(), 0) << "signal " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Properties, UpdateStateNotifyTest,
    ::testing::Values(
        NotifyCase{"idle_while_idle_is_silent", [](UpdateState &s) { s.setPhase(UpdatePhase::Idle{}); },
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Idle{}); }, 0, 0, 0},
        NotifyCase{"same_phase_and_version_is_silent",
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Available{"1.2"}); },
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Available{"1.2"}); }, 0, 1, 1},
        NotifyCase{"new_version_of_the_same_phase_notifies",
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Available{"1.2"}); },
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Available{"1.3"}); }, 0, 1, 2},
        NotifyCase{"same_version_in_another_phase_notifies",
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Available{"1.2"}); },
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Downloading{"1.2"}); }, 0, 1, 2},
        NotifyCase{"new_error_message_notifies",
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Error{"a"}); },
                   [](UpdateState &s) { s.setPhase(UpdatePhase::Error{"b"}); }, 0, 1, 2},
        NotifyCase{"equal_progress_is_silent", [](UpdateState &s) { s.setDownloadProgress(0.5); },
                   [](UpdateState &s) { s.setDownloadProgress(0.5); }, 1, 1, 1},
        NotifyCase{"zero_progress_at_start_is_silent", [](UpdateState &s) { s.setDownloadProgress(0); },
                   [](UpdateState &s) { s.setDownloadProgress(0.25); }, 1, 0, 1},
        NotifyCase{"equal_expected_length_is_silent", [](UpdateState &s) { s.setExpectedContentLength(10); },
                   [](UpdateState &s) { s.setExpectedContentLength(10); }, 2, 1, 1},
        NotifyCase{"equal_downloaded_length_is_silent", [](UpdateState &s) { s.setDownloadedLength(7); },
                   [](UpdateState &s) { s.setDownloadedLength(7); }, 3, 1, 1},
        NotifyCase{"received_bytes_always_notify", [](UpdateState &s) { s.updateDownloadProgress(0); },
                   [](UpdateState &s) { s.updateDownloadProgress(0); }, 3, 1, 2}),
    [](const auto &row) { return std::string(row.param.name); });

struct ProgressCase {
    const char *name;
    std::uint64_t expected;
    std::vector<std::uint64_t> received;
    std::uint64_t downloaded;
    double progress;

    friend void PrintTo(const ProgressCase &row, std::ostream *out) { *out << row.name; }
};

class UpdateStateProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(UpdateStateProgressTest, AddsBytesAndComputesTheFraction)
{
    const auto &c = GetParam();
    UpdateState state;
    state.setExpectedContentLength(c.expected);
    state.setDownloading("1.0");
    for (auto bytes : c.received)
        state.updateDownloadProgress(bytes);
    EXPECT_EQ(state.downloadedLength(), c.downloaded);
    EXPECT_DOUBLE_EQ(state.downloadProgress(), c.progress);
    EXPECT_EQ(state.expectedContentLength(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, UpdateStateProgressTest,
    ::testing::Values(ProgressCase{"two_quarters_make_a_half", 1000, {250, 250}, 500, 0.5},
                      ProgressCase{"more_than_announced_is_capped_at_one", 1000, {1000, 500}, 1500, 1.0},
                      ProgressCase{"exactly_announced_is_one", 1000, {1000}, 1000, 1.0},
                      ProgressCase{"no_announced_size_leaves_progress_at_zero", 0, {300, 400}, 700, 0.0},
                      // Both sides go through double: a 64-bit count beyond 2^53
                      // must still give a sane fraction.
                      ProgressCase{"huge_sizes_stay_in_range", 1ull << 62, {1ull << 61}, 1ull << 61, 0.5}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(UpdateStateTest, NoAnnouncedSizeKeepsAnEarlierProgress)
{
    UpdateState state;
    state.setDownloadProgress(0.4);
    QSignalSpy progress(&state, &UpdateState::downloadProgressChanged);
    state.updateDownloadProgress(100);
    EXPECT_EQ(state.downloadProgress(), 0.4);
    EXPECT_EQ(progress.count(), 0);
}

TEST(UpdateStateTest, DownloadingKeepsTheAnnouncedSizeAndZeroesTheRest)
{
    UpdateState state;
    state.setExpectedContentLength(5'000'000);
    state.setDownloadedLength(1234);
    state.setDownloadProgress(0.7);
    QSignalSpy expected(&state, &UpdateState::expectedContentLengthChanged);

    state.setDownloading("2.0");

    EXPECT_EQ(state.phase(), UpdatePhase{UpdatePhase::Downloading{"2.0"}});
    EXPECT_EQ(state.expectedContentLength(), 5'000'000u);
    EXPECT_EQ(state.downloadedLength(), 0u);
    EXPECT_EQ(state.downloadProgress(), 0.0);
    EXPECT_EQ(expected.count(), 0);
}

TEST(UpdateStateTest, ResetProgressKeepsThePhase)
{
    UpdateState state;
    state.setPhase(UpdatePhase::Extracting{"1.4.2"});
    state.setExpectedContentLength(100);
    state.updateDownloadProgress(60);
    QSignalSpy phase(&state, &UpdateState::phaseChanged);

    state.resetProgress();

    EXPECT_EQ(state.phase(), UpdatePhase{UpdatePhase::Extracting{"1.4.2"}});
    EXPECT_EQ(state.downloadProgress(), 0.0);
    EXPECT_EQ(state.expectedContentLength(), 0u);
    EXPECT_EQ(state.downloadedLength(), 0u);
    EXPECT_EQ(phase.count(), 0);
}

TEST(UpdateStateTest, ResetProgressZeroesInOrder)
{
    UpdateState state;
    state.setDownloadProgress(0.5);
    state.setExpectedContentLength(10);
    state.setDownloadedLength(5);
    std::vector<std::string> order;
    QObject::connect(&state, &UpdateState::downloadProgressChanged, [&] { order.push_back("progress"); });
    QObject::connect(&state, &UpdateState::expectedContentLengthChanged, [&] { order.push_back("expected"); });
    QObject::connect(&state, &UpdateState::downloadedLengthChanged, [&] { order.push_back("downloaded"); });

    state.resetProgress();

    EXPECT_EQ(order, (std::vector<std::string>{"progress", "expected", "downloaded"}));
}

TEST(UpdateStateTest, VisiblePhasesAndTheirVersions)
{
    EXPECT_TRUE(UpdatePhase{UpdatePhase::Available{"1"}}.isVisible());
    EXPECT_TRUE(UpdatePhase{UpdatePhase::Downloading{"1"}}.isVisible());
    EXPECT_TRUE(UpdatePhase{UpdatePhase::Extracting{"1"}}.isVisible());
    EXPECT_TRUE(UpdatePhase{UpdatePhase::ReadyToInstall{"1"}}.isVisible());
    EXPECT_TRUE(UpdatePhase{UpdatePhase::Error{"x"}}.isVisible());
    EXPECT_FALSE(UpdatePhase{UpdatePhase::Idle{}}.isVisible());
    EXPECT_FALSE(UpdatePhase{UpdatePhase::Checking{}}.isVisible());

    ASSERT_NE(UpdatePhase{UpdatePhase::ReadyToInstall{"1.4.2"}}.version(), nullptr);
    EXPECT_EQ(*UpdatePhase{UpdatePhase::ReadyToInstall{"1.4.2"}}.version(), "1.4.2");
    EXPECT_EQ(UpdatePhase{UpdatePhase::Error{"1.4.2"}}.version(), nullptr);
    EXPECT_EQ(UpdatePhase{UpdatePhase::Idle{}}.version(), nullptr);
}

} // namespace
} // namespace quillo::update
