#pragma once

#include <cstddef>

#include "raster/dib.h"

// Why the own Windows bitmap reader refused a file or block. The codes never
// leave the reader (LoadBmpFile only fails); they are exposed for tests.
enum BmpParseCode {
    kBmpParsed = 0,
    kBmpCannotOpen = 1,
    kBmpShortFileHeader = 2,
    kBmpNotBitmap = 3,         // wrong bfType, or the information header is short
    kBmpSmallInfoHeader = 4,   // biSize below 40 and not an OS/2 header (12, 16)
    kBmpBadCompression = 5,    // embedded JPEG or PNG, Huffman 1D, RLE24, unknown
    kBmpShortMasks = 6,
    kBmpShortColorTable = 8,
    kBmpNoPixelMemory = 9,     // pixel data larger than a bitmap can hold
    kBmpShortPixelData = 10,   // also a run-length stream that stops short
    kBmpCannotCreate = 12,     // depth, compression or size no bitmap has
    kBmpSkipFailed = 13,
};

// The own reader of Windows bitmap files: file header; information header
// of 12 (OS/2 1.x, 3-byte table entries), 16 or 64 (OS/2 2.x), or 40 bytes
// and more (masks inside it from 52 bytes on, behind it otherwise, the alpha
// mask dropped); color table, of which only the entries the depth can index
// are kept; pixel rows at bfOffBits when that lies behind the table and
// leaves room for them, else directly behind the table. Uncompressed rows
// of either direction, and RLE8 and RLE4, which are decoded into 8- and
// 4-bit rows. The bitmap made always has a 40-byte header and no alpha.
BmpParseCode ParseBmpFile(const char* name, DibPtr& bitmap);

// The same for a whole bitmap file held in memory; never reads past
// data + size.
BmpParseCode ParseBmpMemory(const uint8_t* data, size_t size, DibPtr& bitmap);

// The same from the information header on, for a clipboard block, as the
// platform makes a bitmap from one: the pixels directly follow the color
// table, and run-length encoded blocks are refused.
BmpParseCode ParseDibBlock(const uint8_t* block, size_t size, DibPtr& bitmap);

// The platform's own bitmap file loader, asked only for files the reader
// refuses; none when it refuses them too or the platform has none.
DibPtr LoadBitmapWithPlatform(const char* name);
