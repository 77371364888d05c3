/*
 * Converts rows of 3- or 4-byte pixels to four double levels a pixel and back, either through a
 * plain per-channel loop or through an AVX2 loop. The AVX2 loop is chosen at each call from a
 * level detected once at load and optionally capped by LimitVectorLevel; both forms give the same
 * levels and bytes.
 */
#include "raster/level_conversion.h"

#include <algorithm>
#include <cstring>

#include "raster/rgb_double.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVIMORE_HAVE_AVX2_PATH 1
#endif

void BytesToLevelsPlain(const uint8_t* bytes, int step, int width, double* levels) {
    for (int x = 0; x < width; ++x, bytes += step, levels += 4) {
        for (int k = 0; k < 4; ++k) levels[k] = ChannelLevel(bytes[k]);
    }
}

void LevelsToBytesPlain(const double* levels, int width, uint8_t* bytes, int step) {
    for (int x = 0; x < width; ++x, levels += 4, bytes += step) {
        for (int k = 0; k < 3; ++k) bytes[k] = static_cast<uint8_t>(PackLevel(levels[k]));
        if (step == 4) bytes[3] = 0;
    }
}

namespace {

#ifdef TAVIMORE_HAVE_AVX2_PATH
// Each pixel's 4-byte word is zero-extended to four 32-bit integers, turned into doubles and
// scaled by kLevelScale, so lane 3 takes the fourth byte whatever it holds.
__attribute__((target("avx2"))) void BytesToLevelsAvx2(const uint8_t* bytes, int step, int width, double* levels) {
    const __m256d k = _mm256_set1_pd(kLevelScale);
    for (int x = 0; x < width; ++x, bytes += step, levels += 4) {
        int32_t word;
        std::memcpy(&word, bytes, 4);
        const __m128i wide = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
        _mm256_storeu_pd(levels, _mm256_mul_pd(_mm256_cvtepi32_pd(wide), k));
    }
}

__attribute__((target("avx2"))) void LevelsToBytesAvx2(const double* levels, int width, uint8_t* bytes, int step) {
    const __m256d scale = _mm256_set1_pd(255.0), half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    for (int x = 0; x < width; ++x, levels += 4, bytes += step) {
        // Each level becomes level x 255 + 0.5, clamped to 0..255 and then truncated; for example
        // 0.5 gives 128, and -0.1 gives 0.
        __m256d n = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(levels), scale), half);
        n = _mm256_min_pd(_mm256_max_pd(n, zero), top);
        const __m128i ints = _mm256_cvttpd_epi32(n);
        // Unsigned saturating packs narrow the four 32-bit lanes to bytes in the low word; lane
        // 3's byte is dropped below.
        const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(ints, ints), ints)));
        bytes[0] = static_cast<uint8_t>(packed);
        bytes[1] = static_cast<uint8_t>(packed >> 8);
        bytes[2] = static_cast<uint8_t>(packed >> 16);
        if (step == 4) bytes[3] = 0;
    }
}

VectorLevel SupportedLevel() {
    // AVX-512 is reported only together with AVX2 and all three of F, VL and BW.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return VectorLevel::kPlain;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw")) {
        return VectorLevel::kAvx512;
    }
    return VectorLevel::kAvx2;
}
#else
VectorLevel SupportedLevel() { return VectorLevel::kPlain; }
#endif

const VectorLevel kSupported = SupportedLevel();
VectorLevel active = kSupported;

}  // namespace

VectorLevel ActiveVectorLevel() { return active; }

// A limit above what the processor supports has no effect, because the result is capped at
// kSupported.
void LimitVectorLevel(VectorLevel limit) { active = std::min(limit, kSupported); }

void BytesToLevels(const uint8_t* bytes, int step, int width, double* levels) {
#ifdef TAVIMORE_HAVE_AVX2_PATH
    if (active >= VectorLevel::kAvx2) return BytesToLevelsAvx2(bytes, step, width, levels);
#endif
    BytesToLevelsPlain(bytes, step, width, levels);
}

void LevelsToBytes(const double* levels, int width, uint8_t* bytes, int step) {
#ifdef TAVIMORE_HAVE_AVX2_PATH
    if (active >= VectorLevel::kAvx2) return LevelsToBytesAvx2(levels, width, bytes, step);
#endif
    LevelsToBytesPlain(levels, width, bytes, step);
}
