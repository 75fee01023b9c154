#include "scan/judge.h"

namespace edp {

namespace {

struct octet_reader {
    scan_reads& reads;
    const chunk_view& chunk;
    window& through;

    bool operator()(std::uint64_t at, std::size_t size, unsigned char* into) const noexcept {
        return through.octets(reads, chunk, at, size, into);
    }
};

// The total length of a large edition 1 message (see grib.h), from its
// stated length in `len`; false when an octet it needs is not there.
bool large_length(const octet_reader& octets, std::uint64_t at, std::uint64_t& len) noexcept {
    unsigned char octet[section_length_octets];
    if (!octets(at + grib1_section1_offset, section_length_octets, octet)) return false;
    std::uint64_t section = grib1_section1_offset + field(octet, 0, 24);
    unsigned char flag;
    if (!octets(at + grib1_section_flag_offset, 1, &flag)) return false;
    for (unsigned present : {grib1_has_section2, grib1_has_section3}) {
        if ((flag & present) == 0) continue;
        if (!octets(at + section, section_length_octets, octet)) return false;
        section += field(octet, 0, 24);
    }
    if (!octets(at + section, section_length_octets, octet)) return false;
    len = grib1_large_total(len, field(octet, 0, 24));
    return true;
}

}  // namespace

verdict judge_at(scan_reads& reads, const chunk_view& chunk, window& through, std::int64_t pos,
                 message& found) noexcept {
    const octet_reader octets{reads, chunk, through};
    const auto unavailable = [&reads] {
        return reads.error != 0 ? verdict::failed : verdict::rejected;
    };
    const auto at = static_cast<std::uint64_t>(pos);
    unsigned char head[grib2_indicator_size];
    if (!octets(at, grib1_indicator_size, head)) return unavailable();
    stated_length s = read_stated_length(head, grib1_indicator_size);
    if (s.state == length_state::short_head) {
        if (!octets(at + grib1_indicator_size, grib2_indicator_size - grib1_indicator_size,
                    head + grib1_indicator_size))
            return unavailable();
        s = read_stated_length(head, grib2_indicator_size);
    } else if (s.state == length_state::large) {
        std::uint64_t len = s.length;
        if (!large_length(octets, at, len)) return unavailable();
        s = checked_length(1, len);
    }
    if (s.state != length_state::possible) return verdict::rejected;
    if (s.length > static_cast<std::uint64_t>(max_position - pos)) return verdict::rejected;
    unsigned char tail[trailer_size];
    if (!octets(at + s.length - trailer_size, trailer_size, tail)) return unavailable();
    if (!is_trailer(tail)) return verdict::rejected;
    found = {static_cast<std::int32_t>(s.edition), pos, s.length};
    return verdict::accepted;
}

}  // namespace edp
