#pragma once

#include <array>
#include <vector>

#include "raster/rgb_double.h"

// Source rows as channel levels for the fast scalers. A gray source (8 bits
// with the identity ramp) has equal channels in every pixel, so one channel
// stands for all three: the arithmetic on it is the arithmetic on each.
class LevelRows {
public:
    explicit LevelRows(const DibBitmap& source)
        : source_(source),
          gray_(IsGrayBitmap(source)),
          channels_(gray_ ? 1 : 3),
          rgb_(static_cast<size_t>(source.header.biWidth) * 3) {}

    int channels() const { return channels_; }

    // Levels of picture row y into `levels` (width x channels doubles).
    void Read(int y, double* levels) {
        static const std::array<double, 256> table = [] {
            std::array<double, 256> t{};
            for (uint32_t c = 0; c < 256; ++c) t[c] = ChannelLevel(c);
            return t;
        }();
        const int width = source_.header.biWidth;
        if (gray_) {
            const uint8_t* row = DibRow(source_, source_.header.biHeight > 0 ? source_.layout.rows - 1 - y : y);
            for (int x = 0; x < width; ++x) levels[x] = table[row[x]];
            return;
        }
        ReadRowRgb(source_, y, rgb_.data());
        const size_t n = static_cast<size_t>(width) * 3;
        for (size_t i = 0; i < n; ++i) levels[i] = table[rgb_[i]];
    }

private:
    const DibBitmap& source_;
    bool gray_;
    int channels_;
    std::vector<uint8_t> rgb_;
};

// Packs a row of levels (width x channels) into the destination's row y.
class PackedRows {
public:
    PackedRows(DibBitmap& destination, int channels)
        : destination_(destination),
          channels_(channels),
          rgb_(static_cast<size_t>(destination.header.biWidth) * 3) {}

    void Write(int y, const double* levels) {
        const int width = destination_.header.biWidth;
        uint8_t* out = rgb_.data();
        if (channels_ == 1) {
            for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = static_cast<uint8_t>(PackLevel(levels[x]));
        } else {
            const size_t n = static_cast<size_t>(width) * 3;
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(PackLevel(levels[i]));
        }
        WriteRowRgb(destination_, y, rgb_.data());
    }

private:
    DibBitmap& destination_;
    int channels_;
    std::vector<uint8_t> rgb_;
};
