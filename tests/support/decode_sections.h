// The spans of each field's sections in one whole message, for the
// decoder's tests, oracle, fuzzer and benchmark: a plain walk by the stated
// lengths, standing in until the field walk (fields/) reports them. It
// trusts nothing: a walk that does not chain gives no fields.
#ifndef EDPROBE_TESTS_DECODE_SECTIONS_H
#define EDPROBE_TESTS_DECODE_SECTIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/decode.h"

namespace edp::test {

struct message_fields {
    unsigned edition = 0;
    std::vector<decode::grib2_field_sections> grib2;
    decode::grib1_field_sections grib1;
};

inline std::uint64_t be_at(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The fields of the message that fills data[0 .. size - 1].
inline message_fields walk_message(const unsigned char* data, std::size_t size) {
    message_fields m;
    if (size < 16 || data[0] != 'G' || data[1] != 'R' || data[2] != 'I' || data[3] != 'B') return m;
    const unsigned edition = data[7];
    if (edition == 1) {
        std::size_t at = 8;
        auto take = [&](decode::span* s) {
            if (size - at < 3) return false;
            const std::size_t len = static_cast<std::size_t>(be_at(data + at, 3));
            if (len < 3 || len > size - at) return false;
            *s = {data + at, len};
            at += len;
            return true;
        };
        decode::grib1_field_sections f;
        if (!take(&f.pds) || f.pds.size < 8) return m;
        const unsigned flags = f.pds.data[7];
        if ((flags & 0x80) != 0 && !take(&f.gds)) return m;
        if ((flags & 0x40) != 0 && !take(&f.bms)) return m;
        if (!take(&f.bds)) return m;
        m.edition = 1;
        m.grib1 = f;
        return m;
    }
    if (edition != 2) return m;
    std::size_t at = 16;
    decode::grib2_field_sections current;
    decode::span last_bitmap;
    while (size - at >= 4) {
        if (data[at] == '7' && data[at + 1] == '7' && data[at + 2] == '7' && data[at + 3] == '7') {
            m.edition = 2;
            return m;
        }
        if (size - at < 5) break;
        const std::size_t len = static_cast<std::size_t>(be_at(data + at, 4));
        if (len < 5 || len > size - at) break;
        const decode::span s{data + at, len};
        switch (data[at + 4]) {
            case 3: current.section3 = s; break;
            case 5: current.section5 = s; break;
            case 6:
                current.section6 = s;
                if (len >= 6 && data[at + 5] == 0) last_bitmap = s;
                break;
            case 7:
                current.section7 = s;
                current.bitmap_in_force = last_bitmap;
                m.grib2.push_back(current);
                break;
            default: break;
        }
        at += len;
    }
    m.grib2.clear();
    return m;
}

}  // namespace edp::test

#endif
