#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/bmp_file.h"
#include "imageio/file_io.h"
#include "raster/byte_order.h"

namespace {

// Whether the file's headers agree with each other and with its length:
// a known information header, bfOffBits at or behind the end of headers,
// masks and color table, and the pixels between bfOffBits and the end of the
// file. Only such files are handed to the platform's loader, which (under
// Wine, at least) reads past the end of a file cut short and crashes on a
// bfOffBits inside the headers; the reader refuses the others.
bool HeadersConsistent(const char* name) {
    FilePtr file(std::fopen(name, "rb"));
    uint8_t head[54];
    uint64_t size = 0;
    if (!file || !ReadExactly(file.get(), head, 26) || Load16(head) != 0x4D42) return false;
    const uint64_t offBits = Load32(head + 10);
    const uint32_t infoSize = Load32(head + 14);
    uint64_t width = 0, height = 0, bits = 0, compression = 0, sizeImage = 0, colors = 0, entrySize = 4;
    if (infoSize == 12) {
        width = Load16(head + 18), height = Load16(head + 20), bits = uint64_t{Load16(head + 22)} * Load16(head + 24);
        colors = bits <= 8 ? uint64_t{1} << bits : 0;
        entrySize = 3;
    } else if (infoSize >= 40 && ReadExactly(file.get(), head + 26, 28)) {
        const int32_t w = static_cast<int32_t>(Load32(head + 18)), h = static_cast<int32_t>(Load32(head + 22));
        width = w < 0 ? 0 : static_cast<uint64_t>(w);
        height = h < 0 ? -static_cast<int64_t>(h) : h;
        bits = uint64_t{Load16(head + 26)} * Load16(head + 28);
        compression = Load32(head + 30), sizeImage = Load32(head + 34);
        colors = std::max(Load32(head + 46), Load32(head + 50));
        if (colors == 0 && bits <= 8) colors = uint64_t{1} << bits;
    } else {
        return false;
    }
    if (!RemainingFileBytes(file.get(), size)) return false;
    size += std::ftell(file.get());
    const uint64_t masks = infoSize == 40 && compression == 3 ? 12 : infoSize == 40 && compression == 6 ? 16 : 0;
    if (colors > 256 || offBits < 14 + infoSize + masks + entrySize * colors || offBits > size) return false;
    if (compression == 1 || compression == 2 || compression == 4 || compression == 5) {
        return sizeImage > 0 && sizeImage <= size - offBits;
    }
    if (bits == 0 || bits > 32 || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    const uint64_t stride = (bits * width + 31) / 32 * 4;
    return stride * height <= size - offBits;
}

// The full path of a file name, so that the loader does not look for a
// relative name along the program's search path; empty when there is none.
std::string FullPath(const char* name) {
    std::string path(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFullPathNameA(name, static_cast<DWORD>(path.size()), path.data(), nullptr);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length, '\0');  // too short: length is the size needed
    }
    return {};
}

}  // namespace

// The platform's own reading of a bitmap file, asked only for files the
// reader refuses. What it makes is copied into one of our bitmaps: header,
// masks, color table and rows.
DibPtr LoadBitmapWithPlatform(const char* name) {
    if (!HeadersConsistent(name)) return nullptr;
    const std::string path = FullPath(name);
    if (path.empty()) return nullptr;
    HBITMAP handle = static_cast<HBITMAP>(
        LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE));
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
