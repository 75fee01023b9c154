#include "unpackbits.h"

namespace edp {

namespace {
// mask[k - 1] keeps the k low bits of a byte.
constexpr std::uint32_t mask[8] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
}  // namespace

void unpackbits(const unsigned char* data, std::uint32_t* out, std::int32_t bitoffset,
                std::int32_t width) noexcept {
    const unsigned char* byte = data + bitoffset / 8;
    const std::int32_t avail = 8 - bitoffset % 8;  // bits of this byte from the field's start
    const std::int32_t first = width < avail ? width : avail;

    std::uint32_t value = *byte++ & mask[avail - 1];
    if (first < avail) value >>= avail - first;  // the field ends inside this byte

    std::int32_t rest = width - first;
    for (; rest >= 8; rest -= 8) value = (value << 8) | *byte++;
    if (rest > 0) value = (value << rest) | (static_cast<std::uint32_t>(*byte) >> (8 - rest));

    *out = value;
}

}  // namespace edp
