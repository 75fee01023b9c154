// What the octets of each header section say: the keys of a field, read
// from the octets of one section as the walk (fields.cpp) brings them. Only
// the walk uses it.
#ifndef EDPROBE_FIELDS_SECTION_KEYS_H
#define EDPROBE_FIELDS_SECTION_KEYS_H

#include <cstddef>
#include <cstdint>

#include "fields/fields.h"
#include "fields/grib2_templates.h"

namespace edp {

// The octets of each section that hold the keys read here: section 1 to
// typeOfProcessedData (octet 21), section 3 to the grid template number
// (octets 13-14), section 5 to its template number (octets 10-11), section
// 4 to the last key of the longest template read.
constexpr std::size_t section1_keys_end = 21;
constexpr std::size_t section3_keys_end = 14;
constexpr std::size_t section5_keys_end = 11;
constexpr std::size_t section4_keys_end = product_template_keys_end;
// Section 6 to its bitmap indicator (octet 6).
constexpr std::size_t section6_keys_end = 6;
// Edition 1's grid description section to the last fixed key of any of
// its types (octet 42, a rotated grid's angle), before its lists.
constexpr std::size_t grib1_gds_keys_end = 42;
// Edition 1's binary data section to bitsPerValue (octet 11).
constexpr std::size_t grib1_bds_keys_end = 11;
// Edition 1: the product definition section holds every key in its first
// 28 octets, and is never shorter in a well-formed message.
constexpr std::size_t grib1_pds_keys_end = 28;

// The octets read of one section, addressed by octet number from 1 as the
// format numbers them. Every access is checked against what was read.
class octets {
public:
    octets(const unsigned char* p, std::size_t have) : p_(p), have_(have) {}

    bool holds(std::size_t octet, std::size_t width) const {
        return octet >= 1 && width <= 8 && octet - 1 + width <= have_;
    }
    // Big-endian unsigned of `width` octets from `octet`; false when not read.
    bool raw(std::size_t octet, std::size_t width, std::uint64_t& v) const {
        if (!holds(octet, width)) return false;
        v = 0;
        for (std::size_t i = 0; i < width; ++i) v = v << 8 | p_[octet - 1 + i];
        return true;
    }
    static bool all_ones(std::uint64_t v, std::size_t width) {
        return v == (width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1);
    }
    // The key as an unsigned number; absent when not read or "missing".
    void unsigned_key(field& f, field_key key, std::size_t octet, std::size_t width) const;
    // The key as GRIB2 writes negative numbers: the top bit is the sign,
    // the rest the magnitude. All bits set is "missing", not -max.
    void signed_key(field& f, field_key key, std::size_t octet, std::size_t width) const;
    // The key exactly as held, all bits set included (edition 1 has no
    // general "missing": 255 is a code figure of its own in its tables).
    void plain_key(field& f, field_key key, std::size_t octet, std::size_t width) const;

private:
    const unsigned char* p_;
    std::size_t have_;
};

// The keys of edition 2's sections 1, 3, 4 and 5 (discipline, in section
// 0, is one octet the walk reads itself).
void section1_keys(field& f, const octets& s);
void section3_keys(field& f, const octets& s);
void section4_keys(field& f, const octets& s);
void section5_keys(field& f, const octets& s);

// The keys of edition 1's product definition section, from `s`, its first
// octets (at most grib1_pds_keys_end).
void grib1_keys(field& f, const octets& s);

}  // namespace edp

#endif
