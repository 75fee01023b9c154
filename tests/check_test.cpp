// The check of a file and of its sidecar index: broken files built from
// sound ones, each problem found at its offset, over every form of source;
// indexes written from the known layout, then made stale by repacking.
#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/gap.h"
#include "check/sidecar.h"
#include "fixtures.h"
#include "section_fixtures.h"
#include "sources.h"

namespace edp::test {
namespace {

// Sections 1 and 3, then the sections of a single field. `data` sets the size of the data section,
// which is how a later test makes a repacked message that is 200 octets longer.
bytes ordinary2(unsigned parameter = 0, std::size_t data = 100) {
    std::vector<bytes> s = {identification2(), sized_grid2(1000)};
    for (bytes& f : field_sections(parameter, data)) s.push_back(std::move(f));
    return message2(s);
}

// Both fields share one identification and one grid section; only the field sections repeat, with
// parameters 0 and 1. The message therefore counts as one message and two fields, and a NOAA index
// lists it as N.1 and N.2.
bytes two_fields2() {
    std::vector<bytes> s = {identification2(), sized_grid2(1000)};
    for (unsigned p : {0u, 1u})
        for (bytes& f : field_sections(p)) s.push_back(std::move(f));
    return message2(s);
}

// product1() announces a grid section that message1() does not add.
bytes product1_alone() {
    // Index 7 is octet 8 of the product section, the flags that say whether a grid and a bitmap
    // section follow. Left set, the walk would take the data section for a grid.
    bytes pds = product1();
    pds[7] = 0;
    return pds;
}

bytes ordinary1() { return message1(product1_alone(), 100); }

// An edition 1 message with a grid section of `grid` octets announced.
bytes with_grid1(std::size_t grid) {
    bytes pds = product1();
    bytes gds(grid, 0);
    // set_octets counts octets from 1 and takes the value, then its width: the section's length
    // goes into octets 1 to 3, as it does for the data section and the product section below.
    set_octets(gds, 1, grid, 3);
    bytes bds(100, 0xDA);
    set_octets(bds, 1, 100, 3);
    set_octets(pds, 1, pds.size(), 3);
    // Indicator, three sections and end section: with a grid of 40 this is 8 + 28 + 40 + 100 + 4 =
    // 180 octets. The indicator must state exactly this, or the "7777" is not found at the stated
    // end.
    const std::size_t total = 8 + pds.size() + gds.size() + bds.size() + 4;
    return indicator1(static_cast<std::uint32_t>(total)) + pds + gds + bds + trailer();
}

// What a test expects of one reported problem. A length of 0 is not compared, and an empty detail
// matches whatever text is reported, so a row states only what matters to it.
struct found {
    problem_kind kind;
    std::int64_t offset;
    std::uint64_t length;
    std::string detail;  // a part of the detail, or empty
    bool benign = false;
};

// Runs the check and returns what it reported, in order. It expects the check itself to succeed,
// so a test of a failing read must call check_file directly.
std::vector<check_problem> problems_of(source& from, check_summary* summary = nullptr) {
    std::vector<check_problem> out;
    const check_summary s = check_file(from, collect_into(out));
    EXPECT_EQ(s.error, 0);
    // Benign findings, such as bulletin headings and padding, reach the sink but are left out of
    // the summary's count.
    EXPECT_EQ(s.problems, std::count_if(out.begin(), out.end(),
                                        [](const check_problem& p) { return !p.benign; }));
    if (summary != nullptr) *summary = s;
    return out;
}

// Compares position by position, so the order of the reports is part of what is tested.
void expect_problems(const std::vector<check_problem>& got, const std::vector<found>& want,
                     const std::string& name) {
    std::string all;
    for (const check_problem& p : got) all += "\n  " + problem_text(p);
    // The sizes must agree before got[i] is read below. A fatal assertion leaves only this
    // function: the calling test goes on, and must not rely on the size afterwards.
    ASSERT_EQ(got.size(), want.size()) << name << ":" << all;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << name << " " << i << ": " << problem_text(got[i]);
        EXPECT_EQ(got[i].offset, want[i].offset)
            << name << " " << i << ": " << problem_text(got[i]);
        if (want[i].length != 0) {
            EXPECT_EQ(got[i].length, want[i].length) << name << " " << i;
        }
        EXPECT_EQ(got[i].benign, want[i].benign) << name << " " << i;
        // find of an empty string gives 0, not npos, so a row without a detail passes here.
        EXPECT_NE(got[i].detail.find(want[i].detail), std::string::npos)
            << name << " " << i << ": " << problem_text(got[i]);
    }
}

struct check_case {
    std::string name;
    bytes file;
    std::vector<found> want;
};

std::vector<check_case> cases() {
    const bytes m2 = ordinary2(), m1 = ordinary1(), mf = two_fields2();
    // The rows are brace-initialised, where a size_t variable may not narrow to a signed offset
    // without a cast; `len` does the same service for lengths.
    const auto at = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    const auto len = [](std::size_t n) { return static_cast<std::uint64_t>(n); };
    std::vector<check_case> c;
    // Messages of both editions end to end, one with two fields and one with a grid section: no
    // gap lies between them, so nothing may be reported.
    c.push_back({"sound", m2 + m1 + mf + with_grid1(40), {}});
    c.push_back({"junk_before", text("junk") + m2, {{problem_kind::gap, 0, 4, "junk"}}});
    c.push_back(
        {"junk_between", m2 + filler(10) + m1, {{problem_kind::gap, at(m2.size()), 10, "junk"}}});
    c.push_back(
        {"zeros_after", m2 + filler(3, 0), {{problem_kind::gap, at(m2.size()), 3, "zeros"}}});
    // One cut yields two findings at the same offset. The gap measures the 50 octets that are
    // there, while the truncated message carries the length that its indicator states.
    c.push_back({"truncated_last",
                 m2 + head(m1, 50),
                 {{problem_kind::gap, at(m2.size()), 50,
                   "a truncated message at " + std::to_string(m2.size())},
                  {problem_kind::truncated, at(m2.size()), len(m1.size()),
                   "octets before its stated end"}}});
    // Six octets hold "GRIB" and two of the three length octets of edition 1, so there is no
    // stated length to report and the row leaves it unchecked.
    c.push_back({"cut_before_its_edition",
                 m2 + head(m1, 6),
                 {{problem_kind::gap, at(m2.size()), 6, "a truncated message"},
                  {problem_kind::truncated, at(m2.size()), 0, "before its length"}}});
    // The file goes on past the stated end of the cut message, so this is a missing end and not a
    // truncation. The stated range runs into the next message, which must still be found as sound.
    c.push_back({"cut_then_another",
                 m2 + head(m2, 70) + mf,
                 {{problem_kind::gap, at(m2.size()), 70, "a message cut short at"},
                  {problem_kind::no_end, at(m2.size()), len(m2.size()), "a message starts at"}}});
    {
        // The same message again, with a total 10 octets short of its own.
        bytes wrong = m2;
        // Octets 13 to 16 are the low half of the eight-octet total of edition 2. The stated end
        // now falls 10 octets before the real "7777"; the gap still spans the whole copy, while
        // the second finding carries the shortened length.
        set_octets(wrong, 13, m2.size() - 10, 4);
        c.push_back({"repeated_with_wrong_total",
                     m2 + wrong + m1,
                     {{problem_kind::gap, at(m2.size()), len(m2.size()),
                       "a message without its end section at " + std::to_string(m2.size())},
                      {problem_kind::no_end, at(m2.size()), len(m2.size() - 10), "no \"7777\""}}});
    }
    {
        // Section 5 two octets longer than it is: the walk meets its
        // "section 6" two octets late.
        bytes broken = m2;
        // Section 5 starts after the indicator (16) and sections 1, 3 and 4 (21, 72, 34), at
        // offset 143. Its true length is 21, so section 6 starts at 164; stating 23 sends the walk
        // to 166, and that is the offset expected. The total and the "7777" stay right, so no gap
        // is reported.
        const std::size_t s5 = 16 + 21 + 72 + 34;
        set_octets(broken, s5 + 1, 23, 4);
        c.push_back({"section_length_changed",
                     m1 + broken,
                     {{problem_kind::sections, at(m1.size() + s5 + 23), len(m2.size()), ""}}});
    }
    {
        // Section 7 directly follows section 5 here. The problem is placed where the unexpected
        // section starts, 143 + 21 = 164, not where the field starts.
        std::vector<bytes> s = {identification2(), sized_grid2(1000), product2(0, 34),
                                representation2(1000), data2(100)};
        c.push_back({"field_without_section_6",
                     message2(s),
                     {{problem_kind::sections, 16 + 21 + 72 + 34 + 21, 0,
                       "section 7 after section 5: a field without section 6"}}});
        // Without sections 5 and 6, section 7 stands right after section 4, at 143.
        s = {identification2(), sized_grid2(1000), product2(0, 34), data2(100)};
        c.push_back(
            {"field_without_sections_5_and_6",
             message2(s),
             {{problem_kind::sections, 16 + 21 + 72 + 34, 0, "a field without sections 5 and 6"}}});
    }
    {
        // "7777" where a second field would start, the rest of the message
        // after it.
        std::vector<bytes> s = {identification2(), sized_grid2(1000)};
        for (bytes& f : field_sections(0)) s.push_back(std::move(f));
        // The early "7777" and its 30 zeros make 34 octets in front of the real end section of 4,
        // hence the offset of size - 4 - 34. The total still ends at a true "7777", so the message
        // counts as found and only its sections are at fault.
        s.push_back(trailer() + filler(30, 0));
        bytes early = message2(s);
        c.push_back({"end_section_too_early",
                     early,
                     {{problem_kind::sections, at(early.size() - 4 - 34), 0,
                       "an end section before the end of the message"}}});
    }
    {
        bytes long_bds = with_grid1(40);
        // The data section starts at 8 + 28 + 40 = 76 in a message of 180 octets. Stating 200
        // instead of 100 takes its end to 276, past the message. The offset reported is the start
        // of that section, not the end it overruns.
        set_octets(long_bds, 8 + 28 + 40 + 1, 200, 3);
        c.push_back({"grib1_data_past_end",
                     m2 + long_bds,
                     {{problem_kind::sections, at(m2.size() + 8 + 28 + 40), 0,
                       "binary data section runs past the end"}}});
    }
    {
        // A bulletin heading before each message and a closing frame after it. Between the two
        // messages the ending and the next heading form a single gap with one finding, and the
        // last ending stands alone with a detail of its own.
        const bytes heading = text("\x01\r\r\n123\r\r\nHRPA50 EGRR 150000\r\r\n");
        const bytes ending = text("\r\r\n\x03");
        c.push_back(
            {"wmo_bulletins",
             heading + m2 + ending + heading + m1 + ending,
             {{problem_kind::gap, 0, len(heading.size()), "a WMO bulletin heading", true},
              {problem_kind::gap, at(heading.size() + m2.size()),
               len(ending.size() + heading.size()), "a WMO bulletin heading", true},
              {problem_kind::gap, at(2 * heading.size() + m2.size() + ending.size() + m1.size()),
               len(ending.size()), "the framing of a WMO bulletin", true}}});
        // A gap has one verdict: the four octets of junk turn the whole gap into a problem, though
        // the heading after them is still recognised and named.
        c.push_back(
            {"junk_and_a_heading",
             text("junk") + heading + m2,
             {{problem_kind::gap, 0, len(4 + heading.size()), "junk, a WMO bulletin heading"}}});
        // Line ends and a line of digits are also found in bulletin framing; by themselves they
        // must not make ordinary text benign. The text is 10 octets long, line ends included.
        c.push_back(
            {"lines_of_text", text("notes\r\n12\n") + m2, {{problem_kind::gap, 0, 10, "junk"}}});
    }
    {
        // Count frames before WMO headings; the count exactly the heading
        // and the message after it, else the frame is junk.
        const bytes heading = text("\r\r\nLTUZ98 KWBN 191449\r\r\n");
        const bytes one = count_framed(heading, m2), two = count_framed(heading, mf);
        // The size of the frame is what remains of the framed bytes without heading and message,
        // so the rows below need not know how a frame is written.
        const std::size_t frame = one.size() - heading.size() - m2.size();
        c.push_back({"count_frames",
                     one + two,
                     {{problem_kind::gap, 0, len(frame + heading.size()),
                       "a count frame, a WMO bulletin heading", true},
                      {problem_kind::gap, at(one.size()), len(frame + heading.size()),
                       "a count frame", true}}});
        // The first bulletin keeps its true count in these cases, which shows that a wrong count
        // spoils only its own gap. Being off by one on either side is enough to make the frame
        // junk.
        for (std::int64_t off : {-1, 1, 100})
            c.push_back({"count_frame_off_by_" + std::to_string(off),
                         one + count_framed(heading, mf, off),
                         {{problem_kind::gap, 0, len(frame + heading.size()), "a count frame",
                           true},
                          {problem_kind::gap, at(one.size()), len(frame + heading.size()),
                           "junk"}}});
        // The heading is intact, but the file ends after it. With no message for the count to
        // cover, frame and heading together are reported as junk.
        c.push_back({"count_frame_without_a_message_after",
                     one + text("****0000000028****\n") + heading,
                     {{problem_kind::gap, 0, len(frame + heading.size()), "a count frame", true},
                      {problem_kind::gap, at(one.size()), len(frame + heading.size()), "junk"}}});
    }
    {
        // Edition 1 messages padded with zeros to a multiple of 120 octets
        // from their start; any other run of zeros stays a problem.
        const bytes p1 = padded_to_120(m1), big = padded_to_120(with_grid1(40));
        const std::size_t pad = p1.size() - m1.size();
        // A message whose size were already a multiple of 120 would get no padding and its row
        // would expect a gap that is not there. The one with a grid has 180 octets and grows to
        // 240.
        EXPECT_TRUE(pad > 0 && big.size() > with_grid1(40).size());
        // Padding is accepted between messages and also at the end of the file, as the last of the
        // three shows.
        c.push_back({"padded_grib1",
                     p1 + big + p1,
                     {{problem_kind::gap, at(m1.size()), len(pad), "padding", true},
                      {problem_kind::gap, at(p1.size() + with_grid1(40).size()), 0, "padding",
                       true},
                      {problem_kind::gap, at(p1.size() + big.size() + m1.size()), len(pad),
                       "padding", true}}});
        // A further 120 zeros still end on a multiple of 120, yet only the shortest run that gets
        // there counts as padding. The whole run is then a problem, not just the surplus.
        c.push_back({"padded_by_a_whole_unit_more",
                     padded_to_120(m1, 120) + m1,
                     {{problem_kind::gap, at(m1.size()), len(pad + 120), "zeros"}}});
        // Dropping the last octet leaves the zeros one short of the multiple, so none of them
        // count as padding.
        c.push_back({"zeros_short_of_the_unit",
                     head(p1, p1.size() - 1) + m1,
                     {{problem_kind::gap, at(m1.size()), len(pad - 1), "zeros"}}});
        // Padding is accepted after edition 1 only. The outer remainder gives 0 instead of 120 for
        // a size that is already a multiple; the length is left unchecked.
        c.push_back({"zeros_after_grib2_to_the_unit",
                     m2 + bytes((120 - m2.size() % 120) % 120, 0) + m1,
                     {{problem_kind::gap, at(m2.size()), 0, "zeros"}}});
        // No message stands before these zeros, so there is no start to measure a multiple from.
        // Without an outer remainder the run has 1 to 120 zeros and is never empty.
        c.push_back({"zeros_before_the_first", bytes(120 - m1.size() % 120, 0) + m1,
                     {{problem_kind::gap, 0, 0, "zeros"}}});
        // The padding is recognised and named first, but the junk after it makes the gap of pad +
        // 4 octets a problem.
        c.push_back({"padding_then_junk",
                     p1 + text("junk") + m1,
                     {{problem_kind::gap, at(m1.size()), len(pad + 4), "padding"}}});
        // A download cut short into space set aside: a message cut, zeros to
        // the end.
        c.push_back({"cut_into_zeros",
                     p1 + head(m1, 20) + bytes(300, 0),
                     {{problem_kind::gap, at(m1.size()), len(pad + 320),
                       "padding to a multiple of 120 octets, a message without its end section"},
                      {problem_kind::no_end, at(p1.size()), len(m1.size()), ""}}});
    }
    {
        // The stated length has to be true: "BUFR" (4), length (3), edition (1), filler (28) and
        // "7777" (4) make 40 octets. A whole message of this other format between two GRIB
        // messages is named, but is benign.
        const bytes bufr = text("BUFR") + octets_of(40, 3) + bytes{4} + filler(28, 0) + trailer();
        c.push_back({"bufr_between",
                     m2 + bufr + m1,
                     {{problem_kind::gap, at(m2.size()), 40,
                       "a BUFR message at " + std::to_string(m2.size()), true}}});
    }
    return c;
}

TEST(Check, FindsEachProblemAtItsOffsetThroughEveryForm) {
    for (const check_case& c : cases()) {
        {
            source from = source::memory(c.file.data(), c.file.size());
            expect_problems(problems_of(from), c.want, c.name + " (memory)");
        }
        // The same bytes with and without a size told in advance: the findings must not depend on
        // knowing where the end lies before it is met.
        for (bool tell_size : {true, false}) {
            counting_reader r{&c.file};
            source from = r.as_source(tell_size);
            expect_problems(problems_of(from), c.want,
                            c.name + (tell_size ? " (reader)" : " (reader, no size)"));
        }
        // The folder is declared before the source, so it is destroyed after the source that reads
        // a file in it.
        temp_dir dir;
        source from = source::open(dir.write("f", c.file).c_str());
        check_summary s;
        expect_problems(problems_of(from, &s), c.want, c.name + " (path)");
        EXPECT_EQ(s.size, static_cast<std::int64_t>(c.file.size())) << c.name;
    }
}

TEST(Check, SummaryCountsMessagesFieldsAndBytes) {
    const bytes file = ordinary2() + two_fields2() + ordinary1();
    source from = source::memory(file.data(), file.size());
    check_summary s;
    EXPECT_TRUE(problems_of(from, &s).empty());
    EXPECT_EQ(s.messages, 3);
    EXPECT_EQ(s.fields, 4);
    // The messages lie end to end, so their octets add up to the whole file; the fields are 1 + 2
    // + 1.
    EXPECT_EQ(s.message_bytes, file.size());
}

// A file cut at every offset: nothing but the gap at the end and, once the
// "GRIB" is whole, the truncated message in it.
TEST(Check, FileCutAtEveryOffset) {
    const bytes m2 = ordinary2(), m1 = ordinary1();
    for (const bytes& last : {m2, m1}) {
        const bytes whole = m2 + last;
        // Starts one octet into the second message, since a cut exactly between the two leaves a
        // sound file, and stops one octet short of the whole.
        for (std::size_t cut = m2.size() + 1; cut < whole.size(); ++cut) {
            const bytes file = head(whole, cut);
            source from = source::memory(file.data(), file.size());
            const auto got = problems_of(from);
            const std::int64_t at = static_cast<std::int64_t>(m2.size());
            std::vector<found> want = {{problem_kind::gap, at, cut - m2.size(), ""}};
            // Three octets, "GRI", are just a gap; from the fourth on there is a candidate as
            // well. Its length is not compared, because the shortest cuts end before it is stated.
            if (cut - m2.size() >= 4) want.push_back({problem_kind::truncated, at, 0, ""});
            expect_problems(got, want, "cut at " + std::to_string(cut));
        }
    }
}

// More failed candidates in one gap than are kept: each is still
// reported, in order, after the gap.
TEST(Check, GapCrowdedWithFailedCandidates) {
    const bytes m = ordinary2();
    bytes crowd;
    // Counted from the limit itself, so the gap goes on exceeding it by 10 if the limit is
    // changed.
    constexpr std::size_t count = max_kept_candidates + 10;
    // Eight octets of indicator state a total of 12, and four of filler stand where "7777" should
    // be. Each candidate thus fails on its own, and the next starts 12 octets later, which gives
    // the offsets m.size() + 12 * i below.
    for (std::size_t i = 0; i < count; ++i) crowd = std::move(crowd) + indicator1(12) + filler(4);
    const bytes file = m + crowd + m;
    source from = source::memory(file.data(), file.size());
    const auto got = problems_of(from);
    // One finding for the gap and one per failed candidate, those beyond the limit included.
    ASSERT_EQ(got.size(), count + 1);
    EXPECT_EQ(got[0].kind, problem_kind::gap);
    EXPECT_EQ(got[0].length, crowd.size());
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(got[i + 1].kind, problem_kind::no_end);
        EXPECT_EQ(got[i + 1].offset, static_cast<std::int64_t>(m.size() + 12 * i));
    }
}

