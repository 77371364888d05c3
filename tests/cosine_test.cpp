#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "raster/cosine.h"
#include "raster/scale_axis.h"

// HalfTurnCosine against the correctly rounded cosine from MPFR; glibc's cos
// is counted alongside for information only.
namespace {

struct Comparison {
    size_t arguments = 0;
    size_t wrong = 0;
    size_t libraryDiffers = 0;
    std::vector<double> firstWrong;
};

double RoundedCosine(mpfr_t scratch, double x) {
    mpfr_set_d(scratch, x, MPFR_RNDN);
    mpfr_cos(scratch, scratch, MPFR_RNDN);
    return mpfr_get_d(scratch, MPFR_RNDN);
}

Comparison Compare(const std::vector<double>& arguments) {
    mpfr_t scratch;
    mpfr_init2(scratch, 53);
    Comparison c;
    for (double x : arguments) {
        const double expected = RoundedCosine(scratch, x);
        ++c.arguments;
        if (std::bit_cast<uint64_t>(HalfTurnCosine(x)) != std::bit_cast<uint64_t>(expected)) {
            ++c.wrong;
            if (c.firstWrong.size() < 10) c.firstWrong.push_back(x);
        }
        if (std::cos(x) != expected) ++c.libraryDiffers;
    }
    mpfr_clear(scratch);
    return c;
}

void Expect(const char* what, const Comparison& c) {
    std::printf("%s: %zu arguments, %zu differ from the correctly rounded cosine; "
                "the C library's cos differs on %zu\n",
                what, c.arguments, c.wrong, c.libraryDiffers);
    EXPECT_EQ(c.wrong, 0u) << what;
    for (double x : c.firstWrong) ADD_FAILURE() << what << ": wrong at " << std::hexfloat << x;
}

void SortUnique(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Distinct doubles, told apart by their bits: open addressing with linear
// probing, doubled when half full. Far cheaper than sorting the millions of
// repeated candidates a destination size gives.
class DoubleSet {
public:
    DoubleSet() : slots_(1u << 12, kEmpty) {}

    void Insert(double value) {
        const uint64_t bits = std::bit_cast<uint64_t>(value);
        if (bits == kEmpty) {
            hasZero_ = true;
            return;
        }
        size_t i = Slot(bits);
        while (slots_[i] != kEmpty) {
            if (slots_[i] == bits) return;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = bits;
        if (++count_ * 2 > slots_.size()) Grow();
    }

    std::vector<double> Values() const {
        std::vector<double> v;
        if (hasZero_) v.push_back(0.0);
        for (uint64_t bits : slots_)
            if (bits != kEmpty) v.push_back(std::bit_cast<double>(bits));
        return v;
    }

private:
    static constexpr uint64_t kEmpty = 0;  // the bits of +0.0, kept aside

    size_t Slot(uint64_t bits) const {
        return static_cast<size_t>((bits * 0x9E3779B97F4A7C15u) >> (64 - std::countr_zero(slots_.size())));
    }

    void Grow() {
        std::vector<uint64_t> old(slots_.size() * 2, kEmpty);
        old.swap(slots_);
        for (uint64_t bits : old) {
            if (bits == kEmpty) continue;
            size_t i = Slot(bits);
            while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = bits;
        }
    }

    std::vector<uint64_t> slots_;
    size_t count_ = 0;
    bool hasZero_ = false;
};

// The cosine arguments of every expander weight on an axis of d destination
// pixels, over every source size n in [1, limit], once each. An axis of the
// expander may grow or shrink (it shrinks when the other axis keeps its size),
// so every pair counts; a fraction of 0 (an edge pixel taken alone) still
// reaches the reference expander's CosineWeight.
std::vector<double> WeightArguments(int d, int limit) {
    DoubleSet set;
    for (int n = 1; n <= limit; ++n) {
        const double scale = static_cast<double>(n) / d;
        for (int x = 0; x < d; ++x) set.Insert(kPi * MapAxis(x, scale, n).fraction);
    }
    return set.Values();
}

std::vector<double> AxisArguments(int n, int d) {
    std::vector<double> v;
    const double scale = static_cast<double>(n) / d;
    for (int x = 0; x < d; ++x) {
        const AxisSample a = MapAxis(x, scale, n);
        v.push_back(kPi * a.fraction);
    }
    SortUnique(v);
    return v;
}

TEST(HalfTurnCosine, ExactValues) {
    EXPECT_EQ(HalfTurnCosine(0.0), 1.0);
    EXPECT_EQ(HalfTurnCosine(kPi), -1.0);
    EXPECT_EQ(HalfTurnCosine(kPi / 3), 0x1.0000000000001p-1);  // cos of the double below pi/3
    EXPECT_EQ(HalfTurnCosine(kPi / 2), 0x1.1a62633145c07p-54); // pi/2 minus its double
    EXPECT_EQ(CosineWeight(0.0), 1.0);
    EXPECT_EQ(CosineWeight(0.5), 0.5);
    EXPECT_EQ(CosineWeight(0.125), 0.9619397662556434);
    EXPECT_EQ(CosineWeight(0.25), 0.8535533905932737);
    EXPECT_EQ(CosineWeight(0.75), 0.14644660940672627);
}

// The enlargements whose weights first showed a platform's cos one bit off.
TEST(HalfTurnCosine, NamedEnlargements) {
    Expect("4096 -> 7086", Compare(AxisArguments(4096, 7086)));
    Expect("100 -> 173", Compare(AxisArguments(100, 173)));
}

// Every weight of every size pair up to TAVIMORE_COSINE_SWEEP_LIMIT pixels
// (2000 in the normal build, 300 under the sanitizers; the environment
// variable TAVIMORE_COSINE_SWEEP sets another limit), split by destination size d into shards that CTest runs side by
// side: shard k takes every d with d % kSweepShards == k, which spreads the
// small and the large sizes evenly. An argument that several sizes share is
// checked once in each shard that meets it.
#ifndef TAVIMORE_COSINE_SWEEP_LIMIT
#define TAVIMORE_COSINE_SWEEP_LIMIT 300
#endif
constexpr int kSweepShards = 16;

class HalfTurnCosineSweep : public testing::TestWithParam<int> {};

TEST_P(HalfTurnCosineSweep, EveryWeightOfSizePairs) {
    int limit = TAVIMORE_COSINE_SWEEP_LIMIT;
    if (const char* env = std::getenv("TAVIMORE_COSINE_SWEEP")) limit = std::atoi(env);
    const int shard = GetParam();
    DoubleSet arguments;
    for (int d = shard == 0 ? kSweepShards : shard; d <= limit; d += kSweepShards)
        for (double x : WeightArguments(d, limit)) arguments.Insert(x);
    char what[96];
    std::snprintf(what, sizeof what, "size pairs up to %d, destination sizes %d mod %d", limit, shard,
                  kSweepShards);
    Expect(what, Compare(arguments.Values()));
}

INSTANTIATE_TEST_SUITE_P(Shards, HalfTurnCosineSweep, testing::Range(0, kSweepShards));

// The hash set keeps every candidate of a destination size once: the same
// arguments as sorting all of them.
TEST(HalfTurnCosine, SweepKeepsEveryArgumentOnce) {
    for (int d : {1, 2, 7, 173, 300}) {
        std::vector<double> sorted;
        for (int n = 1; n <= 300; ++n)
            for (int x = 0; x < d; ++x) sorted.push_back(kPi * MapAxis(x, static_cast<double>(n) / d, n).fraction);
        SortUnique(sorted);
        std::vector<double> kept = WeightArguments(d, 300);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, sorted) << "destination size " << d;
    }
}

TEST(HalfTurnCosine, RandomArguments) {
    std::mt19937_64 random(20261216);
    std::vector<double> uniform(1500000), patterns(1000000);
    std::uniform_real_distribution<double> spread(0.0, kPi);
    for (double& x : uniform) x = spread(random);
    // Uniform over the bit patterns of [0, pi]: tiny and subnormal arguments too.
    std::uniform_int_distribution<uint64_t> bits(0, std::bit_cast<uint64_t>(kPi));
    for (double& x : patterns) x = std::bit_cast<double>(bits(random));
    Expect("uniform in [0, pi]", Compare(uniform));
    Expect("bit patterns in [0, pi]", Compare(patterns));
}

// Where the reduction changes, next to the zero at pi/2 and at both ends.
TEST(HalfTurnCosine, AroundBoundaries) {
    std::vector<double> v;
    for (double centre : {0.0, kPi / 4, kPi / 2, 3 * kPi / 4, kPi}) {
        double up = centre, down = centre;
        for (int k = 0; k < 20000; ++k) {
            if (up <= kPi) v.push_back(up);
            if (down >= 0.0) v.push_back(down);
            up = std::nextafter(up, 4.0);
            down = std::nextafter(down, -1.0);
        }
    }
    SortUnique(v);
    Expect("around 0, pi/4, pi/2, 3pi/4, pi", Compare(v));
}

}  // namespace
