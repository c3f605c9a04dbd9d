#pragma once
// Hot pixel loops are compiled twice, for AVX2 and for the baseline, and the loader picks the
// best one for the processor: vectorised code without building for one machine only.
// Sanitizer and clang builds keep one version.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KORVANE_VECTOR_CLONES
#endif
