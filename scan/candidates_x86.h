// What the files of the candidate search share: the plain pieces that the
// vector forms fall back on, the vector forms for x86 with GCC or Clang, and
// the forms this processor runs, from the table of forms in candidates.cpp.
#ifndef EDPROBE_SCAN_CANDIDATES_X86_H
#define EDPROBE_SCAN_CANDIDATES_X86_H

#include <cstddef>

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

namespace edp {
// The number of forms in the table: the plain one, and on x86 the three
// vector forms.
constexpr std::size_t form_count = EDPROBE_X86_KERNELS ? 4 : 1;

// The forms of the table that this processor runs, in the table's order
// (slowest first, the plain one always among them), into forms[0 .. n);
// returns n.
std::size_t forms_that_run(const candidate_kernels* (&forms)[form_count]) noexcept;
}  // namespace edp

#endif
