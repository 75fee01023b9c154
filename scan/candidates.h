// The scan's hot loop: finding, in a run of a chunk, the candidate positions
// that the chunk alone cannot settle, and the "7777"s that settle the rest.
//
// A candidate is a position whose bytes read "GRIB" and whose edition octet,
// seven bytes on, is 1 or 2. Everything else about a candidate (its length
// and trailer) is judged by the locator; this finds where to look, and leaves
// out candidates that are sure to fail by a test the locator chooses: their
// stated length ends the message before a `horizon`, in a stretch of the
// chunk that the locator knows holds no "7777".
//
// Each operation has a plain C++ form for every target and, on x86 built
// with GCC or Clang, SSE2, AVX2 and AVX-512BW forms, chosen at run time by
// what the processor has and the system enables (the table of forms is in
// candidates.cpp). Each form works through a whole run of the chunk in one
// call. All forms give the same answers, except that the vector forms may
// leave out fewer candidates than the plain one (never more).
#ifndef EDPROBE_SCAN_CANDIDATES_H
#define EDPROBE_SCAN_CANDIDATES_H

#include <cstddef>
#include <cstdint>
#include <vector>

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

struct candidate_kernels {
    const char* name;

    // The first block of candidates at positions from `from` on, below
    // `limit`, that are not closed by `horizon`. A candidate at p is closed
    // when all of its length octets lie among the `count` bytes in hand, its
    // length reads in the plain way (for edition 2: octets 9-12 are zero),
    // and the stated length L puts the message's end before the horizon:
    // p + L < horizon. Every candidate in [from, limit) that is not closed
    // is in the blocks that repeated calls (each from the last block's at +
    // block_positions on) return; the plain form leaves out every closed
    // one, the vector forms some. The block's positions all lie in
    // [from, limit); at is at least from.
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

// The fastest form this processor runs: the last of available_kernels().
const candidate_kernels& chosen_kernels() noexcept;

// Every form this processor runs, slowest first, so the plain one first: for
// the tests, the benchmarks and the fuzzers.
std::vector<const candidate_kernels*> available_kernels();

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
