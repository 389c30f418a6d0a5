#pragma once
// Which kernels a test case runs: the processor's best, the 256-bit ones
// (what processors without AVX-512 run), AVX2 without AVX-VNNI (what most
// processors without it run, the same on those), or the portable ones; the
// scope puts the processor's best back when it ends.
#include "quillo/asr/Kernels.h"

namespace quillo::asr::testing {

enum class KernelSet { Best, WithoutWideVectors, WithoutVnni, Portable };

inline constexpr KernelSet kEveryKernelSet[] = {KernelSet::Best, KernelSet::WithoutWideVectors, KernelSet::WithoutVnni,
                                                KernelSet::Portable};

struct KernelSetScope {
    explicit KernelSetScope(KernelSet set)
    {
        kernels::forcePortableKernels(set == KernelSet::Portable);
        kernels::forceKernelsWithoutVnni(set == KernelSet::WithoutVnni);
        kernels::forceKernelsWithoutWideVectors(set == KernelSet::WithoutWideVectors);
    }
    ~KernelSetScope()
    {
        kernels::forcePortableKernels(false);
        kernels::forceKernelsWithoutVnni(false);
        kernels::forceKernelsWithoutWideVectors(false);
    }
    KernelSetScope(const KernelSetScope &) = delete;
    KernelSetScope &operator=(const KernelSetScope &) = delete;
};

} // namespace quillo::asr::testing
