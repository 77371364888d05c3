// The Windows bitmap file parser on any bytes.
#include "imageio/image_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (AnnouncedRunLengthPixels(data, size) > kFuzzMaxPixels) return 0;
    const std::string path = WriteFuzzFile("input.bmp", data, size);
    DibPtr bitmap;
    bool gray = false;
    if (LoadImageFile(path.c_str(), bitmap, gray)) ReadEveryPixel(*bitmap);
    // The same bytes as the clipboard hands them over.
    CheckMemoryReader(LoadBmpMemory, data, size, bitmap, gray);
    return 0;
}
