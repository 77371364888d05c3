#pragma once

#include <cstring>
#include <vector>

#include "raster/rgb_double.h"
#include "raster/level_conversion.h"
#include "raster/scale.h"

// Rows of channel levels for the fast scalers.
//
// A color pixel is four lanes: blue, green, red and an unused lane, so that
// one vector operation does for a pixel what the reference does channel by
// channel; every lane sees exactly the scalar operations of its channel. A
// gray source (8 bits with the identity ramp) has equal channels in every
// pixel, so there one lane stands for all three.

using Lanes = double __attribute__((vector_size(32)));

inline Lanes LoadLanes(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StoreLanes(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

inline const double* LevelTable() {
    static const std::vector<double> table = [] {
        std::vector<double> t(256);
        for (uint32_t c = 0; c < 256; ++c) t[c] = ChannelLevel(c);
        return t;
    }();
    return table.data();
}

class LevelRows {
public:
    // Reads at most `maxColumns` columns at a time.
    LevelRows(const DibBitmap& source, int maxColumns)
        : source_(source),
          lanes_(IsGrayBitmap(source) ? 1 : 4),
          rgb_(static_cast<size_t>(maxColumns) * 3) {}

    // Levels per pixel: 1 for a gray source, else 4 (blue, green, red and
    // an unused lane).
    int lanes() const { return lanes_; }

    // Levels of columns first .. first + count - 1 of picture row y into
    // `levels` (count x lanes doubles).
    void Read(int y, int first, int count, double* levels) {
        const double* table = LevelTable();
        const uint8_t* row = PictureRow(source_, y);
        const uint32_t bpp = source_.layout.bitsPerPixel;
        if (lanes_ == 1) {
            row += first;
            for (int x = 0; x < count; ++x) levels[x] = table[row[x]];
        } else if (bpp == 24 || (bpp == 32 && source_.header.biCompression == kBiRgb)) {
            BytesToLevels(row + static_cast<size_t>(first) * (bpp / 8), bpp / 8, count, levels);
        } else {
            ReadRowRgb(source_, y, first, count, rgb_.data());
            const uint8_t* rgb = rgb_.data();
            for (int x = 0; x < count; ++x, rgb += 3, levels += 4) {
                levels[0] = table[rgb[2]];
                levels[1] = table[rgb[1]];
                levels[2] = table[rgb[0]];
                levels[3] = 0.0;
            }
        }
    }

private:
    const DibBitmap& source_;
    int lanes_;
    std::vector<uint8_t> rgb_;
};

// Packs rows of levels into the destination, as SetDibPixel would store
// each packed color.
class PackedRows {
public:
    // Writes at most `maxColumns` columns at a time.
    PackedRows(DibBitmap& destination, int lanes, int maxColumns)
        : destination_(destination),
          lanes_(lanes),
          prefaulter_(destination),
          rgb_(static_cast<size_t>(maxColumns) * 3) {}

    // Picture row y of the destination, for a caller about to fill it
    // directly; its memory is made resident ahead like every written row.
    uint8_t* Row(int y) {
        prefaulter_.Before(static_cast<uint32_t>(y));
        return PictureRow(destination_, y);
    }

    // Columns first .. first + count - 1 of picture row y from `levels`.
    void Write(int y, int first, int count, const double* levels) {
        const uint32_t bpp = destination_.layout.bitsPerPixel;
        uint8_t* row = Row(y);
        if (lanes_ == 1 && bpp == 8) {
            // Equal channels v land on ramp entry v.
            row += first;
            for (int x = 0; x < count; ++x) row[x] = static_cast<uint8_t>(PackLevel(levels[x]));
            return;
        }
        if (lanes_ == 4 && (bpp == 24 || bpp == 32)) {
            LevelsToBytes(levels, count, row + static_cast<size_t>(first) * (bpp / 8), bpp / 8);
            return;
        }
        uint8_t* rgb = rgb_.data();
        for (int x = 0; x < count; ++x, rgb += 3, levels += lanes_) {
            const uint32_t blue = PackLevel(levels[0]);
            rgb[0] = static_cast<uint8_t>(lanes_ == 1 ? blue : PackLevel(levels[2]));
            rgb[1] = static_cast<uint8_t>(lanes_ == 1 ? blue : PackLevel(levels[1]));
            rgb[2] = static_cast<uint8_t>(blue);
        }
        WriteRowRgb(destination_, y, first, count, rgb_.data());
    }

private:
    DibBitmap& destination_;
    int lanes_;
    RowPrefaulter prefaulter_;
    std::vector<uint8_t> rgb_;
};
