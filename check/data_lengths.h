// What a field's packed values take in its data section, by its packing,
// from the keys of its sections: the lengths the check of the data
// sections (data_sections.h) holds each data section to, and the helpers
// it shares with them. Only data_sections.cpp includes it.
#ifndef EDPROBE_CHECK_DATA_LENGTHS_H
#define EDPROBE_CHECK_DATA_LENGTHS_H

#include <cstdint>
#include <string>

#include "fields/fields.h"

namespace edp::lengths {

// Octets of `bits` bits, the last one partly filled.
constexpr std::uint64_t octets_of(std::uint64_t bits) noexcept {
    return bits / 8 + (bits % 8 != 0);
}

// The text printf would make of `format`, up to 200 characters.
std::string said(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The key named `name` of `f` as a whole number, not negative.
bool key(const field& f, const char* name, std::uint64_t& value) noexcept;

// What a data section needs: its octets before the values (`header`: 5
// for edition 2's section 7, 11 or 15 for edition 1's binary data
// section), the `octets` the values take after, and those values in words
// for a detail ("its 1000 values of 12 bits").
struct data_need {
    std::uint64_t header = 0;
    std::uint64_t octets = 0;
    std::string of;
};

// Edition 2's section 7 for `values` packed values: simple packing (5.0,
// 5.61) and IEEE (5.4) exactly, spectral simple packing (5.50) all values
// but the first (section 5 holds it), 5.51 its unpacked subset and the
// packed rest; complex packing (5.2, 5.3) the least it can take: the
// spatial differencing's descriptors, the groups' references, widths and
// lengths, each run padded to an octet, and every value at the groups'
// reference width. False for a packing whose length cannot be told (the
// codecs' streams), or keys the field does not hold.
bool data_need2(const field& f, std::uint64_t values, data_need& need);

// Edition 1's binary data section for `values` values: simple grid-point
// packing; spectral simple packing (`spectral`: the grid is spherical
// harmonics, `values` its reals), all but the first, whole in octets 12-15.
// False for second-order and complex spectral packing.
bool data_need1(const field& f, std::uint64_t values, bool spectral, data_need& need);

}  // namespace edp::lengths

#endif
