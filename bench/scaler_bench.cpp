// The scalers alone, without files: fast and reference forms on the sizes
// of the benchmark jobs (the reference on smaller pictures: it is slow).
#include <benchmark/benchmark.h>

#include "raster/reference_scale.h"
#include "raster/scale.h"

namespace {

// Fills the pixel memory with a fixed pattern: i * 7 wraps at 256, and i / 4099 shifts it slowly,
// so byte 4099 holds (28693 + 1) mod 256 = 22.
DibPtr Picture(int width, int height, bool gray) {
    DibPtr b = CreateTargetBitmap(width, height, 24, gray);
    for (uint32_t i = 0; i < b->layout.pixelDataSize; ++i) b->bits[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    return b;
}

using Scaler = bool (*)(DibBitmap&, const DibBitmap&);

// Both bitmaps are made before the loop, so only the scaler call is timed. Items are destination
// pixels: 3000x2000 counts 6,000,000 per iteration.
void Scale(benchmark::State& state, Scaler scale, int sw, int sh, int dw, int dh, bool gray) {
    DibPtr source = Picture(sw, sh, gray);
    DibPtr destination = CreateTargetBitmap(dw, dh, 24, gray);
    for (auto _ : state) benchmark::DoNotOptimize(scale(*destination, *source));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dw) * dh);
}

BENCHMARK_CAPTURE(Scale, reduce_6000x4000_to_50pct, ReduceBitmap, 6000, 4000, 3000, 2000, false)->Unit(benchmark::kMillisecond);
// 37 percent of 6000x4000 gives the 2220x1480 destination.
BENCHMARK_CAPTURE(Scale, reduce_6000x4000_to_37pct, ReduceBitmap, 6000, 4000, 2220, 1480, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, reduce_gray_6000x4000_to_50pct, ReduceBitmap, 6000, 4000, 3000, 2000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, expand_1500x1000_to_200pct, ExpandBitmap, 1500, 1000, 3000, 2000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, expand_gray_1500x1000_to_200pct, ExpandBitmap, 1500, 1000, 3000, 2000, true)->Unit(benchmark::kMillisecond);
// The reference forms run on smaller pictures; the fast forms below use the same sizes, so the two
// can be compared directly.
BENCHMARK_CAPTURE(Scale, reference_reduce_1200x800_to_50pct, ReduceBitmapReference, 1200, 800, 600, 400, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, reference_expand_300x200_to_200pct, ExpandBitmapReference, 300, 200, 600, 400, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, reduce_1200x800_to_50pct, ReduceBitmap, 1200, 800, 600, 400, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, expand_300x200_to_200pct, ExpandBitmap, 300, 200, 600, 400, false)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
