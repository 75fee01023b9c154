// The hot loop's vector and plain forms, held to plain definitions of what
// they compute. Each chunk is a heap block of exactly its size, so the
// sanitizer build catches any read past the bytes in hand.
#include "scan/search_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "fixtures.h"
#include "scan/chunk.h"
#include "scan/grib.h"

namespace {

using namespace edp::test;

bool is_candidate(const bytes& d, std::size_t p) {
    return std::memcmp(&d[p], "GRIB", 4) == 0 && (d[p + 7] == 1 || d[p + 7] == 2);
}

std::uint64_t big_endian(const bytes& d, std::size_t at, int octets) {
    std::uint64_t v = 0;
    for (int i = 0; i < octets; ++i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
    return v;
}

// A candidate is closed when its length octets are all in hand, read in the
// plain way, and end its message before the horizon.
bool closed(const bytes& d, std::size_t p, std::size_t count, std::size_t horizon) {
    std::uint64_t len;
    if (d[p + 7] == 1) {
        len = big_endian(d, p + 4, 3);
        if (len >= 0x800000) return false;
    } else {
        if (p + 16 > count) return false;
        if (big_endian(d, p + 8, 4) != 0) return false;
        len = big_endian(d, p + 12, 4);
    }
    return p + len < horizon;
}

std::size_t first_trailer(const bytes& d, std::size_t from, std::size_t count) {
    for (std::size_t t = from; t + 4 <= count; ++t)
        if (std::memcmp(&d[t], "7777", 4) == 0) return t;
    return count;
}

// Random bytes crowded with candidates, and the odd "7777".
bytes crowded(std::size_t n, std::uint32_t seed) { return planted_candidates(n, seed, 3, 42); }

// The positions that a form reports for [from, limit), block after block as
// the locator asks for them; each block is checked against the contract.
std::vector<std::size_t> search(const edp::search_form& form, const unsigned char* data,
                                std::size_t count, std::size_t from, std::size_t limit,
                                std::size_t horizon) {
    std::vector<std::size_t> found;
    for (std::size_t next = from;;) {
        const edp::candidate_block b = form.next_block(data, next, limit, count, horizon);
        if (b.mask == 0) break;
        EXPECT_GE(b.at, next) << form.name;
        for (std::uint64_t m = b.mask; m != 0; m &= m - 1) {
            const std::size_t p = b.at + edp::lowest_bit(m);
            EXPECT_LT(p, limit) << form.name;
            if (p >= limit) return found;
            found.push_back(p);
        }
        next = b.at + edp::block_positions;
    }
    return found;
}

std::vector<std::size_t> search(const edp::search_form& form, const bytes& d,
                                std::size_t from, std::size_t limit, std::size_t horizon) {
    return search(form, d.data(), d.size(), from, limit, horizon);
}

std::vector<std::size_t> candidates_in(const bytes& d, std::size_t from, std::size_t limit) {
    std::vector<std::size_t> all;
    for (std::size_t p = from; p < limit; ++p)
        if (is_candidate(d, p)) all.push_back(p);
    return all;
}

// Starts near both ends of the bytes in hand, every one of them, and a
// sample of the middle, off the block grid too.
std::vector<std::size_t> starts(std::size_t limit) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < limit; at += (at < 200 || at + 300 > limit) ? 1 : 997) out.push_back(at);
    return out;
}

// Each test runs once for each form this processor runs, and is named
// after it: EveryForm/CandidateSearch.TEST/avx2.
class CandidateSearch : public ::testing::TestWithParam<const edp::search_form*> {};

TEST_P(CandidateSearch, WithoutAHorizonFindsExactlyTheCandidates) {
    const edp::search_form& form = *GetParam();
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
        for (std::size_t count : {std::size_t{9}, std::size_t{70}, std::size_t{200}, edp::chunk_size}) {
            const bytes d = crowded(count, seed);
            const std::size_t limit = count - edp::overlap;
            // Whole runs to the limit, and short runs that end anywhere.
            for (std::size_t from : starts(limit)) {
                for (std::size_t end : {limit, std::min(limit, from + 1 + (from * 7) % 300)}) {
                    ASSERT_EQ(search(form, d, from, end, edp::keep_every_candidate),
                              candidates_in(d, from, end))
                        << "count " << count << " from " << from << " to " << end;
                }
            }
        }
    }
}

TEST_P(CandidateSearch, LeavesOutOnlyClosedCandidatesAndThePlainFormAllOfThem) {
    const edp::search_form& form = *GetParam();
    const bool plain = &form == edp::available_search_forms().front();
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
        for (std::size_t count : {std::size_t{100}, std::size_t{700}, edp::chunk_size}) {
            const bytes d = crowded(count, seed + 100);
            const std::size_t limit = count - edp::overlap;
            std::mt19937 gen(seed);
            for (std::size_t from : starts(limit)) {
                const std::vector<std::size_t> all = candidates_in(d, from, limit);
                // Horizons: none, the end of the bytes in hand, and ones at,
                // around and far from candidates' ends.
                std::vector<std::size_t> horizons = {1, from + 300, count, count + 1};
                if (!all.empty()) {
                    const std::size_t p = all[gen() % all.size()];
                    const std::size_t len = d[p + 7] == 1 ? big_endian(d, p + 4, 3)
                                                          : big_endian(d, p + 12, 4) % 100000;
                    for (std::size_t h : {p + len, p + len + 1, p + len + 256, p + 1000 + gen() % 20000})
                        horizons.push_back(std::min(h, count + 1));
                }
                for (std::size_t horizon : horizons) {
                    std::vector<std::size_t> open;
                    for (std::size_t p : all)
                        if (!closed(d, p, count, horizon)) open.push_back(p);
                    const std::vector<std::size_t> got = search(form, d, from, limit, horizon);
                    const std::string where = "count " + std::to_string(count) + " from " +
                                              std::to_string(from) + " horizon " +
                                              std::to_string(horizon);
                    if (plain) {
                        ASSERT_EQ(got, open) << where;
                        continue;
                    }
                    // In order, all candidates, and every open one among them.
                    ASSERT_TRUE(std::is_sorted(got.begin(), got.end())) << where;
                    ASSERT_TRUE(std::includes(all.begin(), all.end(), got.begin(), got.end())) << where;
                    ASSERT_TRUE(std::includes(got.begin(), got.end(), open.begin(), open.end())) << where;
                }
            }
        }
    }
}

