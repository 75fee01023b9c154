// The one answer to "is there a message at this position", for every part
// that asks: the scan's judge (judge.h), the check's gaps and the offsets a
// sidecar index names. Apart from judge.h so that what asks from outside
// the scan takes in nothing of it but this. Defined in judge.cpp.
#ifndef EDPROBE_SCAN_JUDGE_MESSAGE_H
#define EDPROBE_SCAN_JUDGE_MESSAGE_H

#include <cstddef>
#include <cstdint>

namespace edp {

// Where judge_message takes its octets: `read` copies the `size` octets (at
// most 16) at position `at` into `into`, and says whether it could.
enum class octets_read {
    whole,   // all of them
    ends,    // the source ends before the last of them (or `at` + `size` is past max_position)
    failed,  // a read failed (the reader keeps the error)
};
struct octet_reader {
    octets_read (*read)(void* context, std::uint64_t at, std::size_t size,
                        unsigned char* into) noexcept;
    void* context;
};

// What the octets at a position make of a message there.
enum class message_state {
    not_grib,    // no "GRIB" with edition 1 or 2
    impossible,  // a stated length too short for a message of its edition
    past_end,    // "GRIB", but the source ends before its stated end (or before its edition or
                 // its length can be read)
    no_end,      // a stated length the source holds, not ending on "7777"
    message,     // a message
    failed,      // a read failed
};

struct judged_message {
    message_state state = message_state::not_grib;
    std::int32_t edition = 0;  // 1 or 2 once the edition octet is read
    // The stated length (a large edition 1 message's counted from its
    // sections); 0 where the source ends before it could be read.
    std::uint64_t length = 0;
};

// The one answer to "is there a message at `pos`": the edition, the stated
// length (walking a large edition 1 message's sections, see grib.h), whether
// a message can be that long, whether the source holds it, and whether
// "7777" ends it. Reads, in order: octets 1-8, for edition 2 octets 9-16,
// for a large edition 1 message the octets of its section lengths, then the
// four octets of the trailer; each read only when the ones before leave the
// answer open. The scan (judge_at), the check's gaps and a sidecar's offsets
// all ask here.
judged_message judge_message(const octet_reader& octets, std::int64_t pos) noexcept;

}  // namespace edp

#endif
