#pragma once

#include <cstddef>
#include <cstdint>

// The clipboard and window interfaces that clipboard transfer is written
// against, spelled as the desktop platform spells them. On Windows they are
// the platform's own. Elsewhere they are ours (clipboard_platform_posix.cpp):
// the clipboard is a store
// that outlives the process and is shared by every run of the same user, in
// a private directory:
//   $XDG_RUNTIME_DIR/tavimore-clipboard, or, without that variable,
//   ${TMPDIR:-/tmp}/tavimore-clipboard-<uid>.
// A directory that is a symbolic link, not owned by the user, or open to
// others is never used. Opening the clipboard takes an exclusive lock that
// fails at once while another process holds it; each stored format is one
// file, replaced atomically. Where an X display is reachable, the clipboard
// functions work on the desktop's clipboard instead (clipboard_x11_posix.h).

#ifdef _WIN32
#include <windows.h>
#else

#define CALLBACK

using BOOL = int;
using UINT = unsigned int;
using ATOM = unsigned short;
using LRESULT = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HANDLE = void*;
using HGLOBAL = void*;
using HINSTANCE = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HGDIOBJ = void*;
using HMENU = void*;
struct HwndTag;
using HWND = HwndTag*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT CF_DIB = 8;
constexpr UINT GMEM_MOVEABLE = 0x02;
constexpr UINT GMEM_ZEROINIT = 0x40;
constexpr UINT CS_VREDRAW = 0x01;
constexpr UINT CS_HREDRAW = 0x02;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
constexpr int WHITE_BRUSH = 0;
extern const char* const IDI_APPLICATION;
extern const char* const IDC_ARROW;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

// Windows. The window is only ever a token to open the clipboard with.
HINSTANCE GetModuleHandleA(const char* moduleName);
HICON LoadIconA(HINSTANCE instance, const char* name);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
HGDIOBJ GetStockObject(int object);
ATOM RegisterClassA(const WNDCLASSA* windowClass);
HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* windowName, uint32_t style,
                     int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* parameter);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Movable memory blocks. GlobalSize gives the true size of a block.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
HGLOBAL GlobalFree(HGLOBAL block);  // none on success
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);

// The clipboard.
BOOL IsClipboardFormatAvailable(UINT format);
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE GetClipboardData(UINT format);   // stays the clipboard's
HANDLE SetClipboardData(UINT format, HANDLE block);  // on success the block is the clipboard's

// Observations for tests: windows created and blocks allocated but not yet
// freed or handed to the clipboard, in this process.
unsigned CreatedWindowCount();
size_t LiveGlobalBlockCount();

#endif
