// Builders of GRIB messages with real sections, octet by octet, for the
// field reader's tests and fuzzer seeds. Octets are numbered from 1 within
// their section, as the format numbers them.
#ifndef EDPROBE_TESTS_SECTION_FIXTURES_H
#define EDPROBE_TESTS_SECTION_FIXTURES_H

#include <cstdint>
#include <vector>

#include "fixtures.h"

namespace edp::test {

// `value` as `width` big-endian octets.
inline bytes octets_of(std::uint64_t value, std::size_t width) {
    bytes b(width);
    for (std::size_t i = 0; i < width; ++i)
        b[width - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
    return b;
}

// A negative number as GRIB2 writes it: sign bit and magnitude.
inline std::uint64_t sign_magnitude(std::int64_t value, std::size_t width) {
    if (value >= 0) return static_cast<std::uint64_t>(value);
    return std::uint64_t{1} << (8 * width - 1) | static_cast<std::uint64_t>(-value);
}

// Writes `value` into `section` at octet `octet` (from 1), `width` octets.
inline void set_octets(bytes& section, std::size_t octet, std::uint64_t value, std::size_t width) {
    const bytes b = octets_of(value, width);
    if (section.size() < octet - 1 + width) section.resize(octet - 1 + width, 0);
    std::copy(b.begin(), b.end(), section.begin() + static_cast<std::ptrdiff_t>(octet - 1));
}

// An edition 2 section of `length` octets numbered `number`, zero-filled:
// its length and number in octets 1-5.
inline bytes section2(unsigned number, std::size_t length) {
    bytes s(length, 0);
    set_octets(s, 1, length, 4);
    s[4] = static_cast<unsigned char>(number);
    return s;
}

// Section 1 of 21 octets: centre 98, subcentre 0, tables 28 and 0,
// significance 1, 2024-03-15 12:30:00, status 0, type 1.
inline bytes identification2() {
    bytes s = section2(1, 21);
    struct at {
        std::size_t octet;
        std::uint64_t value;
        std::size_t width;
    };
    for (const at& o : {at{6, 98, 2}, at{10, 28, 1}, at{12, 1, 1}, at{13, 2024, 2}, at{15, 3, 1},
                        at{16, 15, 1}, at{17, 12, 1}, at{18, 30, 1}, at{21, 1, 1}})
        set_octets(s, o.octet, o.value, o.width);
    return s;
}

// Section 3 of 72 octets (grid template 3.0) with `points` data points.
inline bytes grid2(std::uint32_t points, std::uint16_t grid_template = 0) {
    bytes s = section2(3, 72);
    set_octets(s, 7, points, 4);
    set_octets(s, 13, grid_template, 2);
    return s;
}

// grid2 with its grid of Ni by Nj (`points` by 1) holding its points, as
// the check of the data sections holds a grid to numberOfDataPoints.
inline bytes sized_grid2(std::uint32_t points) {
    bytes s = grid2(points);
    set_octets(s, 31, points, 4);
    set_octets(s, 35, 1, 4);
    return s;
}

// Section 4 of template `number` and `length` octets, with parameter
// category 0 and number `parameter`, and the rest zero.
inline bytes product2(std::uint16_t number, std::size_t length, unsigned parameter = 0) {
    bytes s = section2(4, length);
    set_octets(s, 8, number, 2);
    set_octets(s, 11, parameter, 1);
    return s;
}

// Section 5 (template 5.0, 21 octets) for `values` values; section 6 with
// no bitmap; section 7 with `data` octets of data, all 0xDA.
inline bytes representation2(std::uint32_t values) {
    bytes s = section2(5, 21);
    set_octets(s, 6, values, 4);
    return s;
}
inline bytes bitmap2() {
    bytes s = section2(6, 6);
    s[5] = 255;
    return s;
}
inline bytes data2(std::size_t data) {
    bytes s = section2(7, 5 + data);
    std::fill(s.begin() + 5, s.end(), 0xDA);
    return s;
}

// An edition 2 message of discipline `discipline` holding `sections` in
// order, with its total length in section 0 and "7777" at its end.
inline bytes message2(const std::vector<bytes>& sections, unsigned char discipline = 0) {
    bytes body;
    for (const bytes& s : sections) body = std::move(body) + s;
    bytes head = indicator2_of(16 + body.size() + 4);
    head[6] = discipline;
    return head + body + trailer();
}

// The sections of one ordinary field: 4 (template 4.0, 34 octets), 5, 6, 7.
inline std::vector<bytes> field_sections(unsigned parameter, std::size_t data = 100) {
    return {product2(0, 34, parameter), representation2(1000), bitmap2(), data2(data)};
}

// An edition 1 message: the indicator, a product definition section of
// `pds` (its length octets set here), no grid or bitmap section, a binary
// data section of `data` octets filled with 0xDA, and "7777".
inline bytes message1(bytes pds, std::size_t data = 100) {
    set_octets(pds, 1, pds.size(), 3);
    bytes bds(data, 0xDA);
    set_octets(bds, 1, data, 3);
    const std::size_t total = 8 + pds.size() + bds.size() + 4;
    return indicator1(static_cast<std::uint32_t>(total)) + pds + bds + trailer();
}

// A product definition section of 28 octets: table 128, centre 98,
// process 145, grid 255, parameter 167, level type 105 at 2, 2024-03-15
// 06:00 (century 21, year 24), hours, P1 6, P2 0, range 0, subcentre 0.
inline bytes product1() {
    bytes p(28, 0);
    set_octets(p, 4, 128, 1);
    set_octets(p, 5, 98, 1);
    set_octets(p, 6, 145, 1);
    set_octets(p, 7, 255, 1);
    set_octets(p, 8, 0x80, 1);
    set_octets(p, 9, 167, 1);
    set_octets(p, 10, 105, 1);
    set_octets(p, 11, 2, 2);
    set_octets(p, 13, 24, 1);
    set_octets(p, 14, 3, 1);
    set_octets(p, 15, 15, 1);
    set_octets(p, 16, 6, 1);
    set_octets(p, 18, 1, 1);
    set_octets(p, 19, 6, 1);
    set_octets(p, 25, 21, 1);
    return p;
}

}  // namespace edp::test

#endif
