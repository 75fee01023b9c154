/*
 * Writes a scaled integer as an exact decimal by moving the point within its digits as text, so no
 * floating-point rounding occurs.
 */
#include "fields/scaled_value.h"

#include <cstddef>

namespace edp {

std::string scaled_decimal(std::int64_t scaled, std::int64_t factor) {
    if (factor < -max_scale_factor || factor > max_scale_factor) return std::string();
    const bool negative = scaled < 0;
    // In unsigned arithmetic, so that the most negative number has a magnitude.
    std::string digits = std::to_string(negative ? 0 - static_cast<std::uint64_t>(scaled)
                                                 : static_cast<std::uint64_t>(scaled));
    if (factor < 0 && scaled != 0) {
        digits.append(static_cast<std::size_t>(-factor), '0');
    } else if (factor > 0) {
        const auto places = static_cast<std::size_t>(factor);
        // Leaves at least one digit before the point: 5 with factor 3 becomes "0005", then
        // "0.005".
        if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
        digits.insert(digits.size() - places, 1, '.');
        // The point stops the stripping, so whole digits survive: "10.00" becomes "10.", then
        // "10".
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.back() == '.') digits.pop_back();
    }
    return negative && digits != "0" ? "-" + digits : digits;
}

}  // namespace edp