// The vector forms test whole words of their loads first, so a lone
// candidate or "7777" is seen through a different word at an odd position,
// and the loads fall differently on bytes that do not start on an even
// address. Each stands alone at every position, with the bytes in hand
// starting 0 to 3 bytes past an aligned address: alone indeed, and among
// words that the word test sees but that start no candidate (which make the
// search look closely where it would not).
constexpr std::size_t lone_count = 700;

// A lone candidate (where one fits) and then a lone "7777" at `at`, the
// bytes in hand starting `shift` bytes past an aligned address, each found
// from before it and from it, and nothing found after it.
void check_lone(const edp::search_form& form, std::size_t shift, bool near_misses,
                std::size_t at) {
    constexpr std::size_t count = lone_count;
    constexpr std::size_t limit = count - edp::overlap;
    bytes d = filler(shift) + filler(count, 'x');
    unsigned char* const data = d.data() + shift;
    for (std::size_t i = 0; near_misses && i + 2 < count; i += 97)
        if (i + 10 < at || i > at + 10) std::memcpy(data + i, i % 2 ? "GR" : "RI", 2);
    for (std::size_t i = 50; near_misses && i + 2 < count; i += 89)
        if (i + 10 < at || i > at + 10) std::memcpy(data + i, "77", 2);
    const std::string where = std::string(form.name) + " shift " + std::to_string(shift) +
                              (near_misses ? " among near misses" : "") + " at " +
                              std::to_string(at);
    const std::size_t back = at >= 130 ? at - 130 : 0;
    if (at < limit) {
        std::memcpy(data + at, indicator1(100).data(), 8);
        for (std::size_t from : {std::size_t{0}, back, at})
            ASSERT_EQ(search(form, data, count, from, limit, edp::keep_every_candidate),
                      std::vector<std::size_t>{at})
                << where << " from " << from;
        ASSERT_TRUE(search(form, data, count, at + 1, limit, edp::keep_every_candidate).empty())
            << where;
    }
    std::memcpy(data + at, "7777", 4);
    for (std::size_t from : {std::size_t{0}, back, at})
        ASSERT_EQ(form.next_trailer(data, from, count), at) << where << " from " << from;
    ASSERT_EQ(form.next_trailer(data, at + 1, count), count) << where;
}

TEST_P(CandidateSearch, ALoneCandidateOrTrailerIsFoundWhereverItStandsAndHoweverTheBytesLie) {
    for (std::size_t shift = 0; shift < 4; ++shift)
        for (bool near_misses : {false, true})
            for (std::size_t at = 0; at + edp::trailer_size <= lone_count; ++at) {
                check_lone(*GetParam(), shift, near_misses, at);
                if (HasFatalFailure()) return;
            }
}

TEST_P(CandidateSearch, FindsTheFirst7777) {
    const edp::search_form& form = *GetParam();
    // A lone "7777" at every place in short chunks among near misses.
    for (std::size_t count = 0; count < 100; ++count) {
        for (std::size_t at = 0; at <= count; ++at) {
            bytes d(count);
            for (std::size_t i = 0; i < count; ++i) d[i] = (i % 3 == 0 || i % 5 == 0) ? '7' : 'x';
            if (at + 4 <= count) put(d, at, trailer());
            for (std::size_t from : {std::size_t{0}, at / 2, at, at + 1}) {
                if (from > count) continue;
                ASSERT_EQ(form.next_trailer(d.data(), from, count), first_trailer(d, from, count))
                    << "count " << count << " at " << at << " from " << from;
            }
        }
    }
    // A full chunk with "7777" here and there, searched on from each.
    for (std::uint32_t seed = 0; seed < 3; ++seed) {
        const bytes d = crowded(edp::chunk_size, seed + 7);
        for (std::size_t from = 0; from <= d.size();) {
            const std::size_t t = form.next_trailer(d.data(), from, d.size());
            ASSERT_EQ(t, first_trailer(d, from, d.size())) << "from " << from;
            from = t + 1;
        }
    }
    // Near misses only: '7's three apart, runs of three.
    const bytes near = text("777x777x7x77x7xx7") + filler(70) + text("7x777");
    EXPECT_EQ(form.next_trailer(near.data(), 0, near.size()), near.size());
}

INSTANTIATE_TEST_SUITE_P(EveryForm, CandidateSearch, ::testing::ValuesIn(edp::available_search_forms()),
                         [](const ::testing::TestParamInfo<const edp::search_form*>& form) {
                             return std::string(form.param->name);
                         });

}  // namespace
