#include "raster/reference_scale.h"
#include "raster/rgb_double.h"
#include "raster/scale_axis.h"

// The plain reducer: one pixel read per cell and one write per destination
// pixel. The fast ReduceBitmap must give exactly its results.
bool ReduceBitmapReference(DibBitmap& destination, const DibBitmap& source) {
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
            // Cells top to bottom, left to right; sums in that order.
            ForEachCell(y0, y1, sy, sh, [&](int r, double wy) {
                ForEachCell(x0, x1, sx, sw, [&](int c, double wx) {
                    const ColorRef color = GetDibPixel(source, c, r);
                    red = red + (ChannelLevel(color & 0xFF) * wx) * wy;
                    green = green + (ChannelLevel((color >> 8) & 0xFF) * wx) * wy;
                    blue = blue + (ChannelLevel((color >> 16) & 0xFF) * wx) * wy;
                });
            });
            SetDibPixel(destination, x, y, MakeColor(PackLevel(red), PackLevel(green), PackLevel(blue)));
        }
    }
    return true;
}
