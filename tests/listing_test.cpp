// Every message of a stream: message_scan against the reference listing,
// the large-message rule of edition 1, and failed reads.
#include "scan/message_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "matchers.h"
#include "memory_stream.h"
#include "reference.h"
#include "scan/grib.h"
#include "scan/probefile.h"
#include "scan/search_forms.h"
#include "scan_cases.h"
#include "sources.h"

namespace {

using namespace edp::test;
using edp::found;
using edp::message;
using edp::none;
using listing = std::vector<message>;

constexpr std::size_t chunk = edp::chunk_size;
// Where the chunks of a scan lie: see grib.h.
constexpr std::size_t step = edp::chunk_size - edp::overlap;  // where the second chunk starts

// Every message of a stream, and the error the scan ended with; with
// `fresh`, the stream is declared just opened.
listing list_stream(std::FILE* stream, const edp::search_form& form, int* error = nullptr,
                    bool fresh = false) {
    edp::message_scan scan(
        fresh ? edp::source::stream(stream, edp::just_opened) : edp::source::stream(stream), &form);
    listing all;
    message m;
    while (scan.next(m)) all.push_back(m);
    EXPECT_FALSE(scan.next(m)) << "a finished scan stays finished";
    if (error != nullptr) *error = scan.error();
    return all;
}

// Lists a file holding `content` with every form of the candidate search,
// checks that they agree and that nothing failed, and returns the list. The
// fastest form lists it a second time from a stream declared just opened,
// which the scan reads without seeking first, then in chunks of other
// sizes, then through the path (an OS file, which alone the scan reads
// ahead of its judgements) in chunks of every size, and from the same bytes
// in memory and through a caller's positioned read, with and without the
// size told, and as a stream that arrives in pieces of random sizes.
listing list_bytes(const bytes& content) {
    temp_dir dir;
    const std::string path = dir.write("list.bin", content);
    listing first;
    auto forms = edp::available_search_forms();
    const std::size_t seeking = forms.size();
    forms.push_back(&edp::chosen_search_form());
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const file_handle f = open_read(path);
        EXPECT_NE(f, nullptr);
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        int error = -1;
        const listing all = list_stream(f.get(), *forms[i], &error, i == seeking);
        EXPECT_EQ(error, 0);
        if (i == 0) first = all;
        else EXPECT_EQ(all, first) << "candidate search form " << forms[i]->name
                                   << (i == seeking ? ", stream just opened" : "");
    }
    for (const edp::chunking& pieces : other_chunkings) {
        const file_handle f = open_read(path);
        const listing_result chunked = list_all(edp::source::stream(f.get()), nullptr, pieces);
        EXPECT_EQ(chunked.error, 0);
        EXPECT_EQ(chunked.messages, first)
            << "chunks of " << pieces.first << " then " << pieces.later << " bytes";
    }
    for (const edp::chunking& pieces : all_chunkings()) {
        const listing_result by_path = list_all(edp::source::open(path.c_str()), nullptr, pieces);
        EXPECT_EQ(by_path.error, 0);
        EXPECT_EQ(by_path.messages, first)
            << "path, chunks of " << pieces.first << " then " << pieces.later << " bytes";
    }
    const listing_result in_memory = list_all(edp::source::memory(content.data(), content.size()));
    EXPECT_EQ(in_memory.error, 0);
    EXPECT_EQ(in_memory.messages, first) << "memory source";
    for (bool tell_size : {true, false}) {
        counting_reader reader{&content};
        const listing_result read = list_all(reader.as_source(tell_size));
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.messages, first) << "positioned reads, size " << (tell_size ? "told" : "not told");
    }
    for (std::size_t longest : {std::size_t{16}, std::size_t{600}, std::size_t{70000}}) {
        arriving_reader pieces(content);
        pieces.cuts = random_cuts(content.size(), longest, static_cast<std::uint32_t>(longest));
        const listing_result arrived = list_all(pieces.as_source());
        EXPECT_EQ(arrived.error, 0);
        EXPECT_EQ(arrived.messages, first) << "arriving in pieces of up to " << longest << " bytes";
    }
    return first;
}

struct list_case {
    const char* name;
    bytes file;
    listing expected;
};
void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

class ListingCases : public ::testing::TestWithParam<list_case> {};

TEST_P(ListingCases, ListsEveryMessageInOrder) {
    const list_case& c = GetParam();
    EXPECT_EQ(reference_list(c.file), c.expected) << "the reference model disagrees";
    EXPECT_EQ(list_bytes(c.file), c.expected);
    // The probe answers with the first of them.
    EXPECT_EQ(probe_bytes(c.file), c.expected.empty() ? none() : c.expected.front());
}

