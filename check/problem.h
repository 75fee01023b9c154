// The problems a check finds, in a file (check.h) or in a sidecar index
// against its file (sidecar.h), and the one text of each.
#ifndef EDPROBE_CHECK_PROBLEM_H
#define EDPROBE_CHECK_PROBLEM_H

#include <cstdint>
#include <string>
#include <vector>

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
