// Files past 2 and 4 GiB, with a message that straddles 2^31 or 2^32 or lies
// wholly past it. Nothing precedes the message but a hole, so each probe
// scans 2 or 4 GiB of zeros: these tests have their own executable and the
// CTest label "large", and run in their own stage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "matchers.h"
#include "scan/message_scan.h"
#include "scan/probefile.h"
#include "sparse.h"

namespace {

using namespace edp::test;
using edp::found;

constexpr std::uint64_t two_gib = std::uint64_t{1} << 31;
constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

struct large_case {
    const char* name;
    std::uint64_t size;
    std::uint64_t at;
    bytes message;
    std::int32_t edition;
};
void PrintTo(const large_case& c, std::ostream* os) { *os << c.name; }

class LargeFiles : public ::testing::TestWithParam<large_case> {};

TEST_P(LargeFiles, MessagePastTheBoundaryIsFound) {
    const large_case& c = GetParam();
    temp_dir dir;
    const std::string path = (dir.path() / "large.grb").string();
    const std::string why = write_sparse(path, c.size, {{c.at, c.message}});
    if (!why.empty()) GTEST_SKIP() << "the filesystem at " << dir.path() << " cannot hold a "
                                   << c.size << "-byte sparse file: " << why;
    const edp::probe_result r = edp::probefile(path.c_str());
    ASSERT_EQ(r.open_error, 0);
    EXPECT_EQ(r.found, found(c.edition, static_cast<std::int64_t>(c.at),
                             static_cast<std::uint32_t>(c.message.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Sparse, LargeFiles,
    ::testing::Values(
        // Starts 30 octets before 2^31 and ends 34 past it.
        large_case{"straddles_2p31", two_gib + 4096, two_gib - 30, grib1(64), 1},
        large_case{"past_2p31", two_gib + 4096, two_gib + 1000, grib2(100), 2},
        large_case{"straddles_2p32", four_gib + 4096, four_gib - 30, grib2(64), 2},
        large_case{"past_2p32", four_gib + 4096, four_gib + 1000, grib1(100), 1}),
    case_name);

// An edition 2 message longer than 4 GiB, its length's high half not zero:
// found by the probe at the start of the file and behind a header (where the
// chunk holds no "7777" and its low half alone would end the message inside
// it), and listed with the messages around it by jumping over its body.
TEST(LargeFiles, Grib2MessageOver4GiBIsFoundAndListed) {
    const std::uint64_t length = four_gib + 1000;
    for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{30}}) {
        temp_dir dir;
        const std::string path = (dir.path() / "over4.grb").string();
        std::vector<piece> pieces = grib2_pieces(at, length);
        if (at != 0) pieces.push_back({0, text("TTAA00 EGRR 141200 header of30")});
        pieces.push_back({at + length, grib2(40)});
        const std::uint64_t size = at + length + 40;
        const std::string why = write_sparse(path, size, pieces);
        if (!why.empty()) GTEST_SKIP() << "the filesystem at " << dir.path() << " cannot hold a "
                                       << size << "-byte sparse file: " << why;
        const edp::probe_result r = edp::probefile(path.c_str());
        ASSERT_EQ(r.open_error, 0);
        ASSERT_EQ(r.read_error, 0);
        EXPECT_EQ(r.found, found(2, static_cast<std::int64_t>(at), length));

        const file_handle f = open_read(path);
        ASSERT_NE(f, nullptr);
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        edp::message_scan scan(edp::source::stream(f.get()));
        std::vector<edp::message> all;
        for (edp::message m; scan.next(m);) all.push_back(m);
        EXPECT_EQ(scan.error(), 0);
        std::vector<edp::message> want = {found(2, static_cast<std::int64_t>(at), length),
                                          found(2, static_cast<std::int64_t>(at + length), 40)};
        EXPECT_EQ(all, want);
    }
}

}  // namespace
