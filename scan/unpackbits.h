// The bit-field reader: unsigned big-endian fields of 1 to 32 bits.
#ifndef EDPROBE_SCAN_UNPACKBITS_H
#define EDPROBE_SCAN_UNPACKBITS_H

#include <cstdint>

namespace edp {

// Stores into *out the field of `width` bits (1 to 32) whose most significant
// bit lies `bitoffset` bits into `data`, bit 0 being the most significant bit
// of data[0]. GRIB packs all its numbers this way.
//
// The caller guarantees that bits bitoffset .. bitoffset + width - 1 lie
// within `data`, that bitoffset >= 0 and that 1 <= width <= 32; nothing is
// checked. The field touches at most five bytes.
void unpackbits(const unsigned char* data, std::uint32_t* out, std::int32_t bitoffset,
                std::int32_t width) noexcept;

}  // namespace edp

#endif
