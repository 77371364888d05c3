/*
 * Checks the scalers against hand-worked numbers and fixed properties. Each test builds a source
 * with GrayRows or MakePicture, scales it into a CreateTargetBitmap destination with ReduceBitmap
 * or ExpandBitmap, and reads pixels back with GetDibPixel. CheckWorked runs a WorkedCase through
 * the scaler it is given and expects the same value list at bit positions 0, 8 and 16. The other
 * tests pin RgbDouble's packing and rounding, the constancy of uniform colors, identity copies,
 * gray results, 16-bit narrowing and palette sources.
 */
#include <gtest/gtest.h>

#include <random>

#include "raster/rgb_double.h"
#include "raster/scale.h"
#include "tests/support.h"

namespace {

// A picture of gray values given row by row (source values of one channel).
DibPtr GrayRows(int width, int height, const std::vector<int>& values) {
    // values.at throws on a list shorter than width * height, so a miscounted WorkedCase fails at
    // once instead of reading past the vector.
    return MakePicture(width, height, false, [&](int x, int y) {
        const uint32_t v = values.at(static_cast<size_t>(y) * width + x);
        return MakeColor(v, v, v);
    });
}

// Values are read with x varying fastest, the order GrayRows reads its list, so an expected list
// compares directly.
std::vector<int> ChannelOf(const DibBitmap& b, int shift) {
    std::vector<int> values;
    for (int y = 0; y < static_cast<int>(b.layout.rows); ++y)
        for (int x = 0; x < b.header.biWidth; ++x)
            values.push_back(static_cast<int>((GetDibPixel(b, x, y) >> shift) & 0xFF));
    return values;
}

struct WorkedCase {
    const char* name;
    int sw, sh;
    std::vector<int> source;
    int dw, dh;
    std::vector<int> expected;
};

// Destinations are always 24-bit color, so the checks see full 8-bit results. The scaler is passed
// in because the cases do not follow the size rule: halving 10 to 5 is run through ExpandBitmap.
void CheckWorked(const WorkedCase& c, bool (*scaler)(DibBitmap&, const DibBitmap&)) {
    DibPtr source = GrayRows(c.sw, c.sh, c.source);
    DibPtr destination = CreateTargetBitmap(c.dw, c.dh, 24, false);
    ASSERT_TRUE(scaler(*destination, *source)) << c.name;
    for (int shift : {0, 8, 16}) EXPECT_EQ(ChannelOf(*destination, shift), c.expected) << c.name;
}

TEST(RgbDouble, LevelsAndPacking) {
    // Exact equality fixes this particular double, not just any value close to 1/255.
    EXPECT_EQ(kLevelScale, 0.00392156862745098);
    // Each c gives the three channels different values, so a mixed-up channel order would fail the
    // round trip.
    for (uint32_t c = 0; c < 256; ++c) {
        const ColorRef color = MakeColor(c, 255 - c, c / 2);
        EXPECT_EQ(RgbDouble(color).Pack(), color) << c;
    }
    // The multiplication by k, not a division by 255, decides this rounding:
    // (0 + 33) / 2 packs to 16, not 17.
    RgbDouble half(MakeColor(33, 35, 1));
    half.Scale(0.5);
    EXPECT_EQ(half.Pack(), MakeColor(16, 18, 1));

    // Pack clamps out-of-range levels: -0.5 gives 0 and 1.5 gives 255, while 0.9999 of full scale,
    // about 254.97, packs to 255.
    RgbDouble outOfRange;
    outOfRange.red = -0.5;
    outOfRange.green = 1.5;
    outOfRange.blue = 0.9999;
    EXPECT_EQ(outOfRange.Pack(), MakeColor(0, 255, 255));

    RgbDouble sum(MakeColor(10, 20, 30));
    sum.Add(RgbDouble(MakeColor(1, 2, 3)));
    EXPECT_EQ(sum.Pack(), MakeColor(11, 22, 33));
}

TEST(ReduceBitmap, WorkedNumbers) {
    // In 3 to 2 each destination pixel covers 1.5 source pixels: (0 x 1 + 90 x 0.5) / 1.5 = 30 and
    // (90 x 0.5 + 255) / 1.5 = 200. The two-to-one cases sit on halves: 0.5 packs to 1 and 17.5 to
    // 18, but 16.5 packs to 16.
    const WorkedCase cases[] = {
        {"3 to 2", 3, 1, {0, 90, 255}, 2, 1, {30, 200}},
        {"5 to 2", 5, 1, {0, 10, 20, 30, 40}, 2, 1, {8, 32}},
        {"0,1 to 1", 2, 1, {0, 1}, 1, 1, {1}},
        {"0,35 to 1", 2, 1, {0, 35}, 1, 1, {18}},
        {"0,33 to 1", 2, 1, {0, 33}, 1, 1, {16}},
        {"column 3 to 2", 1, 3, {0, 90, 255}, 1, 2, {30, 200}},
        {"whole mean", 3, 2, {0, 30, 60, 90, 120, 150}, 1, 1, {75}},
        {"exact factor 2", 4, 2, {0, 10, 100, 200, 40, 50, 0, 0}, 2, 1, {25, 75}},
        // The first pixel gives 158 when each level is multiplied by wx x wy
        // instead of by wx and then by wy.
        {"order of the products", 5, 4,
         {194, 155, 40, 161, 54, 40, 197, 216, 133, 237, 152, 49, 118, 232, 247, 83, 55, 194, 253, 108},
         4, 3, {157, 133, 126, 111, 101, 141, 176, 230, 91, 102, 219, 164}},
    };
    for (const WorkedCase& c : cases) CheckWorked(c, ReduceBitmap);
}

TEST(ExpandBitmap, WorkedNumbers) {
    // Enlarging is not an even ramp: 2 to 8 keeps 0 and 200 at both ends, while 2 to 3 meets the
    // midpoint 25. The exact reductions give plain means, (0 + 254) / 2 = 127 for the last pair
    // and the middle of each three for 9 to 3.
    const WorkedCase cases[] = {
        {"4 to 8", 4, 1, {0, 50, 100, 150}, 8, 1, {0, 7, 43, 57, 93, 107, 143, 150}},
        {"2 to 8", 2, 1, {0, 200}, 8, 1, {0, 0, 8, 62, 138, 192, 200, 200}},
        {"2 to 3", 2, 1, {0, 50}, 3, 1, {0, 25, 50}},
        {"column 2 to 8", 1, 2, {0, 200}, 1, 8, {0, 0, 8, 62, 138, 192, 200, 200}},
        {"2x2 to 4x4", 2, 2, {0, 100, 200, 40}, 4, 4,
         {0, 15, 85, 100, 29, 38, 82, 91, 171, 153, 67, 49, 200, 177, 63, 40}},
        {"halving 10 to 5", 10, 1, {0, 10, 20, 40, 60, 90, 100, 100, 0, 254}, 5, 1,
         {5, 30, 75, 100, 127}},
        {"a third, 9 to 3", 9, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 1, {2, 5, 8}},
        {"1x1 to 3x2", 1, 1, {77}, 3, 2, {77, 77, 77, 77, 77, 77}},
        // Blending the columns first and the rows second gives other values
        // here; the rows are blended first.
        {"order of the blends", 2, 2, {215, 244, 95, 52}, 5, 7,
         {215, 216, 229, 243, 244, 215, 216, 229, 243, 244, 202, 202, 212, 223, 223,
          155, 155, 151, 148, 148, 108, 107, 91, 74, 73, 95, 94, 74, 53, 52, 95, 94, 74, 53, 52}},
    };
    for (const WorkedCase& c : cases) CheckWorked(c, ExpandBitmap);
}

TEST(ExpandBitmap, DoublingAlternatesTheQuarterWeights) {
    // Edge pixels repeat; inner ones take 0.8535533905932737 / 0.14644660940672627.
    DibPtr source = GrayRows(3, 1, {0, 255, 0});
    DibPtr destination = CreateTargetBitmap(6, 1, 24, false);
    ASSERT_TRUE(ExpandBitmap(*destination, *source));
    // 255 x 0.146... = 37.3 and 255 x 0.853... = 217.7.
    EXPECT_EQ(ChannelOf(*destination, 0), (std::vector<int>{0, 37, 218, 218, 37, 0}));
}

// Every pair of the seven sizes is tried, identical ones included. The comparison is exact, so
// weights that sum to slightly more or less than one would change a byte.
TEST(Scalers, KeepAUniformColorForAnySizes) {
    const ColorRef color = MakeColor(37, 201, 128);
    const std::pair<int, int> sizes[] = {{21, 19}, {19, 21}, {7, 3}, {3, 7}, {1, 1}, {1, 13}, {64, 5}};
    for (auto [sw, sh] : sizes) {
        DibPtr source = MakePicture(sw, sh, false, [&](int, int) { return color; });
        for (auto [dw, dh] : sizes) {
            DibPtr destination = CreateTargetBitmap(dw, dh, 32, false);
            // Shrinking one axis while keeping or growing the other goes to ExpandBitmap.
            auto scaler = (dw < sw && dh < sh) ? ReduceBitmap : ExpandBitmap;
            ASSERT_TRUE(scaler(*destination, *source));
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    ASSERT_EQ(GetDibPixel(*destination, x, y), color)
                        << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << x << "," << y;
        }
    }
}

TEST(ReduceBitmap, TheSliverPastTheLastRowReadsTheLastRow) {
    // 21 rows to 19: the last span ends a hair past row 21 and takes one more
    // cell, clamped to row 20. Rows 0-19 are 0 and row 20 is 255, so the last
    // destination row averages rows 19.89... to 21: 255 x (1 / 1.105...).
    DibPtr source = MakePicture(1, 21, false, [](int, int y) {
        return y == 20 ? MakeColor(255, 255, 255) : 0u;
    });
    DibPtr destination = CreateTargetBitmap(1, 19, 24, false);
    ASSERT_TRUE(ReduceBitmap(*destination, *source));
    // 255 / 1.105 is about 230.7, which packs to 231; rows 0 to 16 must stay exactly 0.
    EXPECT_EQ(GetDibPixel(*destination, 0, 18) & 0xFF, 231u);
    for (int y = 0; y < 17; ++y) EXPECT_EQ(GetDibPixel(*destination, 0, y), 0u) << y;
}

// Equal sizes go to ExpandBitmap, which must then copy each pixel exactly.
TEST(Scalers, IdentityAndOneWideSources) {
    std::mt19937 random(7);
    DibPtr picture = MakePicture(13, 9, false, [&](int, int) { return random() & 0xFFFFFF; });
    DibPtr copy = CreateTargetBitmap(13, 9, 24, false);
    ASSERT_TRUE(ExpandBitmap(*copy, *picture));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(GetDibPixel(*copy, x, y), GetDibPixel(*picture, x, y));

    // A source one pixel wide is never blended across: every column is alike.
    DibPtr column = MakePicture(1, 5, false, [&](int, int) { return random() & 0xFFFFFF; });
    DibPtr wide = CreateTargetBitmap(7, 11, 24, false);
    ASSERT_TRUE(ExpandBitmap(*wide, *column));
    for (int y = 0; y < 11; ++y)
        for (int x = 1; x < 7; ++x) ASSERT_EQ(GetDibPixel(*wide, x, y), GetDibPixel(*wide, 0, y));
}

TEST(Scalers, GraySourcesStayExactlyGray) {
    // Equal levels give equal sums, so the gray destination stores each
    // computed value unchanged: the same values as a 24-bit destination.
    std::mt19937 random(11);
    std::vector<int> values(15 * 11);
    for (int& v : values) v = static_cast<int>(random() % 256);
    DibPtr source = GrayRows(15, 11, values);
    // These cover reducing, enlarging, and a mixed case that keeps the width and so goes to
    // ExpandBitmap.
    for (auto [dw, dh] : {std::pair{4, 3}, {40, 30}, {15, 5}}) {
        DibPtr gray = CreateTargetBitmap(dw, dh, 24, true);
        DibPtr color = CreateTargetBitmap(dw, dh, 24, false);
        auto scaler = (dw < 15 && dh < 11) ? ReduceBitmap : ExpandBitmap;
        ASSERT_TRUE(scaler(*gray, *source));
        ASSERT_TRUE(scaler(*color, *source));
        // Matching positions 0 and 16 of the color result against the gray one also shows that the
        // color result is itself gray.
        EXPECT_EQ(ChannelOf(*gray, 0), ChannelOf(*color, 0));
        EXPECT_EQ(ChannelOf(*gray, 0), ChannelOf(*color, 16));
    }
}

TEST(Scalers, SixteenBitDestinationKeepsFiveBitsOfTheResult) {
    DibPtr source = GrayRows(4, 1, {0, 50, 100, 150});
    DibPtr full = CreateTargetBitmap(8, 1, 24, false);
    DibPtr narrow = CreateTargetBitmap(8, 1, 16, false);
    ASSERT_TRUE(ExpandBitmap(*full, *source));
    ASSERT_TRUE(ExpandBitmap(*narrow, *source));
    for (int x = 0; x < 8; ++x) {
        const uint32_t v = GetDibPixel(*full, x, 0) & 0xFF;
        // The 24-bit result is narrowed to five bits and widened back, so the 16-bit destination
        // must hold exactly that round trip of the same computed value.
        const uint32_t expected = WidenChannel(NarrowChannelTo5(v), 5);
        EXPECT_EQ(GetDibPixel(*narrow, x, 0), MakeColor(expected, expected, expected)) << x;
    }
}

TEST(Scalers, ReadEveryKindOfSource) {
    // A 4-bit source is scaled through its colors, like any other.
    std::vector<RgbQuad> table(16);
    for (int i = 0; i < 16; ++i) table[i] = RgbQuad{uint8_t(16 * i), 0, uint8_t(255 - 16 * i), 0};
    DibPtr indexed = MakeBitmap(2, 1, 4, 0, table);
    // 0x0F holds indices 0 and 15. Their table entries {0, 0, 255} and {240, 0, 15} average field
    // by field to 120, 0 and 135, and MakeColor takes those values in the reverse order.
    indexed->bits[0] = 0x0F;
    DibPtr destination = CreateTargetBitmap(1, 1, 24, false);
    ASSERT_TRUE(ExpandBitmap(*destination, *indexed));  // 2 to 1: the mean of both
    EXPECT_EQ(GetDibPixel(*destination, 0, 0), MakeColor(135, 0, 120));
}

}  // namespace
