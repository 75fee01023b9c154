// Reading the format's numbers from octets: big-endian unsigned and
// sign-and-magnitude integers, IEEE and IBM floating point, and fields of
// bits at any offset. Every reader here takes a position the caller has
// checked against its span; the checks are in `fits` and `bits_fit`.
#ifndef EDPROBE_DECODE_OCTETS_H
#define EDPROBE_DECODE_OCTETS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace edp::decode {

// Whether octets [offset, offset + count) lie within `size` octets.
inline bool fits(std::size_t size, std::size_t offset, std::size_t count) noexcept {
    return offset <= size && count <= size - offset;
}

// Whether `count` fields of `width` bits from bit `bit` lie within `size`
// octets, without overflow for any count the format can state.
inline bool bits_fit(std::size_t size, std::uint64_t bit, std::uint64_t count, unsigned width) noexcept {
    const std::uint64_t total = static_cast<std::uint64_t>(size) * 8;
    if (bit > total) return false;
    if (width == 0) return true;
    return count <= (total - bit) / width;
}

// `n` octets (1 to 8) big-endian from p.
inline std::uint64_t be(const unsigned char* p, unsigned n) noexcept {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// A signed number as the format writes it: the top bit the sign, the rest the
// magnitude. Of `n` octets.
inline std::int64_t sign_magnitude(const unsigned char* p, unsigned n) noexcept {
    const std::uint64_t v = be(p, n);
    const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
    const auto magnitude = static_cast<std::int64_t>(v & (sign - 1));
    return (v & sign) != 0 ? -magnitude : magnitude;
}

inline double ieee32(const unsigned char* p) noexcept {
    const auto bits = static_cast<std::uint32_t>(be(p, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    return static_cast<double>(f);
}

inline double ieee64(const unsigned char* p) noexcept {
    const std::uint64_t bits = be(p, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Edition 1's floating point: a sign bit, a 7-bit exponent of 16 biased by
// 64, a 24-bit fraction: (-1)^s * 0.fraction * 16^(exponent - 64). Exact
// in double.
inline double ibm32(const unsigned char* p) noexcept {
    const auto bits = static_cast<std::uint32_t>(be(p, 4));
    const std::uint32_t fraction = bits & 0xFFFFFF;
    if (fraction == 0) return 0.0;
    const int exponent = static_cast<int>((bits >> 24) & 0x7F) - 64;
    const double magnitude = std::ldexp(static_cast<double>(fraction), 4 * exponent - 24);
    return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

// The field of `width` bits (0 to 32; 0 reads as 0) at bit `bit` of p, bit 0
// the top bit of p[0]. The caller has checked it lies within its span; it
// reads no octet past the field's last bit.
inline std::uint32_t bits_at(const unsigned char* p, std::uint64_t bit, unsigned width) noexcept {
    if (width == 0) return 0;
    const unsigned char* q = p + bit / 8;
    const unsigned skip = static_cast<unsigned>(bit % 8);
    const unsigned octets = (skip + width + 7) / 8;  // 1 to 5
    std::uint64_t v = 0;
    for (unsigned i = 0; i < octets; ++i) v = v << 8 | q[i];
    v >>= 8 * octets - skip - width;
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << width) - 1));
}

// Eight octets big-endian from p, as one load where the compiler can.
inline std::uint64_t load_be64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#elif defined(__GNUC__)
    return v;
#else
    return be(p, 8);
#endif
}

// bits_at for a field within `size` octets of p, by one eight-octet load
// where those octets lie within the span.
inline std::uint32_t field_at(const unsigned char* p, std::size_t size, std::uint64_t bit, unsigned width) noexcept {
    if (width == 0) return 0;
    if (bit / 8 + 8 <= size)
        return static_cast<std::uint32_t>((load_be64(p + bit / 8) << (bit % 8)) >> (64 - width));
    return bits_at(p, bit, width);
}

}  // namespace edp::decode

#endif
