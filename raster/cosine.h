#pragma once

// Cosine of x for x in [0, pi], rounded once to the nearest double.
//
// Computed with IEEE double additions and multiplications alone, in a fixed
// order and without fused multiply-add or any library call, so that every
// platform and compiler gives the same bits. The value is carried as a
// double-double (relative error below about 2^-103) and rounded once at the
// end: the correctly rounded cosine, unless the exact value lies closer than
// that to the midpoint between two doubles.
double HalfTurnCosine(double x);
