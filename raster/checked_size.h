#pragma once

#include <cstdint>

// Size arithmetic with overflow detection. Every size that comes from a file,
// a clipboard block or the command line goes through these before anything
// is allocated or indexed with it.

inline bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

// The largest byte count a bitmap header's signed 32-bit sizes can describe.
constexpr uint64_t kMaxDibBytes = 0x7FFFFFFF;
