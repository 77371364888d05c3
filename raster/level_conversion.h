#pragma once

#include <cstddef>
#include <cstdint>

// Conversions between pixel bytes and four-lane channel levels (blue,
// green, red, unused), exactly as ChannelLevel and PackLevel compute them,
// with AVX2 where the processor has it.

// width pixels of `step` (3 or 4) bytes each, read as whole 4-byte words:
// at least 4 - step bytes must follow the last pixel. Lane 3 gets the level
// of the fourth byte, which no result uses.
void BytesToLevels(const uint8_t* bytes, int step, int width, double* levels);

// width pixels of 4 levels into `step` (3 or 4) bytes each; with 4, the
// fourth byte is 0.
void LevelsToBytes(const double* levels, int width, uint8_t* bytes, int step);

// Instruction sets the fast scalers can use, in rising order.
enum class VectorLevel { kPlain, kAvx2, kAvx512 };

// The best level this processor offers, at most the limit last set.
VectorLevel ActiveVectorLevel();

// Caps the level used from now on, so that tests can run every path on one
// machine. Loops built twice by the compiler (vector_clones.h) choose for
// themselves when the program loads.
void LimitVectorLevel(VectorLevel limit);

// The same conversions one channel at a time through ChannelLevel and
// PackLevel: what the vector forms are tested against.
void BytesToLevelsPlain(const uint8_t* bytes, int step, int width, double* levels);
void LevelsToBytesPlain(const double* levels, int width, uint8_t* bytes, int step);
