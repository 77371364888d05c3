#include <algorithm>
#include <vector>

#include "raster/scale.h"
#include "raster/scale_axis.h"
#include "raster/scale_rows.h"
#include "raster/vector_clones.h"

// Within a strip of columns, each column's source index and weights are
// worked out once, each source row is converted to levels and blended across
// once, and each destination row blends two such rows: the same operations,
// in the same order, as the reference expander performs pixel by pixel.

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

    LevelRows reader(source, kStripColumns);
    const int lanes = reader.lanes();
    PackedRows writer(destination, lanes, kStripColumns);

    const int stripWidth = std::min(dw, kStripColumns);
    const size_t stripLength = static_cast<size_t>(stripWidth) * lanes;
    std::vector<Column> columns(stripWidth);
    std::vector<double> levels(static_cast<size_t>(std::min(sw, kStripColumns)) * lanes);
    std::vector<double> across[2] = {std::vector<double>(stripLength), std::vector<double>(stripLength)};
    std::vector<double> result(stripLength);

    // Strips of destination columns whose source pixels lie within
    // kStripColumns source columns; the source indices never fall from one
    // column to the next, and one column needs at most two.
    for (int first = 0; first < dw;) {
        const int sourceFirst = MapAxis(first, sx, sw).index;
        int end = first;
        int sourceEnd = sourceFirst;
        while (end < dw && end - first < kStripColumns) {
            const AxisSample a = MapAxis(end, sx, sw);
            const int last = a.fraction > 0.0 ? a.index + 1 : a.index;
            if (last - sourceFirst >= kStripColumns) break;
            const double w = CosineWeight(a.fraction);
            columns[end - first] =
                Column{static_cast<size_t>(a.index - sourceFirst) * lanes, a.fraction > 0.0, w, 1.0 - w};
            sourceEnd = last + 1;
            ++end;
        }
        const int width = end - first;
        const size_t rowLength = static_cast<size_t>(width) * lanes;

        // Source rows blended across, kept by the parity of their index: the
        // two rows a destination row needs always differ in parity.
        int held[2] = {-1, -1};
        auto blendedAcross = [&](int r) -> const double* {
            std::vector<double>& out = across[r & 1];
            if (held[r & 1] != r) {
                held[r & 1] = r;
                reader.Read(r, sourceFirst, sourceEnd - sourceFirst, levels.data());
                BlendAcross(out.data(), levels.data(), columns.data(), width, lanes);
            }
            return out.data();
        };

        for (int y = 0; y < dh; ++y) {
            const AxisSample vy = MapAxis(y, sy, sh);
            const double* upper = blendedAcross(vy.index);
            if (vy.fraction > 0.0) {
                const double wy = CosineWeight(vy.fraction);
                BlendDown(result.data(), upper, blendedAcross(vy.index + 1), rowLength, wy, 1.0 - wy);
                writer.Write(y, first, width, result.data());
            } else {
                writer.Write(y, first, width, upper);
            }
        }
        first = end;
    }
    return true;
}
