#pragma once

#include "raster/dib.h"

// Handle of the hidden window on whose behalf the clipboard is opened; the
// driver keeps one, empty at the start, and both operations share it.
using WindowHandle = void*;

// Takes a copy of the clipboard's device-independent bitmap.
bool GetClipboardBitmap(WindowHandle& window, DibPtr& bitmap, bool& gray);

// Replaces the clipboard's contents with a copy of the bitmap.
bool SetClipboardBitmap(WindowHandle& window, const DibBitmap& bitmap);
