#pragma once

// Cosine of x for x in [0, pi], rounded once to the nearest double.
//
// Computed with IEEE double additions and multiplications alone, in a fixed
// order and without fused multiply-add or any library call, so that every
// platform and compiler gives the same bits. The value is carried as a
// double-double (about 100 correct bits) and rounded once at the end, which
// gives the correctly rounded cosine except where the exact value lies
// within about 2^-100 of the midpoint between two doubles.
double HalfTurnCosine(double x);
