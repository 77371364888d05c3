/*
 * Turns bitmap headers into layouts, allocates bitmaps and reads and writes their pixels.
 * ComputeDibLayout derives stride, row count and byte size with overflow checks; CreateDibSection
 * validates the encoding and allocates zeroed pixels with their masks and color table; the pixel
 * functions address memory through that layout. Picture row 0 is the top row, which is the last
 * row in memory when biHeight is positive. Reads decode every supported depth, while writes only
 * reach uncompressed 8-bit (as a gray index), 16, 24 and 32-bit bitmaps.
 */
#include "raster/dib.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "raster/byte_order.h"
#include "raster/checked_size.h"
#include "raster/page_memory.h"

namespace {

// The value selected by `mask`, widened to 8 bits.
uint32_t MaskedChannel(uint32_t word, uint32_t mask) {
    // A zero mask selects nothing and reads as 0; __builtin_ctz would be undefined on it.
    if (mask == 0) return 0;
    // shift is the lowest set bit and width runs up to the highest, so gaps inside a mask count
    // toward the width; 0x03E0 gives shift 5 and width 5.
    const int shift = __builtin_ctz(mask);
    const uint32_t field = mask >> shift;
    const uint32_t width = 32 - __builtin_clz(field);
    return WidenChannel((word & mask) >> shift, width);
}

ColorRef ColorOfEntry(const RgbQuad& entry) {
    return MakeColor(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
}

// Memory row of picture row y, or false when (x, y) lies outside.
bool LocateRow(const DibBitmap& bitmap, int x, int y, uint32_t& memoryRow) {
    if (!bitmap.bits || x < 0 || y < 0 || x >= bitmap.header.biWidth ||
        static_cast<uint32_t>(y) >= bitmap.layout.rows) {
        return false;
    }
    // A positive biHeight stores rows bottom-up: with 10 rows, picture row 0 is memory row 9,
    // while a negative height stores them top-down.
    memoryRow = bitmap.header.biHeight > 0 ? bitmap.layout.rows - 1 - y : y;
    return true;
}

// For each 8-bit value, picks the 5-bit n whose widening (n * 255 + 15) / 31 lies closest; 128
// gives 16, which widens to 132.
constexpr std::array<uint8_t, 256> MakeNarrow5Table() {
    std::array<uint8_t, 256> table{};
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t best = 0;
        uint32_t bestDistance = 256;
        for (uint32_t n = 0; n < 32; ++n) {
            const uint32_t wide = (n * 255 + 15) / 31;
            const uint32_t distance = wide > c ? wide - c : c - wide;
            if (distance < bestDistance) {
                best = n;
                bestDistance = distance;
            }
        }
        table[c] = static_cast<uint8_t>(best);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kNarrow5 = MakeNarrow5Table();

}  // namespace

// Reads the 40-byte little-endian info header at fixed offsets, so b must hold 40 bytes; signed
// fields take their bits as they are, so 0xFFFFFFF6 becomes -10.
BitmapInfoHeader ReadInfoHeader(const uint8_t* b) {
    BitmapInfoHeader h;
    h.biSize = Load32(b);
    h.biWidth = static_cast<int32_t>(Load32(b + 4));
    h.biHeight = static_cast<int32_t>(Load32(b + 8));
    h.biPlanes = static_cast<uint16_t>(Load16(b + 12));
    h.biBitCount = static_cast<uint16_t>(Load16(b + 14));
    h.biCompression = Load32(b + 16);
    h.biSizeImage = Load32(b + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(Load32(b + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(Load32(b + 28));
    h.biClrUsed = Load32(b + 32);
    h.biClrImportant = Load32(b + 36);
    return h;
}

void WriteInfoHeader(const BitmapInfoHeader& h, uint8_t* b) {
    Store32(b, h.biSize);
    Store32(b + 4, static_cast<uint32_t>(h.biWidth));
    Store32(b + 8, static_cast<uint32_t>(h.biHeight));
    Store16(b + 12, h.biPlanes);
    Store16(b + 14, h.biBitCount);
    Store32(b + 16, h.biCompression);
    Store32(b + 20, h.biSizeImage);
    Store32(b + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    Store32(b + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    Store32(b + 32, h.biClrUsed);
    Store32(b + 36, h.biClrImportant);
}

void FillGrayRamp(RgbQuad* table) {
    for (uint32_t i = 0; i < kMaxColorTable; ++i) {
        const auto v = static_cast<uint8_t>(i);
        table[i] = RgbQuad{v, v, v, 0};
    }
}

// Writes the three masks only for bitfield bitmaps, then the table as blue, green, red, reserved,
// and returns the byte after the last one written.
uint8_t* StoreMasksAndTable(const DibBitmap& bitmap, uint8_t* out) {
    if (bitmap.header.biCompression == kBiBitfields) {
        for (uint32_t mask : bitmap.masks) {
            Store32(out, mask);
            out += 4;
        }
    }
    // A color count above kMaxColorTable writes no table at all rather than part of one.
    const uint32_t count = bitmap.layout.colorCount <= kMaxColorTable ? bitmap.layout.colorCount : 0;
    for (uint32_t i = 0; i < count; ++i, out += 4) {
        const RgbQuad& e = bitmap.table[i];
        out[0] = e.rgbBlue;
        out[1] = e.rgbGreen;
        out[2] = e.rgbRed;
        out[3] = e.rgbReserved;
    }
    return out;
}

void LoadMasks(const uint8_t* bytes, uint32_t masks[3]) {
    for (int i = 0; i < 3; ++i) masks[i] = Load32(bytes + 4 * i);
}

void LoadColorTable(const uint8_t* bytes, uint32_t count, RgbQuad* table) {
    for (uint32_t i = 0; i < count; ++i, bytes += 4) table[i] = RgbQuad{bytes[0], bytes[1], bytes[2], bytes[3]};
}

uint32_t BitsPerPixel(const BitmapInfoHeader& header) {
    return static_cast<uint32_t>(header.biPlanes) * header.biBitCount;
}

// The larger of biClrUsed and biClrImportant; only when both are zero does depth decide: 8 bits
// gives 256, 1 bit gives 2, and 16 bits or more give none.
uint32_t ColorCount(const BitmapInfoHeader& header) {
    const uint32_t count = header.biClrUsed > header.biClrImportant ? header.biClrUsed
                                                                    : header.biClrImportant;
    if (count != 0) return count;
    const uint32_t bpp = BitsPerPixel(header);
    return bpp <= 8 ? 1u << bpp : 0;
}

bool ComputeDibLayout(const BitmapInfoHeader& header, DibLayout& layout) {
    if (header.biWidth <= 0 || header.biHeight == 0) return false;
    const uint32_t bpp = BitsPerPixel(header);
    // Negated in 64 bits, so -2^31 becomes 2^31 rows without overflow, and the size check below
    // rejects it.
    const uint64_t rows = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight)
                                              : header.biHeight;
    uint64_t rowBits = 0;
    uint64_t stride = 0;
    uint64_t size = 0;
    if (!CheckedMul(bpp, static_cast<uint64_t>(header.biWidth), rowBits)) return false;
    // Rows are padded to whole 32-bit words: width 3 at 24 bits is 72 bits, rounded to 96, a
    // stride of 12 bytes.
    stride = (rowBits + 31) / 32 * 4;
    // Stride and total are both kept to kMaxDibBytes, so they fit the uint32_t layout fields
    // below.
    if (stride > kMaxDibBytes || !CheckedMul(stride, rows, size) || size > kMaxDibBytes) {
        return false;
    }
    layout.bitsPerPixel = bpp;
    layout.rowStride = static_cast<uint32_t>(stride);
    layout.rows = static_cast<uint32_t>(rows);
    layout.pixelDataSize = static_cast<uint32_t>(size);
    layout.colorCount = ColorCount(header);
    return true;
}

DibPtr CreateDibSection(const BitmapInfoHeader& header, const uint32_t* masks,
                        const RgbQuad* table) {
    DibLayout layout;
    if (!ComputeDibLayout(header, layout)) return nullptr;
    const uint32_t bpp = layout.bitsPerPixel;
    // Uncompressed bitmaps take the six standard depths; bitfield bitmaps need 16 or 32 bits and
    // caller masks; any other compression is refused.
    if (header.biCompression == kBiRgb) {
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
            return nullptr;
        }
    } else if (header.biCompression == kBiBitfields) {
        if ((bpp != 16 && bpp != 32) || masks == nullptr) return nullptr;
    } else {
        return nullptr;
    }
    // A depth or header that names colors needs a caller table, and at most kMaxColorTable entries
    // fit.
    if (layout.colorCount > kMaxColorTable || (layout.colorCount > 0 && table == nullptr)) {
        return nullptr;
    }

    DibPtr bitmap(new (std::nothrow) DibBitmap);
    if (!bitmap) return nullptr;
    // Zeroed, so that padding bytes are defined; large blocks come zeroed
    // from the system without being touched.
    bitmap->bits.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(layout.pixelDataSize) + 4, 1)));
    if (!bitmap->bits) return nullptr;
    bitmap->header = header;
    bitmap->layout = layout;
    if (header.biCompression == kBiBitfields) std::memcpy(bitmap->masks, masks, sizeof bitmap->masks);
    if (layout.colorCount > 0) std::memcpy(bitmap->table, table, layout.colorCount * sizeof(RgbQuad));
    return bitmap;
}

// Chunks hold about 4 MiB of rows and never fewer than one: a 1000-byte stride gives 4194 rows.
RowPrefaulter::RowPrefaulter(const DibBitmap& bitmap) : bitmap_(bitmap) {
    constexpr uint32_t kChunkBytes = 1u << 22;
    const uint32_t stride = bitmap.layout.rowStride;
    chunkRows_ = stride == 0 ? 1 : std::max<uint32_t>(1, kChunkBytes / stride);
}

void RowPrefaulter::Advance(uint32_t y) {
    const uint32_t rows = bitmap_.layout.rows;
    if (y >= rows || !bitmap_.bits) return;
    // The last chunk stops at the bitmap's end: 10 rows, chunk 4 and y 8 give count 2.
    const uint32_t count = std::min(chunkRows_, rows - y);
    // Picture rows y .. y + count - 1 lie together in memory, in either order.
    const uint32_t firstMemoryRow = bitmap_.header.biHeight > 0 ? rows - y - count : y;
    PrefaultMemory(DibRow(bitmap_, firstMemoryRow), static_cast<size_t>(count) * bitmap_.layout.rowStride);
    ready_ = y + count;
}

// Eight or more bits keep their top 8; fewer are scaled to 0..255 with rounding, so 5-bit 31 gives
// 255 and 5-bit 16 gives 132.
uint32_t WidenChannel(uint32_t value, uint32_t bits) {
    if (bits == 0) return 0;
    if (bits >= 8) return (value >> (bits - 8)) & 0xFF;
    const uint32_t max = (1u << bits) - 1;
    return (value * 255 + max / 2) / max;
}

uint32_t NarrowChannelTo5(uint32_t value8) { return kNarrow5[value8 & 0xFF]; }

namespace {

// The color of pixel x of a memory row, for every encoding.
ColorRef DecodePixel(const DibBitmap& bitmap, const uint8_t* row, int x) {
    const bool bitfields = bitmap.header.biCompression == kBiBitfields;
    switch (bitmap.layout.bitsPerPixel) {
    // The leftmost pixel is in the most significant bit: x = 10 reads bit 5 of byte 1.
    case 1:
        return ColorOfEntry(bitmap.table[(row[x >> 3] >> (7 - (x & 7))) & 1]);
    // High nibble first: even x reads bits 4..7, odd x bits 0..3.
    case 4:
        return ColorOfEntry(bitmap.table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]);
    case 8:
        return ColorOfEntry(bitmap.table[row[x]]);
    case 16: {
        const uint32_t word = Load16(row + 2 * static_cast<size_t>(x));
        if (bitfields) {
            return MakeColor(MaskedChannel(word, bitmap.masks[0]),
                             MaskedChannel(word, bitmap.masks[1]),
                             MaskedChannel(word, bitmap.masks[2]));
        }
        // Uncompressed 16-bit pixels are 5-5-5 with the top bit ignored.
        return MakeColor(MaskedChannel(word, 0x7C00), MaskedChannel(word, 0x03E0),
                         MaskedChannel(word, 0x001F));
    }
    case 24: {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        return MakeColor(p[2], p[1], p[0]);
    }
    case 32: {
        const uint8_t* p = row + 4 * static_cast<size_t>(x);
        if (bitfields) {
            const uint32_t word = Load32(p);
            return MakeColor(MaskedChannel(word, bitmap.masks[0]),
                             MaskedChannel(word, bitmap.masks[1]),
                             MaskedChannel(word, bitmap.masks[2]));
        }
        return MakeColor(p[2], p[1], p[0]);
    }
    default:
        return kOutsideColor;
    }
}

// Stores a color at pixel x of a memory row of a destination kind.
void EncodePixel(DibBitmap& bitmap, uint8_t* row, int x, uint32_t red, uint32_t green, uint32_t blue) {
    switch (bitmap.layout.bitsPerPixel) {
    case 8:
        // The nearest entry of the identity gray ramp: the rounded mean of
        // the three channels (the mean is never exactly halfway).
        row[x] = static_cast<uint8_t>((red + green + blue + 1) / 3);
        break;
    case 16:
        // Packs 5-5-5 with the top bit zero, each channel first narrowed to its nearest 5-bit
        // value.
        Store16(row + 2 * static_cast<size_t>(x),
                (NarrowChannelTo5(red) << 10) | (NarrowChannelTo5(green) << 5) | NarrowChannelTo5(blue));
        break;
    case 24:
    case 32: {
        uint8_t* p = row + (bitmap.layout.bitsPerPixel / 8) * static_cast<size_t>(x);
        p[0] = static_cast<uint8_t>(blue);
        p[1] = static_cast<uint8_t>(green);
        p[2] = static_cast<uint8_t>(red);
        if (bitmap.layout.bitsPerPixel == 32) p[3] = 0;
        break;
    }
    default:
        break;
    }
}

}  // namespace

// A point outside the bitmap, or a bitmap without pixel memory, gives kOutsideColor instead of a
// read.
ColorRef GetDibPixel(const DibBitmap& bitmap, int x, int y) {
    uint32_t memoryRow = 0;
    if (!LocateRow(bitmap, x, y, memoryRow)) return kOutsideColor;
    return DecodePixel(bitmap, DibRow(bitmap, memoryRow), x);
}

// Writes red, green, blue bytes for count pixels from x = first of picture row y, 3 * count bytes;
// nothing here checks y or the span, so the caller keeps them inside the bitmap.
void ReadRowRgb(const DibBitmap& bitmap, int y, int first, int count, uint8_t* rgb) {
    const uint8_t* row = PictureRow(bitmap, y);
    const int end = first + count;
    const uint32_t bpp = bitmap.layout.bitsPerPixel;
    // Uncompressed 24 and 32-bit rows are copied with blue and red swapped; 32-bit bitfields go
    // through DecodePixel.
    if (bpp == 24 || (bpp == 32 && bitmap.header.biCompression == kBiRgb)) {
        const int step = bpp / 8;
        row += static_cast<size_t>(first) * step;
        for (int x = first; x < end; ++x, row += step, rgb += 3) {
            rgb[0] = row[2];
            rgb[1] = row[1];
            rgb[2] = row[0];
        }
    } else if (bpp == 8) {
        for (int x = first; x < end; ++x, rgb += 3) {
            const RgbQuad& e = bitmap.table[row[x]];
            rgb[0] = e.rgbRed;
            rgb[1] = e.rgbGreen;
            rgb[2] = e.rgbBlue;
        }
    } else {
        for (int x = first; x < end; ++x, rgb += 3) {
            const ColorRef c = DecodePixel(bitmap, row, x);
            // ColorRef keeps red in its low byte and blue in bits 16 to 23.
            rgb[0] = static_cast<uint8_t>(c);
            rgb[1] = static_cast<uint8_t>(c >> 8);
            rgb[2] = static_cast<uint8_t>(c >> 16);
        }
    }
}

// The inverse of ReadRowRgb, with the same unchecked span; bitfield bitmaps are left untouched.
void WriteRowRgb(DibBitmap& bitmap, int y, int first, int count, const uint8_t* rgb) {
    if (bitmap.header.biCompression != kBiRgb) return;
    uint8_t* row = PictureRow(bitmap, y);
    const int end = first + count;
    switch (bitmap.layout.bitsPerPixel) {
    case 24:
        row += static_cast<size_t>(first) * 3;
        for (int x = first; x < end; ++x, row += 3, rgb += 3) {
            row[0] = rgb[2];
            row[1] = rgb[1];
            row[2] = rgb[0];
        }
        break;
    // 8-bit rows receive the gray mean as an index, matching the identity ramp CreateTargetBitmap
    // installs.
    case 8:
    case 16:
    case 32:
        for (int x = first; x < end; ++x, rgb += 3) EncodePixel(bitmap, row, x, rgb[0], rgb[1], rgb[2]);
        break;
    default:
        break;
    }
}

void SetDibPixel(DibBitmap& bitmap, int x, int y, ColorRef color) {
    uint32_t memoryRow = 0;
    // Skips bitfield bitmaps and points outside; the ColorRef splits as red in the low byte, then
    // green, then blue.
    if (bitmap.header.biCompression != kBiRgb || !LocateRow(bitmap, x, y, memoryRow)) return;
    EncodePixel(bitmap, DibRow(bitmap, memoryRow), x, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

bool GetBitmapSize(const DibBitmap& bitmap, int& width, int& height) {
    if (bitmap.header.biWidth <= 0 || bitmap.header.biHeight == 0) return false;
    width = bitmap.header.biWidth;
    height = static_cast<int>(bitmap.layout.rows);
    return true;
}

bool IsGrayBitmap(const DibBitmap& bitmap) {
    // Only an 8-bit bitmap whose 256 entries are exactly the identity ramp counts; reserved bytes
    // are ignored, and biClrUsed of 0 counts as 256.
    if (BitsPerPixel(bitmap.header) != 8 || ColorCount(bitmap.header) != 256) return false;
    for (uint32_t i = 0; i < 256; ++i) {
        const RgbQuad& e = bitmap.table[i];
        if (e.rgbRed != i || e.rgbGreen != i || e.rgbBlue != i) return false;
    }
    return true;
}

DibPtr CreateTargetBitmap(int width, int height, int depth, bool gray) {
    if (width < 1 || height < 1) return nullptr;
    if (depth != 16 && depth != 24 && depth != 32) return nullptr;
    BitmapInfoHeader header;
    header.biSize = kInfoHeaderSize;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(gray ? 8 : depth);
    header.biCompression = kBiRgb;
    RgbQuad ramp[kMaxColorTable];
    FillGrayRamp(ramp);
    return CreateDibSection(header, nullptr, gray ? ramp : nullptr);
}
