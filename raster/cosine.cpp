#include "raster/cosine.h"

namespace {

// An unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct DoubleDouble {
    double hi;
    double lo;
};

// a + b exactly, for any a and b.
DoubleDouble SumExactly(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, for |a| >= |b| or a == 0.
DoubleDouble SumOrderedExactly(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a * b exactly, by splitting each factor into halves of 26 bits whose
// products need no rounding.
DoubleDouble MultiplyExactly(double a, double b) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double ca = kSplitter * a;
    const double ah = ca - (ca - a);
    const double al = a - ah;
    const double cb = kSplitter * b;
    const double bh = cb - (cb - b);
    const double bl = b - bh;
    const double p = a * b;
    return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

DoubleDouble AddPairs(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = SumExactly(a.hi, b.hi);
    const DoubleDouble t = SumExactly(a.lo, b.lo);
    s.lo += t.hi;
    s = SumOrderedExactly(s.hi, s.lo);
    s.lo += t.lo;
    return SumOrderedExactly(s.hi, s.lo);
}

DoubleDouble MultiplyPairs(DoubleDouble a, DoubleDouble b) {
    DoubleDouble p = MultiplyExactly(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return SumOrderedExactly(p.hi, p.lo);
}

// pi / 2 and pi as three doubles each (about 160 bits), so that c - x keeps
// its relative precision even next to a zero of the cosine.
constexpr double kHalfPiParts[3] = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54,
                               -0x1.f1976b7ed8fbcp-110};
constexpr double kPiParts[3] = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53,
                           -0x1.f1976b7ed8fbcp-109};
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kThreeQuarterPi = 0x1.2d97c7f3321d2p+1;

// Taylor coefficients in z = r^2, |r| <= pi/4: the first ten as
// double-doubles, the rest, which stay below 2^-60, as doubles.
constexpr int kPairTerms = 10;
constexpr int kTerms = 15;
struct Series {
    DoubleDouble pairs[kPairTerms];
    double tail[kTerms - kPairTerms];
};

// cos r = sum of (-1)^k r^2k / (2k)!
constexpr Series kCosineSeries = {
    {{0x1p+0, 0x0p+0},                                 // 1/0!
     {-0x1p-1, 0x0p+0},                                // -1/2!
     {0x1.5555555555555p-5, 0x1.5555555555555p-59},    // 1/4!
     {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},  // -1/6!
     {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},   // 1/8!
     {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76}, // -1/10!
     {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},  // 1/12!
     {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92}, // -1/14!
     {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},  // 1/16!
     {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107}},  // -1/18!
    {0x1.e542ba4020225p-62,    // 1/20!
     -0x1.0ce396db7f853p-70,   // -1/22!
     0x1.f2cf01972f578p-80,    // 1/24!
     -0x1.88e85fc6a4e5ap-89,   // -1/26!
     0x1.0a18a2635085dp-98}};  // 1/28!

// sin r / r = sum of (-1)^k r^2k / (2k + 1)!
constexpr Series kSineSeries = {
    {{0x1p+0, 0x0p+0},                                  // 1/1!
     {-0x1.5555555555555p-3, -0x1.5555555555555p-57},   // -1/3!
     {0x1.1111111111111p-7, 0x1.1111111111111p-63},     // 1/5!
     {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},  // -1/7!
     {0x1.71de3a556c734p-19, -0x1.c154f8ddc6cp-73},     // 1/9!
     {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},   // -1/11!
     {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},    // 1/13!
     {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97},  // -1/15!
     {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},   // 1/17!
     {-0x1.2f49b46814157p-57, -0x1.2650f61dbdcb4p-112}},  // -1/19!
    {0x1.71b8ef6dcf572p-66,    // 1/21!
     -0x1.761b41316381ap-75,   // -1/23!
     0x1.3f3ccdd165fa9p-84,    // 1/25!
     -0x1.d1ab1c2dccea3p-94,   // -1/27!
     0x1.259f98b4358adp-103}}; // 1/29!

// The series at z by Horner's rule, the small tail in doubles.
DoubleDouble EvaluateSeries(const Series& series, DoubleDouble z) {
    double tail = series.tail[kTerms - kPairTerms - 1];
    for (int k = kTerms - kPairTerms - 2; k >= 0; --k) tail = tail * z.hi + series.tail[k];
    DoubleDouble sum = {tail, 0.0};
    for (int k = kPairTerms - 1; k >= 0; --k)
        sum = AddPairs(MultiplyPairs(sum, z), series.pairs[k]);
    return sum;
}

// c - x for a constant c given in three parts, where c[0] - x is exact
// (x lies between c[0] / 2 and 2 c[0]).
DoubleDouble SubtractFrom(const double (&c)[3], double x) {
    DoubleDouble r = SumExactly(c[0] - x, c[1]);
    r.lo += c[2];
    return SumOrderedExactly(r.hi, r.lo);
}

}  // namespace

double HalfTurnCosine(double x) {
    if (x <= kQuarterPi) {
        const DoubleDouble r = {x, 0.0};
        return EvaluateSeries(kCosineSeries, MultiplyPairs(r, r)).hi;
    }
    if (x < kThreeQuarterPi) {
        // cos x = sin(pi/2 - x)
        const DoubleDouble r = SubtractFrom(kHalfPiParts, x);
        return MultiplyPairs(r, EvaluateSeries(kSineSeries, MultiplyPairs(r, r))).hi;
    }
    // cos x = -cos(pi - x)
    const DoubleDouble r = SubtractFrom(kPiParts, x);
    return -EvaluateSeries(kCosineSeries, MultiplyPairs(r, r)).hi;
}
