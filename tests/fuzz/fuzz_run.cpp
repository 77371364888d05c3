// A whole run, decode through resize to encode, on any picture bytes. The
// last six bytes of the input choose the options: source format, destination
// format, width, height, depth and quality. Each run also checks that the
// fast scalers give the reference's bytes for that picture and size.
#include <cstring>
#include <string>

#include "front/command_line.h"
#include "imageio/image_file.h"
#include "raster/reference_scale.h"
#include "raster/scale.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr uint64_t kMaxSourcePixels = 256 * 256;
// Decoded sources are held to the bytes of that many 24-bit pixels, so that
// bitmap files may be wide pictures of few bits per pixel.
constexpr uint64_t kMaxSourceBytes = kMaxSourcePixels * 3;

void CheckScalersAgree(const DibBitmap& source, int dw, int dh, int depth, bool gray) {
    int sw = 0, sh = 0;
    if (!GetBitmapSize(source, sw, sh)) __builtin_trap();
    DibPtr fast = CreateTargetBitmap(dw, dh, depth, gray);
    DibPtr plain = CreateTargetBitmap(dw, dh, depth, gray);
    const bool reduce = dw < sw && dh < sh;
    if (reduce) {
        ReduceBitmap(*fast, source);
        ReduceBitmapReference(*plain, source);
    } else {
        ExpandBitmap(*fast, source);
        ExpandBitmapReference(*plain, source);
    }
    if (std::memcmp(fast->bits.get(), plain->bits.get(), fast->layout.pixelDataSize) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t* options = data + size - 6;
    // A run-length encoded bitmap of at most kMaxSourceBytes has at most two
    // pixels a byte.
    if (AnnouncedPngPixels(data, size - 6) > kMaxSourcePixels || AnnouncedJpegPixels(data, size - 6) > kMaxSourcePixels ||
        AnnouncedRunLengthPixels(data, size - 6) > 2 * kMaxSourceBytes) {
        return 0;
    }
    static const char* const kSources[] = {"source.bmp", "source.png", "source.jpg"};
    static const char* const kDestinations[] = {"out.bmp", "out.png", "out.jpg", "out.jpeg"};
    const std::string source = WriteFuzzFile(kSources[options[0] % 3], data, size - 6);
    const std::string destination = FuzzDirectory() + "/" + kDestinations[options[1] % 4];
    const int width = 1 + options[2] % 96;
    const int height = 1 + options[3] % 96;
    const int depth = 16 + 8 * (options[4] % 3);
    const int quality = options[5] % 101;

    DibPtr bitmap;
    bool gray = false;
    if (!LoadImageFile(source.c_str(), bitmap, gray)) return 0;
    int sw = 0, sh = 0;
    if (!GetBitmapSize(*bitmap, sw, sh)) __builtin_trap();
    if (bitmap->layout.pixelDataSize > kMaxSourceBytes) return 0;
    CheckScalersAgree(*bitmap, width, height, depth, gray);

    const std::string x = "-x" + std::to_string(width), y = "-y" + std::to_string(height);
    const std::string d = "-d" + std::to_string(depth), q = "-q" + std::to_string(quality);
    const char* argv[] = {"tavimore", x.c_str(), y.c_str(), d.c_str(), q.c_str(), source.c_str(), destination.c_str()};
    const int result = RunCommandLine(7, argv);
    if (result != 0 && result != 1) __builtin_trap();
    if (result == 0) {
        DibPtr written;
        bool writtenGray = false;
        if (!LoadImageFile(destination.c_str(), written, writtenGray)) __builtin_trap();
        int ww = 0, wh = 0;
        if (!GetBitmapSize(*written, ww, wh) || ww != width || wh != height) __builtin_trap();
    }
    return 0;
}
