/*
 * Checks the value types that audio recording hands to its callers: errors, results, capture
 * modes, device snapshots and events. No recorder or backend is involved; each test builds values
 * directly and compares their text, their fields or their equality. Error texts are table-driven,
 * one row per message, while the conversion to the uniform error type is tested separately. The
 * texts are compared in full, so changing a message, its punctuation or its rounding means
 * changing the expected string here too.
 */
#include <gtest/gtest.h>

#include "quillo/audio/AudioCaptureMode.h"
#include "quillo/audio/AudioInputDeviceSnapshot.h"
#include "quillo/audio/AudioRecordingError.h"
#include "quillo/audio/AudioRecordingEvent.h"
#include "quillo/audio/AudioRecordingResult.h"

using namespace quillo::audio;
using Reason = AudioCaptureInterruptionReason;

namespace {

// One error and the exact text expected for it. The name labels the row in test names and in
// failure output.
struct ErrorTextCase {
    const char *name;
    AudioRecordingError error;
    const char *text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ErrorTextCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ErrorTextCase &row, std::ostream *os) { *os << row.name; }

class AudioRecordingErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(AudioRecordingErrorTextTest, Describes)
{
    EXPECT_EQ(describe(GetParam().error), GetParam().text);
}

// The two tooShort rows together pin the rounding: 0.1234 gives 0.12 either way, but 0.126 gives
// 0.13 only when rounded, since cutting would give 0.12. The row with an empty message shows that
// the prefix stays unchanged, trailing space included, when there is nothing to append.
INSTANTIATE_TEST_SUITE_P(
    Texts, AudioRecordingErrorTextTest,
    ::testing::Values(
        ErrorTextCase{"mute_failed_appends_message", AudioRecordingError::systemAudioMuteFailed("pactl exited with 1"),
                      "Failed to mute system audio: pactl exited with 1"},
        ErrorTextCase{"engine_start_empty_message_keeps_trailing_space", AudioRecordingError::engineStartFailed(""),
                      "Failed to start audio engine: "},
        ErrorTextCase{"engine_start_appends_message", AudioRecordingError::engineStartFailed("device busy"),
                      "Failed to start audio engine: device busy"},
        ErrorTextCase{"interrupted_by_configuration", AudioRecordingError::captureInterrupted(Reason::engineConfigurationChanged),
                      "Audio engine configuration changed during capture."},
        ErrorTextCase{"interrupted_by_device_change", AudioRecordingError::captureInterrupted(Reason::defaultInputDeviceChanged),
                      "Audio input changed during capture."},
        ErrorTextCase{"interrupted_by_device_loss", AudioRecordingError::captureInterrupted(Reason::defaultInputDeviceUnavailable),
                      "Default audio input became unavailable during capture."},
        ErrorTextCase{"too_short_rounds_to_two_decimals", AudioRecordingError::tooShort(0.1234, 0.25),
                      "Recording too short (0.12s < 0.25s)."},
        ErrorTextCase{"too_short_rounds_rather_than_cuts", AudioRecordingError::tooShort(0.126, 0.25),
                      "Recording too short (0.13s < 0.25s)."},
        ErrorTextCase{"permission_denied", AudioRecordingError::microphonePermissionDenied(), "Microphone permission denied."},
        ErrorTextCase{"already_recording", AudioRecordingError::alreadyRecording(), "Already recording."},
        ErrorTextCase{"not_recording", AudioRecordingError::notRecording(), "Not recording."},
        ErrorTextCase{"write_failed", AudioRecordingError::writeFailed(), "Failed to write audio to file."}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AudioRecordingErrorTest, ConvertsToTheUniformErrorWithItsText)
{
    const auto error = toError(AudioRecordingError::microphonePermissionDenied());
    EXPECT_EQ(error.domain, "quillo.audio");
    EXPECT_EQ(error.kind, quillo::async::ErrorKind::PermissionDenied);
    EXPECT_EQ(error.description, "Microphone permission denied.");
    // The kind depends on the case: a recording that is too short counts as invalid input, not as
    // a permission problem.
    EXPECT_EQ(toError(AudioRecordingError::tooShort(0.1, 0.3)).kind, quillo::async::ErrorKind::InvalidInput);
    // Codes have to differ between cases so that callers can tell them apart without reading the
    // description; the numbers themselves are not fixed here.
    EXPECT_NE(toError(AudioRecordingError::writeFailed()).code, toError(AudioRecordingError::notRecording()).code);
}

TEST(AudioRecordingResultTest, TextFormShowsRoundedFiguresAndThePlainPath)
{
    // The duration is passed in ready-made, derived from the same frame count and rate: 24000 /
    // 48000 = 0.5, shown as 0.50s. The space in the file name must come out as it is, not
    // percent-encoded, even though the label says url.
    const AudioRecordingResult result("/tmp/QuilloRecordings/take 1.wav", AudioRecordingResult::durationOf(24000, 48000),
                                      48000, 1, 24000);
    EXPECT_EQ(result.toString(),
              "AudioRecordingResult(0.50s, 48000Hz, ch=1, frames=24000, url=/tmp/QuilloRecordings/take 1.wav)");
}

TEST(AudioRecordingResultTest, DurationIsZeroWithoutAPositiveRate)
{
    EXPECT_DOUBLE_EQ(AudioRecordingResult::durationOf(24000, 48000), 0.5);
    // A zero rate would divide by zero and a negative one would give a negative duration, so both
    // yield 0 instead.
    EXPECT_DOUBLE_EQ(AudioRecordingResult::durationOf(24000, 0), 0.0);
    EXPECT_DOUBLE_EQ(AudioRecordingResult::durationOf(24000, -1), 0.0);
}

TEST(AudioCaptureModeTest, ParsesOnlyItsExactTextValues)
{
    EXPECT_EQ(audioCaptureModeFromString("streaming"), AudioCaptureMode::streaming);
    EXPECT_EQ(audioCaptureModeFromString("file"), AudioCaptureMode::file);
    // Matching is case-sensitive, and unknown or empty text gives nullopt rather than a default
    // mode, so the caller has to decide what to do.
    EXPECT_EQ(audioCaptureModeFromString("File"), std::nullopt);
    EXPECT_EQ(audioCaptureModeFromString(""), std::nullopt);
    EXPECT_EQ(toString(AudioCaptureMode::streaming), "streaming");
}

TEST(AudioCaptureInterruptionReasonTest, RoundTripsItsCaseNames)
{
    // Going to text and back must return the same reason, which fails if two reasons share a text
    // or the parser lacks one of them.
    for (auto reason : {Reason::engineConfigurationChanged, Reason::defaultInputDeviceChanged,
                        Reason::defaultInputDeviceUnavailable})
        EXPECT_EQ(audioCaptureInterruptionReasonFromString(toString(reason)), reason);
    EXPECT_EQ(toString(Reason::defaultInputDeviceUnavailable), "defaultInputDeviceUnavailable");
    // The right letters in the wrong case are still refused.
    EXPECT_EQ(audioCaptureInterruptionReasonFromString("defaultinputdevicechanged"), std::nullopt);
}

TEST(AudioInputDeviceSnapshotTest, EqualityComparesEveryFieldExactly)
{
    const AudioInputDeviceSnapshot usb("USB Mic", "usb-1", 48000, 1);
    EXPECT_EQ(usb, AudioInputDeviceSnapshot("USB Mic", "usb-1", 48000, 1));
    EXPECT_NE(usb, AudioInputDeviceSnapshot("USB Mic", "usb-1", 44100, 1));
    // A missing identifier is not the same as an empty one, so code must not replace nullopt with
    // an empty string before comparing.
    EXPECT_NE(AudioInputDeviceSnapshot("Mic", std::nullopt, 48000, 1), AudioInputDeviceSnapshot("Mic", "", 48000, 1));
    // Two missing identifiers do compare equal, and zero rates and channel counts are compared
    // like other values.
    EXPECT_EQ(AudioInputDeviceSnapshot("Mic", std::nullopt, 0, 0), AudioInputDeviceSnapshot("Mic", std::nullopt, 0, 0));
}

TEST(AudioRecordingEventTest, InterruptionsDifferByTheNewDefaultDevice)
{
    const AudioInputDeviceSnapshot before("Built-in", "pci-0", 48000, 2);
    const AudioInputDeviceSnapshot after("Headset", "usb-7", 16000, 1);
    // Both events have the same reason and the same previous device, so only the optional new
    // device can make them differ.
    const AudioRecordingEvent withNew = CaptureInterrupted{Reason::defaultInputDeviceChanged, before, after};
    const AudioRecordingEvent withoutNew = CaptureInterrupted{Reason::defaultInputDeviceChanged, before, std::nullopt};
    EXPECT_NE(withNew, withoutNew);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(withNew, (AudioRecordingEvent{CaptureInterrupted{Reason::defaultInputDeviceChanged, before, after}}));
    // For the same device, the capture mode alone is enough to make two start events unequal.
    EXPECT_NE((AudioRecordingEvent{CaptureStarted{before, AudioCaptureMode::file}}),
              (AudioRecordingEvent{CaptureStarted{before, AudioCaptureMode::streaming}}));
}

} // namespace
