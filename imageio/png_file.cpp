#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

#include "front/print_message.h"
#include "imageio/file_io.h"
#include "imageio/image_file.h"

// PNG files through libpng. Every color type and bit depth is reduced to an
// 8-bit gray or palette bitmap or a 24-bit bitmap; the writer writes 8-bit
// gray or RGB. A libpng error prints libpng's text and jumps back through
// libpng's jump buffer to the function that made the call; those functions
// hold no object with a destructor, and the owners in their callers release
// the structures, the file and the bitmap on every path.

namespace {

[[noreturn]] void PngErrorHandler(png_structp png, png_const_charp message) {
    PrintMessage("%s\n", message);
    png_longjmp(png, 1);
}

// Warnings never stop a read or a write and are not shown.
void PngWarningHandler(png_structp, png_const_charp) {}

// Where a reader takes its bytes from: an open file, or bytes in memory.
struct PngInput {
    std::FILE* file = nullptr;
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
};

// Where a writer puts its bytes: an open file, or the end of a byte vector.
struct PngOutput {
    std::FILE* file = nullptr;
    std::vector<unsigned char>* bytes = nullptr;
};

// Reads from memory as libpng reads a file: a read past the end is an error.
void ReadPngMemory(png_structp png, png_bytep out, size_t count) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > input->size - input->offset) png_error(png, "Read Error");
    std::memcpy(out, input->data + input->offset, count);
    input->offset += count;
}

void WritePngMemory(png_structp png, png_bytep data, size_t count) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + count);
}

void FlushPngMemory(png_structp) {}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// Decodes the input into a new bitmap; null on success, else the
// failure message. Chunks behind the image data are never read.
const char* Decode(PngReader& r, PngInput& input, DibPtr& bitmap, bool& gray) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorHandler, PngWarningHandler);
    if (!r.png) return "cannot create read struct";
    r.info = png_create_info_struct(r.png);
    if (!r.info) return "cannot create info struct";
    if (setjmp(png_jmpbuf(r.png))) return "internal error";

    if (input.file) {
        png_init_io(r.png, input.file);
    } else {
        png_set_read_fn(r.png, &input, ReadPngMemory);
    }
    png_read_info(r.png, r.info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);

    gray = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (bitDepth > 8) png_set_strip_16(r.png);
    if (bitDepth < 8) png_set_packing(r.png);
    if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(r.png);
    if (gray && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(r.png);

    RgbQuad table[kMaxColorTable];
    if (gray) {
        FillGrayRamp(table);
    } else {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(r.png, r.info, &palette, &count) & PNG_INFO_PLTE) {
            for (int i = 0; i < count && i < static_cast<int>(kMaxColorTable); ++i) {
                table[i] = RgbQuad{palette[i].blue, palette[i].green, palette[i].red, 0};
            }
        }
    }
    png_set_bgr(r.png);
    const int passes = png_set_interlace_handling(r.png);

    BitmapInfoHeader header;
    header.biSize = kInfoHeaderSize;
    header.biWidth = static_cast<int32_t>(width);
    header.biHeight = static_cast<int32_t>(height);
    header.biPlanes = 1;
    header.biBitCount = (gray || (colorType & PNG_COLOR_MASK_PALETTE)) ? 8 : 24;
    // Widths and heights above 2^31 - 1 would turn negative in the header.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return "cannot create dib";
    bitmap = CreateDibSection(header, nullptr, header.biBitCount == 8 ? table : nullptr);
    if (!bitmap) return "cannot create dib";

    // Rows are decoded straight into the bitmap, top row (last in memory)
    // first. Each pass of an interlaced file adds its own pixels to a row
    // and leaves the others as earlier passes placed them.
    RowPrefaulter prefaulter(*bitmap);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            prefaulter.Before(y);
            png_bytep row = PictureRow(*bitmap, y);
            png_read_rows(r.png, &row, nullptr, 1);
        }
    }
    return nullptr;
}

