#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "imageio/bmp_file.h"
#include "imageio/image_file.h"
#include "tests/support.h"

namespace {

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

void Put32At(Bytes& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes Cut(Bytes b, size_t length) {
    b.resize(length);
    return b;
}

TEST(ParseBmpFile, EveryRefusalHasItsCode) {
    BmpFileSpec rgb24;
    rgb24.width = 2;
    rgb24.height = 2;
    rgb24.pixels.assign(16, 0x5A);
    const Bytes good = BuildBmpFile(rgb24);

    Bytes swappedMagic = good;
    std::swap(swappedMagic[0], swappedMagic[1]);

    auto with = [&](auto change) {
        BmpFileSpec s = rgb24;
        change(s);
        return BuildBmpFile(s);
    };
    BmpFileSpec masks16 = rgb24;
    masks16.bitCount = 16;
    masks16.compression = 3;
    masks16.masks = {0xF800, 0x07E0, 0x001F};
    masks16.pixels.assign(8, 0);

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
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "case.bmp";
        WriteFileBytes(path, c.bytes);
        DibPtr bitmap;
        EXPECT_EQ(ParseBmpFile(path.c_str(), bitmap), c.code) << c.what;
        EXPECT_EQ(bitmap, nullptr) << c.what;
        bool gray = true;
        EXPECT_FALSE(LoadBmpFile(path.c_str(), bitmap, gray)) << c.what;
        EXPECT_FALSE(gray) << c.what;
    }
    DibPtr bitmap;
    EXPECT_EQ(ParseBmpFile((dir / "missing.bmp").c_str(), bitmap), kBmpCannotOpen);
    EXPECT_EQ(ParseBmpFile(dir.path().c_str(), bitmap), kBmpShortFileHeader) << "a directory";
}

TEST(ParseBmpFile, SkipThatCannotSeekFails) {
    // Header bytes beyond those the reader uses are skipped by seeking, which
    // a pipe refuses.
    TempDir dir;
    const std::string fifo = dir / "pipe.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    BmpFileSpec s;
    s.infoSize = 150;
    s.pixels.assign(4, 0);
    const Bytes bytes = BuildBmpFile(s);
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
    v5.infoSize = 124;
    v5.table[5] = RgbQuad{1, 2, 3, 0};
    v5.pixels = {5, 0, 0, 0, 0, 0, 0, 0};
    WriteFileBytes(path, BuildBmpFile(v5));
    ASSERT_EQ(ParseBmpFile(path.c_str(), bitmap), kBmpParsed);
    EXPECT_EQ(bitmap->header.biSize, 40u);
    EXPECT_EQ(bitmap->layout.colorCount, 16u);
    EXPECT_EQ(GetDibPixel(*bitmap, 0, 1), MakeColor(3, 2, 1)) << "bottom row, first pixel";

    // bfOffBits is followed where the row fits behind it; otherwise the row
    // directly follows the header.
    BmpFileSpec rgb24;
    rgb24.pixels = {0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC, 0xDD};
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
    masks16.pixels = {0x00, 0xF8, 0, 0};
    WriteFileBytes(path, BuildBmpFile(masks16));
    ASSERT_EQ(ParseBmpFile(path.c_str(), bitmap), kBmpParsed);
    EXPECT_EQ(GetDibPixel(*bitmap, 0, 0), MakeColor(255, 0, 0));

    bool gray = false;
    WriteFileBytes(path, BuildBmpFile(Gray8(5, 3)));
    ASSERT_TRUE(LoadBmpFile(path.c_str(), bitmap, gray));
    EXPECT_TRUE(gray);
    BmpFileSpec notQuite = Gray8(5, 3);
    notQuite.table[9].rgbGreen = 10;
    WriteFileBytes(path, BuildBmpFile(notQuite));
    ASSERT_TRUE(LoadBmpFile(path.c_str(), bitmap, gray));
    EXPECT_FALSE(gray);
}

DibPtr Filled(int width, int height, int depth, bool gray) {
    DibPtr b = CreateTargetBitmap(width, height, depth, gray);
    for (uint32_t i = 0; i < b->layout.pixelDataSize; ++i) b->bits[i] = static_cast<uint8_t>(i * 37 + 1);
    return b;
}

TEST(SaveBmpFile, WritesTheLayoutByteForByte) {
    const uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    DibPtr bitfields = MakeBitmap(3, 2, 16, 3, {}, masks);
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
        bool gray = !isGray;
        ASSERT_TRUE(LoadBmpFile(path.c_str(), loaded, gray)) << depth;
        EXPECT_EQ(gray, isGray);
        uint8_t a[40], b[40];
        WriteInfoHeader(original->header, a);
        WriteInfoHeader(loaded->header, b);
        EXPECT_TRUE(std::equal(a, a + 40, b)) << depth;
        EXPECT_EQ(std::memcmp(original->table, loaded->table, sizeof original->table), 0);
        ASSERT_EQ(loaded->layout.pixelDataSize, original->layout.pixelDataSize);
        EXPECT_EQ(std::memcmp(original->bits.get(), loaded->bits.get(), original->layout.pixelDataSize), 0);
    }
}

TEST(SaveBmpFile, FailureLeavesTheDestinationAsItWas) {
    TempDir dir;
    DibPtr picture = Filled(3, 2, 24, false);

    EXPECT_FALSE(SaveBmpFile((dir / "no/such/dir/out.bmp").c_str(), *picture));
    EXPECT_FALSE(SaveBmpFile("", *picture));

    const std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    WriteFileBytes(sub + "/keep", {1, 2, 3});
    EXPECT_FALSE(SaveBmpFile(sub.c_str(), *picture)) << "a directory is not replaced";
    EXPECT_EQ(ReadFileBytes(sub + "/keep"), (Bytes{1, 2, 3}));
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
