// The locator against the reference model, through a path and through a
// stream with every form of the candidate search, on inputs built to put
// every rule of the scan at and around chunk edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "fixtures.h"
#include "matchers.h"
#include "reference.h"
#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/locatemsg.h"
#include "scan/probefile.h"
#include "scan/search_forms.h"
#include "sources.h"

namespace {

using namespace edp::test;

constexpr std::size_t chunk = edp::chunk_size;
// Where the chunks of a scan lie: see grib.h.
constexpr std::size_t step = edp::chunk_size - edp::overlap;  // where the second chunk starts

class ScanEquality : public ::testing::Test {
protected:
    temp_dir dir;
    std::string path = (dir.path() / "case.bin").string();
    std::vector<const edp::search_form*> forms = edp::available_search_forms();

    // The locator, through the path and through a stream with each form of
    // the candidate search, and the reference model must give the same
    // message on `content`.
    void check(const bytes& content, const std::string& what) {
        dir.write("case.bin", content);
        const edp::message expected = reference_scan(content);
        const edp::probe_result fast = edp::probefile(path.c_str());
        ASSERT_EQ(fast.open_error, 0);
        ASSERT_EQ(fast.found, expected) << what;
        for (const edp::search_form* form : forms) {
            const file_handle f = open_read(path);
            const edp::message m = first_of(edp::source::stream(f.get()), form);
            ASSERT_EQ(m, expected) << what << " (candidate search form " << form->name << ")";
        }
        for (const edp::chunking& pieces : other_chunkings) {
            const file_handle f = open_read(path);
            ASSERT_EQ(first_of(edp::source::stream(f.get()), nullptr, pieces), expected)
                << what << " (chunks of " << pieces.first << " then " << pieces.later << " bytes)";
        }
    }
};

// Indicator sections of editions 0 to 3 with lengths that are impossible,
// small, exact for the room left, and huge.
std::vector<bytes> indicators(std::size_t room) {
    std::vector<bytes> out;
    const std::uint32_t exact = static_cast<std::uint32_t>(room);
    for (std::uint32_t len : {0u, 11u, 19u, 24u, 40u, exact, exact + 1, 0xFFFFFFu, 0xFFFFFFFFu}) {
        for (unsigned char ed = 0; ed <= 3; ++ed) {
            out.push_back(indicator1(len & 0xFFFFFFu, ed));
            out.push_back(indicator2(len, ed));
        }
    }
    return out;
}

TEST_F(ScanEquality, EveryStartAroundTheFirstTwoChunkEdges) {
    for (std::size_t edge : {chunk, 2 * chunk}) {
        const std::size_t size = edge + 64;
        for (std::size_t at = edge - 25; at <= edge + 10; ++at) {
            for (const bytes& head : indicators(size - at)) {
                for (bool trailer_at_end : {false, true}) {
                    bytes file = filler(size);
                    put(file, at, head);
                    if (trailer_at_end) put(file, size - 4, trailer());
                    file.resize(size);
                    check(file, "start " + std::to_string(at) + " trailer " +
                                    std::to_string(trailer_at_end));
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST_F(ScanEquality, TrailersAroundChunkEdges) {
    // A message at a fixed start whose "7777" lands on every position
    // around the first chunk's end and the second chunk's start.
    for (std::size_t end = chunk - 12; end <= chunk + 12; ++end) {
        for (std::size_t start : {std::size_t{100}, chunk - 30}) {
            if (end < start + 20) continue;
            bytes file = filler(chunk + 100);
            put(file, start, indicator2(static_cast<std::uint32_t>(end - start)));
            put(file, end - 4, trailer());
            check(file, "end " + std::to_string(end) + " start " + std::to_string(start));
            put(file, start, indicator1(static_cast<std::uint32_t>(end - start)));
            check(file, "grib1 end " + std::to_string(end));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(ScanEquality, FilesCrowdedWithCandidates) {
    std::mt19937 gen(99);
    for (std::uint32_t round = 0; round < 30; ++round) {
        const std::size_t size = gen() % (3 * chunk);
        check(planted_candidates(size, round, 8, 31), "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST_F(ScanEquality, FilesWithAFewCandidates) {
    std::mt19937 gen(42);
    for (std::uint32_t round = 0; round < 40; ++round) {
        const std::size_t size = gen() % (3 * chunk);
        check(planted_candidates(size, round, size / 12 + 1, size / 2 + 1),
              "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST_F(ScanEquality, DenseCandidatesWithAMessageFarIn) {
    // A candidate every 8 bytes whose trailer fails, chunk after chunk, and
    // a real message in the third chunk: with and without a stray "7777".
    bytes file;
    while (file.size() < 3 * chunk) file = std::move(file) + indicator1(24);
    put(file, (2 * chunk - edp::overlap) + 1001, grib2(300));
    check(file, "dense");
    put(file, step + 5, trailer());
    check(file, "dense with a stray trailer");
}

TEST_F(ScanEquality, CandidatesAroundEach7777) {
    // Failing candidates every 8 bytes, two "7777"s at gaps around the
    // shortest stretch the search takes between them, and a message whose
    // trailer is one of the two: of the smallest lengths, of lengths that
    // put its start before the other "7777", and near a chunk's end.
    for (std::size_t first : {std::size_t{5000}, chunk - 700, chunk - 30}) {
        for (std::size_t gap : {1, 4, 9, 100, 380, 511, 512, 513, 520, 4000}) {
            for (int which = 0; which < 2; ++which) {
                for (std::uint32_t len : {12u, 20u, 24u, 300u, 700u}) {
                    for (int edition = 1; edition <= 2; ++edition) {
                        if (edition == 2 && len < 20) continue;
                        bytes file;
                        while (file.size() < 2 * chunk + 500) file = std::move(file) + indicator1(24);
                        put(file, first, trailer());
                        put(file, first + gap, trailer());
                        const std::size_t end = (which == 0 ? first : first + gap) + 4;
                        put(file, end - len, edition == 1 ? indicator1(len) : indicator2(len));
                        check(file, "first " + std::to_string(first) + " gap " +
                                        std::to_string(gap) + " trailer " + std::to_string(which) +
                                        " length " + std::to_string(len) + " edition " +
                                        std::to_string(edition));
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

TEST_F(ScanEquality, RunsOfCandidatesWhoseTrailersLieBeyondTheChunk) {
    // Trailers 8 bytes apart in a later chunk, read from the file through a
    // window that each run outgrows; one of them true, at several places
    // relative to the window's edges.
    for (std::size_t k : {std::size_t{0}, std::size_t{511}, std::size_t{512}, std::size_t{1500}}) {
        bytes file = filler(3 * chunk);
        for (std::size_t i = 0; i < 2000; ++i) put(file, 100 + 8 * i, indicator1(40000));
        put(file, 100 + 8 * k + 40000 - 4, trailer());
        check(file, "true trailer of candidate " + std::to_string(k));
        if (HasFatalFailure()) return;
    }
    // Lengths past the end of the file, then a message.
    bytes file;
    for (int i = 0; i < 3000; ++i) file = std::move(file) + indicator1(0xFFFFFF);
    file = std::move(file) + grib2(100) + indicator2(0xFFFFFFFF) + filler(30);
    check(file, "lengths past the end, then a message");
}

TEST_F(ScanEquality, RandomBytes) {
    for (std::uint32_t seed = 0; seed < 4; ++seed) check(random_bytes(200000, seed), "random");
}

}  // namespace
