#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Device-independent bitmaps: a 40-byte information header, three channel
// masks (used with kBiBitfields), a color table of up to 256 entries and pixel
// rows padded to 4 bytes, bottom-up for a positive height.

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kMasksSize = 12;
constexpr uint32_t kMaxColorTable = 256;

struct BitmapInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// Little-endian (de)serialisation of the 40 header bytes.
BitmapInfoHeader ReadInfoHeader(const uint8_t* bytes);
void WriteInfoHeader(const BitmapInfoHeader& header, uint8_t* bytes);

struct RgbQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};

// A color value: red in bits 0-7, green in 8-15, blue in 16-23.
using ColorRef = uint32_t;
constexpr ColorRef kOutsideColor = 0xFFFFFFFF;

inline ColorRef MakeColor(uint32_t red, uint32_t green, uint32_t blue) {
    return red | (green << 8) | (blue << 16);
}

// The identity gray ramp: entry i = (i, i, i, 0), 256 entries.
void FillGrayRamp(RgbQuad* table);

// Bits per pixel = planes x bit count.
uint32_t BitsPerPixel(const BitmapInfoHeader& header);

// The larger of biClrUsed and biClrImportant; when both are 0, 2^bpp for up
// to 8 bits per pixel and 0 above.
uint32_t ColorCount(const BitmapInfoHeader& header);

// Values derived from a header, computed one way for every user.
struct DibLayout {
    uint32_t bitsPerPixel = 0;
    uint32_t rowStride = 0;      // bytes per row, a multiple of 4
    uint32_t rows = 0;           // |biHeight|
    uint32_t pixelDataSize = 0;  // rowStride x rows
    uint32_t colorCount = 0;
};

// False when the width is not above 0, the height is 0, or the stride or the
// pixel data size would exceed kMaxDibBytes.
bool ComputeDibLayout(const BitmapInfoHeader& header, DibLayout& layout);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct DibBitmap {
    BitmapInfoHeader header;
    uint32_t masks[3] = {};  // red, green, blue; meaningful with kBiBitfields
    RgbQuad table[kMaxColorTable] = {};
    DibLayout layout;  // derived from header at creation; header never changes
    // pixelDataSize bytes, and 4 zero bytes of slack behind them so that a
    // pixel may be read as a whole 4-byte word.
    std::unique_ptr<uint8_t[], FreeDeleter> bits;
};

using DibPtr = std::unique_ptr<DibBitmap>;

// The masks (with kBiBitfields) and the color table as they follow the
// information header in files and clipboard blocks: 4 bytes per mask, then
// blue, green, red, reserved per entry.
uint8_t* StoreMasksAndTable(const DibBitmap& bitmap, uint8_t* out);  // returns the end
void LoadMasks(const uint8_t* bytes, uint32_t masks[3]);
void LoadColorTable(const uint8_t* bytes, uint32_t count, RgbQuad* table);

// Makes a bitmap from a header, its masks (read only with kBiBitfields) and
// its color table (layout.colorCount entries; may be null when that is 0).
// Accepts 1, 4, 8, 16, 24 and 32 bits per pixel with kBiRgb, and 16 or 32
// bits with kBiBitfields; color counts up to 256. The pixel memory starts
// zeroed. Returns none for anything else or when memory runs out.
DibPtr CreateDibSection(const BitmapInfoHeader& header, const uint32_t* masks,
                        const RgbQuad* table);

// Start of memory row `memoryRow` (0 is the first row in memory).
inline uint8_t* DibRow(const DibBitmap& bitmap, uint32_t memoryRow) {
    return bitmap.bits.get() + static_cast<size_t>(memoryRow) * bitmap.layout.rowStride;
}

// Start of picture row y (0 is the top row): the last memory row of a
// bottom-up bitmap, the first of a top-down one.
inline uint8_t* PictureRow(const DibBitmap& bitmap, uint32_t y) {
    return DibRow(bitmap, bitmap.header.biHeight > 0 ? bitmap.layout.rows - 1 - y : y);
}

// Makes the memory of a bitmap's picture rows resident a chunk (about
// 4 MiB) ahead of a writer that fills them from the top, instead of one page
// fault per page; memory is thus taken only as fast as the rows are written.
// Only a hint (see PrefaultMemory): skipping it changes nothing but time.
class RowPrefaulter {
public:
    explicit RowPrefaulter(const DibBitmap& bitmap);
    // Call before writing picture row y.
    void Before(uint32_t y) {
        if (y >= ready_) Advance(y);
    }

private:
    void Advance(uint32_t y);
    const DibBitmap& bitmap_;
    uint32_t chunkRows_;
    uint32_t ready_ = 0;
};

// The color at column x of picture row y (0 at the top), decoded from any
// encoding; kOutsideColor outside the bitmap.
ColorRef GetDibPixel(const DibBitmap& bitmap, int x, int y);

// Stores the nearest representable color at (x, y). Writes the destination
// kinds: 24 and 32 bits exactly, 16 bits with 5 bits per channel, and 8 bits
// whose table is the identity gray ramp. Outside the bitmap, or for any other
// kind, nothing is stored.
void SetDibPixel(DibBitmap& bitmap, int x, int y, ColorRef color);

// Columns first .. first + count - 1 of picture row y (0 at the top) as red,
// green, blue bytes, 3 per pixel: decoded from any encoding, or stored into
// a destination kind exactly as GetDibPixel and SetDibPixel do pixel by
// pixel. The row and the columns must lie inside.
void ReadRowRgb(const DibBitmap& bitmap, int y, int first, int count, uint8_t* rgb);
void WriteRowRgb(DibBitmap& bitmap, int y, int first, int count, const uint8_t* rgb);

// Narrowing of an 8-bit channel to 5 bits and widening back, as used by the
// 16-bit encodings.
uint32_t NarrowChannelTo5(uint32_t value8);
uint32_t WidenChannel(uint32_t value, uint32_t bits);

// Width and absolute height; false for a width below 1 or a height of 0.
bool GetBitmapSize(const DibBitmap& bitmap, int& width, int& height);

// True for an 8-bit bitmap with a color count of 256 whose entries are the
// identity gray ramp (reserved bytes not examined).
bool IsGrayBitmap(const DibBitmap& bitmap);

// A blank bottom-up destination: 8-bit gray when `gray` is set, else of
// `depth` bits (16, 24 or 32, also required when `gray` is set).
DibPtr CreateTargetBitmap(int width, int height, int depth, bool gray);
