// The provider cache: reuse under an unchanged key, rebuilding on a new key,
// cloud recognisers never held, and the release of a dropped recogniser's
// resources in the background or awaited.
#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/inference/transcribe/CacheEvictableInferenceProvider.h"
#include "quillo/inference/transcribe/InferenceProviderCache.h"

using namespace quillo;
using namespace quillo::inference::transcribe;

namespace {

// An on-device stand-in that counts its releases.
class ModelHoldingProvider final : public CacheEvictableInferenceProvider {
public:
    std::string identifier() const override { return "local-mlx"; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    // The cache tests do not transcribe. The stream's producer ends at once with an empty result,
    // which is enough to satisfy the interface.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream, AudioFormat, TranscriptionOptions) override
    {
        return core::TranscriptionStream::make(
            [](auto, auto) -> QCoro::Task<core::TranscriptionProducerResult> { co_return core::TranscriptionProducerResult{}; });
    }
    QCoro::Task<> evictResources() override
    {
        ++releases;
        co_return;
    }
    // Tells a release that did not happen (0) from one that ran once (1) or was repeated (2).
    int releases = 0;
};

class InferenceProviderCacheTest : public ::testing::Test {
protected:
    // The count goes up when the cache calls the returned function, not when builder() makes it,
    // so a builder that was passed in but not needed leaves no trace. Each call of one builder
    // hands out the same instance; a rebuild therefore shows in builds and not in the pointer.
    InferenceProviderCache::Make builder(std::shared_ptr<core::InferenceProvider> provider)
    {
        return [this, provider] {
            ++builds;
            return provider;
        };
    }

    InferenceProviderCache cache;
    int builds = 0;
};

TEST_F(InferenceProviderCacheTest, anUnchangedKeyReusesTheHeldProvider)
{
    auto model = std::make_shared<ModelHoldingProvider>();
    auto first = cache.provider("builtin-a", true, builder(model));
    // This builder would give a different model, so getting the first one back proves that it was
    // not called.
    auto second = cache.provider("builtin-a", true, builder(std::make_shared<ModelHoldingProvider>()));
    EXPECT_EQ(first, model);
    EXPECT_EQ(second, model);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(cache.cachedKey(), "builtin-a");
    // A release runs in the background, so the queue is emptied first; otherwise a wrongly started
    // one could still be waiting when the zero is checked.
    async::drainEvents();
    EXPECT_EQ(model->releases, 0);
}

TEST_F(InferenceProviderCacheTest, aNewKeyReleasesTheOldProviderAndHoldsTheNewOne)
{
    auto oldModel = std::make_shared<ModelHoldingProvider>();
    auto newModel = std::make_shared<ModelHoldingProvider>();
    cache.provider("builtin-a", true, builder(oldModel));
    auto built = cache.provider("builtin-b", true, builder(newModel));
    async::drainEvents();
    EXPECT_EQ(built, newModel);
    // Exactly the replaced provider is released; the one that took its place must keep its
    // resources.
    EXPECT_EQ(oldModel->releases, 1);
    EXPECT_EQ(newModel->releases, 0);
    EXPECT_EQ(cache.cachedKey(), "builtin-b");
    EXPECT_EQ(cache.cachedProvider(), newModel);
}

TEST_F(InferenceProviderCacheTest, aCloudProviderIsNeverHeldAndDropsTheOnDeviceOne)
{
    auto model = std::make_shared<ModelHoldingProvider>();
    cache.provider("builtin-a", true, builder(model));
    auto cloud = std::make_shared<core::UnavailableInferenceProvider>("cloud stand-in");
    EXPECT_EQ(cache.provider("cloud-a", false, builder(cloud)), cloud);
    EXPECT_EQ(cache.provider("cloud-a", false, builder(cloud)), cloud);
    async::drainEvents();
    // One build for the on-device model and one for each of the two cloud calls make three,
    // although the cloud key did not change.
    EXPECT_EQ(builds, 3) << "cloud providers are built afresh every time";
    // The first cloud call empties the cache and the second finds nothing left to drop, so the
    // count stays at one.
    EXPECT_EQ(model->releases, 1);
    EXPECT_FALSE(cache.cachedKey());
    EXPECT_FALSE(cache.cachedProvider());

    // Back on the device: a new instance, not the released one.
    auto reloaded = std::make_shared<ModelHoldingProvider>();
    // The key is the one used at the start, but the cache forgot it along with the model, so the
    // builder has to run again.
    EXPECT_EQ(cache.provider("builtin-a", true, builder(reloaded)), reloaded);
}

TEST_F(InferenceProviderCacheTest, theAwaitedEvictionReleasesBeforeItReturns)
{
    auto model = std::make_shared<ModelHoldingProvider>();
    cache.provider("builtin-a", true, builder(model));
    // Nothing is drained between this call and the check, unlike in the tests above: the release
    // has to be part of the awaited task itself.
    async::runToCompletion(cache.evictCachedProviderIfNeededSync());
    EXPECT_EQ(model->releases, 1);
    EXPECT_FALSE(cache.cachedProvider());
    // An empty cache has nothing to release.
    async::runToCompletion(cache.evictCachedProviderIfNeededSync());
    EXPECT_EQ(model->releases, 1);
}

} // namespace
