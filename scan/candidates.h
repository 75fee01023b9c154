// The scan's hot loop: finding candidate positions in a chunk, and telling
// which of them the chunk alone cannot settle.
//
// A candidate is a position whose bytes read "GRIB" and whose edition octet,
// seven bytes on, is 1 or 2. Everything else about a candidate (its length
// and trailer) is judged by the locator; this finds where to look.
//
// Each operation has a plain C++ form for every target and, on x86 built
// with GCC or Clang, SSE2 and AVX2 forms chosen at run time by what the
// processor has. All forms give the same answers (open_mask and
// may_hold_trailer may answer more conservatively, never less).
#ifndef EDPROBE_SCAN_CANDIDATES_H
#define EDPROBE_SCAN_CANDIDATES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace edp {

// Positions are looked at in blocks of this many; a mask has a bit for each.
constexpr std::size_t block_positions = 64;

struct candidate_kernels {
    const char* name;

    // Bit k is set when position at + k is a candidate, for the positions
    // at .. at + 63 that lie below `limit`. Reads data[at] up to
    // data[min(at + 64, limit) + 6] and nothing else: a caller that examines
    // positions below count - 8 of count delivered bytes stays inside them.
    std::uint64_t (*candidate_mask)(const unsigned char* data, std::size_t at,
                                    std::size_t limit) noexcept;

    // The candidates of candidate_mask that the chunk alone cannot reject
    // when no "7777" stands in it: those whose octets may reach past the
    // `count` bytes in hand (an edition 2 length past them, or a stated
    // length that puts the message's end past them). Every such candidate is
    // in the result; others may be too. Reads only data[at .. count).
    std::uint64_t (*open_mask)(const unsigned char* data, std::size_t at, std::size_t limit,
                               std::size_t count) noexcept;

    // False only when no "7777" stands anywhere in data[0 .. count).
    bool (*may_hold_trailer)(const unsigned char* data, std::size_t count) noexcept;
};

// The fastest forms this processor runs; chosen once.
const candidate_kernels& chosen_kernels() noexcept;

// Every form this processor runs, the plain one first: for tests.
std::vector<const candidate_kernels*> available_kernels();

// Of the candidates in `mask` (bit k for position at + k), exactly those
// whose octets reach past `count`, judged one by one.
std::uint64_t reaching_mask(const unsigned char* data, std::size_t at, std::size_t count,
                            std::uint64_t mask) noexcept;

// Index of the lowest set bit of a non-zero mask.
inline unsigned lowest_bit(std::uint64_t mask) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(mask));
#else
    unsigned k = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++k;
    }
    return k;
#endif
}

}  // namespace edp

#endif
