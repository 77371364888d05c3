/*
 * Gives the fuzz targets a scratch directory made once per process, writes each input there as a
 * file, and reads the pixel count a PNG, JPEG or run-length bitmap header announces, so that a
 * target can skip a huge input before decoding it. After loading, a target can hand the bitmap to
 * ReadEveryPixel. It can also pass the file reader's result to CheckMemoryReader, which decodes
 * the same bytes from memory and compares the two.
 */
#include "tests/fuzz/fuzz_input.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "raster/byte_order.h"

// The function-local static makes the directory on the first call only. The choice is /dev/shm
// when it is writable, otherwise a nonempty TMPDIR, otherwise /tmp. mkdtemp fills in the XXXXXX of
// pattern in place, so pattern becomes the created path; any failure aborts.
std::string FuzzDirectory() {
    static const std::string directory = [] {
        const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(shm ? shm : (tmp && *tmp ? tmp : "/tmp")) + "/tavimore-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        return pattern;
    }();
    return directory;
}

// Opening with "wb" replaces any earlier input of the same name. For size 0 the fwrite is skipped
// and the file is left empty.
std::string WriteFuzzFile(const char* name, const uint8_t* data, size_t size) {
    const std::string path = FuzzDirectory() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && std::fwrite(data, 1, size, f) != size) abort();
    std::fclose(f);
    return path;
}

// Offsets 16 and 20 hold the IHDR width and height as big-endian words, just past the 8-byte
// signature and the chunk header; the signature itself is not checked. The 64-bit product cannot
// overflow: 00 00 04 00 at both offsets gives 1024 * 1024 = 1048576.
uint64_t AnnouncedPngPixels(const uint8_t* data, size_t size) {
    if (size < 24) return 0;
    const auto word = [&](size_t at) {
        return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
    };
    return static_cast<uint64_t>(word(16)) * word(20);
}

uint64_t AnnouncedJpegPixels(const uint8_t* data, size_t size) {
    // The largest of every frame header the bytes may hold: one that the
    // library reads can hide behind another inside a segment it skips.
    uint64_t largest = 0;
    // The bound i + 8 < size keeps data[i + 8] in range. The frame header puts height and width
    // after the two length bytes and one precision byte: FF C0 00 11 08 00 10 00 20 gives 16 * 32
    // = 512.
    for (size_t i = 0; i + 8 < size; ++i) {
        const uint8_t marker = data[i + 1];
        if (data[i] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            const uint64_t height = (data[i + 5] << 8) | data[i + 6];
            const uint64_t width = (data[i + 7] << 8) | data[i + 8];
            largest = std::max(largest, width * height);
        }
    }
    return largest;
}

uint64_t AnnouncedRunLengthPixels(const uint8_t* data, size_t size) {
    // Below 34 bytes, or with an info header size under 40 at offset 14, nothing is counted.
    // Compression 1 and 2 are the 8-bit and 4-bit run-length encodings.
    if (size < 34 || Load32(data + 14) < 40) return 0;
    const uint32_t compression = Load32(data + 30);
    if (compression != 1 && compression != 2) return 0;
    // A negative height marks top-down rows, so its magnitude is used; widening to int64 first
    // keeps negating INT32_MIN defined. Width 100 with height -50 gives 5000.
    const int64_t height = static_cast<int32_t>(Load32(data + 22));
    return uint64_t{Load32(data + 18)} * static_cast<uint64_t>(height < 0 ? -height : height);
}

void ReadEveryPixel(const DibBitmap& bitmap) {
    int width = 0, height = 0;
    if (!GetBitmapSize(bitmap, width, height)) __builtin_trap();
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kFuzzMaxPixels) return;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) (void)GetDibPixel(bitmap, x, y);
}

// Success of the memory reader must match whether the file reader gave a bitmap, so past the early
// return both pointers are set. The size check comes before the memcmp of bits, so the compared
// length fits both buffers.
void CheckMemoryReader(MemoryReader read, const uint8_t* data, size_t size, const DibPtr& fromFile, bool fileGray) {
    DibPtr bitmap;
    bool gray = false;
    if (read(data, size, bitmap, gray) != (fromFile != nullptr) || gray != fileGray) __builtin_trap();
    if (!bitmap) return;
    if (std::memcmp(&bitmap->header, &fromFile->header, sizeof bitmap->header) != 0 ||
        std::memcmp(bitmap->table, fromFile->table, sizeof bitmap->table) != 0 ||
        bitmap->layout.pixelDataSize != fromFile->layout.pixelDataSize ||
        std::memcmp(bitmap->bits.get(), fromFile->bits.get(), bitmap->layout.pixelDataSize) != 0) {
        __builtin_trap();
    }
}
