// Prints the expander's weights so that the builds of two platforms can be
// compared bit for bit: every weight of the two enlargements 4096 -> 7086
// and 100 -> 173, one hash per destination size over all size pairs up to
// 300 pixels, and one hash over a million cosine arguments in [0, pi].
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>

#include "raster/cosine.h"
#include "raster/scale_axis.h"

namespace {

// FNV-1a over the bits of each double.
struct Hash {
    uint64_t value = 14695981039346656037u;
    void Add(double x) {
        uint64_t bits = std::bit_cast<uint64_t>(x);
        for (int i = 0; i < 8; ++i, bits >>= 8) value = (value ^ (bits & 0xFF)) * 1099511628211u;
    }
};

void PrintAxis(int n, int d) {
    const double scale = static_cast<double>(n) / d;
    for (int x = 0; x < d; ++x) {
        const double w = CosineWeight(MapAxis(x, scale, n).fraction);
        std::printf("%d -> %d column %d: %a\n", n, d, x, w);
    }
}

}  // namespace

int main() {
    PrintAxis(4096, 7086);
    PrintAxis(100, 173);
    for (int d = 1; d <= 300; ++d) {
        Hash hash;
        for (int n = 1; n <= 300; ++n) {
            const double scale = static_cast<double>(n) / d;
            for (int x = 0; x < d; ++x) hash.Add(CosineWeight(MapAxis(x, scale, n).fraction));
        }
        std::printf("to %d from 1..300: %016" PRIx64 "\n", d, hash.value);
    }
    // mt19937_64 is the same sequence everywhere; the arguments are its
    // numbers taken modulo the bit patterns of [0, pi].
    std::mt19937_64 random(20261216);
    const uint64_t patterns = std::bit_cast<uint64_t>(kPi) + 1;
    Hash hash;
    for (int i = 0; i < 1000000; ++i) hash.Add(HalfTurnCosine(std::bit_cast<double>(random() % patterns)));
    std::printf("cosine of a million arguments: %016" PRIx64 "\n", hash.value);
    return 0;
}
