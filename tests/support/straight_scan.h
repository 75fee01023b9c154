// The straightforward scan of a stream: every chunk sought and read afresh,
// every position tested with two bit-field extractions, every candidate
// judged with a seek and a read. Slow, and plainly right; the benchmarks
// measure the locator against it and the tests hold the two together.
#ifndef EDPROBE_TESTS_STRAIGHT_SCAN_H
#define EDPROBE_TESTS_STRAIGHT_SCAN_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "grib.h"
#include "platform.h"
#include "probefile.h"
#include "unpackbits.h"

namespace edp::test {

namespace straight_detail {

// Fails on a short read as well as on a failed seek, so a range that runs past the end of the
// stream counts as unreadable. It moves the stream's position.
inline bool read_at(std::FILE* stream, std::int64_t position, unsigned char* into,
                    std::size_t size) {
    return seek64(stream, position) && std::fread(into, 1, size, stream) == size;
}

// Takes a byte position and turns it into the bit offset that unpackbits wants: byte 3 becomes bit
// 24.
inline std::uint32_t field(const unsigned char* bytes, std::size_t at, std::int32_t bits) {
    std::uint32_t v;
    unpackbits(bytes, &v, static_cast<std::int32_t>(at * 8), bits);
    return v;
}

}  // namespace straight_detail

// Returns the first candidate that passes every test, or a default message when none does. A
// rejected candidate costs only its own position, since the scan resumes at the next byte.
inline message straight_scan(std::FILE* stream) {
    using namespace straight_detail;
    std::vector<unsigned char> chunk(chunk_size);
    std::int64_t offset = 0;
    std::size_t count = chunk_size;
    while (count == chunk_size) {
        // Each round seeks because judging a candidate may have left the stream elsewhere.
        if (!seek64(stream, offset)) break;
        count = std::fread(chunk.data(), 1, chunk_size, stream);
        // The last `overlap` positions of a full chunk are left to the next one. With chunks of
        // 100 and an overlap of 10, this one tests 0 to 89 and the next starts at 90, so none is
        // skipped or tested twice.
        for (std::size_t p = 0; p + overlap < count; ++p) {
            const std::uint32_t magic = field(chunk.data(), p, 32);
            const std::uint32_t edition = field(chunk.data(), p + edition_offset, 8);
            if (magic != grib_magic || (edition != 1 && edition != 2)) continue;
            const std::int64_t start = offset + static_cast<std::int64_t>(p);
            std::uint32_t length;
            if (edition == 1) {
                length = field(chunk.data(), p + grib1_length_offset, grib1_length_bits);
            } else if (p + grib2_length_offset + 4 <= count) {
                length = field(chunk.data(), p + grib2_length_offset, grib2_length_bits);
            } else {
                unsigned char octets[4];
                // The length field runs past the bytes in hand, so it is read from the stream
                // itself.
                if (!read_at(stream, start + static_cast<std::int64_t>(grib2_length_offset), octets, 4))
                    continue;
                length = field(octets, 0, 32);
            }
            if (length < (edition == 1 ? grib1_min_length : grib2_min_length)) continue;
            unsigned char tail[trailer_size];
            // The trailer is the message's last four bytes: start 1000 and length 200 put it at
            // 1196.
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
