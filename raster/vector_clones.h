#pragma once

// Hot loops built twice, for AVX2 and for the baseline instruction set, the
// better one chosen when the program loads. Both apply the same IEEE
// operations to every lane (contraction to fused multiply-add is off), so
// they give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TAVIMORE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVIMORE_VECTOR_CLONES
#endif
