#pragma once

#include <string>
#include <vector>

#include "tests/support.h"

// Picture files made and read with libjpeg and libpng directly, independent
// of the program's own adapters.

struct JpegSpec {
    int width = 1, height = 1;
    int components = 3;            // 1 gray, 3 RGB, 4 CMYK
    std::vector<uint8_t> samples;  // top row first, interleaved
    int quality = 90;
    bool progressive = false;
    bool arithmetic = false;
};
void WriteJpeg(const std::string& path, const JpegSpec& picture);

// Decodes with the library's defaults: components and interleaved samples,
// top row first.
struct DecodedJpeg {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> samples;
};
DecodedJpeg DecodeJpeg(const std::string& path);

struct PngSpec {
    int width = 1, height = 1;
    int colorType = 2;             // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples; // one per channel, top row first
    std::vector<RgbQuad> palette;  // for color type 3 (rgbRed, rgbGreen, rgbBlue used)
};
void WritePng(const std::string& path, const PngSpec& picture);

struct DecodedPng {
    int width = 0, height = 0, colorType = 0, bitDepth = 0, interlace = 0;
    std::vector<uint8_t> samples;  // 8-bit samples as stored, top row first
};
DecodedPng DecodePng(const std::string& path);