TEST(Check, SinkThatSaysStopEndsTheCheck) {
    const bytes file = text("a") + ordinary2() + text("b") + ordinary2() + text("c");
    source from = source::memory(file.data(), file.size());
    int seen = 0;
    problem_sink sink{[](void* context, const check_problem&) noexcept {
                          // The sink captures nothing and counts through its context pointer. It
                          // answers 1 < 2, go on, to the first problem and 2 < 2, stop, to the
                          // second, so the third stretch of junk is never reported.
                          return ++*static_cast<int*>(context) < 2;
                      },
                      &seen};
    const check_summary s = check_file(from, sink);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(s.problems, 2);
}

TEST(Check, FailedReadIsAnError) {
    const bytes file = ordinary2() + text("junk") + ordinary2();
    counting_reader r{&file};
    // The failure lies in the last 10 octets, so the check is well under way when it meets it.
    // Only the error is held to a value: findings made before it may or may not have been
    // delivered.
    r.fail_from = static_cast<std::int64_t>(file.size()) - 10;
    source from = r.as_source(true);
    std::vector<check_problem> got;
    const check_summary s = check_file(from, collect_into(got));
    EXPECT_EQ(s.error, EIO);
}

// Sidecar indexes: written here from the known layout of a file, then
// held against the file, and against the file repacked.
namespace sidecar_cases {

struct layout_entry {
    std::int64_t offset;
    std::uint64_t length;
    int fields;
    // Agrees with the edition 2 fixtures. An entry for ordinary1() must give 2024031506 instead,
    // or an otherwise sound index is reported as stale.
    std::string d = "2024031512";  // the reference time its lines state
};

// A NOAA index of the layout: "N:OFFSET:..." or "N.M:OFFSET:..." for each
// field of a message of several.
std::string noaa_index(const std::vector<layout_entry>& layout) {
    // Messages with 1, 2 and 1 fields give lines numbered 1, 2.1, 2.2 and 3. The format has no
    // length, so only offsets, numbers and the d= time can be held against the file.
    std::string text;
    for (std::size_t n = 0; n < layout.size(); ++n)
        for (int m = 1; m <= layout[n].fields; ++m)
            text += std::to_string(n + 1) + (layout[n].fields > 1 ? "." + std::to_string(m) : "") +
                    ":" + std::to_string(layout[n].offset) +
                    ":d=" + layout[n].d + ":TMP:2 m above ground:anl:\n";
    return text;
}

// An ECMWF index: one JSON object per field.
std::string ecmwf_index(const std::vector<layout_entry>& layout) {
    std::string text;
    for (const layout_entry& e : layout)
        for (int m = 1; m <= e.fields; ++m)
            text +=
                "{\"domain\": \"g\", \"date\": \"20240315\", \"param\": \"2t\", \"levelist\": [1, "
                "{\"a\": \"}\"}], "
                "\"_offset\": " +
                std::to_string(e.offset) + ", \"_length\": " + std::to_string(e.length) + "}\n";
    return text;
}

std::vector<check_problem> index_problems(const std::string& index, const bytes& file,
                                          index_summary* summary = nullptr,
                                          std::size_t* reads = nullptr) {
    counting_reader r{&file};
    source from = r.as_source(true);
    std::vector<check_problem> out;
    const index_summary s = check_index(index.data(), index.size(), from, collect_into(out));
    EXPECT_EQ(s.error, 0);
    if (summary != nullptr) *summary = s;
    // Taken after the check has run, so it counts the reads of the data file that the index
    // caused; the index itself is already in memory.
    if (reads != nullptr) *reads = r.calls;
    return out;
}

}  // namespace sidecar_cases

