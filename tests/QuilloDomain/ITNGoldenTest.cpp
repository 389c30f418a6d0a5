// Chinese ITN on the shipped transducers.
#include "quillo/domain/ITN/ITNNormalizer.h"

#include <gtest/gtest.h>

using namespace quillo::domain;

namespace {

const ITNAssetSearch &shippedAssets()
{
    static const ITNAssetSearch kSearch{[](const std::string &name) -> std::optional<std::string> {
                                            if (name == "QUILLO_ITN_DIR")
                                                return std::string(QUILLO_ITN_BUILD_DIR);
                                            return std::nullopt;
                                        },
                                        {}};
    return kSearch;
}

TEST(ITNGoldenTest, Placeholder)
{
    EXPECT_EQ(ITNNormalizer::normalize("百分之二十", std::nullopt, shippedAssets()).text, "20%");
}

} // namespace