const char* Encode(PngWriter& w, const PngOutput& output, const DibBitmap& bitmap, bool gray,
                   png_bytep buffer) {
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorHandler, PngWarningHandler);
    if (!w.png) return "cannot create write struct";
    w.info = png_create_info_struct(w.png);
    if (!w.info) return "cannot create info struct";
    if (setjmp(png_jmpbuf(w.png))) return "internal error";

    if (output.file) {
        png_init_io(w.png, output.file);
    } else {
        png_set_write_fn(w.png, output.bytes, WritePngMemory, FlushPngMemory);
    }
    const int width = bitmap.header.biWidth;
    const int height = static_cast<int>(bitmap.layout.rows);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    png_set_bgr(w.png);
    // 24-bit rows already lie blue, green, red, and the rows of a gray
    // picture written as gray are its gray levels: both go to libpng as they
    // are (it transforms a copy). Any other bitmap is read pixel by pixel.
    if (bitmap.layout.bitsPerPixel == (gray ? 8u : 24u) && (!gray || IsGrayBitmap(bitmap))) {
        for (int y = 0; y < height; ++y) {
            png_bytep row = PictureRow(bitmap, y);
            png_write_rows(w.png, &row, 1);
        }
        png_write_end(w.png, w.info);
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        png_bytep p = buffer;
        for (int x = 0; x < width; ++x) {
            const ColorRef color = GetDibPixel(bitmap, x, y);
            if (gray) {
                *p++ = static_cast<png_byte>((color >> 16) & 0xFF);
            } else {
                *p++ = static_cast<png_byte>((color >> 16) & 0xFF);
                *p++ = static_cast<png_byte>((color >> 8) & 0xFF);
                *p++ = static_cast<png_byte>(color & 0xFF);
            }
        }
        png_write_rows(w.png, &buffer, 1);
    }
    png_write_end(w.png, w.info);
    return nullptr;
}

// Reads from the input, reporting a failure as the file reader does.
bool LoadPng(PngInput& input, const char* failure, DibPtr& bitmap, bool& gray) {
    if (!failure) {
        PngReader reader;
        failure = Decode(reader, input, bitmap, gray);
    }
    if (!failure) return true;
    PrintMessage("png load error: %s\n", failure);
    bitmap.reset();
    return false;
}

}  // namespace

bool LoadPngFile(const char* name, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    FilePtr file(std::fopen(name, "rb"));
    PngInput input;
    input.file = file.get();
    return LoadPng(input, file ? nullptr : "cannot open file", bitmap, gray);
}

bool LoadPngMemory(const unsigned char* data, size_t size, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    PngInput input;
    input.data = data;
    input.size = size;
    return LoadPng(input, nullptr, bitmap, gray);
}

bool SavePngFile(const char* name, const DibBitmap& bitmap, bool gray) {
    ReplacingFile file;
    const char* failure = "cannot create file";
    if (OpenReplacingFile(name, file)) {
        std::vector<png_byte> buffer(static_cast<size_t>(bitmap.header.biWidth) * (gray ? 1 : 3));
        PngWriter writer;
        PngOutput output;
        output.file = file.stream;
        failure = Encode(writer, output, bitmap, gray, buffer.data());
    }
    // Unlike libpng, the commit also checks that the buffered end of the
    // file reached the disk before it replaces the destination.
    if (!failure && !CommitReplacingFile(file)) failure = "cannot create file";
    if (!failure) return true;
    PrintMessage("png save error: %s\n", failure);
    return false;
}

bool SavePngMemory(const DibBitmap& bitmap, bool gray, std::vector<unsigned char>& bytes) {
    bytes.clear();
    std::vector<png_byte> buffer(static_cast<size_t>(bitmap.header.biWidth) * (gray ? 1 : 3));
    PngWriter writer;
    PngOutput output;
    output.bytes = &bytes;
    const char* failure = Encode(writer, output, bitmap, gray, buffer.data());
    if (!failure) return true;
    PrintMessage("png save error: %s\n", failure);
    bytes.clear();
    return false;
}
