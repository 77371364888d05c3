#include <vector>

#include "raster/scale.h"
#include "raster/scale_axis.h"
#include "raster/scale_rows.h"

// Each column's source index and weights are worked out once, each source
// row is converted to levels and blended across once, and each destination
// row blends two such rows: the same operations, in the same order, as the
// reference expander performs pixel by pixel.
bool ExpandBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    LevelRows reader(source);
    const int ch = reader.channels();

    struct Column {
        size_t offset;  // first level of the lower source pixel
        bool blend;     // fraction above 0: the next pixel takes part
        double w, w1;   // weights of the lower and the higher pixel
    };
    std::vector<Column> columns(dw);
    for (int x = 0; x < dw; ++x) {
        const AxisSample a = MapAxis(x, sx, sw);
        const double w = CosineWeight(a.fraction);
        columns[x] = Column{static_cast<size_t>(a.index) * ch, a.fraction > 0.0, w, 1.0 - w};
    }

    // Source rows blended across, kept by the parity of their index: the two
    // rows a destination row needs always differ in parity.
    const size_t rowLength = static_cast<size_t>(dw) * ch;
    std::vector<double> levels(static_cast<size_t>(sw) * ch);
    std::vector<double> across[2] = {std::vector<double>(rowLength), std::vector<double>(rowLength)};
    int held[2] = {-1, -1};
    auto blendedAcross = [&](int r) -> const double* {
        std::vector<double>& out = across[r & 1];
        if (held[r & 1] == r) return out.data();
        held[r & 1] = r;
        reader.Read(r, levels.data());
        double* o = out.data();
        for (const Column& c : columns) {
            const double* a = &levels[c.offset];
            if (c.blend) {
                for (int k = 0; k < ch; ++k) *o++ = c.w * a[k] + c.w1 * a[k + ch];
            } else {
                for (int k = 0; k < ch; ++k) *o++ = a[k];
            }
        }
        return out.data();
    };

    PackedRows writer(destination, ch);
    std::vector<double> result(rowLength);
    for (int y = 0; y < dh; ++y) {
        const AxisSample vy = MapAxis(y, sy, sh);
        const double* upper = blendedAcross(vy.index);
        if (vy.fraction > 0.0) {
            const double wy = CosineWeight(vy.fraction);
            const double wy1 = 1.0 - wy;
            const double* lower = blendedAcross(vy.index + 1);
            for (size_t i = 0; i < rowLength; ++i) result[i] = wy * upper[i] + wy1 * lower[i];
            writer.Write(y, result.data());
        } else {
            writer.Write(y, upper);
        }
    }
    return true;
}
