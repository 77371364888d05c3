#include "imageio/bmp_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/file_io.h"
#include "imageio/image_file.h"
#include "raster/byte_order.h"
#include "raster/checked_size.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint16_t kBitmapMagic = 0x4D42;  // "BM"

constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiAlphaBitfields = 6;

// Information header sizes: OS/2 1.x (12), OS/2 2.x cut short (16) and
// whole (64); every other size from 40 on is a Windows header, whose masks
// lie inside it from 52 bytes on.
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kOs2ShortHeaderSize = 16;
constexpr uint32_t kOs2HeaderSize = 64;
constexpr uint32_t kMasksInsideHeaderSize = 52;
constexpr size_t kLongestHeaderUsed = 124;

// Where the bytes come from: a file from its current position, or a block of
// memory. Either way nothing beyond the source's end is ever read, and
// `position` counts the bytes taken so far.
struct ByteSource {
    std::FILE* file = nullptr;
    const uint8_t* data = nullptr;
    uint64_t size = 0;  // of the memory block
    uint64_t position = 0;
};

bool ReadBytes(ByteSource& source, void* buffer, size_t count) {
    if (source.file) {
        if (!ReadExactly(source.file, buffer, count)) return false;
    } else {
        if (count > source.size - source.position) return false;
        if (count) std::memcpy(buffer, source.data + source.position, count);
    }
    source.position += count;
    return true;
}

bool SkipBytes(ByteSource& source, uint64_t count) {
    if (source.file) {
        if (count && !SkipForward(source.file, count)) return false;
    } else if (count > source.size - source.position) {
        return false;
    }
    source.position += count;
    return true;
}

// Bytes left behind the position; false when a stream cannot tell.
bool RemainingBytes(const ByteSource& source, uint64_t& remaining) {
    if (source.file) return RemainingFileBytes(source.file, remaining);
    remaining = source.size - source.position;
    return true;
}