TEST(Sidecar, SoundIndexesOfBothFormsReportNothingInOneReadPerOffset) {
    using namespace sidecar_cases;
    const bytes a = ordinary2(), b = two_fields2(), c = ordinary1();
    const bytes file = a + b + c;
    // Offsets are running sums of the sizes before them, and the last entry carries the reference
    // time of the edition 1 message.
    const std::vector<layout_entry> layout = {
        {0, a.size(), 1},
        {static_cast<std::int64_t>(a.size()), b.size(), 2},
        {static_cast<std::int64_t>(a.size() + b.size()), c.size(), 1, "2024031506"}};
    for (const std::string& index : {noaa_index(layout), ecmwf_index(layout)}) {
        index_summary s;
        std::size_t reads = 0;
        const auto got = index_problems(index, file, &s, &reads);
        expect_problems(got, {}, index.substr(0, 20));
        EXPECT_EQ(s.lines, 4);
        EXPECT_EQ(s.messages, 3);
        // Four lines but three offsets: the two lines of the second message are served by a single
        // read.
        EXPECT_EQ(reads, 3u) << index.substr(0, 20);
    }
}

TEST(Sidecar, StaleIndexOfARepackedFile) {
    using namespace sidecar_cases;
    const bytes a = ordinary2(), b = two_fields2(), c = ordinary1();
    const std::vector<layout_entry> layout = {
        {0, a.size(), 1},
        {static_cast<std::int64_t>(a.size()), b.size(), 2},
        {static_cast<std::int64_t>(a.size() + b.size()), c.size(), 1, "2024031506"}};
    // Repacked: the first message's data grew by 200 octets.
    const bytes a2 = ordinary2(0, 300);
    const bytes repacked = a2 + b + c;
    const auto a_end = static_cast<std::int64_t>(a.size());
    const auto b_at = static_cast<std::int64_t>(a.size() + b.size());
    const auto new_b = static_cast<std::int64_t>(a2.size());
    const auto new_c = static_cast<std::int64_t>(a2.size() + b.size());
    // The first message still starts at 0 and a NOAA line states no length, so its growth goes
    // unseen. Both lines of the second message report the old offset, then the line of the third;
    // the messages found at the new offsets but listed by no line come last.
    expect_problems(index_problems(noaa_index(layout), repacked),
                    {{problem_kind::index_offset, a_end, 0, "no message starts there"},
                     {problem_kind::index_offset, a_end, 0, "no message starts there"},
                     {problem_kind::index_offset, b_at, 0, ""},
                     {problem_kind::index_missing, new_b, b.size(), ""},
                     {problem_kind::index_missing, new_c, c.size(), ""}},
                    "noaa");
    const auto got = index_problems(ecmwf_index(layout), repacked);
    // An ECMWF line also states a length, so here the first message is caught as well: it starts
    // at the right place but is now longer than stated.
    expect_problems(got,
                    {{problem_kind::index_length, 0, a2.size(), "the message is"},
                     {problem_kind::index_offset, a_end, 0, ""},
                     {problem_kind::index_offset, a_end, 0, ""},
                     {problem_kind::index_offset, b_at, 0, ""},
                     {problem_kind::index_missing, new_b, b.size(), ""},
                     {problem_kind::index_missing, new_c, c.size(), ""}},
                    "ecmwf");
    // `length` carries what the file holds, `stated` what the index claims.
    EXPECT_EQ(got[0].stated, a.size());
    EXPECT_EQ(got[1].line, 2);
}

