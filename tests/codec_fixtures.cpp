/*
 * Builds and reads JPEG and PNG files by calling libjpeg and libpng directly, so tests can compare
 * the program's loaders and savers against an independent encode or decode. Each function opens
 * its file through a small RAII wrapper that throws when the file cannot be opened and closes it
 * when the function ends. The writers take interleaved samples top row first and feed them one
 * scanline at a time or as a whole image. The readers return those samples in the same order.
 */
#include "tests/codec_fixtures.h"

#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace {

// Owns one C stream; the constructor throws on failure, so f is never null once constructed.
struct File {
    FILE* f;
    File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {
        if (!f) throw std::runtime_error("cannot open " + path);
    }
    ~File() { std::fclose(f); }
};

}  // namespace

void WriteJpeg(const std::string& path, const JpegSpec& s) {
    File file(path, "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    // The standard error manager is used, whose default error exit ends the process on a libjpeg
    // error.
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file.f);
    c.image_width = s.width;
    c.image_height = s.height;
    c.input_components = s.components;
    // Anything that is not 1 or 3 components is treated as CMYK.
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
    // jpeg_set_defaults reads in_color_space, so the color space must be set before this call.
    jpeg_set_defaults(&c);
    // TRUE forces baseline quantization tables, limiting table values to 8 bits at low quality.
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.progressive) jpeg_simple_progression(&c);
    // Set after the defaults, which would otherwise reset it.
    c.arith_code = s.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(s.width) * s.components);
    while (c.next_scanline < c.image_height) {
        // Row y starts at y * width * components in the samples. The row is copied because
        // JSAMPROW points to writable samples.
        const uint8_t* from = s.samples.data() + c.next_scanline * row.size();
        std::copy(from, from + row.size(), row.begin());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

DecodedJpeg DecodeJpeg(const std::string& path) {
    File file(path, "rb");
    jpeg_decompress_struct d;
    jpeg_error_mgr error;
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file.f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // Uses the decoder's default output color space and components, so a gray file gives 1
    // component and a color file gives 3.
    DecodedJpeg out{static_cast<int>(d.output_width), static_cast<int>(d.output_height),
                    d.output_components, {}};
    std::vector<uint8_t> row(static_cast<size_t>(d.output_width) * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&d, rows, 1);
        out.samples.insert(out.samples.end(), row.begin(), row.end());
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

void WritePng(const std::string& path, const PngSpec& s) {
    File file(path, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, and the jump is turned into an exception.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed writing " + path);
    png_init_io(png, file.f);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const RgbQuad& q : s.palette) palette.push_back(png_color{q.rgbRed, q.rgbGreen, q.rgbBlue});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // Color types 0 and 3 carry one channel, 4 carries gray plus alpha, 2 carries RGB, and any
    // other type is counted as four channels.
    const int channels = s.colorType == 0 || s.colorType == 3 ? 1 : s.colorType == 4 ? 2 : s.colorType == 2 ? 3 : 4;
    const size_t perRow = static_cast<size_t>(s.width) * channels;
    // Rounds the bits up to whole bytes: 13 gray pixels at depth 2 give 26 bits, which is 4 bytes.
    const size_t rowBytes = (perRow * s.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(s.height, std::vector<png_byte>(rowBytes));
    for (int y = 0; y < s.height; ++y) {
        for (size_t i = 0; i < perRow; ++i) {
            const uint16_t v = s.samples.at(y * perRow + i);
            if (s.bitDepth == 16) {
                // 16-bit samples are stored high byte first.
                rows[y][2 * i] = static_cast<png_byte>(v >> 8);
                rows[y][2 * i + 1] = static_cast<png_byte>(v);
            } else {
                const size_t bit = i * s.bitDepth;
                // Samples below 8 bits are packed from the high bit down. At depth 2, sample 1
                // starts at bit 2 and is shifted left by 4. Rows start zeroed, so OR-ing is
                // enough.
                rows[y][bit / 8] |= static_cast<png_byte>(v << (8 - s.bitDepth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

DecodedPng DecodePng(const std::string& path) {
    File file(path, "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed reading " + path);
    png_init_io(png, file.f);
    // The header fields are read before png_read_update_info, so they describe the file as stored.
    png_read_info(png, info);
    DecodedPng out;
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.colorType = png_get_color_type(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.interlace = png_get_interlace_type(png, info);
    // No transformations are requested, so the row bytes match the stored depth and channels.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(out.height, std::vector<png_byte>(rowBytes));
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // Rows are concatenated top row first into a single sample vector.
    for (auto& r : rows) out.samples.insert(out.samples.end(), r.begin(), r.end());
    return out;
}
