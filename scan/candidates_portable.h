// The portable form of the candidate search, and the exact test of a closed
// candidate that it applies and that the vector forms fall back on.
#ifndef EDPROBE_SCAN_CANDIDATES_PORTABLE_H
#define EDPROBE_SCAN_CANDIDATES_PORTABLE_H

#include <cstddef>
#include <cstdint>

#include "scan/candidates.h"

namespace edp {

// The portable form, which the vector forms also fall back on at a run's
// end.
extern const search_form portable_search;

// Whether the candidate at data[p] is closed by `horizon` (see next_block):
// the exact test, one candidate at a time.
bool closed(const unsigned char* data, std::size_t p, std::size_t count,
            std::size_t horizon) noexcept;

// The candidates of `mask` (bit k for position at + k) that are not closed.
std::uint64_t drop_closed(const unsigned char* data, std::size_t at, std::size_t count,
                          std::size_t horizon, std::uint64_t mask) noexcept;

}  // namespace edp

#endif
