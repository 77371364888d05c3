#include <cmath>

#include "raster/rgb_double.h"
#include "raster/scale.h"

namespace {

int ClampIndex(double coordinate, int size) {
    const int index = static_cast<int>(coordinate);
    if (index < 0) return 0;
    return index < size ? index : size - 1;
}

}  // namespace

bool ReduceBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    for (int y = 0; y < dh; ++y) {
        const double y0 = y * sy;
        const double y1 = (y + 1) * sy;
        for (int x = 0; x < dw; ++x) {
            const double x0 = x * sx;
            const double x1 = (x + 1) * sx;
            double red = 0.0, green = 0.0, blue = 0.0;
            // Cells cut at whole source coordinates, top to bottom, left to
            // right; the last one may be a sliver past the edge, clamped in.
            for (double cy = y0; cy < y1;) {
                double ny = std::floor(cy) + 1.0;
                if (ny > y1) ny = y1;
                const double wy = (ny - cy) / sy;
                const int r = ClampIndex(cy, sh);
                for (double cx = x0; cx < x1;) {
                    double nx = std::floor(cx) + 1.0;
                    if (nx > x1) nx = x1;
                    const double wx = (nx - cx) / sx;
                    const int c = ClampIndex(cx, sw);
                    const ColorRef color = GetDibPixel(source, c, r);
                    red = red + (ChannelLevel(color & 0xFF) * wx) * wy;
                    green = green + (ChannelLevel((color >> 8) & 0xFF) * wx) * wy;
                    blue = blue + (ChannelLevel((color >> 16) & 0xFF) * wx) * wy;
                    cx = nx;
                }
                cy = ny;
            }
            SetDibPixel(destination, x, y, MakeColor(PackLevel(red), PackLevel(green), PackLevel(blue)));
        }
    }
    return true;
}
