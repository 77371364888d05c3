#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <jpeglib.h>

#include "front/print_message.h"
#include "imageio/file_io.h"
#include "imageio/image_file.h"
#include "raster/checked_size.h"

// JPEG files through libjpeg's stdio source and destination. A fatal library
// error prints the library's text and jumps back to the function that made
// the library call; those functions hold no object with a destructor, so the
// jump skips no clean-up. The owners in the calling functions release the
// library record, the file and the bitmap on every path.

namespace {

struct JpegErrorManager {
    jpeg_error_mgr manager;  // first: the library sees only this part
    std::jmp_buf jump;
};

// Replaces the library's error_exit: prints its text and returns control to
// the decoder or encoder through the jump buffer, never into the library.
[[noreturn]] void JpegErrorExit(j_common_ptr record) {
    char text[JMSG_LENGTH_MAX];
    (*record->err->format_message)(record, text);
    PrintMessage("%s\n", text);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(record->err)->jump, 1);
}

// What libjpeg's own working memory may grow to beyond the whole-picture
// buffers counted below: its rows of samples and its tables.
constexpr uint64_t kJpegWorkingBytes = 64ull << 20;

// Checks, after jpeg_read_header and before jpeg_start_decompress, what the
// announced picture needs against what the input can be. inputBytes is the
// size of the whole input (UINT64_MAX when unknown). Returns null when
// decoding may start, else the failure message.
//  - The bitmap, plus the whole-picture coefficient buffers that the library
//    keeps for a progressive or multi-scan file (one 128-byte block per
//    8 x 8 block of every component, rounded up to whole sampling units),
//    must fit within the limit of one bitmap.
//  - A Huffman-coded picture takes at least one bit for each 8 x 8 block of
//    every component (a code per block in its first scan), so a smaller
//    input cannot hold it: it would be filled in almost entirely by the
//    library's completion of a short file. Arithmetic coding can take far
//    less for a plain picture, so it is held to the memory limit alone.
//  - The library's own memory is capped at what was counted, so nothing it
//    allocates later escapes the bound.
const char* CheckJpegNeeds(jpeg_decompress_struct& d, uint64_t inputBytes) {
    BitmapInfoHeader header;
    header.biSize = kInfoHeaderSize;
    header.biWidth = static_cast<int32_t>(d.image_width);
    header.biHeight = static_cast<int32_t>(d.image_height);
    header.biPlanes = 1;
    header.biBitCount = d.out_color_space == JCS_GRAYSCALE ? 8 : 24;
    DibLayout layout;
    if (!ComputeDibLayout(header, layout)) return "cannot create dib";
    const bool wholePicture = jpeg_has_multiple_scans(&d);
    uint64_t blocks = 0, coefficientBytes = 0;
    for (int i = 0; i < d.num_components; ++i) {
        const jpeg_component_info& c = d.comp_info[i];
        const uint64_t across = (uint64_t{c.width_in_blocks} + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
        const uint64_t down = (uint64_t{c.height_in_blocks} + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
        uint64_t componentBlocks = 0, bufferBlocks = 0, bufferBytes = 0;
        if (!CheckedMul(c.width_in_blocks, c.height_in_blocks, componentBlocks) ||
            !CheckedAdd(blocks, componentBlocks, blocks) || !CheckedMul(across, down, bufferBlocks) ||
            !CheckedMul(bufferBlocks, sizeof(JBLOCK), bufferBytes) ||
            (wholePicture && !CheckedAdd(coefficientBytes, bufferBytes, coefficientBytes))) {
            return "cannot create dib";
        }
    }
    uint64_t needs = 0;
    if (!CheckedAdd(layout.pixelDataSize, coefficientBytes, needs) || needs > kMaxDibBytes) return "cannot create dib";
    if (!d.arith_code && inputBytes < (blocks + 7) / 8) return "cannot create dib";
    const uint64_t cap = std::min<uint64_t>(coefficientBytes + kJpegWorkingBytes, LONG_MAX);
    d.mem->max_memory_to_use = static_cast<long>(cap);
    return nullptr;
}

struct JpegReader {
    jpeg_decompress_struct record;
    JpegErrorManager error;
    bool created = false;
    JpegReader() {
        record.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = JpegErrorExit;
    }
    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&record);
    }
};

struct JpegWriter {
    jpeg_compress_struct record;
    JpegErrorManager error;
    bool created = false;
    JpegWriter() {
        record.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = JpegErrorExit;
    }
    ~JpegWriter() {
        if (created) jpeg_destroy_compress(&record);
    }
};

