// What the octets at a place in a file state of a message there: read for
// the failed candidates of a gap (gap.h) and the offsets of an index's
// lines (sidecar.h).
#ifndef EDPROBE_CHECK_STATED_MESSAGE_H
#define EDPROBE_CHECK_STATED_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "check/check_reads.h"

namespace edp {

// What a "GRIB" states of its message's length.
struct stated_message {
    enum class state {
        not_grib,    // no "GRIB" with edition 1 or 2
        impossible,  // a length too short for a message of its edition
        past_end,    // a message that would run past the end of the file
        possible,    // a length that the file holds
    };
    state what = state::not_grib;
    std::int32_t edition = 0;
    // As stated (an edition 1 large message's, counted from its sections);
    // 0 when the file ends before it could be read.
    std::uint64_t length = 0;
};

// What the octets at `at` state: `in_hand` holds `have` of them, and the
// rest that the reading needs is read (an edition 1 large message's section
// lengths, the last octet of the stated length to see that the file holds
// it). "7777" is not looked at. False when a read failed.
bool read_stated_message(check_reads& reads, std::int64_t at, const unsigned char* in_hand,
                         std::size_t have, stated_message& out);

}  // namespace edp

#endif
