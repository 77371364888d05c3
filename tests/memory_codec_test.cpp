/*
 * Checks that the JPEG and PNG memory readers act like the file readers, and that the BMP and PNG
 * memory writers produce the same bytes as the files. Each reader case writes a fixture picture
 * into a temporary directory. ExpectMemoryReadsLikeFile then loads it whole and cut short through
 * both paths, comparing success and the gray flag, and compares bitmaps with ExpectSameBitmap.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imageio/image_file.h"
#include "tests/codec_fixtures.h"

// The readers over memory and the writers to memory against their file
// twins: the same bytes must give the same bitmap, or the same refusal, and
// the same bitmap the same bytes.

namespace {

// Values wrap modulo 256; i = 0 with seed 1 gives 17.
std::vector<uint8_t> Samples(size_t count, uint32_t seed) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i / 5) * 3) & 0xFF);
    return v;
}

// The pixel size is asserted before the byte comparison, so that memcmp never covers more than
// both buffers hold; a failed ASSERT returns from this helper only.
void ExpectSameBitmap(const DibBitmap& a, const DibBitmap& b, const std::string& what) {
    EXPECT_EQ(std::memcmp(&a.header, &b.header, sizeof a.header), 0) << what;
    ASSERT_EQ(a.layout.pixelDataSize, b.layout.pixelDataSize) << what;
    EXPECT_EQ(std::memcmp(a.bits.get(), b.bits.get(), a.layout.pixelDataSize), 0) << what;
    EXPECT_EQ(std::memcmp(a.table, b.table, sizeof a.table), 0) << what;
}

using FileLoader = bool (*)(const char*, DibPtr&, bool&);
using MemoryLoader = bool (*)(const unsigned char*, size_t, DibPtr&, bool&);

// Loads the file whole and cut short at several lengths, both ways.
void ExpectMemoryReadsLikeFile(const TempDir& dir, const std::string& name, FileLoader fromFile,
                               MemoryLoader fromMemory) {
    const Bytes whole = ReadFileBytes(dir / name);
    // The lengths are the whole file, one byte short, half, 40, 8 and 0 bytes.
    for (size_t length : {whole.size(), whole.size() - 1, whole.size() / 2, size_t{40}, size_t{8}, size_t{0}}) {
        const std::string what = name + " cut to " + std::to_string(length);
        const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        WriteFileBytes(dir / "cut", bytes);
        DibPtr expected, actual;
        // actualGray starts opposite to expectedGray, so a memory reader that never sets the flag
        // fails when the file reader reports false.
        bool expectedGray = false, actualGray = true;
        const bool loaded = fromFile((dir / "cut").c_str(), expected, expectedGray);
        // A private copy, so that a read past its end is one the sanitizers see.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[length + 1]);
        // Nothing is copied for length 0, where the vector's data pointer may be null.
        if (length) std::memcpy(exact.get(), bytes.data(), length);
        // ASSERT ends the case on disagreement, because the comparisons below would dereference a
        // null bitmap.
        ASSERT_EQ(fromMemory(exact.get(), length, actual, actualGray), loaded) << what;
        EXPECT_EQ(actualGray, expectedGray) << what;
        if (!loaded) {
            // A refusal must also leave the output pointer null.
            EXPECT_EQ(actual, nullptr) << what;
            continue;
        }
        ExpectSameBitmap(*expected, *actual, what);
    }
}

TEST(MemoryCodecs, JpegFromMemoryReadsAsFromFile) {
    TempDir dir;
    // Widths and heights such as 19 by 7 and 33 by 17 are not multiples of 8, so the edge blocks
    // are partial.
    const struct { const char* name; JpegSpec picture; } cases[] = {
        {"color.jpg", {19, 7, 3, Samples(19 * 7 * 3, 1), 90}},
        {"gray.jpg", {8, 9, 1, Samples(72, 2), 75}},
        {"progressive.jpg", {33, 17, 3, Samples(33 * 17 * 3, 3), 80, true}},
    };
    for (const auto& c : cases) {
        WriteJpeg(dir / c.name, c.picture);
        ExpectMemoryReadsLikeFile(dir, c.name, LoadJpegFile, LoadJpegMemory);
    }
}

TEST(MemoryCodecs, PngFromMemoryReadsAsFromFile) {
    TempDir dir;
    const struct { const char* name; int colorType, bitDepth; bool interlaced; } cases[] = {
        {"rgb.png", 2, 8, false}, {"gray2.png", 0, 2, false}, {"gray16.png", 0, 16, true},
        {"palette.png", 3, 4, false}, {"rgba16.png", 6, 16, true},
    };
    for (const auto& c : cases) {
        PngSpec picture{23, 11, c.colorType, c.bitDepth, c.interlaced, {}, {}};
        const int channels = c.colorType == 0 || c.colorType == 3 ? 1 : c.colorType == 2 ? 3 : 4;
        // Samples are reduced modulo the level count: depth 2 gives 4 levels and values (i * 7919
        // + 5) % 4.
        const uint32_t levels = 1u << c.bitDepth;
        for (int i = 0; i < 23 * 11 * channels; ++i) picture.samples.push_back(static_cast<uint16_t>((i * 7919u + 5) % levels));
        // One palette entry per level; at depth 4 the largest i is 15, so i * 9 and 200 - i stay
        // within a byte.
        for (uint32_t i = 0; c.colorType == 3 && i < levels; ++i) {
            picture.palette.push_back(RgbQuad{uint8_t(i * 9), uint8_t(i * 4), uint8_t(200 - i), 0});
        }
        WritePng(dir / c.name, picture);
        ExpectMemoryReadsLikeFile(dir, c.name, LoadPngFile, LoadPngMemory);
    }
}

TEST(MemoryCodecs, WritersGiveTheBytesOfTheFiles) {
    TempDir dir;
    auto color = [](int x, int y) { return MakeColor((x * 37 + y) & 0xFF, (y * 11) & 0xFF, (x * y) & 0xFF); };
    const struct { int depth; bool gray; } cases[] = {{24, true}, {16, false}, {24, false}, {32, false}};
    // The cases are 24-bit gray and 16-, 24- and 32-bit color.
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.depth) + (c.gray ? " gray" : "");
        DibPtr bitmap = CreateTargetBitmap(7, 5, c.depth, c.gray);
        ASSERT_TRUE(bitmap) << what;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) SetDibPixel(*bitmap, x, y, c.gray ? MakeColor(x * 30, x * 30, x * 30) : color(x, y));

        std::vector<unsigned char> bytes;
        ASSERT_TRUE(SaveBmpFile((dir / "o.bmp").c_str(), *bitmap)) << what;
        ASSERT_TRUE(SaveBmpMemory(*bitmap, bytes)) << what;
        // The whole vector is compared, so any extra or missing byte fails as well.
        EXPECT_EQ(bytes, ReadFileBytes(dir / "o.bmp")) << what;
        ASSERT_TRUE(SavePngFile((dir / "o.png").c_str(), *bitmap, c.gray)) << what;
        ASSERT_TRUE(SavePngMemory(*bitmap, c.gray, bytes)) << what;
        EXPECT_EQ(bytes, ReadFileBytes(dir / "o.png")) << what;
    }
}

}  // namespace
