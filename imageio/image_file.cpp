/*
 * Picks the JPEG, PNG or bitmap reader and writer for a name by its ending, compared without
 * regard to case; any other name goes to the bitmap functions.
 */
#include "imageio/image_file.h"

#include <strings.h>

#include <cstring>

#include "imageio/file_io.h"

namespace {

bool EndsWithIgnoringCase(const char* name, const char* extension) {
    // The ending is checked against the length StoredNameLength gives, not the raw length; a name
    // shorter than the extension never matches.
    const size_t length = StoredNameLength(name);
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
    // The bitmap writer takes neither gray nor quality.
    return SaveBmpFile(name, bitmap);
}
