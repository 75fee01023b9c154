// The hot loop's vector and plain forms, held to plain definitions of what
// they compute.
#include "candidates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fixtures.h"
#include "grib.h"

namespace {

using namespace edp::test;

bool is_candidate(const bytes& d, std::size_t p) {
    return std::memcmp(&d[p], "GRIB", 4) == 0 && (d[p + 7] == 1 || d[p + 7] == 2);
}

bool reaches(const bytes& d, std::size_t p, std::size_t count) {
    std::uint64_t len = 0;
    if (d[p + 7] == 1) {
        for (int i = 4; i < 7; ++i) len = (len << 8) | d[p + static_cast<std::size_t>(i)];
    } else {
        if (p + 16 > count) return true;
        // All eight octets 9-16: a high half that is not zero states 4 GiB or more.
        for (int i = 8; i < 16; ++i) len = (len << 8) | d[p + static_cast<std::size_t>(i)];
    }
    return len > count - p;
}

bool holds_trailer(const bytes& d, std::size_t count) {
    for (std::size_t q = 0; q + 4 <= count; ++q)
        if (std::memcmp(&d[q], "7777", 4) == 0) return true;
    return false;
}

// Chunks of random bytes crowded with candidates of both editions, lengths
// small and large, and the odd "7777".
bytes crowded(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    bytes d = random_bytes(n, seed);
    for (std::size_t at = 0; at + 20 < n; at += 3 + gen() % 40) {
        const std::uint32_t len = gen() % 3 == 0 ? gen() : gen() % 2000;
        switch (gen() % 5) {
            case 0: put(d, at, indicator1(len)); break;
            case 1: put(d, at, indicator2(len)); break;
            case 2: put(d, at, indicator1(len, static_cast<unsigned char>(gen() % 4))); break;
            case 3: put(d, at, indicator2(len, 2, gen())); break;
            default: if (gen() % 8 == 0) put(d, at, trailer()); break;
        }
    }
    d.resize(n);
    return d;
}

// Every form this processor runs, and the one the locator uses.
std::vector<const edp::candidate_kernels*> all_forms() {
    std::vector<const edp::candidate_kernels*> forms = edp::available_kernels();
    forms.push_back(&edp::chosen_kernels());
    return forms;
}

TEST(Candidates, ThePlainFormIsAlwaysThereAndTheChoiceIsTheFastest) {
    const auto forms = edp::available_kernels();
    ASSERT_FALSE(forms.empty());
    EXPECT_STREQ(forms.front()->name, "portable");
    EXPECT_EQ(&edp::chosen_kernels(), forms.back());
    for (const auto* form : forms) std::printf("candidate search form available: %s\n", form->name);
}

TEST(Candidates, EveryFormFindsExactlyTheCandidates) {
    for (const edp::candidate_kernels* form : all_forms()) {
        for (std::uint32_t seed = 0; seed < 6; ++seed) {
            // Chunk sizes around the block size and a full chunk; every block
            // start, including ones not a multiple of 64.
            for (std::size_t count : {std::size_t{9}, std::size_t{70}, std::size_t{200}, edp::chunk_size}) {
                const bytes d = crowded(count, seed);
                const std::size_t limit = count - edp::overlap;
                for (std::size_t at = 0; at < limit; at += (at < 300 || at + 300 > limit) ? 1 : 61) {
                    std::uint64_t expected = 0;
                    for (std::size_t k = 0; k < 64 && at + k < limit; ++k)
                        if (is_candidate(d, at + k)) expected |= std::uint64_t{1} << k;
                    ASSERT_EQ(form->candidate_mask(d.data(), at, limit), expected)
                        << form->name << " count " << count << " at " << at;
                }
            }
        }
    }
}

TEST(Candidates, OpenMaskKeepsEveryCandidateThatReachesPastTheChunk) {
    for (const edp::candidate_kernels* form : all_forms()) {
        for (std::uint32_t seed = 0; seed < 6; ++seed) {
            for (std::size_t count : {std::size_t{100}, std::size_t{700}, edp::chunk_size}) {
                const bytes d = crowded(count, seed + 100);
                const std::size_t limit = count - edp::overlap;
                for (std::size_t at = 0; at < limit; at += (at + 400 > limit) ? 1 : 7) {
                    const std::uint64_t candidates = form->candidate_mask(d.data(), at, limit);
                    const std::uint64_t open = form->open_mask(d.data(), at, limit, count);
                    ASSERT_EQ(open & ~candidates, 0u) << form->name << " kept a non-candidate at " << at;
                    for (std::uint64_t m = candidates; m != 0; m &= m - 1) {
                        const unsigned k = edp::lowest_bit(m);
                        if (reaches(d, at + k, count))
                            ASSERT_TRUE((open >> k) & 1u)
                                << form->name << " dropped position " << at + k << " of " << count;
                    }
                }
            }
        }
    }
}

TEST(Candidates, TrailerSearchNeverMissesA7777) {
    for (const edp::candidate_kernels* form : all_forms()) {
        for (std::size_t count = 0; count < 80; ++count) {
            for (std::size_t at = 0; at + 4 <= count; ++at) {
                bytes d = filler(count, '7');
                for (std::size_t i = 0; i < count; ++i)
                    if (i < at || i >= at + 4) d[i] = (i % 3 == 0) ? '7' : 'x';
                ASSERT_TRUE(form->may_hold_trailer(d.data(), count)) << form->name << " " << count << " " << at;
            }
            const bytes none = filler(count, 'x');
            EXPECT_FALSE(form->may_hold_trailer(none.data(), count)) << form->name;
        }
        const bytes big = crowded(edp::chunk_size, 7);
        if (holds_trailer(big, big.size())) EXPECT_TRUE(form->may_hold_trailer(big.data(), big.size()));
    }
    // The plain form is exact.
    const bytes near = text("777x777x7x77") + filler(40);
    EXPECT_FALSE(edp::available_kernels().front()->may_hold_trailer(near.data(), near.size()));
}

}  // namespace
