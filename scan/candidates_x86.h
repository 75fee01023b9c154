// The vector forms of the candidate search, for x86 with GCC or Clang, and
// the plain pieces they share.
#ifndef EDPROBE_SCAN_CANDIDATES_X86_H
#define EDPROBE_SCAN_CANDIDATES_X86_H

#include "candidates.h"

namespace edp {
// The plain forms, which the vector forms fall back on at a run's end.
extern const candidate_kernels portable_kernels;

// Whether the candidate at data[p] is closed by `horizon` (see next_block):
// the exact test, one candidate at a time.
bool closed(const unsigned char* data, std::size_t p, std::size_t count,
            std::size_t horizon) noexcept;

// The candidates of `mask` (bit k for position at + k) that are not closed.
std::uint64_t drop_closed(const unsigned char* data, std::size_t at, std::size_t count,
                          std::size_t horizon, std::uint64_t mask) noexcept;
}  // namespace edp

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define EDPROBE_X86_KERNELS 1
namespace edp {
extern const candidate_kernels sse2_kernels;
extern const candidate_kernels avx2_kernels;
extern const candidate_kernels avx512bw_kernels;
}  // namespace edp
#else
#define EDPROBE_X86_KERNELS 0
#endif

#endif
