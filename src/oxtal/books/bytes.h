// bytes.h - the two byte orders of code and book images.
//
// Every integer in an instruction stream or a book image is big-endian; the
// one floating operand (PUSH_DOUBLE, double initialisers) is an IEEE double
// in little-endian order. These helpers are the only place that knows it, so
// the code generator, the image reader and writer, the interpreter loop and
// the listing tool cannot disagree.
#pragma once

#include <cstdint>
#include <cstring>

namespace ox {

inline uint32_t get_u8(const uint8_t* p) { return p[0]; }
inline uint32_t get_u16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t get_u32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline int32_t get_i32(const uint8_t* p) { return int32_t(get_u32(p)); }

inline double get_f64le(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void put_u8(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); }
inline void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void put_i32(uint8_t* p, int32_t v) { put_u32(p, uint32_t(v)); }

inline void put_f64le(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        p[i] = uint8_t(bits);
        bits >>= 8;
    }
}

}  // namespace ox
