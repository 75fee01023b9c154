// The straightforward scan of a stream, a baseline of the benchmarks: every
// chunk sought and read afresh, every position tested with two bit-field
// extractions, every candidate's octets outside the chunk read with a seek
// and a read. It takes the format's facts from grib.h, as the scan does, so
// it is no check of them: the tests hold the scan to the reference model
// (tests/support/reference.h), written from the format alone.
#ifndef EDPROBE_BENCH_STRAIGHT_SCAN_H
#define EDPROBE_BENCH_STRAIGHT_SCAN_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/message.h"
#include "scan/stdio_seek.h"
#include "scan/unpackbits.h"

namespace edp::test {

namespace straight_detail {

inline bool read_at(std::FILE* stream, std::int64_t position, unsigned char* into,
                    std::size_t size) {
    return seek64(stream, position) && std::fread(into, 1, size, stream) == size;
}

inline std::uint32_t field(const unsigned char* bytes, std::size_t at, std::int32_t bits) {
    std::uint32_t v;
    unpackbits(bytes, &v, static_cast<std::int32_t>(at * 8), bits);
    return v;
}

// The candidate at chunk position p, whose octets are taken from the chunk
// where they lie in it and read from the file otherwise.
struct candidate {
    std::FILE* stream;
    const unsigned char* chunk;
    std::size_t count;
    std::size_t p;
    std::int64_t start;

    // The big-endian number of `octets` (up to 4) at `offset` from the "G".
    bool number(std::uint64_t offset, std::size_t octets, std::uint64_t& value) const {
        const auto bits = static_cast<std::int32_t>(8 * octets);
        if (p + offset + octets <= count) {
            value = field(chunk, static_cast<std::size_t>(p + offset), bits);
            return true;
        }
        unsigned char b[4];
        if (!read_at(stream, start + static_cast<std::int64_t>(offset), b, octets)) return false;
        value = field(b, 0, bits);
        return true;
    }

    // The total length: 64 bits for edition 2; 24 bits for edition 1, or the
    // large-message convention when their top bit is set.
    bool length(std::uint32_t edition, std::uint64_t& length) const {
        if (edition == 2) {
            std::uint64_t high, low;
            if (!number(8, 4, high) || !number(12, 4, low)) return false;
            length = high << 32 | low;
            return true;
        }
        if (!number(grib1_length_offset, 3, length)) return false;
        if (length < grib1_large_flag) return true;
        std::uint64_t s1, flag, s, s4;
        if (!number(8, 3, s1) || !number(15, 1, flag)) return false;
        std::uint64_t at = 8 + s1;
        for (unsigned present : {grib1_has_section2, grib1_has_section3}) {
            if ((flag & present) == 0) continue;
            if (!number(at, 3, s)) return false;
            at += s;
        }
        if (!number(at, 3, s4)) return false;
        if (s4 < grib1_large_unit) {
            const std::uint64_t units = (length - grib1_large_flag) * grib1_large_unit + 4;
            length = units > s4 ? units - s4 : 0;
        }
        return true;
    }
};

}  // namespace straight_detail

inline message straight_scan(std::FILE* stream) {
    using namespace straight_detail;
    std::vector<unsigned char> chunk(chunk_size);
    std::int64_t offset = 0;
    std::size_t count = chunk_size;
    while (count == chunk_size) {
        if (!seek64(stream, offset)) break;
        count = std::fread(chunk.data(), 1, chunk_size, stream);
        for (std::size_t p = 0; p + overlap < count; ++p) {
            const std::uint32_t magic = field(chunk.data(), p, 32);
            const std::uint32_t edition = field(chunk.data(), p + edition_offset, 8);
            if (magic != grib_magic || (edition != 1 && edition != 2)) continue;
            const std::int64_t start = offset + static_cast<std::int64_t>(p);
            std::uint64_t length;
            if (!candidate{stream, chunk.data(), count, p, start}.length(edition, length)) continue;
            if (length < (edition == 1 ? grib1_min_length : grib2_min_length)) continue;
            if (length > static_cast<std::uint64_t>(INT64_MAX - start)) continue;
            unsigned char tail[trailer_size];
            if (!read_at(stream, start + static_cast<std::int64_t>(length) - 4, tail, trailer_size))
                continue;
            if (tail[0] != trailer_octet || tail[1] != trailer_octet || tail[2] != trailer_octet ||
                tail[3] != trailer_octet)
                continue;
            message m;
            m.edition = static_cast<std::int32_t>(edition);
            m.start = start;
            m.length = length;
            return m;
        }
        if (count == chunk_size) offset += static_cast<std::int64_t>(chunk_size - overlap);
    }
    return message{};
}

}  // namespace edp::test

#endif
