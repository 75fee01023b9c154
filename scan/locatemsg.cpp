#include "locatemsg.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "grib.h"
#include "platform.h"
#include "unpackbits.h"

namespace edp {

namespace {

struct free_deleter {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using chunk_buffer = std::unique_ptr<unsigned char[], free_deleter>;

// Reads exactly `size` bytes at absolute `position`; false when the seek
// fails or fewer bytes are there.
bool read_at(std::FILE* stream, std::int64_t position, unsigned char* into,
             std::size_t size) noexcept {
    return seek64(stream, position) && std::fread(into, 1, size, stream) == size;
}

std::uint32_t field(const unsigned char* bytes, std::size_t byte_offset, std::int32_t bits) noexcept {
    std::uint32_t value;
    unpackbits(bytes, &value, static_cast<std::int32_t>(byte_offset * 8), bits);
    return value;
}

// The stated length of the candidate at chunk[p], or 0 when it cannot be had.
// An edition 2 length lies 12 to 15 octets after the "G" and may reach past
// the bytes this chunk delivered; it is then read from the file itself, as
// the next chunk does not examine this position again.
std::uint32_t stated_length(std::FILE* stream, const unsigned char* chunk, std::size_t count,
                            std::size_t p, std::int64_t start, std::uint32_t edition) noexcept {
    if (edition == 1) return field(chunk, p + grib1_length_offset, grib1_length_bits);
    if (p + grib2_length_offset + 4 <= count)
        return field(chunk, p + grib2_length_offset, grib2_length_bits);
    unsigned char octets[4];
    if (!read_at(stream, start + static_cast<std::int64_t>(grib2_length_offset), octets, 4))
        return 0;
    return field(octets, 0, grib2_length_bits);
}

bool trailer_at(std::FILE* stream, std::int64_t start, std::uint32_t length) noexcept {
    // length >= the minimum, so the trailer lies after the indicator section;
    // start < 2^62 and length < 2^32, so the sum cannot overflow.
    const std::int64_t position = start + static_cast<std::int64_t>(length) -
                                  static_cast<std::int64_t>(trailer_size);
    unsigned char octets[trailer_size];
    if (!read_at(stream, position, octets, trailer_size)) return false;
    for (unsigned char octet : octets)
        if (octet != trailer_octet) return false;
    return true;
}

}  // namespace

void locatemsg(std::FILE* stream, std::int64_t* start, std::uint32_t* length,
               std::int32_t* edition) noexcept {
    *length = 0;
    std::int32_t accepted = 0;

    chunk_buffer chunk(static_cast<unsigned char*>(std::malloc(chunk_size)));
    if (!chunk) {
        *edition = 0;
        return;
    }

    std::int64_t chunk_offset = 0;
    std::size_t count = chunk_size;
    while (count == chunk_size && accepted == 0) {
        if (!seek64(stream, chunk_offset)) break;
        count = std::fread(chunk.get(), 1, chunk_size, stream);

        for (std::size_t p = 0; p + overlap < count; ++p) {
            const std::uint32_t magic = field(chunk.get(), p, 32);
            const std::uint32_t ed = field(chunk.get(), p + edition_offset, 8);
            if (magic != grib_magic || (ed != 1 && ed != 2)) continue;

            const std::int64_t candidate = chunk_offset + static_cast<std::int64_t>(p);
            const std::uint32_t len = stated_length(stream, chunk.get(), count, p, candidate, ed);
            if (len < (ed == 1 ? grib1_min_length : grib2_min_length)) continue;
            if (!trailer_at(stream, candidate, len)) continue;

            *start = candidate;
            *length = len;
            accepted = static_cast<std::int32_t>(ed);
            break;
        }
        if (count == chunk_size) chunk_offset += static_cast<std::int64_t>(chunk_size - overlap);
    }
    *edition = accepted;
}

}  // namespace edp
