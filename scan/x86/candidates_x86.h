// The vector forms of the candidate search for x86 with GCC or Clang: SSE2,
// AVX2 and AVX-512BW. EDPROBE_X86_SEARCH says whether this build has them.
#ifndef EDPROBE_SCAN_X86_CANDIDATES_X86_H
#define EDPROBE_SCAN_X86_CANDIDATES_X86_H

#include "scan/candidates.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define EDPROBE_X86_SEARCH 1
namespace edp {
extern const search_form sse2_search;
extern const search_form avx2_search;
extern const search_form avx512bw_search;
}  // namespace edp
#else
#define EDPROBE_X86_SEARCH 0
#endif

#endif
