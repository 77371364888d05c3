/*
 * Reads and writes 16- and 32-bit little-endian values one byte at a time, so results never depend
 * on host byte order or alignment; Store32 writes the low half first.
 */
#pragma once

#include <cstdint>

// Little-endian fields of bitmap headers, files and pixel words.

inline uint32_t Load16(const uint8_t* p) { return p[0] | (p[1] << 8); }

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void Store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Store32(uint8_t* p, uint32_t v) {
    Store16(p, v);
    Store16(p + 2, v >> 16);
}
