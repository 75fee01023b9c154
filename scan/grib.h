// Facts of the GRIB format, each named once. The scan's own sizes are in
// chunk.h.
#ifndef EDPROBE_SCAN_GRIB_H
#define EDPROBE_SCAN_GRIB_H

#include <cstddef>
#include <cstdint>

namespace edp {

// Octets 1-4 of every GRIB message: "GRIB" read as a big-endian 32-bit field.
constexpr std::uint32_t grib_magic = 0x47524942u;

// The end section of both editions: four octets of '7'.
constexpr unsigned char trailer_octet = 0x37;
constexpr std::size_t trailer_size = 4;

// Indicator section offsets, counted from the "G".
constexpr std::size_t edition_offset = 7;        // octet 8, both editions
constexpr std::size_t grib1_length_offset = 4;   // octets 5-7, 24 bits
constexpr std::size_t grib1_length_bits = 24;
constexpr std::size_t grib2_length_offset = 8;   // octets 9-16, 64 bits

constexpr std::size_t grib1_indicator_size = 8;
constexpr std::size_t grib2_indicator_size = 16;

// A message cannot be shorter than its indicator section plus its end section.
constexpr std::uint64_t grib1_min_length = grib1_indicator_size + trailer_size;  // 12
constexpr std::uint64_t grib2_min_length = grib2_indicator_size + trailer_size;  // 20

// The large-message rule of edition 1, for messages too long for 24 bits
// (the convention of the large archives). It applies when the top bit of
// octets 5-7 is set, that is when they state 0x800000 or more:
//  - Section 4 (binary data) is found by walking the sections from octet 9,
//    where section 1 starts. Every section begins with its length in 3
//    octets, and section 1's flag octet (octet 16 of the message) says
//    whether section 2 (bit 0x80) and section 3 (bit 0x40) are present.
//  - When section 4's length S4 is below 120, the stated value less
//    0x800000 counts units of 120 octets, and S4 tells how much of the last
//    unit is not used: total = (stated - 0x800000) * 120 - S4 + 4.
//  - Otherwise the stated value is the total length as it stands.
constexpr std::uint32_t grib1_large_flag = 0x800000;
constexpr std::uint64_t grib1_large_unit = 120;
constexpr std::size_t grib1_section1_offset = grib1_indicator_size;  // octet 9
constexpr std::size_t grib1_section_flag_offset = 15;                // octet 16
constexpr unsigned grib1_has_section2 = 0x80;
constexpr unsigned grib1_has_section3 = 0x40;
constexpr std::size_t section_length_octets = 3;

// The octets from the "G" that hold the indicator section of either edition
// and, for edition 1, section 1's length and flag octet.
constexpr std::size_t head_size = 16;

}  // namespace edp

#endif
