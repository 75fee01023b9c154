// Facts of the GRIB format and of the chunked scan, each named once.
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
constexpr std::size_t grib2_length_offset = 12;  // octets 13-16, the low half of octets 9-16
constexpr std::size_t grib2_length_bits = 32;

constexpr std::size_t grib1_indicator_size = 8;
constexpr std::size_t grib2_indicator_size = 16;

// A message cannot be shorter than its indicator section plus its end section.
constexpr std::uint32_t grib1_min_length = grib1_indicator_size + trailer_size;  // 12
constexpr std::uint32_t grib2_min_length = grib2_indicator_size + trailer_size;  // 20

// The file is read in chunks of chunk_size bytes, each starting overlap bytes
// before the end of the previous one. Positions in the last overlap bytes of
// a chunk are examined in the next chunk, so every position of the file is
// examined once; the last overlap bytes of the file are never examined, as
// they cannot hold an 8-octet indicator section plus anything after it.
constexpr std::size_t chunk_size = 32000;
constexpr std::size_t overlap = 8;

}  // namespace edp

#endif
