#include "scan/judge.h"

namespace edp {

namespace {

// The octets of `size` at `at`, or why not: past max_position is past any
// source.
octets_read read_octets(const octet_reader& octets, std::uint64_t at, std::size_t size,
                        unsigned char* into) noexcept {
    if (at > static_cast<std::uint64_t>(max_position) - size) return octets_read::ends;
    return octets.read(octets.context, at, size, into);
}

// The total length of a large edition 1 message at `at` (see grib.h) from
// its stated length in `len`, walking its sections by their lengths:
// section 1 (whose flag octet says which of sections 2 and 3 are present),
// those, then section 4, whose length tells the unused part of the last
// unit.
octets_read large_length(const octet_reader& octets, std::uint64_t at, std::uint64_t& len) noexcept {
    unsigned char octet[section_length_octets];
    octets_read r = read_octets(octets, at + grib1_section1_offset, section_length_octets, octet);
    if (r != octets_read::whole) return r;
    std::uint64_t section = grib1_section1_offset + field(octet, 0, 24);
    unsigned char flag;
    r = read_octets(octets, at + grib1_section_flag_offset, 1, &flag);
    if (r != octets_read::whole) return r;
    for (unsigned present : {grib1_has_section2, grib1_has_section3}) {
        if ((flag & present) == 0) continue;
        r = read_octets(octets, at + section, section_length_octets, octet);
        if (r != octets_read::whole) return r;
        section += field(octet, 0, 24);
    }
    r = read_octets(octets, at + section, section_length_octets, octet);
    if (r != octets_read::whole) return r;
    len = grib1_large_total(len, field(octet, 0, 24));
    return octets_read::whole;
}

// The scan's octets: from the chunk, the window or the source.
struct window_octets {
    scan_reads& reads;
    const chunk_view& chunk;
    window& through;

    static octets_read read(void* context, std::uint64_t at, std::size_t size,
                            unsigned char* into) noexcept {
        auto& self = *static_cast<window_octets*>(context);
        if (self.through.octets(self.reads, self.chunk, at, size, into)) return octets_read::whole;
        return self.reads.error != 0 ? octets_read::failed : octets_read::ends;
    }
};

}  // namespace

judged_message judge_message(const octet_reader& octets, std::int64_t pos) noexcept {
    judged_message out;
    const auto with = [&out](octets_read r) {
        out.state = r == octets_read::failed ? message_state::failed : message_state::past_end;
        return out;
    };
    const auto at = static_cast<std::uint64_t>(pos);
    unsigned char head[grib2_indicator_size];
    octets_read r = read_octets(octets, at, grib1_indicator_size, head);
    if (r == octets_read::failed) return with(r);
    if (r == octets_read::ends) {
        // Cut before its edition octet: a "GRIB" is a message cut short.
        r = read_octets(octets, at, 4, head);
        if (r == octets_read::failed) return with(r);
        if (r == octets_read::whole && field(head, 0, 32) == grib_magic) return with(r);
        return out;
    }
    stated_length s = read_stated_length(head, grib1_indicator_size);
    if (s.state == length_state::not_grib) return out;
    out.edition = static_cast<std::int32_t>(s.edition);
    if (s.state == length_state::short_head) {
        r = read_octets(octets, at + grib1_indicator_size,
                        grib2_indicator_size - grib1_indicator_size, head + grib1_indicator_size);
        if (r != octets_read::whole) return with(r);
        s = read_stated_length(head, grib2_indicator_size);
    } else if (s.state == length_state::large) {
        std::uint64_t len = s.length;
        r = large_length(octets, at, len);
        if (r != octets_read::whole) return with(r);
        s = checked_length(1, len);
    }
    out.length = s.length;
    if (s.state != length_state::possible) {
        out.state = message_state::impossible;
        return out;
    }
    if (s.length > static_cast<std::uint64_t>(max_position - pos)) return with(octets_read::ends);
    unsigned char tail[trailer_size];
    r = read_octets(octets, at + s.length - trailer_size, trailer_size, tail);
    if (r != octets_read::whole) return with(r);
    out.state = is_trailer(tail) ? message_state::message : message_state::no_end;
    return out;
}

verdict judge_at(scan_reads& reads, const chunk_view& chunk, window& through, std::int64_t pos,
                 message& found, judged_message* judged) noexcept {
    window_octets from{reads, chunk, through};
    const judged_message j = judge_message({&window_octets::read, &from}, pos);
    if (judged != nullptr) *judged = j;
    if (j.state == message_state::failed) return verdict::failed;
    if (j.state != message_state::message) return verdict::rejected;
    found = {j.edition, pos, j.length};
    return verdict::accepted;
}

}  // namespace edp
