// A Windows program that uses the clipboard as ordinary programs do, for the
// tests under Wine: it puts a picture on the clipboard in the forms such
// programs use, and reads back what another program left there through the
// forms the system makes from it. Every picture is the same pattern, so
// that each step can be checked pixel by pixel.
//   clipboard-peer hold SECONDS          keeps the clipboard's contents alive
//   clipboard-peer put dibv5|bitmap|dib W H
//   clipboard-peer get dibv5|bitmap|dib W H
//   clipboard-peer write FILE.bmp W H    the pattern as a 24-bit bitmap file
//   clipboard-peer check FILE.bmp W H    a 24-bit bitmap file against it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

// Each channel mixes x and y differently, masked to 0..255, so swapped channels, flipped rows or
// shifted columns all mismatch; (0, 0) is 0 3 0 and (1, 0) is 37 8 13.
Rgb PatternAt(int x, int y) {
    return Rgb{(x * 37 + y * 11) & 255, (x * 5 + y * 61 + 3) & 255, ((x * 13) ^ (y * 7)) & 255};
}

// Returns 1 so callers can return it directly as the exit code.
int Fail(const char* what) {
    std::fprintf(stderr, "clipboard-peer: %s\n", what);
    return 1;
}

// Compares a picture given by `at(x, y)` with the pattern.
template <typename F>
int Compare(int width, int height, F at, const char* what) {
    // Stops at the first differing pixel and reports it; 0 means every pixel matched.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb want = PatternAt(x, y), got = at(x, y);
            if (want.r != got.r || want.g != got.g || want.b != got.b) {
                std::fprintf(stderr, "clipboard-peer: %s: pixel (%d, %d) is %d %d %d, not %d %d %d\n", what, x, y,
                             got.r, got.g, got.b, want.r, want.g, want.b);
                return 1;
            }
        }
    }
    return 0;
}

// The value selected by an 8-bit mask.
int Channel(uint32_t word, uint32_t mask) {
    // A zero mask reads as 0; otherwise the masked bits are shifted down to the mask's lowest set
    // bit and kept to 8 bits, so mask 0xFF00 on word 0x123456 gives 0x34.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<int>((word & mask) >> shift) & 255;
}

// A packed device-independent bitmap of 24 or 32 bits (masks inside a long
// header or behind a 40-byte one) against the pattern.
int CompareDib(const uint8_t* block, size_t size, int width, int height, const char* what) {
    BITMAPINFOHEADER h;
    // The header is copied out because the block's bytes need not be aligned for the struct.
    if (size < sizeof h) return Fail("block too short");
    std::memcpy(&h, block, sizeof h);
    // A negative height marks top-down rows, so both signs of the expected height are accepted.
    if (h.biWidth != width || (h.biHeight != height && h.biHeight != -height)) return Fail("block of another size");
    if (h.biBitCount != 24 && h.biBitCount != 32) return Fail("block of an unexpected depth");
    // These defaults are the BI_RGB layout of 24 and 32 bits: blue in the low byte, red in the
    // third.
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    size_t offset = h.biSize;
    if (h.biCompression == BI_BITFIELDS) {
        // Headers of 52 bytes or more hold the masks at offset 40; a shorter header is followed by
        // 12 bytes of red, green and blue masks, which move the rows back by 12.
        const uint8_t* at = h.biSize >= 52 ? block + 40 : block + h.biSize;
        if (h.biSize < 52) offset += 12;
        if (offset > size) return Fail("block too short for its masks");
        // Only the three color masks are read; an alpha mask is ignored.
        std::memcpy(masks, at, sizeof masks);
    } else if (h.biCompression != BI_RGB) {
        return Fail("block compressed");
    }
    // A table of biClrUsed entries, 4 bytes each, is skipped before the rows.
    offset += 4 * static_cast<size_t>(h.biClrUsed);
    // Rows are padded to a multiple of 4 bytes: three pixels at 24 bits take 9 bytes, stored in
    // 12.
    const size_t stride = (static_cast<size_t>(h.biBitCount) * width + 31) / 32 * 4;
    // Checks that every row fits before any pixel is read.
    if (offset + stride * height > size) return Fail("block too short for its rows");
    const int bytes = h.biBitCount / 8;
    return Compare(width, height, [&](int x, int y) {
        // With a positive height the rows are bottom-up, so picture row 0 is the last row stored.
        const int row = h.biHeight > 0 ? height - 1 - y : y;
        const uint8_t* p = block + offset + stride * row + bytes * x;
        // A little-endian word of 3 or 4 bytes lets one set of masks serve both depths.
        uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (bytes == 4 ? uint32_t{p[3]} << 24 : 0);
        return Rgb{Channel(word, masks[0]), Channel(word, masks[1]), Channel(word, masks[2])};
    }, what);
}

