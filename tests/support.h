#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/dib.h"

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
uint32_t Get16(const Bytes& b, size_t offset);
uint32_t Get32(const Bytes& b, size_t offset);

// The bytes of a Windows bitmap file, laid out field by field.
struct BmpFileSpec {
    uint32_t infoSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
    std::vector<uint32_t> masks;   // written behind the header when not empty
    std::vector<RgbQuad> table;    // written behind the masks
    Bytes pixels;                  // written behind the table
};
Bytes BuildBmpFile(const BmpFileSpec& picture);

// A device-independent bitmap laid out byte by byte, for the headers and
// encodings other programs write: an information header of `infoSize` bytes
// (the OS/2 1.x layout for 12; otherwise the longest Windows header cut or
// padded with zeros to that size), the masks inside it from 52 bytes on and
// behind it otherwise, table entries of 3 bytes behind a 12-byte header and
// of 4 otherwise, `gap` filler bytes, then the pixel bytes as given.
struct DibFixture {
    uint32_t infoSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    uint32_t clrUsed = 0;
    std::vector<uint32_t> masks;  // red, green, blue, and alpha when given
    std::vector<RgbQuad> table;
    size_t gap = 0;
    Bytes pixels;
};
// From the information header on, as a clipboard block holds it.
Bytes BuildDib(const DibFixture& picture);
// With a 14-byte file header in front; bfOffBits is where the pixels start
// unless `offBits` is given.
Bytes BuildDibFile(const DibFixture& picture, int64_t offBits = -1);

// A 40-byte information header with one plane and no compression.
BitmapInfoHeader InfoHeader(int width, int height, int bitCount, uint32_t clrUsed = 0,
                            uint32_t clrImportant = 0);

// A bitmap of the given depth (1 to 32 bits) with rows filled by the caller.
DibPtr MakeBitmap(int width, int height, int bitCount, uint32_t compression = 0,
                  const std::vector<RgbQuad>& table = {}, const uint32_t* masks = nullptr);

// A 24-bit or 8-bit-gray picture whose pixel (x, y) is color(x, y).
template <typename F>
DibPtr MakePicture(int width, int height, bool gray, F color) {
    DibPtr bitmap = CreateTargetBitmap(width, height, 24, gray);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) SetDibPixel(*bitmap, x, y, color(x, y));
    return bitmap;
}

struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal number
    std::string out;
    std::string err;
    long peakKilobytes = 0;  // the child's maximum resident size
};

struct ProcessOptions {
    std::string workingDirectory;   // empty: the current one
    long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, -1: unchanged
    long user = -1;                 // user and group id to run as (needs root), -1: unchanged
};

// Runs a program with the given arguments (argv[0] is the program) and
// waits for it, capturing standard output and standard error.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
