// The selected provider's recogniser over the real stores, cache and factory:
// the on-device recogniser is built once and reused while its settings stay,
// cloud recognisers are built for every call and push the on-device one out,
// and without a transcription provider nothing is built or dropped.
#include "quillo/inference/transcribe/SelectedInferenceProvider.h"

#include <gtest/gtest.h>

#include "FactoryTestSupport.h"
#include "quillo/core/UnavailableInferenceProvider.h"

namespace quillo::inference::transcribe {
namespace {

using factory::testing::FactoryFixture;
using factory::testing::provider;

constexpr std::string_view kBuiltLine = "Transcribe provider: built-in (model=";
constexpr std::string_view kDashScopeLine = "Transcribe provider: realtime-dashscope";
constexpr std::string_view kReleasedLine = "evictResources: done";

class SelectedInferenceProviderTest : public ::testing::Test {
protected:
    SelectedInferenceProviderTest()
    {
        builtin = provider("Built-in ASR", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"});
        dashScope = provider("Lirant", DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"});
        chat = provider("Rewrite", OpenAIChatProviderConfig("https://api.example.com/v1", "gpt-4o"));
        f.providers.setProviders({builtin, dashScope, chat});
        // Whatever filling the stores has logged is dropped, so the counts in each test start from
        // zero.
        f.logger.clear();
    }

    // The selection is written to the settings and stays there, so a later current() asks again
    // for the same provider without selecting it anew.
    std::shared_ptr<core::InferenceProvider> select(const AIProviderConfig &config)
    {
        f.settings.setTranscribeProviderId(config.id);
        return current();
    }
    // Goes through the whole choice on every call: settings, provider list, cache and factory.
    // Nothing is remembered here, so two equal pointers can come only from the cache.
    std::shared_ptr<core::InferenceProvider> current()
    {
        return makeSelectedInferenceProvider(f.settings, f.providers, cache, f.factory, f.tokens);
    }

    FactoryFixture f;
    InferenceProviderCache cache;
    // These values merely let the three members be constructed; the constructor's body replaces
    // all of them before a test starts.
    AIProviderConfig builtin = provider("", BuiltinProviderConfig{""});
    AIProviderConfig dashScope = builtin;
    AIProviderConfig chat = builtin;
};

TEST_F(SelectedInferenceProviderTest, TwoDictationsWithTheBuiltInProviderShareOneRecogniserAndOneLine)
{
    auto first = select(builtin);
    auto second = current();
    EXPECT_EQ(first->identifier(), "local-mlx");
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.cachedProvider(), first);
    // Two requests but one line: the second was answered from the cache and did not reach the code
    // that builds and logs.
    EXPECT_EQ(f.countStartingWith(kBuiltLine), 1u);
    EXPECT_EQ(f.countStartingWith(kReleasedLine), 0u);
}

TEST_F(SelectedInferenceProviderTest, ACloudDictationReleasesTheOnDeviceRecogniserAndTheNextBuiltInOneIsNew)
{
    auto onDevice = select(builtin);
    auto cloud = select(dashScope);
    EXPECT_EQ(cloud->identifier(), "realtime-dashscope");
    EXPECT_EQ(cache.cachedProvider(), nullptr);
    EXPECT_EQ(cache.cachedKey(), std::nullopt);
    // The count runs the posted work before it reads the log, which gives a release in the
    // background the chance to finish and write its line.
    EXPECT_EQ(f.countStartingWith(kReleasedLine), 1u) << "the dropped model is released";

    auto again = select(builtin);
    // The test still holds onDevice, so its memory cannot be used again and two different pointers
    // do mean two different objects.
    EXPECT_NE(again, onDevice);
    EXPECT_EQ(cache.cachedProvider(), again);
    EXPECT_EQ(f.countStartingWith(kBuiltLine), 2u);
}

TEST_F(SelectedInferenceProviderTest, CloudRecognisersAreBuiltAndLoggedOnEveryCall)
{
    auto first = select(dashScope);
    auto second = current();
    EXPECT_NE(first, second);
    // One line for each of the two calls, in contrast to the single line of the built-in provider
    // above.
    EXPECT_EQ(f.countStartingWith(kDashScopeLine), 2u);
    EXPECT_EQ(cache.cachedProvider(), nullptr);
}

TEST_F(SelectedInferenceProviderTest, AnotherModelForTheBuiltInProviderBuildsANewRecogniserAndReleasesTheOld)
{
    auto before = select(builtin);
    // The copy keeps the id, so the stored selection still names this provider after the update.
    // Only the model differs, and that alone must be enough to miss the cache.
    auto edited = builtin;
    edited.kind = BuiltinProviderConfig{"qwen3-asr-1.7b-8bit"};
    f.providers.update(edited);
    auto after = current();
    EXPECT_NE(after, before);
    EXPECT_EQ(dynamic_cast<ondevice::MLXInferenceProvider &>(*after).defaultModel(), "qwen3-asr-1.7b-8bit");
    EXPECT_EQ(f.countStartingWith(kBuiltLine), 2u);
    EXPECT_EQ(f.countStartingWith(kReleasedLine), 1u);
}

TEST_F(SelectedInferenceProviderTest, AnUnknownSelectionFallsBackToTheFirstDashScopeProvider)
{
    // The built-in provider stands first in the list, yet the fallback goes to the DashScope one
    // behind it, so the choice follows the kind of provider and not the position.
    f.settings.setTranscribeProviderId(chat.id); // not a transcription provider
    EXPECT_EQ(current()->identifier(), "realtime-dashscope");
    f.settings.setTranscribeProviderId(std::nullopt);
    EXPECT_EQ(current()->identifier(), "realtime-dashscope");
}

TEST_F(SelectedInferenceProviderTest, WithoutATranscriptionProviderNothingIsBuiltAndTheCacheIsKept)
{
    auto held = select(builtin);
    // The selected built-in provider is gone from the list and only a chat provider is left, while
    // the cache still holds the recogniser built before.
    f.providers.setProviders({chat});
    auto none = current();
    auto *unavailable = dynamic_cast<core::UnavailableInferenceProvider *>(none.get());
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->reason(), "No transcription provider selected.");
    EXPECT_EQ(cache.cachedProvider(), held);
    // The one line belongs to the recogniser built at the start of the test; asking without a
    // usable provider adds none.
    EXPECT_EQ(f.countStartingWith("Transcribe provider:"), 1u);
    EXPECT_EQ(f.countStartingWith(kReleasedLine), 0u);
}

} // namespace
} // namespace quillo::inference::transcribe
