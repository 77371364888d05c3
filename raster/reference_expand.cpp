/*
 * Fills every pixel of an existing destination from the source by half-cosine interpolation. Each
 * destination centre is mapped onto both source axes, the left and right neighbours of each row
 * are blended first, and the two rows are then blended vertically.
 */
#include "raster/reference_scale.h"
#include "raster/rgb_double.h"
#include "raster/scale_axis.h"

// The plain expander: up to four pixel reads and one write per destination
// pixel. The fast ExpandBitmap must give exactly its results.
bool ExpandBitmapReference(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    // Source pixels per destination pixel. For example, 4 source columns into 8 give 0.5, and x =
    // 3 maps to (3.5 × 0.5) − 0.5 = 1.25, so index 1 with fraction 0.25.
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    for (int y = 0; y < dh; ++y) {
        const AxisSample vy = MapAxis(y, sy, sh);
        const double wy = CosineWeight(vy.fraction);
        for (int x = 0; x < dw; ++x) {
            const AxisSample vx = MapAxis(x, sx, sw);
            const double wx = CosineWeight(vx.fraction);

            RgbDouble upper(GetDibPixel(source, vx.index, vy.index));
            // MapAxis returns fraction 0 at the edges with index clamped to n − 1, so skipping the
            // neighbour here keeps index + 1 from leaving the source.
            if (vx.fraction > 0.0) {
                RgbDouble right(GetDibPixel(source, vx.index + 1, vy.index));
                // This gives wx × upper + (1 − wx) × right. For fraction 0.25, CosineWeight gives
                // about 0.854 for the lower pixel.
                upper.Scale(wx).Add(right.Scale(1.0 - wx));
            }
            RgbDouble result = upper;
            if (vy.fraction > 0.0) {
                RgbDouble lower(GetDibPixel(source, vx.index, vy.index + 1));
                if (vx.fraction > 0.0) {
                    RgbDouble right(GetDibPixel(source, vx.index + 1, vy.index + 1));
                    lower.Scale(wx).Add(right.Scale(1.0 - wx));
                }
                // The same blend as the rows, with the vertical weight and the upper row's result
                // as the near pixel.
                result.Scale(wy).Add(lower.Scale(1.0 - wy));
            }
            SetDibPixel(destination, x, y, result.Pack());
        }
    }
    return true;
}
