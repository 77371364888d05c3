/*
 * Moves pictures between the clipboard and the program as one CF_DIB block. Both operations create
 * the hidden window into the caller's variable only when it is empty, and use it just as the owner
 * passed to OpenClipboard. Reading locks the clipboard's block, gives ParseDibBlock its true size
 * and unlocks it before closing. Writing builds the whole block first; the clipboard keeps it only
 * when SetClipboardData succeeds, otherwise it is freed here.
 */
#include "imageio/clipboard.h"

#include <cstring>

#include "imageio/bmp_file.h"

namespace {

// Every message goes to the default procedure.
LRESULT CALLBACK HiddenWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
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
    // Registering "Tmp" a second time fails, so callers keep the first window in their variable.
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
        // Only whether a bitmap came out counts below; the parser's code is dropped.
        ParseDibBlock(bytes, GlobalSize(block), bitmap);
        GlobalUnlock(block);  // the block stays the clipboard's
    }
    CloseClipboard();

    if (!bitmap) return false;
    gray = IsGrayBitmap(*bitmap);
    return true;
}

HGLOBAL CreateBitmapBlock(const DibBitmap& bitmap) {
    const BitmapInfoHeader& header = bitmap.header;
    const DibLayout& layout = bitmap.layout;
    if (layout.colorCount > kMaxColorTable) return nullptr;

    const size_t masksSize = header.biCompression == kBiBitfields ? kMasksSize : 0;
    // The 4 bytes per color are table entries; for example, 256 colors with no BI_BITFIELDS add
    // 1024 bytes and no masks.
    const size_t size = kInfoHeaderSize + masksSize + 4 * static_cast<size_t>(layout.colorCount) +
                        layout.pixelDataSize;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block) return nullptr;
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    if (!p) {
        GlobalFree(block);
        return nullptr;
    }
    WriteInfoHeader(header, p);
    // The returned pointer is the position behind the masks and table, where the rows go.
    p = StoreMasksAndTable(bitmap, p + kInfoHeaderSize);
    std::memcpy(p, bitmap.bits.get(), layout.pixelDataSize);
    GlobalUnlock(block);
    return block;
}

bool SetClipboardBitmap(HWND& window, const DibBitmap& bitmap) {
    if (!window && !(window = CreateHiddenWindow())) return false;
    HGLOBAL block = CreateBitmapBlock(bitmap);
    if (!block) return false;

    // The whole block is ready before the clipboard is opened.
    if (!OpenClipboard(window)) {
        GlobalFree(block);
        return false;
    }
    // Until SetClipboardData succeeds, the block is still ours and must be freed; after it
    // succeeds, it belongs to the clipboard.
    if (!EmptyClipboard() || !SetClipboardData(CF_DIB, block)) {
        CloseClipboard();
        GlobalFree(block);
        return false;
    }
    CloseClipboard();
    return true;
}
