// The PNG reader on any bytes.
#include <cstring>

#include "imageio/image_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Skip pictures announced larger than the cap (width and height are the
    // big-endian words at offsets 16 and 20 of a PNG).
    if (size >= 24) {
        const auto word = [&](size_t at) {
            return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
        };
        if (static_cast<uint64_t>(word(16)) * word(20) > static_cast<uint64_t>(kFuzzMaxPixels)) return 0;
    }
    const std::string path = WriteFuzzFile("input.png", data, size);
    DibPtr bitmap;
    bool gray = false;
    if (LoadImageFile(path.c_str(), bitmap, gray) && gray != IsGrayBitmap(*bitmap)) __builtin_trap();
    return 0;
}
