#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "imageio/clipboard_platform.h"
#include "imageio/clipboard_x11_posix.h"
#include "raster/checked_size.h"

const char* const IDI_APPLICATION = "application icon";
const char* const IDC_ARROW = "arrow cursor";

namespace {

// A block of "movable" memory: its bytes and their count.
struct GlobalBlock {
    size_t size = 0;
    uint8_t* data = nullptr;
};

size_t g_liveBlocks = 0;
unsigned g_windows = 0;
std::string g_registeredClass;

// The clipboard as this process has it open: the store directory, the
// locked lock file, and the copy of a format that GetClipboardData handed
// out, which stays the clipboard's until it is closed. An emptying waits
// until a new format is in place, so that a failed write keeps the old
// picture; it is carried out on closing when no write was tried.
struct OpenStore {
    int directory = -1;
    int lock = -1;
    HGLOBAL received = nullptr;
    bool emptying = false;
    bool writeFailed = false;
};
OpenStore g_open;

// Largest block a stored format may be: the pixel data a bitmap can hold
// plus header, masks and a full color table.
constexpr uint64_t kMaxBlockBytes = kMaxDibBytes + 40 + 12 + 1024;

std::string StoreDirectoryName() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/tavimore-clipboard";
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && temporary[0] == '/' ? temporary : "/tmp";
    return base + "/tavimore-clipboard-" + std::to_string(geteuid());
}

// Opens the store directory, creating it (mode 0700) when asked. Refuses a
// symbolic link, anything but a directory, and a directory that another
// user owns or that others may enter.
int OpenStoreDirectory(bool create) {
    const std::string name = StoreDirectoryName();
    if (create && mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string FormatFileName(UINT format) { return "format-" + std::to_string(format); }

bool IsOpen() { return g_open.lock >= 0; }

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Removes every stored format but `kept`.
bool RemoveFormatsExcept(const char* kept) {
    const int listing = dup(g_open.directory);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) close(listing);
        return false;
    }
    rewinddir(entries);
    bool emptied = true;
    while (const dirent* entry = readdir(entries)) {
        if (std::strncmp(entry->d_name, "format-", 7) == 0 && (!kept || std::strcmp(entry->d_name, kept) != 0) &&
            unlinkat(g_open.directory, entry->d_name, 0) != 0) {
            emptied = false;
        }
    }
    closedir(entries);
    g_open.emptying = false;
    return emptied;
}

}  // namespace

HINSTANCE GetModuleHandleA(const char*) {
    static int module;
    return &module;
}

HICON LoadIconA(HINSTANCE, const char* name) { return const_cast<char*>(name); }
HCURSOR LoadCursorA(HINSTANCE, const char* name) { return const_cast<char*>(name); }

HGDIOBJ GetStockObject(int object) {
    static int objects[1];
    return object == WHITE_BRUSH ? &objects[0] : nullptr;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc ||
        g_registeredClass == windowClass->lpszClassName) {
        return 0;
    }
    g_registeredClass = windowClass->lpszClassName;
    return 1;
}

HWND CreateWindowExA(uint32_t, const char* className, const char*, uint32_t, int, int, int, int, HWND,
                     HMENU, HINSTANCE, void*) {
    if (!className || g_registeredClass != className) return nullptr;
    ++g_windows;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(g_windows));
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

HGLOBAL GlobalAlloc(UINT, size_t bytes) {
    auto* block = new (std::nothrow) GlobalBlock;
    if (!block) return nullptr;
    block->data = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    block->size = bytes;
    ++g_liveBlocks;
    return block;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    if (auto* block = static_cast<GlobalBlock*>(handle)) {
        std::free(block->data);
        delete block;
        --g_liveBlocks;
    }
    return nullptr;
}

void* GlobalLock(HGLOBAL handle) { return handle ? static_cast<GlobalBlock*>(handle)->data : nullptr; }
BOOL GlobalUnlock(HGLOBAL) { return 1; }
size_t GlobalSize(HGLOBAL handle) { return handle ? static_cast<GlobalBlock*>(handle)->size : 0; }

BOOL IsClipboardFormatAvailable(UINT format) {
    if (UseDesktopClipboard()) return DesktopIsClipboardFormatAvailable(format);
    const int directory = OpenStoreDirectory(false);
    if (directory < 0) return 0;
    struct stat info;
    const bool stored = fstatat(directory, FormatFileName(format).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(info.st_mode);
    close(directory);
    return stored;
}

BOOL OpenClipboard(HWND owner) {
    if (UseDesktopClipboard()) return DesktopOpenClipboard(owner);
    if (!owner || IsOpen()) return 0;
    const int directory = OpenStoreDirectory(true);
    if (directory < 0) return 0;
    const int lock = openat(directory, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Another process holding the clipboard makes this fail at once.
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) close(lock);
        close(directory);
        return 0;
    }
    g_open.directory = directory;
    g_open.lock = lock;
    return 1;
}

BOOL CloseClipboard() {
    if (UseDesktopClipboard()) return DesktopCloseClipboard();
    if (!IsOpen()) return 0;
    if (g_open.emptying && !g_open.writeFailed) RemoveFormatsExcept(nullptr);
    g_open.received = GlobalFree(g_open.received);
    close(g_open.lock);  // releases the lock
    close(g_open.directory);
    g_open = OpenStore{};
    return 1;
}

BOOL EmptyClipboard() {
    if (UseDesktopClipboard()) return DesktopEmptyClipboard();
    if (!IsOpen()) return 0;
    g_open.emptying = true;
    return 1;
}

HANDLE GetClipboardData(UINT format) {
    if (UseDesktopClipboard()) return DesktopGetClipboardData(format);
    if (!IsOpen()) return nullptr;
    const int fd = openat(g_open.directory, FormatFileName(format).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    HGLOBAL block = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= kMaxBlockBytes) {
        block = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(info.st_size));
        if (block && !ReadAll(fd, static_cast<uint8_t*>(GlobalLock(block)), GlobalSize(block))) {
            block = GlobalFree(block);
        }
    }
    close(fd);
    if (block) {
        GlobalFree(g_open.received);
        g_open.received = block;
    }
    return block;
}

HANDLE SetClipboardData(UINT format, HANDLE handle) {
    if (UseDesktopClipboard()) return DesktopSetClipboardData(format, handle);
    if (!IsOpen() || !handle) return nullptr;
    // Written whole under a temporary name and renamed into place, so that
    // a reader never sees part of a block; only then do the formats of an
    // emptying go.
    const std::string name = FormatFileName(format);
    const std::string temporary = name + ".new";
    const int fd = openat(g_open.directory, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    const bool written = WriteAll(fd, static_cast<uint8_t*>(GlobalLock(handle)), GlobalSize(handle));
    const bool closed = close(fd) == 0;
    if (!written || !closed || renameat(g_open.directory, temporary.c_str(), g_open.directory, name.c_str()) != 0) {
        unlinkat(g_open.directory, temporary.c_str(), 0);
        g_open.writeFailed = true;
        return nullptr;
    }
    if (g_open.emptying) RemoveFormatsExcept(name.c_str());
    // The store now holds the bytes; the block itself is released.
    GlobalFree(handle);
    return handle;
}

unsigned CreatedWindowCount() { return g_windows; }
size_t LiveGlobalBlockCount() { return g_liveBlocks; }
