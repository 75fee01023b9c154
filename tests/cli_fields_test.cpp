// The tool's --fields, -w and --extract, run in-process on messages with
// real sections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "fields/field_keys.h"
#include "fields/fields.h"
#include "fields/head_reads.h"
#include "fields/field_names.h"
#include "fields/step.h"
#include "fixtures.h"
#include "run.h"
#include "scan/message_scan.h"
#include "section_fixtures.h"
#include "tool.h"

namespace {

using namespace edp::test;

// Section 4, template 4.0, of a field of parameter 0.`category`.`number` on
// surface `type` at `scaled` × 10^-`factor`, `hours` ahead; no second
// surface (type and value missing, as producers write them).
bytes product(unsigned category, unsigned number, unsigned type, int factor, std::uint32_t scaled,
              std::uint32_t hours = 6) {
    // Octets count from 1, as in GRIB's section tables, so 10 here is the parameter category and
    // not index 10 of the vector. The section is 34 octets long, and tests that compute the place
    // of a later section count on that length.
    bytes s = product2(0, 34, number);
    set_octets(s, 10, category, 1);
    set_octets(s, 12, 2, 1);
    // Unit of time 1 is the hour, which is what makes the four octets from 19 a number of hours.
    set_octets(s, 18, 1, 1);
    set_octets(s, 19, hours, 4);
    set_octets(s, 23, type, 1);
    // GRIB writes a negative number as a sign bit and a magnitude, not in two's complement: a
    // factor of -2 becomes the octet 0x82. `scaled` goes in as bits already made, so a caller with
    // a negative value encodes it first.
    set_octets(s, 24, sign_magnitude(factor, 1), 1);
    set_octets(s, 25, scaled, 4);
    // Edition 2 marks a value as missing by setting all its bits, so the type, factor and value of
    // the second surface each need their own full width of ones.
    set_octets(s, 29, 255, 1);
    set_octets(s, 30, 255, 1);
    set_octets(s, 31, 0xFFFFFFFF, 4);
    return s;
}

std::vector<bytes> field_of(bytes product_section) {
    // Sections 4, 5, 6 and 7, in the order edition 2 demands. One such group is one field; a
    // message that repeats the group holds several fields.
    return {std::move(product_section), representation2(1000), bitmap2(), data2(40)};
}

// The sections of a message: sections 1 and 3, then each field's.
bytes message_of(const std::vector<std::vector<bytes>>& fields) {
    // Sections 1 and 3 stand once, ahead of the groups, so all fields of the message share one
    // reference time and one grid.
    std::vector<bytes> sections = {identification2(), grid2(1000)};
    for (const auto& f : fields) sections.insert(sections.end(), f.begin(), f.end());
    return message2(sections);
}

// "message.field" of each line -w keeps.
std::string kept(const std::string& out) {
    // Takes the tool's --json output, one object per line. Parsing throws on a line that is not
    // JSON, which fails the test, and text after the last newline is not looked at. Output without
    // lines gives "", the value tests expect when nothing is selected.
    std::string picked;
    for (std::size_t from = 0, end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        const nlohmann::json line = nlohmann::json::parse(out.substr(from, end - from));
        picked += (picked.empty() ? "" : " ") + line["message"].dump() + "." + line["field"].dump();
    }
    return picked;
}

// The tool's output comes back as a string of char; the copy makes it comparable with the octets
// of the fixtures.
bytes as_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

class Fields : public ::testing::Test {
protected:
    // Declared first because `path` writes into it during construction, and so destroyed last.
    temp_dir dir;
    // 2 m temperature; then temperature at 850 hPa and 1.5 m wind speed
    // (0.2.1) in one message; then a message whose section 4 states a
    // length past its end.
    bytes t2m = message_of({field_of(product(0, 0, 103, 0, 2))});
    // 850 hPa is written as 85000 Pa with factor 0, and 1.5 m as 15 with factor 1. The second
    // field also differs in its forecast of 12 hours, so that a selection by step can tell it
    // apart.
    bytes two = message_of({field_of(product(0, 0, 100, 0, 85000)),
                            field_of(product(2, 1, 103, 1, 15, 12))});
    // 16 + 21 + 72 are the lengths of sections 0, 1 and 3; the octet after them is the first of
    // section 4, where its four-octet length stands. 100000 is far more than the message holds,
    // while the message's own stated length stays right, so the scan still finds this message and
    // the one after it.
    bytes broken = [] {
        bytes b = message_of({field_of(product(0, 0, 1, 0, 0))});
        set_octets(b, 16 + 21 + 72 + 1, 100000, 4);
        return b;
    }();
    bytes g1 = message1(product1());
    // Fourteen octets that belong to no message, so the first message starts at offset 14 and a
    // start counted from the first message instead of the file would show.
    std::string header = "TTAA00 EGRR\r\r\n";
    bytes content = text(header) + t2m + two + broken + g1;
    std::string path = dir.write("f.grb", content);
    // Offsets are counted from 0 at the start of the file: the header and the first message come
    // before `two`, and each later start adds the length of the message before it.
    std::int64_t at_two = static_cast<std::int64_t>(header.size() + t2m.size());
    std::int64_t at_broken = at_two + static_cast<std::int64_t>(two.size());
    std::int64_t at_g1 = at_broken + static_cast<std::int64_t>(broken.size());
};

// The full text output, compared as one string, so a change in wording, spacing or order shows
// here. A broken message leaves the status at 0 and takes its number, so the edition 1 message
// after it is 4. surface= shows the exact value, 103:1.5, where typeOfLevel= has the decoders'
// whole number, heightAboveGround:2; likewise 85000 Pa stands beside isobaricInhPa:850.
TEST_F(Fields, OneTextLinePerFieldWithNamesAndABrokenMessageWithItsReason) {
    const outcome r = run_tool({"--fields", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string p = path + ": ";
    const std::string reference = " date=20240315 time=1230";
    EXPECT_EQ(r.out,
              p + "2 message=1 field=1 start=14 length=" + std::to_string(t2m.size()) + reference +
                  " parameter=0.0.0 (Temperature, K) surface=103:2 (Specified height level above "
                  "ground, m) forecast=6 h shortName=2t typeOfLevel=heightAboveGround:2 "
                  "grid=regular_ll 0x0 packing=grid_simple 0 bits\n" +
                  p + "2 message=2 field=1 start=" + std::to_string(at_two) +
                  " length=" + std::to_string(two.size()) + reference +
                  " parameter=0.0.0 (Temperature, K) surface=100:85000 (Isobaric surface, Pa) "
                  "forecast=6 h shortName=t typeOfLevel=isobaricInhPa:850 grid=regular_ll 0x0 "
                  "packing=grid_simple 0 bits\n" +
                  p + "2 message=2 field=2 start=" + std::to_string(at_two) +
                  " length=" + std::to_string(two.size()) + reference +
                  " parameter=0.2.1 (Wind speed, m/s) surface=103:1.5 (Specified height level "
                  "above ground, m) forecast=12 h shortName=ws typeOfLevel=heightAboveGround:2 "
                  "grid=regular_ll 0x0 packing=grid_simple 0 bits\n" +
                  p + "2 message=3 field=1 start=" + std::to_string(at_broken) +
                  " length=" + std::to_string(broken.size()) +
                  " problem: section runs past the end of the message\n" +
                  p + "1 message=4 field=1 start=" + std::to_string(at_g1) +
                  " length=" + std::to_string(g1.size()) +
                  " date=20240315 time=0600 parameter=128.167 level=105:2 forecast=6 h P1=6 P2=0 "
                  "unitOfTimeRange=1 timeRangeIndicator=0 shortName=2t "
                  "typeOfLevel=heightAboveGround:2 grid=type 218\n");
}

TEST_F(Fields, JsonGivesEveryKeyOfTheEditionInOrderAsNumbersOrNull) {
    const outcome r = run_tool({"--fields", "--json", path});
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::ordered_json> lines;
    // ordered_json keeps the keys as they were written. The plain json type sorts them by name,
    // and the check of their order below would then say nothing about the tool.
    for (std::size_t from = 0, end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(nlohmann::ordered_json::parse(r.out.substr(from, end - from)));
    // One line each for messages 1, 3 and 4, and two for message 2. Index 2 is therefore the wind
    // speed field, 3 the broken message and 4 the edition 1 message.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    for (const auto& line : lines) {
        std::vector<std::string> names;
        for (const auto& item : line.items()) names.push_back(item.key());
        std::vector<std::string> expected = {"file", "message", "field", "start", "length", "edition"};
        // The fixed keys depend on the edition, so the expected list is built anew for each line
        // from the library's own tables; a key added there is expected here without a change to
        // the test.
        const edp::field_key_list keys = edp::keys_of_edition(line["edition"].get<int>());
        for (std::size_t i = 0; i < keys.count; ++i) expected.push_back(edp::name_of(keys.keys[i]));
        for (const char* name : edp::step_key_names) expected.push_back(name);
        // The names; edition 1's level is among its fixed keys.
        for (const char* name : edp::name_key_names)
            if (line["edition"] == 2 || std::string(name) != "level") expected.push_back(name);
        for (const char* name : {"gridType", "packingType", "bitmapPresent"}) expected.push_back(name);
        // The sections' keys, in their order, then the byte map.
        names.resize(std::min(names.size(), expected.size()));
        // Only the leading keys are compared, since the sections' keys after them vary with the
        // templates. A line with too few keys keeps its shorter list and so fails as well.
        EXPECT_EQ(names, expected) << line.dump();
        const auto last = std::prev(line.end());
        EXPECT_EQ(last.key(), line.contains("problem") ? "problem" : "sections") << line.dump();
    }
    EXPECT_EQ(lines[0]["Ni"], 0);
    // Section 3 starts after the header (14), section 0 (16) and section 1 (21): 14 + 16 + 21 =
    // 51. The second number is its length, 72. The offset is thus one in the file, not in the
    // message.
    EXPECT_EQ(lines[0]["sections"]["3"].dump(), "[51,72]");  // after "TTAA00...", 0 and 1
    EXPECT_EQ(lines[3]["sections"], nullptr);
    EXPECT_EQ(lines[2]["field"], 2);
    // The keys give the numbers as the octets hold them: factor 1 and value 15 stay apart, where
    // the text line joins them into 1.5.
    EXPECT_EQ(lines[2]["parameterCategory"], 2);
    EXPECT_EQ(lines[2]["scaleFactorOfFirstFixedSurface"], 1);
    EXPECT_EQ(lines[2]["scaledValueOfFirstFixedSurface"], 15);
    EXPECT_EQ(lines[2]["forecastTime"], 12);
    EXPECT_TRUE(lines[2]["typeOfSecondFixedSurface"].is_null());       // missing
    EXPECT_TRUE(lines[2]["scaledValueOfSecondFixedSurface"].is_null());
    EXPECT_TRUE(lines[2]["perturbationNumber"].is_null());             // not in template 4.0
    EXPECT_EQ(lines[2]["start"], at_two);
    // The broken message: its place, the field the walk stopped in, every
    // key null, the reason.
    EXPECT_EQ(lines[3]["field"], 1);
    EXPECT_EQ(lines[3]["start"], at_broken);
    EXPECT_TRUE(lines[3]["discipline"].is_null());
    EXPECT_TRUE(lines[3]["centre"].is_null());
    EXPECT_EQ(lines[3]["problem"], "section runs past the end of the message");
    EXPECT_EQ(lines[4]["indicatorOfParameter"], 167);
    EXPECT_EQ(lines[4]["dataDate"], 20240315);
}

// A walk that stops in the second field: the first is listed and can be
// selected; the stop has its own line, which no selection takes.
TEST_F(Fields, AStopAfterACompleteFieldKeepsThatField) {
    bytes cut = message_of({field_of(product(0, 0, 103, 0, 2)), field_of(product(0, 2, 1, 0, 0))});
    // The index, from 0, of the second field's section 4: sections 0, 1 and 3, then the first
    // field's sections 4 to 7 of 34, 21, 6 and 45 octets, 215 in all. A section's number is its
    // fifth octet, hence the 4 added below.
    const std::size_t second4 = 16 + 21 + 72 + 34 + 21 + 6 + 45;
    cut[second4 + 4] = 5;  // section 4 numbered 5: out of order
    const std::string file = dir.write("cut.grb2", cut);
    const outcome r = run_tool({"--fields", "--json", file});
    EXPECT_EQ(kept(r.out), "1.1 1.2");
    EXPECT_NE(r.out.find("\"problem\":\"section out of order\""), std::string::npos) << r.out;
    // The second field was built with parameter number 2, yet 0/2 takes the first alone: a field
    // the walk did not complete has no keys to match.
    EXPECT_EQ(kept(run_tool({"--fields", "--json", "-w", "parameterNumber=0/2", file}).out), "1.1");
    // Extraction works by whole messages, so the one good field brings out all the octets of its
    // message, the misnumbered section included.
    EXPECT_TRUE(as_bytes(run_tool({"--extract", "-w", "parameterNumber=0", file}).out) == cut);
    EXPECT_EQ(run_tool({"--extract", "-w", "parameterNumber=2", file}).out, "");
}

// With -0 a zero octet follows the file's name in place of ": ". The file without a message has a
// line with edition 0 and turns the status to 1, although the file after it is listed in full.
TEST_F(Fields, AFileWithoutMessagesNullNamesAndQuietAreAsWithAll) {
    const std::string none = dir.write("notes.txt", text("nothing\n"));
    const outcome r = run_tool({"--fields", "-0", none, path});
    EXPECT_EQ(r.status, 1);
    // The 3 is the zero octet, the "0" and the newline. In the next check the 10 is the zero octet
    // and the nine characters of "2 message".
    EXPECT_EQ(r.out.substr(0, none.size() + 3), none + std::string(1, '\0') + "0\n");
    EXPECT_EQ(r.out.substr(none.size() + 3, path.size() + 10), path + std::string(1, '\0') + "2 message");
    EXPECT_EQ(run_tool({"--fields", "--json", none}).out,
              nlohmann::ordered_json({{"file", none}, {"edition", 0}}).dump() + "\n");
    // --quiet drops the lines but not the answer: the status is still 1 for the file without a
    // message.
    const outcome q = run_tool({"--fields", "-q", none, path});
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.out, "");
}

// A surface's value is its scaled value × 10^-factor, written exactly.
TEST_F(Fields, SurfaceValuesAreWrittenExactly) {
    // The cases cover zeros put in after the point (5 with factor 3 is 0.005), trailing zeros
    // dropped (1500 with factor 2 is 15), a negative factor that multiplies (5 with -2 is 500), a
    // zero that must not become 000, and a negative value, whose sign is the top bit of its four
    // octets.
    const struct {
        int factor;
        std::uint32_t scaled;
        const char* shown;
    } cases[] = {{0, 0, "0"},      {3, 5, "0.005"},   {1, 15, "1.5"},  {2, 1500, "15"},
                 {-2, 5, "500"},   {-3, 0, "0"},      {1, static_cast<std::uint32_t>(sign_magnitude(-25, 4)), "-2.5"}};
    for (const auto& c : cases) {
        const std::string file =
            dir.write("s.grb2", message_of({field_of(product(0, 0, 106, c.factor, c.scaled))}));
        const std::string out = run_tool({"--fields", file}).out;
        // The text before and after the value is part of what is looked for, so that 15 cannot
        // pass where 1.5 or 150 was written.
        EXPECT_NE(out.find(std::string(" surface=106:") + c.shown + " (Depth below land surface, m)"),
                  std::string::npos)
            << out;
    }
}

// A statistical field lies at the end of its interval, in the text and in
// JSON: total precipitation over 66-72 h is the field of step 72.
TEST_F(Fields, AStatisticalFieldIsPlacedAtTheEndOfItsInterval) {
    // 66 is the forecast time, which for a statistical field is the start of the interval; the
    // range's length of 6 hours set below gives the end, 66 + 6 = 72.
    bytes p = product(1, 8, 1, 0, 0, 66);
    // The 24 octets added to the 34 are zero until set. The date of the interval's end, octets 35
    // to 41, stays zero, so the expected 72 has to come from the forecast time and the length of
    // the range.
    p.resize(58);  // template 4.8 with one time range
    // The stated length has to follow the resize; left at 34, it would put the start of the next
    // section inside this one.
    set_octets(p, 1, 58, 4);
    set_octets(p, 8, 8, 2);
    set_octets(p, 42, 1, 1);   // one time range
    set_octets(p, 47, 1, 1);   // accumulation
    set_octets(p, 48, 2, 1);
    set_octets(p, 49, 1, 1);   // in hours
    set_octets(p, 50, 6, 4);   // of 6
    const std::string file = dir.write("apcp.grb2", message_of({field_of(p)}));
    const outcome text = run_tool({"--fields", file});
    EXPECT_NE(text.out.find(" forecast=66-72 h statistic=1 (accum) shortName="), std::string::npos) << text.out;
    const outcome json = run_tool({"--fields", "--json", file});
    const auto line = nlohmann::json::parse(json.out);
    // stepRange is a string because it can hold two numbers; startStep and endStep are numbers.
    EXPECT_EQ(line["stepRange"], "66-72");
    EXPECT_EQ(line["startStep"], 66);
    EXPECT_EQ(line["endStep"], 72);
    EXPECT_EQ(line["stepUnits"], 1);
    EXPECT_EQ(line["stepType"], "accum");
}

// The names are the WMO tables' own, in UTF-8, as the Python package's
// picture shows them: "0 °C" and "–", never an ASCII spelling of them.
TEST_F(Fields, NamesAreTheTablesOwn) {
    const struct {
        unsigned category, number, type;
        const char* shown;
    } cases[] = {
        {0, 0, 4, " parameter=0.0.0 (Temperature, K) surface=4:0 (Level of 0 \u00b0C isotherm)"},
        {7, 23, 1, " parameter=0.7.23 (Storm relative helicity \u2013 right moving storm, J/kg)"},
    };
    // Each round writes the same file name anew, so the output holds just the field of this case.
    for (const auto& c : cases) {
        const std::string file =
            dir.write("n.grb2", message_of({field_of(product(c.category, c.number, c.type, 0, 0))}));
        const std::string out = run_tool({"--fields", file}).out;
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    }
}

// Counts the reads of a file in memory.
struct counted {
    // Borrowed: the octets must outlive the source that reads through this object.
    const bytes* file;
    int reads = 0;
    // The callback that edp::source::reader takes, with `self` as the pointer handed over beside
    // it. It returns the number of octets copied: near the end fewer than asked (90 of 100 octets
    // passed and 20 wanted gives 10), and at or past the end 0.
    static std::int64_t read(void* self, std::int64_t offset, unsigned char* into,
                             std::size_t size) noexcept {
        auto& c = *static_cast<counted*>(self);
        // Counted before the range is looked at, so a read that finds nothing costs one too.
        ++c.reads;
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t n = at < c.file->size() ? std::min(size, c.file->size() - at) : 0;
        std::copy_n(c.file->begin() + static_cast<std::ptrdiff_t>(at), n, into);
        return static_cast<std::int64_t>(n);
    }
};

// The tool reads a message's head in one read where it fits a block, and
// gets the same fields as reads of each piece, however the sections lie.
TEST(HeadReads, OneReadPerOrdinaryMessageAndTheSameFields) {
    const struct {
        const char* name;
        bytes content;
        int reads;
    } cases[] = {
        {"ordinary", message_of({field_of(product(0, 0, 103, 0, 2))}), 1},
        {"two_fields", message_of({field_of(product(0, 0, 100, 0, 85000)),
                                   field_of(product(2, 1, 103, 1, 15, 12))}), 1},
        // Sections 3 to 7 past the first block: read again from section 3.
        {"large_local_section",
         [] {
             std::vector<bytes> sections = {identification2(), section2(2, 6000), grid2(10)};
             for (bytes& s : field_of(product(0, 1, 1, 0, 0))) sections.push_back(std::move(s));
             return message2(sections);
         }(),
         2},
        {"edition_1", message1([] {
             bytes p = product1();
             p[7] = 0;  // no grid description section
             return p;
         }(), 10000), 1},
    };
    for (const auto& c : cases) {
        // Four octets ahead of the message keep its offset from being 0, so a reader that mixes up
        // offsets in the file and in the message gives other fields.
        const bytes file = text("junk") + c.content;
        // The edition is octet 8 of a message in both editions, index 7 here; the other two values
        // are the message's offset and length.
        const edp::message m{c.content[7], 4, static_cast<std::uint64_t>(c.content.size())};
        // Two counters over the same file: `plain` is read directly and gives the fields to
        // expect, `through` sees just the reads that head_reads passes on.
        counted plain{&file}, through{&file};
        edp::source direct = edp::source::reader(&counted::read, &plain);
        edp::source under = edp::source::reader(&counted::read, &through);
        edp::head_reads heads(under);
        edp::source cached = heads.as_source();
        // head_reads has to be told which message comes next before its source is read for it.
        heads.start(m);
        edp::message_fields want, got;
        EXPECT_TRUE(edp::read_fields(direct, m, want)) << c.name;
        EXPECT_TRUE(edp::read_fields(cached, m, got)) << c.name;
        ASSERT_EQ(got.fields.size(), want.fields.size()) << c.name;
        for (std::size_t i = 0; i < want.fields.size(); ++i)
            for (std::size_t k = 0; k < edp::field_key_count; ++k) {
                const auto key = static_cast<edp::field_key>(k);
                // Both calls are compared for each key, because a key that is absent and one that
                // holds a value are different answers.
                EXPECT_EQ(got.fields[i].has(key), want.fields[i].has(key)) << c.name;
                EXPECT_EQ(got.fields[i].get(key), want.fields[i].get(key)) << c.name;
            }
        // An exact count: more reads mean a head is fetched in pieces, fewer that the case no
        // longer lies across the blocks as it was built to. The check after it asks that the
        // cached way cost no more reads than the direct one.
        EXPECT_EQ(through.reads, c.reads) << c.name;
        EXPECT_LE(through.reads, plain.reads) << c.name;
    }
}

// The scan and the field reader read through the same blocks: past the
// scan's first piece, the read at one message's end brings the next one's
// head, so that back-to-back messages cost a read each, not three, and
// give the fields that reads of each piece give.
TEST(HeadReads, TheScanAndTheFieldReaderShareAReadPerMessage) {
    constexpr int count = 40;
    bytes file;
    for (int i = 0; i < count; ++i) {
        // The parameter number is the message's index, so fields left over from the message before
        // would show. The 20000 octets of data keep the heads of neighbouring messages far apart.
        const bytes m = message_of(
            {{product(0, static_cast<unsigned>(i), 103, 0, 2), representation2(1000), bitmap2(),
              data2(20000)}});
        file.insert(file.end(), m.begin(), m.end());
    }
    counted through{&file};
    edp::source under = edp::source::reader(&counted::read, &through);
    // One object serves both sides: the scan and the field reader each get a source from it, and
    // what one has read the other finds there. Two separate objects would read each head twice.
    edp::head_reads heads(under);
    edp::source fields_source = heads.as_source();
    edp::message_scan scan(heads.as_scan_source());
    edp::message m;
    edp::message_fields got, want;
    int found = 0;
    while (scan.next(m)) {
        heads.start(m);
        ASSERT_TRUE(edp::read_fields(fields_source, m, got));
        // A fresh source straight over the memory gives the fields to compare with and leaves the
        // counter alone.
        edp::source direct = edp::source::memory(file.data(), file.size());
        ASSERT_TRUE(edp::read_fields(direct, m, want));
        ASSERT_EQ(got.fields.size(), 1u);
        EXPECT_EQ(got.fields[0].get(edp::field_key::parameterNumber), found);
        EXPECT_EQ(got.fields[0].get(edp::field_key::parameterNumber),
                  want.fields[0].get(edp::field_key::parameterNumber));
        ++found;
    }
    // The loop also ends when a read fails; error 0 shows that it ended because there were no more
    // messages.
    EXPECT_EQ(scan.error(), 0);
    EXPECT_EQ(found, count);
    // 43 reads at most for 40 messages. The three to spare are for the start and the end of the
    // file; three reads a message would make 120.
    EXPECT_LE(through.reads, count + 3);
}

// Each case gives the -w options and the fields they must leave, as "message.field". For
// typeOfFirstFixedSurface!=103/missing, 1.1 and 2.2 go because they are on 103 and 4.1 because
// edition 1 has no such key, which leaves 2.1. The broken 3.1 is in no list, not even under
// "missing" or "!=".
TEST_F(Fields, WhereKeepsTheFieldsWhoseKeysAllMatch) {
    const struct {
        // A list and not one string, since a case may repeat the option or use another of its
        // spellings: apart, joined as in -wKEY=VALUE, or --where=.
        std::vector<std::string> where;
        const char* picked;
    } cases[] = {
        {{"-w", "parameterNumber=0"}, "1.1 2.1"},
        {{"-w", "parameterNumber=0,typeOfFirstFixedSurface=103"}, "1.1"},
        {{"-wparameterNumber=0", "-w", "typeOfFirstFixedSurface=100"}, "2.1"},  // pairs add up
        {{"--where=typeOfFirstFixedSurface=100/103"}, "1.1 2.1 2.2"},          // alternatives
        {{"-w", "forecastTime=12"}, "2.2"},
        {{"-w", "scaleFactorOfFirstFixedSurface=1,scaledValueOfFirstFixedSurface=15"}, "2.2"},
        {{"-w", "indicatorOfParameter=167"}, "4.1"},   // edition 1's key
        {{"-w", "centre=98"}, "1.1 2.1 2.2 4.1"},      // both editions; not the broken one
        {{"-w", "perturbationNumber=0"}, ""},          // a key no field holds
        // "missing": written so (255 on edition 2) or not held at all (the
        // edition 1 field has no such key)
        {{"-w", "typeOfSecondFixedSurface=missing"}, "1.1 2.1 2.2 4.1"},
        {{"-w", "typeOfFirstFixedSurface=missing"}, "4.1"},
        {{"-w", "typeOfFirstFixedSurface=103/missing"}, "1.1 2.2 4.1"},
        {{"-w", "indicatorOfParameter=missing"}, "1.1 2.1 2.2"},
        // "!=": none of the values; a field without the key is none of them
        {{"-w", "typeOfFirstFixedSurface!=103"}, "2.1 4.1"},
        {{"-w", "typeOfFirstFixedSurface!=100/103"}, "4.1"},
        {{"-w", "typeOfFirstFixedSurface!=missing"}, "1.1 2.1 2.2"},
        {{"-w", "typeOfFirstFixedSurface!=103/missing"}, "2.1"},
        {{"-w", "parameterNumber!=0,typeOfFirstFixedSurface=103"}, "2.2"},
        {{"-wparameterNumber!=1", "--where=typeOfFirstFixedSurface!=100"}, "1.1 4.1"},
        {{"-w", "indicatorOfParameter!=167"}, "1.1 2.1 2.2"},
        {{"-w", "centre!=98"}, ""},
        // the ends of a key's range
        {{"-w", "parameterNumber=254"}, ""},
        {{"-w", "scaleFactorOfFirstFixedSurface=-126/127"}, ""},
        {{"-w", "level=65535"}, ""},
        {{"-w", "centre=255"}, ""},  // a value of edition 1's octet
        // the names, derived as the decoders derive them; level is the
        // decoders' whole number of either edition, or with a point the
        // value before rounding
        {{"-w", "shortName=2t"}, "1.1 4.1"},
        {{"-w", "shortName!=2t"}, "2.1 2.2"},
        {{"-w", "cfVarName=t/ws,typeOfLevel=isobaricInhPa"}, "2.1"},
        {{"-w", "paramId=167"}, "1.1 4.1"},
        {{"-w", "typeOfLevel=heightAboveGround,level=2"}, "1.1 2.2 4.1"},
        {{"-w", "level=2.0"}, "1.1 4.1"},
        {{"-w", "level=1.5"}, "2.2"},
        {{"-w", "level=850"}, "2.1"},
        {{"-w", "typeOfLevel=missing"}, ""},
        // the step's keys; stepRange=N takes what ends at N
        {{"-w", "stepRange=12"}, "2.2"},
        {{"-w", "endStep=6,stepType=instant"}, "1.1 2.1 4.1"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--fields", "--json"};
        args.insert(args.end(), c.where.begin(), c.where.end());
        args.push_back(path);
        const outcome r = run_tool(args);
        // A selection that takes nothing is no error: the status is 0 for those cases as well.
        EXPECT_EQ(r.status, 0) << c.where.back();
        EXPECT_EQ(kept(r.out), c.picked) << c.where.back();
    }
}

TEST_F(Fields, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--fields", "-w", "parameterNumbr=0"}, "unknown key 'parameterNumbr'"},
        {{"--fields", "-w", "parameterNumber"}, "expected KEY=VALUE"},
        {{"--fields", "-w", "parameterNumber=x"}, "invalid value 'x' for parameterNumber"},
        {{"--fields", "-w", "parameterNumber=1.5"}, "invalid value '1.5'"},
        {{"--fields", "-w", "parameterNumber=0,"}, "expected KEY=VALUE"},
        {{"--fields", "-w"}, "option '-w' needs a value"},
        {{"-w", "parameterNumber=0"}, "use it with --fields or --extract"},
        {{"--extract", "--json"}, "cannot go with --json"},
        {{"--extract", "--fields"}, "cannot go with --fields"},
        {{"--extract", "-q"}, "cannot go with --quiet"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // A -w at the end must stay last to lack its value; a path after it would be taken as the
        // selection, and another message would come out.
        if (c.args.back() != "-w") args.push_back(path);
        const outcome r = run_tool(args);
        EXPECT_EQ(r.status, 2) << c.says;
        // Usage is checked before a file is read, so there is no partial output even though the
        // path names a good file.
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// Selections that cannot mean what they say, word for word: a key given
// twice, a number the key's octets cannot write, edition 2's all-bits-set.
TEST_F(Fields, WhereRefusesWhatNoFieldCouldMatch) {
    // The limits follow from the octets of each key. A scale factor has one octet with a sign bit,
    // so its magnitude ends at 127: -128 cannot be written, and -127 is 0xFF, all bits set, which
    // means missing. A forecast time has four such octets and ends at 2147483647; a centre has two
    // without a sign and ends at 65535.
    const struct {
        std::vector<std::string> where;
        const char* says;
    } cases[] = {
        {{"parameterNumber=0,parameterNumber=2"},
         "parameterNumber is given twice (parameterNumber=0, parameterNumber=2): a field has one "
         "value of it; for either, write parameterNumber=0/2"},
        {{"parameterNumber=0/1", "parameterNumber=missing"},  // over two -w too
         "parameterNumber is given twice (parameterNumber=0/1, parameterNumber=missing): a field "
         "has one value of it; for either, write parameterNumber=0/1/missing"},
        {{"parameterNumber!=0,centre=98,parameterNumber!=2"},
         "parameterNumber is given twice (parameterNumber!=0, parameterNumber!=2): for neither, "
         "write parameterNumber!=0/2"},
        {{"parameterNumber=0,parameterNumber!=2"},
         "parameterNumber is given twice (parameterNumber=0, parameterNumber!=2): give each key "
         "once"},
        {{"parameterNumber=300"}, "parameterNumber=300: parameterNumber holds a value of 0 to 255"},
        {{"parameterNumber=0/256"},
         "parameterNumber=256: parameterNumber holds a value of 0 to 255"},
        {{"parameterNumber=-1"}, "parameterNumber=-1: parameterNumber holds a value of 0 to 255"},
        {{"parameterNumber!=-1"}, "parameterNumber!=-1: parameterNumber holds a value of 0 to 255"},
        {{"parameterNumber=99999999999999999999"},
         "parameterNumber=99999999999999999999: parameterNumber holds a value of 0 to 255"},
        {{"centre=65536"}, "centre=65536: centre holds a value of 0 to 65535"},
        {{"topLevel=256"}, "topLevel=256: topLevel holds a value of 0 to 255"},
        {{"indicatorOfParameter=256"},
         "indicatorOfParameter=256: indicatorOfParameter holds a value of 0 to 255"},
        {{"scaleFactorOfFirstFixedSurface=-128"},
         "scaleFactorOfFirstFixedSurface=-128: scaleFactorOfFirstFixedSurface holds a value of "
         "-127 to 127"},
        {{"forecastTime=2147483648"},
         "forecastTime=2147483648: forecastTime holds a value of -2147483647 to 2147483647"},
        {{"numberOfValues=4294967296"},
         "numberOfValues=4294967296: numberOfValues holds a value of 0 to 4294967295"},
        {{"typeOfSecondFixedSurface=255"},
         "typeOfSecondFixedSurface=255: 255 has all bits set, which edition 2 reads as missing: "
         "write typeOfSecondFixedSurface=missing"},
        {{"centre!=65535"},
         "centre!=65535: 65535 has all bits set, which edition 2 reads as missing: write "
         "centre!=missing"},
        {{"scaleFactorOfFirstFixedSurface=-127"},
         "scaleFactorOfFirstFixedSurface=-127: -127 has all bits set, which edition 2 reads as "
         "missing: write scaleFactorOfFirstFixedSurface=missing"},
        {{"parameterNumber!="},
         "invalid value '' for parameterNumber: expected a whole number or 'missing'"},
        {{"parameterNumber=Missing"},
         "invalid value 'Missing' for parameterNumber: expected a whole number or 'missing'"},
        {{"!=3"}, "invalid selection '!=3': expected KEY=VALUE or KEY!=VALUE"},
        {{"parameterNumber!3"},
         "invalid selection 'parameterNumber!3': expected KEY=VALUE or KEY!=VALUE"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--fields"};
        // Each text becomes a -w of its own, which lets a case give the same key twice over two
        // options as well as within one.
        for (const std::string& w : c.where) args.insert(args.end(), {"-w", w});
        args.push_back(path);
        const outcome r = run_tool(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "") << c.says;
        // Standard error is compared whole, so the refusal must come once, with the hint as its
        // only other line.
        EXPECT_EQ(r.err, std::string("edprobe: -w: ") + c.says +
                             "\nTry 'edprobe --help' for more information.\n");
    }
}

// Output goes by message while the selection goes by field: parameterCategory=0/2 matches both
// fields of message 2, which still comes out once. Without -w the broken message is written too,
// and the text header is not, as it belongs to no message.
TEST_F(Fields, ExtractWritesTheSelectedMessagesByteForByteEachOnce) {
    const struct {
        std::vector<std::string> where;
        bytes expected;
    } cases[] = {
        {{}, t2m + two + broken + g1},  // every message, nothing between them
        {{"-w", "parameterNumber=0,typeOfFirstFixedSurface=103"}, t2m},
        {{"-w", "parameterCategory=0/2"}, t2m + two},  // two of its fields match: once
        {{"-w", "parameterCategory=2"}, two},
        {{"-w", "indicatorOfParameter=167"}, g1},
        {{"-w", "parameterNumber=99"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--extract"};
        args.insert(args.end(), c.where.begin(), c.where.end());
        args.push_back(path);
        const outcome r = run_tool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(as_bytes(r.out) == c.expected) << (c.where.empty() ? "all" : c.where.back());
    }
    // Several FILEs one after the other, in the order given.
    const std::string other = dir.write("g.grb", g1 + t2m);
    // From the first file the edition 1 message stays out, having no typeOfFirstFixedSurface, and
    // t2m comes. From the second come t2m and, for its wind speed field, `two`, whole with its
    // field at 850 hPa.
    const outcome r = run_tool({"--extract", "-w", "typeOfFirstFixedSurface=103", other, path});
    EXPECT_TRUE(as_bytes(r.out) == t2m + t2m + two);
}

TEST_F(Fields, RecursiveWalksListAndExtractEachFile) {
    // A folder of its own, because the fixture's already holds f.grb, which a walk would list as
    // well.
    temp_dir tree;
    tree.write("a.grb", g1);
    tree.write("b.grb2", text("x") + two);
    const std::string root = tree.path().string();
    const outcome r = run_tool({"--fields", "--json", "-r", root});
    EXPECT_EQ(r.status, 0);
    // Message numbers start again at 1 in each file. The order expected is a.grb before b.grb2,
    // here and in the extracted octets.
    EXPECT_EQ(kept(r.out), "1.1 1.1 1.2");
    EXPECT_NE(r.out.find("a.grb\""), std::string::npos);
    const outcome x = run_tool({"--extract", "-r", root});
    EXPECT_TRUE(as_bytes(x.out) == g1 + two);
}

#if !defined(_WIN32)
// A pipe whose far end a thread fills with `content` and then closes.
class pipe_feed {
public:
    // Ignoring SIGPIPE makes a write to a pipe closed at the other end return an error; by default
    // the signal would end the whole test program. The setting holds for the process and is not
    // put back.
    explicit pipe_feed(bytes content) {
        ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        read_end_ = ::fdopen(fds[0], "rb");
        // Writing needs a thread of its own: a pipe holds far less than the content, so a write
        // made here would block before the tool had begun to read. The thread owns its copy of the
        // content and the descriptor it closes, and that close is what the tool sees as the end of
        // input.
        writer_ = std::thread([fd = fds[1], content = std::move(content)] {
            std::size_t done = 0;
            while (done < content.size()) {
                // A write may take fewer octets than offered, so the loop goes on from what was
                // taken. An error, as when the reader has gone, ends it.
                const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~pipe_feed() {
        // The order matters: if the tool stopped reading early, the thread may be blocked in a
        // write. Closing the read end makes that write fail and the thread finish; a join made
        // first could wait forever.
        std::fclose(read_end_);
        writer_.join();
    }
    // The stream stays this object's, whose destructor closes it; the caller must not close it.
    std::FILE* in() const { return read_end_; }

private:
    std::FILE* read_end_;
    std::thread writer_;
};

TEST_F(Fields, APipeGivesWhatTheFileGives) {
    // Past the spool's memory, so that later messages are read back from its
    // temporary file.
    const bytes big = filler(5u << 20) + content;
    const std::string file = dir.write("big.grb", big);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fields"}, {"--fields", "--json"},
          {"--extract", "-w", "parameterCategory=2"}}) {
        // The same options run once on the file and once on "-", so the expected output is the
        // tool's own answer for the file.
        std::vector<std::string> from_file = args, from_pipe = args;
        from_file.push_back(file);
        from_pipe.push_back("-");
        std::string expected = run_tool(from_file).out;
        // The file's name is the one difference allowed. Putting "-" in its place in each line
        // makes the rest comparable, the offsets included.
        for (std::size_t at; (at = expected.find(file)) != std::string::npos;)
            expected.replace(at, file.size(), "-");
        // Made anew in each round, since what has been read from a pipe cannot be read again.
        pipe_feed feed(big);
        const outcome r = run_tool(from_pipe, feed.in());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected) << args.back();
    }
}

TEST_F(Fields, ExtractRefusesATerminal) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    // The side of the pair that a program sees as its terminal, given to the tool as its standard
    // output.
    std::FILE* terminal = std::fopen(::ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    const char* argv[] = {"edprobe", "--extract", path.c_str()};
    const temp_dir scratch;
    std::FILE* err = scratch.open_scratch("err");
    // Called directly because the output stream itself is what is tested: it has to be the
    // terminal, while the errors go to a scratch file that can be read back.
    const int status = edp::cli::run(3, argv, stdin, terminal, err);
    std::fclose(terminal);
    ::close(master);
    EXPECT_EQ(status, 2);
    EXPECT_NE(slurp(err).find("not a terminal"), std::string::npos);
}
#endif

// Standard input read from where it stands, not its start, is spooled:
// the same answers as the file holding what follows.
TEST_F(Fields, StandardInputFromWhereItStands) {
    const std::string file = dir.write("skip.grb", text("JUNK") + content);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // Moves past "JUNK" so that the stream, though a file that could be rewound, stands at octet 4
    // when the tool gets it.
    ASSERT_EQ(std::fseek(in, 4, SEEK_SET), 0);
    const outcome r = run_tool({"--extract", "-"}, in);
    std::fclose(in);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(as_bytes(r.out) == t2m + two + broken + g1);
}

}  // namespace

// -w by any key of the sections, gridType by its words; the text line's
// grid; what a selection of such a key refuses.
TEST_F(Fields, AnyKeySelectsAndTheGridIsOnTheLine) {
    // Two messages with the same field on different grids: a regular one of 144 by 73 points, and
    // a reduced one whose rows are listed one by one.
    bytes regular = grid2(1000);
    set_octets(regular, 31, 144, 4);  // Ni
    set_octets(regular, 35, 73, 4);   // Nj
    bytes reduced = grid2(1000, 40);
    // Room for the list of points per row, which follows the 72 fixed octets: two rows of 2 octets
    // each. The section's stated length, 76, has to grow with it.
    reduced.resize(72 + 4);
    set_octets(reduced, 1, 76, 4);
    set_octets(reduced, 11, 2, 1);             // the points per row, 2 octets each
    // Rows of different lengths have no common Ni, so it is written as missing, and that is what
    // the Ni=missing case picks.
    set_octets(reduced, 31, 0xFFFFFFFF, 4);    // Ni missing
    set_octets(reduced, 35, 2, 4);             // two rows
    // The two rows hold 500 points each, which adds up to the 1000 points that the text line shows
    // for this grid.
    set_octets(reduced, 73, 500, 2);
    set_octets(reduced, 75, 500, 2);
    std::vector<bytes> first = {identification2(), regular}, second = {identification2(), reduced};
    for (bytes& s : field_of(product(0, 0, 103, 0, 2))) first.push_back(s);
    for (bytes& s : field_of(product(0, 0, 103, 0, 2))) second.push_back(s);
    const std::string file = dir.write("grids.grb2", message2(first) + message2(second));
    const struct {
        const char* where;
        const char* kept;
    } cases[] = {
        {"Ni=144", "1.1"},
        {"Ni=missing", "2.1"},
        {"gridType=reduced_gg", "2.1"},
        {"gridType=regular_ll/reduced_gg,Nj=73", "1.1"},
        {"numberOfOctectsForNumberOfPoints!=0", "2.1"},
        {"packingType=grid_simple", "1.1 2.1"},
        {"bitmapPresent=0", "1.1 2.1"},
        {"gridType=lambert", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kept(run_tool({"--fields", "--json", "-w", c.where, file}).out), c.kept) << c.where;
    const outcome text = run_tool({"--fields", file});
    EXPECT_NE(text.out.find(" grid=regular_ll 144x73 packing=grid_simple"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" grid=reduced_gg 1000 points"), std::string::npos) << text.out;
    // Ni=missing leaves a single line, so the whole output can be parsed as one JSON value.
    const auto line = nlohmann::json::parse(run_tool({"--fields", "--json", "-w", "Ni=missing", file}).out);
    EXPECT_EQ(line["pl"].dump(), "[500,500]");
    EXPECT_TRUE(line["Ni"].is_null());
    // Three kinds of refusal: a key that does not exist, a number too large for a key of one
    // octet, and a value that is not a number.
    for (const char* bad : {"Nii=1", "numberOfOctectsForNumberOfPoints=256", "Ni=x"}) {
        const outcome r = run_tool({"--fields", "-w", bad, file});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("edprobe: -w: "), std::string::npos) << bad << r.err;
    }
}
