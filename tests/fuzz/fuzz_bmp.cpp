// The Windows bitmap file parser on any bytes.
#include "imageio/image_file.h"
#include "raster/byte_order.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The pixel count of a run-length encoded file with a Windows header (0 for
// any other): a few bytes of such a stream may announce gigabytes, which the
// reader then takes, so those inputs are skipped.
uint64_t AnnouncedRunLengthPixels(const uint8_t* data, size_t size) {
    if (size < 34 || Load32(data + 14) < 40) return 0;
    const uint32_t compression = Load32(data + 30);
    if (compression != 1 && compression != 2) return 0;
    const int64_t height = static_cast<int32_t>(Load32(data + 22));
    return uint64_t{Load32(data + 18)} * static_cast<uint64_t>(height < 0 ? -height : height);
}

}  // namespace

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
