// The check of the data sections without decoding: fields whose data
// section is too short for their values, whose bitmap is too short or
// marks another count, whose grid is not numberOfDataPoints; each a `data`
// problem at the section at fault, with its figures in the words of the
// sections. Then the sound files at hand, which give none, and the tool's
// --check --decode, which tells a faulted field once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "check/check.h"
#include "fixtures.h"
#include "section_fixtures.h"
#include "tool.h"

namespace edp::test {
namespace {

// Section 3, template 3.0, of `points` points on a grid of `ni` by `nj`;
// with `pl`, a reduced one (Ni missing) of those points per row.
bytes grid(std::uint32_t points, std::uint32_t ni, std::uint32_t nj,
           const std::vector<std::uint16_t>& pl = {}) {
    bytes s = section2(3, 72 + 2 * pl.size());
    set_octets(s, 7, points, 4);
    set_octets(s, 31, pl.empty() ? ni : 0xFFFFFFFFu, 4);
    set_octets(s, 35, pl.empty() ? nj : pl.size(), 4);
    if (!pl.empty()) {
        s[10] = 2;  // two octets per row's count
        s[11] = 1;  // the points of each row
        for (std::size_t i = 0; i < pl.size(); ++i) set_octets(s, 73 + 2 * i, pl[i], 2);
    }
    return s;
}

// Section 5 of template 5.0 (or 5.61): `values` of `width` bits.
bytes simple(std::uint32_t values, unsigned width, unsigned number = 0) {
    bytes s = section2(5, number == 61 ? 24 : 21);
    set_octets(s, 6, values, 4);
    set_octets(s, 10, number, 2);
    s[19] = static_cast<unsigned char>(width);
    return s;
}

// Section 5 of template 5.4, precision 1 (32 bits) or 2 (64).
bytes ieee(std::uint32_t values, unsigned precision) {
    bytes s = section2(5, 12);
    set_octets(s, 6, values, 4);
    set_octets(s, 10, 4, 2);
    s[11] = static_cast<unsigned char>(precision);
    return s;
}

// Section 5 of template 5.3: `groups` groups, references of `ref_bits`,
// widths of 4 bits from `least`, lengths of 6 bits, spatial differencing
// of `order` with descriptors of 2 octets.
bytes complex3(std::uint32_t values, std::uint32_t groups, unsigned ref_bits, unsigned least,
               unsigned order) {
    bytes s = section2(5, 49);
    set_octets(s, 6, values, 4);
    set_octets(s, 10, 3, 2);
    s[19] = static_cast<unsigned char>(ref_bits);
    s[21] = 1;
    set_octets(s, 32, groups, 4);
    s[35] = static_cast<unsigned char>(least);
    s[36] = 4;
    set_octets(s, 38, 1, 4);
    s[41] = 1;
    set_octets(s, 43, 1, 4);
    s[46] = 6;
    s[47] = static_cast<unsigned char>(order);
    s[48] = 2;
    return s;
}

// Section 6 of indicator 0 with `bits` bits, the first `ones` set; or of
// `indicator` and nothing more.
bytes bitmap(std::size_t bits, std::size_t ones) {
    bytes s = section2(6, 6 + (bits + 7) / 8);
    for (std::size_t i = 0; i < ones; ++i) s[6 + i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    return s;
}
bytes indicator(unsigned value) {
    bytes s = section2(6, 6);
    s[5] = static_cast<unsigned char>(value);
    return s;
}

// An edition 2 message of one field; or with `more`, fields of sections
// 4-7 after the first.
bytes field2(const bytes& s3, const bytes& s5, const bytes& s6, std::size_t data,
             const std::vector<std::vector<bytes>>& more = {}) {
    std::vector<bytes> s = {identification2(), s3, product2(0, 34), s5, s6, data2(data)};
    for (const std::vector<bytes>& f : more) {
        s.push_back(product2(0, 34));
        for (const bytes& b : f) s.push_back(b);
    }
    return message2(s);
}

// An edition 1 message: the product definition section, a grid section
// (`gds`, none when empty), a bitmap section of `bits` bits (`ones` of them
// set, `unused` stated unused, predefined table `table`; none for
// bits < 0), and a binary data section of `width` bits per value, flags
// `flags` and `data` octets after its 11.
struct bitmap1 {
    int bits = -1;
    std::size_t ones = 0;
    unsigned unused = 0;
    unsigned table = 0;
};
bytes message_of1(const bytes& gds, bitmap1 bm, unsigned width, std::size_t data,
                  unsigned flags = 0) {
    bytes pds = product1();
    pds[7] = static_cast<unsigned char>((gds.empty() ? 0 : 0x80) | (bm.bits >= 0 ? 0x40 : 0));
    set_octets(pds, 1, pds.size(), 3);
    bytes body = pds + gds;
    if (bm.bits >= 0) {
        bytes bms(6 + (static_cast<std::size_t>(bm.bits) + 7) / 8, 0);
        set_octets(bms, 1, bms.size(), 3);
        bms[3] = static_cast<unsigned char>(bm.unused);
        set_octets(bms, 5, bm.table, 2);
        for (std::size_t i = 0; i < bm.ones; ++i)
            bms[6 + i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        body = body + bms;
    }
    bytes bds(11 + data, 0xDA);
    set_octets(bds, 1, bds.size(), 3);
    bds[3] = static_cast<unsigned char>(flags);
    std::fill(bds.begin() + 4, bds.begin() + 10, 0);
    bds[10] = static_cast<unsigned char>(width);
    body = body + bds;
    return indicator1(static_cast<std::uint32_t>(8 + body.size() + 4)) + body + trailer();
}

// Edition 1's grid description section: a latitude/longitude grid of `ni`
// by `nj`, or with `pl` a reduced one; or spherical harmonics of
// triangular truncation `ni` (type 50).
bytes gds1(unsigned type, std::uint16_t ni, std::uint16_t nj, const std::vector<std::uint16_t>& pl = {}) {
    bytes g(32 + 2 * pl.size(), 0);
    set_octets(g, 1, g.size(), 3);
    g[4] = pl.empty() ? 255 : 33;
    g[5] = static_cast<unsigned char>(type);
    if (type == 50) {
        for (std::size_t octet : {7u, 9u, 11u}) set_octets(g, octet, ni, 2);
        return g;
    }
    set_octets(g, 7, pl.empty() ? ni : 0xFFFF, 2);
    set_octets(g, 9, pl.empty() ? nj : pl.size(), 2);
    for (std::size_t i = 0; i < pl.size(); ++i) set_octets(g, 33 + 2 * i, pl[i], 2);
    return g;
}

// Where section `number` of field `field` starts in `m` (edition 1's
// numbered 1 to 4, the product definition to the binary data section).
std::int64_t section_at(const bytes& m, unsigned number, int field = 1) {
    if (m[7] == 1) {
        // The grid and bitmap sections as octet 8 of the product
        // definition section announces them.
        const unsigned flags = m[8 + 7];
        std::size_t at = 8;
        for (unsigned i = 1; i < number; ++i) {
            const bool present = i == 1 || (i == 2 && (flags & 0x80) != 0) || (i == 3 && (flags & 0x40) != 0);
            if (present) at += static_cast<std::size_t>(m[at] << 16 | m[at + 1] << 8 | m[at + 2]);
        }
        return static_cast<std::int64_t>(at);
    }
    std::size_t at = 16;
    int seen = 0;
    while (at + 5 <= m.size()) {
        const std::size_t length = static_cast<std::size_t>(m[at] << 24 | m[at + 1] << 16 | m[at + 2] << 8 | m[at + 3]);
        if (m[at + 4] == 4) ++seen;
        if (m[at + 4] == number && (seen == field || (number == 3 && seen + 1 == field)))
            return static_cast<std::int64_t>(at);
        at += length;
    }
    return -1;
}

struct fault {
    unsigned section;  // where it is told
    int field;
    std::string detail;
};

struct data_case {
    std::string name;
    bytes message;
    std::vector<fault> want;
};

// How GoogleTest shows a case: by its name (it would print the struct's
// bytes, padding and pointers included).
void PrintTo(const data_case& c, std::ostream* out) { *out << c.name; }

std::vector<data_case> cases() {
    const bytes g = grid(100, 10, 10);
    std::vector<data_case> c;
    // Edition 2, the data section.
    c.push_back({"simple_sound", field2(g, simple(100, 12), indicator(255), 150), {}});
    c.push_back({"simple_short", field2(g, simple(100, 12), indicator(255), 149),
                 {{7, 1, "the data section holds 149 octets where its 100 values of 12 bits need 150"}}});
    // 1300 bits: 162.5 octets, 163 whole.
    c.push_back({"odd_width_sound", field2(g, simple(100, 13), indicator(255), 163), {}});
    c.push_back({"odd_width_short", field2(g, simple(100, 13), indicator(255), 162),
                 {{7, 1, "holds 162 octets where its 100 values of 13 bits need 163"}}});
    c.push_back({"log_preprocessing_short", field2(g, simple(100, 8, 61), indicator(255), 99),
                 {{7, 1, "holds 99 octets where its 100 values of 8 bits need 100"}}});
    c.push_back({"constant_needs_nothing", field2(g, simple(100, 0), indicator(255), 0), {}});
    c.push_back({"ieee32_short", field2(g, ieee(100, 1), indicator(255), 399),
                 {{7, 1, "holds 399 octets where its 100 values of 32 bits need 400"}}});
    c.push_back({"ieee64_sound", field2(g, ieee(100, 2), indicator(255), 800), {}});
    // 5.3 of order 2: 3 x 2 octets of descriptors, then 10 groups'
    // references (8 bits), widths (4) and lengths (6), each run padded.
    c.push_back({"complex_descriptors_sound", field2(g, complex3(100, 10, 8, 0, 2), indicator(255), 29), {}});
    c.push_back({"complex_descriptors_short", field2(g, complex3(100, 10, 8, 0, 2), indicator(255), 28),
                 {{7, 1, "holds 28 octets where the descriptors of its 10 groups need 29"}}});
    c.push_back({"complex_least_width", field2(g, complex3(100, 10, 8, 3, 2), indicator(255), 66),
                 {{7, 1, "where its 10 groups' descriptors and 100 values of at least 3 bits need 67"}}});
    // The bitmap.
    c.push_back({"bitmap_sound", field2(g, simple(90, 8), bitmap(100, 90), 90), {}});
    c.push_back({"bitmap_ones_past_the_points_left_out", field2(g, simple(100, 8), bitmap(104, 104), 100), {}});
    c.push_back({"bitmap_marks_fewer", field2(g, simple(100, 8), bitmap(100, 99), 100),
                 {{6, 1, "the bitmap marks 99 points where section 5 states 100 values"}}});
    c.push_back({"bitmap_too_short", field2(g, simple(90, 8), bitmap(96, 90), 90),
                 {{6, 1, "the bitmap holds 96 bits where the grid's 100 points need one each"}}});
    c.push_back({"no_bitmap_other_count", field2(g, simple(99, 8), indicator(255), 99),
                 {{6, 1, "section 5 states 99 values where the grid's 100 points, without a bitmap"}}});
    c.push_back({"predefined_bitmap_left_alone", field2(g, simple(99, 8), indicator(3), 99), {}});
    c.push_back({"bitmap_254_reused",
                 field2(g, simple(90, 8), bitmap(100, 90), 90, {{simple(90, 8), indicator(254), data2(90)}}), {}});
    c.push_back({"bitmap_254_other_count",
                 field2(g, simple(90, 8), bitmap(100, 90), 90, {{simple(91, 8), indicator(254), data2(91)}}),
                 {{6, 2, "the bitmap marks 90 points where section 5 states 91 values"}}});
    c.push_back({"bitmap_254_with_none_before", field2(g, simple(100, 8), indicator(254), 100),
                 {{6, 1, "bitmap indicator 254 refers to an earlier bitmap, and none comes before it"}}});
    c.push_back({"bitmap_254_to_one_too_short",
                 field2(g, simple(90, 8), bitmap(96, 90), 90, {{simple(90, 8), indicator(254), data2(90)}}),
                 {{6, 1, "the bitmap holds 96 bits where the grid's 100 points need one each"},
                  {6, 2, "the bitmap it refers to holds 96 bits where the grid's 100 points need"}}});
    // A later field of another grid counts the same bitmap over its own
    // points: 40 of its first 60 bits.
    c.push_back({"bitmap_254_over_another_grid",
                 message2({identification2(), g, product2(0, 34), simple(90, 8), bitmap(100, 40), data2(90),
                           grid(60, 6, 10), product2(0, 34), simple(41, 8), indicator(254), data2(41)}),
                 {{6, 1, "the bitmap marks 40 points where section 5 states 90 values"},
                  {6, 2, "the bitmap marks 40 points where section 5 states 41 values"}}});
    // Read in several pieces: 600000 points, 75000 octets.
    c.push_back({"large_bitmap", field2(grid(600000, 600, 1000), simple(599999, 0), bitmap(600000, 599998), 0),
                 {{6, 1, "the bitmap marks 599998 points where section 5 states 599999 values"}}});
    // The grid, told once for the fields that share its section 3; then
    // every fault of a field, in the order of its sections.
    c.push_back({"grid_other_size",
                 field2(grid(100, 10, 9), simple(100, 8), indicator(255), 100,
                        {{simple(100, 8), indicator(255), data2(100)}}),
                 {{3, 1, "section 3 states 100 points where its grid of 10 by 9 holds 90"}}});
    c.push_back({"every_fault_in_order", field2(grid(100, 10, 9), simple(99, 8), indicator(255), 98),
                 {{3, 1, "grid of 10 by 9 holds 90"},
                  {6, 1, "section 5 states 99 values"},
                  {7, 1, "holds 98 octets where its 99 values of 8 bits need 99"}}});
    c.push_back({"reduced_sound", field2(grid(60, 0, 0, {20, 30, 10}), simple(60, 8), indicator(255), 60), {}});
    c.push_back({"reduced_sub_area", field2(grid(50, 0, 0, {20, 30, 10}), simple(50, 8), indicator(255), 50), {}});
    c.push_back({"reduced_more_than_its_rows", field2(grid(61, 0, 0, {20, 30, 10}), simple(61, 8), indicator(255), 61),
                 {{3, 1, "section 3 states 61 points where its 3 rows hold 60"}}});
    // Edition 1: the bitmap section's ones are the count of values.
    const bytes g1 = gds1(0, 10, 10);
    c.push_back({"ed1_simple_sound", message_of1(g1, {}, 12, 150), {}});
    c.push_back({"ed1_simple_short", message_of1(g1, {}, 12, 149),
                 {{4, 1, "the binary data section holds 149 octets where its 100 values of 12 bits need 150"}}});
    c.push_back({"ed1_bitmap_sound", message_of1(g1, {100, 90}, 8, 90), {}});
    c.push_back({"ed1_bitmap_ones_count", message_of1(g1, {100, 90}, 8, 89),
                 {{4, 1, "holds 89 octets where its 90 values of 8 bits need 90"}}});
    c.push_back({"ed1_bitmap_too_short", message_of1(g1, {104, 90, 8}, 8, 90),
                 {{3, 1, "the bitmap section holds 96 bits where the grid's 100 points need one each"}}});
    c.push_back({"ed1_more_unused_than_bits", message_of1(g1, {8, 1, 9}, 8, 90),
                 {{3, 1, "the bitmap section states 9 unused bits where it holds 8"}}});
    c.push_back({"ed1_predefined_bitmap", message_of1(g1, {8, 1, 0, 5}, 8, 1), {}});
    c.push_back({"ed1_reduced_bitmap", message_of1(gds1(4, 0, 0, {20, 30}), {50, 40}, 8, 40), {}});
    c.push_back({"ed1_without_grid", message_of1({}, {}, 12, 149), {}});
    // Triangular truncation 2: 12 reals, the first whole in octets 12-15.
    c.push_back({"ed1_spectral_sound", message_of1(gds1(50, 2, 2), {}, 16, 4 + 22, 0x80), {}});
    c.push_back({"ed1_spectral_short", message_of1(gds1(50, 2, 2), {}, 16, 4 + 21, 0x80),
                 {{4, 1, "holds 21 octets where its 11 values of 16 bits need 22"}}});
    return c;
}

class DataCheck : public ::testing::TestWithParam<data_case> {};

TEST_P(DataCheck, EachFaultAtItsSectionInItsWords) {
    const data_case& c = GetParam();
    std::vector<check_problem> got;
    source from = source::memory(c.message.data(), c.message.size());
    const check_summary sum = check_file(from, collect_into(got));
    EXPECT_EQ(sum.error, 0);
    EXPECT_EQ(sum.messages, 1);
    std::string all;
    for (const check_problem& p : got) all += "\n  " + problem_text(p);
    ASSERT_EQ(got.size(), c.want.size()) << all;
    EXPECT_EQ(sum.problems, static_cast<std::int64_t>(c.want.size()));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const fault& w = c.want[i];
        EXPECT_EQ(got[i].kind, problem_kind::data) << all;
        EXPECT_EQ(got[i].offset, section_at(c.message, w.section, w.field)) << all;
        EXPECT_EQ(got[i].message, 0);
        EXPECT_EQ(got[i].field, w.field);
        EXPECT_NE(got[i].detail.find(w.detail), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, DataCheck, ::testing::ValuesIn(cases()),
                         [](const auto& each) { return each.param.name; });

// A message whose walk stops still has the fields it completed held.
TEST(DataCheckWalk, FieldsBeforeABrokenSectionAreHeld) {
    bytes m = field2(grid(100, 10, 10), simple(100, 12), indicator(255), 149,
                     {{simple(100, 12), indicator(255), data2(150)}});
    const std::int64_t second = section_at(m, 7, 2);
    m[static_cast<std::size_t>(second) + 4] = 9;  // the second field's section 7 is none
    std::vector<check_problem> got;
    source from = source::memory(m.data(), m.size());
    check_file(from, collect_into(got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, problem_kind::data);
    EXPECT_EQ(got[0].offset, section_at(m, 7));
    EXPECT_EQ(got[1].kind, problem_kind::sections);
}

// The sound files at hand, the examples and the decoder's samples (where
// installed), give no data problem.
TEST(DataCheckSound, ExamplesAndSamplesHaveNoDataProblem) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(EDPROBE_EXAMPLES)) files.push_back(e.path());
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/eccodes/samples", error))
        if (e.path().extension() == ".tmpl") files.push_back(e.path());
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.is_open()) << file;
        const bytes content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_EQ(content.size(), std::filesystem::file_size(file)) << file;
        std::vector<check_problem> got;
        source from = source::memory(content.data(), content.size());
        check_file(from, collect_into(got));
        for (const check_problem& p : got)
            EXPECT_NE(p.kind, problem_kind::data) << file << ": " << problem_text(p);
    }
}

#if defined(EDPROBE_TOOL)
// Through the tool: the JSON's figures, and with --decode a faulted field
// told once, the check's words rather than the decoder's.
TEST(DataCheckTool, JsonFiguresAndDecodeTellsAFieldOnce) {
    const temp_dir dir;
    const bytes m = field2(grid(100, 10, 10), simple(100, 12), indicator(255), 149);
    const std::string file = dir.write("short.grb2", m);
    for (bool decode : {false, true}) {
        std::vector<std::string> args = {"--check", "--json", file};
        if (decode) args.insert(args.begin() + 1, "--decode");
        const outcome r = run_tool(args);
        EXPECT_EQ(r.status, 1);
        const std::size_t end = r.out.find('\n');
        ASSERT_NE(end, std::string::npos) << r.out;
        const nlohmann::json p = nlohmann::json::parse(r.out.substr(0, end));
        EXPECT_EQ(p["kind"], "data");
        EXPECT_EQ(p["offset"], section_at(m, 7));
        EXPECT_EQ(p["message"], 0);
        EXPECT_EQ(p["field"], 1);
        EXPECT_EQ(p["detail"], "the data section holds 149 octets where its 100 values of 12 bits need 150");
        const nlohmann::json summary = nlohmann::json::parse(r.out.substr(end + 1));
        EXPECT_EQ(summary["problems"], 1) << decode;
    }
}
#endif

}  // namespace
}  // namespace edp::test
