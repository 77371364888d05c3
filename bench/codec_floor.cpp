// The codec floor of a resize job: the same decode and encode with libpng
// alone (or the bitmap bytes read and written), with the cheapest possible
// resize in between (every n-th pixel), so that a run of it costs what the
// codecs cost.
//   codec_floor png in.png out.png WIDTH HEIGHT
//   codec_floor bmp in.bmp out.bmp WIDTH HEIGHT
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static int PngFloor(const char* in, const char* out, int dw, int dh) {
    FILE* f = std::fopen(in, "rb");
    if (!f) return 1;
    png_structp rp = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop ri = png_create_info_struct(rp);
    if (setjmp(png_jmpbuf(rp))) return 1;
    png_init_io(rp, f);
    png_read_info(rp, ri);
    const int w = png_get_image_width(rp, ri), h = png_get_image_height(rp, ri);
    png_set_strip_16(rp);
    png_set_strip_alpha(rp);
    png_read_update_info(rp, ri);
    const int channels = png_get_channels(rp, ri);
    std::vector<png_byte> image(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        png_bytep row = &image[static_cast<size_t>(y) * w * channels];
        png_read_row(rp, row, nullptr);
    }
    png_destroy_read_struct(&rp, &ri, nullptr);
    std::fclose(f);

    FILE* o = std::fopen(out, "wb");
    png_structp wp = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop wi = png_create_info_struct(wp);
    if (setjmp(png_jmpbuf(wp))) return 1;
    png_init_io(wp, o);
    png_set_IHDR(wp, wi, dw, dh, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(wp, wi);
    std::vector<png_byte> row(static_cast<size_t>(dw) * channels);
    for (int y = 0; y < dh; ++y) {
        const png_byte* from = &image[static_cast<size_t>(static_cast<long long>(y) * h / dh) * w * channels];
        for (int x = 0; x < dw; ++x) {
            std::memcpy(&row[static_cast<size_t>(x) * channels],
                        from + static_cast<size_t>(static_cast<long long>(x) * w / dw) * channels, channels);
        }
        png_write_row(wp, row.data());
    }
    png_write_end(wp, wi);
    png_destroy_write_struct(&wp, &wi);
    return std::fclose(o) == 0 ? 0 : 1;
}

static int BmpFloor(const char* in, const char* out, int dw, int dh) {
    FILE* f = std::fopen(in, "rb");
    if (!f) return 1;
    std::vector<char> bytes;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    const size_t size = 54 + static_cast<size_t>((dw * 3 + 3) / 4 * 4) * dh;
    FILE* o = std::fopen(out, "wb");
    if (!o || std::fwrite(bytes.data(), 1, std::min(size, bytes.size()), o) != std::min(size, bytes.size())) return 1;
    return std::fclose(o) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s png|bmp in out width height\n", argv[0]);
        return 2;
    }
    const int dw = std::atoi(argv[4]), dh = std::atoi(argv[5]);
    if (std::strcmp(argv[1], "png") == 0) return PngFloor(argv[2], argv[3], dw, dh);
    return BmpFloor(argv[2], argv[3], dw, dh);
}
