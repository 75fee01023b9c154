// The reference model of the scan: the whole file in memory, every position
// from 0 to size - 9 in increasing order, each candidate judged by the rules
// of the locator in the plainest terms, and the listing of every message. Tests, fuzzers and benchmarks hold
// the real locator against it.
#ifndef EDPROBE_TESTS_REFERENCE_H
#define EDPROBE_TESTS_REFERENCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/message.h"

namespace edp::test {

// The total length of the candidate at `pos` (its magic and edition
// checked), or false when an octet it needs lies past the end of the file.
inline bool reference_length(const unsigned char* file, std::size_t size, std::size_t pos,
                             unsigned edition, std::uint64_t& length) {
    auto be = [&](std::uint64_t at, int octets, std::uint64_t& v) {
        if (at > size || size - at < static_cast<std::uint64_t>(octets)) return false;
        v = 0;
        for (int i = 0; i < octets; ++i) v = (v << 8) | file[at + static_cast<std::uint64_t>(i)];
        return true;
    };
    if (edition == 2) return be(pos + 8, 8, length);
    if (!be(pos + 4, 3, length)) return false;
    if (length < 0x800000) return true;
    // The large-message convention: units of 120 octets, less what section 4
    // (found by walking sections 1 to 3) leaves unused.
    std::uint64_t s1, flag, s, s4;
    if (!be(pos + 8, 3, s1) || !be(pos + 15, 1, flag)) return false;
    std::uint64_t at = pos + 8 + s1;
    if ((flag & 0x80) != 0) {
        if (!be(at, 3, s)) return false;
        at += s;
    }
    if ((flag & 0x40) != 0) {
        if (!be(at, 3, s)) return false;
        at += s;
    }
    if (!be(at, 3, s4)) return false;
    if (s4 < 120) {
        const std::int64_t total = static_cast<std::int64_t>((length - 0x800000) * 120) -
                                   static_cast<std::int64_t>(s4) + 4;
        length = total < 0 ? 0 : static_cast<std::uint64_t>(total);
    }
    return true;
}

// The first verifiable message at a position from `from` to size - 9.
inline message reference_scan(const unsigned char* file, std::size_t size, std::size_t from = 0) {
    for (std::size_t pos = from; pos + 9 <= size; ++pos) {
        if (std::memcmp(file + pos, "GRIB", 4) != 0) continue;
        const unsigned edition = file[pos + 7];
        if (edition != 1 && edition != 2) continue;
        std::uint64_t length;
        if (!reference_length(file, size, pos, edition, length)) continue;
        if (length < (edition == 1 ? 12u : 20u)) continue;
        if (length > size - pos) continue;  // truncated: the trailer is not there
        if (std::memcmp(file + pos + length - 4, "7777", 4) != 0) continue;
        message m;
        m.edition = static_cast<std::int32_t>(edition);
        m.start = static_cast<std::int64_t>(pos);
        m.length = length;
        return m;
    }
    return message{};
}

inline message reference_scan(const std::vector<unsigned char>& file) {
    return reference_scan(file.data(), file.size());
}

// Every message in order: the first, then each next one searched for from
// the end of the previous one.
inline std::vector<message> reference_list(const unsigned char* file, std::size_t size) {
    std::vector<message> all;
    for (std::size_t from = 0;;) {
        const message m = reference_scan(file, size, from);
        if (m.edition == 0) return all;
        all.push_back(m);
        from = static_cast<std::size_t>(m.start) + static_cast<std::size_t>(m.length);
    }
}

inline std::vector<message> reference_list(const std::vector<unsigned char>& file) {
    return reference_list(file.data(), file.size());
}

// What can be told from the first `arrived` bytes of a stream that has not
// ended: the first message from `from` on, when its octets and those that
// every candidate before it needs to be judged have arrived; else that the
// scan waits for more. A stated length that ends a message past any
// possible stream (2^63 - 1) needs nothing more to be judged.
struct arrived_answer {
    bool waits = false;
    message found;
};

inline arrived_answer reference_arrived(const unsigned char* file, std::size_t arrived,
                                        std::size_t from = 0) {
    arrived_answer a;
    a.waits = true;
    for (std::size_t pos = from; pos + 9 <= arrived; ++pos) {
        if (std::memcmp(file + pos, "GRIB", 4) != 0) continue;
        const unsigned edition = file[pos + 7];
        if (edition != 1 && edition != 2) continue;
        std::uint64_t length;
        if (!reference_length(file, arrived, pos, edition, length)) return a;
        if (length < (edition == 1 ? 12u : 20u)) continue;
        if (length > static_cast<std::uint64_t>(INT64_MAX) - pos) continue;
        if (length > arrived - pos) return a;
        if (std::memcmp(file + pos + length - 4, "7777", 4) != 0) continue;
        a.waits = false;
        a.found.edition = static_cast<std::int32_t>(edition);
        a.found.start = static_cast<std::int64_t>(pos);
        a.found.length = length;
        return a;
    }
    return a;
}

// Every message that can be listed from the first `arrived` bytes of a
// stream that has not ended, before the scan waits for more.
inline std::vector<message> reference_arrived_list(const unsigned char* file,
                                                   std::size_t arrived) {
    std::vector<message> all;
    for (std::size_t from = 0;;) {
        const arrived_answer a = reference_arrived(file, arrived, from);
        if (a.waits) return all;
        all.push_back(a.found);
        from = static_cast<std::size_t>(a.found.start) + static_cast<std::size_t>(a.found.length);
    }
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
