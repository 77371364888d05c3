#include "imageio/bmp_file.h"

// This platform has no bitmap file loader of its own: the parser reads
// every file.
DibPtr LoadBitmapWithPlatform(const char*) { return nullptr; }
