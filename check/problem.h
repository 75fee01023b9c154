// The problems a check finds, in a file (check.h) or in a sidecar index
// against its file (sidecar.h); the one table of their kinds and figures,
// from which the text, the tool's JSON and the Python module's records are
// all made; and the one text of a problem.
#ifndef EDPROBE_CHECK_PROBLEM_H
#define EDPROBE_CHECK_PROBLEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace edp {

// What is wrong. The first four and `data` are found in a file, the rest
// in a sidecar index checked against its file (sidecar.h). The figures each kind sets,
// in the order its text gives them, are its row of problem_kinds(); the
// members of check_problem say what each figure means.
enum class problem_kind : std::uint8_t {
    // Bytes in no message: before the first, between two, after the last.
    gap,
    // A "GRIB" of edition 1 or 2, in a gap, whose stated length runs past
    // the end of the file.
    truncated,
    // A "GRIB" of edition 1 or 2, in a gap, whose stated length ends inside
    // the file on something other than "7777".
    no_end,
    // A message whose sections do not chain from its start to its end
    // section; `offset` is where the walk over its sections stopped.
    sections,
    // An index line that cannot be read as one of its format; its
    // `offset` is where the line starts in the index (it states none that
    // can be read).
    index_line,
    // An index line whose offset is not the start of a message.
    index_offset,
    // An index line whose length differs from its message's.
    index_length,
    // Index lines whose sub-numbers N.M do not match the fields of message N.
    index_fields,
    // A message that no index line covers.
    index_missing,
    // An index line whose offset lies at or past the end of the file.
    index_past_end,
    // An index line that points at a message but states a key (its date,
    // its step...) that the message does not hold: an index left from
    // another run whose messages happen to lie at the same offsets.
    index_keys,
    // A field whose sections cannot hold its values, found without
    // decoding (data_sections.h): a numberOfDataPoints other than its
    // grid's, a bitmap too short for its points or marking another count
    // than numberOfValues, a data section too short for its values;
    // `offset` is where the section at fault starts. Or, asked for with the
    // decoding of values (--check --decode), a field whose values cannot be
    // decoded: a packing not decoded, data that contradict their sections;
    // `offset` is where its data section starts. `message` is where its
    // message starts, `field` its number.
    data,
};

// What a gap holds, as bits of check_problem::holds.
enum gap_holds : std::uint32_t {
    holds_junk = 1u << 0,         // bytes that are none of the below
    holds_zeros = 1u << 1,        // zero bytes (padding)
    holds_wmo_heading = 1u << 2,  // WMO bulletin headings and their framing
    holds_bufr = 1u << 3,         // whole BUFR messages
    holds_truncated = 1u << 4,    // a truncated message (problem_kind::truncated)
    holds_no_end = 1u << 5,       // a message without its end (problem_kind::no_end)
    holds_bad_length = 1u << 6,   // a "GRIB" stating a length too short for any message
    // A line "****0000257587****" before a WMO heading whose count is the
    // octets of the heading and the message after it (the framing of some
    // feeds' files).
    holds_count_frame = 1u << 7,
    // Zeros after an edition 1 message, fewer than 120, that end its
    // stretch on a multiple of 120 octets from its start (files written in
    // units of 120 octets).
    holds_padding = 1u << 8,
};

// The names of the bits of `holds`, in the order of the bits: "junk",
// "zeros", "wmo_heading", "bufr", "truncated", "no_end", "bad_length",
// "count_frame", "padding".
const char* gap_holds_name(std::uint32_t bit) noexcept;
// The names of the bits set in `bits`, in the order of the bits.
std::vector<const char*> gap_holds_names(std::uint32_t bits);

// One problem. Each member but kind, benign and detail is one figure, of
// one meaning whatever the kind; a kind sets the figures of its row of
// problem_kinds(), and the others keep their defaults.
struct check_problem {
    problem_kind kind = problem_kind::gap;
    std::int64_t offset = 0;          // where, from the start of the file
    std::uint64_t length = 0;         // octets of the gap or message at `offset` (`message`
                                      // for sections), as the message states them or as found
    std::int64_t present = -1;        // truncated: the octets from `offset` to the end of the file
    std::int64_t message = -1;        // sections: where the message starts
    std::uint64_t stated = 0;         // index_length: the length the line states
    std::int64_t line = 0;            // index problems: the line, from 1
    std::uint32_t holds = 0;          // gap: what it holds, gap_holds bits
    std::uint64_t fields = 0;         // index_fields: the fields message N holds
    std::int64_t size = -1;           // index_past_end: the file's size
    std::int64_t message_number = 0;  // index_fields: N, the message the line names
    std::uint64_t sub_number = 0;     // index_fields: M, the field it names; 0 for a line without
    std::string key;                  // index_keys: the key the line states ("d", "date", "step")
    std::string index_value;          // index_keys: its value as the line states it
    std::string message_value;        // index_keys: the message's, written as the line writes it
    std::int64_t field = 0;           // data: the field's number in its message, from 1
    // A gap that holds only WMO bulletin headings with their framing, BUFR
    // messages, count frames and padding (holds_count_frame, holds_padding):
    // bytes a bulletin file, or a file written in units, holds by right.
    // Reported so that every byte is accounted for, but not counted as a
    // problem (check_summary::problems leaves it out).
    bool benign = false;
    // What it is in a few English words, without the figures above that
    // say where: "a truncated message at 123456", "section out of order".
    std::string detail;
};

