/*
 * Judges what the first octets at a position claim about a GRIB message and whether the file
 * really holds that much. The indicator is completed from the file when the caller has too few
 * octets, its length is decoded, and the octet that would be the message's last is probed. A large
 * edition 1 message first needs a walk over its section lengths. The return value speaks only of
 * reads; findings go into the output.
 */
#include "check/stated_message.h"

#include <algorithm>
#include <cstring>

#include "scan/grib.h"
#include "scan/head.h"

namespace edp {

namespace {

// The length of a large edition 1 candidate at `p` (grib.h), 0 when a
// section it needs lies past the end of the file; false when a read
// failed.
bool grib1_large_length(check_reads& reads_, std::int64_t p, std::uint64_t stated,
                        std::uint64_t& len) {
    len = 0;
    unsigned char octets[grib1_section_flag_offset + 1];
    std::size_t count = 0;
    if (!reads_.read(p, octets, sizeof octets, count)) return false;
    if (count < sizeof octets) return true;
    std::uint64_t section = grib1_section1_offset + field(octets, grib1_section1_offset, 24);
    const unsigned flag = octets[grib1_section_flag_offset];
    // Sections 2 and 3 count only when flagged; the closing 0 stands for section 4, whose own
    // length settles the total. With section 1 at 8 and 28 octets long, the next section is at 36;
    // a section 2 of 32 octets moves it to 68.
    for (unsigned announced : {grib1_has_section2, grib1_has_section3, 0u}) {
        if (announced != 0 && (flag & announced) == 0) continue;
        unsigned char length[section_length_octets];
        // Checked before the addition below, which could otherwise overflow; such a section counts
        // as past the end.
        if (section > static_cast<std::uint64_t>(max_position - p)) return true;
        if (!reads_.read(p + static_cast<std::int64_t>(section), length, sizeof length, count))
            return false;
        if (count < sizeof length) return true;
        if (announced == 0) {
            len = grib1_large_total(stated, field(length, 0, 24));
            // A total of 0 describes no message: its stated length is
            // impossible.
            if (len == 0) len = 1;
            return true;
        }
        section += field(length, 0, 24);
    }
    return true;
}

}  // namespace

bool read_stated_message(check_reads& reads, std::int64_t at, const unsigned char* in_hand,
                         std::size_t have, stated_message& out) {
    out = stated_message();
    unsigned char head[grib2_indicator_size];
    std::size_t count = std::min(have, sizeof head);
    std::memcpy(head, in_hand, count);
    if (count < sizeof head && !reads.read(at, head, sizeof head, count)) return false;
    // Fewer than four octets cannot spell the magic, so the default not_grib stands.
    if (count < 4 || field(head, 0, 32) != grib_magic) return true;
    if (count < grib1_indicator_size) {
        out.what = stated_message::state::past_end;  // cut before its edition
        return true;
    }
    stated_length s = read_stated_length(head, count);
    out.edition = static_cast<std::int32_t>(s.edition);
    if (s.state == length_state::not_grib) return true;
    if (s.state == length_state::large) {
        std::uint64_t len = 0;
        if (!grib1_large_length(reads, at, s.length, len)) return false;
        // 0: a section needed to count its length lies past the end.
        s = len == 0 ? stated_length{1, 0, length_state::short_head} : checked_length(1, len);
    }
    out.length = s.length;
    if (s.state == length_state::impossible) {
        out.what = stated_message::state::impossible;
        return true;
    }
    bool ok = true;
    // The order matters: the subtraction rules out overflow before the last octet is probed. At
    // 100 with length 50, that is octet 149.
    const bool past_end = s.state == length_state::short_head ||
                          s.length > static_cast<std::uint64_t>(max_position - at) ||
                          !reads.present(at + static_cast<std::int64_t>(s.length) - 1, ok);
    if (!ok) return false;
    out.what = past_end ? stated_message::state::past_end : stated_message::state::possible;
    return true;
}

}  // namespace edp
