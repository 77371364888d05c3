#include <windows.h>

#include <cstdio>
#include <cstring>

#include "imageio/bmp_file.h"
#include "imageio/file_io.h"
#include "raster/byte_order.h"

namespace {

// Whether the file is at least as long as its headers say it is. Only such
// files are handed to the platform's loader, which (under Wine, at least)
// reads past the end of a file cut short; the parser refuses the others.
bool LooksComplete(const char* name) {
    FilePtr file(std::fopen(name, "rb"));
    uint8_t head[54];
    uint64_t size = 0;
    if (!file || !ReadExactly(file.get(), head, sizeof head) || Load16(head) != 0x4D42 ||
        !RemainingFileBytes(file.get(), size)) {
        return false;
    }
    size += sizeof head;
    const uint64_t offBits = Load32(head + 10);
    const uint32_t infoSize = Load32(head + 14);
    uint64_t width = 0, height = 0, bits = 0, compression = 0, sizeImage = 0;
    if (infoSize == 12) {
        width = Load16(head + 18), height = Load16(head + 20), bits = uint64_t{Load16(head + 22)} * Load16(head + 24);
    } else if (infoSize >= 40) {
        const int32_t w = static_cast<int32_t>(Load32(head + 18)), h = static_cast<int32_t>(Load32(head + 22));
        width = w < 0 ? 0 : static_cast<uint64_t>(w);
        height = h < 0 ? -static_cast<int64_t>(h) : h;
        bits = uint64_t{Load16(head + 26)} * Load16(head + 28);
        compression = Load32(head + 30), sizeImage = Load32(head + 34);
    } else {
        return false;
    }
    if (compression == 1 || compression == 2 || compression == 4 || compression == 5) {
        return sizeImage > 0 && offBits + sizeImage <= size;
    }
    if (bits == 0 || bits > 32 || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    const uint64_t stride = (bits * width + 31) / 32 * 4;
    return offBits + stride * height <= size;
}

}  // namespace

// The platform's own reading of a bitmap file, which takes run-length
// encoded, OS/2 and top-down files too. What it makes is copied into one of
// our bitmaps: header, masks, color table and rows.
DibPtr LoadBitmapWithPlatform(const char* name) {
    if (!LooksComplete(name)) return nullptr;
    HBITMAP handle = static_cast<HBITMAP>(
        LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    if (!handle) return nullptr;
    DibPtr bitmap;
    DIBSECTION section{};
    if (GetObjectA(handle, sizeof section, &section) == sizeof section && section.dsBm.bmBits) {
        uint8_t headerBytes[kInfoHeaderSize];
        std::memcpy(headerBytes, &section.dsBmih, kInfoHeaderSize);
        BitmapInfoHeader header = ReadInfoHeader(headerBytes);
        header.biSize = kInfoHeaderSize;
        DibLayout layout;
        RgbQuad table[kMaxColorTable] = {};
        if (ComputeDibLayout(header, layout) && layout.colorCount <= kMaxColorTable) {
            if (layout.colorCount > 0) {
                if (HDC context = CreateCompatibleDC(nullptr)) {
                    HGDIOBJ previous = SelectObject(context, handle);
                    RGBQUAD entries[kMaxColorTable];
                    const UINT read = GetDIBColorTable(context, 0, layout.colorCount, entries);
                    for (UINT i = 0; i < read; ++i) {
                        table[i] = RgbQuad{entries[i].rgbBlue, entries[i].rgbGreen, entries[i].rgbRed, entries[i].rgbReserved};
                    }
                    SelectObject(context, previous);
                    DeleteDC(context);
                }
            }
            const uint32_t masks[3] = {section.dsBitfields[0], section.dsBitfields[1], section.dsBitfields[2]};
            bitmap = CreateDibSection(header, masks, table);
            if (bitmap) std::memcpy(bitmap->bits.get(), section.dsBm.bmBits, layout.pixelDataSize);
        }
    }
    DeleteObject(handle);
    return bitmap;
}
