#include "imageio/bmp_file.h"

#include <cstring>

#include "imageio/file_io.h"
#include "imageio/image_file.h"
#include "raster/byte_order.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint16_t kBitmapMagic = 0x4D42;  // "BM"

}  // namespace

BmpParseCode ParseBmpFile(const char* name, DibPtr& bitmap) {
    bitmap.reset();
    FilePtr file(std::fopen(name, "rb"));
    if (!file) return kBmpCannotOpen;

    uint8_t fileHeader[kFileHeaderSize];
    if (!ReadExactly(file.get(), fileHeader, sizeof fileHeader)) return kBmpShortFileHeader;
    if (Load16(fileHeader) != kBitmapMagic) return kBmpNotBitmap;

    uint8_t infoHeader[kInfoHeaderSize];
    if (!ReadExactly(file.get(), infoHeader, sizeof infoHeader)) return kBmpNotBitmap;
    BitmapInfoHeader header = ReadInfoHeader(infoHeader);
    if (header.biSize < kInfoHeaderSize) return kBmpSmallInfoHeader;
    if (header.biSize > kInfoHeaderSize) {
        if (!SkipForward(file.get(), header.biSize - kInfoHeaderSize)) return kBmpSkipFailed;
        header.biSize = kInfoHeaderSize;
    }
    if (header.biCompression != kBiRgb && header.biCompression != kBiBitfields) {
        return kBmpBadCompression;
    }

    DibLayout layout;
    if (!ComputeDibLayout(header, layout)) {
        return header.biWidth <= 0 || header.biHeight <= 0 ? kBmpCannotCreate : kBmpNoPixelMemory;
    }
    // The rows are read bottom-up as stored; a negative height is refused.
    if (header.biHeight < 0) return kBmpCannotCreate;

    uint32_t masks[3] = {};
    if (header.biCompression == kBiBitfields) {
        uint8_t maskBytes[kMasksSize];
        if (!ReadExactly(file.get(), maskBytes, sizeof maskBytes)) return kBmpShortMasks;
        LoadMasks(maskBytes, masks);
    }

    RgbQuad table[kMaxColorTable];
    if (layout.colorCount > kMaxColorTable) return kBmpShortColorTable;
    if (layout.colorCount > 0) {
        uint8_t tableBytes[4 * kMaxColorTable];
        if (!ReadExactly(file.get(), tableBytes, 4 * layout.colorCount)) return kBmpShortColorTable;
        LoadColorTable(tableBytes, layout.colorCount, table);
    }

    // A file too short for the announced rows fails before any memory is
    // taken for them.
    uint64_t remaining = 0;
    if (RemainingFileBytes(file.get(), remaining) && remaining < layout.pixelDataSize) {
        return kBmpShortPixelData;
    }

    DibPtr created = CreateDibSection(header, masks, table);
    if (!created) return kBmpCannotCreate;
    // Rows go straight into the bitmap's pixel memory, in file order.
    if (!ReadExactly(file.get(), created->bits.get(), layout.pixelDataSize)) {
        return kBmpShortPixelData;
    }
    bitmap = std::move(created);
    return kBmpParsed;
}

bool LoadBmpFile(const char* name, DibPtr& bitmap, bool& gray) {
    gray = false;
    bitmap = LoadBitmapWithPlatform(name);
    if (!bitmap) ParseBmpFile(name, bitmap);
    if (!bitmap) return false;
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
