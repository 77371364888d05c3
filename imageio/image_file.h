#pragma once

#include <cstddef>
#include <vector>

#include "raster/dib.h"

// Reader and writer chosen by the end of the file name alone: ".jpg" or
// ".jpeg" for JPEG, ".png" for PNG, anything else a Windows bitmap file.
bool IsJpegName(const char* name);
bool IsPngName(const char* name);

bool LoadImageFile(const char* name, DibPtr& bitmap, bool& gray);
bool SaveImageFile(const char* name, const DibBitmap& bitmap, bool gray, int quality);

bool LoadBmpFile(const char* name, DibPtr& bitmap, bool& gray);
// A whole Windows bitmap file, file header included, held in memory: read
// by the same reader with the same results as LoadBmpFile, never past
// data + size.
bool LoadBmpMemory(const unsigned char* data, size_t size, DibPtr& bitmap, bool& gray);
bool SaveBmpFile(const char* name, const DibBitmap& bitmap);

bool LoadJpegFile(const char* name, DibPtr& bitmap, bool& gray);
bool SaveJpegFile(const char* name, const DibBitmap& bitmap, bool gray, int quality);

bool LoadPngFile(const char* name, DibPtr& bitmap, bool& gray);
bool SavePngFile(const char* name, const DibBitmap& bitmap, bool gray);

// The same readers over bytes in memory (a picture from the clipboard), and
// writers that give the bytes the file writers would write.
bool LoadJpegMemory(const unsigned char* data, size_t size, DibPtr& bitmap, bool& gray);
bool LoadPngMemory(const unsigned char* data, size_t size, DibPtr& bitmap, bool& gray);
bool SaveBmpMemory(const DibBitmap& bitmap, std::vector<unsigned char>& bytes);
bool SavePngMemory(const DibBitmap& bitmap, bool gray, std::vector<unsigned char>& bytes);
