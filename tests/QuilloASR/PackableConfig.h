#pragma once
// A tiny network whose every matrix the integer kernels take (rows and
// columns in whole groups of 64), for tests of the packed paths end to end.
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

} // namespace quillo::asr::testing
