#include "imageio/clipboard.h"

// No clipboard is reachable from this build yet: both operations fail, so
// the driver reports "cannot get clipboard" or "cannot set clipboard".

bool GetClipboardBitmap(WindowHandle&, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    return false;
}

bool SetClipboardBitmap(WindowHandle&, const DibBitmap&) { return false; }
