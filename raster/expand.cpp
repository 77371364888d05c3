#include <vector>

#include "raster/scale.h"
#include "raster/scale_axis.h"
#include "raster/scale_rows.h"
#include "raster/vector_clones.h"

// Each column's source index and weights are worked out once, each source
// row is converted to levels and blended across once, and each destination
// row blends two such rows: the same operations, in the same order, as the
// reference expander performs pixel by pixel.

namespace {

struct Column {
    size_t offset;  // first level of the lower source pixel
    bool blend;     // fraction above 0: the next pixel takes part
    double w, w1;   // weights of the lower and the higher pixel
};

// One source row of levels blended across into the destination's columns.
TAVIMORE_VECTOR_CLONES
void BlendAcross(double* out, const double* levels, const Column* columns, int width, int lanes) {
    if (lanes == 4) {
        for (const Column* c = columns; c < columns + width; ++c, out += 4) {
            const Lanes a = LoadLanes(levels + c->offset);
            StoreLanes(out, c->blend ? c->w * a + c->w1 * LoadLanes(levels + c->offset + 4) : a);
        }
    } else {
        for (const Column* c = columns; c < columns + width; ++c) {
            const double a = levels[c->offset];
            *out++ = c->blend ? c->w * a + c->w1 * levels[c->offset + 1] : a;
        }
    }
}

// Two blended rows combined: wy x upper + (1 - wy) x lower.
TAVIMORE_VECTOR_CLONES
void BlendDown(double* out, const double* upper, const double* lower, size_t length, double wy, double wy1) {
    for (size_t i = 0; i < length; ++i) out[i] = wy * upper[i] + wy1 * lower[i];
}

}  // namespace

bool ExpandBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    LevelRows reader(source);
    const int lanes = reader.lanes();

    std::vector<Column> columns(dw);
    for (int x = 0; x < dw; ++x) {
        const AxisSample a = MapAxis(x, sx, sw);
        const double w = CosineWeight(a.fraction);
        columns[x] = Column{static_cast<size_t>(a.index) * lanes, a.fraction > 0.0, w, 1.0 - w};
    }

    // Source rows blended across, kept by the parity of their index: the two
    // rows a destination row needs always differ in parity.
    const size_t rowLength = static_cast<size_t>(dw) * lanes;
    std::vector<double> levels(static_cast<size_t>(sw) * lanes);
    std::vector<double> across[2] = {std::vector<double>(rowLength), std::vector<double>(rowLength)};
    int held[2] = {-1, -1};
    auto blendedAcross = [&](int r) -> const double* {
        std::vector<double>& out = across[r & 1];
        if (held[r & 1] != r) {
            held[r & 1] = r;
            reader.Read(r, levels.data());
            BlendAcross(out.data(), levels.data(), columns.data(), dw, lanes);
        }
        return out.data();
    };

    PackedRows writer(destination, lanes);
    std::vector<double> result(rowLength);
    for (int y = 0; y < dh; ++y) {
        const AxisSample vy = MapAxis(y, sy, sh);
        const double* upper = blendedAcross(vy.index);
        if (vy.fraction > 0.0) {
            const double wy = CosineWeight(vy.fraction);
            BlendDown(result.data(), upper, blendedAcross(vy.index + 1), rowLength, wy, 1.0 - wy);
            writer.Write(y, result.data());
        } else {
            writer.Write(y, upper);
        }
    }
    return true;
}
