// The JPEG reader on any bytes.
#include "imageio/image_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The size a JPEG announces in its first frame header, or 0.
long long AnnouncedPixels(const uint8_t* data, size_t size) {
    // Unlike AnnouncedJpegPixels, this stops at the first frame marker, so a larger frame header
    // further on is not counted.
    for (size_t i = 0; i + 8 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] >= 0xC0 && data[i + 1] <= 0xCF && data[i + 1] != 0xC4 &&
            data[i + 1] != 0xC8 && data[i + 1] != 0xCC) {
            const long long height = (data[i + 5] << 8) | data[i + 6];
            const long long width = (data[i + 7] << 8) | data[i + 8];
            return width * height;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The check runs before the file is written, so a skipped input costs no file.
    if (AnnouncedPixels(data, size) > kFuzzMaxPixels) return 0;
    const std::string path = WriteFuzzFile("input.jpg", data, size);
    DibPtr bitmap;
    bool gray = false;
    // A successful load must report the same gray flag as IsGrayBitmap finds in the bitmap itself.
    if (LoadImageFile(path.c_str(), bitmap, gray) && gray != IsGrayBitmap(*bitmap)) __builtin_trap();
    return 0;
}
