// The scan's hot loop: the search of a run of a chunk for candidate
// positions, and for the "7777"s that let it leave some of them out.
//
// A candidate is a position whose bytes read "GRIB" and whose edition octet,
// seven bytes on, is 1 or 2. The locator judges everything else about a
// candidate (its length and trailer). This finds where to look, and leaves
// out candidates that are sure to fail: those whose stated length ends the
// message before a `horizon` that the locator chooses, in a stretch of the
// chunk where it knows no "7777" stands.
//
// Each operation has a plain C++ form for every target and, on x86 built
// with GCC or Clang, SSE2, AVX2 and AVX-512BW forms, chosen at run time by
// what the processor has and the system enables (the table of forms is in
// search_forms.cpp). Each form works through a whole run of the chunk in one
// call. All forms give the same answers, except that the vector forms may
// leave out fewer candidates than the plain one (never more).
#ifndef EDPROBE_SCAN_CANDIDATES_H
#define EDPROBE_SCAN_CANDIDATES_H

#include <cstddef>
#include <cstdint>

namespace edp {

// Positions are reported in blocks of up to this many; a mask has a bit for
// each.
constexpr std::size_t block_positions = 64;

// Positions at + k for the set bits k of mask. An empty mask means that no
// position was found; `at` is then meaningless.
struct candidate_block {
    std::size_t at;
    std::uint64_t mask;
};

// A horizon that leaves no candidate out: every candidate is reported.
constexpr std::size_t keep_every_candidate = 0;

struct search_form {
    const char* name;

    // The first block of candidates at positions from `from` on, below
    // `limit`, leaving out candidates that `horizon` closes.
    //
    // A candidate at p is closed when its stated length L ends the message
    // before the horizon (p + L < horizon), all of its length octets lie
    // among the `count` bytes in hand, and the length reads in the plain way
    // (edition 1: the top bit of octets 5-7 is clear; edition 2: octets 9-12
    // are zero).
    //
    // Repeated calls, each from the last block's at + block_positions on,
    // return every candidate in [from, limit) that is not closed. The plain
    // form leaves out every closed candidate, the vector forms some of them.
    // A block's positions all lie in [from, limit), and its `at` is at least
    // `from`.
    //
    // Needs limit <= count - 8 (a position's indicator octets in hand) and
    // reads data[from .. count) only.
    candidate_block (*next_block)(const unsigned char* data, std::size_t from, std::size_t limit,
                                  std::size_t count, std::size_t horizon) noexcept;

    // The first position t >= from where "7777" stands in data[0 .. count)
    // (t + 4 <= count), or count when there is none. Reads data[from ..
    // count) only.
    std::size_t (*next_trailer)(const unsigned char* data, std::size_t from,
                                std::size_t count) noexcept;
};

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