const bytes g1 = grib1(30);
const bytes g2 = grib2(40);
const std::size_t outer_size = 12 + 10 + 40 + 10;

INSTANTIATE_TEST_SUITE_P(
    Table, ListingCases,
    ::testing::Values(
        list_case{"empty", {}, {}},
        list_case{"no_message", random_bytes(5000, 3), {}},
        list_case{"one", g2, {found(2, 0, 40)}},
        list_case{"back_to_back", g1 + g2 + grib1(12),
                  {found(1, 0, 30), found(2, 30, 40), found(1, 70, 12)}},
        list_case{"behind_a_header_and_with_junk_after", text("HEADER\r\n") + g2 + g1 + filler(7),
                  {found(2, 8, 40), found(1, 48, 30)}},
        // A "GRIB" inside an accepted message is not a message, however
        // whole: only the outer one is listed, then what follows it.
        list_case{"message_inside_a_message",
                  indicator1(outer_size) + filler(10) + g2 + filler(10) + trailer() + g1,
                  {found(1, 0, outer_size), found(1, outer_size, 30)}},
        // Its "7777" is not the outer one's end either.
        list_case{"inner_message_ends_the_outer_body",
                  indicator1(8 + 40) + g2 + g1, {found(1, 0, 48), found(1, 48, 30)}},
        list_case{"decoys_between",
                  g1 + indicator2(5000) + filler(3) + indicator1(3, 1) + text("GRIB") + g2,
                  {found(1, 0, 30), found(2, 30 + 16 + 3 + 8 + 4, 40)}},
        list_case{"broken_trailers_between",
                  g1 + indicator1(20) + filler(8) + text("7776") + head(g2, 39) + g2,
                  {found(1, 0, 30), found(2, 30 + 20 + 39, 40)}},
        // Lengths whose end lies past any possible file, or wraps 64 bits
        // from where they start: passed over without a seek.
        list_case{"lengths_past_any_file",
                  text("x") + indicator2_of(~std::uint64_t{0}) + indicator2_of(std::uint64_t{1} << 63) +
                      indicator2_of((std::uint64_t{1} << 63) - 1) +
                      indicator2_of((std::uint64_t{1} << 63) - 50) + g1,
                  {found(1, 65, 30)}},
        list_case{"trailer_right_after_a_message", g1 + trailer() + g2,
                  {found(1, 0, 30), found(2, 34, 40)}},
        list_case{"last_message_cut_short", g1 + g2 + head(g2, 30), {found(1, 0, 30), found(2, 30, 40)}},
        // Around the chunk edges: messages straddling them, ending at them,
        // and junk between that puts the next message in the last eight
        // bytes of a chunk, which the next chunk examines.
        list_case{"straddling_the_first_chunk_edge",
                  grib1(static_cast<std::uint32_t>(chunk - 20)) + grib2(100),
                  {found(1, 0, chunk - 20), found(2, chunk - 20, 100)}},
        list_case{"ending_at_the_chunk_edge_then_junk",
                  grib2(static_cast<std::uint32_t>(chunk)) + filler(20) + g1,
                  {found(2, 0, chunk), found(1, chunk + 20, 30)}},
        list_case{"next_in_the_last_overlap_of_a_chunk",
                  g1 + placed(chunk + 70, chunk - 35, g1) + g2,
                  {found(1, 0, 30), found(1, chunk - 5, 30), found(2, chunk + 100, 40)}},
        list_case{"ending_in_the_last_overlap_of_a_chunk",
                  grib1(static_cast<std::uint32_t>(chunk - 4)) + g1,
                  {found(1, 0, chunk - 4), found(1, chunk - 4, 30)}},
        list_case{"ending_in_the_last_overlap_then_junk",
                  grib1(static_cast<std::uint32_t>(chunk - 6)) + filler(3) + g1 + filler(9) + g2,
                  {found(1, 0, chunk - 6), found(1, chunk - 3, 30), found(2, chunk + 36, 40)}},
        list_case{"junk_across_two_chunk_edges",
                  g1 + filler(2 * chunk) + g2 + placed(chunk, step - 3, g1),
                  {found(1, 0, 30), found(2, 30 + 2 * chunk, 40),
                   found(1, 70 + 2 * chunk + step - 3, 30)}},
        list_case{"long_message_over_several_chunks_then_small_ones",
                  grib2(static_cast<std::uint32_t>(3 * chunk + 7)) + g1 + g1,
                  {found(2, 0, 3 * chunk + 7), found(1, 3 * chunk + 7, 30),
                   found(1, 3 * chunk + 37, 30)}}),
    case_name);

