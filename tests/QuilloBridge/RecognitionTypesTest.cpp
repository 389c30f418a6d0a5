#include <gtest/gtest.h>

#include <unordered_set>

#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/AppliedProcessing.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/bridge/TranscriptionPart.h"

using namespace quillo;

namespace {

struct EncodingCase {
    const char *name;
    AudioEncoding encoding;
    const char *raw;
    const char *mime;
    const char *extension;
};

class AudioEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(AudioEncodingTest, RawValueMimeTypeAndExtension)
{
    const auto &c = GetParam();
    EXPECT_EQ(rawValue(c.encoding), c.raw);
    EXPECT_EQ(audioEncodingFromRawValue(c.raw), c.encoding);
    const AudioFormat format{16000, 1, c.encoding};
    EXPECT_EQ(format.mimeType(), c.mime);
    EXPECT_EQ(format.fileExtension(), c.extension);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioEncodingTest,
                         ::testing::Values(EncodingCase{"pcm16_reports_wav", AudioEncoding::pcm16, "pcm16", "audio/wav", "wav"},
                                           EncodingCase{"float_raw_is_pcm_f32le", AudioEncoding::pcmFloat, "pcm_f32le", "audio/wav", "wav"},
                                           EncodingCase{"opus", AudioEncoding::opus, "opus", "audio/opus", "opus"},
                                           EncodingCase{"mp3_is_mpeg", AudioEncoding::mp3, "mp3", "audio/mpeg", "mp3"},
                                           EncodingCase{"wav", AudioEncoding::wav, "wav", "audio/wav", "wav"},
                                           EncodingCase{"flac", AudioEncoding::flac, "flac", "audio/flac", "flac"},
                                           EncodingCase{"m4a_is_mp4", AudioEncoding::m4a, "m4a", "audio/mp4", "m4a"},
                                           EncodingCase{"caf_is_x_caf", AudioEncoding::caf, "caf", "audio/x-caf", "caf"}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(AudioEncodingTest, FromRawValueIsExact)
{
    for (const char *text : {"PCM16", " wav", "wav ", "pcmFloat", "", "Wav", "m4a\n"})
        EXPECT_FALSE(audioEncodingFromRawValue(text)) << text;
    ASSERT_EQ(kAllAudioEncodings.size(), 8u);
    EXPECT_EQ(kAllAudioEncodings.front(), AudioEncoding::pcm16);
    EXPECT_EQ(kAllAudioEncodings.back(), AudioEncoding::caf);
}

TEST(AudioFormatTest, StandardIsMonoWavAtSixteenKilohertz)
{
    EXPECT_EQ(AudioFormat::standard(), (AudioFormat{16000, 1, AudioEncoding::wav}));
    EXPECT_NE(AudioFormat::standard(), (AudioFormat{16000, 1, AudioEncoding::pcm16}));
    EXPECT_EQ(AudioFormat::liveCapture(), (AudioFormat{16000, 1, AudioEncoding::pcm16}));
    std::unordered_set<AudioFormat> formats{AudioFormat::standard(), AudioFormat::liveCapture(), AudioFormat{16000, 1, AudioEncoding::wav}};
    EXPECT_EQ(formats.size(), 2u);
}

TEST(AppliedProcessingTest, SetOperationsAreBitOperations)
{
    const AppliedProcessing none;
    const AppliedProcessing itn = AppliedProcessing::itn;
    const AppliedProcessing other(std::int64_t{4});
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(itn.rawValue(), 1);
    EXPECT_EQ((AppliedProcessing{AppliedProcessing::itn}), itn);
    EXPECT_EQ((AppliedProcessing{AppliedProcessing::itn, other}).rawValue(), 5);
    EXPECT_TRUE(itn.contains(AppliedProcessing::itn));
    EXPECT_FALSE(none.contains(AppliedProcessing::itn));
    EXPECT_TRUE(none.contains(none));
    EXPECT_TRUE(none.isSubsetOf(itn));
    EXPECT_TRUE(itn.isSupersetOf(none));
    EXPECT_TRUE(itn.isDisjointWith(other));
    EXPECT_EQ(itn.unioned(other).rawValue(), 5);
    EXPECT_EQ(itn.unioned(other).intersection(itn), itn);
    EXPECT_EQ(itn.unioned(other).subtracting(itn), other);
    EXPECT_EQ(itn.symmetricDifference(itn), none);

    AppliedProcessing set;
    EXPECT_TRUE(set.insert(AppliedProcessing::itn));
    EXPECT_FALSE(set.insert(AppliedProcessing::itn));
    EXPECT_TRUE(set.remove(AppliedProcessing::itn));
    EXPECT_FALSE(set.remove(AppliedProcessing::itn));
    set.formUnion(other);
    set.formSymmetricDifference(itn.unioned(other));
    EXPECT_EQ(set, itn);
    set.subtract(itn);
    EXPECT_TRUE(set.isEmpty());
}

TEST(TranscriptionPartTest, DisplayText)
{
    EXPECT_EQ(TranscriptionPart::partial("piece").displayText(), "piece");
    EXPECT_EQ(TranscriptionPart::streaming("Hello", " wor").displayText(), "Hello wor");
    EXPECT_EQ(TranscriptionPart::streaming("Hello", "").displayText(), "Hello");
    EXPECT_EQ(TranscriptionPart::segment({3, 0.5, 1.0, "seg"}).displayText(), "seg");
    const auto complete = TranscriptionPart::complete({"你好 world", "zh", 1.5, {}, AppliedProcessing::itn});
    EXPECT_EQ(complete.displayText(), "你好 world");
    ASSERT_TRUE(complete.completeResult());
    EXPECT_EQ(complete.completeResult()->language, "zh");
    EXPECT_FALSE(TranscriptionPart::partial("x").completeResult());
}

struct ErrorCase {
    const char *name;
    InferenceError error;
    const char *description;
};

class InferenceErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(InferenceErrorTest, FixedDescriptions)
{
    EXPECT_EQ(GetParam().error.describe(), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InferenceErrorTest,
    ::testing::Values(ErrorCase{"unavailable", InferenceError::providerUnavailable("x"), "Inference provider unavailable: x"},
                      ErrorCase{"failed", InferenceError::transcriptionFailed("No complete result received"),
                                "Transcription failed: No complete result received"},
                      ErrorCase{"network", InferenceError::networkError("socket closed"), "Network error: socket closed"},
                      ErrorCase{"server", InferenceError::serverError(503, "busy"), "Server error (503): busy"},
                      ErrorCase{"server_negative_status", InferenceError::serverError(-1, ""), "Server error (-1): "},
                      ErrorCase{"timeout", InferenceError::timeout(), "Request timed out."},
                      ErrorCase{"cancelled", InferenceError::cancelled(), "Request was cancelled."}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TranscriptionOptionsTest, EqualityAndHashCoverEveryField)
{
    const TranscriptionOptions a{"model", "en", {"alpha", "beta"}, AppliedProcessing::itn};
    auto reordered = a;
    reordered.hotwords = {"beta", "alpha"};
    EXPECT_NE(a, reordered);
    auto noModel = a;
    noModel.modelId.reset();
    EXPECT_NE(a, noModel);
    auto emptyModel = a;
    emptyModel.modelId = "";
    EXPECT_NE(noModel, emptyModel); // absent and present-but-empty differ
    auto noItn = a;
    noItn.requestedProcessing = {};
    EXPECT_NE(a, noItn);
    EXPECT_EQ(a, TranscriptionOptions(a));
    std::unordered_set<TranscriptionOptions> set{a, reordered, noModel, emptyModel, noItn, a};
    EXPECT_EQ(set.size(), 5u);
}

} // namespace
