/*
 * Checks the JPEG and PNG loaders and savers of the image file module against files written and
 * read directly with libjpeg and libpng. Loaders must produce bottom-up bitmaps with padded rows,
 * 8-bit gray for gray pictures and 24 bits otherwise, matching an independent decode pixel for
 * pixel. Savers must choose gray or color output from the caller's gray flag, and must produce the
 * same bytes whether a bitmap's rows are handed over directly or read pixel by pixel. Failed loads
 * must leave no bitmap, and failed saves must leave no file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imageio/image_file.h"
#include "tests/codec_fixtures.h"

namespace {

// Deterministic bytes that vary across and within runs of seven, so neighboring pixels differ.
std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i / 7) * 5) & 0xFF);
    return v;
}

// Checks that every pixel of the bitmap holds what libjpeg decodes directly:
// the top row in the last memory row, 24-bit pixels as blue, green, red.
void ExpectSameAsDirectDecode(const DibBitmap& bitmap, const std::string& path) {
    const DecodedJpeg direct = DecodeJpeg(path);
    ASSERT_EQ(bitmap.header.biWidth, direct.width);
    ASSERT_EQ(bitmap.header.biHeight, direct.height);
    for (int y = 0; y < direct.height; ++y) {
        // The bitmap is bottom-up, so JPEG row y lives in memory row height - 1 - y.
        const uint8_t* row = DibRow(bitmap, direct.height - 1 - y);
        for (int x = 0; x < direct.width; ++x) {
            const uint8_t* s = &direct.samples[(static_cast<size_t>(y) * direct.width + x) * direct.components];
            if (direct.components == 1) {
                // An exact comparison holds only because the loader decodes with the same libjpeg
                // defaults.
                ASSERT_EQ(row[x], s[0]) << x << "," << y;
            } else {
                ASSERT_EQ(row[3 * x + 0], s[2]) << x << "," << y;
                ASSERT_EQ(row[3 * x + 1], s[1]) << x << "," << y;
                ASSERT_EQ(row[3 * x + 2], s[0]) << x << "," << y;
            }
        }
    }
}

TEST(JpegFiles, LoadColorGrayProgressiveAndArithmetic) {
    TempDir dir;
    // stride is the row rounded up to 4 bytes: 3 pixels at 3 bytes give 9, rounded to 12; 17
    // pixels give 51, rounded to 52; 9 gray pixels give 12. The fields of JpegSpec are width,
    // height, components, samples, quality, progressive and arithmetic, so the last case is both
    // progressive and arithmetic.
    struct Case { const char* name; JpegSpec picture; int bits; bool gray; uint32_t stride; } cases[] = {
        {"color.jpg", {3, 2, 3, Pattern(18, 1), 100}, 24, false, 12},
        {"gray.jpeg", {5, 3, 1, Pattern(15, 2), 90}, 8, true, 8},
        {"progressive.JPG", {17, 9, 3, Pattern(17 * 9 * 3, 3), 80, true}, 24, false, 52},
        {"arithmetic.jpg", {16, 16, 3, Pattern(16 * 16 * 3, 4), 75, false, true}, 24, false, 48},
        {"gray-progressive.jpg", {9, 4, 1, Pattern(36, 5), 60, true, true}, 8, true, 12},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        WriteJpeg(path, c.picture);
        DibPtr bitmap;
        // Starts opposite to the expected answer, so the loader must set the flag itself.
        bool gray = !c.gray;
        ASSERT_TRUE(LoadImageFile(path.c_str(), bitmap, gray)) << c.name;
        EXPECT_EQ(bitmap->layout.bitsPerPixel, uint32_t(c.bits)) << c.name;
        EXPECT_EQ(bitmap->layout.rowStride, c.stride) << c.name;
        EXPECT_EQ(gray, c.gray) << c.name;
        EXPECT_EQ(IsGrayBitmap(*bitmap), c.gray) << c.name;
        ExpectSameAsDirectDecode(*bitmap, path);
    }
}

TEST(JpegFiles, ColorChannelsLandInBitmapOrder) {
    TempDir dir;
    JpegSpec picture{8, 8, 3, {}, 100};
    // Every pixel has red 200, green 100 and blue 50, and the bitmap must store them as blue,
    // green, red.
    for (int i = 0; i < 64; ++i) picture.samples.insert(picture.samples.end(), {200, 100, 50});
    WriteJpeg(dir / "c.jpg", picture);
    DibPtr bitmap;
    bool gray = false;
    ASSERT_TRUE(LoadJpegFile((dir / "c.jpg").c_str(), bitmap, gray));
    const uint8_t* p = DibRow(*bitmap, 0);
    EXPECT_NEAR(p[0], 50, 2);
    EXPECT_NEAR(p[1], 100, 2);
    EXPECT_NEAR(p[2], 200, 2);
}

TEST(JpegFiles, RefusedFilesLeaveNoBitmap) {
    TempDir dir;
    WriteJpeg(dir / "cmyk.jpg", JpegSpec{4, 4, 4, Pattern(64, 6)});
    WriteFileBytes(dir / "bmp.jpg", {'B', 'M', 1, 2, 3, 4, 5, 6});
    WriteFileBytes(dir / "empty.jpg", {});
    // A CMYK JPEG, a file with another format's signature, an empty file and a missing file are
    // each refused.
    for (const char* name : {"cmyk.jpg", "bmp.jpg", "empty.jpg", "missing.jpg"}) {
        DibPtr bitmap;
        bool gray = false;
        EXPECT_FALSE(LoadJpegFile((dir / name).c_str(), bitmap, gray)) << name;
        EXPECT_EQ(bitmap, nullptr) << name;
    }
}

TEST(JpegFiles, WriteColorOrGrayAtAnyQuality) {
    TempDir dir;
    DibPtr color = MakePicture(10, 7, false, [](int x, int y) { return MakeColor(40 + x * 12, y * 30, 170); });
    DibPtr gray = MakePicture(10, 7, true, [](int x, int y) { return MakeColor(x * 20 + y, x * 20 + y, x * 20 + y); });
    // The gray flag, not the bitmap, sets the output: a color bitmap saved as gray gives 1
    // component, and a gray bitmap saved as color gives 3.
    struct Case { const DibBitmap* bitmap; bool gray; int quality; int components; } cases[] = {
        {color.get(), false, 0, 3}, {color.get(), false, 100, 3}, {gray.get(), true, 75, 1},
        {color.get(), true, 100, 1}, {gray.get(), false, 50, 3},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "out.jpg";
        ASSERT_TRUE(SaveJpegFile(path.c_str(), *c.bitmap, c.gray, c.quality));
        const DecodedJpeg d = DecodeJpeg(path);
        EXPECT_EQ(d.width, 10);
        EXPECT_EQ(d.height, 7);
        EXPECT_EQ(d.components, c.components) << "quality " << c.quality;
        if (c.quality == 100 && c.components == 3) {
            // Chroma subsampling blurs color a little even at quality 100;
            // swapped red and blue would be off by up to 128.
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 10; ++x) {
                    const ColorRef expected = GetDibPixel(*c.bitmap, x, y);
                    const uint8_t* s = &d.samples[(y * 10 + x) * 3];
                    // The low byte of a ColorRef is red and bits 16 to 23 are blue, compared with
                    // decoded samples R at s[0] and B at s[2].
                    EXPECT_NEAR(s[0], expected & 0xFF, 16) << x << "," << y;
                    EXPECT_NEAR(s[2], (expected >> 16) & 0xFF, 16) << x << "," << y;
                }
        }
    }
    const std::string small = dir / "q0.jpg", large = dir / "q100.jpg";
    ASSERT_TRUE(SaveJpegFile(small.c_str(), *color, false, 0));
    ASSERT_TRUE(SaveJpegFile(large.c_str(), *color, false, 100));
    // Quality 0 must actually compress harder than quality 100.
    EXPECT_LT(ReadFileBytes(small).size(), ReadFileBytes(large).size());
}

// Samples of a PNG test picture and the 8-bit color each pixel must load as.
struct PngCase {
    int colorType, bitDepth;
    // bits is the expected bits per pixel of the loaded bitmap, and gray is the expected gray
    // flag.
    int bits;
    bool gray;
};

PngSpec MakePngSpec(const PngCase& c, int width, int height, bool interlaced) {
    PngSpec s{width, height, c.colorType, c.bitDepth, interlaced, {}, {}};
    const int channels = c.colorType == 0 || c.colorType == 3 ? 1 : c.colorType == 4 ? 2 : c.colorType == 2 ? 3 : 4;
    // With depth 16, max is 65535; with depth 1, it is 1.
    const uint32_t max = (1u << c.bitDepth) - 1;
    // For example, at depth 1 the first sample is 13 % 2 = 1.
    for (int i = 0; i < width * height * channels; ++i) s.samples.push_back(static_cast<uint16_t>((i * 7919u + 13) % (max + 1)));
    if (c.colorType == 3) {
        // A palette type gets one entry per possible index, so depth 4 gets 16 entries.
        for (uint32_t i = 0; i <= max; ++i) s.palette.push_back(RgbQuad{uint8_t(i * 3), uint8_t(i * 5), uint8_t(255 - i), 0});
    }
    return s;
}

ColorRef ExpectedPngColor(const PngSpec& s, int x, int y) {
    const int channels = s.colorType == 0 || s.colorType == 3 ? 1 : s.colorType == 4 ? 2 : s.colorType == 2 ? 3 : 4;
    const uint16_t* p = &s.samples[(static_cast<size_t>(y) * s.width + x) * channels];
    auto to8 = [&](uint16_t v) -> uint32_t {
        if (s.bitDepth == 16) return v >> 8;
        // Scales to 0 through 255: at depth 2, value 2 becomes 170; at depth 4, value 5 becomes
        // 85. At depth 16 the high byte is kept.
        return v * 255u / ((1u << s.bitDepth) - 1);
    };
    if (s.colorType == 3) {
        const RgbQuad& q = s.palette[p[0]];
        return MakeColor(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    // Gray, with or without alpha, repeats the first channel; any alpha channel is ignored.
    if (channels <= 2) return MakeColor(to8(p[0]), to8(p[0]), to8(p[0]));
    return MakeColor(to8(p[0]), to8(p[1]), to8(p[2]));
}

TEST(PngFiles, EveryColorTypeAndDepthInterlacedOrNot) {
    TempDir dir;
    // Gray types 0 and 4 load as 8-bit gray, palette type 3 loads as 8 bits with a color table and
    // is not gray, and types 2 and 6 load as 24 bits.
    const PngCase cases[] = {
        {0, 1, 8, true}, {0, 2, 8, true}, {0, 4, 8, true}, {0, 8, 8, true}, {0, 16, 8, true},
        {4, 8, 8, true}, {4, 16, 8, true}, {3, 1, 8, false}, {3, 2, 8, false}, {3, 4, 8, false},
        {3, 8, 8, false}, {2, 8, 24, false}, {2, 16, 24, false}, {6, 8, 24, false}, {6, 16, 24, false},
    };
    for (const PngCase& c : cases) {
        const std::string what = "type " + std::to_string(c.colorType) + ", depth " + std::to_string(c.bitDepth);
        DibPtr twins[2];
        for (bool interlaced : {false, true}) {
            // The samples do not depend on interlacing, so both files hold the same picture.
            const PngSpec picture = MakePngSpec(c, 13, 11, interlaced);
            const std::string path = dir / (interlaced ? "i.png" : "n.png");
            WritePng(path, picture);
            // Indexed by the bool, so twins[0] is the plain file and twins[1] the interlaced one.
            DibPtr& bitmap = twins[interlaced];
            bool gray = !c.gray;
            ASSERT_TRUE(LoadImageFile(path.c_str(), bitmap, gray)) << what;
            EXPECT_EQ(bitmap->layout.bitsPerPixel, uint32_t(c.bits)) << what;
            EXPECT_EQ(gray, c.gray) << what;
            EXPECT_EQ(IsGrayBitmap(*bitmap), c.gray) << what;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 13; ++x)
                    ASSERT_EQ(GetDibPixel(*bitmap, x, y), ExpectedPngColor(picture, x, y))
                        << what << (interlaced ? " interlaced" : "") << " at " << x << "," << y;
        }
        // The interlaced and non-interlaced files must load to identical bytes, padding included.
        EXPECT_EQ(std::memcmp(twins[0]->bits.get(), twins[1]->bits.get(), twins[0]->layout.pixelDataSize), 0)
            << what << ": interlaced twin differs";
    }
}

TEST(PngFiles, PaletteBecomesTheColorTable) {
    TempDir dir;
    PngSpec picture = MakePngSpec(PngCase{3, 4, 8, false}, 3, 2, false);
    // A palette of gray levels still loads as a color table, not as a gray picture.
    for (int i = 0; i < 16; ++i) picture.palette[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};  // gray, yet a palette
    picture.palette[5] = RgbQuad{30, 20, 10, 0};  // red 10, green 20, blue 30
    WritePng(dir / "p.png", picture);
    DibPtr bitmap;
    bool gray = true;
    ASSERT_TRUE(LoadPngFile((dir / "p.png").c_str(), bitmap, gray));
    EXPECT_FALSE(gray);
    // A 16-entry palette fills the first 16 entries of a 256-entry table; the rest are zero.
    EXPECT_EQ(bitmap->layout.colorCount, 256u);
    EXPECT_EQ(bitmap->table[5].rgbBlue, 30);
    EXPECT_EQ(bitmap->table[5].rgbGreen, 20);
    EXPECT_EQ(bitmap->table[5].rgbRed, 10);
    EXPECT_EQ(bitmap->table[5].rgbReserved, 0);
    for (int i = 16; i < 256; ++i) {
        ASSERT_EQ(bitmap->table[i].rgbRed | bitmap->table[i].rgbGreen | bitmap->table[i].rgbBlue, 0) << i;
    }
    // 3 pixels at 8 bits give 3 bytes, padded to 4; the 24-bit load below gives 9, padded to 12.
    EXPECT_EQ(bitmap->layout.rowStride, 4u);

    WritePng(dir / "rgb3.png", MakePngSpec(PngCase{2, 8, 24, false}, 3, 2, false));
    ASSERT_TRUE(LoadPngFile((dir / "rgb3.png").c_str(), bitmap, gray));
    EXPECT_EQ(bitmap->layout.rowStride, 12u);
}

TEST(PngFiles, DamageInsideAndBehindTheImageData) {
    TempDir dir;
    WritePng(dir / "full.png", MakePngSpec(PngCase{2, 8, 24, false}, 40, 30, false));
    const Bytes full = ReadFileBytes(dir / "full.png");
    // The last 12 bytes are the IEND chunk: length, type and CRC.
    WriteFileBytes(dir / "no-end.png", Bytes(full.begin(), full.end() - 12));     // IEND removed
    WriteFileBytes(dir / "cut.png", Bytes(full.begin(), full.begin() + full.size() / 2));
    WriteFileBytes(dir / "not.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0});

    DibPtr bitmap;
    bool gray = false;
    // A file missing only its end chunk must still load.
    EXPECT_TRUE(LoadPngFile((dir / "no-end.png").c_str(), bitmap, gray));
    for (const char* name : {"cut.png", "not.png", "missing.png"}) {
        // bitmap still holds the earlier successful load, so each failure must reset it to null.
        EXPECT_FALSE(LoadPngFile((dir / name).c_str(), bitmap, gray)) << name;
        EXPECT_EQ(bitmap, nullptr) << name;
    }
}

TEST(PngFiles, WriteGrayOrRgbEightBitsNotInterlaced) {
    TempDir dir;
    DibPtr gray = MakePicture(6, 4, true, [](int x, int y) { return MakeColor(x * 40 + y, x * 40 + y, x * 40 + y); });
    DibPtr color = MakePicture(6, 4, false, [](int x, int y) { return MakeColor(x * 40, y * 60, 7); });
    const std::string path = dir / "o.png";

    ASSERT_TRUE(SavePngFile(path.c_str(), *gray, true));
    DecodedPng d = DecodePng(path);
    EXPECT_EQ(d.colorType, 0);
    EXPECT_EQ(d.bitDepth, 8);
    EXPECT_EQ(d.interlace, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(d.samples[y * 6 + x], x * 40 + y);

    ASSERT_TRUE(SavePngFile(path.c_str(), *color, false));
    d = DecodePng(path);
    EXPECT_EQ(d.colorType, 2);
    EXPECT_EQ(d.bitDepth, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint8_t* s = &d.samples[(y * 6 + x) * 3];
            EXPECT_EQ(MakeColor(s[0], s[1], s[2]), GetDibPixel(*color, x, y));
        }

    // A gray PNG read back gives the same gray levels.
    ASSERT_TRUE(SavePngFile(path.c_str(), *gray, true));
    DibPtr back;
    bool isGray = false;
    ASSERT_TRUE(LoadPngFile(path.c_str(), back, isGray));
    EXPECT_TRUE(isGray);
    // The gray bitmap read back has the same bytes as the one saved.
    EXPECT_EQ(std::memcmp(back->bits.get(), gray->bits.get(), gray->layout.pixelDataSize), 0);

    EXPECT_FALSE(SavePngFile((dir / "none/o.png").c_str(), *color, false));
    EXPECT_FALSE(SaveJpegFile((dir / "none/o.jpg").c_str(), *color, false, 75));
    // Saves into a missing directory fail and create nothing, so only the earlier PNG remains.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"o.png"});
}

TEST(CodecRows, DirectRowsGiveTheSameFilesAsPixelReads) {
    // 24-bit and gray rows go to the libraries as they lie; 32-bit and
    // 16-bit bitmaps are read pixel by pixel. Equal pictures give equal files.
    TempDir dir;
    auto color = [](int x, int y) { return MakeColor((x * 37 + y * 11) & 0xFF, (x * y) & 0xFF, (255 - x * 3) & 0xFF); };
    auto grayColor = [](int x, int y) { const uint32_t v = (x * 29 + y * 7) & 0xFF; return MakeColor(v, v, v); };
    DibPtr rgb24 = MakePicture(37, 23, false, color);
    // Filled pixel by pixel, so it holds the same picture as rgb24 at 32 bits.
    DibPtr rgb32 = CreateTargetBitmap(37, 23, 32, false);
    DibPtr gray8 = MakePicture(37, 23, true, grayColor);
    DibPtr gray24 = MakePicture(37, 23, false, grayColor);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) SetDibPixel(*rgb32, x, y, color(x, y));

    auto jpeg = [&](const DibBitmap& b, bool gray, const char* name) {
        EXPECT_TRUE(SaveJpegFile((dir / name).c_str(), b, gray, 80));
        return ReadFileBytes(dir / name);
    };
    auto png = [&](const DibBitmap& b, bool gray, const char* name) {
        EXPECT_TRUE(SavePngFile((dir / name).c_str(), b, gray));
        return ReadFileBytes(dir / name);
    };
    // Each pair must produce byte-identical files, whichever path the saver takes to read the
    // rows.
    EXPECT_EQ(jpeg(*rgb24, false, "a.jpg"), jpeg(*rgb32, false, "b.jpg"));
    EXPECT_EQ(jpeg(*gray8, true, "c.jpg"), jpeg(*gray24, true, "d.jpg"));
    EXPECT_EQ(jpeg(*gray8, false, "e.jpg"), jpeg(*gray24, false, "f.jpg"));
    EXPECT_EQ(png(*rgb24, false, "a.png"), png(*rgb32, false, "b.png"));
    EXPECT_EQ(png(*gray8, true, "c.png"), png(*gray24, true, "d.png"));
    EXPECT_EQ(png(*gray8, false, "e.png"), png(*gray24, false, "f.png"));
}

}  // namespace