// Edition 1 messages under the large-message rule (scan/grib.h).
INSTANTIATE_TEST_SUITE_P(
    Large, ListingCases,
    ::testing::Values(
        list_case{"sections_1_and_4", grib1_large(300), {found(1, 0, 300)}},
        list_case{"with_section_2", grib1_large(301, true, false), {found(1, 0, 301)}},
        list_case{"with_section_3", grib1_large(419, false, true), {found(1, 0, 419)}},
        list_case{"with_sections_2_and_3", grib1_large(1000, true, true), {found(1, 0, 1000)}},
        list_case{"whole_units", grib1_large(244, true, true), {found(1, 0, 244)}},
        list_case{"between_others", g1 + grib1_large(5000, true, false) + g2,
                  {found(1, 0, 30), found(1, 30, 5000), found(2, 5030, 40)}},
        list_case{"past_the_first_chunk", filler(100) + grib1_large(2 * chunk, false, true) + g1,
                  {found(1, 100, 2 * chunk), found(1, 100 + 2 * chunk, 30)}},
        list_case{"sections_across_the_chunk_edge",
                  placed(chunk - 20, chunk - 50, g1) + grib1_large(700, true, true),
                  {found(1, chunk - 50, 30), found(1, chunk - 20, 700)}},
        // Every octet the convention needs must be in the file.
        list_case{"section4_length_past_the_end",
                  g1 + head(grib1_large(300, true, true), large_section4_at(true, true) + 2), {found(1, 0, 30)}},
        list_case{"flag_octet_past_the_end", g1 + head(grib1_large(300), 15), {found(1, 0, 30)}},
        list_case{"section2_length_past_the_end", g1 + head(grib1_large(300, true, false), 8 + 28 + 1),
                  {found(1, 0, 30)}},
        // Zero units: the length is below 12 and impossible.
        list_case{"no_units", indicator1(0x800000) + section(28) + bytes{0, 0, 4} + filler(10) + g1,
                  {found(1, 49, 30)}}),
    case_name);

// A section 4 of 120 octets or more is not the convention's: the stated
// length stands, and puts the end 8 MiB on.
TEST(LargeConvention, Section4Of120OrMoreLeavesTheStatedLength) {
    bytes msg = grib1_large(300);
    const std::size_t at = large_section4_at(false, false);
    msg[at] = 0;
    msg[at + 1] = 0;
    msg[at + 2] = 120;
    EXPECT_EQ(list_bytes(msg + g1), (listing{found(1, 300, 30)}));
    EXPECT_EQ(reference_list(msg + g1), (listing{found(1, 300, 30)}));
}

// A real-sized one: 18 MB, as an encoder writes an edition 1 field that 24
// bits cannot state.
TEST(LargeConvention, An18MBMessageIsFound) {
    const bytes big = grib1_large(18000000, true, true);
    EXPECT_EQ(probe_bytes(big), found(1, 0, 18000000));
}

TEST(Listing, RandomFilesOfSeveralMessagesMatchTheReference) {
    std::mt19937 gen(1234);
    std::size_t listed = 0;
    for (int round = 0; round < 60; ++round) {
        bytes file;
        const int parts = static_cast<int>(gen() % 12);
        for (int i = 0; i < parts; ++i) {
            const auto len = static_cast<std::uint32_t>(20 + gen() % (gen() % 3 == 0 ? 70000 : 300));
            switch (gen() % 9) {
                case 0: file = std::move(file) + grib1(len); break;
                case 1: file = std::move(file) + grib2(len); break;
                case 2: file = std::move(file) + grib1_large(len + 80, gen() % 2 == 0, gen() % 2 == 0); break;
                case 3: file = std::move(file) + random_bytes(gen() % 50, static_cast<std::uint32_t>(gen())); break;
                case 4: file = std::move(file) + indicator1(len) + filler(gen() % 40); break;
                case 5: file = std::move(file) + head(grib2(len), len - 1 - gen() % 4); break;
                case 6: file = std::move(file) + grib2(len, static_cast<std::uint32_t>(gen() % 2)); break;
                case 7: file = std::move(file) + indicator1(0x800000 | len) + filler(gen() % 60); break;
                default: file = std::move(file) + trailer(); break;
            }
        }
        const listing want = reference_list(file);
        ASSERT_EQ(list_bytes(file), want) << "round " << round;
        listed += want.size();
    }
    EXPECT_GT(listed, 100u) << "the rounds should hold many messages";
}

