#include <cstring>
#include <vector>

#include "raster/scale.h"
#include "raster/scale_axis.h"
#include "raster/scale_rows.h"
#include "raster/vector_clones.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVIMORE_HAVE_AVX2_PATH 1
#endif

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

#ifdef TAVIMORE_HAVE_AVX2_PATH
// One destination row from 24- or 32-bit source rows as they lie: for each
// column, the cells of every source row of the span, top row first, each
// pixel turned into levels in registers (byte x k, as ChannelLevel computes
// it): the terms and their order of the other path, without keeping the
// sums in memory between rows.
struct SourceRow {
    const uint8_t* bytes;
    double wy;
};

__attribute__((target("avx2"))) void SumCellsOfBytes(double* sums, const SourceRow* rows, size_t rowCount,
                                                     const Cell* cells, const size_t* firstCell, int width) {
    const __m256d k = _mm256_set1_pd(kLevelScale);
    for (int x = 0; x < width; ++x, sums += 4) {
        const Cell* begin = cells + firstCell[x];
        const Cell* end = cells + firstCell[x + 1];
        __m256d sum = _mm256_setzero_pd();
        for (const SourceRow* row = rows; row < rows + rowCount; ++row) {
            const __m256d down = _mm256_set1_pd(row->wy);
            for (const Cell* cell = begin; cell < end; ++cell) {
                int32_t word;
                std::memcpy(&word, row->bytes + cell->offset, 4);
                const __m256d level =
                    _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))), k);
                sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(level, _mm256_set1_pd(cell->weight)), down));
            }
        }
        _mm256_storeu_pd(sums, sum);
    }
}
#endif

}  // namespace

bool ReduceBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    LevelRows reader(source);
    const int lanes = reader.lanes();
    // 24- and 32-bit rows are read in place where the vector form runs.
    const uint32_t bpp = source.layout.bitsPerPixel;
#ifdef TAVIMORE_HAVE_AVX2_PATH
    const bool inPlace = lanes == 4 && HaveLevelVectors() &&
                         (bpp == 24 || (bpp == 32 && source.header.biCompression == kBiRgb));
#else
    const bool inPlace = false;
#endif
    const size_t step = inPlace ? bpp / 8 : static_cast<size_t>(lanes);

    std::vector<Cell> cells;
    std::vector<size_t> firstCell(static_cast<size_t>(dw) + 1);
    for (int x = 0; x < dw; ++x) {
        firstCell[x] = cells.size();
        ForEachCell(x * sx, (x + 1) * sx, sx, sw, [&](int c, double wx) {
            cells.push_back(Cell{static_cast<size_t>(c) * step, wx});
        });
    }
    firstCell[dw] = cells.size();

    std::vector<double> levels(static_cast<size_t>(sw) * lanes);
    std::vector<double> sums(static_cast<size_t>(dw) * lanes);
    int levelsRow = -1;
    PackedRows writer(destination, lanes);
#ifdef TAVIMORE_HAVE_AVX2_PATH
    std::vector<SourceRow> spanRows;
#endif
    for (int y = 0; y < dh; ++y) {
#ifdef TAVIMORE_HAVE_AVX2_PATH
        if (inPlace) {
            spanRows.clear();
            ForEachCell(y * sy, (y + 1) * sy, sy, sh,
                        [&](int r, double wy) { spanRows.push_back(SourceRow{PictureRow(source, r), wy}); });
            SumCellsOfBytes(sums.data(), spanRows.data(), spanRows.size(), cells.data(), firstCell.data(), dw);
            writer.Write(y, sums.data());
            continue;
        }
#endif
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
