// A bitmap applied to a field's values, as both editions mark the points
// that have one: a bit per point in the grid's order, 1 for a value.
#include <limits>

#include "decode/packing.h"

namespace edp::decode {

std::size_t count_ones(const unsigned char* bitmap, std::size_t points) noexcept {
    std::size_t ones = 0;
    const std::size_t whole = points / 8;
    for (std::size_t i = 0; i < whole; ++i) ones += static_cast<std::size_t>(__builtin_popcount(bitmap[i]));
    if (points % 8 != 0)
        ones += static_cast<std::size_t>(__builtin_popcount(bitmap[whole] >> (8 - points % 8)));
    return ones;
}

void spread_over_bitmap(const unsigned char* bitmap, std::size_t points, std::size_t packed,
                        double* out) noexcept {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::size_t next = packed;
    for (std::size_t i = points; i-- > 0;)
        out[i] = ((bitmap[i / 8] >> (7 - i % 8)) & 1) != 0 ? out[--next] : nan;
}

result over_points(result packed, const unsigned char* bitmap, std::size_t points, std::size_t n,
                   double* out) noexcept {
    if (packed.ok() && bitmap != nullptr) spread_over_bitmap(bitmap, points, n, out);
    packed.count = points;
    return packed;
}

}  // namespace edp::decode
