#include "imageio/image_file.h"

#include <strings.h>

#include <cstring>

namespace {

// The length of the name as the file system stores it: Windows drops
// trailing dots and spaces (except from names in the \\?\ form), so
// "out.png." is the file out.png and written as PNG.
size_t StoredLength(const char* name) {
    size_t length = std::strlen(name);
#ifdef _WIN32
    if (std::strncmp(name, "\\\\?\\", 4) != 0) {
        while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) --length;
    }
#endif
    return length;
}

bool EndsWithIgnoringCase(const char* name, const char* extension) {
    const size_t length = StoredLength(name);
    const size_t extensionLength = std::strlen(extension);
    return length >= extensionLength &&
           strncasecmp(name + length - extensionLength, extension, extensionLength) == 0;
}

}  // namespace

bool IsJpegName(const char* name) {
    return EndsWithIgnoringCase(name, ".jpg") || EndsWithIgnoringCase(name, ".jpeg");
}

bool IsPngName(const char* name) { return EndsWithIgnoringCase(name, ".png"); }

bool LoadImageFile(const char* name, DibPtr& bitmap, bool& gray) {
    if (IsJpegName(name)) return LoadJpegFile(name, bitmap, gray);
    if (IsPngName(name)) return LoadPngFile(name, bitmap, gray);
    return LoadBmpFile(name, bitmap, gray);
}

bool SaveImageFile(const char* name, const DibBitmap& bitmap, bool gray, int quality) {
    if (IsJpegName(name)) return SaveJpegFile(name, bitmap, gray, quality);
    if (IsPngName(name)) return SavePngFile(name, bitmap, gray);
    return SaveBmpFile(name, bitmap);
}
