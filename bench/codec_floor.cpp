// The codec floor of a resize job: what decoding the source and encoding a
// destination of the same picture cost with the libraries alone.
//   codec_floor raw OUT.png OUT.raw      decode a PNG to raw samples (setup)
//   codec_floor png IN.png OUT.raw OUT.png
//       decode IN.png with libpng, then encode the raw samples of the
//       destination (same size and content as ours) with libpng's defaults
//   codec_floor bmp IN.bmp SIZE OUT.bmp
//       read the source bitmap's bytes and write SIZE bytes of them
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Decoded picture: samples hold the rows back to back, one byte per sample after the transforms in
// DecodePng, with `channels` samples per pixel.
struct Image {
    png_uint_32 width = 0, height = 0;
    int channels = 0;
    std::vector<png_byte> samples;
};

// Reads a PNG into 8-bit samples without alpha. False when the file cannot be opened or libpng
// reports an error.
bool DecodePng(const char* name, Image& image) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, and the function then returns false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_packing(png);
    // Must come after the transforms so that the row size and channel count below describe the
    // converted rows; a 100-pixel 16-bit RGBA row of 800 bytes becomes 300.
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    image.samples.resize(rowBytes * image.height);
    // An interlaced file needs several passes; each pass goes over every row of the same buffer,
    // so later passes add their pixels to those already there.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < image.height; ++y) png_read_row(png, &image.samples[y * rowBytes], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

bool EncodePng(const char* name, const Image& image) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    // One channel is written as gray, every other count as RGB, always 8 bits and not interlaced.
    png_set_IHDR(png, info, image.width, image.height, 8, image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are taken as tightly packed, as the raw file stores them; 3000 RGB pixels make a row of
    // 9000 bytes.
    const size_t rowBytes = static_cast<size_t>(image.width) * image.channels;
    for (png_uint_32 y = 0; y < image.height; ++y) {
        png_bytep row = const_cast<png_bytep>(&image.samples[y * rowBytes]);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The close is checked because buffered bytes are only written then, and that write can fail.
    return std::fclose(f) == 0;
}

// Sizes the buffer by seeking to the end, then reads it all; true only when every byte arrived.
bool ReadAll(const char* name, std::vector<char>& bytes) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    return read;
}

}  // namespace

// Exit code 0 on success, 1 on a failed step, 2 for a usage error.
int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "raw") == 0 && argc == 4) {
        Image image;
        if (!DecodePng(argv[2], image)) return 1;
        FILE* f = std::fopen(argv[3], "wb");
        // Raw file layout: width, height and channels as three 32-bit values in host byte order
        // (12 bytes), then the samples.
        const png_uint_32 header[3] = {image.width, image.height, static_cast<png_uint_32>(image.channels)};
        std::fwrite(header, sizeof header, 1, f);
        std::fwrite(image.samples.data(), 1, image.samples.size(), f);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (std::strcmp(mode, "png") == 0 && argc == 5) {
        Image source, destination;
        std::vector<char> raw;
        // The source is decoded only for its cost; the picture encoded comes from the raw file.
        if (!DecodePng(argv[2], source) || !ReadAll(argv[3], raw) || raw.size() < 12) return 1;
        png_uint_32 header[3];
        std::memcpy(header, raw.data(), sizeof header);
        destination.width = header[0];
        destination.height = header[1];
        destination.channels = static_cast<int>(header[2]);
        // Everything behind the 12-byte header is taken as the samples.
        destination.samples.assign(raw.begin() + 12, raw.end());
        return EncodePng(argv[4], destination) ? 0 : 1;
    }
    if (std::strcmp(mode, "bmp") == 0 && argc == 5) {
        std::vector<char> bytes;
        if (!ReadAll(argv[2], bytes)) return 1;
        // SIZE is clipped to the file's length: 5000 for a 3000-byte file writes 3000, and a
        // non-number reads as 0 and writes nothing.
        const size_t size = std::min<size_t>(std::strtoull(argv[3], nullptr, 10), bytes.size());
        FILE* f = std::fopen(argv[4], "wb");
        if (!f || std::fwrite(bytes.data(), 1, size, f) != size) return 1;
        return std::fclose(f) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s raw OUT.png OUT.raw | png IN.png OUT.raw OUT.png | bmp IN.bmp SIZE OUT.bmp\n", argv[0]);
    return 2;
}
