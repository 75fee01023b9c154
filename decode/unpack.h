// The hot loop of every packing: n fields of one width, read in a row and
// turned into values. The plain twin `unpack_scaled_plain` (bit by bit
// through bits_at) is what the tests hold the fast one to.
#ifndef EDPROBE_DECODE_UNPACK_H
#define EDPROBE_DECODE_UNPACK_H

#include <cstddef>
#include <cstdint>

namespace edp::decode {

// The format's scaling of a packed integer X: (reference + X * binary) *
// decimal, in double, in that order (binary = 2^E, decimal = 10^-D).
struct scaling {
    double reference;
    double binary;
    double decimal;
};

scaling make_scaling(double reference, int binary_scale, int decimal_scale) noexcept;

// out[i] = (reference + X_i * binary) * decimal for the n fields X_i of
// `width` bits (1 to 32) from bit `bit` of data[0 .. size - 1]. The caller
// has checked with bits_fit that they lie there; no octet past the last
// field's is read.
void unpack_scaled(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                   std::size_t n, const scaling& s, double* out) noexcept;
void unpack_scaled_plain(const unsigned char* data, std::uint64_t bit, unsigned width, std::size_t n,
                         const scaling& s, double* out) noexcept;

// out[i] = X_i, the same fields as integers (width 1 to 32), under the same
// contract.
void unpack_integers(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                     std::size_t n, std::uint32_t* out) noexcept;

// out[i] = reference + X_i as a double, under the same contract: the values
// of one group of complex packing.
void unpack_offset(const unsigned char* data, std::size_t size, std::uint64_t bit, unsigned width,
                   std::size_t n, std::uint64_t reference, double* out) noexcept;

}  // namespace edp::decode

#endif