// Everything left in the source, at most `limit` bytes.
bool ReadRest(ByteSource& source, uint64_t limit, std::vector<uint8_t>& bytes) {
    uint64_t remaining = 0;
    if (RemainingBytes(source, remaining)) {
        const uint64_t count = std::min(remaining, limit);
        try {
            bytes.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return ReadBytes(source, bytes.data(), bytes.size());
    }
    // A stream that cannot tell its length is read in pieces up to its end.
    constexpr size_t kPiece = 1 << 16;
    try {
        while (bytes.size() < limit) {
            const size_t before = bytes.size();
            bytes.resize(before + static_cast<size_t>(std::min<uint64_t>(kPiece, limit - before)));
            const size_t got = std::fread(bytes.data() + before, 1, bytes.size() - before, source.file);
            bytes.resize(before + got);
            source.position += got;
            if (got == 0) break;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Stores color index `index` at column x of a 4- or 8-bit memory row.
void PutIndex(uint8_t* row, uint32_t x, uint32_t index, bool fourBits) {
    if (!fourBits) {
        row[x] = static_cast<uint8_t>(index);
        return;
    }
    const int shift = (x & 1) ? 0 : 4;
    uint8_t& byte = row[x >> 1];
    byte = static_cast<uint8_t>((byte & ~(0xF << shift)) | ((index & 0xF) << shift));
}

// Decodes a run-length encoded stream (RLE8, or RLE4 with `fourBits`) into
// the zeroed bottom-up rows of `bitmap`. Pixels that a delta or a line end
// passes over keep index 0; pixels beyond the right edge are dropped, and a
// delta or line end beyond the last row ends the picture there. False when
// the stream ends before its end-of-bitmap mark with rows still to fill.
bool DecodeRunLength(const uint8_t* in, size_t size, bool fourBits, DibBitmap& bitmap) {
    const uint32_t width = static_cast<uint32_t>(bitmap.header.biWidth);
    const uint32_t rows = bitmap.layout.rows;
    uint32_t x = 0;
    uint32_t y = 0;
    size_t i = 0;
    auto put = [&](uint32_t index) {
        if (x < width) PutIndex(DibRow(bitmap, y), x++, index, fourBits);
    };
    while (y < rows) {
        if (size - i < 2) return false;
        const uint32_t count = in[i];
        const uint32_t value = in[i + 1];
        i += 2;
        if (count > 0) {  // a run of `count` pixels
            for (uint32_t k = 0; k < count; ++k) {
                put(fourBits ? ((k & 1) ? value & 0xF : value >> 4) : value);
            }
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta: right and up
            if (size - i < 2) return false;
            x = std::min(width, x + in[i]);
            y += in[i + 1];
            i += 2;
        } else {  // `value` pixels as they stand, padded to a 16-bit boundary
            const size_t bytes = fourBits ? (value + 1) / 2 : value;
            if (size - i < bytes) return false;
            for (uint32_t k = 0; k < value; ++k) {
                put(fourBits ? ((k & 1) ? in[i + k / 2] & 0xF : in[i + k / 2] >> 4) : in[i + k]);
            }
            i += std::min(size - i, (bytes + 1) & ~size_t{1});
        }
    }
    return true;
}

// Reads a device-independent bitmap from the information header on. The
// pixels start at `pixelOffset` (a position in the source) when that lies
// behind the headers and the color table and leaves room for the rows;
// otherwise they follow the whole color table directly. Run-length encoded
// pixels are read only from files (`file`).
BmpParseCode ParseDib(ByteSource& source, uint64_t pixelOffset, bool file, DibPtr& bitmap) {
    uint8_t bytes[kLongestHeaderUsed] = {};
    if (!ReadBytes(source, bytes, 4)) return kBmpNotBitmap;
    const uint32_t size = Load32(bytes);
    const bool core = size == kCoreHeaderSize;
    const bool os2 = size == kOs2ShortHeaderSize || size == kOs2HeaderSize;
    if (!core && !os2 && size < kInfoHeaderSize) return kBmpSmallInfoHeader;
    const size_t kept = std::min<size_t>(size, kLongestHeaderUsed);
    if (!ReadBytes(source, bytes + 4, kept - 4)) return kBmpNotBitmap;
    if (!SkipBytes(source, size - kept)) return kBmpSkipFailed;

    BitmapInfoHeader header;
    if (core) {
        header.biWidth = static_cast<int32_t>(Load16(bytes + 4));
        header.biHeight = static_cast<int32_t>(Load16(bytes + 6));
        header.biPlanes = static_cast<uint16_t>(Load16(bytes + 8));
        header.biBitCount = static_cast<uint16_t>(Load16(bytes + 10));
    } else {
        header = ReadInfoHeader(bytes);  // a 16-byte header leaves the rest 0
    }
    header.biSize = kInfoHeaderSize;
    const uint32_t compression = header.biCompression;
    const bool runLength = file && (compression == kBiRle8 || compression == kBiRle4);
    const bool bitfields = compression == kBiBitfields || compression == kBiAlphaBitfields;
    // OS/2 2.x gives 3 and 4 other meanings (Huffman 1D, RLE24): refused.
    if (os2 && compression >= kBiBitfields) return kBmpBadCompression;
    if (compression != kBiRgb && !runLength && !bitfields) return kBmpBadCompression;

    uint32_t masks[3] = {};
    if (bitfields) {
        if (size >= kMasksInsideHeaderSize) {
            LoadMasks(bytes + kInfoHeaderSize, masks);
        } else {
            // Behind a 40-byte header; BI_ALPHABITFIELDS adds the alpha mask,
            // which is not used.
            uint8_t maskBytes[kMasksSize + 4];
            const size_t count = compression == kBiAlphaBitfields ? kMasksSize + 4 : kMasksSize;
            if (!ReadBytes(source, maskBytes, count)) return kBmpShortMasks;
            LoadMasks(maskBytes, masks);
        }
        header.biCompression = kBiBitfields;
    }

    // The color table: as many entries as the header announces, of which
    // only those that the depth can index are kept. Above 8 bits a table of
    // up to 256 entries is kept as it stands and a longer one dropped.
    const uint32_t bitsPerPixel = BitsPerPixel(header);
    const uint64_t announced = core ? (bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0) : ColorCount(header);
    const uint64_t indexable = bitsPerPixel <= 8 ? 1u << bitsPerPixel : kMaxColorTable;
    const uint32_t used = static_cast<uint32_t>(std::min(announced, indexable));
    if (announced > indexable) {
        header.biClrUsed = bitsPerPixel <= 8 ? used : 0;
        header.biClrImportant = 0;
    }

    const uint32_t streamSize = header.biSizeImage;
    if (runLength) {
        const uint32_t depth = compression == kBiRle8 ? 8 : 4;
        if (bitsPerPixel != depth || header.biHeight < 0) return kBmpCannotCreate;
        header.biCompression = kBiRgb;
        header.biSizeImage = 0;
    }
    DibLayout layout;
    if (!ComputeDibLayout(header, layout)) {
        return header.biWidth <= 0 || header.biHeight == 0 ? kBmpCannotCreate : kBmpNoPixelMemory;
    }

    // The pixels are taken at `pixelOffset` when that lies at or behind the
    // current position and leaves room for them.
    const uint64_t needed = runLength ? 2 : layout.pixelDataSize;
    auto offsetFits = [&] {
        uint64_t remaining = 0;
        uint64_t end = 0;
        return pixelOffset >= source.position && CheckedAdd(pixelOffset, needed, end) &&
               (!RemainingBytes(source, remaining) || end - source.position <= remaining);
    };

    // A table longer than the depth needs, or the implied one of an OS/2
    // 1.x header, may be cut short by the pixels: it then ends where they
    // begin, and the entries it lacks are black.
    const size_t entrySize = core ? 3 : 4;
    uint32_t entries = layout.colorCount;
    if ((core || announced > indexable) && offsetFits() &&
        pixelOffset - source.position < uint64_t{entrySize} * entries) {
        entries = static_cast<uint32_t>((pixelOffset - source.position) / entrySize);
    }
    RgbQuad table[kMaxColorTable];
    if (entries > 0) {
        uint8_t tableBytes[4 * kMaxColorTable];
        if (!ReadBytes(source, tableBytes, entrySize * entries)) return kBmpShortColorTable;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* entry = tableBytes + entrySize * i;
            table[i] = RgbQuad{entry[0], entry[1], entry[2], entrySize == 4 ? entry[3] : uint8_t{0}};
        }
    }

    // Otherwise they directly follow the whole announced table.
    uint64_t skip = 0;
    if (offsetFits()) {
        skip = pixelOffset - source.position;
    } else if (!CheckedMul(announced - entries, entrySize, skip)) {
        return kBmpShortPixelData;
    }
    uint64_t remaining = 0;
    if (RemainingBytes(source, remaining) && (skip > remaining || remaining - skip < needed)) {
        return kBmpShortPixelData;
    }
    if (!SkipBytes(source, skip)) return kBmpSkipFailed;

    if (runLength) {
        // The stream: biSizeImage bytes when the source holds them, else all
        // that is left.
        std::vector<uint8_t> stream;
        const uint64_t limit = streamSize != 0 ? streamSize : kMaxDibBytes;
        if (!ReadRest(source, std::max<uint64_t>(limit, needed), stream)) return kBmpNoPixelMemory;
        DibPtr created = CreateDibSection(header, masks, table);
        if (!created) return kBmpCannotCreate;
        if (!DecodeRunLength(stream.data(), stream.size(), compression == kBiRle4, *created)) {
            return kBmpShortPixelData;
        }
        bitmap = std::move(created);
        return kBmpParsed;
    }

    DibPtr created = CreateDibSection(header, masks, table);
    if (!created) return kBmpCannotCreate;
    // Rows go straight into the bitmap's pixel memory, in source order.
    if (!ReadBytes(source, created->bits.get(), layout.pixelDataSize)) return kBmpShortPixelData;
    bitmap = std::move(created);
    return kBmpParsed;
}

// A whole bitmap file: the file header, then the bitmap.
BmpParseCode ParseBmp(ByteSource& source, DibPtr& bitmap) {
    bitmap.reset();
    uint8_t fileHeader[kFileHeaderSize];
    if (!ReadBytes(source, fileHeader, sizeof fileHeader)) return kBmpShortFileHeader;
    if (Load16(fileHeader) != kBitmapMagic) return kBmpNotBitmap;
    return ParseDib(source, Load32(fileHeader + 10), true, bitmap);
}

}  // namespace

BmpParseCode ParseBmpFile(const char* name, DibPtr& bitmap) {
    bitmap.reset();
    FilePtr file(std::fopen(name, "rb"));
    if (!file) return kBmpCannotOpen;
    ByteSource source;
    source.file = file.get();
    return ParseBmp(source, bitmap);
}

BmpParseCode ParseBmpMemory(const uint8_t* data, size_t size, DibPtr& bitmap) {
    ByteSource source;
    source.data = data;
    source.size = data ? size : 0;
    return ParseBmp(source, bitmap);
}

BmpParseCode ParseDibBlock(const uint8_t* block, size_t size, DibPtr& bitmap) {
    bitmap.reset();
    ByteSource source;
    source.data = block;
    source.size = block ? size : 0;
    return ParseDib(source, 0, false, bitmap);
}

bool LoadBmpFile(const char* name, DibPtr& bitmap, bool& gray) {
    gray = false;
    // The platform's loader is asked only for what our reader refuses, so
    // that a file reads the same on every platform.
    if (ParseBmpFile(name, bitmap) != kBmpParsed) bitmap = LoadBitmapWithPlatform(name);
    if (!bitmap) return false;
    gray = IsGrayBitmap(*bitmap);
    return true;
}

bool LoadBmpMemory(const unsigned char* data, size_t size, DibPtr& bitmap, bool& gray) {
    gray = false;
    if (ParseBmpMemory(data, size, bitmap) != kBmpParsed) return false;
    gray = IsGrayBitmap(*bitmap);
    return true;
}

namespace {

// File header, information header, masks and color table in one block.
struct BmpHead {
    uint8_t bytes[kFileHeaderSize + kInfoHeaderSize + kMasksSize + 4 * kMaxColorTable];
    uint32_t size = 0;  // bfOffBits: where the pixel rows begin
};

void BuildBmpHead(const DibBitmap& bitmap, BmpHead& head) {
    const DibLayout& layout = bitmap.layout;
    const bool bitfields = bitmap.header.biCompression == kBiBitfields;
    const uint32_t colorCount = layout.colorCount <= kMaxColorTable ? layout.colorCount : 0;
    const uint32_t offBits = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize +
                                                   (bitfields ? kMasksSize : 0) + 4 * colorCount);
    Store16(head.bytes, kBitmapMagic);
    Store32(head.bytes + 2, offBits + layout.pixelDataSize);
    Store32(head.bytes + 6, 0);  // bfReserved1, bfReserved2
    Store32(head.bytes + 10, offBits);
    WriteInfoHeader(bitmap.header, head.bytes + kFileHeaderSize);
    StoreMasksAndTable(bitmap, head.bytes + kFileHeaderSize + kInfoHeaderSize);
    head.size = offBits;
}

}  // namespace

bool SaveBmpFile(const char* name, const DibBitmap& bitmap) {
    const DibLayout& layout = bitmap.layout;
    BmpHead head;
    BuildBmpHead(bitmap, head);
    const uint32_t offBits = head.size;

    ReplacingFile file;
    if (!OpenReplacingFile(name, file)) return false;
    if (std::fwrite(head.bytes, 1, offBits, file.stream) != offBits ||
        std::fwrite(bitmap.bits.get(), 1, layout.pixelDataSize, file.stream) !=
            layout.pixelDataSize) {
        return false;
    }
    return CommitReplacingFile(file);
}

bool SaveBmpMemory(const DibBitmap& bitmap, std::vector<unsigned char>& bytes) {
    BmpHead head;
    BuildBmpHead(bitmap, head);
    const uint8_t* bits = bitmap.bits.get();
    bytes.assign(head.bytes, head.bytes + head.size);
    bytes.insert(bytes.end(), bits, bits + bitmap.layout.pixelDataSize);
    return true;
}
