// Edition 1's general extended second-order packing. The data section
// holds, after the usual octets 1-11 (R, E, the width of the first-order
// values):
//   12-13 N1, the octet where the first-order values start
//   14    the extended flags
//   15-16 N2, the octet where the second-order values start
//   17-18 the number of groups, 19-20 the number of second-order values
//   21    (reserved here)
//   22    the width of the groups' widths, 23 the width of their lengths
//   24-25 NL, the octet where the groups' lengths start
//   26    with spatial differencing, the width of its descriptors, and from
//   27    its order's first values, then its bias (signed), one run of bits
// then the groups' widths, their lengths (from NL), the first-order values
// (from N1) and the second-order values (from N2). A value is its group's
// first-order value plus its second-order value; with spatial differencing
// these are differences, plus the bias, of the order the flags give.
#include "decode/octets.h"
#include "decode/packing.h"

namespace edp::decode {

namespace {

// The extended flags (octet 14).
constexpr unsigned matrix = 0x40;
constexpr unsigned secondary_bitmap = 0x20;
constexpr unsigned general_extended = 0x08;
constexpr unsigned boustrophedonic = 0x04;
constexpr unsigned order_mask = 0x03;

}  // namespace

result second_order_values(span bds, std::size_t n, const scaling& s, double* out) noexcept {
    if (bds.size < 26) return failure(status::truncated, "the binary data section is too short for second-order packing");
    const unsigned flags = bds.data[13];
    if ((flags & general_extended) == 0)
        return failure(status::unsupported, "second-order packing other than the general extended one is not decoded");
    if ((flags & (matrix | secondary_bitmap | boustrophedonic)) != 0)
        return failure(status::unsupported, "second-order packing with extended flags 0x%02X is not decoded", flags);
    const unsigned order = flags & order_mask;
    const unsigned first_width = bds.data[10];
    const std::size_t n1 = static_cast<std::size_t>(be(bds.data + 11, 2));
    const std::size_t n2 = static_cast<std::size_t>(be(bds.data + 14, 2));
    const std::size_t groups = static_cast<std::size_t>(be(bds.data + 16, 2));
    const unsigned width_bits = bds.data[21], length_bits = bds.data[22];
    const std::size_t nl = static_cast<std::size_t>(be(bds.data + 23, 2));
    if (width_bits > 32 || length_bits > 32 || first_width > 32)
        return failure(status::unsupported, "second-order packing with fields past 32 bits");
    if (n1 == 0 || n2 == 0 || nl == 0) return failure(status::malformed, "second-order packing with an octet number 0");

    std::int64_t first[3] = {0, 0, 0}, bias = 0;
    std::size_t widths_at = 26;  // octet offset, 0-based
    if (order > 0) {
        const unsigned spd_bits = bds.data[25];
        if (spd_bits == 0 || spd_bits > 32)
            return failure(status::unsupported, "spatial differencing descriptors of %u bits", spd_bits);
        if (!bits_fit(bds.size, 26 * 8, order + 1, spd_bits))
            return failure(status::truncated, "the binary data section ends inside its spatial differencing descriptors");
        for (unsigned i = 0; i < order; ++i) first[i] = bits_at(bds.data, 26 * 8 + std::uint64_t{i} * spd_bits, spd_bits);
        const std::uint64_t raw = bits_at(bds.data, 26 * 8 + std::uint64_t{order} * spd_bits, spd_bits);
        const std::uint64_t sign = std::uint64_t{1} << (spd_bits - 1);
        bias = (raw & sign) != 0 ? -static_cast<std::int64_t>(raw & (sign - 1)) : static_cast<std::int64_t>(raw);
        widths_at = 26 + ((order + 1) * spd_bits + 7) / 8;
    }
    if (n < order) return failure(status::malformed, "%zu values for spatial differencing of order %u", n, order);
    if (!bits_fit(bds.size, widths_at * 8, groups, width_bits) || !bits_fit(bds.size, (nl - 1) * 8, groups, length_bits) ||
        !bits_fit(bds.size, (n1 - 1) * 8, groups, first_width))
        return failure(status::truncated, "the binary data section ends inside its %zu groups' descriptors", groups);

    // The values after the first `order`, group by group.
    const std::size_t rest = n - order;
    std::size_t at = 0;
    std::uint64_t bit = (n2 - 1) * std::uint64_t{8};
    for (std::size_t g = 0; g < groups; ++g) {
        const unsigned w = bits_at(bds.data, widths_at * 8 + std::uint64_t{g} * width_bits, width_bits);
        const std::size_t len = bits_at(bds.data, (nl - 1) * 8 + std::uint64_t{g} * length_bits, length_bits);
        const std::uint64_t base = bits_at(bds.data, (n1 - 1) * 8 + std::uint64_t{g} * first_width, first_width);
        if (w > 32) return failure(status::malformed, "group %zu of width %u bits, past 32", g, w);
        if (len > rest - at) return failure(status::malformed, "the groups hold more than the %zu values", n);
        if (!bits_fit(bds.size, bit, len, w))
            return failure(status::truncated, "the binary data section ends inside group %zu", g);
        if (w == 0) {
            for (std::size_t i = 0; i < len; ++i) out[order + at + i] = static_cast<double>(base);
        } else {
            unpack_offset(bds.data, bds.size, bit, w, len, base, out + order + at);
        }
        at += len;
        bit += std::uint64_t{len} * w;
    }
    if (at != rest) return failure(status::malformed, "the groups hold %zu values, the field %zu", at + order, n);

    // Undo the differencing: each value is its difference plus the bias
    // added to what the earlier `order` values predict. Unsigned arithmetic,
    // so a hostile stream wraps rather than overflows.
    std::uint64_t y[3] = {0, 0, 0};  // the last three values, y[0] the latest
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t v;
        if (i < order) {
            v = static_cast<std::uint64_t>(first[i]);
        } else {
            const std::uint64_t x = static_cast<std::uint64_t>(static_cast<std::int64_t>(out[i]));
            if (order == 0) v = x;
            else {
                const std::uint64_t dif = x + static_cast<std::uint64_t>(bias);
                if (order == 1) v = dif + y[0];
                else if (order == 2) v = dif + 2 * y[0] - y[1];
                else v = dif + 3 * y[0] - 3 * y[1] + y[2];
            }
        }
        y[2] = y[1];
        y[1] = y[0];
        y[0] = v;
        out[i] = (s.reference + static_cast<double>(static_cast<std::int64_t>(v)) * s.binary) * s.decimal;
    }
    return success(n);
}

}  // namespace edp::decode
