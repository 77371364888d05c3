#pragma once

#include "raster/dib.h"

// Why the own Windows bitmap parser refused a file. The codes never leave
// the reader (LoadBmpFile only fails); they are exposed for tests.
enum BmpParseCode {
    kBmpParsed = 0,
    kBmpCannotOpen = 1,
    kBmpShortFileHeader = 2,
    kBmpNotBitmap = 3,         // wrong bfType, or the information header is short
    kBmpSmallInfoHeader = 4,   // biSize below 40
    kBmpBadCompression = 5,    // neither BI_RGB nor BI_BITFIELDS
    kBmpShortMasks = 6,
    kBmpShortColorTable = 8,   // also a color count above 256
    kBmpNoPixelMemory = 9,     // pixel data larger than a bitmap can hold
    kBmpShortPixelData = 10,
    kBmpCannotCreate = 12,     // depth, compression or size no bitmap has
    kBmpSkipFailed = 13,
};

// The own parser: file header, information header (bytes beyond 40 skipped),
// masks, color table and pixel rows, each directly behind the one before
// (bfOffBits is not used).
BmpParseCode ParseBmpFile(const char* name, DibPtr& bitmap);

// The platform's own bitmap file loader, asked before the parser; none when
// it refuses the file or the platform has none.
DibPtr LoadBitmapWithPlatform(const char* name);
