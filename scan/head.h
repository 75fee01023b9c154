// What a candidate's first octets say, as functions over bytes: its
// edition, its stated length, whether a message can be that long, and
// whether four octets are a trailer. Where the octets come from (the chunk,
// the window, the file) is the judge's business (judge.h).
#ifndef EDPROBE_SCAN_HEAD_H
#define EDPROBE_SCAN_HEAD_H

#include <cstddef>
#include <cstdint>

#include "scan/grib.h"
#include "scan/unpackbits.h"

namespace edp {

// The unsigned big-endian field of `bits` bits (1 to 32) at byte offset
// `byte_offset` of `bytes`. Called with constant offsets, it folds to plain
// loads.
inline std::uint32_t field(const unsigned char* bytes, std::size_t byte_offset,
                           std::int32_t bits) noexcept {
    std::uint32_t value;
    unpackbits(bytes, &value, static_cast<std::int32_t>(byte_offset * 8), bits);
    return value;
}

// The edition a candidate's first 8 octets announce: 1 or 2 when they read
// "GRIB" and an edition this scan knows, else 0.
inline std::uint32_t announced_edition(const unsigned char* head) noexcept {
    if (field(head, 0, 32) != grib_magic) return 0;
    const std::uint32_t ed = field(head, edition_offset, 8);
    return ed == 1 || ed == 2 ? ed : 0;
}

// An edition 1 length as octets 5-7 state it.
inline std::uint32_t grib1_stated_length(const unsigned char* head) noexcept {
    return field(head, grib1_length_offset, grib1_length_bits);
}

// Whether an edition 1 stated length counts in units (see grib.h).
inline bool grib1_is_large(std::uint64_t stated) noexcept { return stated >= grib1_large_flag; }

// An edition 2 length, octets 9-16 of a 16-octet head, all 64 bits.
inline std::uint64_t grib2_length(const unsigned char* head) noexcept {
    return std::uint64_t{field(head, grib2_length_offset, 32)} << 32 |
           field(head, grib2_length_offset + 4, 32);
}

// The total length of a large edition 1 message (see grib.h) from its
// stated length and the length of its section 4; 0, which no message has,
// when the two cannot describe one.
inline std::uint64_t grib1_large_total(std::uint64_t stated, std::uint64_t section4) noexcept {
    if (section4 >= grib1_large_unit) return stated;
    const std::uint64_t units = (stated - grib1_large_flag) * grib1_large_unit + trailer_size;
    return units > section4 ? units - section4 : 0;
}

// Whether a length can be a message's of the edition: it must at least hold
// the indicator and end sections.
inline bool length_possible(std::uint32_t edition, std::uint64_t length) noexcept {
    return length >= (edition == 1 ? grib1_min_length : grib2_min_length);
}

// What a candidate's head says of its message's length.
enum class length_state {
    not_grib,    // no "GRIB" with an edition this scan knows
    possible,    // `length` is the message's, and a message can be that long
    impossible,  // `length` is too short for a message of the edition
    large,       // edition 1, large: the sections must be walked (grib1_large_total)
    short_head,  // edition 2, with fewer than its 16 indicator octets in hand
};

struct stated_length {
    std::uint32_t edition;  // 1 or 2; 0 for not_grib
    std::uint64_t length;   // as stated (for `large`, octets 5-7)
    length_state state;
};

// A length of the edition, with whether a message can be that long.
inline stated_length checked_length(std::uint32_t edition, std::uint64_t length) noexcept {
    return {edition, length,
            length_possible(edition, length) ? length_state::possible : length_state::impossible};
}

// The one reading of a candidate's head that every part of the scan makes:
// the edition, then the stated length, then whether a message can be that
// long. `in_hand` octets from `head` on can be read, at least 8.
inline stated_length read_stated_length(const unsigned char* head, std::size_t in_hand) noexcept {
    const std::uint32_t ed = announced_edition(head);
    if (ed == 0) return {0, 0, length_state::not_grib};
    if (ed == 1) {
        const std::uint64_t len = grib1_stated_length(head);
        if (grib1_is_large(len)) return {1, len, length_state::large};
        return checked_length(1, len);
    }
    if (in_hand < grib2_indicator_size) return {2, 0, length_state::short_head};
    return checked_length(2, grib2_length(head));
}

// Whether the four octets read "7777".
inline bool is_trailer(const unsigned char* octets) noexcept {
    return octets[0] == trailer_octet && octets[1] == trailer_octet &&
           octets[2] == trailer_octet && octets[3] == trailer_octet;
}

}  // namespace edp

#endif
