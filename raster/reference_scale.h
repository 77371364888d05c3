#pragma once

#include "raster/dib.h"

// The scalers in their plainest form, pixel by pixel through GetDibPixel and
// SetDibPixel. They define the results: ReduceBitmap and ExpandBitmap are
// tested to give the same bytes.
bool ReduceBitmapReference(DibBitmap& destination, const DibBitmap& source);
bool ExpandBitmapReference(DibBitmap& destination, const DibBitmap& source);
