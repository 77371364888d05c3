/*
 * Tests the DIB raster layer: how a bitmap header turns into a layout, which target bitmaps and
 * DIB sections can be created, how pixels are read from and written to each encoding, and how
 * 8-bit channels are narrowed to and widened from 5 bits. Each test builds a header with
 * InfoHeader or a bitmap with MakeBitmap, then checks the results of ComputeDibLayout, ColorCount,
 * CreateTargetBitmap, CreateDibSection, GetDibPixel and SetDibPixel. Colors are compared through
 * MakeColor(red, green, blue), which packs red in the low byte, while RgbQuad and the pixel bytes
 * keep blue first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "raster/dib.h"
#include "tests/support.h"

namespace {

// Entry i holds i in all three channels with reserved zero: the identity palette that IsGrayBitmap
// accepts.
std::vector<RgbQuad> GrayRamp() {
    std::vector<RgbQuad> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return ramp;
}

TEST(DibLayout, StrideAndSizeFollowTheHeader) {
    // The row stride is width times bits, rounded up to whole 32-bit words; the size is stride
    // times the absolute height. For example, 1 bit at width 33 gives 33 bits, so 2 words and 8
    // bytes, and 16 bytes over 2 rows; 4 bits at width 3 with height -7 gives 4 bytes over 7 rows,
    // so 28.
    struct Case { int bits, width, height; uint32_t stride, size; } cases[] = {
        {24, 1, 1, 4, 4}, {1, 33, 2, 8, 16}, {8, 5, 3, 8, 24}, {16, 3, 2, 8, 16},
        {24, 3, 2, 12, 24}, {32, 5, 4, 20, 80}, {4, 3, -7, 4, 28},
    };
    for (const Case& c : cases) {
        DibLayout layout;
        ASSERT_TRUE(ComputeDibLayout(InfoHeader(c.width, c.height, c.bits), layout)) << c.bits;
        EXPECT_EQ(layout.rowStride, c.stride) << c.bits << " bits, width " << c.width;
        EXPECT_EQ(layout.pixelDataSize, c.size) << c.bits << " bits, width " << c.width;
    }
    // Width 3 at 8 bits over 2 planes makes 48 bits per row, which rounds up to 8 bytes.
    BitmapInfoHeader twoPlanes = InfoHeader(3, 1, 8);
    twoPlanes.biPlanes = 2;  // bits per pixel is planes x bit count
    DibLayout layout;
    ASSERT_TRUE(ComputeDibLayout(twoPlanes, layout));
    EXPECT_EQ(layout.bitsPerPixel, 16u);
    EXPECT_EQ(layout.rowStride, 8u);
}

TEST(DibLayout, RefusesSizesNoHeaderCanDescribe) {
    // Case by case: 46341 rows of 46344 bytes go past 2^31; at 1 bit, 0x7FFFFFFF pixels need 2^26
    // words, so 2^28 bytes; 23170 x 4 x 23170 makes 2,147,395,600 bytes, just under 2^31.
    struct Case { int width, height, bits; bool ok; } cases[] = {
        {0, 10, 24, false}, {-3, 10, 24, false}, {10, 0, 24, false},
        {100000, 100000, 24, false},         // 30 GB of pixels
        {0x7FFFFFFF, 1, 32, false},          // stride alone beyond 2^31 - 1
        {46341, 46341, 8, false},            // stride fits, stride x rows does not
        {0x7FFFFFFF, 1, 1, true},            // 256 MiB stride
        {23170, 23170, 32, true},            // just below 2^31 bytes
    };
    for (const Case& c : cases) {
        DibLayout layout;
        EXPECT_EQ(ComputeDibLayout(InfoHeader(c.width, c.height, c.bits), layout), c.ok)
            << c.width << " x " << c.height << " x " << c.bits;
    }
    // This header is refused even though its width alone passed above at 1 bit, because the planes
    // are also multiplied in.
    BitmapInfoHeader wide = InfoHeader(0x7FFFFFFF, 1, 1);
    wide.biPlanes = 0xFFFF;
    wide.biBitCount = 0xFFFF;  // planes x bit count x width overflows 32 bits
    DibLayout layout;
    EXPECT_FALSE(ComputeDibLayout(wide, layout));
}

TEST(DibLayout, ColorCount) {
    // With both counts zero, 1, 4 and 8 bits default to 2^bits entries and deeper pixels to none.
    // Otherwise the larger of used and important wins: used 10 with important 20 gives 20. Nothing
    // is clamped here, so 0xFFFFFFFF comes back unchanged.
    struct Case { int bits; uint32_t used, important, count; } cases[] = {
        {1, 0, 0, 2}, {4, 0, 0, 16}, {8, 0, 0, 256}, {24, 0, 0, 0}, {32, 0, 0, 0},
        {8, 255, 0, 255}, {8, 0, 256, 256}, {8, 10, 20, 20}, {24, 2, 0, 2}, {16, 256, 0, 256},
        {8, 0xFFFFFFFF, 1, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorCount(InfoHeader(1, 1, c.bits, c.used, c.important)), c.count)
            << c.bits << " bits, used " << c.used << ", important " << c.important;
    }
}

TEST(CreateTargetBitmap, RefusesBadArguments) {
    // Refused: zero or negative sizes, gray at depth 8, depths 15 and 0, and sizes whose pixel
    // data cannot be described.
    struct Case { int width, height, depth; bool gray; } cases[] = {
        {0, 10, 24, false}, {10, 0, 24, false}, {-3, 10, 24, false}, {10, 10, 8, true},
        {10, 10, 15, false}, {10, 10, 0, false}, {100000, 100000, 24, false},
        {10000000, 10000000, 32, false}, {2147483647, 2147483647, 16, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateTargetBitmap(c.width, c.height, c.depth, c.gray), nullptr)
            << c.width << " x " << c.height << " depth " << c.depth;
    }
}

TEST(CreateTargetBitmap, GrayIsEightBitsWithTheIdentityRamp) {
    // Asked for gray at depth 16, it still yields an 8-bit header with biClrUsed left at 0 and the
    // identity ramp as its table.
    DibPtr gray = CreateTargetBitmap(10, 10, 16, true);
    ASSERT_NE(gray, nullptr);
    const BitmapInfoHeader& h = gray->header;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 10);
    EXPECT_EQ(h.biHeight, 10);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(gray->table[200].rgbRed, 200);
    EXPECT_EQ(gray->table[200].rgbGreen, 200);
    EXPECT_EQ(gray->table[200].rgbBlue, 200);
    EXPECT_EQ(gray->table[200].rgbReserved, 0);
    EXPECT_TRUE(IsGrayBitmap(*gray));
}

TEST(CreateTargetBitmap, ColorDepths) {
    // At width 3, 16 bits need 6 bytes, padded to 8; 24 and 32 bits both need 12.
    struct Case { int depth; uint32_t stride; } cases[] = {{16, 8}, {24, 12}, {32, 12}};
    for (const Case& c : cases) {
        DibPtr b = CreateTargetBitmap(3, 2, c.depth, false);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->header.biBitCount, c.depth);
        EXPECT_EQ(b->layout.rowStride, c.stride);
        EXPECT_EQ(b->layout.pixelDataSize, 2 * c.stride);
        EXPECT_EQ(b->layout.colorCount, 0u);
        EXPECT_FALSE(IsGrayBitmap(*b));
    }
}

TEST(GetBitmapSize, ReportsTheAbsoluteHeight) {
    // A negative height marks a top-down bitmap; the reported height is always positive.
    DibPtr topDown = CreateDibSection(InfoHeader(7, -20, 24), nullptr, nullptr);
    ASSERT_NE(topDown, nullptr);
    int width = 0, height = 0;
    ASSERT_TRUE(GetBitmapSize(*topDown, width, height));
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 20);
}

// Only the reserved byte may differ from the ramp. One wrong entry, a 255-entry table, a 4-bit
// depth or a non-indexed depth each fail.
TEST(IsGrayBitmap, OnlyTheFullIdentityRampAtEightBits) {
    std::vector<RgbQuad> ramp = GrayRamp();
    std::vector<RgbQuad> reservedSet = ramp;
    for (RgbQuad& q : reservedSet) q.rgbReserved = 0xFF;
    std::vector<RgbQuad> oneOff = ramp;
    oneOff[77].rgbRed = 78;
    std::vector<RgbQuad> short255(ramp.begin(), ramp.begin() + 255);
    std::vector<RgbQuad> gray16(16);
    for (int i = 0; i < 16; ++i) gray16[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};

    EXPECT_TRUE(IsGrayBitmap(*MakeBitmap(2, 2, 8, 0, ramp)));
    EXPECT_TRUE(IsGrayBitmap(*MakeBitmap(2, 2, 8, 0, reservedSet)));
    EXPECT_FALSE(IsGrayBitmap(*MakeBitmap(2, 2, 8, 0, oneOff)));
    EXPECT_FALSE(IsGrayBitmap(*MakeBitmap(2, 2, 8, 0, short255)));
    EXPECT_FALSE(IsGrayBitmap(*MakeBitmap(2, 2, 4, 0, gray16)));
    EXPECT_FALSE(IsGrayBitmap(*MakeBitmap(2, 2, 24, 0, ramp)));
    EXPECT_FALSE(IsGrayBitmap(*MakeBitmap(2, 2, 16)));
    EXPECT_FALSE(IsGrayBitmap(*MakeBitmap(2, 2, 32)));

    // Built through CreateDibSection with the ramp passed as the table instead of MakeBitmap, and
    // biClrImportant set to 256.
    BitmapInfoHeader important = InfoHeader(2, 2, 8, 0, 256);
    DibPtr viaImportant = CreateDibSection(important, nullptr, ramp.data());
    ASSERT_NE(viaImportant, nullptr);
    EXPECT_TRUE(IsGrayBitmap(*viaImportant));
}

TEST(CreateDibSection, AcceptsOnlyKnownEncodings) {
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    std::vector<RgbQuad> big(300);
    // Compression 0 is taken at 1, 4, 8, 16, 24 and 32 bits; compression 3 with masks only at 16
    // and 32; compressions 1 and 2 and depths 2 and 64 are refused.
    struct Case { int bits; uint32_t compression; bool ok; } cases[] = {
        {1, 0, true}, {2, 0, false}, {4, 0, true}, {8, 0, true}, {16, 0, true}, {24, 0, true},
        {32, 0, true}, {64, 0, false}, {16, 3, true}, {32, 3, true}, {8, 3, false},
        {24, 3, false}, {1, 3, false}, {24, 1, false}, {8, 2, false},
    };
    for (const Case& c : cases) {
        BitmapInfoHeader h = InfoHeader(4, 4, c.bits);
        h.biCompression = c.compression;
        EXPECT_EQ(CreateDibSection(h, masks, big.data()) != nullptr, c.ok)
            << c.bits << " bits, compression " << c.compression;
    }
    // 257 used colors are more than an 8-bit index can reach, so the bitmap is refused even though
    // the table passed in holds 300 entries.
    EXPECT_EQ(CreateDibSection(InfoHeader(4, 4, 8, 257), nullptr, big.data()), nullptr);
}

TEST(DibPixels, ReadsEveryEncoding) {
    // 1 bit: leftmost pixel in the most significant bit.
    DibPtr mono = MakeBitmap(10, 1, 1, 0, {{0, 0, 0, 0}, {30, 20, 10, 0}});
    mono->bits[0] = 0x40;  // pixel 1 set
    mono->bits[1] = 0x40;  // pixel 9 set
    EXPECT_EQ(GetDibPixel(*mono, 0, 0), 0u);
    EXPECT_EQ(GetDibPixel(*mono, 1, 0), MakeColor(10, 20, 30));
    EXPECT_EQ(GetDibPixel(*mono, 8, 0), 0u);
    EXPECT_EQ(GetDibPixel(*mono, 9, 0), MakeColor(10, 20, 30));

    std::vector<RgbQuad> table(16);
    for (int i = 0; i < 16; ++i) table[i] = RgbQuad{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0};
    DibPtr nibbles = MakeBitmap(3, 1, 4, 0, table);
    // Pixel 0 is the high nibble 7, so red 21, green 14, blue 7; pixel 1 is 0xA and pixel 2 is the
    // 5 in the next byte.
    nibbles->bits[0] = 0x7A;
    nibbles->bits[1] = 0x50;
    EXPECT_EQ(GetDibPixel(*nibbles, 0, 0), MakeColor(21, 14, 7));
    EXPECT_EQ(GetDibPixel(*nibbles, 1, 0), MakeColor(30, 20, 10));
    EXPECT_EQ(GetDibPixel(*nibbles, 2, 0), MakeColor(15, 10, 5));

    std::vector<RgbQuad> table8(256);
    table8[7] = RgbQuad{0x11, 0x22, 0x33, 0x44};
    DibPtr indexed = MakeBitmap(2, 1, 8, 0, table8);
    indexed->bits[1] = 7;
    // The table entry's reserved byte 0x44 is dropped from the color.
    EXPECT_EQ(GetDibPixel(*indexed, 1, 0), 0x00112233u);

    DibPtr rgb555 = MakeBitmap(4, 1, 16);
    // Without masks, 16 bits are read as 5-5-5: 0x7C00 is full red, and 0x0001 is blue 1, which
    // widens to 8.
    const uint8_t words555[] = {0xFF, 0x7F, 0x00, 0x7C, 0x01, 0x00, 0xFF, 0xFF};
    std::memcpy(rgb555->bits.get(), words555, sizeof words555);
    EXPECT_EQ(GetDibPixel(*rgb555, 0, 0), MakeColor(255, 255, 255));
    EXPECT_EQ(GetDibPixel(*rgb555, 1, 0), MakeColor(255, 0, 0));
    EXPECT_EQ(GetDibPixel(*rgb555, 2, 0), MakeColor(0, 0, 8));
    EXPECT_EQ(GetDibPixel(*rgb555, 3, 0), MakeColor(255, 255, 255)) << "bit 15 is ignored";

    const uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
    DibPtr rgb565 = MakeBitmap(3, 1, 16, 3, {}, masks565);
    // Green 0x0020 is 1 out of the 6-bit maximum 63 and reads as 4.
    const uint8_t words565[] = {0x00, 0xF8, 0xE0, 0x07, 0x20, 0x00};
    std::memcpy(rgb565->bits.get(), words565, sizeof words565);
    EXPECT_EQ(GetDibPixel(*rgb565, 0, 0), MakeColor(255, 0, 0));
    EXPECT_EQ(GetDibPixel(*rgb565, 1, 0), MakeColor(0, 255, 0));
    EXPECT_EQ(GetDibPixel(*rgb565, 2, 0), MakeColor(0, 4, 0));

    DibPtr rgb24 = MakeBitmap(1, 1, 24);
    rgb24->bits[0] = 0x10;
    rgb24->bits[1] = 0x20;
    rgb24->bits[2] = 0x30;
    EXPECT_EQ(GetDibPixel(*rgb24, 0, 0), MakeColor(0x30, 0x20, 0x10));

    DibPtr rgb32 = MakeBitmap(1, 1, 32);
    const uint8_t bgrx[] = {0x10, 0x20, 0x30, 0x99};
    std::memcpy(rgb32->bits.get(), bgrx, 4);
    EXPECT_EQ(GetDibPixel(*rgb32, 0, 0), MakeColor(0x30, 0x20, 0x10));

    const uint32_t masksXbgr[3] = {0x000000FF, 0x0000FF00, 0x00FF0000};
    DibPtr xbgr = MakeBitmap(1, 1, 32, 3, {}, masksXbgr);
    std::memcpy(xbgr->bits.get(), bgrx, 4);
    // With these masks, the first byte in memory is red instead of blue.
    EXPECT_EQ(GetDibPixel(*xbgr, 0, 0), MakeColor(0x10, 0x20, 0x30));

    const uint32_t wide[3] = {0xFFC00000, 0x003FF800, 0x000007FF};  // 10, 11, 11 bits
    DibPtr wide32 = MakeBitmap(1, 1, 32, 3, {}, wide);
    const uint8_t word[] = {0xFF, 0x07, 0x00, 0x80};  // blue all ones, red top bit
    std::memcpy(wide32->bits.get(), word, 4);
    // The 10-bit red value 0x200 is cut to its top 8 bits, 0x80; the 11 blue ones give 0xFF.
    EXPECT_EQ(GetDibPixel(*wide32, 0, 0), MakeColor(0x80, 0, 0xFF));
}

TEST(DibPixels, RowOrderAndOutside) {
    // DibRow counts memory rows. A bottom-up bitmap keeps picture row 0 last in memory and a
    // top-down one keeps it first, so the same bytes read back in reverse. The value 1 lands in
    // the blue byte.
    DibPtr bottomUp = MakeBitmap(2, 3, 24);
    DibPtr topDown = CreateDibSection(InfoHeader(2, -3, 24), nullptr, nullptr);
    for (DibBitmap* b : {bottomUp.get(), topDown.get()}) {
        DibRow(*b, 0)[0] = 1;  // first memory row
        DibRow(*b, 2)[0] = 2;  // last memory row
    }
    EXPECT_EQ(GetDibPixel(*bottomUp, 0, 0), MakeColor(0, 0, 2));
    EXPECT_EQ(GetDibPixel(*bottomUp, 0, 2), MakeColor(0, 0, 1));
    EXPECT_EQ(GetDibPixel(*topDown, 0, 0), MakeColor(0, 0, 1));
    EXPECT_EQ(GetDibPixel(*topDown, 0, 2), MakeColor(0, 0, 2));
    // Any coordinate at or beyond the width or height, or below zero, reads as kOutsideColor.
    for (DibBitmap* b : {bottomUp.get(), topDown.get()}) {
        EXPECT_EQ(GetDibPixel(*b, 2, 0), kOutsideColor);
        EXPECT_EQ(GetDibPixel(*b, 0, 3), kOutsideColor);
        EXPECT_EQ(GetDibPixel(*b, -1, 0), kOutsideColor);
        EXPECT_EQ(GetDibPixel(*b, 0, -1), kOutsideColor);
    }
}

TEST(DibPixels, WritesTheDestinationKinds) {
    DibPtr rgb24 = CreateTargetBitmap(2, 2, 24, false);
    SetDibPixel(*rgb24, 1, 0, MakeColor(0x30, 0x20, 0x10));
    const uint8_t* top = DibRow(*rgb24, 1);  // picture row 0 is the last memory row
    EXPECT_EQ(top[3], 0x10);
    EXPECT_EQ(top[4], 0x20);
    EXPECT_EQ(top[5], 0x30);

    DibPtr rgb32 = CreateTargetBitmap(1, 1, 32, false);
    // The reserved byte is cleared by the write, so the word holds only blue, green and red.
    rgb32->bits[3] = 0x55;
    SetDibPixel(*rgb32, 0, 0, MakeColor(1, 2, 3));
    EXPECT_EQ(Get32(Bytes(rgb32->bits.get(), rgb32->bits.get() + 4), 0), 0x00010203u);

    DibPtr gray = CreateTargetBitmap(4, 1, 24, true);
    SetDibPixel(*gray, 0, 0, MakeColor(0, 0, 0));
    SetDibPixel(*gray, 1, 0, MakeColor(200, 200, 200));
    SetDibPixel(*gray, 2, 0, MakeColor(255, 255, 255));
    // Gray targets store the index of the nearest ramp entry; depth 24 here is also turned into 8
    // bits.
    SetDibPixel(*gray, 3, 0, MakeColor(10, 11, 11));  // nearest ramp entry: 11
    EXPECT_EQ(gray->bits[0], 0);
    EXPECT_EQ(gray->bits[1], 200);
    EXPECT_EQ(gray->bits[2], 255);
    EXPECT_EQ(gray->bits[3], 11);

    DibPtr rgb16 = CreateTargetBitmap(1, 1, 16, false);
    // 255, 0 and 132 each survive the trip through 5-bit storage unchanged, so the read gives back
    // the written color.
    SetDibPixel(*rgb16, 0, 0, MakeColor(255, 0, 132));
    EXPECT_EQ(GetDibPixel(*rgb16, 0, 0), MakeColor(255, 0, 132));

    // Writes outside change nothing.
    DibPtr probe = CreateTargetBitmap(3, 2, 24, false);
    // Positions one past the width and height and at -1 are written, and the check below finds the
    // buffer still all zero.
    for (auto [x, y] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}}) {
        SetDibPixel(*probe, x, y, MakeColor(255, 255, 255));
    }
    for (uint32_t i = 0; i < probe->layout.pixelDataSize; ++i) EXPECT_EQ(probe->bits[i], 0) << i;
}

TEST(DibPixels, FiveBitChannelsAreTheNearestRepresentable) {
    // Widening a 5-bit code and narrowing it back gives the same code, and the ends map to 0 and
    // 255.
    for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(NarrowChannelTo5(WidenChannel(n, 5)), n);
    EXPECT_EQ(WidenChannel(0, 5), 0u);
    EXPECT_EQ(WidenChannel(31, 5), 255u);
    // For each 8-bit value, the stored code widens to a value at least as close as that of any
    // other code, so narrowing picks the nearest code and does not simply drop low bits.
    for (uint32_t c = 0; c < 256; ++c) {
        const int stored = static_cast<int>(WidenChannel(NarrowChannelTo5(c), 5));
        for (uint32_t n = 0; n < 32; ++n) {
            ASSERT_LE(std::abs(stored - int(c)), std::abs(int(WidenChannel(n, 5)) - int(c)))
                << "channel " << c;
        }
    }
}

}  // namespace