TEST(Sidecar, LinesThatDoNotFit) {
    using namespace sidecar_cases;
    const bytes a = ordinary2(), b = two_fields2();
    const bytes file = a + b;
    const std::string b_at = std::to_string(a.size());
    // Small faults in an index of a two-message file, the second message having two fields. NOAA
    // lines without d= are fine, as the time is then not compared. A field number that is too high
    // gives two findings: the line that claims field 3, and field 2 that no line lists.
    const struct {
        std::string name;
        std::string index;
        std::vector<found> want;
        std::int64_t line;  // of the first problem
    } cases[] = {
        {"past_end",
         "1:0:x:\n2.1:" + b_at + ":x:\n2.2:" + b_at + ":x:\n3:99999:x:\n",
         {{problem_kind::index_past_end, 99999, 0,
           "the file ends at " + std::to_string(file.size())}},
         4},
        {"not_a_line",
         "1:0:x:\n\ngarbage\n2.1:" + b_at + ":x:\n2.2:" + b_at + ":x:\n",
         {{problem_kind::index_line, 8, 0, "NOAA"}},  // where the line starts
         3},
        {"sub_number_too_high",
         "1:0:x:\n2.1:" + b_at + ":x:\n2.3:" + b_at + ":x:\n",
         {{problem_kind::index_fields, static_cast<std::int64_t>(a.size()), 0,
           "message 2 holds 2 fields, not 3"},
          {problem_kind::index_fields, static_cast<std::int64_t>(a.size()), 0,
           "no line lists field 2"}},
         3},
        {"no_sub_numbers",
         "1:0:x:\n2:" + b_at + ":x:\n",
         {{problem_kind::index_fields, static_cast<std::int64_t>(a.size()), 0,
           "listed without sub-numbers"}},
         2},
        {"message_left_out",
         "2.1:" + b_at + ":x:\n2.2:" + b_at + ":x:\n",
         {{problem_kind::index_missing, 0, a.size(), ""}},
         0},
        {"bad_json",
         "{\"_offset\": 0, \"_length\": " + std::to_string(a.size()) + "}\n{\"_offset\": " + b_at +
             "\n",
         {{problem_kind::index_line, 31, 0, "JSON"},
          {problem_kind::index_missing, static_cast<std::int64_t>(a.size()), b.size(), ""}},
         2},
    };
    for (const auto& c : cases) {
        const auto got = index_problems(c.index, file);
        expect_problems(got, c.want, c.name);
        // A failed size comparison in expect_problems does not end this test, so an empty result
        // has to be kept from being indexed.
        if (!got.empty()) {
            EXPECT_EQ(got[0].line, c.line) << c.name;
        }
    }
    // The figures of their own: the file's size, message N and the line's
    // M, the fields the message holds.
    const auto past_end = index_problems(cases[0].index, file);
    ASSERT_EQ(past_end.size(), 1u);
    EXPECT_EQ(past_end[0].size, static_cast<std::int64_t>(file.size()));
    // The two rows that break the field numbering: the first line at fault claims field 3, while a
    // line without a sub-number is recorded as 0. Both concern message 2, which holds 2 fields.
    for (const auto& [index, sub_number] :
         {std::pair{cases[2].index, 3u}, std::pair{cases[3].index, 0u}}) {
        const auto fields = index_problems(index, file);
        ASSERT_FALSE(fields.empty());
        EXPECT_EQ(fields[0].message_number, 2);
        EXPECT_EQ(fields[0].fields, 2u);
        EXPECT_EQ(fields[0].sub_number, sub_number);
        EXPECT_EQ(fields[0].length, 0u);  // no octets of anything: no length
    }
}

