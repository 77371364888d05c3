#include <vector>

#include "raster/scale.h"
#include "raster/scale_axis.h"
#include "raster/scale_rows.h"
#include "raster/vector_clones.h"

// The cells of every destination column are worked out once; each row of
// cells converts its source row to levels once and adds it, weighted, to the
// sums of the whole destination row. Every sum receives the same terms in
// the same order as in the reference reducer: rows of cells from the top,
// within a row from the left.

namespace {

struct Cell {
    size_t offset;  // first level of the source pixel
    double weight;
};

// sums[x] += (level x wx) x wy for every cell of every column x.
TAVIMORE_VECTOR_CLONES
void AddCellRow(double* sums, const double* levels, const Cell* cells, const size_t* firstCell, int width,
                int lanes, double wy) {
    const Cell* cell = cells;
    if (lanes == 4) {
        for (int x = 0; x < width; ++x, sums += 4) {
            Lanes sum = LoadLanes(sums);
            for (const Cell* end = cells + firstCell[x + 1]; cell < end; ++cell) {
                sum = sum + (LoadLanes(levels + cell->offset) * cell->weight) * wy;
            }
            StoreLanes(sums, sum);
        }
    } else {
        for (int x = 0; x < width; ++x) {
            double sum = sums[x];
            for (const Cell* end = cells + firstCell[x + 1]; cell < end; ++cell) {
                sum = sum + (levels[cell->offset] * cell->weight) * wy;
            }
            sums[x] = sum;
        }
    }
}

}  // namespace

bool ReduceBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    LevelRows reader(source);
    const int lanes = reader.lanes();

    std::vector<Cell> cells;
    std::vector<size_t> firstCell(static_cast<size_t>(dw) + 1);
    for (int x = 0; x < dw; ++x) {
        firstCell[x] = cells.size();
        ForEachCell(x * sx, (x + 1) * sx, sx, sw, [&](int c, double wx) {
            cells.push_back(Cell{static_cast<size_t>(c) * lanes, wx});
        });
    }
    firstCell[dw] = cells.size();

    std::vector<double> levels(static_cast<size_t>(sw) * lanes);
    std::vector<double> sums(static_cast<size_t>(dw) * lanes);
    int levelsRow = -1;
    PackedRows writer(destination, lanes);
    for (int y = 0; y < dh; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        ForEachCell(y * sy, (y + 1) * sy, sy, sh, [&](int r, double wy) {
            if (r != levelsRow) {
                reader.Read(r, levels.data());
                levelsRow = r;
            }
            AddCellRow(sums.data(), levels.data(), cells.data(), firstCell.data(), dw, lanes, wy);
        });
        writer.Write(y, sums.data());
    }
    return true;
}
