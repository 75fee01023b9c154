// The reference model of the scan: the whole file in memory, every position
// from 0 to size - 9 in increasing order, each candidate judged by the rules
// of the locator in the plainest terms. Tests, fuzzers and benchmarks hold
// the real locator against it.
#ifndef EDPROBE_TESTS_REFERENCE_H
#define EDPROBE_TESTS_REFERENCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "probefile.h"

namespace edp::test {

inline message reference_scan(const unsigned char* file, std::size_t size) {
    auto be = [&](std::size_t at, int octets) {
        std::uint64_t v = 0;
        for (int i = 0; i < octets; ++i) v = (v << 8) | file[at + static_cast<std::size_t>(i)];
        return v;
    };
    for (std::size_t pos = 0; pos + 9 <= size; ++pos) {
        if (std::memcmp(file + pos, "GRIB", 4) != 0) continue;
        const unsigned edition = file[pos + 7];
        std::uint64_t length;
        if (edition == 1) {
            length = be(pos + 4, 3);
            if (length < 12) continue;
        } else if (edition == 2) {
            if (pos + 16 > size) continue;  // no room for the length octets
            length = be(pos + 12, 4);
            if (length < 20) continue;
        } else {
            continue;
        }
        if (pos + length > size) continue;  // truncated: the trailer is not there
        if (std::memcmp(file + pos + length - 4, "7777", 4) != 0) continue;
        message m;
        m.edition = static_cast<std::int32_t>(edition);
        m.start = static_cast<std::int64_t>(pos);
        m.length = static_cast<std::uint32_t>(length);
        return m;
    }
    return message{};
}

inline message reference_scan(const std::vector<unsigned char>& file) {
    return reference_scan(file.data(), file.size());
}

// The bit-field reader's reference: the field of `width` bits at `bitoffset`
// (bit 0 being the top bit of data[0]), gathered one bit at a time.
inline std::uint32_t reference_unpackbits(const unsigned char* data, std::int32_t bitoffset,
                                          std::int32_t width) {
    std::uint32_t v = 0;
    for (std::int32_t i = bitoffset; i < bitoffset + width; ++i)
        v = (v << 1) | ((data[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1u);
    return v;
}

}  // namespace edp::test

#endif