// What a sidecar is by its name and its bytes: the one rule the tool and
// the Python module call.
TEST(Sidecar, WhatASidecarIsByItsNameAndItsBytes) {
    // A data file has two possible sidecars, the NOAA name first. The functions below go the other
    // way, from a sidecar's name to its file and its format.
    EXPECT_EQ(sidecar_names("a.grb2"), (std::vector<std::string>{"a.grb2.idx", "a.grb2.index"}));
    EXPECT_EQ(file_of_sidecar("a.grb2.idx"), "a.grb2");
    EXPECT_EQ(file_of_sidecar("a.grb2.index"), "a.grb2");
    // A name without either suffix is no sidecar, which an empty result says.
    EXPECT_EQ(file_of_sidecar("a.grb2"), "");
    EXPECT_EQ(file_of_sidecar(".idx"), "");  // a suffix alone names no file
    EXPECT_EQ(format_of_name("a.idx"), index_format::noaa);
    EXPECT_EQ(format_of_name("a.index"), index_format::ecmwf);
    // The suffix is matched with its case, so ".IDX" leaves the format to be guessed, as an
    // unknown suffix does.
    EXPECT_EQ(format_of_name("a.IDX"), index_format::guess);
    EXPECT_EQ(format_of_name("lines.txt"), index_format::guess);
    // Index text is well-formed UTF-8 without NUL. A byte order mark, characters of up to four
    // octets and an empty index are accepted. The NUL row gives its length explicitly, because a
    // string built from the bare literal would end at the NUL.
    const struct {
        std::string bytes;
        bool text;
    } cases[] = {
        {"1:0:d=2024031512:TMP:\n", true},
        {"", true},
        {"\xEF\xBB\xBF{\"param\": \"\xC2\xB0" "C\", \"x\": \"\xF0\x9F\x8C\xA7\"}\n", true},
        {std::string("1:0:\0\n", 6), false},
        {"\xFF", false},
        {"\xC0\xAF", false},          // an overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"ok \xE2\x82", false},       // a sequence cut short
        {"GRIB\xFF\xFF\x00\x02", false},
    };
    // Null means that the bytes can be index text, so the comparison is true exactly for the
    // accepted rows.
    for (const auto& c : cases)
        EXPECT_EQ(not_index_text(c.bytes.data(), c.bytes.size()) == nullptr, c.text) << c.bytes;
}

