// The step of a field: where in time its values lie after the reference
// time, as the interval a statistical field covers or the instant of any
// other. Computed once here from the keys, for the text, the JSON, Python
// and every later consumer.
#ifndef EDPROBE_FIELDS_STEP_H
#define EDPROBE_FIELDS_STEP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "fields/fields.h"

namespace edp {

// The units a step is given in, numbered as GRIB2's code table 4.4 numbers
// them (the decoders' `stepUnits`).
enum class step_unit : std::uint8_t { minute = 0, hour = 1, second = 13 };

struct field_step {
    // False when the keys do not say where the field lies in time: a unit
    // of time that is missing or has no fixed length (a year), an edition 1
    // time range indicator whose meaning is not known here, a missing
    // forecast time. The other members then hold their defaults.
    bool known = false;
    // The start and the end of the interval, in `unit`; equal for an
    // instant. The end is the step users count by: a 66-72 h accumulation
    // is the field of step 72.
    std::int64_t start = 0;
    std::int64_t end = 0;
    step_unit unit = step_unit::hour;
    // What the values are over the interval, by the names the decoders
    // give (`stepType`): "instant", "accum", "avg", "max", "min", "diff",
    // "rms", "sd", "cov", "sdiff", "ratio", "stdanom", "sum", and for
    // edition 1 also "avgfc", "avgua", "avgia". nullptr when the code
    // figure has no such name (the step itself may still be known).
    const char* type = nullptr;
};

// The names of the step's keys, as the decoders name them and as every
// listing shows them after the field's keys: the range ("66-72"), its
// start and end, their unit (code table 4.4) and the type.
inline constexpr const char* step_key_names[] = {"stepRange", "startStep", "endStep",
                                                 "stepUnits", "stepType"};
inline constexpr std::size_t step_key_count = sizeof step_key_names / sizeof step_key_names[0];

// The step of field `f` of a message of `edition` (1 or 2).
//
// Edition 2: the start is forecastTime in indicatorOfUnitOfTimeRange; a
// field of a template with a time interval ends lengthOfTimeRange (in
// indicatorOfUnitForTimeRange) later, of the outermost (first) time range
// where it has several, and its type follows typeOfStatisticalProcessing
// (of the last range, as the fixed key holds it; missing: "instant"); any
// other field is an instant. Edition 1 follows timeRangeIndicator: 0, 1 an instant at P1;
// 10 an instant at P1 read as one 16-bit number over octets 19-20; 2, 3,
// 4, 5, 118, 119 the interval from P1 to P2 (2 is "accum", and "max" for
// the centre 98, whose convention the decoders follow); 113, 123, 124 a series that
// starts at P1 (an instant at P1 here, as the decoders place it). Any
// other indicator gives an unknown step.
//
// Units: a month counts as 30 days, as the decoders count it; years,
// decades, normals and centuries make the step unknown. The step is given
// in hours when its start and end are both whole hours, else in the
// forecast time's own unit (minutes or seconds) when both are whole in
// it, else in minutes, else in seconds. Nothing throws.
field_step step_of(const field& f, std::int32_t edition) noexcept;

// "66-72" for an interval, "6" for an instant (start and end equal), as
// the decoders write stepRange; "" when the step is unknown.
std::string step_range(const field_step& step);

// The unit's symbol: "h", "min", "s".
const char* step_unit_symbol(step_unit unit) noexcept;

// The number of seconds in one `unit`.
std::int64_t step_unit_seconds(step_unit unit) noexcept;

}  // namespace edp

#endif
