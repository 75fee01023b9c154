// Edition 2 complex packing (template 5.2) and complex packing with spatial
// differencing (5.3). Section 7 holds, each run padded to a whole octet:
// for 5.3 the first value(s) and the overall minimum of the differences;
// the groups' references; their widths; their scaled lengths; then the
// values, group after group, each group's of its own width.
#include <cmath>
#include <cstring>
#include <limits>

#include "decode/octets.h"
#include "decode/packing.h"

namespace edp::decode {

namespace {

std::uint64_t padded_bits(std::uint64_t count, unsigned width) noexcept {
    return (count * width + 7) / 8 * 8;
}

struct groups {
    std::uint64_t count;
    unsigned width_reference, width_bits;
    std::uint64_t length_reference, length_increment, last_length;
    unsigned length_bits;
};

}  // namespace

result complex_values(span s5, span data, std::size_t n, bool spatial, double* out) noexcept {
    const unsigned representation = spatial ? 3 : 2;
    if (s5.size < (spatial ? 49u : 47u))
        return failure(status::truncated, "section 5 of %zu octets is too short for template 5.%u", s5.size,
                       representation);
    const scaling s = make_scaling(ieee32(s5.data + 11), static_cast<int>(sign_magnitude(s5.data + 15, 2)),
                                   static_cast<int>(sign_magnitude(s5.data + 17, 2)));
    const unsigned ref_bits = s5.data[19];
    const unsigned missing_management = s5.data[22];
    const groups g{be(s5.data + 31, 4),
                   s5.data[35],
                   s5.data[36],
                   be(s5.data + 37, 4),
                   s5.data[41],
                   be(s5.data + 42, 4),
                   s5.data[46]};
    if (ref_bits > 32 || g.width_bits > 32 || g.length_bits > 32)
        return failure(status::unsupported, "template 5.%u with fields past 32 bits", representation);
    if (missing_management > 2)
        return failure(status::unsupported, "missing value management %u of template 5.%u is not decoded",
                       missing_management, representation);
    unsigned order = 0, extra_octets = 0;
    if (spatial) {
        order = s5.data[47];
        extra_octets = s5.data[48];
        // Order 0 with no descriptors is complex packing as 5.2 writes it
        // (an encoder writes that when asked for differencing it skipped).
        if (order == 0 && extra_octets == 0) spatial = false;
        else if (order != 1 && order != 2)
            return failure(status::unsupported, "spatial differencing of order %u is not decoded", order);
        else if (extra_octets < 1 || extra_octets > 4)
            return failure(status::unsupported, "spatial differencing descriptors of %u octets", extra_octets);
    }
    if (n == 0) return success(0);
    if (g.count == 0 || g.count > n)
        return failure(status::malformed, "%llu groups for %zu values", static_cast<unsigned long long>(g.count), n);

    // Where each run starts, checked to lie in the section.
    std::uint64_t bit = 0;
    std::int64_t first[2] = {0, 0}, minimum = 0;
    if (spatial) {
        if (!fits(data.size, 0, std::size_t{extra_octets} * (order + 1)))
            return failure(status::truncated, "the data section is shorter than its spatial differencing descriptors");
        for (unsigned i = 0; i < order; ++i) first[i] = sign_magnitude(data.data + i * extra_octets, extra_octets);
        minimum = sign_magnitude(data.data + order * extra_octets, extra_octets);
        bit = std::uint64_t{8} * extra_octets * (order + 1);
    }
    const std::uint64_t refs_at = bit;
    const std::uint64_t widths_at = refs_at + padded_bits(g.count, ref_bits);
    const std::uint64_t lengths_at = widths_at + padded_bits(g.count, g.width_bits);
    const std::uint64_t values_at = lengths_at + padded_bits(g.count, g.length_bits);
    if (values_at > std::uint64_t{data.size} * 8)
        return failure(status::truncated, "the data section is shorter than its %llu groups' descriptors",
                       static_cast<unsigned long long>(g.count));

    // The values, group by group, as integers in out[]: with no missing
    // values, each an int64_t's bits in its double's place (the passes
    // below read them so, without a conversion each way); with missing
    // values, as doubles, missing ones NaN.
    const bool integers = missing_management == 0;
    const double r = s.reference, b = s.binary, dec = s.decimal;
    const auto min = static_cast<std::uint64_t>(minimum);
    std::uint64_t y1 = 0, y2 = 0;  // the last two values, for the differencing
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t ref_all_ones = ref_bits == 0 ? 0 : (std::uint64_t{1} << ref_bits) - 1;
    const unsigned char* p = data.data;
    const std::size_t size = data.size;
    std::size_t at = 0;
    bit = values_at;
    for (std::uint64_t k = 0; k < g.count; ++k) {
        const std::uint64_t ref = field_at(p, size, refs_at + k * ref_bits, ref_bits);
        const std::uint64_t width = g.width_reference + std::uint64_t{field_at(p, size, widths_at + k * g.width_bits, g.width_bits)};
        const std::uint64_t length =
            k + 1 == g.count ? g.last_length
                             : g.length_reference + std::uint64_t{field_at(p, size, lengths_at + k * g.length_bits, g.length_bits)} * g.length_increment;
        if (width > 32)
            return failure(status::malformed, "group %llu of width %llu bits, past 32", static_cast<unsigned long long>(k),
                           static_cast<unsigned long long>(width));
        if (length > n - at)
            return failure(status::malformed, "the groups hold more than the %zu values section 5 states", n);
        // An empty group holds nothing, and would let descriptors of 0 bits
        // state billions of groups for the loop to step through.
        if (length == 0)
            return failure(status::malformed, "group %llu is empty", static_cast<unsigned long long>(k));
        const auto w = static_cast<unsigned>(width);
        const auto len = static_cast<std::size_t>(length);
        if (!bits_fit(size, bit, len, w))
            return failure(status::truncated, "the data section ends inside group %llu",
                           static_cast<unsigned long long>(k));
        double* group = out + at;
        if (integers) {
            // Every value present: each scaled as it is read, the
            // differencing undone on the way (the first `order` values are
            // the descriptors' whatever the stream holds there).
            std::size_t i = 0;
            for (; i < len && at + i < order; ++i) {
                const auto y = static_cast<std::uint64_t>(first[at + i]);
                y2 = y1;
                y1 = y;
                group[i] = (r + static_cast<double>(static_cast<std::int64_t>(y)) * b) * dec;
            }
            // Where the group's last window lies within the section, every
            // field is one load (the common case: all but the last groups).
            const bool windows = w > 0 && (bit + std::uint64_t{len} * w) / 8 + 8 <= size;
            if (order == 2 && windows) {
                // y - 2 y1 + y2 = d as two running sums, the step and the
                // value, each one addition long.
                const unsigned drop = 64 - w;
                const std::uint64_t base = ref + min;
                std::uint64_t step = y1 - y2;
                std::uint64_t from = bit + std::uint64_t{i} * w;
                for (; i < len; ++i, from += w) {
                    step += base + ((load_be64(p + from / 8) << (from % 8)) >> drop);
                    y1 += step;
                    group[i] = (r + static_cast<double>(static_cast<std::int64_t>(y1)) * b) * dec;
                }
                y2 = y1 - step;
            } else if (order == 2) {
                for (; i < len; ++i) {
                    const std::uint64_t y = ref + field_at(p, size, bit + i * w, w) + min + 2 * y1 - y2;
                    y2 = y1;
                    y1 = y;
                    group[i] = (r + static_cast<double>(static_cast<std::int64_t>(y)) * b) * dec;
                }
            } else if (windows) {
                const unsigned drop = 64 - w;
                const std::uint64_t step = order == 1 ? 1 : 0;  // order 1 adds the last value, 0 not
                std::uint64_t from = bit + std::uint64_t{i} * w;
                for (; i < len; ++i, from += w) {
                    const std::uint64_t x = (load_be64(p + from / 8) << (from % 8)) >> drop;
                    y1 = ref + x + min + step * y1;
                    group[i] = (r + static_cast<double>(static_cast<std::int64_t>(y1)) * b) * dec;
                }
            } else if (order == 1) {
                for (; i < len; ++i) {
                    y1 += ref + field_at(p, size, bit + i * w, w) + min;
                    group[i] = (r + static_cast<double>(static_cast<std::int64_t>(y1)) * b) * dec;
                }
            } else {
                for (; i < len; ++i)
                    group[i] = (r + static_cast<double>(ref + field_at(p, size, bit + i * w, w)) * b) * dec;
            }
        } else if (w == 0) {
            double v = static_cast<double>(ref);
            if (ref_bits != 0 && (ref == ref_all_ones || (missing_management == 2 && ref == ref_all_ones - 1))) v = nan;
            for (std::size_t i = 0; i < len; ++i) group[i] = v;
        } else {
            const std::uint64_t all_ones = (std::uint64_t{1} << w) - 1;
            for (std::size_t i = 0; i < len; ++i) {
                const std::uint64_t x = field_at(p, size, bit + i * w, w);
                const bool missing = x == all_ones || (missing_management == 2 && w > 1 && x == all_ones - 1);
                group[i] = missing ? nan : static_cast<double>(ref + x);
            }
        }
        at += len;
        bit += std::uint64_t{len} * w;
    }
    if (at != n)
        return failure(status::malformed, "the groups hold %zu values, section 5 states %zu", at, n);

    if (integers) return success(n);
    if (spatial) {
        // Undo the differencing over the values present: the first `order`
        // are given whole, each later one is its difference plus the minimum
        // added to what the earlier ones predict. Unsigned arithmetic: a
        // hostile stream wraps instead of overflowing.
        y1 = y2 = 0;  // now the last two values present
        std::size_t seen = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(out[i])) continue;
            std::uint64_t y;
            if (seen < order) {
                y = static_cast<std::uint64_t>(first[seen]);
            } else {
                const std::uint64_t d = static_cast<std::uint64_t>(static_cast<std::int64_t>(out[i])) +
                                        static_cast<std::uint64_t>(minimum);
                y = order == 1 ? d + y1 : d + 2 * y1 - y2;
            }
            y2 = y1;
            y1 = y;
            ++seen;
            out[i] = static_cast<double>(static_cast<std::int64_t>(y));
        }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = (r + out[i] * b) * dec;
    return success(n);
}

}  // namespace edp::decode
