// The bit-field reader: unsigned big-endian fields of 1 to 32 bits.
#ifndef EDPROBE_SCAN_UNPACKBITS_H
#define EDPROBE_SCAN_UNPACKBITS_H

#include <cstdint>

namespace edp {

namespace unpackbits_detail {
// mask[k - 1] keeps the k low bits of a byte.
inline constexpr std::uint32_t mask[8] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
}  // namespace unpackbits_detail

// Stores into *out the field of `width` bits (1 to 32) whose most significant
// bit lies `bitoffset` bits into `data`, bit 0 being the most significant bit
// of data[0]. GRIB packs all its numbers this way.
//
// The caller guarantees that bits bitoffset .. bitoffset + width - 1 lie
// within `data`, that bitoffset >= 0 and that 1 <= width <= 32; nothing is
// checked. The field touches at most five bytes, and no byte past its last
// bit. Defined here so that the scan, which calls it for every candidate,
// can inline it.
inline void unpackbits(const unsigned char* data, std::uint32_t* out, std::int32_t bitoffset,
                       std::int32_t width) noexcept {
    // bitoffset is non-negative: unsigned arithmetic lets a caller's
    // byte-aligned offset fold away.
    const auto offset = static_cast<std::uint32_t>(bitoffset);
    const unsigned char* byte = data + offset / 8;
    const auto avail = static_cast<std::int32_t>(8 - offset % 8);  // bits of this byte from the field's start
    const std::int32_t first = width < avail ? width : avail;

    std::uint32_t value = *byte++ & unpackbits_detail::mask[avail - 1];
    if (first < avail) value >>= avail - first;  // the field ends inside this byte

    // At most three whole bytes follow the first (width - first <= 31).
    // Spelled out rather than looped, a constant width folds to plain loads.
    const std::int32_t rest = (width - first) % 8;
    switch ((width - first) / 8) {
        case 3: value = (value << 8) | *byte++; [[fallthrough]];
        case 2: value = (value << 8) | *byte++; [[fallthrough]];
        case 1: value = (value << 8) | *byte++; [[fallthrough]];
        default: break;
    }
    if (rest > 0) value = (value << rest) | (static_cast<std::uint32_t>(*byte) >> (8 - rest));

    *out = value;
}

}  // namespace edp

#endif
