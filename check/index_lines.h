// The lines of a sidecar index read one by one, in either of its forms
// (sidecar.h): where each says its message lies, and what it says the
// message holds, held against the message's fields.
#ifndef EDPROBE_CHECK_INDEX_LINES_H
#define EDPROBE_CHECK_INDEX_LINES_H

#include <cstdint>
#include <string>
#include <vector>

#include "fields/fields.h"

namespace edp {

// The keys a line states that can be held against a message without name
// tables (the parameter's and the surface's names are not).
enum class index_key : std::uint8_t {
    d,         // noaa: "d=YYYYMMDDHH" (or "d=YYMMDDHH"), the reference time
    date,      // ecmwf: "date", YYYYMMDD
    time,      // ecmwf: "time", HHMM
    step,      // ecmwf: "step", the end of the field's interval in hours ("72", or "66-72")
    levelist,  // ecmwf: "levelist", the level of the first fixed surface
};

// The name of a key as the line writes it: "d", "date", "time", "step",
// "levelist".
const char* index_key_name(index_key key) noexcept;

// One key as a line states it: the text of its value (a JSON string's
// contents, or a number as written).
struct stated_key {
    index_key key = index_key::d;
    std::string value;
};

// One line of the index, as read.
struct index_entry {
    std::int64_t line = 0;
    std::int64_t offset = 0;
    std::int64_t n = -1;       // noaa: the message number N
    std::int64_t m = 0;        // noaa: the sub-number M, 0 for none
    std::int64_t length = -1;  // ecmwf: "_length", -1 for none
    std::vector<stated_key> keys;
};

// A noaa line, "N[.M]:OFFSET:..." (from `p` to `end`, without its line
// end or the blanks around it): N, M and OFFSET into `e`, and a third
// field "d=..." as its key d. False when the line is not of the form.
bool parse_noaa_line(const char* p, const char* end, index_entry& e);

// An ecmwf line: the top-level object's "_offset" and "_length" (whole
// numbers, not negative; -1 for a key the object does not hold) and, of
// "date", "time", "step" and "levelist", those whose value is a string or
// a number. False when the line is not one object.
bool parse_ecmwf_line(const char* p, const char* end, index_entry& e);

// What of one field the keys of a line are held against, in the units an
// index writes them.
struct field_facts {
    std::int64_t date = -1;  // dataDate, YYYYMMDD; -1 when absent
    std::int64_t time = -1;  // dataTime, HHMM; -1 when absent
    // The step in whole hours (fields/step.h), when known and whole.
    bool step_known = false;
    std::int64_t step_start = 0, step_end = 0;
    // The level of the first fixed surface in the index's unit (hPa for an
    // isobaric surface, PVU for a potential vorticity one, else the value's
    // own unit), when the field holds it and it is a whole number.
    bool level_known = false;
    std::int64_t level = 0;
};

field_facts facts_of(const field& f, std::int32_t edition) noexcept;

// Whether the message whose fields are `fields` (at least one) contradicts
// `stated`: false when it holds the value (the date and time of its first
// field; the step and level of any of its fields), and when the stated
// value or the message's cannot be read as the key's. When true,
// `message_value` is the message's (of its first field) written as the
// line writes the key.
bool contradicts(const stated_key& stated, const std::vector<field_facts>& fields,
                 std::string& message_value);

}  // namespace edp

#endif