// The figures, one per member of check_problem that a kind may set.
enum class figure : std::uint8_t {
    offset,
    length,
    present,
    message,
    stated,
    line,
    holds,
    fields,
    size,
    message_number,
    sub_number,
    key,
    index_value,
    message_value,
    field,
};

// What a figure's value is.
enum class figure_form : std::uint8_t {
    number,  // an integer: NAME=123 in text, 123 in JSON, int in Python
    names,   // gap_holds bits: ["junk","zeros"] in JSON, a tuple of str in Python; the text
             // gives them in its detail instead
    text,    // a word (a key's name): NAME=word in text, "word" in JSON, str in Python
};

// One figure's value in one problem. `absent` for a figure its kind sets
// only at times (sub_number 0: the line has none): the text leaves it out,
// JSON writes null, Python None.
struct figure_value {
    bool absent = false;
    bool is_signed = false;             // number: which of the two holds it
    std::int64_t signed_number = 0;     // number, is_signed
    std::uint64_t unsigned_number = 0;  // number, !is_signed
    std::uint32_t names = 0;            // names: the gap_holds bits
    const std::string* text = nullptr;  // text: points into the problem
};

// A figure: its one name in the text (NAME=VALUE), in the tool's JSON
// ("NAME": VALUE) and in Python (Problem.NAME), and its value in a problem.
// Two figures may share a name where their kinds never meet ("message" is
// the start of a message in sections and the number N in index_fields;
// "stated" a line's length in index_length and its sub-number M in
// index_fields), so that no kind's name changes with what the table holds.
struct figure_definition {
    figure id;
    const char* name;
    figure_form form;
    figure_value (*of)(const check_problem& problem) noexcept;
};

// The figures of a kind, in the order the text and the JSON give them.
struct figure_list {
    static constexpr std::size_t capacity = 8;
    figure at[capacity] = {};
    std::size_t count = 0;
    const figure* begin() const noexcept { return at; }
    const figure* end() const noexcept { return at + count; }
};

// One kind: its name as the tool and the Python module print it, whether
// it is found in a sidecar index (the JSON and the Python record then name
// the index), whether it may be benign (the JSON then says "problem": true
// or false), and its figures.
struct problem_kind_definition {
    problem_kind kind;
    const char* name;
    bool of_index;
    bool may_be_benign;
    figure_list figures;
};

// A table: a pointer and a count, to iterate.
template <typename T>
struct table_of {
    const T* first;
    std::size_t count;
    const T* begin() const noexcept { return first; }
    const T* end() const noexcept { return first + count; }
};

// Every kind, in the order of problem_kind: a new kind is one row here (in
// problem.cpp) and its detection.
table_of<problem_kind_definition> problem_kinds() noexcept;
// Every figure, in the order of figure.
table_of<figure_definition> figures() noexcept;

const problem_kind_definition& definition_of(problem_kind kind) noexcept;
const figure_definition& definition_of(figure id) noexcept;

// The kind's name: "gap", "truncated", "no_end", "sections", "index_line",
// "index_offset", "index_length", "index_fields", "index_missing",
// "index_past_end", "index_keys", "data".
const char* problem_kind_name(problem_kind kind) noexcept;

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
// its kind, then NAME=VALUE for each figure of its row that it sets (but
// `holds`, which the detail says in words), then ": " and the detail:
//   gap offset=0 length=4: junk
//   truncated offset=400 length=1000 present=180: a message cut short by
//     the end of the file
//   sections offset=436 message=400 length=191: section out of order
//   index_offset line=3 offset=1234: no message starts there
//   index_keys line=1 offset=0 key=d index_value=2024010100
//     message_value=2011100800: the message is of another date
// and for a benign gap " (no problem)" after its detail.
std::string problem_text(const check_problem& problem);

}  // namespace edp

#endif
