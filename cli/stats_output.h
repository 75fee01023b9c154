// The lines of --stats: for each field, the count of its values and of its
// missing points, their minimum, maximum and mean.
#ifndef EDPROBE_CLI_STATS_OUTPUT_H
#define EDPROBE_CLI_STATS_OUTPUT_H

#include <cstddef>
#include <string>

#include "fields_output.h"

namespace edp::cli {

// What the values of one field add up to.
struct field_stats {
    std::size_t values = 0;   // the field's points
    std::size_t missing = 0;  // of them, those without a value (NaN)
    double minimum = 0;       // over the values present; meaningless when none is
    double maximum = 0;
    double mean = 0;
};

// The figures of `values[0 .. count - 1]`, missing points as NaN. The mean
// is summed in blocks whose sums are added with a compensation, so a field
// of millions of values loses no more than a few additions would.
field_stats stats_of(const double* values, std::size_t count) noexcept;

// "FILE: 2 message=1 field=1 start=21 length=191 values=12 missing=0
// min=271.5 max=290.25 mean=280.8125", or " problem: WHY" in place of the
// figures; the numbers as the shortest decimal that reads back the same
// double; min, max and mean "-" when every point is missing.
std::string stats_text(const field_origin& at, bool null_after_name, std::int32_t field_number,
                       const field_stats* s, const char* problem = nullptr);
// The same as a JSON line: {"file":...,"message":1,"field":1,"start":21,
// "length":191,"edition":2,"values":12,"missing":0,"min":271.5,
// "max":290.25,"mean":280.8125}, min, max and mean null when every point
// is missing; with a problem, the figures null and "problem".
std::string stats_json(const field_origin& at, std::int32_t field_number, const field_stats* s,
                       const char* problem = nullptr);

}  // namespace edp::cli

#endif
