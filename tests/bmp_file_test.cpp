/*
 * Tests the BMP reader and writer. They check the choice of format by file name, the refusal code
 * ParseBmpFile gives for each broken file, and where headers, masks, tables and pixels are read
 * from. Through ReadBoth they also check that LoadBmpFile and LoadBmpMemory agree, along with
 * run-length decoding and SaveBmpFile's layout, round trips, failures and link handling. Files are
 * built from BmpFileSpec or DibFixture by BuildBmpFile or BuildDibFile, written into a TempDir,
 * and compared as picture colors with the top row first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "imageio/bmp_file.h"
#include "imageio/image_file.h"
#include "tests/support.h"

namespace {

// The cases show that only the part after the last dot counts, in any letter case. A bare "jpg" or
// "png" with no dot matches nothing, and "a.jpg.png" is PNG.
TEST(FormatNames, EndOfTheNameChoosesTheFormat) {
    struct Case { const char* name; bool jpeg, png; } cases[] = {
        {"photo.JPEG", true, false}, {"a.Jpg", true, false}, {"x.jpeg", true, false},
        {".jpg", true, false},       {"a.png.bmp", false, false}, {"jpg", false, false},
        {"jpeg", false, false},      {".png", false, true},  {"dir/a.PnG", false, true},
        {"picture", false, false},   {"picture.gif", false, false}, {"", false, false},
        {"a.jpg.png", false, true},  {"png", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsJpegName(c.name), c.jpeg) << c.name;
        EXPECT_EQ(IsPngName(c.name), c.png) << c.name;
    }
}

// Gray8 gives an 8-bit spec whose table is the identity gray ramp, with clrUsed entries or 256
// when clrUsed is 0. Its all-zero rows are padded to 4 bytes, so width 5 takes 8 bytes per row.
BmpFileSpec Gray8(int width, int height, uint32_t clrUsed = 0) {
    BmpFileSpec s;
    s.width = width;
    s.height = height;
    s.bitCount = 8;
    s.clrUsed = clrUsed;
    const uint32_t entries = clrUsed ? clrUsed : 256;
    for (uint32_t i = 0; i < entries; ++i) s.table.push_back(RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0});
    s.pixels.assign(static_cast<size_t>((width + 3) / 4 * 4) * height, 0);
    return s;
}

// Little-endian store into an existing file image; the tests use it to patch bfOffBits at byte 10.
void Put32At(Bytes& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Works on a copy, so one good file can be cut to many lengths.
Bytes Cut(Bytes b, size_t length) {
    b.resize(length);
    return b;
}

// Each broken file must give its own code, leave no bitmap, and make LoadBmpFile fail with gray
// cleared.
TEST(ParseBmpFile, EveryRefusalHasItsCode) {
    BmpFileSpec rgb24;
    rgb24.width = 2;
    rgb24.height = 2;
    rgb24.pixels.assign(16, 0x5A);
    // A 2 × 2 picture at 24 bits: 6 bytes per row padded to 8, so 16 pixel bytes behind the 54
    // header bytes.
    const Bytes good = BuildBmpFile(rgb24);

    // Gives "MB" in place of "BM".
    Bytes swappedMagic = good;
    std::swap(swappedMagic[0], swappedMagic[1]);

    // Builds a variant of rgb24 changed by one lambda, leaving rgb24 itself as it was.
    auto with = [&](auto change) {
        BmpFileSpec s = rgb24;
        change(s);
        return BuildBmpFile(s);
    };
    // 5-6-5 masks under compression 3; 2 pixels of 2 bytes give 4-byte rows, 8 bytes for both
    // rows.
    BmpFileSpec masks16 = rgb24;
    masks16.bitCount = 16;
    masks16.compression = 3;
    masks16.masks = {0xF800, 0x07E0, 0x001F};
    masks16.pixels.assign(8, 0);

    // Cuts fall one byte short of each part: 13 of the 14-byte file header, 53 of 54, 60 of the 12
    // mask bytes, and 1023 of a 1024-byte table. Run-length at 24 bits is refused as uncreatable,
    // while header size 64 gives compressions 3 and 4 other meanings, which are refused as bad
    // compression. 1250 planes of 24 bits make the 30000 bits the case names.
    struct Case { const char* what; Bytes bytes; BmpParseCode code; } cases[] = {
        {"13 bytes", Cut(good, 13), kBmpShortFileHeader},
        {"empty file", {}, kBmpShortFileHeader},
        {"file header only", Cut(good, 14), kBmpNotBitmap},
        {"M, B", swappedMagic, kBmpNotBitmap},
        {"info header cut", Cut(good, 53), kBmpNotBitmap},
        {"biSize 20", with([](BmpFileSpec& s) { s.infoSize = 20; }), kBmpSmallInfoHeader},
        {"biSize 39", with([](BmpFileSpec& s) { s.infoSize = 39; }), kBmpSmallInfoHeader},
        {"run-length 8 at 24 bits", with([](BmpFileSpec& s) { s.compression = 1; }), kBmpCannotCreate},
        {"run-length 4 at 24 bits", with([](BmpFileSpec& s) { s.compression = 2; }), kBmpCannotCreate},
        {"embedded jpeg", with([](BmpFileSpec& s) { s.compression = 4; }), kBmpBadCompression},
        {"embedded png", with([](BmpFileSpec& s) { s.compression = 5; }), kBmpBadCompression},
        {"compression 7", with([](BmpFileSpec& s) { s.compression = 7; }), kBmpBadCompression},
        {"OS/2 Huffman 1D", with([](BmpFileSpec& s) { s.infoSize = 64; s.compression = 3; }), kBmpBadCompression},
        {"OS/2 RLE24", with([](BmpFileSpec& s) { s.infoSize = 64; s.compression = 4; }), kBmpBadCompression},
        {"masks cut", Cut(BuildBmpFile(masks16), 60), kBmpShortMasks},
        {"table cut", Cut(BuildBmpFile(Gray8(4, 1)), 54 + 1023), kBmpShortColorTable},
        {"huge", with([](BmpFileSpec& s) { s.width = 3000000; s.height = 2000000; }), kBmpNoPixelMemory},
        {"pixels one byte short", Cut(good, good.size() - 1), kBmpShortPixelData},
        {"30000 bits per pixel", with([](BmpFileSpec& s) { s.planes = 1250; }), kBmpShortPixelData},
        {"2 bits per pixel", with([](BmpFileSpec& s) { s.bitCount = 2; s.table.resize(4); }), kBmpCannotCreate},
        {"64 bits per pixel", with([](BmpFileSpec& s) { s.bitCount = 64; s.pixels.assign(32, 0); }), kBmpCannotCreate},
        {"24 bits with masks", with([](BmpFileSpec& s) { s.compression = 3; s.masks = {1, 2, 4}; }), kBmpCannotCreate},
        {"width 0", with([](BmpFileSpec& s) { s.width = 0; }), kBmpCannotCreate},
        {"width -2", with([](BmpFileSpec& s) { s.width = -2; }), kBmpCannotCreate},
        {"height 0", with([](BmpFileSpec& s) { s.height = 0; }), kBmpCannotCreate},
        {"top-down run-length", with([](BmpFileSpec& s) { s.bitCount = 8; s.compression = 1; s.height = -2; }),
         kBmpCannotCreate},
    };
    // One path is reused, and each case overwrites the file.
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "case.bmp";
        WriteFileBytes(path, c.bytes);
        DibPtr bitmap;
        EXPECT_EQ(ParseBmpFile(path.c_str(), bitmap), c.code) << c.what;
        EXPECT_EQ(bitmap, nullptr) << c.what;
        bool gray = true;
        EXPECT_FALSE(LoadBmpFile(path.c_str(), bitmap, gray)) << c.what;
        // gray starts true, so this proves a refusal clears it.
        EXPECT_FALSE(gray) << c.what;
    }
    DibPtr bitmap;
    // A directory can be opened but yields no header bytes, so it is refused as a short file
    // header rather than as unopenable.
    EXPECT_EQ(ParseBmpFile((dir / "missing.bmp").c_str(), bitmap), kBmpCannotOpen);
    EXPECT_EQ(ParseBmpFile(dir.path().c_str(), bitmap), kBmpShortFileHeader) << "a directory";
}

TEST(ParseBmpFile, SkipThatCannotSeekFails) {
    // Header bytes beyond those the reader uses are skipped by seeking, which
    // a pipe refuses.
    TempDir dir;
    const std::string fifo = dir / "pipe.bmp";
    // A FIFO cannot seek, so the 110 header bytes past the first 40 cannot be skipped.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    BmpFileSpec s;
    s.infoSize = 150;
    s.pixels.assign(4, 0);
    const Bytes bytes = BuildBmpFile(s);
    // Opening a FIFO for writing blocks until the reader opens it, so the writer must run on its
    // own thread and be joined after the parse.
    std::thread writer([&] {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    });
    DibPtr bitmap;
    const BmpParseCode code = ParseBmpFile(fifo.c_str(), bitmap);
    writer.join();
    EXPECT_EQ(code, kBmpSkipFailed);
}

TEST(ParseBmpFile, ReadsEachPartWhereItLies) {
    TempDir dir;
    const std::string path = dir / "a.bmp";
    DibPtr bitmap;

    // A 124-byte header: bytes 40 to 124 skipped, table from offset 138.
    BmpFileSpec v5 = Gray8(3, 2, 16);
    // The 16 table entries come from clrUsed 16 in Gray8.
    v5.infoSize = 124;
    v5.table[5] = RgbQuad{1, 2, 3, 0};
    // Rows are 3 index bytes padded to 4, and the first row in the file is the bottom one,
    // starting with index 5.
    v5.pixels = {5, 0, 0, 0, 0, 0, 0, 0};
    WriteFileBytes(path, BuildBmpFile(v5));
    ASSERT_EQ(ParseBmpFile(path.c_str(), bitmap), kBmpParsed);
    // The reader keeps a 40-byte header whatever size the file used.
    EXPECT_EQ(bitmap->header.biSize, 40u);
    EXPECT_EQ(bitmap->layout.colorCount, 16u);
    // Entry 5 was stored blue 1, green 2, red 3, so it reads as red 3, green 2, blue 1.
    EXPECT_EQ(GetDibPixel(*bitmap, 0, 1), MakeColor(3, 2, 1)) << "bottom row, first pixel";

    // bfOffBits is followed where the row fits behind it; otherwise the row
    // directly follows the header.
    BmpFileSpec rgb24;
    rgb24.pixels = {0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC, 0xDD};
    // The 8 pixel bytes end the file at 62. Offsets 58 and 55 are honoured, while 59, 53 (inside
    // the header), 0 and 0xFFFFFFFF fall back to 54, whose first pixel is 10 20 30.
    for (auto [offBits, color] : {std::pair{58u, MakeColor(0xCC, 0xBB, 0xAA)}, {55u, MakeColor(0x40, 0x30, 0x20)},
                                  {59u, MakeColor(0x30, 0x20, 0x10)}, {53u, MakeColor(0x30, 0x20, 0x10)},
                                  {0u, MakeColor(0x30, 0x20, 0x10)}, {0xFFFFFFFFu, MakeColor(0x30, 0x20, 0x10)}}) {
        Bytes bytes = BuildBmpFile(rgb24);
        Put32At(bytes, 10, offBits);
        WriteFileBytes(path, bytes);
        ASSERT_EQ(ParseBmpFile(path.c_str(), bitmap), kBmpParsed) << offBits;
        EXPECT_EQ(GetDibPixel(*bitmap, 0, 0), color) << offBits;
    }

    // 16 bits with masks, followed by pixels; then a gray 8-bit ramp file.
    BmpFileSpec masks16;
    masks16.bitCount = 16;
    masks16.compression = 3;
    masks16.masks = {0xF800, 0x07E0, 0x001F};
    // Bytes 00 F8 are 0xF800, the whole red mask, so red widens to 255.
    masks16.pixels = {0x00, 0xF8, 0, 0};
    WriteFileBytes(path, BuildBmpFile(masks16));
    ASSERT_EQ(ParseBmpFile(path.c_str(), bitmap), kBmpParsed);
    EXPECT_EQ(GetDibPixel(*bitmap, 0, 0), MakeColor(255, 0, 0));

    bool gray = false;
    WriteFileBytes(path, BuildBmpFile(Gray8(5, 3)));
    ASSERT_TRUE(LoadBmpFile(path.c_str(), bitmap, gray));
    EXPECT_TRUE(gray);
    // One green entry off the ramp is enough for the picture not to count as gray.
    BmpFileSpec notQuite = Gray8(5, 3);
    notQuite.table[9].rgbGreen = 10;
    WriteFileBytes(path, BuildBmpFile(notQuite));
    ASSERT_TRUE(LoadBmpFile(path.c_str(), bitmap, gray));
    EXPECT_FALSE(gray);
}

// Every picture color of a bitmap, row by row from the top.
std::vector<ColorRef> Colors(const DibBitmap& bitmap) {
    int width = 0, height = 0;
    std::vector<ColorRef> colors;
    // An unreadable size gives an empty list, which then compares unequal to any expected colors.
    if (!GetBitmapSize(bitmap, width, height)) return colors;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) colors.push_back(GetDibPixel(bitmap, x, y));
    return colors;
}

// Reads a file through the file reader and the memory reader, which must
// agree; none when they refuse it.
DibPtr ReadBoth(const Bytes& file, const char* what) {
    TempDir dir;
    const std::string path = dir / "a.bmp";
    WriteFileBytes(path, file);
    DibPtr fromFile, fromMemory;
    bool fileGray = false, memoryGray = false;
    const bool fileRead = LoadBmpFile(path.c_str(), fromFile, fileGray);
    const bool memoryRead = LoadBmpMemory(file.data(), file.size(), fromMemory, memoryGray);
    // The two readers must also agree on refusal; a refusal by either returns null after this
    // check.
    EXPECT_EQ(fileRead, memoryRead) << what;
    if (!fileRead || !memoryRead) return nullptr;
    EXPECT_EQ(fileGray, memoryGray) << what;
    // Headers are compared as the 40 bytes WriteInfoHeader writes, field for field.
    uint8_t a[40], b[40];
    WriteInfoHeader(fromFile->header, a);
    WriteInfoHeader(fromMemory->header, b);
    EXPECT_TRUE(std::equal(a, a + 40, b)) << what;
    EXPECT_EQ(Colors(*fromFile), Colors(*fromMemory)) << what;
    return fromFile;
}

// A table of `count` entries, entry i = (red i, green 2i, blue 3i).
std::vector<RgbQuad> Ramp(size_t count) {
    std::vector<RgbQuad> table;
    // uint8_t wraps 2i and 3i past 255, and RampColor masks with 0xFF to match; entry i reads as
    // red i, green 2i, blue 3i.
    for (size_t i = 0; i < count; ++i) table.push_back(RgbQuad{uint8_t(3 * i), uint8_t(2 * i), uint8_t(i), 0});
    return table;
}

ColorRef RampColor(uint32_t i) { return MakeColor(i & 0xFF, (2 * i) & 0xFF, (3 * i) & 0xFF); }

TEST(ReadBitmap, EveryHeaderSizeGivesTheSamePicture) {
    // 3 x 2, 8 bits: bottom row indices 1 2 3, top row 4 5 6.
    DibFixture pal8;
    pal8.width = 3;
    pal8.height = 2;
    pal8.bitCount = 8;
    pal8.table = Ramp(256);
    // Rows are 3 indices padded to 4 bytes. palColors lists the top row (4 5 6) first because
    // Colors reads from the top.
    pal8.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    const std::vector<ColorRef> palColors = {RampColor(4), RampColor(5), RampColor(6),
                                             RampColor(1), RampColor(2), RampColor(3)};
    // 2 x 1, 16 bits 5-6-5: pure green of 63, then green 1 (the lowest bit).
    DibFixture rgb565;
    rgb565.width = 2;
    rgb565.bitCount = 16;
    rgb565.compression = 3;
    rgb565.masks = {0xF800, 0x07E0, 0x001F};
    // 0x07E0 is full green, giving 255. 0x0020 is the lowest green bit, 1 of 6 bits, which
    // WidenChannel turns into an 8-bit value.
    rgb565.pixels = {0xE0, 0x07, 0x20, 0x00};
    const std::vector<ColorRef> greens = {MakeColor(0, 255, 0), MakeColor(0, WidenChannel(1, 6), 0)};
    // 1 x 1, 32 bits with alpha, stored A B G R from the top byte down.
    DibFixture rgba32;
    rgba32.bitCount = 32;
    rgba32.compression = 3;
    rgba32.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
    // Read little-endian, the pixel is 0x10203080, which the masks split into red 0x30, green
    // 0x20, blue 0x10 and alpha 0x80.
    rgba32.pixels = {0x80, 0x30, 0x20, 0x10};
    const std::vector<ColorRef> rgba = {MakeColor(0x30, 0x20, 0x10)};

    for (uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u, 150u}) {
        DibFixture s = pal8;
        s.infoSize = size;
        DibPtr bitmap = ReadBoth(BuildDibFile(s), "8-bit");
        ASSERT_NE(bitmap, nullptr) << size;
        EXPECT_EQ(bitmap->header.biSize, 40u);
        EXPECT_EQ(Colors(*bitmap), palColors) << size;
        // Headers of 12 and 16 bytes carry no mask cases. At 64 bytes, compression 3 means
        // something else, as the refusal test shows.
        if (size == 12 || size == 16 || size == 64) continue;
        for (uint32_t compression : {3u, 6u}) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
            for (DibFixture m : {rgb565, rgba32}) {
                m.infoSize = size;
                m.compression = compression;
                // BI_ALPHABITFIELDS takes four masks, so a zero alpha mask is appended to the
                // 5-6-5 set.
                if (compression == 6 && m.masks.size() == 3) m.masks.push_back(0);
                // With BI_BITFIELDS and a header under 52 bytes, only the three color masks are
                // written.
                if (compression == 3 && size < 52) m.masks.resize(3);
                const std::string what = std::to_string(size) + "-byte header, compression " +
                                         std::to_string(compression) + ", " + std::to_string(m.bitCount) + " bits";
                bitmap = ReadBoth(BuildDibFile(m), what.c_str());
                ASSERT_NE(bitmap, nullptr) << what;
                // Either mask compression is read back as 3.
                EXPECT_EQ(bitmap->header.biCompression, 3u) << what;
                EXPECT_EQ(Colors(*bitmap), m.bitCount == 16 ? greens : rgba) << what;
            }
        }
    }
}

TEST(ReadBitmap, TopDownRowsOfEveryDepth) {
    struct Case { uint16_t bits; uint32_t compression; std::vector<uint32_t> masks; size_t entries; } cases[] = {
        {1, 0, {}, 2}, {4, 0, {}, 16}, {8, 0, {}, 256}, {16, 0, {}, 0}, {16, 3, {0xF800, 0x07E0, 0x001F}, 0},
        {24, 0, {}, 0}, {32, 0, {}, 0}, {32, 3, {0xFF0000, 0xFF00, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        DibFixture s;
        s.width = 5;
        s.height = 3;
        s.bitCount = c.bits;
        s.compression = c.compression;
        s.masks = c.masks;
        s.table = Ramp(c.entries);
        // Rows padded to 32 bits. For example, 4 bits give (20 + 31) / 32 × 4 = 4 bytes, and 24
        // bits give 16.
        const size_t stride = (c.bits * 5 + 31) / 32 * 4;
        for (size_t i = 0; i < stride * 3; ++i) s.pixels.push_back(static_cast<uint8_t>(i * 29 + 7));
        DibPtr bottomUp = ReadBoth(BuildDibFile(s), "bottom-up");
        ASSERT_NE(bottomUp, nullptr) << c.bits;
        // The same rows stored the other way round.
        DibFixture flipped = s;
        flipped.height = -3;
        for (size_t row = 0; row < 3; ++row) {
            // Stored row k of the top-down file is bottom-up row 2 − k, so both files describe the
            // same picture.
            std::copy_n(s.pixels.begin() + (2 - row) * stride, stride, flipped.pixels.begin() + row * stride);
        }
        DibPtr topDown = ReadBoth(BuildDibFile(flipped), "top-down");
        ASSERT_NE(topDown, nullptr) << c.bits;
        // The reader keeps the negative height that marks top-down rows.
        EXPECT_EQ(topDown->header.biHeight, -3);
        EXPECT_EQ(Colors(*topDown), Colors(*bottomUp)) << c.bits << " bits, compression " << c.compression;
    }
}

// The indices of a decoded 4- or 8-bit picture, row by row from the bottom.
std::vector<int> Indices(const DibBitmap& bitmap) {
    std::vector<int> indices;
    for (uint32_t row = 0; row < bitmap.layout.rows; ++row) {
        for (int x = 0; x < bitmap.header.biWidth; ++x) {
            const uint8_t* p = DibRow(bitmap, row);
            // At 4 bits the even column is the high nibble of its byte.
            indices.push_back(bitmap.layout.bitsPerPixel == 8 ? p[x] : (p[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF);
        }
    }
    return indices;
}

TEST(ReadBitmap, RunLengthEscapes) {
    struct Case {
        const char* what;
        uint16_t bits;
        Bytes stream;
        std::vector<int> indices;  // 4 x 3, bottom row first; empty: refused
        uint32_t sizeImage = 0;
    } cases[] = {
        {"runs and line ends", 8, {2, 7, 2, 8, 0, 0, 4, 9, 0, 0, 1, 5, 3, 6, 0, 1},
         {7, 7, 8, 8, 9, 9, 9, 9, 5, 6, 6, 6}},
        {"absolute runs, odd ones padded", 8, {0, 3, 1, 2, 3, 0, 1, 4, 0, 0, 0, 4, 5, 6, 7, 8, 0, 0, 0, 1},
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}},
        {"delta: skipped pixels keep index 0", 8, {1, 3, 0, 2, 2, 1, 1, 4, 0, 1},
         {3, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}},
        {"end of bitmap before the last row", 8, {4, 2, 0, 1}, {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no end-of-bitmap mark behind the last row", 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0},
         {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}},
        {"a run past the right edge is cut", 8, {6, 5, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 1},
         {5, 5, 5, 5, 1, 2, 3, 4, 0, 0, 0, 0}},
        {"a delta past the top ends the picture", 8, {4, 1, 0, 0, 0, 2, 0, 9, 4, 2, 0, 1},
         {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a delta past the right edge", 8, {0, 2, 9, 0, 1, 3, 0, 0, 1, 4, 0, 1},
         {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"4 bits: runs alternate two indices", 4, {3, 0x12, 0, 0, 4, 0x34, 0, 0, 0, 3, 0x56, 0x70, 0, 1},
         {1, 2, 1, 0, 3, 4, 3, 4, 5, 6, 7, 0}},
        {"4 bits: delta to an odd column", 4, {0, 2, 1, 0, 2, 0x9A, 0, 1}, {0, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the stream stops short", 8, {4, 1, 0, 0}, {}},
        {"the stream stops inside a pair", 8, {4, 1, 0, 0, 4}, {}},
        {"the stream stops inside a delta", 8, {0, 2, 1}, {}},
        {"an absolute run cut", 8, {0, 4, 1, 2}, {}},
        {"biSizeImage ends the stream", 8, {4, 1, 0, 1}, {}, 2},
        {"biSizeImage beyond the end of the file", 8, {4, 1, 0, 1}, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1000},
    };
    // Example trace of the first case. Pairs 2 7 and 2 8 fill the bottom row with 7 7 8 8, and 0 0
    // ends the line. 4 9 fills the next row. 1 5 and 3 6 give 5 6 6 6, and 0 1 ends the bitmap. In
    // the delta case, 0 2 2 1 moves from column 1 to column 3 one row up.
    for (const Case& c : cases) {
        DibFixture s;
        s.width = 4;
        s.height = 3;
        s.bitCount = c.bits;
        // Compression 1 is run-length at 8 bits and 2 at 4 bits.
        s.compression = c.bits == 8 ? 1 : 2;
        s.sizeImage = c.sizeImage;
        s.table = Ramp(c.bits == 8 ? 256 : 16);
        s.pixels = c.stream;
        const Bytes file = BuildDibFile(s);
        DibPtr bitmap = ReadBoth(file, c.what);
        // An empty index list marks a stream that must be refused, and the parse code must then
        // say the pixel data is short.
        if (c.indices.empty()) {
            TempDir dir;
            WriteFileBytes(dir / "a.bmp", file);
            EXPECT_EQ(ParseBmpFile((dir / "a.bmp").c_str(), bitmap), kBmpShortPixelData) << c.what;
            continue;
        }
        ASSERT_NE(bitmap, nullptr) << c.what;
        // A decoded stream is stored uncompressed at its own depth.
        EXPECT_EQ(bitmap->header.biCompression, 0u) << c.what;
        EXPECT_EQ(bitmap->layout.bitsPerPixel, c.bits) << c.what;
        EXPECT_EQ(Indices(*bitmap), c.indices) << c.what;
    }
}

TEST(ReadBitmap, PixelsWhereTheFileHeaderSaysWhenTheyFit) {
    DibFixture s;
    s.width = 2;
    s.bitCount = 8;
    s.table = Ramp(256);
    // The filler bytes of the gap are 0xEE, which the cases below read as pixels.
    s.gap = 100;
    s.pixels = {7, 9, 0, 0};
    const Bytes file = BuildDibFile(s);
    DibPtr bitmap = ReadBoth(file, "gap of 100");
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(Colors(*bitmap), (std::vector<ColorRef>{RampColor(7), RampColor(9)}));

    // bfOffBits inside the headers or the table, or past the end: the pixels
    // are taken directly behind the table (the gap's filler bytes).
    for (uint32_t offBits : {0u, 20u, 54u, 1077u, static_cast<uint32_t>(file.size() - 3), 0xFFFFFFF0u}) {
        bitmap = ReadBoth(BuildDibFile(s, offBits), "bfOffBits elsewhere");
        ASSERT_NE(bitmap, nullptr) << offBits;
        EXPECT_EQ(Colors(*bitmap), (std::vector<ColorRef>{RampColor(0xEE), RampColor(0xEE)})) << offBits;
    }
}

TEST(ReadBitmap, OnlyTheEntriesTheDepthCanIndexAreKept) {
    struct Case {
        const char* what;
        DibFixture dib;
        int64_t offBits;
        uint32_t colorCount;
        std::vector<ColorRef> colors;
    };
    auto withTable = [](uint32_t infoSize, uint16_t bits, uint32_t clrUsed, size_t entries, Bytes pixels) {
        DibFixture s;
        s.infoSize = infoSize;
        s.width = 2;
        s.bitCount = bits;
        s.clrUsed = clrUsed;
        s.table = Ramp(entries);
        s.pixels = std::move(pixels);
        return s;
    };
    // The cases show that tables are kept only up to 2 to the power of the depth, and unset
    // entries read as color 0. An announced count of 305402420 is taken as 252 entries present,
    // with index 252 reading 0. At 24 bits, 300 entries keep none, while 2 are kept as they stand.
    Case cases[] = {
        {"8 bits, 300 entries", withTable(40, 8, 300, 300, {255, 1, 0, 0}), -1, 256, {RampColor(255), RampColor(1)}},
        {"8 bits, 300 entries, no bfOffBits", withTable(40, 8, 300, 300, {255, 1, 0, 0}), 0, 256,
         {RampColor(255), RampColor(1)}},
        {"4 bits, 20 entries", withTable(40, 4, 20, 20, {0xF1, 0, 0, 0}), -1, 16, {RampColor(15), RampColor(1)}},
        {"8 bits, 305402420 entries announced, 252 there", withTable(40, 8, 305402420, 252, {251, 252, 0, 0}), -1, 256,
         {RampColor(251), 0}},
        {"OS/2 1.x, 100 of 256 entries there", withTable(12, 8, 0, 100, {99, 100, 0, 0}), -1, 256, {RampColor(99), 0}},
        {"24 bits, 300 entries", withTable(40, 24, 300, 300, {1, 2, 3, 4, 5, 6, 0, 0}), -1, 0,
         {MakeColor(3, 2, 1), MakeColor(6, 5, 4)}},
        {"24 bits, 2 entries kept as they stand", withTable(40, 24, 2, 2, {1, 2, 3, 4, 5, 6, 0, 0}), -1, 2,
         {MakeColor(3, 2, 1), MakeColor(6, 5, 4)}},
        {"8 bits, index past a table of 2", withTable(40, 8, 2, 2, {1, 2, 0, 0}), -1, 2, {RampColor(1), 0}},
    };
    for (const Case& c : cases) {
        DibPtr bitmap = ReadBoth(BuildDibFile(c.dib, c.offBits), c.what);
        ASSERT_NE(bitmap, nullptr) << c.what;
        EXPECT_EQ(bitmap->layout.colorCount, c.colorCount) << c.what;
        EXPECT_EQ(Colors(*bitmap), c.colors) << c.what;
    }
    // Without a bfOffBits that shows where the short table ends, the pixels
    // would lie beyond the end of the file.
    DibFixture cut = withTable(40, 8, 305402420, 252, {251, 252, 0, 0});
    // With bfOffBits 0, the reader looks for the pixels behind all 305402420 announced entries,
    // far past the file's end.
    EXPECT_EQ(ReadBoth(BuildDibFile(cut, 0), "announced table, no bfOffBits"), nullptr);
}

TEST(ReadBitmap, MemoryIsNeverReadPastItsEnd) {
    // Every prefix of files of each kind, each in a block of exactly its
    // size (so that a sanitizer sees any read beyond it): read or refused as
    // the file reader does.
    DibFixture rle;
    rle.width = 4;
    rle.height = 2;
    rle.bitCount = 8;
    rle.compression = 1;
    rle.table = Ramp(4);
    rle.clrUsed = 4;
    rle.pixels = {0, 3, 1, 2, 3, 0, 1, 4, 0, 0, 0, 2, 1, 0, 2, 6, 0, 1};
    DibFixture v5;
    v5.infoSize = 124;
    v5.bitCount = 16;
    v5.compression = 3;
    v5.masks = {0xF800, 0x07E0, 0x001F};
    v5.pixels = {1, 2, 0, 0};
    DibFixture core;
    core.infoSize = 12;
    core.bitCount = 1;
    core.table = Ramp(2);
    core.pixels = {0x80, 0, 0, 0};
    for (const DibFixture& s : {rle, v5, core}) {
        const Bytes file = BuildDibFile(s);
        ASSERT_NE(ReadBoth(file, "whole"), nullptr) << s.infoSize;
        for (size_t length = 0; length < file.size(); ++length) {
            // new[0] is avoided, yet the block holds exactly the prefix's bytes whenever length is
            // nonzero.
            std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
            std::copy_n(file.begin(), length, block.get());
            DibPtr bitmap;
            bool gray = true;
            const bool read = LoadBmpMemory(block.get(), length, bitmap, gray);
            // Each prefix must be read exactly when ReadBoth reads the same bytes.
            EXPECT_EQ(read, ReadBoth(Bytes(file.begin(), file.begin() + length), "prefix") != nullptr) << length;
        }
    }
    DibPtr bitmap;
    bool gray = true;
    // A null block of length 0 is refused and still clears gray.
    EXPECT_FALSE(LoadBmpMemory(nullptr, 0, bitmap, gray));
    EXPECT_FALSE(gray);
}

DibPtr Filled(int width, int height, int depth, bool gray) {
    DibPtr b = CreateTargetBitmap(width, height, depth, gray);
    // Every byte is set, row padding included, so the writer must copy padding as it stands.
    for (uint32_t i = 0; i < b->layout.pixelDataSize; ++i) b->bits[i] = static_cast<uint8_t>(i * 37 + 1);
    return b;
}

TEST(SaveBmpFile, WritesTheLayoutByteForByte) {
    const uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    DibPtr bitfields = MakeBitmap(3, 2, 16, 3, {}, masks);
    // Sizes are 54 header bytes, plus 1024 for the table of the gray picture stored at 8 bits,
    // plus 12 for masks, plus padded rows. Gray 10 × 10 gives 12 × 10 = 120 bytes, so 1198. 24-bit
    // 3 × 2 gives 2 × 12, so 78. 16-bit gives 2 × 8, so 70 or 82. 32-bit 5 × 4 gives 80, so 134.
    struct Case { const char* what; DibPtr bitmap; uint32_t offBits, fileSize; } cases[] = {
        {"gray 10x10", Filled(10, 10, 24, true), 1078, 1198},
        {"24-bit 3x2", Filled(3, 2, 24, false), 54, 78},
        {"16-bit 3x2", Filled(3, 2, 16, false), 54, 70},
        {"16-bit masks 3x2", std::move(bitfields), 66, 82},
        {"32-bit 5x4", Filled(5, 4, 32, false), 54, 134},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "out.bmp";
        ASSERT_TRUE(SaveBmpFile(path.c_str(), *c.bitmap)) << c.what;
        const Bytes file = ReadFileBytes(path);
        ASSERT_EQ(file.size(), c.fileSize) << c.what;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        // bfSize, the reserved word and bfOffBits are each checked as stored.
        EXPECT_EQ(Get32(file, 2), c.fileSize) << c.what;
        EXPECT_EQ(Get32(file, 6), 0u) << c.what;
        EXPECT_EQ(Get32(file, 10), c.offBits) << c.what;
        uint8_t header[40];
        WriteInfoHeader(c.bitmap->header, header);
        EXPECT_TRUE(std::equal(header, header + 40, file.begin() + 14)) << c.what;
        EXPECT_TRUE(std::equal(c.bitmap->bits.get(), c.bitmap->bits.get() + c.bitmap->layout.pixelDataSize,
                               file.begin() + c.offBits)) << c.what << ": rows with their padding";
    }
}

TEST(SaveBmpFile, RoundTripsEveryDestinationKind) {
    TempDir dir;
    for (auto [depth, isGray] : {std::pair{16, false}, {24, false}, {32, false}, {24, true}}) {
        DibPtr original = Filled(7, 5, depth, isGray);
        const std::string path = dir / "round.bmp";
        ASSERT_TRUE(SaveBmpFile(path.c_str(), *original));
        DibPtr loaded;
        // gray starts opposite to the expected value, so the load must set it either way.
        bool gray = !isGray;
        ASSERT_TRUE(LoadBmpFile(path.c_str(), loaded, gray)) << depth;
        EXPECT_EQ(gray, isGray);
        uint8_t a[40], b[40];
        WriteInfoHeader(original->header, a);
        WriteInfoHeader(loaded->header, b);
        EXPECT_TRUE(std::equal(a, a + 40, b)) << depth;
        // The whole table is compared, including entries a depth without a table never uses.
        EXPECT_EQ(std::memcmp(original->table, loaded->table, sizeof original->table), 0);
        ASSERT_EQ(loaded->layout.pixelDataSize, original->layout.pixelDataSize);
        EXPECT_EQ(std::memcmp(original->bits.get(), loaded->bits.get(), original->layout.pixelDataSize), 0);
    }
}

TEST(SaveBmpFile, FailureLeavesTheDestinationAsItWas) {
    TempDir dir;
    DibPtr picture = Filled(3, 2, 24, false);

    // A missing directory and an empty name must both fail.
    EXPECT_FALSE(SaveBmpFile((dir / "no/such/dir/out.bmp").c_str(), *picture));
    EXPECT_FALSE(SaveBmpFile("", *picture));

    const std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    WriteFileBytes(sub + "/keep", {1, 2, 3});
    // A directory at the destination path must fail, and its contents must stay untouched.
    EXPECT_FALSE(SaveBmpFile(sub.c_str(), *picture)) << "a directory is not replaced";
    EXPECT_EQ(ReadFileBytes(sub + "/keep"), (Bytes{1, 2, 3}));
    // After the failures, only sub remains in the directory.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"sub"}) << "no temporary file is left";
}

TEST(SaveBmpFile, ReplacesThroughLinksAndKeepsPermissions) {
    TempDir dir;
    DibPtr picture = Filled(3, 2, 24, false);
    const std::string target = dir / "target.bmp";
    const std::string link = dir / "link.bmp";
    WriteFileBytes(target, {9});
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("target.bmp", link.c_str()), 0);

    // Saving through the link must write the 78 bytes of a 3 × 2 24-bit file into the target,
    // keeping the link a link, the target's mode 0640, and no extra files.
    ASSERT_TRUE(SaveBmpFile(link.c_str(), *picture));
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(target).size(), 78u);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"link.bmp", "target.bmp"}));
}

}  // namespace
