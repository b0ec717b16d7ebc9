#pragma once

// Marks a per-sample loop to be compiled also for AVX2 and AVX-512, the widest version the CPU
// supports being chosen when the library loads; the loops stay element-wise and contraction is
// off, so every version computes the same values. The build turns it on (x86-64 GCC builds
// without sanitizers or fuzzing instrumentation, which do not suit load-time resolvers);
// elsewhere a function has its one portable version.
#if defined(TESSARON_MULTIVERSION_LOOPS)
#define TESSARON_MULTIVERSION __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TESSARON_MULTIVERSION
#endif
