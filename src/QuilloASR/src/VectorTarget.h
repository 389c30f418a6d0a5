#pragma once
// What the module's vector kernels build on: the x86 intrinsics where the
// compiler targets x86-64. Each kernel names its instruction set by
// attribute and runs only where the processor has it (kernels::vectorKernels()
// says whether it has AVX2 with FMA and F16C); other processors, and tests
// that force them, run the portable loops.
#if defined(__x86_64__)
#include <immintrin.h>
#define QUILLO_X86 1
#define QUILLO_AVX2 __attribute__((target("avx2,fma,f16c")))
// The VNNI products are assembly (either encoding), so their kernels need no
// VNNI target: the compiler then never emits one of its own.
#define QUILLO_VNNI __attribute__((target("avx2,fma,f16c")))
#define QUILLO_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni")))
#else
#define QUILLO_X86 0
#endif
