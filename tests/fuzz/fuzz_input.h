#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "raster/dib.h"

// Helpers of the fuzz targets: each input is written to a file of the
// reader's kind, in a private temporary directory made once per process.
std::string FuzzDirectory();
std::string WriteFuzzFile(const char* name, const uint8_t* data, size_t size);

// The pixel count a PNG or JPEG announces in its header (0 when none is
// found): inputs announcing more than kFuzzMaxPixels are skipped.
uint64_t AnnouncedPngPixels(const uint8_t* data, size_t size);
uint64_t AnnouncedJpegPixels(const uint8_t* data, size_t size);

// The pixel count of a run-length encoded bitmap file with a Windows header
// (0 for any other): a few bytes of such a stream may announce gigabytes,
// which the reader then takes, so such inputs are skipped as well.
uint64_t AnnouncedRunLengthPixels(const uint8_t* data, size_t size);

// Inputs larger than this many pixels are skipped, so that every run stays
// fast; the readers' limits themselves are tested elsewhere.
constexpr uint64_t kFuzzMaxPixels = 1 << 20;

// Reads every pixel of a loaded bitmap of at most kFuzzMaxPixels, so that
// the sanitizers see any read outside its memory; traps on a bitmap whose
// size cannot be read.
void ReadEveryPixel(const DibBitmap& bitmap);

// Reads the same bytes with a reader over memory and traps unless it agrees
// with the file reader's result: success, gray flag, header, table and rows.
using MemoryReader = bool (*)(const unsigned char* data, size_t size, DibPtr& bitmap, bool& gray);
void CheckMemoryReader(MemoryReader read, const uint8_t* data, size_t size, const DibPtr& fromFile, bool fileGray);
