// The model's own HUD duties: the compose recording HUD, hiding the HUD and
// keeping the HUD's compose modes in step with the compose-mode store.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ModelTestFixture.h"
#include "quillo/audio/PcmBuffer.h"

namespace quillo::orchestrator::testing {
namespace {

// A loud 1 kHz tone at 48 kHz, mono float.
std::vector<float> tone(std::size_t frames)
{
    // One period is 48 samples: at i = 12 the sine is at a quarter turn and the sample is 0.8, the
    // peak.
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000.0));
    return samples;
}

// Reduces a spectrum to one number so that flat and active can be told apart. An empty list also
// gives 0.
float total(const QList<float> &levels)
{
    float sum = 0;
    for (const auto level : levels)
        sum += level;
    return sum;
}

TEST(ComposeRecordingHUDTest, TheStreamingSubtitleCardListensWithoutASpectrum)
{
    ModelFixture fixture;
    // An observer is installed beforehand so that the last check proves it was removed, not merely
    // that none was added.
    fixture.recorder.setTapObserver([](const audio::PcmBufferView &) {});
    fixture.model->presentComposeRecordingHUD(true);
    EXPECT_EQ(fixture.recordingHUD.calls(), std::vector<std::string>{"showTranscribing(Listening..., nil)"});
    EXPECT_FALSE(fixture.recorder.tapObserver());
}

TEST(ComposeRecordingHUDTest, TheComposePillShowsTheLiveSpectrumUntilTheHUDIsHidden)
{
    ModelFixture fixture;
    fixture.model->presentComposeRecordingHUD(false);
    EXPECT_EQ(fixture.recordingHUD.calls(), std::vector<std::string>{"showComposing"});
    // Asserted, not just expected, because the observer is called below and calling an empty
    // function would throw.
    ASSERT_TRUE(fixture.recorder.tapObserver());
    const auto &provider = fixture.recordingHUD.lastSpectrumProvider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(total(provider()), 0.0f);

    const auto samples = tone(4096);
    const auto view = audio::PcmBufferView::interleaved(
        audio::PcmFormat{48000, 1, audio::PcmSampleFormat::float32, true}, samples.data(), 4096);
    // Eight blocks of 4096 frames are about 0.68 s of tone, passed through the observer the model
    // installed. The provider must then report levels where it gave 0 before.
    for (int i = 0; i < 8; ++i)
        fixture.recorder.tapObserver()(view);
    EXPECT_GT(total(provider()), 0.0f);

    fixture.recorder.recording = true;
    fixture.model->showResultPopup("words");
    // Runs the popup's own dismiss callback, so the test takes the path of a dismissed result.
    // Afterwards the observer is gone and the provider reads 0 again despite the tone fed earlier.
    fixture.recordingHUD.state().onDismiss().call(); // hides the HUD
    EXPECT_FALSE(fixture.recorder.tapObserver());
    EXPECT_EQ(total(provider()), 0.0f);
}

// The compose modes on the panel.

class ComposeModeSyncTest : public ::testing::Test {
protected:
    // Both switches are needed: the tests read fixture.panel, and the observers carry store
    // changes to it. Static, so the initializer of the fixture member can call it during
    // construction.
    static ModelFixtureOptions options()
    {
        ModelFixtureOptions options;
        options.panelHUD = true;
        options.startObservers = true;
        return options;
    }
    // Lets the observation's main-thread task run.
    void settle()
    {
        // A store change reaches the panel through the event queue, so a check made without this
        // step could still see the old mode.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Adds a mode of the user's and returns it.
    ComposeMode addCustom(const std::string &name)
    {
        // Relies on a new mode being appended last. The copy returned stays valid after the mode
        // is deleted from the store.
        fixture.composeModes.addMode(name, "Be polite.", "#FF8800");
        return fixture.composeModes.modes().back();
    }
    ModelFixture fixture{options()};
};

TEST_F(ComposeModeSyncTest, SelectingAnotherModeUpdatesTheToolbarWithoutAnInteraction)
{
    // Fixes the starting point: Rewrite is shown before anything is selected, so the next check
    // proves a real change.
    EXPECT_EQ(fixture.panel->state().toolbarModeName(), QString::fromStdString(ComposeMode::rewrite().name));
    fixture.composeModes.selectMode(ComposeMode::translate().id);
    settle();
    EXPECT_EQ(fixture.panel->state().toolbarModeName(), QStringLiteral("Translate"));

    // The observation re-armed itself: a second change is followed as well.
    fixture.composeModes.selectMode(ComposeMode::rewrite().id);
    settle();
    EXPECT_EQ(fixture.panel->state().toolbarModeName(), QString::fromStdString(ComposeMode::rewrite().name));
}

TEST_F(ComposeModeSyncTest, AddedModesReachTheDropdownAndADeletedSelectionFallsBackToRewrite)
{
    const auto mine = addCustom("Polite");
    ASSERT_EQ(mine.name, "Polite");
    // The new mode is selected before it is deleted, so the deletion hits the current selection
    // and forces the fallback.
    fixture.composeModes.selectMode(mine.id);
    settle();
    EXPECT_EQ(fixture.panel->composeModes(), fixture.composeModes.modes());
    EXPECT_EQ(fixture.panel->state().toolbarModeName(), QStringLiteral("Polite"));

    fixture.composeModes.deleteMode(mine.id);
    settle();
    // The dropdown must lose the deleted mode too, not just the toolbar its name.
    EXPECT_EQ(fixture.panel->composeModes(), fixture.composeModes.modes());
    EXPECT_EQ(fixture.panel->state().toolbarModeName(), QString::fromStdString(ComposeMode::rewrite().name));
}

} // namespace
} // namespace quillo::orchestrator::testing
