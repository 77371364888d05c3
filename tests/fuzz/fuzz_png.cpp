// The PNG reader on any bytes.
#include "imageio/image_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (AnnouncedPngPixels(data, size) > kFuzzMaxPixels) return 0;
    const std::string path = WriteFuzzFile("input.png", data, size);
    DibPtr bitmap;
    bool gray = false;
    if (LoadImageFile(path.c_str(), bitmap, gray) && gray != IsGrayBitmap(*bitmap)) __builtin_trap();
    // The same bytes as the clipboard hands them over.
    CheckMemoryReader(LoadPngMemory, data, size, bitmap, gray);
    return 0;
}