// A field of template 4.0 at `hours` on the isobaric surface `pascals`.
std::vector<bytes> field_at(std::uint32_t hours, std::uint32_t pascals) {
    // set_octets counts from 1: octet 18 is the unit of the forecast time, 19 to 22 the time, 23
    // the type of the first surface (100 is isobaric) and 25 to 28 its value. Octet 24, the scale
    // factor, stays as product2 writes it. A value of 85000 Pa is what an index calls level 850.
    bytes product = product2(0, 34);
    set_octets(product, 18, 1, 1);  // hours
    set_octets(product, 19, hours, 4);
    set_octets(product, 23, 100, 1);
    set_octets(product, 25, pascals, 4);
    return {product, representation2(1000), bitmap2(), data2(100)};
}

// What a line states of its message, held against the message's fields:
// an index left from another run whose messages lie at the same offsets.
TEST(Sidecar, StatedKeysHeldToTheMessage) {
    using namespace sidecar_cases;
    // 2024-03-15 12:30; two fields at +72 h, 850 and 500 hPa.
    std::vector<bytes> s = {identification2(), sized_grid2(1000)};
    for (auto& f : field_at(72, 85000)) s.push_back(f);
    for (auto& f : field_at(72, 50000)) s.push_back(f);
    const bytes a = message2(s), b = ordinary1();  // b: 2024-03-15 06:00, +6 h
    const bytes file = a + b;
    // The same number in two roles: the length of the first message is also the offset of the
    // second.
    const std::string a_length = std::to_string(a.size()), b_at = std::to_string(a.size());
    // Every line made here points at the first message with its right offset and length, so a
    // finding about a key can only come from the keys passed in.
    const auto ecmwf = [&](const std::string& keys) {
        return "{" + keys + ", \"_offset\": 0, \"_length\": " + a_length + "}\n";
    };
    // Sound rows give the level as a string or a number, and 500 matches the second field. A level
    // of 700 matches neither, and the first field's 850 is then quoted. "12" alone is reported
    // against 12:30, a two-digit year 24 is read as 2024, and "D=" or an empty "d=" is not
    // compared. Keys of a line whose offset starts no message are not compared either.
    const struct {
        std::string name;
        std::string index;
        // The message's value is written in the form of the line's own key, so the two can be set
        // side by side: a date of eight digits, a time of four, a level in hPa.
        std::vector<std::vector<std::string>> want;  // key, index_value, message_value
    } cases[] = {
        {"noaa sound", "1.1:0:d=2024031512:x\n1.2:0:d=2024031512:x\n2:" + b_at + ":d=2024031506:x\n",
         {}},
        {"noaa stale", "1.1:0:d=2011100800:x\n1.2:0:d=2024031512:x\n2:" + b_at + ":d=2024031512\n",
         {{"d", "2011100800", "2024031512"}, {"d", "2024031512", "2024031506"}}},
        // The edition 1 inventories' two-digit year.
        {"noaa YYMMDDHH", "1.1:0:d=24031512:x\n1.2:0:d=24031500:x\n2:" + b_at + ":d=24031506:x\n",
         {{"d", "24031500", "24031512"}}},
        {"noaa without d=", "1.1:0:x\n1.2:0:D=2011100800:x\n2:" + b_at + ":d=:x\n", {}},
        {"ecmwf sound",
         ecmwf("\"date\": \"20240315\", \"time\": \"1230\", \"step\": \"72\", \"levelist\": "
               "\"500\"") +
             ecmwf("\"date\": 20240315, \"time\": 1230, \"step\": 72, \"levelist\": 850"),
         {}},
        {"ecmwf stale",
         ecmwf("\"date\": \"20111008\", \"time\": \"0000\", \"step\": \"66-72\", "
               "\"levelist\": \"700\""),
         {{"date", "20111008", "20240315"},
          {"time", "0000", "1230"},
          {"step", "66-72", "72"},
          {"levelist", "700", "850"}}},
        {"ecmwf hour alone", ecmwf("\"time\": \"12\"") + ecmwf("\"time\": \"0\""),
         {{"time", "12", "1230"}, {"time", "0", "1230"}}},
        // Values that are no whole number of the key's unit are held to
        // nothing.
        {"ecmwf unreadable",
         ecmwf("\"step\": \"72m\", \"levelist\": \"0.5\", \"date\": [20111008], \"time\": null"),
         {}},
        {"ecmwf other messages", "{\"date\": \"20111008\", \"step\": \"6\", \"_offset\": " + b_at + "}\n" +
             "{\"date\": \"20240315\", \"step\": \"6\", \"_offset\": 1}\n",
         {{"date", "20111008", "20240315"}}},
    };
    for (const auto& c : cases) {
        const auto got = index_problems(c.index, file);
        std::vector<std::vector<std::string>> keys;
        std::string all;
        for (const check_problem& p : got) {
            all += "\n  " + problem_text(p);
            // Other kinds are passed over on purpose: the ECMWF rows mostly list only the first
            // message, so the second is also reported as missing, which is not what this test is
            // about.
            if (p.kind == problem_kind::index_keys)
                keys.push_back({p.key, p.index_value, p.message_value});
        }
        EXPECT_EQ(keys, c.want) << c.name << all;
    }
    const auto stale = index_problems(cases[1].index, file);
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_EQ(stale[1].line, 3);
    EXPECT_EQ(stale[1].offset, static_cast<std::int64_t>(a.size()));
    // The exact text is fixed here: the kind, then name=value pairs, then a sentence after the
    // colon. A change to the wording or the order of the pairs has to be made here too.
    EXPECT_EQ(problem_text(stale[0]),
              "index_keys line=1 offset=0 key=d index_value=2011100800 "
              "message_value=2024031512: the message holds d=2024031512");
}

}  // namespace
}  // namespace edp::test
