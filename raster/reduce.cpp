#include <algorithm>
#include <cmath>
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

// Within a strip of columns, the cells of every destination column are
// worked out once; each row of cells converts its source row to levels once
// and adds it, weighted, to the sums of the strip's destination row. Every
// sum receives the same terms in the same order as in the reference reducer:
// rows of cells from the top, within a row from the left.

namespace {

struct Cell {
    size_t offset;  // first level (or byte) of the source pixel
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

// A source row of a destination row's span and its weight wy.
struct SourceRow {
    const uint8_t* bytes;
    double wy;
};

#ifdef TAVIMORE_HAVE_AVX2_PATH
// The paths below read 24- and 32-bit source rows as they lie, each pixel
// turned into levels in registers (byte x k, as ChannelLevel computes it):
// the terms and their order of the other path, without keeping the sums in
// memory between rows. A pixel is read as a whole 4-byte word; the byte
// after a 24-bit row's last pixel is padding or the bitmap's slack.

// One destination row: for each column, the cells of every source row of
// the span, top row first.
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

bool IsPowerOfTwo(double v) {
    int exponent = 0;
    return v > 0.0 && std::frexp(v, &exponent) == 0.5;
}

bool SameWeight(const std::vector<double>& weights) {
    return std::all_of(weights.begin(), weights.end(), [&](double w) { return w == weights[0]; });
}

// Two destination rows at once, one in each half of an eight-lane vector.
// Their spans are walked side by side, row i of the one with row i of the
// other; the shorter span is lengthened with rows of weight 0, whose terms
// are +0 and leave the (never negative) sums unchanged.
struct RowPair {
    const uint8_t* upper;  // a row of the first destination row's span
    const uint8_t* lower;  // the same-numbered row of the second's
};

// Where the two finished rows go: packed straight into 24- or 32-bit
// destination rows (bytes, step 3 or 4), or as sums (four lanes a pixel).
struct PairOutput {
    uint8_t* bytes[2];
    int step;
    double* sums[2];
};

// Some GCC releases warn about the undefined upper lanes inside the AVX-512
// conversion intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// With kPowerOfTwoWeights, every wx and every wy is the same power of two,
// and `factor` is k x wx x wy (exact). A product with a power of two only
// shifts the exponent, so ((channel x k) x wx) x wy, rounded after the first
// product only, equals channel x factor rounded once: one multiplication
// gives the term of three.
template <bool kPowerOfTwoWeights>
__attribute__((target("avx512f,avx512vl,avx512bw"))) void SumCellsOfBytesPair(
    const RowPair* rows, const double* wys, size_t rowCount, const Cell* cells, const size_t* firstCell,
    int width, double factor, const PairOutput& out) {
    const __m512d k = _mm512_set1_pd(kLevelScale);
    const __m512d kw = _mm512_set1_pd(factor);
    const __m512d scale = _mm512_set1_pd(255.0), half = _mm512_set1_pd(0.5), zero = _mm512_setzero_pd();
    for (int x = 0; x < width; ++x) {
        const Cell* begin = cells + firstCell[x];
        const Cell* end = cells + firstCell[x + 1];
        __m512d sum = zero;
        for (size_t i = 0; i < rowCount; ++i) {
            // Eight lanes of weights: wy of the upper row four times, then
            // wy of the lower row.
            const __m512d down = _mm512_loadu_pd(wys + 8 * i);
            const uint8_t* upper = rows[i].upper;
            const uint8_t* lower = rows[i].lower;
            for (const Cell* cell = begin; cell < end; ++cell) {
                int32_t a, b;
                std::memcpy(&a, upper + cell->offset, 4);
                std::memcpy(&b, lower + cell->offset, 4);
                const __m128i both = _mm_insert_epi32(_mm_cvtsi32_si128(a), b, 1);
                const __m512d channels = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(both));
                if constexpr (kPowerOfTwoWeights) {
                    sum = _mm512_add_pd(sum, _mm512_mul_pd(channels, kw));
                } else {
                    const __m512d level = _mm512_mul_pd(channels, k);
                    sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_mul_pd(level, _mm512_set1_pd(cell->weight)), down));
                }
            }
        }
        if (!out.bytes[0]) {
            _mm256_storeu_pd(out.sums[0] + 4 * x, _mm512_castpd512_pd256(sum));
            _mm256_storeu_pd(out.sums[1] + 4 * x, _mm512_extractf64x4_pd(sum, 1));
            continue;
        }
        // PackLevel on every lane: x 255 + 0.5, clamped (a NaN would become
        // 0, as there), cut toward zero; then the low byte of each lane.
        __m512d n = _mm512_add_pd(_mm512_mul_pd(sum, scale), half);
        n = _mm512_min_pd(_mm512_max_pd(n, zero), scale);
        const __m128i packed = _mm256_cvtepi32_epi8(_mm512_cvttpd_epi32(n));
        uint32_t upper = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
        uint32_t lower = static_cast<uint32_t>(_mm_extract_epi32(packed, 1));
        uint8_t* p0 = out.bytes[0] + static_cast<size_t>(out.step) * x;
        uint8_t* p1 = out.bytes[1] + static_cast<size_t>(out.step) * x;
        if (out.step == 4) {
            upper &= 0x00FFFFFFu;  // the fourth byte of a 32-bit pixel is 0
            lower &= 0x00FFFFFFu;
        } else if (x + 1 == width) {
            std::memcpy(p0, &upper, 3);  // nothing beyond the last pixel is written
            std::memcpy(p1, &lower, 3);
            continue;
        }
        // A 24-bit pixel's fourth byte belongs to the next pixel, written next.
        std::memcpy(p0, &upper, 4);
        std::memcpy(p1, &lower, 4);
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// What every strip of one reduction shares.
struct Reduction {
    const DibBitmap& source;
    int sw, sh, dw, dh;
    double sx, sy;
    LevelRows& reader;
    PackedRows& writer;
    int lanes;
    VectorLevel level;
    bool inPlace;  // 24- and 32-bit source rows read as they lie
    size_t step;   // bytes (in place) or levels of a source pixel
    uint32_t destinationBits;
};

// One strip: destination columns first .. first + width - 1, whose cells
// (offsets counted from source column sourceFirst) are `cells`, column x's
// starting at firstCell[x]; sourceCount source columns in all.
void ReduceStrip(const Reduction& job, int first, int width, int sourceFirst, int sourceCount,
                 const std::vector<Cell>& cells, const std::vector<size_t>& firstCell) {
    const size_t sourceOffset = static_cast<size_t>(sourceFirst) * job.step;
    std::vector<double> sums(static_cast<size_t>(width) * job.lanes);
    std::vector<SourceRow> span;
    auto collectSpan = [&](int y, std::vector<SourceRow>& rows) {
        rows.clear();
        ForEachCell(y * job.sy, (y + 1) * job.sy, job.sy, job.sh, [&](int r, double wy) {
            rows.push_back(SourceRow{PictureRow(job.source, r) + sourceOffset, wy});
        });
    };

    int y = 0;
#ifdef TAVIMORE_HAVE_AVX2_PATH
    if (job.inPlace && job.level >= VectorLevel::kAvx512) {
        const uint32_t dbpp = job.destinationBits;
        // Scales that are powers of two (halving, quartering, or 1 on an axis)
        // cut every span at whole pixels, so every weight is the same power
        // of two; the weights themselves are checked.
        const bool columnsPowerOfTwo =
            IsPowerOfTwo(cells[0].weight) &&
            std::all_of(cells.begin(), cells.end(), [&](const Cell& c) { return c.weight == cells[0].weight; });
        const bool packHere = dbpp == 24 || dbpp == 32;
        const size_t destinationOffset = static_cast<size_t>(first) * (dbpp / 8);
        std::vector<double> lowerSums(packHere ? 0 : sums.size());
        std::vector<SourceRow> lowerSpan;
        std::vector<RowPair> pairs;
        std::vector<double> wys;
        for (; y + 1 < job.dh; y += 2) {
            collectSpan(y, span);
            collectSpan(y + 1, lowerSpan);
            const size_t count = std::max(span.size(), lowerSpan.size());
            pairs.clear();
            wys.clear();
            for (size_t i = 0; i < count; ++i) {
                const SourceRow upper = i < span.size() ? span[i] : SourceRow{span.back().bytes, 0.0};
                const SourceRow lower = i < lowerSpan.size() ? lowerSpan[i] : SourceRow{lowerSpan.back().bytes, 0.0};
                pairs.push_back(RowPair{upper.bytes, lower.bytes});
                wys.insert(wys.end(), 4, upper.wy);
                wys.insert(wys.end(), 4, lower.wy);
            }
            PairOutput out{{nullptr, nullptr}, 0, {sums.data(), lowerSums.data()}};
            if (packHere) {
                out = PairOutput{{job.writer.Row(y) + destinationOffset, job.writer.Row(y + 1) + destinationOffset},
                                 static_cast<int>(dbpp / 8),
                                 {nullptr, nullptr}};
            }
            if (columnsPowerOfTwo && SameWeight(wys) && IsPowerOfTwo(wys[0])) {
                SumCellsOfBytesPair<true>(pairs.data(), wys.data(), count, cells.data(), firstCell.data(), width,
                                          kLevelScale * cells[0].weight * wys[0], out);
            } else {
                SumCellsOfBytesPair<false>(pairs.data(), wys.data(), count, cells.data(), firstCell.data(), width,
                                           0.0, out);
            }
            if (!packHere) {
                job.writer.Write(y, first, width, sums.data());
                job.writer.Write(y + 1, first, width, lowerSums.data());
            }
        }
    }
#endif

    std::vector<double> levels(job.inPlace ? 0 : static_cast<size_t>(sourceCount) * job.lanes);
    int levelsRow = -1;
    for (; y < job.dh; ++y) {
#ifdef TAVIMORE_HAVE_AVX2_PATH
        if (job.inPlace) {
            collectSpan(y, span);
            SumCellsOfBytes(sums.data(), span.data(), span.size(), cells.data(), firstCell.data(), width);
            job.writer.Write(y, first, width, sums.data());
            continue;
        }
#endif
        std::fill(sums.begin(), sums.end(), 0.0);
        ForEachCell(y * job.sy, (y + 1) * job.sy, job.sy, job.sh, [&](int r, double wy) {
            if (r != levelsRow) {
                job.reader.Read(r, sourceFirst, sourceCount, levels.data());
                levelsRow = r;
            }
            AddCellRow(sums.data(), levels.data(), cells.data(), firstCell.data(), width, job.lanes, wy);
        });
        job.writer.Write(y, first, width, sums.data());
    }
}

// One destination column whose span covers more source columns than a strip
// holds, each source row of the span read kStripColumns columns at a time.
// Its cells are those ForEachCell walks: a first cell from the span's start
// to the next whole coordinate, whole cells, each of weight (k + 1 - k) / sx
// = 1 / sx, and a last one cut by the span's end (at the right edge perhaps
// a sliver past the source, read from its last column). Every lane adds the
// terms of AddCellRow in the same order.
void ReduceWideColumn(const Reduction& job, int x) {
    const double start = x * job.sx;
    const double end = (x + 1) * job.sx;
    const double firstEnd = std::min(std::floor(start) + 1.0, end);
    const double firstWeight = (firstEnd - start) / job.sx;
    const double wholeWeight = 1.0 / job.sx;
    // Whole cells start at firstEnd .. floor(end) - 1; the last cell, if
    // any, at the larger of firstEnd and floor(end).
    const int64_t wholeBegin = static_cast<int64_t>(firstEnd);
    const int64_t wholeEnd = std::max(wholeBegin, static_cast<int64_t>(std::floor(end)));
    const double lastStart = static_cast<double>(wholeEnd);
    const double lastWeight = (end - lastStart) / job.sx;
    const int lanes = job.lanes;

    std::vector<double> levels(static_cast<size_t>(kStripColumns) * lanes);
    for (int y = 0; y < job.dh; ++y) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        ForEachCell(y * job.sy, (y + 1) * job.sy, job.sy, job.sh, [&](int r, double wy) {
            int64_t windowFirst = 0, windowEnd = 0;
            auto levelsAt = [&](int64_t c) {
                if (c < windowFirst || c >= windowEnd) {
                    windowFirst = c;
                    windowEnd = c + std::min<int64_t>(kStripColumns, job.sw - c);
                    job.reader.Read(r, static_cast<int>(windowFirst), static_cast<int>(windowEnd - windowFirst),
                                    levels.data());
                }
                return levels.data() + static_cast<size_t>(c - windowFirst) * lanes;
            };
            auto add = [&](const double* level, double wx) {
                if (lanes == 4) {
                    StoreLanes(sums, LoadLanes(sums) + (LoadLanes(level) * wx) * wy);
                } else {
                    sums[0] = sums[0] + (level[0] * wx) * wy;
                }
            };
            add(levelsAt(ClampIndex(start, job.sw)), firstWeight);
            for (int64_t c = wholeBegin; c < wholeEnd;) {
                const double* level = levelsAt(c);
                const int64_t runEnd = std::min(wholeEnd, windowEnd);
                for (; c < runEnd; ++c, level += lanes) add(level, wholeWeight);
            }
            if (firstEnd < end && lastStart < end) add(levelsAt(ClampIndex(lastStart, job.sw)), lastWeight);
        });
        job.writer.Write(y, x, 1, sums);
    }
}

}  // namespace

