// The step of a field from its keys: the end of a statistical interval,
// edition 1's time range indicators, and the unit a step is given in.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "fields/step.h"

namespace {

using edp::field;
using edp::field_key;
using k = edp::field_key;

// Builds a field holding just the listed keys, set in list order. A key left out stays unset,
// which is how the table expresses a missing forecast time or statistic; that differs from a key
// present with value 0.
field with(std::initializer_list<std::pair<field_key, std::int64_t>> keys) {
    field f;
    for (const auto& [key, value] : keys) f.set(key, value);
    return f;
}

// One row of the table: the keys go through `step_of` with the edition, and the other members are
// what the resulting step must give.
struct step_case {
    const char* name;
    // Passed beside the keys because it changes their meaning: unit 13 is seconds in the edition 2
    // rows but gives an unknown step in edition 1, where 254 is seconds.
    std::int32_t edition;
    field keys;
    const char* range;  // "" for an unknown step
    // Compared only when the step is known, so the "" in rows with an empty range is a filler.
    const char* unit;
    const char* type;   // nullptr for none
};

// Start and end must come out in one common unit. For 6 hours plus a 30 minute interval, the start
// becomes 360 minutes and the end 360 + 30 = 390, hence "360-390" in "min". Minutes turn into
// hours only when they divide evenly: 7200 / 60 gives "120" in "h", while 90 stays "90" in "min".
TEST(Step, FromTheKeysOfEitherEdition) {
    const step_case cases[] = {
        {"instant in hours", 2, with({{k::indicatorOfUnitOfTimeRange, 1}, {k::forecastTime, 6}}),
         "6", "h", "instant"},
        // The GFS total precipitation "66-72": the field of step 72.
        {"accumulation", 2,
         with({{k::indicatorOfUnitOfTimeRange, 1}, {k::forecastTime, 66},
               {k::indicatorOfUnitForTimeRange, 1}, {k::lengthOfTimeRange, 6},
               {k::typeOfStatisticalProcessing, 1}}),
         "66-72", "h", "accum"},
        {"statistic missing", 2,
         with({{k::indicatorOfUnitOfTimeRange, 1}, {k::forecastTime, 0},
               {k::indicatorOfUnitForTimeRange, 1}, {k::lengthOfTimeRange, 3}}),
         "0-3", "h", "instant"},
        {"statistic unnamed", 2,
         with({{k::indicatorOfUnitOfTimeRange, 1}, {k::forecastTime, 0},
               {k::indicatorOfUnitForTimeRange, 1}, {k::lengthOfTimeRange, 3},
               {k::typeOfStatisticalProcessing, 192}}),
         "0-3", "h", nullptr},
        {"minutes that make hours", 2,
         with({{k::indicatorOfUnitOfTimeRange, 0}, {k::forecastTime, 7200}}), "120", "h", "instant"},
        {"minutes", 2, with({{k::indicatorOfUnitOfTimeRange, 0}, {k::forecastTime, 90}}), "90",
         "min", "instant"},
        {"seconds stay seconds", 2, with({{k::indicatorOfUnitOfTimeRange, 13}, {k::forecastTime, 120}}),
         "120", "s", "instant"},
        {"hours and minutes", 2,
         with({{k::indicatorOfUnitOfTimeRange, 1}, {k::forecastTime, 6},
               {k::indicatorOfUnitForTimeRange, 0}, {k::lengthOfTimeRange, 30},
               {k::typeOfStatisticalProcessing, 0}}),
         "360-390", "min", "avg"},
        {"a month is 30 days", 2, with({{k::indicatorOfUnitOfTimeRange, 3}, {k::forecastTime, 1}}),
         "720", "h", "instant"},
        {"a year has no fixed length", 2,
         with({{k::indicatorOfUnitOfTimeRange, 4}, {k::forecastTime, 1}}), "", "", nullptr},
        {"no forecast time", 2, with({{k::indicatorOfUnitOfTimeRange, 1}}), "", "", nullptr},
        {"negative forecast time", 2, with({{k::indicatorOfUnitOfTimeRange, 1}, {k::forecastTime, -6}}),
         "-6", "h", "instant"},
        {"grib1 forecast", 1,
         with({{k::unitOfTimeRange, 1}, {k::P1, 6}, {k::P2, 0}, {k::timeRangeIndicator, 0}}), "6",
         "h", "instant"},
        {"grib1 accumulation", 1,
         with({{k::unitOfTimeRange, 1}, {k::P1, 0}, {k::P2, 12}, {k::timeRangeIndicator, 4}}),
         "0-12", "h", "accum"},
        // Indicator 10: octets 19-20 are one number, 6 * 256 + 12.
        {"grib1 16-bit P1", 1,
         with({{k::unitOfTimeRange, 1}, {k::P1, 6}, {k::P2, 12}, {k::timeRangeIndicator, 10}}),
         "1548", "h", "instant"},
        {"grib1 range of ECMWF", 1,
         with({{k::centre, 98}, {k::unitOfTimeRange, 1}, {k::P1, 6}, {k::P2, 12},
               {k::timeRangeIndicator, 2}}),
         "6-12", "h", "max"},
        {"grib1 range elsewhere", 1,
         with({{k::centre, 54}, {k::unitOfTimeRange, 1}, {k::P1, 6}, {k::P2, 12},
               {k::timeRangeIndicator, 2}}),
         "6-12", "h", "accum"},
        {"grib1 seconds", 1,
         with({{k::unitOfTimeRange, 254}, {k::P1, 30}, {k::P2, 0}, {k::timeRangeIndicator, 0}}),
         "30", "s", "instant"},
        {"grib1 indicator unknown", 1,
         with({{k::unitOfTimeRange, 1}, {k::P1, 6}, {k::P2, 12}, {k::timeRangeIndicator, 200}}), "",
         "", nullptr},
        {"grib1 unit reserved", 1,
         with({{k::unitOfTimeRange, 13}, {k::P1, 6}, {k::P2, 12}, {k::timeRangeIndicator, 0}}), "",
         "", nullptr},
    };
    // The checks below are non-fatal, so one failing row doesn't hide the rows after it; the trace
    // puts the row's name into each failure message.
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        const edp::field_step step = edp::step_of(c.keys, c.edition);
        EXPECT_EQ(edp::step_range(step), c.range);
        // Ties the flag to the text: an empty range is accepted only with `known` false, and a
        // printed range only with `known` true.
        EXPECT_EQ(step.known, *c.range != '\0');
        if (step.known) {
            EXPECT_STREQ(edp::step_unit_symbol(step.unit), c.unit);
        }
        // Checked for unknown steps too, which must have no type. The reverse doesn't hold:
        // statistic 192 has a known range, "0-3", and still no type. A null expectation is
        // compared as a pointer, the others by their characters.
        if (c.type == nullptr)
            EXPECT_EQ(step.type, nullptr);
        else
            EXPECT_STREQ(step.type, c.type);
    }
}

}  // namespace