// Where a reader takes its bytes from: an open file, or bytes in memory.
struct JpegInput {
    std::FILE* file = nullptr;
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// Decodes the input into a new 8-bit gray or 24-bit bitmap. Returns null
// on success, else the failure message.
const char* Decode(JpegReader& reader, const JpegInput& input, DibPtr& bitmap, bool& gray) {
    jpeg_decompress_struct& d = reader.record;
    uint64_t inputBytes = input.size;
    if (input.file && !RemainingFileBytes(input.file, inputBytes)) inputBytes = UINT64_MAX;
    if (setjmp(reader.error.jump)) return "internal error";
    jpeg_create_decompress(&d);
    reader.created = true;
    if (input.file) {
        jpeg_stdio_src(&d, input.file);
    } else {
        // The library counts its memory input in unsigned longs.
        if (input.size > std::numeric_limits<unsigned long>::max()) return "cannot open file";
        jpeg_mem_src(&d, input.data, static_cast<unsigned long>(input.size));
    }
    jpeg_read_header(&d, TRUE);

    // RGB output is asked for in the bitmap's byte order: the same samples,
    // decoded straight into the rows.
    const bool color = d.out_color_space == JCS_RGB;
    if (color) d.out_color_space = JCS_EXT_BGR;
    // A picture whose needs no bitmap can meet, or that the input is too
    // short to hold, is refused before the library allocates anything for
    // its size (the output size equals the image size here).
    if (const char* failure = CheckJpegNeeds(d, inputBytes)) return failure;

    jpeg_start_decompress(&d);
    if (d.out_color_space == JCS_GRAYSCALE) {
        gray = true;
    } else if (!color) {
        return "unknown format";
    }
    BitmapInfoHeader header;
    header.biSize = kInfoHeaderSize;
    header.biPlanes = 1;
    header.biWidth = static_cast<int32_t>(d.output_width);
    header.biHeight = static_cast<int32_t>(d.output_height);
    header.biBitCount = gray ? 8 : 24;
    RgbQuad ramp[kMaxColorTable];
    FillGrayRamp(ramp);
    bitmap = CreateDibSection(header, nullptr, gray ? ramp : nullptr);
    if (!bitmap) return "cannot create dib";

    RowPrefaulter prefaulter(*bitmap);
    while (d.output_scanline < d.output_height) {
        prefaulter.Before(d.output_scanline);
        JSAMPROW row = PictureRow(*bitmap, d.output_scanline);
        if (jpeg_read_scanlines(&d, &row, 1) != 1) return "internal error";
    }
    jpeg_finish_decompress(&d);
    return nullptr;
}

// Encodes the bitmap as a three-component JPEG, or one-component gray.
const char* Encode(JpegWriter& writer, std::FILE* file, const DibBitmap& bitmap, bool gray,
                   int quality) {
    jpeg_compress_struct& c = writer.record;
    // 24-bit rows go to the library as they lie (blue, green, red), and so
    // do the rows of a gray picture written as gray; any other bitmap is
    // read pixel by pixel into red, green, blue lines. Each gives the
    // library the same samples, and so the same file.
    const bool bgrRows = bitmap.layout.bitsPerPixel == 24;
    const bool grayRows = gray && IsGrayBitmap(bitmap);
    if (setjmp(writer.error.jump)) return "internal error";
    jpeg_create_compress(&c);
    writer.created = true;
    c.image_width = static_cast<JDIMENSION>(bitmap.header.biWidth);
    c.image_height = static_cast<JDIMENSION>(bitmap.layout.rows);
    c.input_components = grayRows ? 1 : 3;
    c.in_color_space = grayRows ? JCS_GRAYSCALE : bgrRows ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&c);
    if (gray) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_stdio_dest(&c, file);
    jpeg_start_compress(&c, TRUE);

    if (grayRows || bgrRows) {
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = PictureRow(bitmap, c.next_scanline);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        return nullptr;
    }
    JSAMPARRAY line = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                             c.image_width * 3, 1);
    while (c.next_scanline < c.image_height) {
        JSAMPLE* samples = line[0];
        const int y = static_cast<int>(c.next_scanline);
        for (JDIMENSION x = 0; x < c.image_width; ++x, samples += 3) {
            const ColorRef color = GetDibPixel(bitmap, static_cast<int>(x), y);
            samples[0] = static_cast<JSAMPLE>(color & 0xFF);
            samples[1] = static_cast<JSAMPLE>((color >> 8) & 0xFF);
            samples[2] = static_cast<JSAMPLE>((color >> 16) & 0xFF);
        }
        jpeg_write_scanlines(&c, line, 1);
    }
    jpeg_finish_compress(&c);
    return nullptr;
}

// Reads from the input, reporting a failure as the file reader does.
bool LoadJpeg(const JpegInput& input, const char* failure, DibPtr& bitmap, bool& gray) {
    if (!failure) {
        JpegReader reader;
        failure = Decode(reader, input, bitmap, gray);
    }
    if (!failure) return true;
    PrintMessage("jpeg load error: %s\n", failure);
    bitmap.reset();
    return false;
}

}  // namespace

bool LoadJpegFile(const char* name, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    FilePtr file(std::fopen(name, "rb"));
    JpegInput input;
    input.file = file.get();
    return LoadJpeg(input, file ? nullptr : "cannot open file", bitmap, gray);
}

bool LoadJpegMemory(const unsigned char* data, size_t size, DibPtr& bitmap, bool& gray) {
    bitmap.reset();
    gray = false;
    JpegInput input;
    input.data = data;
    input.size = size;
    return LoadJpeg(input, nullptr, bitmap, gray);
}

bool SaveJpegFile(const char* name, const DibBitmap& bitmap, bool gray, int quality) {
    ReplacingFile file;
    const char* failure = "cannot create file";
    if (OpenReplacingFile(name, file)) {
        JpegWriter writer;
        failure = Encode(writer, file.stream, bitmap, gray, quality);
    }
    // jpeg_finish_compress has flushed and checked the stream; moving the
    // finished file into place can still fail.
    if (!failure && !CommitReplacingFile(file)) failure = "cannot create file";
    if (!failure) return true;
    PrintMessage("jpeg save error: %s\n", failure);
    return false;
}