// The pattern as 32-bit rows, top row first, blue green red x per pixel.
std::vector<uint8_t> PatternRows(int width, int height, uint8_t fourth) {
    // Four bytes per pixel with no padding equals a 32-bit stride, so the rows can be handed on as
    // they are.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = PatternAt(x, y);
            uint8_t* p = &rows[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(c.b), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.r);
            p[3] = fourth;
        }
    }
    return rows;
}

// A header without compression or table; a negative height is top-down.
BITMAPINFOHEADER InfoHeader(int width, int height, int bits) {
    // Value-initialized, so biCompression is BI_RGB (0) and no table is declared.
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    return h;
}

HGLOBAL BlockOf(const void* bytes, size_t size) {
    // Copies the bytes into movable global memory, the kind SetClipboardData takes over; the block
    // is unlocked before it is handed on.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* p = GlobalLock(block);
    std::memcpy(p, bytes, size);
    GlobalUnlock(block);
    return block;
}

HWND MakeWindow() {
    // A window of the predefined STATIC class serves only as the clipboard's owner; without
    // WS_VISIBLE it is never shown.
    return CreateWindowExA(0, "STATIC", "clipboard-peer", 0, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

int Put(const std::string& form, int width, int height) {
    HWND window = MakeWindow();
    if (!OpenClipboard(window)) return Fail("cannot open the clipboard");
    // Emptying makes this window the owner and clears all earlier forms, so only the one form set
    // below is offered.
    EmptyClipboard();
    HANDLE handed = nullptr;
    if (form == "dibv5") {
        // 32 bits with masks and alpha, top-down, as drawing programs copy.
        BITMAPV5HEADER h{};
        h.bV5Size = sizeof h;
        h.bV5Width = width;
        // The negative height lets the top-row-first pattern rows be stored as they are.
        h.bV5Height = -height;
        h.bV5Planes = 1;
        h.bV5BitCount = 32;
        h.bV5Compression = BI_BITFIELDS;
        h.bV5RedMask = 0x00FF0000;
        h.bV5GreenMask = 0x0000FF00;
        h.bV5BlueMask = 0x000000FF;
        h.bV5AlphaMask = 0xFF000000;
        h.bV5CSType = 0x73524742;  // LCS_sRGB, the letters sRGB
        h.bV5Intent = LCS_GM_IMAGES;
        // Every pixel's alpha is 0xFF, fully opaque.
        const std::vector<uint8_t> rows = PatternRows(width, height, 0xFF);
        std::vector<uint8_t> bytes(sizeof h);
        std::memcpy(bytes.data(), &h, sizeof h);
        bytes.insert(bytes.end(), rows.begin(), rows.end());
        handed = SetClipboardData(CF_DIBV5, BlockOf(bytes.data(), bytes.size()));
    } else if (form == "dib") {
        // A plain 24-bit block, bottom-up.
        const BITMAPINFOHEADER h = InfoHeader(width, height, 24);
        // 24-bit rows are padded to 4 bytes: width 5 takes 15 bytes, stored in 16.
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
        std::vector<uint8_t> bytes(sizeof h + stride * height);
        std::memcpy(bytes.data(), &h, sizeof h);
        const std::vector<uint8_t> rows = PatternRows(width, height, 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Writes each pattern row bottom-up, taking the first 3 bytes of each 4-byte
                // pixel.
                std::memcpy(&bytes[sizeof h + stride * (height - 1 - y) + 3 * x], &rows[(static_cast<size_t>(y) * width + x) * 4], 3);
            }
        }
        handed = SetClipboardData(CF_DIB, BlockOf(bytes.data(), bytes.size()));
    } else if (form == "bitmap") {
        // A device-dependent bitmap of the screen's kind.
        HDC screen = GetDC(nullptr);
        // A screen-compatible bitmap has the screen's depth; SetDIBits converts the 32-bit
        // top-down pattern into it and must report all rows set.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        BITMAPINFO info{};
        info.bmiHeader = InfoHeader(width, -height, 32);
        const std::vector<uint8_t> rows = PatternRows(width, height, 0);
        if (!bitmap || SetDIBits(screen, bitmap, 0, height, rows.data(), &info, DIB_RGB_COLORS) != height) {
            // On failure the screen context is released and the clipboard closed before returning.
            ReleaseDC(nullptr, screen);
            CloseClipboard();
            return Fail("cannot make the bitmap");
        }
        ReleaseDC(nullptr, screen);
        handed = SetClipboardData(CF_BITMAP, bitmap);
    } else {
        CloseClipboard();
        return Fail("unknown form");
    }
    CloseClipboard();
    // SetClipboardData returns null when the clipboard did not accept the handle.
    return handed ? 0 : Fail("the clipboard did not take the picture");
}

int Get(const std::string& form, int width, int height) {
    if (!OpenClipboard(MakeWindow())) return Fail("cannot open the clipboard");
    int result = 1;
    if (form == "bitmap") {
        HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
        BITMAPINFO info{};
        // The bitmap is read back as 32-bit top-down rows, so buffer row y is pattern row y with
        // no padding.
        info.bmiHeader = InfoHeader(width, -height, 32);
        std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
        HDC screen = GetDC(nullptr);
        BITMAP size{};
        // GetObjectA gives the bitmap's dimensions; they must equal the requested size so
        // GetDIBits fills exactly the buffer allocated above.
        if (!bitmap || !GetObjectA(bitmap, sizeof size, &size) || size.bmWidth != width || size.bmHeight != height) {
            result = Fail("no CF_BITMAP of that size");
        } else if (GetDIBits(screen, bitmap, 0, height, rows.data(), &info, DIB_RGB_COLORS) != height) {
            result = Fail("cannot read the CF_BITMAP");
        } else {
            result = Compare(width, height, [&](int x, int y) {
                const uint8_t* p = &rows[(static_cast<size_t>(y) * width + x) * 4];
                // Pixels come back as blue, green, red, so the Rgb takes the bytes in reverse.
                return Rgb{p[2], p[1], p[0]};
            }, "CF_BITMAP");
        }
        ReleaseDC(nullptr, screen);
    } else {
        // Every form other than bitmap and dibv5 reads CF_DIB.
        const UINT format = form == "dibv5" ? CF_DIBV5 : CF_DIB;
        HANDLE block = GetClipboardData(format);
        const auto* bytes = block ? static_cast<const uint8_t*>(GlobalLock(block)) : nullptr;
        if (!bytes) {
            result = Fail("no such block on the clipboard");
        } else {
            // GlobalSize bounds every read that CompareDib makes from the block.
            result = CompareDib(bytes, GlobalSize(block), width, height, form.c_str());
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return result;
}

int WriteFile(const char* name, int width, int height) {
    // A 14-byte file header and a 40-byte info header put the rows at offset 54.
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> file(54 + static_cast<size_t>(stride) * height);
    BITMAPFILEHEADER f{};
    // Stored little-endian, 0x4D42 gives the bytes B then M.
    f.bfType = 0x4D42;
    f.bfSize = static_cast<DWORD>(file.size());
    f.bfOffBits = 54;
    const BITMAPINFOHEADER h = InfoHeader(width, height, 24);
    // Only the structs' on-disk sizes, 14 and 40 bytes, are copied.
    std::memcpy(file.data(), &f, 14);
    std::memcpy(file.data() + 14, &h, 40);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = PatternAt(x, y);
            uint8_t* p = &file[54 + static_cast<size_t>(stride) * (height - 1 - y) + 3 * x];
            p[0] = static_cast<uint8_t>(c.b), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.r);
        }
    }
    FILE* out = std::fopen(name, "wb");
    if (!out) return Fail("cannot write the file");
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose is checked as well, since buffered data can fail to reach the file only when it is
    // closed.
    return std::fclose(out) == 0 && written ? 0 : Fail("cannot write the file");
}

