// The vector forms of the candidate search, for x86 with GCC or Clang.
#ifndef EDPROBE_SCAN_CANDIDATES_X86_H
#define EDPROBE_SCAN_CANDIDATES_X86_H

#include "candidates.h"

namespace edp {
// The plain forms, which the vector forms fall back on at a chunk's edges.
extern const candidate_kernels portable_kernels;
}  // namespace edp

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define EDPROBE_X86_KERNELS 1
namespace edp {
extern const candidate_kernels sse2_kernels;
extern const candidate_kernels avx2_kernels;
}  // namespace edp
#else
#define EDPROBE_X86_KERNELS 0
#endif

#endif
