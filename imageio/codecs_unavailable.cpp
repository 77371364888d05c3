#include "imageio/image_file.h"

// JPEG and PNG files are not read or written by this build yet: every call
// fails, so the driver reports "cannot load srcfile" or "cannot save dstfile".

bool LoadJpegFile(const char*, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    return false;
}

bool SaveJpegFile(const char*, const DibBitmap&, bool, int) { return false; }

bool LoadPngFile(const char*, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    return false;
}

bool SavePngFile(const char*, const DibBitmap&, bool) { return false; }
