// How the locator fuzzer reads its input, shared with the seed writer.
#ifndef EDPROBE_FUZZ_INPUT_H
#define EDPROBE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

#include "scan/chunk.h"
#include "scan/grib.h"

namespace edp::fuzz {

// The first byte of an input says where the rest of it lands in the stream,
// so that small inputs reach the chunk edges; the bytes before it are zero.
//   0..239    at offset 0: the rest is the whole stream
//   240..247  at chunk_size - 64 + 8 * (b - 240), before the first chunk's end
//   248..255  the same before the second chunk's end
// A placed input makes the scan read 32 or 64 KB, a hundred times the work of
// a small one; only a few control values place, so most runs stay quick and
// the corpus keeps the placed inputs that reach new code. Inputs may also be
// longer than a chunk themselves (run with -max_len=70000).
constexpr std::size_t first_end = chunk_size;
constexpr std::size_t second_end = 2 * chunk_size;

inline std::size_t placement(std::uint8_t b) {
    if (b < 240) return 0;
    const std::size_t end = b < 248 ? first_end : second_end;
    return end - 64 + 8 * (b % 8u);
}

// The control byte that puts the rest of the input `before` bytes before the
// first (edge 1) or the second (edge 2) chunk's end; `before` is 8 to 64 and
// a multiple of 8.
inline std::uint8_t control_before_edge(int edge, int before) {
    return static_cast<std::uint8_t>((edge == 1 ? 240 : 248) + (64 - before) / 8);
}

}  // namespace edp::fuzz

#endif