// Chunks crowded with candidates whose stated lengths scatter their
// trailers past the chunk: a path's scan reads such trailers ahead, in
// groups, and must judge each candidate as a read of its trailer alone
// would. Some trailers are true (of candidates in the last 40% of the file,
// so that most of it is judged first), some lengths reach past the end of
// the file (so a group's read comes back short), and stray "7777"s stand
// where no trailer is. The first round is all of edition 1, 8 bytes apart,
// as crowded as candidates can be.
TEST(Listing, CrowdsOfFarReachingCandidatesAreJudgedOneByOne) {
    std::mt19937 gen(77);
    std::size_t listed = 0;
    for (int round = 0; round < 3; ++round) {
        const std::size_t size = 90000 + gen() % 40000;
        bytes file = filler(size);
        std::vector<std::size_t> inside;  // ends of candidates of the file's last 40%
        for (std::size_t at = 0; at + 16 <= size;) {
            const auto len = static_cast<std::uint32_t>(20000 + gen() % 130000);
            const bool two = round != 0 && gen() % 3 == 0;
            put(file, at, two ? indicator2(len) : indicator1(len));
            if (at > size * 6 / 10 && at + len <= size) inside.push_back(at + len);
            at += two ? 16 : 8;
        }
        ASSERT_FALSE(inside.empty());
        for (int k = 0; k < 12; ++k) {
            put(file, inside[gen() % inside.size()] - 4, trailer());
            put(file, gen() % (size - 4), trailer());
        }
        const listing want = reference_list(file);
        ASSERT_EQ(list_bytes(file), want) << "round " << round;
        listed += want.size();
    }
    EXPECT_GE(listed, 3u) << "planted trailers should make messages";
}

// A stream that is not seekable is not read from wherever it stands.
TEST(Listing, TheStreamPositionDoesNotMatter) {
    temp_dir dir;
    const file_handle f = open_read(dir.write("s.bin", g1 + g2));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f.get(), 45, SEEK_SET), 0);
    EXPECT_EQ(list_stream(f.get(), edp::chosen_search_form()), (listing{found(1, 0, 30), found(2, 30, 40)}));
}

#if defined(__GLIBC__)
struct read_error_case {
    const char* name;
    bytes file;
    std::uint64_t bad_from, bad_to;
    listing before;  // the messages listed before the failure
};
void PrintTo(const read_error_case& c, std::ostream* os) { *os << c.name; }

class FailedReads : public ::testing::TestWithParam<read_error_case> {};

TEST_P(FailedReads, EndTheScanAndAreTold) {
    const read_error_case& c = GetParam();
    for (bool listing_all : {true, false}) {
        memory_stream stream{&c.file, {{c.bad_from, c.bad_to}}};
        const file_handle f = stream.open();
        ASSERT_NE(f, nullptr);
        if (listing_all) {
            int error = 0;
            EXPECT_EQ(list_stream(f.get(), edp::chosen_search_form(), &error), c.before);
            EXPECT_EQ(error, EIO);
        } else {
            // The first message alone: a failure before it is found ends
            // the scan with none.
            EXPECT_EQ(first_of(edp::source::stream(f.get())),
                      c.before.empty() ? none() : c.before.front());
        }
    }
}

// The bodies of accepted messages are jumped over, not read: reads that
// touch them would fail here.
TEST(Listing, BodiesAreNotRead) {
    const bytes file = g1 + grib2(300000) + grib1_large(100000, true, true) + g2;
    memory_stream stream{&file, {{40000, 300000}, {300030 + 200, 400000}}};
    const file_handle f = stream.open();
    ASSERT_NE(f, nullptr);
    int error = 0;
    EXPECT_EQ(list_stream(f.get(), edp::chosen_search_form(), &error),
              (listing{found(1, 0, 30), found(2, 30, 300000), found(1, 300030, 100000),
                       found(2, 400030, 40)}));
    EXPECT_EQ(error, 0);
}

const bytes far_trailer = grib1(40000);  // its "7777" lies past the first chunk

INSTANTIATE_TEST_SUITE_P(
    Seam, FailedReads,
    ::testing::Values(
        read_error_case{"at_the_start", g1 + g2, 0, 1, {}},
        read_error_case{"in_the_second_chunk", placed(3 * chunk, 2 * chunk, g2), chunk + 100, chunk + 101, {}},
        read_error_case{"at_a_trailer", far_trailer + g2, 39998, 39999, {}},
        read_error_case{"after_a_message_mid_chunk", g1 + filler(chunk) + g2, chunk + 50, chunk + 51,
                        {found(1, 0, 30)}},
        read_error_case{"at_the_next_messages_trailer", g1 + far_trailer, 40027, 40028,
                        {found(1, 0, 30)}},
        read_error_case{"after_a_jump", far_trailer + filler(5000) + g2, 44500, 44501,
                        {found(1, 0, 40000)}}),
    case_name);
#endif

}  // namespace
