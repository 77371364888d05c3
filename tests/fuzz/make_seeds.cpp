// Writes the fuzz targets' seed corpus: small pictures of every kind the
// readers take, made with the test fixtures and the real libraries.
//   tavimore-make-fuzz-seeds tests/fuzz/seeds
#include <sys/stat.h>

#include <string>

#include "imageio/clipboard.h"
#include "imageio/image_file.h"
#include "tests/codec_fixtures.h"

namespace {

// The values wrap modulo 256 and depend only on n and seed, so seeds are the same on every run: i
// = 0 with seed 1 gives 17, and i = 5 with seed 1 gives 155 + 17 + 1 = 173.
std::vector<uint8_t> Pattern(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed * 17 + i / 5);
    return v;
}

// The modulo keeps each sample within bitDepth bits: with depth 1 the values go 1, 0, 1, 0, since
// 13 and 7932 are odd and even.
std::vector<uint16_t> Samples(size_t n, int bitDepth) {
    std::vector<uint16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>((i * 7919 + 13) % (1u << bitDepth));
    return v;
}

// Builds a packed block with no file header: the info header, then the masks and table, then the
// pixels. The buffer is first sized for the longest possible masks and table. StoreMasksAndTable
// returns the end of what it wrote, so the resize trims the unused room before the pixels are
// appended.
Bytes Block(const DibBitmap& b) {
    Bytes block(kInfoHeaderSize + kMasksSize + 4 * kMaxColorTable);
    WriteInfoHeader(b.header, block.data());
    block.resize(static_cast<size_t>(StoreMasksAndTable(b, block.data() + kInfoHeaderSize) - block.data()));
    block.insert(block.end(), b.bits.get(), b.bits.get() + b.layout.pixelDataSize);
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes exactly one argument, the root; mkdir results are ignored, so existing folders are
    // reused.
    if (argc != 2) return 2;
    const std::string root = argv[1];
    for (const char* t : {"", "/bmp", "/png", "/jpeg", "/clipboard", "/run"}) mkdir((root + t).c_str(), 0755);

    // Bitmap files: every depth and header variant.
    std::vector<Bytes> bmps;
    // s is changed step by step and every field not reset carries over, so order matters: the
    // 16-bit seed with masks keeps compression 3 from the seed before it.
    BmpFileSpec s;
    s.width = 3, s.height = 2, s.pixels = Pattern(16, 1);
    bmps.push_back(BuildBmpFile(s));
    s.bitCount = 32, s.pixels = Pattern(24, 2);
    bmps.push_back(BuildBmpFile(s));
    s.compression = 3, s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    bmps.push_back(BuildBmpFile(s));
    s.bitCount = 16, s.masks = {0xF800, 0x07E0, 0x001F}, s.pixels = Pattern(16, 3);
    bmps.push_back(BuildBmpFile(s));
    // Clearing the compression and masks turns the previous seed into plain 16-bit.
    s.compression = 0, s.masks.clear();
    bmps.push_back(BuildBmpFile(s));
    s.bitCount = 8, s.clrUsed = 0, s.pixels = Pattern(8, 4);
    for (int i = 0; i < 256; ++i) s.table.push_back(RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0});
    bmps.push_back(BuildBmpFile(s));
    // This is the same 8-bit picture with a 124-byte header.
    s.infoSize = 124;
    bmps.push_back(BuildBmpFile(s));
    // The table is cut to 16 entries for 4 bits, then to 2 for 1 bit.
    s.infoSize = 40, s.bitCount = 4, s.table.resize(16), s.pixels = Pattern(8, 5);
    bmps.push_back(BuildBmpFile(s));
    s.bitCount = 1, s.table.resize(2);
    bmps.push_back(BuildBmpFile(s));
    // Wide pictures of few bits per pixel, wider than the scalers' strips.
    s.width = 40000, s.height = 2, s.pixels = Pattern(2 * 5000, 6);
    bmps.push_back(BuildBmpFile(s));
    s.width = 20000, s.height = 1, s.bitCount = 4, s.table.resize(16), s.pixels = Pattern(10000, 7);
    bmps.push_back(BuildBmpFile(s));
    // Headers and encodings other programs write: OS/2 and long headers, masks
    // inside the header, run-length encoding with every escape, top-down rows,
    // a gap before the pixels, a table longer than the depth needs.
    std::vector<RgbQuad> ramp;
    for (int i = 0; i < 256; ++i) ramp.push_back(RgbQuad{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0});
    DibFixture d;
    d.width = 4, d.height = 3, d.bitCount = 8, d.compression = 1, d.table = ramp;
    // The stream uses a run (2, 7), an absolute run of three padded to an even length (0, 3, 1, 2,
    // 3, 0), end of line (0, 0), a delta of one column (0, 2, 1, 0), and end of bitmap (0, 1).
    d.pixels = {2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 1, 9, 0, 0, 6, 5, 0, 1};
    bmps.push_back(BuildDibFile(d));
    d.bitCount = 4, d.compression = 2, d.table.resize(16);
    // In 4-bit: a run of three alternating 1 and 2, end of line, three absolute pixels 4, 5, 6 in
    // two bytes, a delta, a run of two, then end of bitmap.
    d.pixels = {3, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 2, 1, 0, 2, 0x9A, 0, 1};
    bmps.push_back(BuildDibFile(d));
    for (uint32_t size : {12u, 16u, 64u}) {
        DibFixture os2;
        os2.infoSize = size, os2.width = 3, os2.height = 2, os2.bitCount = 8, os2.table = ramp;
        os2.pixels = Pattern(8, 11);
        bmps.push_back(BuildDibFile(os2));
    }
    // For size 56 the seed is 16-bit with four 4-bit masks, otherwise 32-bit; three pixels are 6
    // bytes padded to 8 a row, hence 16 for two rows, against 12 and 24 at 32 bits.
    for (uint32_t size : {52u, 56u, 108u, 124u}) {
        DibFixture v;
        v.infoSize = size, v.width = 3, v.height = -2, v.bitCount = size == 56 ? 16 : 32, v.compression = 3;
        v.masks = size == 56 ? std::vector<uint32_t>{0x0F00, 0x00F0, 0x000F, 0xF000}
                             : std::vector<uint32_t>{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        v.pixels = Pattern(size == 56 ? 16 : 24, 12);
        bmps.push_back(BuildDibFile(v));
    }
    DibFixture alpha;
    alpha.width = 2, alpha.height = 2, alpha.bitCount = 32, alpha.compression = 6;
    alpha.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, alpha.pixels = Pattern(16, 13);
    bmps.push_back(BuildDibFile(alpha));
    DibFixture top;
    top.width = 3, top.height = -2, top.pixels = Pattern(24, 14);
    bmps.push_back(BuildDibFile(top));
    DibFixture gap;
    // clrUsed of 300 gives a table longer than the 256 entries an 8-bit index can reach, with 10
    // bytes of gap before the pixels.
    gap.width = 3, gap.height = 2, gap.bitCount = 8, gap.clrUsed = 300, gap.gap = 10, gap.pixels = Pattern(8, 15);
    gap.table = ramp, gap.table.resize(300);
    bmps.push_back(BuildDibFile(gap));
    // Seeds are numbered in push order; the runs below rely on it: seed5 is the 8-bit picture with
    // a gray table, while seed9 and seed10 are the two wide ones.
    for (size_t i = 0; i < bmps.size(); ++i) WriteFileBytes(root + "/bmp/seed" + std::to_string(i) + ".bmp", bmps[i]);

    // PNG files: every color type and depth, plain and interlaced.
    const int kinds[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                            {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    int n = 0;
    for (const auto& k : kinds) {
        for (bool interlaced : {false, true}) {
            // Channels follow the PNG color type: 0 and 3 have one, 4 has two, 2 has three and 6
            // has four.
            const int channels = k[0] == 0 || k[0] == 3 ? 1 : k[0] == 4 ? 2 : k[0] == 2 ? 3 : 4;
            PngSpec p{5, 4, k[0], k[1], interlaced, Samples(5 * 4 * channels, k[1]), {}};
            // The palette holds one entry per possible index, for example 16 at depth 4.
            if (k[0] == 3)
                for (int i = 0; i < (1 << k[1]); ++i) p.palette.push_back(RgbQuad{uint8_t(i), uint8_t(3 * i), uint8_t(7 * i), 0});
            // n runs across kinds and interlacing, so seed 2k is kinds[k] plain and 2k+1
            // interlaced; seed10 and seed11 are 8-bit RGB.
            WritePng(root + "/png/seed" + std::to_string(n++) + ".png", p);
        }
    }

    // JPEG files: gray, color, progressive, arithmetic, CMYK.
    const JpegSpec jpegs[] = {
        {8, 8, 1, Pattern(64, 6), 90}, {9, 7, 3, Pattern(189, 7), 75}, {16, 9, 3, Pattern(432, 8), 50, true},
        {12, 12, 3, Pattern(432, 9), 80, false, true}, {8, 8, 4, Pattern(256, 10), 90},
    };
    n = 0;
    for (const JpegSpec& j : jpegs) WriteJpeg(root + "/jpeg/seed" + std::to_string(n++) + ".jpg", j);

    // Clipboard blocks of every destination kind and some sources.
    std::vector<DibPtr> bitmaps;
    bitmaps.push_back(CreateTargetBitmap(3, 2, 24, false));
    bitmaps.push_back(CreateTargetBitmap(5, 3, 24, true));
    bitmaps.push_back(CreateTargetBitmap(3, 2, 16, false));
    bitmaps.push_back(CreateTargetBitmap(2, 2, 32, false));
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    bitmaps.push_back(MakeBitmap(3, 2, 16, 3, {}, masks));
    bitmaps.push_back(MakeBitmap(3, 2, 4, 0, std::vector<RgbQuad>(16)));
    n = 0;
    for (const DibPtr& b : bitmaps) {
        // Adding n to the fill makes each block's pixels differ.
        for (uint32_t i = 0; i < b->layout.pixelDataSize; ++i) b->bits[i] = static_cast<uint8_t>(i * 13 + n);
        WriteFileBytes(root + "/clipboard/seed" + std::to_string(n++) + ".dib", Block(*b));
    }
    // Blocks as other programs leave them: the masks inside a longer header,
    // BI_ALPHABITFIELDS, top-down rows, an OS/2 1.x header.
    for (uint32_t size : {40u, 52u, 56u, 108u, 124u}) {
        DibFixture v;
        // The 40-byte header takes compression 6 with four masks; the longer headers take
        // compression 3.
        v.infoSize = size, v.width = 3, v.height = -2, v.bitCount = 32, v.compression = size == 40 ? 6 : 3;
        v.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, v.pixels = Pattern(24, n);
        WriteFileBytes(root + "/clipboard/seed" + std::to_string(n++) + ".dib", BuildDib(v));
    }
    DibFixture core;
    // At 1 bit, 9 pixels take 2 bytes, padded to 4 a row, so two rows need the 8 pattern bytes.
    core.infoSize = 12, core.width = 9, core.height = 2, core.bitCount = 1;
    core.table = {RgbQuad{1, 2, 3, 0}, RgbQuad{4, 5, 6, 0}}, core.pixels = Pattern(8, n);
    WriteFileBytes(root + "/clipboard/seed" + std::to_string(n++) + ".dib", BuildDib(core));

    // Whole runs: pictures of each format with option bytes behind them.
    const std::pair<std::string, std::vector<uint8_t>> runs[] = {
        {"/bmp/seed0.bmp", {0, 0, 6, 3, 1, 75}}, {"/bmp/seed5.bmp", {0, 1, 1, 9, 2, 50}},
        {"/png/seed10.png", {1, 2, 2, 2, 0, 100}}, {"/png/seed11.png", {1, 0, 11, 1, 1, 0}},
        {"/jpeg/seed1.jpg", {2, 3, 4, 13, 1, 90}}, {"/jpeg/seed0.jpg", {2, 1, 3, 3, 2, 10}},
        {"/bmp/seed9.bmp", {0, 0, 9, 0, 1, 75}},  {"/bmp/seed10.bmp", {0, 1, 95, 4, 2, 75}},
    };
    n = 0;
    // The six option bytes are appended as fuzz_run reads them: {0, 0, 6, 3, 1, 75} picks
    // source.bmp and out.bmp, width 7, height 4, depth 24 and quality 75.
    for (const auto& [file, options] : runs) {
        Bytes input = ReadFileBytes(root + file);
        input.insert(input.end(), options.begin(), options.end());
        WriteFileBytes(root + "/run/seed" + std::to_string(n++), input);
    }
    return 0;
}
