// The field reader: the keys of each field, read from the header sections
// of hand-built messages, over every form of source, and what it does with
// messages whose sections contradict each other.
#include "fields/fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "section_fixtures.h"
#include "sources.h"

namespace edp::test {
namespace {

using k = field_key;

// The message runs from start to the end of the buffer, so octets after it would count as part of
// it. start must not exceed b.size(), because the subtraction is unsigned and would wrap to a huge
// length.
message whole(const bytes& b, std::int32_t edition, std::int64_t start = 0) {
    return {edition, start, b.size() - static_cast<std::size_t>(start)};
}

// The result of read_fields is dropped here, so a caller that cares about failure checks problem
// in what comes back. Several callers pass a temporary and go on using the fields after it is
// gone, so a message_fields must not point into b.
message_fields fields_of(const bytes& b, std::int32_t edition, std::int64_t start = 0) {
    source from = source::memory(b.data(), b.size());
    message_fields out;
    read_fields(from, whole(b, edition, start), out);
    return out;
}

struct expected_key {
    field_key key;
    std::int64_t value;
};

// ASSERT_TRUE returns from this helper alone: at the first absent key the keys after it go
// unchecked, while the calling test runs on. The order of the list therefore matters when reading
// a failure.
void expect_keys(const field& f, std::initializer_list<expected_key> keys) {
    for (const expected_key& e : keys) {
        ASSERT_TRUE(f.has(e.key)) << name_of(e.key);
        EXPECT_EQ(f.get(e.key), e.value) << name_of(e.key);
    }
}

// The value is streamed into the failure text, so get is called on a key only when that key is
// unexpectedly there.
void expect_absent(const field& f, std::initializer_list<field_key> keys) {
    for (field_key key : keys) EXPECT_FALSE(f.has(key)) << name_of(key) << " = " << f.get(key);
}

// One complete field around the given section 4. Before it lie 16 octets of section 0, 21 of
// section 1 and 72 of section 3, so the product section starts at offset 109. Section 7 has 105
// octets: a header of 5 and 100 of data.
bytes ordinary2(bytes product) {
    return message2(
        {identification2(), grid2(1000), product, representation2(1000), bitmap2(), data2(100)});
}

TEST(FieldKeys, NamesAreUniqueAndEachEditionListsItsOwn) {
    // A set drops duplicates, so its size equals the number of keys only if no two keys share a
    // name.
    std::set<std::string> names;
    for (std::size_t i = 0; i < field_key_count; ++i) names.insert(field_key_names[i]);
    EXPECT_EQ(names.size(), field_key_count);
    // These counts are written out on purpose as plain numbers: a key added to or taken from an
    // edition's list has to be changed here too. An edition without keys gives an empty list.
    EXPECT_EQ(keys_of_edition(2).count, 31u);
    EXPECT_EQ(keys_of_edition(1).count, 18u);
    EXPECT_EQ(keys_of_edition(3).count, 0u);
    field_key found{};
    ASSERT_TRUE(field_key_named("typeOfFirstFixedSurface", found));
    EXPECT_EQ(found, k::typeOfFirstFixedSurface);
    // The lookup is case-sensitive: the same letters in lower case find nothing.
    EXPECT_FALSE(field_key_named("typeoffirstfixedsurface", found));

    const template_list read = product_templates_read();
    // is_sorted accepts equal neighbours and the set ignores order, so it takes both checks to
    // prove the list strictly ascending, with no number twice.
    const std::set<std::uint16_t> numbers(read.numbers, read.numbers + read.count);
    EXPECT_EQ(numbers.size(), read.count);
    EXPECT_TRUE(std::is_sorted(read.numbers, read.numbers + read.count));
    for (int must : {0, 1, 8, 11})
        EXPECT_EQ(numbers.count(static_cast<std::uint16_t>(must)), 1u) << must;
}

TEST(Grib2Fields, EveryKeyOfAnOrdinaryField) {
    // set_octets takes the octet counted from 1 at the start of the section, then the value and
    // its width in octets. Octet 19 with width 4 thus fills product[18] to product[21].
    bytes product = product2(0, 34, 0);
    set_octets(product, 10, 0, 1);    // temperature
    set_octets(product, 12, 2, 1);    // forecast
    set_octets(product, 18, 1, 1);    // hours
    set_octets(product, 19, 6, 4);    // +6 h
    set_octets(product, 23, 103, 1);  // height above ground
    set_octets(product, 24, 0, 1);
    set_octets(product, 25, 2, 4);    // 2 m
    set_octets(product, 29, 255, 1);  // no second surface
    set_octets(product, 30, 255, 1);
    set_octets(product, 31, 0xFFFFFFFF, 4);
    // The number of grid points (1038240) and the number of coded values (1038000) differ, so a
    // reader that took one key from the other's section would be caught.
    bytes b = message2({identification2(), grid2(1038240), product, representation2(1038000),
                        bitmap2(), data2(100)},
                       0);
    const message_fields got = fields_of(b, 2);
    ASSERT_EQ(got.problem, nullptr);
    ASSERT_EQ(got.fields.size(), 1u);
    const field& f = got.fields[0];
    EXPECT_EQ(f.number, 1);
    // Section 0 has 16 octets, section 1 has 21 and section 3 has 72, so section 4 starts at 109,
    // counted from the start of the source.
    EXPECT_EQ(f.product_offset, 16 + 21 + 72);
    expect_keys(f, {{k::discipline, 0},
                    {k::centre, 98},
                    {k::subCentre, 0},
                    {k::masterTablesVersion, 28},
                    {k::localTablesVersion, 0},
                    {k::significanceOfReferenceTime, 1},
                    {k::dataDate, 20240315},
                    {k::dataTime, 1230},
                    {k::productionStatusOfProcessedData, 0},
                    {k::typeOfProcessedData, 1},
                    {k::gridDefinitionTemplateNumber, 0},
                    {k::numberOfDataPoints, 1038240},
                    {k::productDefinitionTemplateNumber, 0},
                    {k::parameterCategory, 0},
                    {k::parameterNumber, 0},
                    {k::typeOfGeneratingProcess, 2},
                    {k::indicatorOfUnitOfTimeRange, 1},
                    {k::forecastTime, 6},
                    {k::typeOfFirstFixedSurface, 103},
                    {k::scaleFactorOfFirstFixedSurface, 0},
                    {k::scaledValueOfFirstFixedSurface, 2},
                    {k::dataRepresentationTemplateNumber, 0},
                    {k::numberOfValues, 1038000}});
    // The three keys of the second surface are in the section but hold all bits set, which counts
    // as absent. The ensemble and statistics keys have no place in template 0, and table2Version
    // and level belong to edition 1.
    expect_absent(
        f, {k::typeOfSecondFixedSurface, k::scaleFactorOfSecondFixedSurface,
            k::scaledValueOfSecondFixedSurface, k::perturbationNumber,
            k::numberOfForecastsInEnsemble, k::typeOfStatisticalProcessing,
            k::indicatorOfUnitForTimeRange, k::lengthOfTimeRange, k::table2Version, k::level});
    // The sections as walked: no section 2.
    const unsigned numbers[] = {0, 1, 3, 4, 5, 6, 7};
    // Section 0 is in the list as its first entry, and the four octets of the end section are not,
    // so this message gives seven spans.
    ASSERT_EQ(got.sections.size(), 7u);
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(got.sections[i].number, numbers[i]);
    EXPECT_EQ(got.sections[6].offset, 16 + 21 + 72 + 34 + 21 + 6);
    // A span's length includes the section's own header: 5 octets before the 100 of data.
    EXPECT_EQ(got.sections[6].length, 105u);
}

// Each template read: where its ensemble and statistics keys lie.
struct template_case {
    // It becomes part of the test's name, so it has to be unique within the table and made of
    // letters, digits and underscores.
    const char* name;
    std::uint16_t number;
    // For the templates with statistics this leaves room for exactly one time range of 12 octets:
    // the length is statistics + 11, such as 47 + 11 = 58 for template 8.
    std::size_t length;
    // The anchor for the other fixed keys, which keep their distance from it even where a template
    // puts extra octets before it, as template 43 does with 14 instead of 12.
    std::size_t generating_process;  // octet
    std::size_t perturbation;        // octet, 0 for none
    std::size_t ensemble_size;       // octet, 0 for none
    std::size_t statistics;          // octet, 0 for none
};

// Without it GoogleTest would print a failing parameter as its raw bytes.
void PrintTo(const template_case& c, std::ostream* os) { *os << c.name; }

class Templates : public ::testing::TestWithParam<template_case> {};

// The section is filled through the octets in the table and read back by key name, so an offset
// wrong in the reader shows as a wrong or absent value. Each optional key is also checked for
// absence where the table has 0, since a reader that took another template's octet would invent
// it.
TEST_P(Templates, KeysAtTheirOctets) {
    const template_case& c = GetParam();
    bytes product = product2(c.number, c.length, 7);
    const std::size_t g = c.generating_process;
    set_octets(product, g, 4, 1);
    // The distances from the generating process are the same in each row: unit of time at +6,
    // forecast time at +7, first surface type at +11, its scaled value at +13, second surface type
    // at +17. With 12 as the anchor, the forecast time lies at octets 19 to 22.
    set_octets(product, g + 6, 1, 1);
    set_octets(product, g + 7, 48, 4);
    set_octets(product, g + 11, 100, 1);
    set_octets(product, g + 13, 85000, 4);
    set_octets(product, g + 17, 255, 1);
    if (c.perturbation) set_octets(product, c.perturbation, 13, 1);
    if (c.ensemble_size) set_octets(product, c.ensemble_size, 51, 1);
    if (c.statistics) {
        // The number of time ranges stands five octets before the first range, at 42 when the
        // statistics start at 47. It must be at least 1, or the reader treats the range's octets
        // as not there and the statistics keys are absent.
        set_octets(product, c.statistics - 5, 1, 1);  // one time range
        set_octets(product, c.statistics, 1, 1);
        set_octets(product, c.statistics + 1, 2, 1);
        // Within a range the unit is at +2 and the length at +3, after the process and the type of
        // time increment. For template 8 these are octets 49 and 50 to 53.
        set_octets(product, c.statistics + 2, 1, 1);
        set_octets(product, c.statistics + 3, 6, 4);
    }
    const message_fields got = fields_of(ordinary2(product), 2);
    ASSERT_EQ(got.problem, nullptr);
    ASSERT_EQ(got.fields.size(), 1u);
    const field& f = got.fields[0];
    expect_keys(f, {{k::productDefinitionTemplateNumber, c.number},
                    {k::parameterNumber, 7},
                    {k::typeOfGeneratingProcess, 4},
                    {k::indicatorOfUnitOfTimeRange, 1},
                    {k::forecastTime, 48},
                    {k::typeOfFirstFixedSurface, 100},
                    {k::scaledValueOfFirstFixedSurface, 85000}});
    if (c.perturbation)
        expect_keys(f, {{k::perturbationNumber, 13}});
    else
        expect_absent(f, {k::perturbationNumber});
    if (c.ensemble_size)
        expect_keys(f, {{k::numberOfForecastsInEnsemble, 51}});
    else
        expect_absent(f, {k::numberOfForecastsInEnsemble});
    if (c.statistics)
        expect_keys(f, {{k::typeOfStatisticalProcessing, 1},
                        {k::indicatorOfUnitForTimeRange, 1},
                        {k::lengthOfTimeRange, 6}});
    else
        expect_absent(f, {k::typeOfStatisticalProcessing, k::lengthOfTimeRange});
}

// The rows differ in which optional groups they have and where these start. The two cluster
// templates and the derived one have an ensemble size but no member number, so the two keys must
// be looked up separately.
INSTANTIATE_TEST_SUITE_P(
    FieldReader, Templates,
    ::testing::Values(template_case{"point_in_time", 0, 34, 12, 0, 0, 0},
                      template_case{"ensemble_member", 1, 37, 12, 36, 37, 0},
                      template_case{"cluster_rectangular_area", 3, 68, 12, 0, 36, 0},
                      template_case{"cluster_circular_area", 4, 64, 12, 0, 36, 0},
                      template_case{"over_a_time_interval", 8, 58, 12, 0, 0, 47},
                      template_case{"ensemble_member_over_an_interval", 11, 61, 12, 36, 37, 50},
                      template_case{"probability_over_an_interval", 9, 71, 12, 0, 0, 60},
                      template_case{"derived_over_an_interval", 12, 60, 12, 0, 36, 49},
                      template_case{"chemical_ensemble_over_an_interval", 43, 63, 14, 38, 39, 52},
                      template_case{"reforecast_over_an_interval", 61, 68, 12, 36, 37, 57}),
    [](const ::testing::TestParamInfo<template_case>& i) { return std::string(i.param.name); });

// A signed value keeps its sign in the top bit and its size in the rest, so -6 in four octets is
// 0x80000006 and -2 in one octet is 0x82. Read as two's complement these would be large negative
// numbers.
TEST(Grib2Fields, NegativeValuesAreSignAndMagnitudeAndAllBitsSetIsMissing) {
    bytes product = product2(0, 34);
    set_octets(product, 19, sign_magnitude(-6, 4), 4);  // forecastTime
    set_octets(product, 24, sign_magnitude(-2, 1), 1);  // scale factor
    set_octets(product, 25, 5, 4);
    set_octets(product, 29, 255, 1);         // missing surface type
    // Only the sign bit is set, which is zero and a present value. It differs from 0xFF, which
    // would be -127 by the same rule but means missing.
    set_octets(product, 30, 0x80, 1);        // "-0"
    set_octets(product, 31, 0xFFFFFFFF, 4);  // missing value
    bytes identification = identification2();
    // The rule of all bits set holds for unsigned keys of any width tested here: two octets for
    // subCentre, one for typeOfProcessedData and four for the number of data points below.
    set_octets(identification, 8, 0xFFFF, 2);  // subCentre missing
    set_octets(identification, 21, 0xFF, 1);   // typeOfProcessedData missing
    bytes b = message2(
        {identification, grid2(0xFFFFFFFF), product, representation2(10), bitmap2(), data2(10)});
    const message_fields got = fields_of(b, 2);
    ASSERT_EQ(got.fields.size(), 1u);
    const field& f = got.fields[0];
    expect_keys(f, {{k::forecastTime, -6},
                    {k::scaleFactorOfFirstFixedSurface, -2},
                    {k::scaledValueOfFirstFixedSurface, 5},
                    {k::scaleFactorOfSecondFixedSurface, 0}});
    expect_absent(f, {k::typeOfSecondFixedSurface, k::scaledValueOfSecondFixedSurface, k::subCentre,
                      k::typeOfProcessedData, k::numberOfDataPoints});
}

// A template whose fixed keys the reader does not take itself (4.15) gives
// them from its layout: an index never merges two of its fields.
TEST(Grib2Fields, AnyProductTemplateGivesItsFixedKeysFromItsLayout) {
    bytes product = product2(15, 37, 3);
    set_octets(product, 23, 100, 1);
    const message_fields got = fields_of(ordinary2(product), 2);
    ASSERT_EQ(got.fields.size(), 1u);
    expect_keys(got.fields[0], {{k::productDefinitionTemplateNumber, 15}, {k::centre, 98},
                                {k::parameterCategory, 0}, {k::parameterNumber, 3},
                                {k::typeOfFirstFixedSurface, 100}});
    // The section has 37 octets, as long as one of template 1, where octets 36 and 37 hold the
    // ensemble keys. Here they belong to something else and must not be taken for a member number.
    expect_absent(got.fields[0], {k::perturbationNumber, k::lengthOfTimeRange});
}

TEST(Grib2Fields, RepeatedSectionsGiveOneFieldEachWithTheKeysInForce) {
    // Sections 4-7 twice, then 3-7, then 2-7: four fields.
    bytes ensemble = product2(11, 61, 5);
    // Template 11 has its member number at octet 36, its count of time ranges at 45 and the first
    // range at 50. The count must be set for the statistics keys to be present.
    set_octets(ensemble, 36, 9, 1);
    set_octets(ensemble, 45, 1, 1);  // one time range
    set_octets(ensemble, 50, 1, 1);
    // The order of this list is the test: a section stays in force until another of the same
    // number replaces it. The second field starts again at section 4 and so uses the grid of the
    // first, the third brings its own grid, and the fourth starts again at section 2.
    std::vector<bytes> sections = {identification2(), section2(2, 12), grid2(100)};
    for (const bytes& s : field_sections(1)) sections.push_back(s);
    sections.push_back(ensemble);
    sections.push_back(representation2(100));
    sections.push_back(bitmap2());
    sections.push_back(data2(300));
    sections.push_back(grid2(200, 40));
    for (const bytes& s : field_sections(2)) sections.push_back(s);
    sections.push_back(section2(2, 9));
    sections.push_back(grid2(300, 30));
    for (const bytes& s : field_sections(3, 1)) sections.push_back(s);
    const bytes b = message2(sections, 10);
    const message_fields got = fields_of(b, 2);
    ASSERT_EQ(got.problem, nullptr);
    ASSERT_EQ(got.fields.size(), 4u);
    // What each field should hold: its own parameter and template, and the grid in force when its
    // section 4 was reached.
    struct row {
        std::int64_t parameter, points, grid, template_number;
        bool ensemble;
    };
    // The first two rows share 100 points and grid template 0, from a single section 3. The third
    // and fourth each follow a new one.
    const row want[] = {{1, 100, 0, 0, false},
                        {5, 100, 0, 11, true},
                        {2, 200, 40, 0, false},
                        {3, 300, 30, 0, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        const field& f = got.fields[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(f.number, static_cast<std::int32_t>(i + 1));
        expect_keys(f, {{k::discipline, 10},
                        {k::dataDate, 20240315},
                        {k::parameterNumber, want[i].parameter},
                        {k::numberOfDataPoints, want[i].points},
                        {k::gridDefinitionTemplateNumber, want[i].grid},
                        {k::productDefinitionTemplateNumber, want[i].template_number}});
        // The flag is false again for the third field, so this also shows that the ensemble and
        // statistics keys of the second field do not linger in the fields after it.
        EXPECT_EQ(f.has(k::perturbationNumber), want[i].ensemble);
        EXPECT_EQ(f.has(k::typeOfStatisticalProcessing), want[i].ensemble);
    }
    EXPECT_EQ(got.fields[1].get(k::perturbationNumber), 9);
    // Although the two fields share a grid, each points to its own section 4.
    EXPECT_LT(got.fields[0].product_offset, got.fields[1].product_offset);
}

// Messages whose sections cannot be walked: the walk stops with a reason,
// keeps the fields completed before, and reads nothing outside the message.
struct broken_case {
    const char* name;
    // The octets are owned by the case, so a reader may hold a pointer to them for as long as the
    // test runs.
    bytes message;
    // How many fields had reached the end of their section 7 before the walk stopped.
    std::size_t fields_before;
    const char* problem;
};

// Takes b by value, so the message passed in stays intact for the next case. at is an offset
// counted from 0, while set_octets counts from 1, hence the + 1.
bytes with_octets(bytes b, std::size_t at, std::uint64_t value, std::size_t width) {
    set_octets(b, at + 1, value, width);
    return b;
}

// Each case spoils one thing in a message that is otherwise well formed, or leaves sections out,
// so that the expected reason can have one cause. A section's length is in its first four octets
// and its number in the fifth, so the cases write at the section's offset or at that offset + 4.
std::vector<broken_case> broken_cases() {
    const bytes good = ordinary2(product2(0, 34));
    // The offsets come to 16, 37, 109, 143, 164 and 170. Section 7 has 105 octets and ends at 275,
    // where the end section starts. Stating 106 makes it run one octet into the end section, and
    // stating 102 leaves 3 octets, too few for a section header of 5.
    const std::size_t s1 = 16, s3 = s1 + 21, s4 = s3 + 72, s5 = s4 + 34, s6 = s5 + 21, s7 = s6 + 6;
    bytes two =
        message2({identification2(), grid2(10), product2(0, 34), representation2(1), bitmap2(),
                  data2(10), product2(0, 34), representation2(1), bitmap2(), data2(10)});
    // The sections before it are as long as those of the good message, so s7 is valid here too.
    // Section 7 has 5 + 10 octets in this message, and the second section 4 follows at s7 + 15.
    // Turning its number into 5 puts a 5 after a 7.
    const std::size_t second4 = s7 + 15;
    return {
        {"section_shorter_than_its_header", with_octets(good, s3, 3, 4), 0,
         "section shorter than its header"},
        {"section_past_the_message", with_octets(good, s4, 100000, 4), 0,
         "section runs past the end of the message"},
        {"section_7_past_the_message", with_octets(good, s7, 106, 4), 0,
         "section runs past the end of the message"},
        {"section_7_short_of_the_end", with_octets(good, s7, 102, 4), 0,
         "too few octets before the end section for a section"},
        {"section_out_of_order", with_octets(good, s5 + 4, 6, 1), 0, "section out of order"},
        {"not_a_section_number", with_octets(good, s6 + 4, 9, 1), 0, "not a section number"},
        {"section_1_missing", with_octets(good, s1 + 4, 3, 1), 0, "section out of order"},
        {"ends_before_section_7",
         message2({identification2(), grid2(10), product2(0, 34), representation2(1), bitmap2()}),
         0, "message ends before section 7"},
        {"second_field_cut", with_octets(two, second4 + 4, 5, 1), 1, "section out of order"},
        {"message_too_short", message2({}), 0, "message too short for section 1"},
    };
}

void PrintTo(const broken_case& c, std::ostream* os) { *os << c.name; }

class Broken : public ::testing::TestWithParam<broken_case> {};

TEST_P(Broken, StopsWithAReasonAndKeepsTheFieldsBefore) {
    const broken_case& c = GetParam();
    // The message is read through a reader callback and not from memory, so the walk works on what
    // it fetched itself.
    counting_reader r;
    r.bytes = &c.message;
    source from = r.as_source(true);
    message_fields got;
    EXPECT_FALSE(read_fields(from, whole(c.message, 2), got));
    ASSERT_NE(got.problem, nullptr);
    EXPECT_STREQ(got.problem, c.problem);
    EXPECT_EQ(got.fields.size(), c.fields_before);
    // The offset where the walk stopped must lie within the message, even when a stated length
    // points far beyond it, as in the case with 100000.
    EXPECT_GE(got.stopped_at, 0);
    EXPECT_LE(got.stopped_at, static_cast<std::int64_t>(c.message.size()));
    // error is for failures of the source. Sections that contradict each other set problem and
    // leave error at 0.
    EXPECT_EQ(got.error, 0);
}

INSTANTIATE_TEST_SUITE_P(FieldReader, Broken, ::testing::ValuesIn(broken_cases()),
                         [](const ::testing::TestParamInfo<broken_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(Grib2Fields, TheKeysReadBeforeAStopAreKeptAsPartial) {
    const bytes b = message2(
        {identification2(), grid2(10), product2(0, 34, 42), representation2(1), bitmap2()});
    // Section 7 never comes, so the field is not complete and does not enter fields. What was read
    // of it stays in partial, under the number it would have had.
    const message_fields got = fields_of(b, 2);
    EXPECT_TRUE(got.fields.empty());
    EXPECT_EQ(got.partial.number, 1);
    expect_keys(got.partial, {{k::centre, 98}, {k::parameterNumber, 42}});
}

TEST(Grib2Fields, ASourceEndingInsideTheMessageOrFailingIsAProblemNotAGuess) {
    const bytes b = ordinary2(product2(0, 34));
    const bytes cut = head(b, 60);
    // The source holds 60 octets while the message passed below claims its full length. Octet 60
    // falls inside section 3, which starts at 37 and has 72 octets, so its header can be read but
    // the section cannot.
    source short_source = source::memory(cut.data(), cut.size());
    message_fields got;
    EXPECT_FALSE(read_fields(short_source, whole(b, 2), got));
    EXPECT_STREQ(got.problem, "source ends inside the message");

    counting_reader failing;
    failing.bytes = &b;
    failing.fail_from = 100;
    source from = failing.as_source(true);
    // The same result object is used again after a failure, so read_fields has to replace the
    // earlier problem with the new one.
    EXPECT_FALSE(read_fields(from, whole(b, 2), got));
    EXPECT_STREQ(got.problem, "read failed");
    // The system's error code is passed on unchanged, which lets a caller tell a failing disk from
    // a file that is merely too short.
    EXPECT_EQ(got.error, EIO);
}

// Records every byte asked for, to prove what is never read.
struct recording_reader {
    // Not owned: the bytes must outlive the reader and the source made from it.
    const bytes* file = nullptr;
    // The offset and size of each request, as asked for and not as delivered.
    std::vector<std::pair<std::int64_t, std::size_t>> reads;
    static std::int64_t read(void* context, std::int64_t offset, unsigned char* into,
                             std::size_t size) noexcept {
        auto& self = *static_cast<recording_reader*>(context);
        // Recorded before the size is cut to what the file holds, so a request reaching past the
        // end counts in full.
        self.reads.emplace_back(offset, size);
        const auto total = static_cast<std::int64_t>(self.file->size());
        // Returning 0 tells the source that the file has ended. Near the end the reader returns
        // fewer octets than asked for, and never an error.
        if (offset >= total) return 0;
        const std::size_t n = std::min(size, static_cast<std::size_t>(total - offset));
        std::memcpy(into, self.file->data() + offset, n);
        return static_cast<std::int64_t>(n);
    }
    // Whether any read touched [from, to).
    bool touched(std::int64_t from, std::int64_t to) const {
        // Both ranges are half open. A read of 10 octets at 100 touches [109, 120) but not [110,
        // 120).
        for (const auto& [offset, size] : reads)
            if (offset < to && offset + static_cast<std::int64_t>(size) > from) return true;
        return false;
    }
    // The sum of the sizes asked for, so an octet requested twice counts twice.
    std::uint64_t total() const {
        std::uint64_t n = 0;
        for (const auto& read : reads) n += read.second;
        return n;
    }
};

TEST(FieldReads, NeverAByteOfSection7DataNorOfEdition1DataSections) {
    // Junk before the message, two fields with large data sections, and a
    // large section 6 (a bitmap) whose octets are not keys either.
    bytes big_bitmap = section2(6, 5000);
    std::vector<bytes> sections = {identification2(),  grid2(10),  product2(8, 58),
                                   representation2(1), big_bitmap, data2(20000)};
    // The second field repeats sections 4 to 7 with 30000 octets of data, so the walk has to jump
    // over a large section 7 to find it and not merely stop in front of one.
    for (const bytes& s : field_sections(2, 30000)) sections.push_back(s);
    const bytes m = message2(sections);
    const bytes file = filler(777) + m + filler(50);
    recording_reader r;
    r.file = &file;
    source from =
        source::reader(recording_reader::read, &r, static_cast<std::int64_t>(file.size()));
    message_fields got;
    // The message starts at 777 and its length leaves out the 50 octets behind it. The spans that
    // come back count from the start of the file, which is why they can be compared with the
    // recorded reads directly.
    ASSERT_TRUE(read_fields(from, {2, 777, m.size()}, got));
    ASSERT_EQ(got.fields.size(), 2u);
    int sevens = 0;
    for (const section_span& s : got.sections) {
        if (s.number == 7) {
            ++sevens;
            // The first five octets, length and number, may be read, because the walk needs them
            // to step over the section.
            EXPECT_FALSE(r.touched(s.offset + 5, s.offset + static_cast<std::int64_t>(s.length)))
                << "section 7 at " << s.offset;
        }
        // The sixth octet, the bitmap indicator, is needed, so the forbidden range starts after
        // it. A section 6 of just 6 octets must be left out: its range would be empty, yet a read
        // that goes on into the header of section 7 crosses that point and touched would report
        // it.
        if (s.number == 6 && s.length > 256) {
            EXPECT_FALSE(r.touched(s.offset + 6, s.offset + static_cast<std::int64_t>(s.length)));
        }
    }
    EXPECT_EQ(sevens, 2);
    EXPECT_FALSE(r.touched(0, 777));
    // The end section is not read either: the walk finds the end from the message's length.
    EXPECT_FALSE(r.touched(777 + static_cast<std::int64_t>(m.size()) - 4,
                           static_cast<std::int64_t>(file.size())));
    // The limits are small beside the more than 55000 octets of bitmap and data in the message.
    // They fail as soon as the reader fetches a large section whole or reads in many small pieces.
    EXPECT_LE(r.reads.size(), 16u);
    EXPECT_LT(r.total(), 1200u);

    // An ordinary field: one read for sections 0 and 1, one for each of
    // 3 to 6, each with the header after it.
    const bytes one = ordinary2(product2(0, 34));
    recording_reader r2;
    r2.file = &one;
    source from2 =
        source::reader(recording_reader::read, &r2, static_cast<std::int64_t>(one.size()));
    ASSERT_TRUE(read_fields(from2, whole(one, 2), got));
    // The header of section 7 comes with the read of section 6, so there is no sixth read. A
    // change that drops this reading ahead adds a read for each section.
    EXPECT_EQ(r2.reads.size(), 5u);

    // Edition 1: the product definition section, then the length octets
    // and the first 11 octets of the binary data section, never its data.
    bytes pds = product1();
    pds[7] = 0;  // no grid description section
    const bytes m1 = message1(pds, 50000);
    recording_reader r1;
    r1.file = &m1;
    source from1 =
        source::reader(recording_reader::read, &r1, static_cast<std::int64_t>(m1.size()));
    ASSERT_TRUE(read_fields(from1, whole(m1, 1), got));
    // The binary data section starts at 8 + 28 = 36, and its first 11 octets end at 47. Nothing
    // from there on may be asked for.
    EXPECT_FALSE(r1.touched(8 + 28 + 11, static_cast<std::int64_t>(m1.size())));
    EXPECT_EQ(r1.reads.size(), 3u);
    ASSERT_EQ(got.fields.size(), 1u);
    // In edition 1 a field's three places hold the grid description, the bitmap and the binary
    // data section in that order. The data section keeps the third place even when the other two
    // are not there.
    EXPECT_EQ(got.fields[0].sections[2].offset, 8 + 28);
    EXPECT_EQ(got.fields[0].sections[2].length, 50000u);
}

TEST(FieldReads, EveryFormOfSourceGivesTheSameFields) {
    const bytes m = ordinary2(product2(1, 37, 9));
    const bytes file = m + message1(product1());
    temp_dir dir;
    const std::string path = dir.write("two.grb", file);
    // The second message starts where the first ends, and its length is the rest of the file. The
    // source must therefore be able to move to an offset other than 0.
    const message second{1, static_cast<std::int64_t>(m.size()), file.size() - m.size()};
    auto read_both = [&](source from) {
        std::vector<field> all;
        // One result object serves both calls. If read_fields added to it and did not replace its
        // contents, the first field would be collected twice and the size check below would see 3.
        message_fields got;
        EXPECT_TRUE(read_fields(from, whole(m, 2), got));
        all.insert(all.end(), got.fields.begin(), got.fields.end());
        EXPECT_TRUE(read_fields(from, second, got));
        all.insert(all.end(), got.fields.begin(), got.fields.end());
        return all;
    };
    counting_reader r;
    r.bytes = &file;
    // The stream belongs to this handle, which has to stay open until the results have been
    // collected.
    file_handle stream = open_read(path);
    const std::vector<std::vector<field>> results = {
        read_both(source::memory(file.data(), file.size())), read_both(source::open(path.c_str())),
        read_both(source::stream(stream.get())), read_both(r.as_source(false))};
    // The source in memory comes first and is the measure for the others. The first round compares
    // it with itself.
    for (const auto& fields : results) {
        ASSERT_EQ(fields.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t key = 0; key < field_key_count; ++key) {
                const auto kk = static_cast<field_key>(key);
                EXPECT_EQ(fields[i].has(kk), results[0][i].has(kk)) << name_of(kk);
                // get is compared for absent keys too, so what it returns for a key that is not
                // there must be the same with each form of source.
                EXPECT_EQ(fields[i].get(kk), results[0][i].get(kk)) << name_of(kk);
            }
    }
}

TEST(Grib1Fields, EveryKeyWithTheCenturyAndTheLevelOrLayer) {
    const message_fields got = fields_of(message1(product1()), 1);
    ASSERT_EQ(got.problem, nullptr);
    ASSERT_EQ(got.fields.size(), 1u);
    // The level type 105 has a single level, so level is given and topLevel and bottomLevel are
    // absent.
    expect_keys(got.fields[0], {{k::table2Version, 128},
                                {k::centre, 98},
                                {k::subCentre, 0},
                                {k::generatingProcessIdentifier, 145},
                                {k::gridDefinition, 255},
                                {k::indicatorOfParameter, 167},
                                {k::indicatorOfTypeOfLevel, 105},
                                {k::level, 2},
                                {k::dataDate, 20240315},
                                {k::dataTime, 600},
                                {k::unitOfTimeRange, 1},
                                {k::P1, 6},
                                {k::P2, 0},
                                {k::timeRangeIndicator, 0}});
    expect_absent(got.fields[0], {k::topLevel, k::bottomLevel, k::discipline, k::forecastTime});

    // The year is (century - 1) * 100 + year of the century. Century 20 with year 100 gives 1900 +
    // 100 = 2000, not 1900, and century 1 with year 1 gives the year 1, whose date 00010101 is the
    // number 10101.
    struct date_case {
        unsigned century, year;
        std::int64_t date;
    };
    for (const date_case& d :
         {date_case{20, 100, 20000101}, date_case{20, 99, 19990101}, date_case{1, 1, 10101}}) {
        bytes p = product1();
        set_octets(p, 25, d.century, 1);
        set_octets(p, 13, d.year, 1);
        set_octets(p, 14, 1, 1);
        set_octets(p, 15, 1, 1);
        EXPECT_EQ(fields_of(message1(p), 1).fields.at(0).get(k::dataDate), d.date);
    }

    // For a layer, octets 11 and 12 are two numbers, top and bottom. For a single level they form
    // one number of two octets, which here would give 7. The expected level of 0 shows that the
    // layer was recognised.
    bytes layer = product1();
    set_octets(layer, 10, 112, 1);
    set_octets(layer, 11, 0, 1);
    set_octets(layer, 12, 7, 1);
    const message_fields l = fields_of(message1(layer), 1);
    // A layer's level is its top, as the decoders give it.
    expect_keys(l.fields.at(0), {{k::topLevel, 0}, {k::bottomLevel, 7}, {k::level, 0}});
}

// ECMWF's local definition 1 gives the ensemble member and the ensemble's
// size (octets 50 and 51); another centre's or definition's octets, or a
// section that ends before them, give neither.
TEST(Grib1Fields, AnEnsembleMemberOfEcmwfsLocalDefinition) {
    // The first two cases accept the definition from 52 octets on. At 51 octets the values at 50
    // and 51 are within the section and still must not be given, so the length of the definition
    // decides and not the reach of the two octets.
    const struct {
        const char* what;
        std::size_t length;
        unsigned centre, definition;
        bool member;
    } cases[] = {
        {"ECMWF, definition 1", 52, 98, 1, true},
        {"a longer section", 60, 98, 1, true},
        {"another definition", 52, 98, 2, false},
        {"another centre", 52, 7, 1, false},
        {"too short for it", 51, 98, 1, false},
    };
    for (const auto& c : cases) {
        bytes pds = product1();
        // The section is lengthened with zeros before octets 41, 50 and 51 are set, since these
        // lie beyond the 28 octets of an ordinary one.
        pds.resize(c.length, 0);
        set_octets(pds, 5, c.centre, 1);
        set_octets(pds, 41, c.definition, 1);
        if (c.length >= 51) set_octets(pds, 50, 5, 1);
        if (c.length >= 51) set_octets(pds, 51, 51, 1);
        const message_fields got = fields_of(message1(pds), 1);
        ASSERT_EQ(got.fields.size(), 1u) << c.what;
        if (c.member) {
            expect_keys(got.fields[0], {{k::perturbationNumber, 5}, {k::numberOfForecastsInEnsemble, 51}});
        } else {
            // The values 5 and 51 are stored in these cases as well, so their absence comes from
            // the check of centre, definition or length.
            expect_absent(got.fields[0], {k::perturbationNumber, k::numberOfForecastsInEnsemble});
        }
    }
}

TEST(Grib1Fields, AShortProductSectionGivesTheKeysItHolds) {
    bytes p = product1();
    // The century is octet 25 and the subcentre octet 26, both cut off. Year, month and day are
    // still there, but without the century they make no date, while P1 at octet 19 can be read.
    p.resize(24);  // no century, no subcentre
    const message_fields got = fields_of(message1(p), 1);
    EXPECT_STREQ(got.problem, "product definition section shorter than 28 octets");
    EXPECT_TRUE(got.fields.empty());
    expect_keys(got.partial, {{k::centre, 98}, {k::P1, 6}});
    expect_absent(got.partial, {k::dataDate, k::subCentre});

    bytes past = message1(product1());
    // Octets 9 to 11 of the message are the length of the product definition section, right after
    // the 8 octets of the indicator section. The largest number that fits, 16777215, lies far past
    // the end.
    set_octets(past, 9, 0xFFFFFF, 3);
    EXPECT_STREQ(fields_of(past, 1).problem, "section runs past the end of the message");
}

TEST(FieldReads, MessagesThatAreNoneAreAProblem) {
    const bytes b = grib2(40);
    source from = source::memory(b.data(), b.size());
    message_fields got;
    // An edition that is neither 1 nor 2 and a length of 0. The next call gives a negative start,
    // and the last one needs octets 10 to 50 of a source that ends at 40.
    EXPECT_FALSE(read_fields(from, {0, 0, 0}, got));
    EXPECT_FALSE(read_fields(from, {2, -1, 40}, got));
    EXPECT_FALSE(read_fields(from, {2, 10, 40}, got));  // past the source's end
    EXPECT_NE(got.problem, nullptr);
}

// An edition 1 message: the product definition section with `flags`, then
// sections of the given lengths (each stating `stated` when given, else its
// own), and the end section.
bytes grib1_with(unsigned flags, const std::vector<std::size_t>& lengths,
                 const std::vector<std::size_t>& stated = {}) {
    bytes pds = product1();
    set_octets(pds, 1, pds.size(), 3);
    // Octet 8 announces what follows: 0x80 a grid description, 0x40 a bitmap, and 0xC0 both. The
    // flags are independent of lengths, so a message can announce a section that it does not hold.
    set_octets(pds, 8, flags, 1);
    bytes rest;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // The filling is not zero, so a length read from the wrong place would be 0x5A5A5A, over
        // five million, and not pass for a small one.
        bytes section(lengths[i], 0x5A);
        // stated may be shorter than lengths. A section without an entry there states its true
        // length, so a case lists just the lengths it falsifies.
        set_octets(section, 1, i < stated.size() ? stated[i] : lengths[i], 3);
        rest.insert(rest.end(), section.begin(), section.end());
    }
    // Indicator section 8, end section 4: with sections of 40 and 100 octets the total is 8 + 28 +
    // 140 + 4 = 180.
    const std::size_t total = 8 + pds.size() + rest.size() + 4;
    return indicator1(static_cast<std::uint32_t>(total)) + pds + rest + trailer();
}

// The walk on from the product definition section: the spans of the
// sections its flags announce, or where and why they do not fit, with the
// field as read_fields read it.
TEST(Grib1Sections, SpansOrWhereTheyDoNotFit) {
    struct span {
        unsigned number;
        std::int64_t offset;
        std::uint64_t length;
    };
    const struct {
        const char* name;
        bytes m;
        std::vector<span> spans;  // past the product definition section
        // Null where the sections are expected to fit. The test derives the expected return value
        // from it.
        const char* problem;
        // Compared only when a problem is expected. With the grid announced but not there, the 100
        // octets at 36 are taken for the grid, and the walk stops at 136, where the data section
        // should start.
        std::int64_t stopped_at;
    } cases[] = {
        {"grid_and_data", grib1_with(0x80, {40, 100}), {{2, 36, 40}, {4, 76, 100}}, nullptr, 0},
        {"grid_bitmap_and_data", grib1_with(0xC0, {40, 20, 100}),
         {{2, 36, 40}, {3, 76, 20}, {4, 96, 100}}, nullptr, 0},
        {"data_alone", grib1_with(0, {100}), {{4, 36, 100}}, nullptr, 0},
        {"grid_announced_not_there", grib1_with(0x80, {100}), {{2, 36, 100}},
         "no room for the binary data section", 136},
        {"data_shorter_than_its_length", grib1_with(0, {10}, {2}), {},
         "the binary data section is shorter than its length", 36},
        {"grid_past_the_end", grib1_with(0x80, {40, 100}, {200}), {},
         "the grid description section runs past the end of the message", 36},
        {"large_data_runs_to_the_end", grib1_large(0x800000 * 2, true, true),
         {{2, 36, 32}, {3, 68, 20}, {4, 88, 0x800000 * 2 - 88 - 4}}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source from = source::memory(c.m.data(), c.m.size());
        message_fields got;
        read_fields(from, whole(c.m, 1), got);
        // read_fields raises no problem in any of these cases, including those whose later
        // sections do not fit: that is reported by the walk below.
        ASSERT_EQ(got.problem, nullptr);
        // A copy, because the next call works on the same result object and the fields have to be
        // compared with how they were before it.
        const std::vector<field> keys = got.fields;
        EXPECT_EQ(read_grib1_sections(from, whole(c.m, 1), got), c.problem == nullptr);
        // The first two entries are the indicator and the product definition sections. Spans found
        // before a stop are kept, such as the grid at 36 when no room is left for the data.
        ASSERT_EQ(got.sections.size(), 2 + c.spans.size());
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_EQ(got.sections[2 + i].number, c.spans[i].number);
            EXPECT_EQ(got.sections[2 + i].offset, c.spans[i].offset);
            EXPECT_EQ(got.sections[2 + i].length, c.spans[i].length);
        }
        if (c.problem == nullptr) {
            EXPECT_EQ(got.problem, nullptr) << got.problem;
        } else {
            EXPECT_STREQ(got.problem, c.problem);
            EXPECT_EQ(got.stopped_at, c.stopped_at);
        }
        // Even when the walk fails, the field that was read stays in the result with its keys.
        ASSERT_EQ(got.fields.size(), keys.size());
        EXPECT_EQ(got.fields[0].get(k::indicatorOfParameter), keys[0].get(k::indicatorOfParameter));
    }
    // Edition 2, walked whole by read_fields: nothing more is read.
    const bytes m2 = ordinary2(product2(0, 34));
    source from = source::memory(m2.data(), m2.size());
    message_fields got;
    read_fields(from, whole(m2, 2), got);
    const std::size_t sections = got.sections.size();
    // The call returns true for edition 2 and leaves the list of sections as it is, so a caller
    // need not look at the edition first.
    EXPECT_TRUE(read_grib1_sections(from, whole(m2, 2), got));
    EXPECT_EQ(got.sections.size(), sections);
}

// The byte map: where each section of each field lies, the sections in
// force included, for a message that repeats sections 4-7, then 3-7, and
// for edition 1 with a grid description and a bitmap section.
TEST(ByteMap, EachFieldKnowsWhereItsSectionsLie) {
    // Grids, products and data sections differ in content or size between the fields, so a place
    // taken from the wrong field shows as a different offset or length.
    const bytes s1 = identification2(), s2 = section2(2, 12), s3a = grid2(100), s3b = grid2(200, 40);
    const std::vector<bytes> f1 = field_sections(1, 300), f2 = field_sections(2, 50),
                             f3 = field_sections(3, 7);
    std::vector<bytes> sections = {s1, s2, s3a};
    for (const auto* f : {&f1, &f2}) sections.insert(sections.end(), f->begin(), f->end());
    sections.push_back(s3b);
    sections.insert(sections.end(), f3.begin(), f3.end());
    const bytes file = filler(40) + message2(sections);
    // The offset of each section, in order, from the start of the file.
    std::vector<std::int64_t> at;
    // The first section listed follows the 40 octets of filler and the 16 of section 0. The
    // offsets are added up from the sizes of the sections, independently of the reader.
    std::int64_t next = 40 + 16;
    for (const bytes& s : sections) {
        at.push_back(next);
        next += static_cast<std::int64_t>(s.size());
    }
    // Field by field: the index in `sections` of its sections 3 to 7.
    const std::size_t want[3][5] = {{2, 3, 4, 5, 6}, {2, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    const message_fields got = fields_of(file, 2, 40);
    ASSERT_EQ(got.problem, nullptr);
    ASSERT_EQ(got.fields.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::to_string(f) + " section " + std::to_string(i + 3));
            EXPECT_EQ(got.fields[f].sections[i].offset, at[want[f][i]]);
            EXPECT_EQ(got.fields[f].sections[i].length, sections[want[f][i]].size());
        }
    // The key sets of the sections in force are shared, not copied.
    EXPECT_EQ(got.fields[0].grid, got.fields[1].grid);
    // The third field follows a new section 3, so it has to have a key set of its own.
    EXPECT_NE(got.fields[1].grid, got.fields[2].grid);
    // 255 means that no bitmap applies to the field.
    EXPECT_EQ(got.fields[2].bitmap_indicator, 255);

    // Edition 1: the grid description (32 octets), a bitmap (8) and the
    // binary data section (100), after a product definition section of 28.
    bytes pds = product1();
    pds[7] = 0xC0;  // a grid description and a bitmap section follow
    bytes gds(32, 0), bms(8, 0), bds(100, 0);
    set_octets(gds, 1, 32, 3);
    set_octets(gds, 5, 255, 1);
    // A grid of 4 by 3 has 12 points, so the 8 octets of the bitmap section, 6 of them header, are
    // enough to hold a bit for each.
    set_octets(gds, 7, 4, 2);  // Ni
    set_octets(gds, 9, 3, 2);  // Nj
    set_octets(bms, 1, 8, 3);
    set_octets(bds, 1, 100, 3);
    set_octets(bds, 11, 12, 1);  // bitsPerValue
    set_octets(pds, 1, 28, 3);
    const bytes body = pds + gds + bms + bds;
    // The total is 8 + 168 + 4 = 180 octets. It must agree with the sections, since the indicator
    // section states it.
    const bytes m1 = indicator1(static_cast<std::uint32_t>(8 + body.size() + 4)) + body + trailer();
    const message_fields one = fields_of(m1, 1);
    ASSERT_EQ(one.problem, nullptr);
    ASSERT_EQ(one.fields.size(), 1u);
    const field& g1 = one.fields[0];
    // Offset and length of grid, bitmap and data: 8 + 28 = 36, then 36 + 32 = 68, then 68 + 8 =
    // 76.
    const std::int64_t want1[3][2] = {{36, 32}, {68, 8}, {76, 100}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g1.sections[i].offset, want1[i][0]) << i;
        EXPECT_EQ(g1.sections[i].length, static_cast<std::uint64_t>(want1[i][1])) << i;
    }
    std::int64_t v = 0;
    EXPECT_TRUE(key_value(g1, "Ni", v) && v == 4);
    EXPECT_TRUE(key_value(g1, "bitsPerValue", v) && v == 12);
    EXPECT_TRUE(key_value(g1, "bitmapPresent", v) && v == 1);
    EXPECT_STREQ(grid_type(g1, 1), "regular_ll");
    EXPECT_STREQ(packing_type(g1, 1), "grid_simple");
}

// The keys of a section's template by name, and the rules of the scalar
// keys: the last time range, as the decoders take it.
TEST(TemplateKeys, EveryKeyByNameAndTheLastTimeRange) {
    // Template 8 has 46 octets before its ranges and 12 for each one, so two ranges make 70. The
    // second range starts 12 octets after the first, at 59.
    bytes product = product2(8, 70, 1);
    set_octets(product, 42, 2, 1);  // two time ranges
    set_octets(product, 47, 1, 1);  // accumulation
    set_octets(product, 49, 1, 1);
    set_octets(product, 50, 6, 4);
    set_octets(product, 59, 2, 1);  // then the maximum
    set_octets(product, 60, 2, 1);
    set_octets(product, 61, 1, 1);
    set_octets(product, 62, 3, 4);
    const message_fields got = fields_of(ordinary2(product), 2);
    ASSERT_EQ(got.problem, nullptr);
    ASSERT_EQ(got.fields.size(), 1u);
    const field& f = got.fields[0];
    // The scalar keys take the last range, the maximum over 3, and not the accumulation over 6
    // that comes first.
    expect_keys(f, {{k::typeOfStatisticalProcessing, 2}, {k::lengthOfTimeRange, 3}});
    const key_set* in = nullptr;
    // find_key also reports which key set the entry belongs to. The entry's first is an index into
    // the data of that set, so the two must be used together.
    const key_entry* e = find_key(f, "lengthOfTimeRange", &in);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->form, key_form::repeated);
    ASSERT_EQ(e->count, 2u);
    // The values stand in the order of the ranges, so the first is the 6 that the scalar key
    // passes over.
    EXPECT_EQ(in->data[e->first].integer, 6);
    // The repeated key is shown under another name than the fixed key, so a listing with both does
    // not give one name two meanings.
    EXPECT_EQ(shown_name(*e), "lengthOfTimeRangeList");
    std::int64_t v = 0;
    EXPECT_TRUE(key_value(f, "numberOfTimeRange", v) && v == 2);
    EXPECT_TRUE(key_value(f, "typeOfTimeIncrement", v) && v == 2);  // the last range's
    EXPECT_TRUE(key_value(f, "Nj", v));
    EXPECT_FALSE(key_value(f, "noSuchKey", v));
    // The vertical coordinates after the template: the list pv.
    bytes hybrid = product2(0, 34 + 8, 1);
    // The count at octets 6 and 7 tells how many values follow the 34 octets of the template. Two
    // values of 4 octets give the section its 42 octets.
    set_octets(hybrid, 6, 2, 2);            // NV
    set_octets(hybrid, 35, 0x3F800000, 4);  // 1.0
    set_octets(hybrid, 39, 0xC0000000, 4);  // -2.0
    const message_fields levels = fields_of(ordinary2(hybrid), 2);
    ASSERT_EQ(levels.fields.size(), 1u);
    const key_entry* pv = find_key(levels.fields[0], "pv", &in);
    ASSERT_NE(pv, nullptr);
    ASSERT_EQ(pv->count, 2u);
    // Both numbers are exact in single precision, so comparing them with == is sound.
    EXPECT_EQ(in->data[pv->first].real, 1.0);
    EXPECT_EQ(in->data[pv->first + 1].real, -2.0);
    // No range at all: the keys of a range are absent.
    set_octets(product, 42, 0, 1);
    // The section still has 70 octets and the old values of both ranges. The count of 0 alone
    // makes the keys absent, so the reader must go by the count and not by the section's length.
    const message_fields none = fields_of(ordinary2(product), 2);
    ASSERT_EQ(none.fields.size(), 1u);
    expect_absent(none.fields[0], {k::typeOfStatisticalProcessing, k::lengthOfTimeRange});
}

TEST(Grib1Fields, CenturyZeroLeavesTheTimeOfDay) {
    bytes pds = product1();
    // Octet 25 of the section. A century of 0 would put the year before year 1, so no date is
    // formed, but hour and minute come from other octets and remain valid. Unlike a section cut
    // short, this still gives a complete field.
    pds[24] = 0;  // century 0
    pds[7] = 0;
    const message_fields got = fields_of(message1(pds), 1);
    ASSERT_EQ(got.fields.size(), 1u);
    expect_keys(got.fields[0], {{k::dataTime, 600}});
    expect_absent(got.fields[0], {k::dataDate});
}

}  // namespace
}  // namespace edp::test
