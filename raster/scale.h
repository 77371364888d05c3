#pragma once

#include "raster/dib.h"

// Both scalers fill every pixel of an existing destination (made by
// CreateTargetBitmap) from a different source bitmap, row by row from the
// top, in double precision with a fixed order of operations, so that every
// result is defined to the last bit. They return false only when either
// size cannot be read.

// Both work through the pictures in strips of columns: a strip reads at
// most kStripColumns source columns and writes at most kStripColumns
// destination columns, so that their working memory stays a few megabytes
// however wide the pictures are. Each destination pixel is computed on its
// own, so the strips change no operation of any pixel.
constexpr int kStripColumns = 16384;

// Area averaging: each destination pixel is the mean of the source area it
// covers, every source pixel weighted by its share of that area.
bool ReduceBitmap(DibBitmap& destination, const DibBitmap& source);

// Interpolation of the 2 x 2 source pixels around each destination pixel
// centre, with half-cosine weights (1 + cos(pi t)) / 2.
bool ExpandBitmap(DibBitmap& destination, const DibBitmap& source);
