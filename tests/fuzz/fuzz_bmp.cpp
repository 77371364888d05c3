// The Windows bitmap file parser on any bytes.
#include "imageio/image_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WriteFuzzFile("input.bmp", data, size);
    DibPtr bitmap;
    bool gray = false;
    if (LoadImageFile(path.c_str(), bitmap, gray)) {
        int width = 0, height = 0;
        if (!GetBitmapSize(*bitmap, width, height)) __builtin_trap();
        if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kFuzzMaxPixels) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) (void)GetDibPixel(*bitmap, x, y);
        }
    }
    return 0;
}
