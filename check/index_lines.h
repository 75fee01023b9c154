// The lines of a sidecar index read one by one, in either of its forms
// (sidecar.h): where each says its message lies.
#ifndef EDPROBE_CHECK_INDEX_LINES_H
#define EDPROBE_CHECK_INDEX_LINES_H

#include <cstdint>

namespace edp {

// One line of the index, as read.
struct index_entry {
    std::int64_t line = 0;
    std::int64_t offset = 0;
    std::int64_t n = -1;       // noaa: the message number N
    std::int64_t m = 0;        // noaa: the sub-number M, 0 for none
    std::int64_t length = -1;  // ecmwf: "_length", -1 for none
};

// A noaa line, "N[.M]:OFFSET:..." (from `p` to `end`, without its line
// end or the blanks around it): N, M and OFFSET into `e`. False when the
// line is not of the form.
bool parse_noaa_line(const char* p, const char* end, index_entry& e);

// An ecmwf line: the top-level object's "_offset" and "_length" (whole
// numbers, not negative; -1 for a key the object does not hold). False
// when the line is not one object.
bool parse_ecmwf_line(const char* p, const char* end, std::int64_t& offset, std::int64_t& length);

}  // namespace edp

#endif
