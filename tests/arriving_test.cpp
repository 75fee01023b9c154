// Sources whose bytes arrive over time, as a pipe or a socket gives them:
// cut into pieces in every way, they list what the same bytes in a file
// list; and while the stream is held open after some of its bytes, each
// message is answered as soon as the octets that it and the candidates
// before it need have arrived, never later and never from fewer.
#include "scan/message_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "matchers.h"
#include "reference.h"
#include "scan/chunk.h"
#include "sources.h"

namespace {

using namespace edp::test;
using listing = std::vector<edp::message>;

constexpr std::size_t chunk = edp::chunk_size;

struct stream_case {
    const char* name;
    bytes content;
};
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

const bytes g1 = grib1(30);
const bytes g2 = grib2(40);

// Small streams, each cut at every place; the rules of the scan that need
// octets past a candidate's head are all here: a decoy whose length reaches
// past the message after it, the walk of a large edition 1 message's
// sections, a message inside a message, lengths past any stream.
std::vector<stream_case> small_cases() {
    return {
        {"behind_a_header", text("TTAA00 EGRR\r\r\n") + grib2(160)},
        {"back_to_back", g1 + g2 + grib1(12) + grib2(20)},
        {"decoy_reaching_past_the_next_message",
         indicator2(900) + filler(10) + g2 + filler(1000) + g1},
        {"decoy_whose_trailer_is_true_later", indicator1(200) + filler(4) + g1 + filler(300)},
        {"large_edition_1", grib1_large(1000, true, true) + g2 + grib1_large(700, false, true)},
        {"large_edition_1_cut_short", head(grib1_large(1000, true, false), 60) + g1},
        {"message_inside_a_message", indicator1(80) + filler(10) + g2 + filler(18) + trailer() + g1},
        {"lengths_past_any_stream",
         text("x") + indicator2_of(~std::uint64_t{0}) + indicator2_of((std::uint64_t{1} << 63) - 50) +
             g1},
        {"crowded", planted_candidates(2500, 7, 8, 31) + g2},
        {"few_candidates", planted_candidates(2500, 8, 100, 400) + g1},
        {"none", filler(700)},
    };
}

// Streams around the chunk edges, too long to cut everywhere.
std::vector<stream_case> long_cases() {
    return {
        {"straddling_the_first_chunk_edge",
         grib1(static_cast<std::uint32_t>(chunk - 20)) + grib2(100) + g1},
        {"next_in_the_last_overlap_of_a_chunk", g1 + placed(chunk + 70, chunk - 35, g1) + g2},
        {"long_message_over_several_chunks", grib2(static_cast<std::uint32_t>(3 * chunk + 7)) + g1},
        {"crowded_past_a_chunk", planted_candidates(3 * chunk, 11, 8, 31) + g2},
    };
}

// The pieces a writer may give: `k` picks one of several, so that each
// place a stream is held open at meets them all in turn.
arriving_reader cut(const bytes& content, std::size_t k, bool fine) {
    arriving_reader r(content);
    switch (k % 5) {
        case 0: r.piece = fine ? 1 : 7; break;
        case 1: r.piece = 3; break;
        case 2: r.piece = 64; break;
        case 3: r.piece = 4099; break;
        default: r.cuts = random_cuts(content.size(), fine ? 40 : 3000, static_cast<std::uint32_t>(k)); break;
    }
    return r;
}

// The listing of a stream held open after its first `arrived` bytes: every
// message that can be told from them, then the wait for more (EAGAIN here).
void expect_answered_as_they_arrive(const bytes& content, std::size_t arrived, std::size_t k,
                                    bool fine) {
    arriving_reader r = cut(content, k, fine);
    r.arrived = arrived;
    r.held_open = true;
    const listing_result got = list_all(r.as_source());
    ASSERT_EQ(got.messages, reference_arrived_list(content.data(), arrived))
        << "held open after " << arrived << " bytes, pieces " << k % 5;
    ASSERT_EQ(got.error, EAGAIN) << "held open after " << arrived << " bytes";
}

class SmallStreams : public ::testing::TestWithParam<stream_case> {};

TEST_P(SmallStreams, AreAnsweredAsSoonAsTheirBytesHaveArrived) {
    const bytes& content = GetParam().content;
    for (std::size_t arrived = 0; arrived <= content.size(); ++arrived) {
        expect_answered_as_they_arrive(content, arrived, arrived, true);
        if (HasFatalFailure()) return;
    }
}

// Ended, in pieces of every size, and in two pieces split at every place.
TEST_P(SmallStreams, ListAsTheFileInEveryPiecing) {
    const bytes& content = GetParam().content;
    const listing want = reference_list(content);
    for (std::size_t piece = 1; piece <= content.size(); ++piece) {
        arriving_reader r(content, piece);
        const listing_result got = list_all(r.as_source());
        ASSERT_EQ(got.error, 0);
        ASSERT_EQ(got.messages, want) << "pieces of " << piece;
    }
    for (std::size_t split = 1; split < content.size(); ++split) {
        arriving_reader r(content);
        r.cuts = {split};
        ASSERT_EQ(list_all(r.as_source()).messages, want) << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SmallStreams, ::testing::ValuesIn(small_cases()), case_name);

class LongStreams : public ::testing::TestWithParam<stream_case> {};

// Held open at each message's end and around it, around the chunk edges,
// and at places drawn at random.
TEST_P(LongStreams, AreAnsweredAsSoonAsTheirBytesHaveArrived) {
    const bytes& content = GetParam().content;
    std::vector<std::size_t> places;
    for (const edp::message& m : reference_list(content))
        for (std::size_t d = 0; d < 4; ++d)
            places.push_back(static_cast<std::size_t>(m.start) + m.length - 1 + d);
    for (std::size_t edge : {chunk, 2 * chunk - edp::overlap})
        for (std::size_t at = edge - 12; at <= edge + 12; ++at) places.push_back(at);
    std::mt19937 gen(5);
    for (int i = 0; i < 40; ++i) places.push_back(gen() % (content.size() + 1));
    for (std::size_t k = 0; k < places.size(); ++k) {
        if (places[k] > content.size()) continue;
        expect_answered_as_they_arrive(content, places[k], k, false);
        if (HasFatalFailure()) return;
    }
}

TEST_P(LongStreams, ListAsTheFileInEveryPiecing) {
    const bytes& content = GetParam().content;
    const listing want = reference_list(content);
    for (std::size_t k = 0; k < 10; ++k) {
        for (const edp::chunking& pieces : all_chunkings()) {
            arriving_reader r = cut(content, k, false);
            const listing_result got = list_all(r.as_source(), nullptr, pieces);
            ASSERT_EQ(got.error, 0);
            ASSERT_EQ(got.messages, want) << "pieces " << k % 5 << ", chunks of " << pieces.first
                                          << " then " << pieces.later;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LongStreams, ::testing::ValuesIn(long_cases()), case_name);

// A stream that delivers its bytes whole costs the reads of a file: one per
// chunk, and the one that meets the end. Pieces cost one read each, and
// never more than a few per piece.
TEST(ArrivingSources, ReadOncePerPieceThatArrives) {
    const bytes content = filler(100000) + g2;
    arriving_reader whole(content, content.size());
    ASSERT_EQ(list_all(whole.as_source()).messages, reference_list(content));
    // The first chunk, the rest in the next, and the two reads after the
    // message that meet the end (its next head, and a chunk there).
    EXPECT_LE(whole.calls, 4u);
    arriving_reader small(content, 1000);
    ASSERT_EQ(list_all(small.as_source()).messages, reference_list(content));
    EXPECT_LE(small.calls, 2 * (content.size() / 1000 + 2));
}

}  // namespace