bool ReduceBitmap(DibBitmap& destination, const DibBitmap& source) {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    if (!GetBitmapSize(source, sw, sh) || !GetBitmapSize(destination, dw, dh)) return false;
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;

    LevelRows reader(source, kStripColumns);
    const int lanes = reader.lanes();
    // 24- and 32-bit rows are read in place where a vector form runs. Those
    // forms list the rows of a span; spans of more than a few hundred rows
    // (a tall picture made tiny) take the row-by-row path, whose memory does
    // not grow with the span.
    const uint32_t bpp = source.layout.bitsPerPixel;
    const VectorLevel level = ActiveVectorLevel();
    const bool inPlace = lanes == 4 && level >= VectorLevel::kAvx2 && sy <= 256.0 &&
                         (bpp == 24 || (bpp == 32 && source.header.biCompression == kBiRgb));
    const size_t step = inPlace ? bpp / 8 : static_cast<size_t>(lanes);
    PackedRows writer(destination, lanes, kStripColumns);
    const Reduction job{source, sw, sh, dw, dh, sx, sy, reader, writer, lanes, level, inPlace, step,
                        destination.layout.bitsPerPixel};

    // Strips of destination columns with at most kStripColumns cells in all
    // (a bound on the source columns they read as well).
    std::vector<Cell> cells;
    std::vector<size_t> firstCell;
    for (int first = 0; first < dw;) {
        const int sourceFirst = ClampIndex(first * sx, sw);
        int sourceLast = sourceFirst;
        cells.clear();
        firstCell.clear();
        int end = first;
        while (end < dw && end - first < kStripColumns) {
            const double x0 = end * sx;
            const double x1 = (end + 1) * sx;
            // More cells than a column can have: one per whole coordinate
            // inside its span, one for its start, one for a thin sliver.
            if (static_cast<double>(cells.size()) + (std::floor(x1) - std::floor(x0)) + 2.0 > kStripColumns) break;
            firstCell.push_back(cells.size());
            ForEachCell(x0, x1, sx, sw, [&](int c, double wx) {
                cells.push_back(Cell{static_cast<size_t>(c - sourceFirst) * step, wx});
                sourceLast = c;
            });
            ++end;
        }
        if (end == first) {
            ReduceWideColumn(job, first);
            ++first;
            continue;
        }
        firstCell.push_back(cells.size());
        ReduceStrip(job, first, end - first, sourceFirst, sourceLast - sourceFirst + 1, cells, firstCell);
        first = end;
    }
    return true;
}
