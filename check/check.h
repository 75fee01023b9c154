// Whether a file is sound: every byte in a message, every message whole,
// and every message's sections chained from its start to its end, found
// without decoding anything. The check of a sidecar index is in sidecar.h.
#ifndef EDPROBE_CHECK_CHECK_H
#define EDPROBE_CHECK_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "scan/message_scan.h"
#include "scan/source.h"

namespace edp {

// What is wrong. The first four are found in a file, the rest in a sidecar
// index checked against its file (sidecar.h).
enum class problem_kind : std::uint8_t {
    // Bytes in no message: before the first, between two, after the last.
    // `offset` and `length` say where; `holds` and `detail` what they are.
    gap,
    // A "GRIB" of edition 1 or 2, in a gap, whose stated length runs past
    // the end of the file: `offset`, `length` (as stated), `present` (the
    // bytes from `offset` to the end of the file).
    truncated,
    // A "GRIB" of edition 1 or 2, in a gap, whose stated length ends inside
    // the file on something other than "7777": `offset`, `length` (as
    // stated).
    no_end,
    // A message whose sections do not chain from its start to its end
    // section: `message` is its start, `length` its length, `offset` where
    // the walk over its sections stopped, `detail` why.
    sections,
    // An index line that cannot be read as one of its format: `line`.
    index_line,
    // An index line whose offset is not the start of a message: `line`,
    // `offset` (as the line states it).
    index_offset,
    // An index line whose length differs from its message's: `line`,
    // `offset`, `length` (the message's), `stated` (the line's).
    index_length,
    // Index lines whose sub-numbers N.M do not match the fields of message
    // N: `line`, `offset`, `message` (N), `stated` (M, or 0 for a line
    // without one), `length` (the fields the message holds).
    index_fields,
    // A message that no index line covers: `offset`, `length` (its own).
    index_missing,
    // An index line whose offset lies at or past the end of the file:
    // `line`, `offset`, `present` (the file's size).
    index_past_end,
};

// The kind's name as the tool and the Python module print it: "gap",
// "truncated", "no_end", "sections", "index_line", "index_offset",
// "index_length", "index_fields", "index_missing", "index_past_end".
const char* problem_kind_name(problem_kind kind) noexcept;

// What a gap holds, as bits of check_problem::holds.
enum gap_holds : std::uint32_t {
    holds_junk = 1u << 0,         // bytes that are none of the below
    holds_zeros = 1u << 1,        // zero bytes (padding)
    holds_wmo_heading = 1u << 2,  // WMO bulletin headings and their framing
    holds_bufr = 1u << 3,         // whole BUFR messages
    holds_truncated = 1u << 4,    // a truncated message (problem_kind::truncated)
    holds_no_end = 1u << 5,       // a message without its end (problem_kind::no_end)
    holds_bad_length = 1u << 6,   // a "GRIB" stating a length too short for any message
};

// The names of the bits of `holds`, in the order of the bits: "junk",
// "zeros", "wmo_heading", "bufr", "truncated", "no_end", "bad_length".
const char* gap_holds_name(std::uint32_t bit) noexcept;

// One problem. Fields a kind does not use hold their defaults.
struct check_problem {
    problem_kind kind = problem_kind::gap;
    std::int64_t offset = 0;    // from the start of the file
    std::uint64_t length = 0;   // see problem_kind
    std::int64_t present = -1;  // truncated: bytes present; index_past_end: the file's size
    std::int64_t message = -1;  // sections: the message's start; index_fields: N
    std::uint64_t stated = 0;   // index_length, index_fields: what the line states
    std::int64_t line = 0;      // index problems: the line, from 1; 0 otherwise
    std::uint32_t holds = 0;    // gap: gap_holds bits
    // A gap that holds only WMO bulletin headings with their framing and
    // BUFR messages: bytes a bulletin file holds by right. Reported so that
    // every byte is accounted for, but not counted as a problem
    // (check_summary::problems leaves it out).
    bool benign = false;
    // What it is in a few English words, without the figures above that
    // say where: "a truncated message at 123456", "section out of order".
    std::string detail;
};

// Where problems go as they are found, in order of offset. `take` returns
// true to go on, false to stop the check (the summary then says stopped).
// Called on the thread that runs the check.
struct problem_sink {
    bool (*take)(void* context, const check_problem& problem) noexcept = nullptr;
    void* context = nullptr;
};

// A sink that appends every problem to `into`, which must outlive the check.
problem_sink collect_into(std::vector<check_problem>& into) noexcept;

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
    void* context = nullptr;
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
//  - walks each message's sections (read_fields in fields.h, and for
//    edition 1 the lengths of the grid, bitmap and binary data sections),
//    with one read of the message's first 4 KiB for an ordinary message
//    (head_reads.h) and a few more for each section past it; a problem of
//    the chain is reported as `sections`;
//  - reads each gap's bytes again and names what it holds: every "GRIB" of
//    edition 1 or 2 in it is a failed candidate, reported as `truncated` or
//    `no_end` (one that lies inside the stated span of a failed candidate
//    before it in the gap is taken as part of that one, and not reported);
//    whole BUFR messages ("BUFR", the length in octets 5-7, "7777" at their
//    end); WMO bulletin headings ("TTAAii CCCC YYGGgg[ BBB]" ending a
//    line) with their start- and end-of-bulletin framing; zeros; junk.
//    The gap's `detail` names the likeliest reason: "a truncated message at
//    N" when a failed candidate explains it alone, "a WMO bulletin
//    heading", "a BUFR message at N", "zeros", "junk", or several joined by
//    ", ".
// A gap comes before the failed candidates inside it, and both before the
// `sections` problem of the message after it.
//
// Memory: message_scan's, a 4 KiB block, the fields of one message at a
// time, 64 KiB while a gap is read, and the failed candidates of a gap
// until they are reported (a gap of more than 4096 is read twice rather
// than held). Nothing throws. A sink that says
// stop ends the check at once.
check_summary check_file(source scan_from, source& reads, problem_sink sink,
                         std::int64_t size = unknown_size, const check_hooks& hooks = {}) noexcept;

// The same over one source, for callers that hold one: the scan reads it
// through a positioned-read adapter (a memory source is scanned in place).
check_summary check_file(source& from, problem_sink sink, const check_hooks& hooks = {}) noexcept;

// One line of text for a problem, without the file's name or a newline:
//   gap offset=0 length=4: junk
//   truncated offset=400 length=1000 present=180: a message cut short by
//     the end of the file
//   sections offset=436 message=400 length=191: section out of order
//   index_offset line=3 offset=1234: no message starts there
// and for a benign gap " (no problem)" after its detail.
std::string problem_text(const check_problem& problem);

}  // namespace edp

#endif
