#pragma once
// A tiny network whose every matrix the integer kernels take (rows and
// columns in whole groups of 64), for tests of the packed paths end to end.
#include <filesystem>

#include "ModelPackageMaker.h"

namespace quillo::asr::testing {

inline Qwen3ASRConfig packableConfig()
{
    Qwen3ASRConfig c = tools::tinyConfig(4096);
    c.audioConfig.dModel = 128;
    c.audioConfig.encoderFfnDim = 256;
    c.audioConfig.outputDim = 128;
    c.audioConfig.encoderAttentionHeads = 4;
    c.audioConfig.downsampleHiddenSize = 8; // conv_out takes 8 * 16 = 128 inputs
    c.textConfig.hiddenSize = 128;
    c.textConfig.intermediateSize = 384;
    c.textConfig.headDim = 32;
    return c;
}

// That network written as a package at `at`, its matrices in affine groups
// of 64 of `bits` bits (float32 with 0).
inline bool writePackableNetwork(const std::filesystem::path &at, int bits)
{
    tools::PackageOptions options;
    options.config = packableConfig();
    if (bits > 0)
        options.quantization = QuantSpec{QuantizationMode::Affine, 64, bits};
    return static_cast<bool>(tools::writeModelPackage(at, options));
}

} // namespace quillo::asr::testing
