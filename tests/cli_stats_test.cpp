// --stats as the real program gives it: the figures of each field's values,
// missing points masked by a bitmap, a packing it cannot decode.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "stats_output.h"
#include "section_fixtures.h"
#include "tool.h"

namespace {

using namespace edp::test;

// Section 5 of template `number` (5.0 laid out) for `values` values of 8
// bits: reference value `reference`, no scaling.
bytes simple_packing(std::uint32_t values, float reference, unsigned number = 0) {
    // Octets are numbered from 1, as in the GRIB2 tables, so octet 6 is s[5]. `values` counts the
    // packed values, which is fewer than the grid's points when a bitmap masks some. `number`
    // changes only the template number and leaves the layout alone, which is how a test gets a
    // packing that the decoder refuses.
    bytes s = section2(5, 21);
    set_octets(s, 6, values, 4);
    set_octets(s, 10, number, 2);
    std::uint32_t bits;
    // Copies the float's bit pattern into an integer, so that it can be written as four octets
    // like the other numbers; a conversion would write 0.5 as 0.
    std::memcpy(&bits, &reference, sizeof bits);
    set_octets(s, 12, bits, 4);
    // Eight bits a value make each byte of data_of one packed value.
    set_octets(s, 20, 8, 1);
    return s;
}

// One mask byte covers up to eight points, highest bit first, a set bit meaning present. 0xB0 is
// 1011 0000: of four points, the second is missing.
bytes bitmap_of(unsigned char mask) {
    bytes s = section2(6, 7);
    s[5] = 0;  // a bitmap follows
    s[6] = mask;
    return s;
}

// The section's length counts its 5 header octets, so four packed bytes make a section of 9.
bytes data_of(const std::vector<unsigned char>& packed) {
    bytes s = section2(7, 5 + packed.size());
    std::copy(packed.begin(), packed.end(), s.begin() + 5);
    return s;
}

// `field` holds the sections after the grid, in the order they are to stand in the message. The
// grid is fixed at four points, so the packing and bitmap given must account for four.
bytes message_of(const std::vector<bytes>& field) {
    std::vector<bytes> sections = {identification2(), sized_grid2(4)};
    sections.insert(sections.end(), field.begin(), field.end());
    return message2(sections);
}

TEST(Stats, TheFiguresOfEachFieldsValues) {
    temp_dir dir;
    // 10.5, 20.5, 30.5, 40.5; then three of four points present, 1.5 2.5 3.5;
    // then a packing the decoder does not read.
    const bytes plain =
        message_of({product2(0, 34), simple_packing(4, 0.5f), bitmap2(), data_of({10, 20, 30, 40})});
    // The packing says 3 values, not 4, because the masked point takes no byte in the data
    // section. With reference 0.5 the bytes 1, 2, 3 decode to 1.5, 2.5, 3.5.
    const bytes masked =
        message_of({product2(0, 34), simple_packing(3, 0.5f), bitmap_of(0xB0), data_of({1, 2, 3})});
    const bytes unknown =
        message_of({product2(0, 34), simple_packing(4, 0.5f, 99), bitmap2(), data_of({1, 2, 3, 4})});
    const std::string file = dir.write("f.grb2", plain + masked + unknown);
    const outcome text = run_tool({"--stats", file});
    EXPECT_EQ(text.status, 1) << text.err;  // a field could not be decoded
    const std::string p = file + ": 2 message=";
    EXPECT_NE(text.out.find(p + "1 field=1 start=0 length=" + std::to_string(plain.size()) +
                            " values=4 missing=0 min=10.5 max=40.5 mean=25.5\n"),
              std::string::npos)
        << text.out;
    // `values` counts the missing point too, while the mean leaves it out: 7.5 / 3 = 2.5.
    EXPECT_NE(text.out.find(" values=4 missing=1 min=1.5 max=3.5 mean=2.5\n"), std::string::npos)
        << text.out;
    // The field that fails still gets its line, with its place in the file: the third message
    // starts where the first two end.
    EXPECT_NE(text.out.find("3 field=1 start=" + std::to_string(plain.size() + masked.size())),
              std::string::npos);
    EXPECT_NE(text.out.find(" problem: "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("5.99"), std::string::npos) << text.out;

    const outcome json = run_tool({"--stats", "--json", "-w", "parameterNumber=0", file});
    std::vector<nlohmann::json> lines;
    // Takes one JSON object from each line ended by a newline; a line that is not whole JSON makes
    // parse throw and fails the test.
    for (std::size_t from = 0, end; (end = json.out.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(nlohmann::json::parse(json.out.substr(from, end - from)));
    // Must stop the test here on a wrong count, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u) << json.out;
    EXPECT_EQ(lines[0]["values"], 4);
    EXPECT_EQ(lines[0]["mean"], 25.5);
    EXPECT_EQ(lines[1]["missing"], 1);
    EXPECT_EQ(lines[1]["min"], 1.5);
    EXPECT_TRUE(lines[2]["values"].is_null());
    EXPECT_TRUE(lines[2]["problem"].is_string());
}

// The lanes and blocks of the sum give what a plain pass gives, with
// missing points anywhere: the first, in each lane, in the tail.
TEST(Stats, TheFiguresAreThoseOfAPlainPass) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Counts on both sides of 1024, very short ones, and 4099 = 4 * 1024 + 3, which leaves a tail
    // of three.
    for (const std::size_t count : {0u, 1u, 3u, 5u, 1023u, 1024u, 1025u, 4099u}) {
        // Gap 0 leaves no value missing and gap 1 makes them all missing. Any other gap starts at
        // index 0: 5 values with gap 3 miss indexes 0 and 3.
        for (const std::size_t gap : {0u, 1u, 3u, 7u}) {
            std::vector<double> v(count);
            for (std::size_t i = 0; i < count; ++i)
                v[i] = gap != 0 && i % gap == 0 ? nan : std::sin(static_cast<double>(i)) * 100.0 + 0.125 * static_cast<double>(i);
            std::size_t missing = 0;
            double sum = 0;
            for (const double x : v) {
                if (std::isnan(x))
                    ++missing;
                else
                    sum += x;
            }
            const edp::cli::field_stats s = edp::cli::stats_of(v.data(), v.size());
            SCOPED_TRACE(std::to_string(count) + " values, every " + std::to_string(gap) + "th missing");
            EXPECT_EQ(s.values, count);
            EXPECT_EQ(s.missing, missing);
            // Without a present value there is no extreme or mean to compare, and the division
            // below would be by zero. An empty array ends here too, as 0 == 0.
            if (missing == count) continue;
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (const double x : v)
                if (!std::isnan(x)) lo = std::min(lo, x), hi = std::max(hi, x);
            // The extremes are elements of the array, so they must match exactly. The mean gets a
            // tolerance because adding in another order rounds differently.
            EXPECT_EQ(s.minimum, lo);
            EXPECT_EQ(s.maximum, hi);
            EXPECT_NEAR(s.mean, sum / static_cast<double>(count - missing), 1e-9);
        }
    }
}

// --check --decode: a field that cannot be decoded is a problem of kind
// data, where its data section starts; without --decode the check reads no
// data and finds none.
TEST(CheckDecode, AFieldThatCannotBeDecodedIsAProblem) {
    temp_dir dir;
    const bytes plain =
        message_of({product2(0, 34), simple_packing(4, 0.5f), bitmap2(), data_of({10, 20, 30, 40})});
    const bytes unknown =
        message_of({product2(0, 34), simple_packing(4, 0.5f, 99), bitmap2(), data_of({1, 2, 3, 4})});
    const std::string file = dir.write("f.grb2", plain + unknown);
    const outcome checked = run_tool({"--check", file});
    EXPECT_EQ(checked.status, 0) << checked.out;
    const outcome decoded = run_tool({"--check", "--decode", "--json", file});
    EXPECT_EQ(decoded.status, 1) << decoded.out;
    std::vector<nlohmann::json> data;
    for (std::size_t from = 0, end; (end = decoded.out.find('\n', from)) != std::string::npos;
         from = end + 1) {
        const nlohmann::json j = nlohmann::json::parse(decoded.out.substr(from, end - from));
        // The default "" lets lines without a kind pass through the same loop.
        if (j.value("kind", "") == "data") data.push_back(j);
        if (j.contains("problems")) {
            EXPECT_EQ(j["problems"], 1);
        }
    }
    ASSERT_EQ(data.size(), 1u) << decoded.out;
    // The undecodable message is last in the file, so its data section is found from the end: back
    // over the 4 octets of the end mark "7777", then the section's own 9 (5 of header, 4 of data).
    const std::int64_t section7 = static_cast<std::int64_t>(plain.size() + unknown.size()) - 4 - 9;
    EXPECT_EQ(data[0]["offset"], section7);
    // Here `message` is the byte offset where the message starts, not its ordinal as in the
    // --stats text.
    EXPECT_EQ(data[0]["message"], plain.size());
    EXPECT_EQ(data[0]["field"], 1);
    EXPECT_NE(data[0]["detail"].get<std::string>().find("5.99"), std::string::npos);
    EXPECT_EQ(run_tool({"--decode", file}).status, 2);  // needs --check
}

TEST(Stats, GoesWithNoOtherMode) {
    for (const char* other : {"--fields", "--extract", "--check", "--all"}) {
        const outcome r = run_tool({"--stats", other, "x"});
        EXPECT_EQ(r.status, 2) << other;
        // Status 2 also answers a file that cannot be read, so the wording is checked to show that
        // the pair of modes was refused.
        EXPECT_NE(r.err.find("cannot go with"), std::string::npos) << r.err;
    }
}

}  // namespace
