#include <vector>

#include "raster/scale.h"
#include "raster/scale_axis.h"
#include "raster/scale_rows.h"

// The cells of every destination column are worked out once; each row of
// cells converts its source row to levels once and adds it, weighted, to the
// sums of the whole destination row. Every sum receives the same terms in
// the same order as in the reference reducer: rows of cells from the top,
// within a row from the left.
bool ReduceBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    LevelRows reader(source);
    const int ch = reader.channels();

    struct Cell {
        size_t offset;  // first level of the source pixel
        double weight;
    };
    std::vector<Cell> cells;
    std::vector<size_t> firstCell(static_cast<size_t>(dw) + 1);
    for (int x = 0; x < dw; ++x) {
        firstCell[x] = cells.size();
        ForEachCell(x * sx, (x + 1) * sx, sx, sw, [&](int c, double wx) {
            cells.push_back(Cell{static_cast<size_t>(c) * ch, wx});
        });
    }
    firstCell[dw] = cells.size();

    const size_t rowLength = static_cast<size_t>(dw) * ch;
    std::vector<double> levels(static_cast<size_t>(sw) * ch);
    std::vector<double> sums(rowLength);
    int levelsRow = -1;
    PackedRows writer(destination, ch);
    for (int y = 0; y < dh; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        ForEachCell(y * sy, (y + 1) * sy, sy, sh, [&](int r, double wy) {
            if (r != levelsRow) {
                reader.Read(r, levels.data());
                levelsRow = r;
            }
            double* sum = sums.data();
            for (int x = 0; x < dw; ++x, sum += ch) {
                for (size_t i = firstCell[x]; i < firstCell[x + 1]; ++i) {
                    const double* level = &levels[cells[i].offset];
                    const double wx = cells[i].weight;
                    for (int k = 0; k < ch; ++k) sum[k] = sum[k] + (level[k] * wx) * wy;
                }
            }
        });
        writer.Write(y, sums.data());
    }
    return true;
}
