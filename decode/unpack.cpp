#include "decode/unpack.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "decode/octets.h"

namespace edp::decode {

namespace {

// The fields n0 .. n - 1 through bits_at: the tail, where an eight-octet
// load would pass the span's end.
template <typename Store>
void tail(const unsigned char* data, std::uint64_t bit, unsigned width, std::size_t from, std::size_t n,
          Store store) noexcept {
    for (std::size_t i = from; i < n; ++i) store(i, bits_at(data, bit + i * width, width));
}

// Blocks of eight fields of the constant width W from an octet boundary:
// each block is W octets, and within it every field's octet and shift are
// constants. Returns the fields done; the rest are the tail's.
template <unsigned W, typename Store>
std::size_t unpack_blocks_of(const unsigned char* data, std::size_t size, std::uint64_t bit, std::size_t n,
                             Store store) noexcept {
    const unsigned char* p = data + bit / 8;
    const std::size_t octets = size - static_cast<std::size_t>(bit / 8);
    // A block's last window starts at octet 7W/8 of the block and takes 8.
    constexpr std::size_t reach = (7 * W) / 8 + 8;
    std::size_t blocks = n / 8;
    if (octets < reach) return 0;
    const std::size_t fit = (octets - reach) / W + 1;
    if (fit < blocks) blocks = fit;
    for (std::size_t k = 0; k < blocks; ++k, p += W) {
        for (unsigned j = 0; j < 8; ++j) {
            const unsigned at = j * W;
            const std::uint64_t window = load_be64(p + at / 8) << (at % 8);
            store(8 * k + j, static_cast<std::uint32_t>(window >> (64 - W)));
        }
    }
    return blocks * 8;
}

template <typename Store, unsigned... W>
std::size_t unpack_blocks_dispatch(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                                   std::size_t n, Store store, std::integer_sequence<unsigned, W...>) noexcept {
    std::size_t done = 0;
    static_cast<void>(((width == W + 1 ? (done = unpack_blocks_of<W + 1>(data, size, bit, n, store), true) : false) || ...));
    return done;
}

template <typename Store>
std::size_t unpack_blocks(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                          std::size_t n, Store store) noexcept {
    return unpack_blocks_dispatch(data, size, bit, width, n, store, std::make_integer_sequence<unsigned, 32>{});
}

// The fields read through 64-bit windows: a field of up to 32 bits starting
// anywhere in an octet lies within the eight octets from that octet. The
// octet-aligned widths 8, 16 and 24 from an octet boundary are read octet by
// octet, which the compiler turns into wide loads.
template <typename Store>
void unpack(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width, std::size_t n,
            Store store) noexcept {
    if (bit % 8 == 0) {
        const unsigned char* p = data + bit / 8;
        switch (width) {
            case 8:
                for (std::size_t i = 0; i < n; ++i) store(i, p[i]);
                return;
            case 16:
                for (std::size_t i = 0; i < n; ++i)
                    store(i, static_cast<std::uint32_t>(p[2 * i] << 8 | p[2 * i + 1]));
                return;
            default: break;
        }
    }
    if (bit % 8 == 0 && n >= 8) {
        const std::size_t done = unpack_blocks(data, size, bit, width, n, store);
        tail(data, bit, width, done, n, store);
        return;
    }
    // Fields whose window of eight octets lies within the span.
    std::size_t safe = 0;
    if (size >= 8) {
        const std::uint64_t last_start = (static_cast<std::uint64_t>(size) - 8) * 8;  // the last window's first bit
        if (bit <= last_start) {
            const std::uint64_t count = (last_start - bit) / width + 1;
            safe = count < n ? static_cast<std::size_t>(count) : n;
        }
    }
    const unsigned drop = 64 - width;
    for (std::size_t i = 0; i < safe; ++i) {
        const std::uint64_t at = bit + i * width;
        const std::uint64_t window = load_be64(data + at / 8) << (at % 8);
        store(i, static_cast<std::uint32_t>(window >> drop));
    }
    tail(data, bit, width, safe, n, store);
}

}  // namespace

scaling make_scaling(double reference, int binary_scale, int decimal_scale) noexcept {
    return {reference, std::ldexp(1.0, binary_scale), std::pow(10.0, -decimal_scale)};
}

void unpack_scaled(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                   std::size_t n, const scaling& s, double* out) noexcept {
    const double r = s.reference, b = s.binary, d = s.decimal;
    unpack(data, size, bit, width, n,
           [out, r, b, d](std::size_t i, std::uint32_t x) { out[i] = (r + static_cast<double>(x) * b) * d; });
}

void unpack_scaled_plain(const unsigned char* data, std::uint64_t bit, unsigned width, std::size_t n,
                         const scaling& s, double* out) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (s.reference + static_cast<double>(bits_at(data, bit + i * width, width)) * s.binary) *
                 s.decimal;
}

void unpack_integers(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                     std::size_t n, std::uint32_t* out) noexcept {
    unpack(data, size, bit, width, n, [out](std::size_t i, std::uint32_t x) { out[i] = x; });
}

void unpack_offset(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                   std::size_t n, std::uint64_t reference, double* out) noexcept {
    unpack(data, size, bit, width, n,
           [out, reference](std::size_t i, std::uint32_t x) { out[i] = static_cast<double>(reference + x); });
}

}  // namespace edp::decode
