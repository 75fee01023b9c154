// What the bytes between messages hold, for the check of a file
// (check.h): failed candidates, BUFR messages, WMO bulletin headings,
// count frames, padding, zeros or junk; and the problem of a failed
// candidate, for the check and for a listing alike.
#ifndef EDPROBE_CHECK_GAP_H
#define EDPROBE_CHECK_GAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/check_reads.h"
#include "check/problem.h"
#include "scan/message_scan.h"

namespace edp {

// A gap is read in blocks this long, each with the few octets after it
// that a piece starting near its end needs in hand: the longest WMO
// heading line with its line end, an edition 2 indicator section.
constexpr std::size_t gap_block = 65536;
constexpr std::size_t gap_look = 64;

// The messages on either side of a gap: the one that ends where it starts
// and the one that starts where it ends; edition 0 where there is none
// (before the first message, after the last). A count frame is held to
// the message after it, padding to the message before.
struct gap_around {
    message before;
    message after;
};

// What read_gap finds: the gap, and the failed candidates in it.
struct gap_found {
    bool empty = true;  // the file ends at the gap's start: no gap
    check_problem gap;
    // The failed candidates in order, up to max_kept_candidates; past them
    // `all_kept` is false and none is kept, so that a gap crowded with
    // failed candidates takes no more memory than a few: read it again with
    // a sink to have each.
    std::vector<check_problem> candidates;
    bool all_kept = true;
};
constexpr std::size_t max_kept_candidates = 4096;

// The problem of a failed candidate, `truncated` or `no_end`, with its
// text: the one the check reports for it, made for the check's gaps and for
// a listing that watched its scan's failures (message_scan::watch_failures)
// alike. `gap_end` is where the gap that holds it ends (the next message's
// start, or the end of the file); `size` the file's size, which a truncated
// one needs (unknown_size for a candidate that is not past_end).
check_problem failed_candidate_problem(const failed_candidate& candidate, std::int64_t gap_end,
                                       std::int64_t size);

// Reads the gap from `from` to `to` (max_position: to the end of the file),
// between the messages `around`, and names what it holds (see check_file
// in check.h). Each failed
// candidate goes to `each` when it is given, else into `out.candidates`.
// `buffer` is the reading space, grown to gap_block + gap_look octets on
// first use. False when a read failed (reads.error()) or `each` said stop.
bool read_gap(check_reads& reads, std::int64_t from, std::int64_t to, const gap_around& around,
              std::vector<unsigned char>& buffer, gap_found& out, problem_sink each = {});

}  // namespace edp

#endif