int CheckFile(const char* name, int width, int height) {
    FILE* in = std::fopen(name, "rb");
    if (!in) return Fail("cannot open the file");
    std::vector<uint8_t> file;
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) file.insert(file.end(), buffer, buffer + got);
    std::fclose(in);
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return Fail("not a bitmap file");
    uint32_t offBits;
    std::memcpy(&offBits, &file[10], 4);
    // bfOffBits must lie between the end of the two headers and the end of the file.
    if (offBits < 54 || offBits > file.size()) return Fail("bad bfOffBits");
    std::vector<uint8_t> dib(file.begin() + 14, file.end());
    // The rows as a block: header, whatever lies up to bfOffBits, rows.
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    if (h.biCompression != BI_RGB || h.biClrUsed != 0) return Fail("not a plain file");
    // Removing whatever lies between the info header and bfOffBits turns the file into a packed
    // block whose rows directly follow the header, as CompareDib expects; bfOffBits 58 drops 4
    // bytes.
    dib.erase(dib.begin() + h.biSize, dib.begin() + (offBits - 14));
    return CompareDib(dib.data(), dib.size(), width, height, name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "hold") {
        // Sleeps for the given seconds and exits 0, touching the clipboard in no way itself.
        Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    if (argc != 5) return Fail("usage: hold SECONDS | put|get FORM W H | write|check FILE W H");
    const std::string verb = argv[1];
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    // atoi gives 0 for a non-number, so such an argument fails this check like any size outside 1
    // to 4096.
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return Fail("bad size");
    if (verb == "put") return Put(argv[2], width, height);
    if (verb == "get") return Get(argv[2], width, height);
    if (verb == "write") return WriteFile(argv[2], width, height);
    if (verb == "check") return CheckFile(argv[2], width, height);
    return Fail("unknown verb");
}
