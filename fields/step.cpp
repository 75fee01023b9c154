#include "fields/step.h"

#include <string>

namespace edp {

namespace {

using k = field_key;

constexpr std::int64_t minute = 60;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

// Seconds in one unit of GRIB2's code table 4.4, 0 when the unit has no
// fixed length or is not defined.
std::int64_t grib2_unit_seconds(std::int64_t code) noexcept {
    switch (code) {
        case 0: return minute;
        case 1: return hour;
        case 2: return day;
        case 3: return 30 * day;  // a month, as the decoders count it
        case 10: return 3 * hour;
        case 11: return 6 * hour;
        case 12: return 12 * hour;
        case 13: return 1;
        default: return 0;
    }
}

// Seconds in one unit of GRIB1's table 4, which numbers the second 254.
std::int64_t grib1_unit_seconds(std::int64_t code) noexcept {
    if (code == 254) return 1;
    if (code == 13) return 0;  // reserved in edition 1, a second in edition 2
    return grib2_unit_seconds(code);
}

// GRIB2's code table 4.10, as the decoders name its figures.
const char* statistic_name(std::int64_t code) noexcept {
    static const char* const names[] = {"avg", "accum", "max",   "min",     "diff", "rms", "sd",
                                        "cov", "sdiff", "ratio", "stdanom", "sum"};
    return code >= 0 && code < static_cast<std::int64_t>(sizeof names / sizeof names[0])
               ? names[code]
               : nullptr;
}

step_unit natural_unit(std::int64_t unit_seconds) noexcept {
    return unit_seconds == minute ? step_unit::minute
           : unit_seconds == 1    ? step_unit::second
                                  : step_unit::hour;
}

// The step from its start and end in seconds, in the unit the header
// describes; `own` is the unit of the forecast time, in seconds.
field_step in_units(std::int64_t start, std::int64_t end, std::int64_t own,
                    const char* type) noexcept {
    field_step step;
    step.known = true;
    step.type = type;
    const step_unit order[] = {step_unit::hour, natural_unit(own), step_unit::minute,
                               step_unit::second};
    for (step_unit u : order) {
        const std::int64_t s = step_unit_seconds(u);
        if (start % s == 0 && end % s == 0) {
            step.unit = u;
            step.start = start / s;
            step.end = end / s;
            return step;
        }
    }
    return step;  // not reached: every whole number of seconds is whole in seconds
}

field_step grib2_step(const field& f) noexcept {
    if (!f.has(k::forecastTime) || !f.has(k::indicatorOfUnitOfTimeRange)) return {};
    const std::int64_t unit = grib2_unit_seconds(f.get(k::indicatorOfUnitOfTimeRange));
    if (unit == 0) return {};
    // A forecast time of 4 octets in a unit of at most 30 days fits an
    // int64 in seconds with room for the length added below.
    const std::int64_t start = f.get(k::forecastTime) * unit;
    if (!f.has(k::lengthOfTimeRange)) return in_units(start, start, unit, "instant");
    // The interval is the outermost (first) time range's, as the decoders
    // take it; the fixed keys hold the last range's, and so does the type.
    std::int64_t length = f.get(k::lengthOfTimeRange);
    std::int64_t length_unit =
        f.has(k::indicatorOfUnitForTimeRange)
            ? grib2_unit_seconds(f.get(k::indicatorOfUnitForTimeRange))
            : 0;
    const key_set* lengths_in = nullptr;
    const key_set* units_in = nullptr;
    const key_entry* lengths = find_key(f, "lengthOfTimeRange", &lengths_in);
    const key_entry* units = find_key(f, "indicatorOfUnitForTimeRange", &units_in);
    if (lengths != nullptr && units != nullptr && lengths->count > 1 && units->count > 1) {
        const key_datum& l = lengths_in->data[lengths->first];
        const key_datum& u = units_in->data[units->first];
        length = l.integer;
        length_unit = l.missing || u.missing ? 0 : grib2_unit_seconds(u.integer);
    }
    if (length_unit == 0) return {};
    const char* type = f.has(k::typeOfStatisticalProcessing)
                           ? statistic_name(f.get(k::typeOfStatisticalProcessing))
                           : "instant";
    return in_units(start, start + length * length_unit, unit, type);
}

field_step grib1_step(const field& f) noexcept {
    if (!f.has(k::timeRangeIndicator) || !f.has(k::P1) || !f.has(k::P2) ||
        !f.has(k::unitOfTimeRange))
        return {};
    const std::int64_t unit = grib1_unit_seconds(f.get(k::unitOfTimeRange));
    if (unit == 0) return {};
    const std::int64_t p1 = f.get(k::P1) * unit;
    const std::int64_t p2 = f.get(k::P2) * unit;
    switch (f.get(k::timeRangeIndicator)) {
        case 0:
        case 1: return in_units(p1, p1, unit, "instant");
        case 10: {
            const std::int64_t p = (f.get(k::P1) * 256 + f.get(k::P2)) * unit;
            return in_units(p, p, unit, "instant");
        }
        case 2: return in_units(p1, p2, unit, f.get(k::centre, -1) == 98 ? "max" : "accum");
        case 3: return in_units(p1, p2, unit, "avg");
        case 4: return in_units(p1, p2, unit, "accum");
        case 5: return in_units(p1, p2, unit, "diff");
        case 118: return in_units(p1, p2, unit, "max");
        case 119: return in_units(p1, p2, unit, "min");
        case 113: return in_units(p1, p1, unit, "avgfc");
        case 123: return in_units(p1, p1, unit, "avgua");
        case 124: return in_units(p1, p1, unit, "avgia");
        default: return {};
    }
}

}  // namespace

field_step step_of(const field& f, std::int32_t edition) noexcept {
    return edition == 1 ? grib1_step(f) : edition == 2 ? grib2_step(f) : field_step{};
}

std::string step_range(const field_step& step) {
    if (!step.known) return {};
    if (step.start == step.end) return std::to_string(step.end);
    return std::to_string(step.start) + "-" + std::to_string(step.end);
}

const char* step_unit_symbol(step_unit unit) noexcept {
    switch (unit) {
        case step_unit::minute: return "min";
        case step_unit::second: return "s";
        case step_unit::hour: break;
    }
    return "h";
}

std::int64_t step_unit_seconds(step_unit unit) noexcept {
    switch (unit) {
        case step_unit::minute: return minute;
        case step_unit::second: return 1;
        case step_unit::hour: break;
    }
    return hour;
}

}  // namespace edp
