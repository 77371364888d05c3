#include "imageio/clipboard.h"

#include <cstring>

#include "raster/checked_size.h"

namespace {

LRESULT CALLBACK HiddenWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A bitmap from a CF_DIB block of `size` bytes, or none when the block is
// not one: a header other than the 40-byte one, a compression other than
// none or masks, sizes no bitmap can have, more than 256 colors, or fewer
// bytes than header, masks, table and rows need.
DibPtr BitmapFromBlock(const uint8_t* block, size_t size) {
    if (size < kInfoHeaderSize) return nullptr;
    const BitmapInfoHeader header = ReadInfoHeader(block);
    if (header.biSize != kInfoHeaderSize) return nullptr;
    if (header.biCompression != kBiRgb && header.biCompression != kBiBitfields) return nullptr;
    DibLayout layout;
    if (!ComputeDibLayout(header, layout) || layout.colorCount > kMaxColorTable) return nullptr;

    const uint64_t masksSize = header.biCompression == kBiBitfields ? kMasksSize : 0;
    const uint64_t rowsOffset = kInfoHeaderSize + masksSize + 4ull * layout.colorCount;
    uint64_t end = 0;
    if (!CheckedAdd(rowsOffset, layout.pixelDataSize, end) || end > size) return nullptr;

    uint32_t masks[3] = {};
    if (masksSize) LoadMasks(block + kInfoHeaderSize, masks);
    RgbQuad table[kMaxColorTable];
    LoadColorTable(block + kInfoHeaderSize + masksSize, layout.colorCount, table);
    DibPtr bitmap = CreateDibSection(header, masks, table);
    if (bitmap) std::memcpy(bitmap->bits.get(), block + rowsOffset, layout.pixelDataSize);
    return bitmap;
}

}  // namespace

HWND CreateHiddenWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = HiddenWindowProcedure;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = "Tmp";
    if (!RegisterClassA(&windowClass)) return nullptr;
    return CreateWindowExA(0, "Tmp", "Tmp", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
}

bool GetClipboardBitmap(HWND& window, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    if (!IsClipboardFormatAvailable(CF_DIB)) return false;
    if (!window && !(window = CreateHiddenWindow())) return false;
    if (!OpenClipboard(window)) return false;

    HANDLE block = GetClipboardData(CF_DIB);
    const auto* bytes = block ? static_cast<const uint8_t*>(GlobalLock(block)) : nullptr;
    if (bytes) {
        bitmap = BitmapFromBlock(bytes, GlobalSize(block));
        GlobalUnlock(block);  // the block stays the clipboard's
    }
    CloseClipboard();

    if (!bitmap) return false;
    gray = IsGrayBitmap(*bitmap);
    return true;
}

bool SetClipboardBitmap(HWND& window, const DibBitmap& bitmap) {
    if (!window && !(window = CreateHiddenWindow())) return false;
    const BitmapInfoHeader& header = bitmap.header;
    const DibLayout& layout = bitmap.layout;
    if (layout.colorCount > kMaxColorTable) return false;

    const size_t masksSize = header.biCompression == kBiBitfields ? kMasksSize : 0;
    const size_t size = kInfoHeaderSize + masksSize + 4 * static_cast<size_t>(layout.colorCount) +
                        layout.pixelDataSize;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block) return false;
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    if (!p) {
        GlobalFree(block);
        return false;
    }
    WriteInfoHeader(header, p);
    p = StoreMasksAndTable(bitmap, p + kInfoHeaderSize);
    std::memcpy(p, bitmap.bits.get(), layout.pixelDataSize);
    GlobalUnlock(block);

    // The whole block is ready before the clipboard is opened.
    if (!OpenClipboard(window)) {
        GlobalFree(block);
        return false;
    }
    if (!EmptyClipboard() || !SetClipboardData(CF_DIB, block)) {
        CloseClipboard();
        GlobalFree(block);
        return false;
    }
    CloseClipboard();
    return true;
}
