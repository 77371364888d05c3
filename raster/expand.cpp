#include <cmath>

#include "raster/rgb_double.h"
#include "raster/scale.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Position of a destination pixel centre on one source axis of n pixels:
// the lower source index and the fraction toward the next one, after the
// edge rule (before the first centre or at/after the last: no blending).
struct AxisSample {
    int index;
    double fraction;
};

AxisSample MapAxis(int d, double scale, int n) {
    const double p = (d + 0.5) * scale - 0.5;
    int i = static_cast<int>(p);
    double t = p - i;
    if (i < 0 || t < 0.0) {
        i = 0;
        t = 0.0;
    } else if (i >= n - 1) {
        i = n - 1;
        t = 0.0;
    }
    return {i, t};
}

double CosineWeight(double t) { return (std::cos(kPi * t) + 1.0) * 0.5; }

}  // namespace

bool ExpandBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    for (int y = 0; y < dh; ++y) {
        const AxisSample vy = MapAxis(y, sy, sh);
        const double wy = CosineWeight(vy.fraction);
        for (int x = 0; x < dw; ++x) {
            const AxisSample vx = MapAxis(x, sx, sw);
            const double wx = CosineWeight(vx.fraction);

            RgbDouble upper(GetDibPixel(source, vx.index, vy.index));
            if (vx.fraction > 0.0) {
                RgbDouble right(GetDibPixel(source, vx.index + 1, vy.index));
                upper.Scale(wx).Add(right.Scale(1.0 - wx));
            }
            RgbDouble result = upper;
            if (vy.fraction > 0.0) {
                RgbDouble lower(GetDibPixel(source, vx.index, vy.index + 1));
                if (vx.fraction > 0.0) {
                    RgbDouble right(GetDibPixel(source, vx.index + 1, vy.index + 1));
                    lower.Scale(wx).Add(right.Scale(1.0 - wx));
                }
                result.Scale(wy).Add(lower.Scale(1.0 - wy));
            }
            SetDibPixel(destination, x, y, result.Pack());
        }
    }
    return true;
}
