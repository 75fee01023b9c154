// The edition 1 part of the walk (walk.h): the product definition
// section's keys, and for the check the sections after it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "fields/walk.h"
#include "scan/grib.h"

namespace edp::field_walk {

namespace {

// ECMWF's local part of edition 1's product definition section: from octet
// 41 (its definition's number) to 52, for definition 1.
constexpr std::int64_t grib1_ecmwf = 98;
constexpr std::size_t grib1_ecmwf_local_at = 40;
constexpr std::size_t grib1_ecmwf_local_end = 52;

}  // namespace

bool walk::grib1() {
    current_.number = 1;
    const std::size_t want = grib1_indicator_size + grib1_pds_keys_end;
    if (end_ - start_ < static_cast<std::int64_t>(want + trailer_size))
        return stop(start_, "message too short for its product definition section");
    if (!fetch(start_, 0, want)) return false;
    const std::int64_t pds_at = start_ + static_cast<std::int64_t>(grib1_indicator_size);
    std::uint64_t length = 0;
    octets(buffer_ + grib1_indicator_size, want - grib1_indicator_size).raw(1, 3, length);
    note_section(0, start_, grib1_indicator_size);
    note_section(1, pds_at, length);
    current_.product_offset = pds_at;
    if (length > static_cast<std::uint64_t>(end_ - pds_at) - trailer_size)
        return stop(pds_at, "section runs past the end of the message");
    // Octets past a section shorter than its keys belong to what follows it:
    // such keys are absent.
    const std::size_t have =
        length < grib1_pds_keys_end ? static_cast<std::size_t>(length) : grib1_pds_keys_end;
    const octets s(buffer_ + grib1_indicator_size, have);
    grib1_keys(current_, s);
    if (length < grib1_pds_keys_end)
        return stop(pds_at, "product definition section shorter than 28 octets");
    // ECMWF's local definition 1, after octet 40: the ensemble member
    // (octet 50) and the ensemble's size (51), as the decoders read them.
    if (length >= grib1_ecmwf_local_end && current_.get(field_key::centre) == grib1_ecmwf) {
        unsigned char* local = buffer_ + want;
        if (!fetch(pds_at + grib1_ecmwf_local_at, want, grib1_ecmwf_local_end - grib1_ecmwf_local_at))
            return false;
        if (local[0] == 1) {
            current_.set(field_key::perturbationNumber, local[9]);
            current_.set(field_key::numberOfForecastsInEnsemble, local[10]);
        }
    }
    grib1_more(static_cast<std::size_t>(length), buffer_[grib1_section_flag_offset]);
    if (out_.error != 0) return false;
    finish_field();
    return true;
}

// The keys and spans of the grid description, bitmap and binary data
// sections, as far as they fit before the end section: the walk that
// read_grib1_sections does for the check, but what does not fit leaves
// keys absent here, for the check to say.
void walk::grib1_more(std::size_t pds_length, unsigned flags) {
    const std::int64_t trailer_at = end_ - static_cast<std::int64_t>(trailer_size);
    std::int64_t at = start_ + static_cast<std::int64_t>(grib1_indicator_size + pds_length);
    unsigned char pds[grib1_pds_keys_end];
    std::memcpy(pds, buffer_ + grib1_indicator_size, sizeof pds);
    std::uint64_t stated = 0;
    octets(buffer_, grib1_indicator_size).raw(grib1_length_offset + 1, section_length_octets, stated);
    current_.bitmap_indicator = (flags & grib1_has_section3) ? 0 : 255;
    // Reads the length octets of the section at `at` and `want` octets of
    // it (at most its length) into section_; its length, or 0.
    const auto header = [&](std::size_t want, bool data) -> std::uint64_t {
        if (trailer_at - at < static_cast<std::int64_t>(section_length_octets)) return 0;
        if (!fetch_section(at, section_length_octets)) return 0;
        std::uint64_t length = 0;
        octets(section_.data(), section_length_octets).raw(1, section_length_octets, length);
        if (data && stated >= grib1_large_flag && length < grib1_large_unit)
            length = static_cast<std::uint64_t>(trailer_at - at);
        if (length < section_length_octets || length > static_cast<std::uint64_t>(trailer_at - at))
            return 0;
        const std::size_t read = length < want ? static_cast<std::size_t>(length) : want;
        if (!fetch_section(at, read)) return 0;
        return length;
    };
    // A problem met here is the check's to say (read_grib1_sections): only
    // a failed read is kept.
    const auto quiet = [&]() {
        if (out_.error != 0) return;
        out_.problem = nullptr;
        out_.stopped_at = 0;
    };
    if (flags & grib1_has_section2) {
        // Its fixed keys first, then as far as its lists reach: the
        // vertical coordinates (4 octets each) and the points per row (2
        // each, one per row) from octet pvlLocation.
        std::uint64_t length = header(grib1_gds_keys_end, false);
        quiet();
        if (length == 0) return;
        if (section_.size() >= 10 && section_[4] != 255 && section_[4] != 0) {
            const std::uint64_t rows = std::uint64_t{section_[8]} << 8 | section_[9];
            const std::uint64_t reach = section_[4] - 1u + 4u * section_[3] + 2 * rows;
            const std::uint64_t want = reach < length ? reach : length;
            if (want > section_.size() && want <= template_section_limit) {
                const std::uint64_t kept = length;
                length = header(static_cast<std::size_t>(want), false);
                quiet();
                if (length != kept) return;
            }
        }
        auto keys = std::make_shared<key_set>();
        grib1_grid_keys(section_.data(), section_.size(), *keys);
        current_.grid = std::move(keys);
        current_.sections[0] = {at, length};
        at += static_cast<std::int64_t>(length);
    }
    unsigned char bitmap[6] = {};
    std::size_t bitmap_size = 0;
    if (flags & grib1_has_section3) {
        const std::uint64_t length = header(sizeof bitmap, false);
        quiet();
        if (length == 0) return;
        bitmap_size = section_.size();
        std::memcpy(bitmap, section_.data(), bitmap_size);
        current_.sections[1] = {at, length};
        at += static_cast<std::int64_t>(length);
    }
    const std::uint64_t length = header(grib1_bds_keys_end, true);
    quiet();
    if (length == 0) return;
    current_.sections[2] = {at, length};
    auto keys = std::make_shared<key_set>();
    grib1_data_keys(pds, sizeof pds, (flags & grib1_has_section3) ? bitmap : nullptr, bitmap_size,
                    section_.data(), section_.size(), *keys);
    current_.data = std::move(keys);
}

// The sections an edition 1 message's product definition section
// announces after it, each with what the walk says of one that does not fit.
struct grib1_section {
    std::uint8_t number;
    unsigned flag;  // 0: always present
    const char* no_room;
    const char* too_short;
    const char* past_end;
};
constexpr grib1_section grib1_sections_after_pds[] = {
    {2, grib1_has_section2, "no room for the grid description section",
     "the grid description section is shorter than its length",
     "the grid description section runs past the end of the message"},
    {3, grib1_has_section3, "no room for the bitmap section",
     "the bitmap section is shorter than its length",
     "the bitmap section runs past the end of the message"},
    {4, 0, "no room for the binary data section",
     "the binary data section is shorter than its length",
     "the binary data section runs past the end of the message"},
};

bool walk::grib1_sections() {
    const std::int64_t trailer_at = end_ - static_cast<std::int64_t>(trailer_size);
    const section_span& pds = out_.sections.back();
    std::int64_t at = pds.offset + static_cast<std::int64_t>(pds.length);
    // The stated length (octets 5-7) and the flags (octet 16) of the
    // message, read with its head.
    if (!fetch(start_, 0, grib1_section_flag_offset + 1)) return false;
    std::uint64_t stated = 0;
    octets(buffer_, grib1_section_flag_offset + 1)
        .raw(grib1_length_offset + 1, section_length_octets, stated);
    const unsigned flags = buffer_[grib1_section_flag_offset];
    for (const grib1_section& section : grib1_sections_after_pds) {
        if (section.flag != 0 && (flags & section.flag) == 0) continue;
        if (trailer_at - at < static_cast<std::int64_t>(section_length_octets))
            return stop(at, section.no_room);
        if (!fetch(at, 0, section_length_octets)) return false;
        std::uint64_t length = 0;
        octets(buffer_, section_length_octets).raw(1, section_length_octets, length);
        // The binary data section of a large message states the unused
        // part of its last unit, not its length (grib.h): it runs to the
        // end section.
        if (section.number == 4 && stated >= grib1_large_flag && length < grib1_large_unit) {
            note_section(4, at, static_cast<std::uint64_t>(trailer_at - at));
            return true;
        }
        if (length < section_length_octets) return stop(at, section.too_short);
        if (length > static_cast<std::uint64_t>(trailer_at - at)) return stop(at, section.past_end);
        if (!note_section(section.number, at, length)) return false;
        at += static_cast<std::int64_t>(length);
    }
    return true;
}


}  // namespace edp::field_walk
