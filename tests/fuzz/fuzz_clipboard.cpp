// The clipboard reader on any block another program could have left there.
#include <stdlib.h>
#include <sys/stat.h>

#include "imageio/clipboard.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HWND window = nullptr;
    static const std::string store = [] {
        setenv("XDG_RUNTIME_DIR", FuzzDirectory().c_str(), 1);
        unsetenv("DISPLAY");  // the store, never a desktop clipboard
        const std::string directory = FuzzDirectory() + "/tavimore-clipboard";
        mkdir(directory.c_str(), 0700);
        return directory;
    }();
    WriteFuzzFile("tavimore-clipboard/format-8", data, size);
    DibPtr bitmap;
    bool gray = false;
    if (GetClipboardBitmap(window, bitmap, gray)) ReadEveryPixel(*bitmap);
    return 0;
}
