/*
 * Builds random source bitmaps of each kind and scales each one twice, once with ReduceBitmap or
 * ExpandBitmap and once with the matching reference scaler. Both destinations are first filled
 * with the same canary byte, and their pixel data must then match byte for byte. Before each test
 * the fixture caps the vector level, and afterwards it restores the highest one, so each test body
 * runs once per level the processor offers. RandomSource and Related supply the pictures and
 * sizes, and ExpectSameAsReference picks the scaler pair from the size relation and compares. One
 * test instead holds the vector byte/level conversions to their plain forms and to the per-channel
 * functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "raster/level_conversion.h"
#include "raster/reference_scale.h"
#include "raster/rgb_double.h"
#include "raster/scale.h"
#include "tests/support.h"

// The fast scalers against the plain reference: every byte of the
// destination, over random pictures and sizes in every size relation, every
// kind of source and every kind of destination.

// Test names and messages show the level by name.
void PrintTo(VectorLevel level, std::ostream* os) {
    // The names are indexed by the level's integer value, so they assume the order plain, AVX2,
    // AVX-512 from zero, the same order LevelName and the instantiation use.
    const char* names[] = {"plain", "AVX2", "AVX-512"};
    *os << names[static_cast<int>(level)];
}

namespace {

// The integer value of a kind is what failure messages print, so the order here decides which
// number names which kind.
enum class SourceKind { kColor24, kGray8, kPalette8, kPalette4, kMono, kRgb555, kMasks565, kRgb32, kTopDown24 };

// The 256-entry random table is drawn on every call, whatever the kind, so each call advances the
// shared generator by the same amount before the switch. The 4-bit and 1-bit kinds then cut the
// table to 16 and 2 entries.
DibPtr RandomSource(SourceKind kind, int width, int height, std::mt19937& random) {
    std::vector<RgbQuad> table(256);
    for (RgbQuad& q : table) q = RgbQuad{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    const uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
    DibPtr b;
    switch (kind) {
    case SourceKind::kColor24: b = MakeBitmap(width, height, 24); break;
    // The gray kind comes from the scalers' own target constructor with gray set, not from an
    // indexed MakeBitmap picture.
    case SourceKind::kGray8: b = CreateTargetBitmap(width, height, 24, true); break;
    case SourceKind::kPalette8: b = MakeBitmap(width, height, 8, 0, table); break;
    case SourceKind::kPalette4: table.resize(16); b = MakeBitmap(width, height, 4, 0, table); break;
    case SourceKind::kMono: table.resize(2); b = MakeBitmap(width, height, 1, 0, table); break;
    case SourceKind::kRgb555: b = MakeBitmap(width, height, 16); break;
    // This kind uses the bit-field compression value with explicit 5-6-5 masks, where kRgb555
    // passes no masks at all.
    case SourceKind::kMasks565: b = MakeBitmap(width, height, 16, 3, {}, masks565); break;
    case SourceKind::kRgb32: b = MakeBitmap(width, height, 32); break;
    case SourceKind::kTopDown24: {
        // A negative height in the info header makes the bitmap top-down, so the scalers are also
        // checked on rows stored in that order.
        BitmapInfoHeader h = InfoHeader(width, -height, 24);
        b = CreateDibSection(h, nullptr, nullptr);
        break;
    }
    }
    // Smooth areas, edges and noise, so that roundings near one half occur.
    const int style = random() % 3;
    // Every byte of the pixel data is written, padding included, in one of three patterns: random
    // bytes, the slow ramp i * 7 / 3, or alternating runs of five 0 and five 255 bytes.
    for (uint32_t i = 0; i < b->layout.pixelDataSize; ++i) {
        b->bits[i] = style == 0 ? uint8_t(random()) : style == 1 ? uint8_t(i * 7 / 3) : uint8_t((i / 5) % 2 ? 255 : 0);
    }
    return b;
}

// The reducer serves when both sizes shrink, and (forceReduce) for the first
// stage of a mixed resize, which keeps one size.
void ExpectSameAsReference(const DibBitmap& source, int dw, int dh, int depth, bool gray, const std::string& what,
                           bool forceReduce = false) {
    // The reducer is chosen only when both axes shrink strictly. An equal or larger size on either
    // axis sends the case to the expander unless forceReduce is set, so 10x10 to 5x10 is expanded.
    int sw = 0, sh = 0;
    GetBitmapSize(source, sw, sh);
    const bool reduce = forceReduce || (dw < sw && dh < sh);
    // Both destinations are made with the same arguments, so one pixelDataSize serves both the
    // canary fill and the comparison.
    DibPtr fast = CreateTargetBitmap(dw, dh, depth, gray);
    DibPtr plain = CreateTargetBitmap(dw, dh, depth, gray);
    ASSERT_NE(fast, nullptr);
    // Fill both with the same canary so that padding and unwritten pixels show.
    std::memset(fast->bits.get(), 0xA5, fast->layout.pixelDataSize);
    std::memset(plain->bits.get(), 0xA5, plain->layout.pixelDataSize);
    ASSERT_TRUE(reduce ? ReduceBitmap(*fast, source) : ExpandBitmap(*fast, source));
    ASSERT_TRUE(reduce ? ReduceBitmapReference(*plain, source) : ExpandBitmapReference(*plain, source));
    // The comparison spans all of pixelDataSize, row padding included. Padding written by one
    // scaler and not the other, or a pixel left unwritten by one, therefore shows against the
    // shared canary.
    ASSERT_EQ(std::memcmp(fast->bits.get(), plain->bits.get(), fast->layout.pixelDataSize), 0)
        << what << ": " << sw << "x" << sh << " -> " << dw << "x" << dh << ", depth " << depth
        << (gray ? " gray" : "") << (reduce ? ", reduced" : ", expanded");
}

// A size against the source's on one axis: smaller, equal or larger.
int Related(int relation, int size, std::mt19937& random, int largest) {
    // Relation 0 gives a size from 1 to size - 1, relation 2 gives one from size + 1 up to 4 *
    // size + 2 (capped at largest), and any other relation keeps the size. A size of 1 cannot
    // shrink, so relation 0 grows it instead; for size 5, relation 2 yields 6 to 22.
    if (relation == 0 && size > 1) return 1 + static_cast<int>(random() % (size - 1));
    if (relation == 2 || (relation == 0 && size == 1)) {
        return std::min(largest, size + 1 + static_cast<int>(random() % (size * 3 + 2)));
    }
    return size;
}

// Every test runs once per instruction set the fast paths can use; those
// this processor lacks are skipped.
class ScalerDifferential : public ::testing::TestWithParam<VectorLevel> {
protected:
    // The level is read back after the cap, and a mismatch with the requested level skips the test
    // rather than running it at a lower level.
    void SetUp() override {
        LimitVectorLevel(GetParam());
        if (ActiveVectorLevel() != GetParam()) GTEST_SKIP() << "not on this processor";
    }
    // Restoring the highest cap after every test keeps one parameter's level from carrying into
    // the next test or suite.
    void TearDown() override { LimitVectorLevel(VectorLevel::kAvx512); }
};

// Test-name parts must be letters, digits or underscores in googletest, hence these spellings
// beside PrintTo's display names.
std::string LevelName(const ::testing::TestParamInfo<VectorLevel>& info) {
    const char* names[] = {"Plain", "Avx2", "Avx512"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Levels, ScalerDifferential,
                         ::testing::Values(VectorLevel::kPlain, VectorLevel::kAvx2, VectorLevel::kAvx512),
                         LevelName);

TEST_P(ScalerDifferential, FastScalersGiveTheReferenceBytes) {
    // Every draw comes from this one seeded generator, including those inside RandomSource and
    // Related. A failing case therefore repeats from run to run, and adding a draw anywhere shifts
    // all later cases.
    std::mt19937 random(20261215);
    const SourceKind kinds[] = {SourceKind::kColor24, SourceKind::kGray8, SourceKind::kPalette8,
                                SourceKind::kPalette4, SourceKind::kMono, SourceKind::kRgb555,
                                SourceKind::kMasks565, SourceKind::kRgb32, SourceKind::kTopDown24};
    int runs = 0;
    for (int round = 0; round < 40; ++round) {
        for (SourceKind kind : kinds) {
            // Every fourth round allows widths up to 60 and every fifth heights up to 60. Other
            // rounds stay at 17 and 13, so most cases are small.
            const int sw = 1 + static_cast<int>(random() % (round % 4 == 0 ? 60 : 17));
            const int sh = 1 + static_cast<int>(random() % (round % 5 == 0 ? 60 : 13));
            DibPtr source = RandomSource(kind, sw, sh, random);
            // A gray source always gets a gray destination; the other kinds get one on about one
            // draw in eight.
            const bool grayDestination = kind == SourceKind::kGray8 || random() % 8 == 0;
            // The nine pairs of relations cover every mix of shrinking, keeping and growing per
            // axis, and only the smaller/smaller pair reaches the reducer.
            for (int wr = 0; wr < 3; ++wr) {
                for (int hr = 0; hr < 3; ++hr) {
                    const int dw = Related(wr, sw, random, 400);
                    const int dh = Related(hr, sh, random, 400);
                    const int depth = std::array{16, 24, 32}[random() % 3];
                    ExpectSameAsReference(*source, dw, dh, depth, grayDestination,
                                          "kind " + std::to_string(static_cast<int>(kind)));
                    ++runs;
                }
            }
        }
    }
    // 40 rounds x 9 kinds x 9 relation pairs make 3240 comparisons, so this bound fails if the
    // loops stop early.
    EXPECT_GT(runs, 3000);
}

// The level buffers hold four doubles per pixel for both steps. Only the first of each four is
// checked against ChannelLevel, while the memcmp covers all of them.
TEST_P(ScalerDifferential, VectorConversionsMatchTheChannelDefinitions) {
    // Every byte, in every position of a pixel.
    std::vector<uint8_t> bytes(4 * 256 + 4);
    // Since 73 is odd, i * 73 runs through all 256 byte values in each block of 256. The i / 256
    // term shifts each block, so a value lands at different offsets within a 3- or 4-byte pixel.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 73 + i / 256);
    for (int step : {3, 4}) {
        const int width = 256;
        std::vector<double> fast(4 * width), plain(4 * width);
        BytesToLevels(bytes.data(), step, width, fast.data());
        BytesToLevelsPlain(bytes.data(), step, width, plain.data());
        ASSERT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(double)), 0) << step;
        for (int x = 0; x < width; ++x) ASSERT_EQ(fast[4 * x], ChannelLevel(bytes[x * step]));
    }
    // Levels around every rounding edge, out of range, and at random.
    std::vector<double> levels;
    for (int c = 0; c <= 256; ++c) {
        // The edge lies halfway between the levels of c - 1 and c on the 1/255 scale. The small
        // offsets probe values just either side of it, and the 1e-17 offsets add nothing where
        // they fall below the spacing of nearby doubles.
        const double edge = (c - 0.5) / 255.0;
        for (double d : {-1e-15, -1e-17, 0.0, 1e-17, 1e-15}) levels.push_back(edge + d);
        levels.push_back(c * kLevelScale);
    }
    // Negative values, negative zero, values above one and huge magnitudes make both forms clamp,
    // and they must clamp alike.
    for (double v : {-1.0, -0.0, 2.0, 1e300, -1e300}) levels.push_back(v);
    std::mt19937_64 random(3);
    for (int i = 0; i < 4000; ++i) levels.push_back(std::uniform_real_distribution<double>(-0.01, 1.01)(random));
    // The list is padded with 0.5 to a multiple of four, since each pixel reads four levels; width
    // is then the number of four-level groups.
    levels.resize((levels.size() + 3) / 4 * 4, 0.5);
    const int width = static_cast<int>(levels.size() / 4);
    for (int step : {3, 4}) {
        std::vector<uint8_t> fast(static_cast<size_t>(width) * step), plain(fast.size());
        LevelsToBytes(levels.data(), width, fast.data(), step);
        LevelsToBytesPlain(levels.data(), width, plain.data(), step);
        ASSERT_EQ(fast, plain) << step;
        // Only the first byte of each pixel is tied to PackLevel of the first level in its group;
        // the whole output was already matched against the plain form.
        for (int x = 0; x < width; ++x) ASSERT_EQ(fast[x * step], PackLevel(levels[4 * x])) << levels[4 * x];
    }
}

// The cases include one-pixel destinations from 3000 columns, one axis shrinking by one while the
// other grows (these go to the expander), and near-equal sizes. Each color source is tried at 24
// and 32 bits, and each gray one at 24 bits gray.
TEST_P(ScalerDifferential, LargeAndExtremeSizes) {
    std::mt19937 random(7);
    struct Case { int sw, sh, dw, dh; } cases[] = {
        {3000, 2, 1, 1}, {2, 3000, 1, 2999}, {1, 1, 2500, 3}, {2999, 7, 3001, 5},
        {1200, 900, 317, 211}, {640, 480, 1919, 1441}, {21, 21, 19, 19}, {1000, 3, 1000, 2},
        {3, 1000, 2, 1000}, {4096, 2, 4095, 3}, {1202, 803, 601, 401}, {6000, 9, 2220, 3},
        {7, 1024, 3, 4}, {7, 1027, 3, 4},
    };
    for (const Case& c : cases) {
        DibPtr color = RandomSource(SourceKind::kColor24, c.sw, c.sh, random);
        DibPtr gray = RandomSource(SourceKind::kGray8, c.sw, c.sh, random);
        ExpectSameAsReference(*color, c.dw, c.dh, 24, false, "large color");
        ExpectSameAsReference(*color, c.dw, c.dh, 32, false, "large color");
        ExpectSameAsReference(*gray, c.dw, c.dh, 24, true, "large gray");
    }
}

// Heights stay at 2 to 4 so that sources up to 100000 columns wide stay small in memory; 2 *
// kStripColumns + 1 puts a single column past two whole strips.
TEST_P(ScalerDifferential, PicturesWiderThanAStrip) {
    // Several strips of columns, strips of fewer destination columns than
    // the cap, single destination columns that cover more source columns
    // than a strip holds, halving in strips, and the edges between strips
    // at every scale.
    std::mt19937 random(13);
    // The single forced case shrinks only the width, the reducer's first-stage role in a mixed
    // resize.
    struct Case { int sw, sh, dw, dh; bool forceReduce; } cases[] = {
        {40000, 3, 10001, 2, false}, {100000, 2, 3, 1, false}, {70001, 3, 2, 2, false},
        {50000, 3, 1, 1, false},     {40000, 4, 20000, 3, false}, {100000, 3, 5, 3, true},
        {33000, 2, 16385, 2, false}, {16385, 3, 16384, 2, false}, {20000, 2, 40000, 3, false},
        {100000, 2, 7, 5, false},    {40000, 3, 40000, 3, false}, {16383, 2, 33000, 4, false},
        {2 * kStripColumns + 1, 3, 2, 2, false}, {40000, 4, 20000, 2, false},
    };
    const SourceKind kinds[] = {SourceKind::kColor24, SourceKind::kGray8,  SourceKind::kMono,
                                SourceKind::kRgb32,   SourceKind::kRgb555, SourceKind::kTopDown24};
    for (const Case& c : cases) {
        for (SourceKind kind : kinds) {
            DibPtr source = RandomSource(kind, c.sw, c.sh, random);
            const bool gray = kind == SourceKind::kGray8;
            for (int depth : {16, 24, 32}) {
                ExpectSameAsReference(*source, c.dw, c.dh, depth, gray,
                                      "wide, kind " + std::to_string(static_cast<int>(kind)), c.forceReduce);
            }
        }
    }
}

// Every case forces the reducer, even where an axis keeps its size, as in 1200x801 to 600x801.
TEST_P(ScalerDifferential, ReductionsByPowersOfTwoAndAlongOneAxis) {
    // Halving, quartering and scales of 1 make every weight the same power
    // of two; the neighbours of those sizes do not.
    std::mt19937 random(11);
    // Here 2x2 to 1x1 is the smallest halving, and 4096x3 to 1x3 collapses each whole row into one
    // column while keeping every row.
    struct Case { int sw, sh, dw, dh; } cases[] = {
        {1200, 800, 600, 400}, {1200, 800, 300, 200}, {1203, 801, 601, 400}, {64, 64, 16, 32},
        {6, 5, 3, 5}, {1200, 801, 600, 801}, {1199, 800, 1199, 400}, {1199, 800, 1199, 399},
        {1200, 800, 500, 800}, {2, 2, 1, 1}, {4096, 3, 1, 3},
    };
    for (const Case& c : cases) {
        for (SourceKind kind : {SourceKind::kColor24, SourceKind::kRgb32, SourceKind::kGray8}) {
            DibPtr source = RandomSource(kind, c.sw, c.sh, random);
            const bool gray = kind == SourceKind::kGray8;
            for (int depth : {16, 24, 32}) {
                ExpectSameAsReference(*source, c.dw, c.dh, depth, gray, "power of two", true);
            }
        }
    }
}

}  // namespace
