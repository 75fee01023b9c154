// Whether a file is sound: every byte in a message, every message whole,
// every message's sections chained from its start to its end, and every
// field's sections able to hold its values, found without decoding
// anything. The check of a sidecar index is in sidecar.h.
#ifndef EDPROBE_CHECK_CHECK_H
#define EDPROBE_CHECK_CHECK_H

#include <cstdint>
#include <vector>

#include "check/problem.h"
#include "fields/fields.h"
#include "scan/message_scan.h"
#include "scan/source.h"

namespace edp {

// What the check of a file found besides its problems.
struct check_summary {
    std::int64_t messages = 0;         // the verifiable messages
    std::int64_t fields = 0;           // their complete fields
    std::uint64_t message_bytes = 0;   // the bytes in them
    std::int64_t problems = 0;         // handed to the sink, benign gaps left out
    std::int64_t size = unknown_size;  // of the file, once the check read to its end
    // 0, or the errno of a read that failed (or of the scan's piece_check):
    // the problems reported before it stand, and nothing after it is known.
    int error = 0;
    bool stopped = false;  // the sink said stop
};

// What a caller may follow while a check runs. Both optional.
struct check_hooks {
    // Tested before each chunk the scan reads (see message_scan.h).
    piece_check before_pieces;
    // After each message: where it ends.
    void (*reached)(void* context, std::int64_t offset) noexcept = nullptr;
    // Each verifiable message and its fields as read_fields gives them,
    // once they are read (before the message's `sections` problem, if it
    // has one), so that a caller that lists fields reads the file once.
    void (*verified)(void* context, const message& m, const message_fields& fields) noexcept =
        nullptr;
    void* context = nullptr;  // of the three above
    // The check of the values of each message whose sections chain, after
    // its walk: the decoder's (decode/check_values.h), which hands a
    // `data` problem to `sink` for each field it cannot decode and returns
    // false when the sink says stop; `error` gets the errno of a read that
    // failed. Its problems for a field that the check of the data sections
    // found at fault already are not told again (nor counted). Left null,
    // values are not looked at (the check decodes nothing).
    bool (*values)(source& reads, const message& m, problem_sink sink, std::int64_t& problems,
                   int& error) noexcept = nullptr;
};

// Checks the file whose bytes `scan_from` and `reads` both give (two views
// of the same bytes: the scan reads `scan_from` in chunks from its start,
// and everything else goes through `reads` in small positioned reads, so a
// file's own position is never shared). `size` is the file's size when the
// caller knows it, else unknown_size (it is then found where needed with
// a few one-byte reads).
//
// What it does, in order of offset:
//  - lists every verifiable message as message_scan does (a "GRIB" inside
//    a message is part of it);
//  - walks each message's sections (read_fields in fields/fields.h, and for
//    edition 1 read_grib1_sections: the lengths of the grid, bitmap and
//    binary data sections),
//    with one read of the message's first 4 KiB for an ordinary message
//    (fields/head_reads.h) and a few more for each section past it; a
//    problem of the chain is reported as `sections`;
//  - holds each complete field's grid, bitmap and data sections to the
//    counts its sections state (check_data_sections in data_sections.h),
//    reading each bitmap's octets to count its points and nothing of the
//    data; a fault is reported as `data`, before the message's `sections`
//    problem (the fields an edition 2 walk completed before it stopped are
//    held too);
//  - reads each gap's bytes again and names what it holds: every "GRIB" of
//    edition 1 or 2 in it is a failed candidate, reported as `truncated` or
//    `no_end` (one that lies inside the stated span of a failed candidate
//    before it in the gap is taken as part of that one, and not reported);
//    whole BUFR messages ("BUFR", the length in octets 5-7, "7777" at their
//    end); WMO bulletin headings ("TTAAii CCCC YYGGgg[ BBB]" ending a
//    line) with their start- and end-of-bulletin framing; count frames
//    ("****NNNNNNNNNN****" and a line end, the ten digits exactly the
//    octets of the heading and message after it); padding (fewer than
//    120 zeros right after an edition 1 message that end its stretch on
//    a multiple of 120 octets from its start); zeros; junk. A gap of
//    headings, framing, BUFR messages, count frames and padding alone is
//    benign.
//    The gap's `detail` names the likeliest reason: "a truncated message at
//    N" when a failed candidate explains it alone, "a WMO bulletin
//    heading", "a BUFR message at N", "zeros", "junk", or several joined by
//    ", ".
// A gap comes before the failed candidates inside it, and both before the
// `sections` problem of the message after it.
//
// Memory: message_scan's, a 4 KiB block, the fields of one message at a
// time, 64 KiB while a gap or a bitmap is read, and the failed candidates of a gap
// until they are reported (a gap of more than 4096 is read twice rather
// than held). Nothing throws. A sink that says
// stop ends the check at once.
check_summary check_file(source scan_from, source& reads, problem_sink sink,
                         std::int64_t size = unknown_size, const check_hooks& hooks = {}) noexcept;

// The same over one source, for callers that hold one: the scan reads it
// through a positioned-read adapter (a memory source is scanned in place).
check_summary check_file(source& from, problem_sink sink, const check_hooks& hooks = {}) noexcept;

// The failed candidates that a listing's scan meets (message_scan::
// watch_failures), as check_file would report them (`truncated`, `no_end`,
// with the same figures and text), without reading the file again: what a
// listing says so that a file cut short is not passed in silence. Each is
// told to the sink, in order of offset, as soon as its text is known: a
// truncated one once the file's size is, one without its end once the scan
// has gone past its stated end or the caller says where its gap ends
// (gap_ends). So it holds one or two at a time, and takes no more memory
// for a gap crowded with them; the sink is called on the scan's thread,
// from within message_scan::next or from gap_ends.
class listed_failures {
public:
    // `most_told`: those after so many are counted (untold()), not told.
    explicit listed_failures(problem_sink tell, std::int64_t most_told = -1) noexcept
        : tell_(tell), most_told_(most_told) {}
    listed_failures(const listed_failures&) = delete;
    listed_failures& operator=(const listed_failures&) = delete;

    // Has `scan` report its failures here; this must outlive the scan.
    void watch(message_scan& scan) noexcept {
        scan_ = &scan;
        scan.watch_failures({&take, this});
    }

    // The gap that holds the failures reported so far ends at `at`: the
    // start of the message the scan gave next, or the end of the file
    // (max_position, once the scan is done). Tells those held; one that
    // the end of the file cuts short waits until the file's size is known
    // (as for a pipe read as it arrives), and those after it with it.
    void gap_ends(std::int64_t at);

    // How many failures the scan reported, and how many of them were not
    // told (past most_told).
    std::int64_t count() const noexcept { return count_; }
    std::int64_t untold() const noexcept { return untold_; }

private:
    static void take(void* self, const failed_candidate& c) noexcept;
    // Tells the held failures whose text is known, the gap they lie in
    // ending at or after `at`.
    void tell_known(std::int64_t at, bool gap_ended);

    problem_sink tell_;
    std::int64_t most_told_;
    message_scan* scan_ = nullptr;
    std::vector<failed_candidate> held_;  // in order, their text not yet known
    std::int64_t count_ = 0;
    std::int64_t untold_ = 0;
};

}  // namespace edp

#endif
