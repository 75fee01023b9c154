// The portable form of the candidate search, which every target runs and
// the vector forms fall back on, and the exact test of a closed candidate.
#include "scan/candidates_portable.h"

#include <cstring>

#include "scan/grib.h"
#include "scan/head.h"

namespace edp {

namespace {

inline bool candidate_at(const unsigned char* p) noexcept {
    return p[1] == 'R' && p[2] == 'I' && p[3] == 'B' &&
           (p[edition_offset] == 1 || p[edition_offset] == 2);
}

candidate_block next_block_portable(const unsigned char* data, std::size_t from, std::size_t limit,
                                    std::size_t count, std::size_t horizon) noexcept {
    if (from >= limit) return {limit, 0};
    // memchr finds the rare 'G' far faster than a byte loop on any target.
    const unsigned char* p = data + from;
    const unsigned char* const stop = data + limit;
    std::size_t at = 0;
    std::uint64_t mask = 0;
    while (p < stop) {
        p = static_cast<const unsigned char*>(std::memchr(p, 'G', static_cast<std::size_t>(stop - p)));
        if (p == nullptr) break;
        const auto q = static_cast<std::size_t>(p - data);
        if (mask != 0 && q - at >= block_positions) break;
        if (candidate_at(p) && !closed(data, q, count, horizon)) {
            if (mask == 0) at = q;
            mask |= std::uint64_t{1} << (q - at);
        }
        ++p;
    }
    return {at, mask};
}

std::size_t next_trailer_portable(const unsigned char* data, std::size_t from,
                                  std::size_t count) noexcept {
    if (count < trailer_size || from > count - trailer_size) return count;
    const unsigned char* p = data + from;
    const unsigned char* const stop = data + count - (trailer_size - 1);
    while (p < stop) {
        p = static_cast<const unsigned char*>(
            std::memchr(p, trailer_octet, static_cast<std::size_t>(stop - p)));
        if (p == nullptr) break;
        if (p[1] == trailer_octet && p[2] == trailer_octet && p[3] == trailer_octet)
            return static_cast<std::size_t>(p - data);
        ++p;
    }
    return count;
}

}  // namespace

bool closed(const unsigned char* data, std::size_t p, std::size_t count,
            std::size_t horizon) noexcept {
    const stated_length s = read_stated_length(data + p, count - p);
    // Another reading of an edition 1 length may apply (the large-message
    // rule in grib.h), and an edition 2 length whose octets are not all in
    // hand is unknown: both are left to the judge, as is a length of 4 GiB
    // or more, which the vector forms leave to it too.
    if (s.state != length_state::possible && s.state != length_state::impossible) return false;
    if (s.length > 0xFFFFFFFFu) return false;
    return p + s.length < horizon;
}

std::uint64_t drop_closed(const unsigned char* data, std::size_t at, std::size_t count,
                          std::size_t horizon, std::uint64_t mask) noexcept {
    if (horizon <= at) return mask;  // nothing ends before the block's first position
    std::uint64_t result = 0;
    for (std::uint64_t m = mask; m != 0; m &= m - 1) {
        const unsigned k = lowest_bit(m);
        if (!closed(data, at + k, count, horizon)) result |= std::uint64_t{1} << k;
    }
    return result;
}

const search_form portable_search = {"portable", next_block_portable,
                                            next_trailer_portable};

}  // namespace edp
