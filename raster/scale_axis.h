#pragma once

#include <cmath>

#include "raster/cosine.h"

// Per-axis arithmetic shared by the reference and the fast scalers, so that
// both compute every position, index and weight with the same operations.

constexpr double kPi = 3.141592653589793;

// Expander: a destination pixel centre mapped onto one source axis of n
// pixels, as the lower source index and the fraction toward the next one.
// Before the first source centre, or at or after the last, the fraction is
// 0 and the nearest edge pixel is taken alone.
struct AxisSample {
    int index;
    double fraction;
};

inline AxisSample MapAxis(int d, double scale, int n) {
    const double p = (d + 0.5) * scale - 0.5;
    int i = static_cast<int>(p);
    double t = p - i;
    if (i < 0 || t < 0.0) {
        i = 0;
        t = 0.0;
    } else if (i >= n - 1) {
        i = n - 1;
        t = 0.0;
    }
    return {i, t};
}

// Weight of the lower neighbour at fraction t: (1 + cos(pi t)) / 2, with a
// cosine of our own that gives the same bits on every platform.
inline double CosineWeight(double t) { return (HalfTurnCosine(kPi * t) + 1.0) * 0.5; }

// Reducer: the source index of a cell starting at `coordinate`, clamped into
// the source (the sliver past the last edge reads the last pixel).
inline int ClampIndex(double coordinate, int size) {
    const int index = static_cast<int>(coordinate);
    if (index < 0) return 0;
    return index < size ? index : size - 1;
}

// Walks the cells of the span [start, end) cut at whole coordinates, calling
// visit(index, weight) with weight = (cell end - cell start) / scale.
template <typename Visit>
void ForEachCell(double start, double end, double scale, int size, Visit visit) {
    for (double c = start; c < end;) {
        double next = std::floor(c) + 1.0;
        if (next > end) next = end;
        visit(ClampIndex(c, size), (next - c) / scale);
        c = next;
    }
}
