#pragma once

#include "raster/dib.h"

// 1/255 rounded to the nearest double. Levels are c x kLevelScale, a
// multiplication rather than a division by 255: the two differ in the last
// bit for some c, and that bit decides some roundings in Pack.
constexpr double kLevelScale = 1.0 / 255.0;

inline double ChannelLevel(uint32_t channel) { return channel * kLevelScale; }

// One level to a channel value: v x 255 + 0.5 cut toward zero, clamped.
inline uint32_t PackLevel(double level) {
    const double n = level * 255.0 + 0.5;
    if (!(n >= 0.0)) return 0;
    if (n >= 255.0) return 255;
    return static_cast<uint32_t>(n);
}

// Red, green and blue channel levels of one color.
class RgbDouble {
public:
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    RgbDouble() = default;
    explicit RgbDouble(ColorRef color)
        : red(ChannelLevel(color & 0xFF)),
          green(ChannelLevel((color >> 8) & 0xFF)),
          blue(ChannelLevel((color >> 16) & 0xFF)) {}

    RgbDouble& Add(const RgbDouble& other) {
        red = other.red + red;
        green = other.green + green;
        blue = other.blue + blue;
        return *this;
    }

    RgbDouble& Scale(double factor) {
        red = factor * red;
        green = factor * green;
        blue = factor * blue;
        return *this;
    }

    ColorRef Pack() const { return MakeColor(PackLevel(red), PackLevel(green), PackLevel(blue)); }
};
