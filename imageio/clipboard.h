#pragma once

#include "imageio/clipboard_platform.h"
#include "raster/dib.h"

// Transfer of pictures from and to the clipboard as one device-independent
// bitmap block (CF_DIB): information header, masks (with BI_BITFIELDS),
// color table and pixel rows, as a bitmap holds them.
//
// `window` is the driver's clipboard window variable, empty at the start of
// a run: whichever operation needs it first creates the hidden window into
// it and the other reuses it. Each operation opens the clipboard at most once
// and closes it on every path; neither waits for a clipboard that another
// process holds.

// Registers the class "Tmp" and creates its hidden window; none on failure.
HWND CreateHiddenWindow();

// Takes a copy of the clipboard's bitmap, read by the bitmap file reader
// from the information header on (ParseDibBlock): a header of any size it
// knows, the masks inside it from 52 bytes on, the table and rows behind it.
// The block comes from any program, so everything it announces is checked
// against its true size.
bool GetClipboardBitmap(HWND& window, DibPtr& bitmap, bool& gray);

// Replaces the clipboard's contents with a copy of the bitmap.
bool SetClipboardBitmap(HWND& window, const DibBitmap& bitmap);

// The CF_DIB block of a bitmap, in a new movable block owned by the caller;
// none when the bitmap has more than 256 colors or there is no memory.
HGLOBAL CreateBitmapBlock(const DibBitmap& bitmap);
