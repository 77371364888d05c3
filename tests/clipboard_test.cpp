/*
 * Tests the clipboard hand-over of device-independent bitmaps through a file store under
 * XDG_RUNTIME_DIR rather than a desktop clipboard. SetClipboardBitmap writes a block file, and
 * GetClipboardBitmap reads it back into a bitmap and reports whether it is gray. The fixture's
 * Offer writes a hand-made block the way another program would, and Take reads it back. The cases
 * cover the byte layout that is written, how rows are found after headers, masks and tables, which
 * malformed blocks are refused, reuse of one hidden window, and failure while another process
 * holds the store's lock.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>

#include "imageio/clipboard.h"
#include "raster/byte_order.h"
#include "tests/support.h"

namespace {

class Clipboard : public ::testing::Test {
protected:
    // A fresh temporary directory per test, so each test starts with no store and no block file.
    TempDir runtime;
    // A process registers the window class once, so it has one hidden
    // window; every test of this process shares it.
    static inline HWND window = nullptr;

    void SetUp() override {
        // Overwrites any inherited value, so every clipboard call of this test lands in the
        // temporary directory.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        unsetenv("DISPLAY");  // the store, never a desktop clipboard
    }
    // Directory that SetClipboardBitmap creates; it holds the block file and the lock file.
    std::string Store() const { return runtime / "tavimore-clipboard"; }
    // Path of the single block that SetClipboardBitmap writes and GetClipboardBitmap reads.
    std::string BlockFile() const { return Store() + "/format-8"; }

    // Puts a block on the clipboard as another program would: the store is
    // made by a first hand-over, then its block replaced.
    void Offer(const Bytes& block) {
        // Any picture will do; it only makes the store exist before its block is overwritten.
        DibPtr any = CreateTargetBitmap(1, 1, 24, false);
        ASSERT_TRUE(SetClipboardBitmap(window, *any));
        WriteFileBytes(BlockFile(), block);
    }

    // Clears gray first and returns null when the read fails, so a refused block yields nullptr.
    DibPtr Take(bool& gray) {
        DibPtr bitmap;
        gray = false;
        return GetClipboardBitmap(window, bitmap, gray) ? std::move(bitmap) : nullptr;
    }
};

// A block: header, optional masks, table, then rows.
Bytes Block(int width, int height, int bitCount, uint32_t compression, uint32_t clrUsed,
            uint32_t clrImportant, size_t tableEntries, const Bytes& rows, bool masks = false) {
    // The 40-byte header comes first; the 12 bytes of masks, the table entries and the rows are
    // appended after it in that order.
    BitmapInfoHeader h = InfoHeader(width, height, bitCount, clrUsed, clrImportant);
    h.biCompression = compression;
    Bytes b(40);
    WriteInfoHeader(h, b.data());
    if (masks) {
        for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) Put32(b, m);
    }
    // Entries are stored blue, green, red, reserved, so entry i reads back as MakeColor(3i, 2i,
    // i); entry 7, for example, is MakeColor(21, 14, 7).
    for (size_t i = 0; i < tableEntries; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0});
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

TEST_F(Clipboard, WrittenBlocksAreLaidOutByteForByte) {
    // 3 pixels of 3 bytes make 9 bytes, padded to a 12-byte row; 2 rows give 24 bytes, and with
    // the 40-byte header the block is 64 bytes.
    DibPtr color = CreateTargetBitmap(3, 2, 24, false);
    for (uint32_t i = 0; i < color->layout.pixelDataSize; ++i) color->bits[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(SetClipboardBitmap(window, *color));
    Bytes block = ReadFileBytes(BlockFile());
    ASSERT_EQ(block.size(), 64u);
    // Header fields at their fixed offsets: size, width, height, planes, bit count and
    // compression.
    EXPECT_EQ(Get32(block, 0), 40u);
    EXPECT_EQ(Get32(block, 4), 3u);
    EXPECT_EQ(Get32(block, 8), 2u);
    EXPECT_EQ(Get16(block, 12), 1u);
    EXPECT_EQ(Get16(block, 14), 24u);
    EXPECT_EQ(Get32(block, 16), 0u);
    EXPECT_TRUE(std::equal(block.begin() + 40, block.end(), color->bits.get())) << "rows bottom-up, padding kept";

    // A gray bitmap is written as 8 bits with a 256-entry gray table: 40 + 1024 + 3 rows of 8
    // bytes (5 padded to 8) = 1088.
    DibPtr gray = CreateTargetBitmap(5, 3, 24, true);
    ASSERT_TRUE(SetClipboardBitmap(window, *gray));
    block = ReadFileBytes(BlockFile());
    ASSERT_EQ(block.size(), 1088u);
    // Entry i must hold the same level i in blue, green and red, with reserved 0.
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Get32(block, 40 + 4 * i), i | (i << 8) | (i << 16)) << i;

    bool isGray = false;
    DibPtr back = Take(isGray);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(isGray);
    EXPECT_EQ(back->layout.bitsPerPixel, 8u);
    // Every block that was read must have been released, since the count of live blocks returns to
    // zero.
    EXPECT_EQ(LiveGlobalBlockCount(), 0u) << "written blocks belong to the clipboard, read ones are freed";
}

TEST_F(Clipboard, RowsFollowHeaderMasksAndTable) {
    struct Case {
        const char* what;
        Bytes block;
        size_t rowsOffset;
        int x, y;           // pixel to check
        ColorRef expected;
    } cases[] = {
        {"4-bit, biClrUsed 0: 16 entries", Block(2, 1, 4, 0, 0, 0, 16, {0x70, 0, 0, 0}), 104, 0, 0,
         MakeColor(21, 14, 7)},
        {"24-bit, biClrUsed 2", Block(1, 1, 24, 0, 2, 0, 2, {0x10, 0x20, 0x30, 0}), 48, 0, 0,
         MakeColor(0x30, 0x20, 0x10)},
        {"16-bit with masks", Block(1, 1, 16, 3, 0, 0, 0, {0x00, 0xF8, 0, 0}, true), 52, 0, 0,
         MakeColor(255, 0, 0)},
        {"8-bit, biClrImportant 5 above biClrUsed 3", Block(1, 1, 8, 0, 3, 5, 5, {4, 0, 0, 0}), 60, 0, 0,
         MakeColor(12, 8, 4)},
        {"top-down 24-bit", Block(1, -2, 24, 0, 0, 0, 0, {1, 2, 3, 0, 4, 5, 6, 0}), 40, 0, 0,
         MakeColor(3, 2, 1)},
        {"8-bit, 257 entries of which 256 are used", Block(1, 1, 8, 0, 257, 0, 257, {4, 0, 0, 0}), 1068, 0, 0,
         MakeColor(12, 8, 4)},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same block file, so the cases are independent.
        Offer(c.block);
        // Starts true, so each read must report the block as not gray.
        bool gray = true;
        DibPtr bitmap = Take(gray);
        ASSERT_NE(bitmap, nullptr) << c.what;
        EXPECT_FALSE(gray) << c.what;
        EXPECT_EQ(bitmap->layout.pixelDataSize, c.block.size() - c.rowsOffset) << c.what;
        EXPECT_EQ(GetDibPixel(*bitmap, c.x, c.y), c.expected) << c.what;
    }
    bool gray = false;
    // A top-down block keeps its negative height, and y = 0 is the first row in memory, so the
    // second row (4, 5, 6 in blue, green, red order) is pixel (0, 1).
    Offer(Block(1, -2, 24, 0, 0, 0, 0, {1, 2, 3, 0, 4, 5, 6, 0}));
    DibPtr topDown = Take(gray);
    EXPECT_EQ(topDown->header.biHeight, -2);
    EXPECT_EQ(GetDibPixel(*topDown, 0, 1), MakeColor(6, 5, 4));
}

TEST_F(Clipboard, HeadersAreTakenByTheirOwnSize) {
    // What ordinary programs offer: a 32-bit picture behind a 52-, 56-, 108-
    // or 124-byte header with the masks inside it (alpha dropped), the same
    // behind a 40-byte header with the masks after it, and a 12-byte OS/2
    // header with a table of 3-byte entries.
    const Bytes bgra = {0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0xFF};  // bottom row, then top
    for (uint32_t size : {40u, 52u, 56u, 108u, 124u}) {
        // Each header size is tried with both compressions. Only the 40-byte header with
        // compression 3 carries three masks after it; every other combination carries four, the
        // fourth being an alpha mask.
        for (uint32_t compression : {3u, 6u}) {
            DibFixture s;
            s.infoSize = size;
            s.height = -2;
            s.bitCount = 32;
            s.compression = compression;
            s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
            if (size == 40 && compression == 3) s.masks.resize(3);
            // The first pixel reads as 0x80302010 in little-endian order, so the red mask 0xFF0000
            // gives 0x30, green gives 0x20 and blue gives 0x10; the 0x80 alpha is dropped.
            s.pixels = bgra;
            Offer(BuildDib(s));
            bool gray = true;
            DibPtr bitmap = Take(gray);
            ASSERT_NE(bitmap, nullptr) << size << ", compression " << compression;
            // Whatever header was offered, the bitmap read back carries a 40-byte header.
            EXPECT_EQ(bitmap->header.biSize, 40u);
            EXPECT_EQ(GetDibPixel(*bitmap, 0, 0), MakeColor(0x30, 0x20, 0x10)) << size;
            EXPECT_EQ(GetDibPixel(*bitmap, 0, 1), MakeColor(0x60, 0x50, 0x40)) << size;
        }
    }
    DibFixture core;
    core.infoSize = 12;
    core.bitCount = 1;
    // BuildDib writes this 12-byte header's table as 3-byte entries; bit 7 of 0x80 selects entry
    // 1, whose blue 4, green 5 and red 6 give MakeColor(6, 5, 4).
    core.table = {RgbQuad{1, 2, 3, 0}, RgbQuad{4, 5, 6, 0}};
    core.pixels = {0x80, 0, 0, 0};
    Offer(BuildDib(core));
    bool gray = true;
    DibPtr bitmap = Take(gray);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(GetDibPixel(*bitmap, 0, 0), MakeColor(6, 5, 4));

    // Run-length encoded blocks are refused, as the platform refuses them.
    DibFixture rle;
    rle.bitCount = 8;
    rle.compression = 1;
    rle.table.resize(256);
    rle.pixels = {1, 1, 0, 1};
    Offer(BuildDib(rle));
    EXPECT_EQ(Take(gray), nullptr);
    EXPECT_EQ(LiveGlobalBlockCount(), 0u);
}

TEST_F(Clipboard, BlocksFromAnyProgramAreCheckedAgainstTheirSize) {
    Bytes huge = Block(1, 1, 24, 0, 0, 0, 0, {0, 0, 0, 0});
    // Width and height of 0x7FFFFFFF: the row size and image size overflow any honest buffer, and
    // the block holds only 4 row bytes.
    Store32(huge.data() + 4, 0x7FFFFFFF);
    Store32(huge.data() + 8, 0x7FFFFFFF);
    Bytes bigHeader = Block(1, 1, 24, 0, 0, 0, 0, {1, 2, 3, 0});
    // The header claims 124 bytes, but the whole block is 44 bytes.
    Store32(bigHeader.data(), 124);
    Bytes oneShort = Block(3, 2, 24, 0, 0, 0, 0, Bytes(24, 7));
    // 3x2 at 24 bits needs two 12-byte rows; dropping one byte leaves the rows one byte short.
    oneShort.pop_back();
    // Each case must be refused: an empty block, a short header, short rows, an oversized header,
    // an impossible table count, zero or negative dimensions, overflow, compressions 1, 2 and 4,
    // masks on 24 bits, 16-bit masks that do not fit, and a bit count of 2.
    const Bytes cases[] = {
        {},
        Bytes(39, 0),
        oneShort,
        bigHeader,
        Block(1, 1, 8, 0, 0xFFFFFFFF, 0, 0, {0, 0, 0, 0}),
        Block(0, 1, 24, 0, 0, 0, 0, {0, 0, 0, 0}),
        Block(1, 0, 24, 0, 0, 0, 0, {}),
        Block(-1, 1, 24, 0, 0, 0, 0, {0, 0, 0, 0}),
        huge,
        Block(2, 1, 8, 1, 0, 0, 256, {0, 0, 0, 0}),
        Block(2, 1, 8, 2, 0, 0, 256, {0, 0, 0, 0}),
        Block(1, 1, 24, 4, 0, 0, 0, {0, 0, 0, 0}),
        Block(1, 1, 24, 3, 0, 0, 0, {0, 0, 0, 0}, true),
        Block(1, 1, 16, 3, 0, 0, 0, {0, 0, 0, 0}, false),
        Block(1, 1, 2, 0, 0, 0, 4, {0, 0, 0, 0}),
    };
    for (const Bytes& block : cases) {
        Offer(block);
        bool gray = true;
        EXPECT_EQ(Take(gray), nullptr) << block.size() << " bytes";
        // A refused read must not report gray.
        EXPECT_FALSE(gray);
    }
    EXPECT_EQ(LiveGlobalBlockCount(), 0u);
}

TEST_F(Clipboard, OneHiddenWindowServesBothDirections) {
    if (window) GTEST_SKIP() << "another test of this process made the window (ctest runs each alone)";
    bool gray = false;
    DibPtr bitmap;
    // Counts windows created before this test, so only windows made here are compared.
    const unsigned before = CreatedWindowCount();
    // The window handle is passed by reference; reading an empty store must leave it null.
    EXPECT_FALSE(GetClipboardBitmap(window, bitmap, gray)) << "empty store";
    EXPECT_EQ(window, nullptr) << "no window without a picture";
    EXPECT_EQ(CreatedWindowCount(), before);
    EXPECT_FALSE(FileExists(Store())) << "asking does not create the store";

    DibPtr picture = CreateTargetBitmap(2, 2, 32, false);
    ASSERT_TRUE(SetClipboardBitmap(window, *picture));
    ASSERT_NE(window, nullptr);
    const HWND first = window;
    ASSERT_TRUE(GetClipboardBitmap(window, bitmap, gray));
    // Writing back what was read reuses the window made by the first write.
    ASSERT_TRUE(SetClipboardBitmap(window, *bitmap));
    EXPECT_EQ(window, first);
    // Exactly one window was created across the three calls.
    EXPECT_EQ(CreatedWindowCount(), before + 1);
}

TEST_F(Clipboard, HeldByAnotherProcessFailsAndFreesTheBlock) {
    DibPtr picture = CreateTargetBitmap(3, 3, 24, false);
    ASSERT_TRUE(SetClipboardBitmap(window, *picture));
    // Kept so the test can confirm that failed calls leave the block file untouched.
    const Bytes stored = ReadFileBytes(BlockFile());

    const pid_t holder = fork();
    // The child takes an exclusive flock on the store's lock and holds it until it is killed.
    if (holder == 0) {
        const int lock = open((Store() + "/lock").c_str(), O_RDWR);
        flock(lock, LOCK_EX);
        sleep(30);
        _exit(0);
    }
    // Wait until the other process holds the lock.
    const int probe = open((Store() + "/lock").c_str(), O_RDWR);
    // While a non-blocking lock still succeeds, the child has not locked yet, so the test releases
    // the lock, waits 1 ms and tries again.
    while (flock(probe, LOCK_EX | LOCK_NB) == 0) {
        flock(probe, LOCK_UN);
        usleep(1000);
    }
    close(probe);

    // Blocks alive before the failing write; the failed write must not leave its prepared block
    // behind.
    const size_t blocks = LiveGlobalBlockCount();
    DibPtr other = CreateTargetBitmap(5, 5, 16, false);
    EXPECT_FALSE(SetClipboardBitmap(window, *other));
    EXPECT_EQ(LiveGlobalBlockCount(), blocks) << "the prepared block is freed";
    DibPtr bitmap;
    bool gray = true;
    EXPECT_FALSE(GetClipboardBitmap(window, bitmap, gray));
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_FALSE(gray);
    // The failed write did not overwrite the block stored earlier.
    EXPECT_EQ(ReadFileBytes(BlockFile()), stored);

    // The kernel drops an flock when the holding process dies and its descriptor closes, so the
    // next read gets the lock.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(GetClipboardBitmap(window, bitmap, gray)) << "the end of the holder releases it";
}

}  // namespace
