// The text of a value that the format writes as a scaled integer and a
// decimal scale factor (a fixed surface's height, depth or pressure): the
// one way the tool's field lines and the Python package's picture write it.
#ifndef EDPROBE_FIELDS_SCALED_VALUE_H
#define EDPROBE_FIELDS_SCALED_VALUE_H

#include <cstdint>
#include <string>

namespace edp {

// The largest scale factor either way: the format gives it one octet with a
// sign bit.
constexpr std::int64_t max_scale_factor = 127;

// scaled × 10^-factor, written exactly as a decimal, without exponent,
// trailing zeros or a trailing point: 15 and 1 give "1.5", 5 and -2 give
// "500", -5 and 3 give "-0.005", 1234567 and 0 give "1234567", 0 and any
// factor "0". A factor past ±max_scale_factor, which no message holds,
// gives "".
std::string scaled_decimal(std::int64_t scaled, std::int64_t factor);

}  // namespace edp

#endif
