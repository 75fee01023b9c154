// Hostile lengths and places: stated lengths at and around every limit, and
// messages cut or ending where the file does. Cases already held in
// locatemsg_test.cpp are not repeated here: lengths 0 (both editions), 11
// and 12 of edition 1, 12, 19 and 20 of edition 2, a message ending exactly
// at the end of the file, an edition 1 trailer one past it, the empty file
// and one "GRIB" in the last 8 bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "fixtures.h"
#include "matchers.h"
#include "reference.h"
#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/probefile.h"
#include "scan_cases.h"
#include "sparse.h"

namespace {

using namespace edp::test;
using edp::found;
using edp::message;
using edp::none;

constexpr std::size_t chunk = edp::chunk_size;
// Where the chunks of a scan lie: see grib.h.

// A message of `edition` that states `stated` octets but has `actual`: the
// trailer sits where `actual` puts it.
bytes stating(unsigned char edition, std::uint32_t stated, std::uint32_t actual) {
    const bytes ind = edition == 1 ? indicator1(stated) : indicator2(stated);
    return ind + filler(actual - ind.size() - 4, 'd') + trailer();
}

// Each hostile message is followed by a plain edition 1 message of 30 octets
// where that shows that the candidate's rejection does not end the scan.
const bytes tail = grib1(30);

INSTANTIATE_TEST_SUITE_P(
    Lengths, LocatorCases,
    ::testing::Values(
        // At offset 0 a length under 4 puts the trailer before the file.
        scan_case{"grib1_length_1_at_0", indicator1(1) + filler(20) + tail, found(1, 28, 30)},
        scan_case{"grib2_length_1_at_0", indicator2(1) + filler(20) + tail, found(1, 36, 30)},
        scan_case{"grib1_length_1_after_7777",
                     text("7777") + indicator1(1) + filler(20), none()},
        scan_case{"grib2_length_11", text("7777") + indicator2(11) + filler(20) + tail,
                     found(1, 40, 30)},
        // Lengths that are impossible for edition 2 are plain for edition 1.
        scan_case{"grib1_length_19", grib1(19), found(1, 0, 19)},
        scan_case{"grib1_length_20", grib1(20), found(1, 0, 20)},
        // Lengths past the file: the trailer cannot be read, the scan goes on.
        scan_case{"grib2_length_2p31_in_a_small_file",
                     indicator2(0x80000000u) + filler(20) + tail, found(1, 36, 30)},
        scan_case{"grib2_length_2p32_minus_1_in_a_small_file",
                     indicator2(0xFFFFFFFFu) + filler(20) + tail, found(1, 36, 30)},
        scan_case{"grib1_length_2p24_minus_1_in_a_small_file",
                     indicator1(0xFFFFFF) + filler(20) + tail, found(1, 28, 30)}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    TrailerAtTheEnd, LocatorCases,
    ::testing::Values(
        scan_case{"grib1_ends_exactly_at_end", filler(5) + grib1(40), found(1, 5, 40)},
        scan_case{"grib1_ends_one_before_end", filler(5) + grib1(40) + filler(1),
                     found(1, 5, 40)},
        scan_case{"grib2_ends_one_before_end", filler(5) + grib2(40) + filler(1),
                     found(2, 5, 40)},
        // The stated length puts the trailer one past the end; the "777" the
        // file does end with must not be enough.
        scan_case{"grib2_trailer_one_past_end", filler(5) + head(stating(2, 41, 41), 40),
                     none()},
        // The stated length is one short of where "7777" is.
        scan_case{"grib1_stated_one_short", filler(5) + stating(1, 39, 40), none()},
        scan_case{"grib2_stated_one_short", filler(5) + stating(2, 39, 40), none()},
        scan_case{"grib2_stated_one_long", filler(5) + stating(2, 41, 40) + filler(1),
                     none()}),
    case_name);

// The largest edition 1 length, every bit of the 24 set, and the same length
// for edition 2. The 16 MiB files are made here rather than in a table, whose
// values every test process would build.
TEST(HostileLengths, Largest24BitLengthIsFound) {
    constexpr std::uint32_t largest = 0xFFFFFF;
    EXPECT_EQ(probe_bytes(filler(3) + grib1(largest)), found(1, 3, largest));
    EXPECT_EQ(probe_bytes(grib2(largest)), found(2, 0, largest));
}

// "GRIB" k bytes before the end of the file, for every k that cannot hold a
// message and the first that can, with the end of the file in the middle of
// a chunk, on a chunk's end and inside the overlap of two chunks.
TEST(HostilePlaces, GribInTheLastBytesOfTheFile) {
    for (std::size_t size : {std::size_t{100}, chunk, chunk + 5, 2 * chunk}) {
        for (std::size_t k = 4; k <= 12; ++k) {
            for (int edition : {1, 2}) {
                const bytes msg = edition == 1 ? grib1(12) : grib2(20);
                bytes file = filler(size - k);
                file = file + head(msg, k);
                const message expected =
                    edition == 1 && k == 12 ? found(1, static_cast<std::int64_t>(size - 12), 12)
                                            : none();
                EXPECT_EQ(probe_bytes(file), expected)
                    << "edition " << edition << ", " << k << " bytes before the end of "
                    << size;
                EXPECT_EQ(reference_scan(file), expected);
            }
        }
    }
}

// Stated lengths of 2^31 and 2^32 - 1 in files that do hold them: the trailer
// lies past 2 or 4 GiB while the message starts near 0, so the answer comes
// from the first chunk and a seek, quickly, and the cases stay in the unit
// suite. The files are sparse; where the filesystem cannot hold them the
// test says so and skips.
struct long_case {
    const char* name;
    std::uint32_t stated;
    bool whole;  // the file holds the whole message, or one octet less
};
void PrintTo(const long_case& c, std::ostream* os) { *os << c.name; }

class HostileLongMessages : public ::testing::TestWithParam<long_case> {};

TEST_P(HostileLongMessages, AreFoundWhenTheFileHoldsThem) {
    const long_case& c = GetParam();
    constexpr std::uint64_t at = 50;
    const std::uint64_t end = at + c.stated;  // one past the message's last octet
    const std::uint64_t size = c.whole ? end : end - 1;
    temp_dir dir;
    const std::string path = (dir.path() / "long.grb2").string();
    // When the file is one octet short it ends in "777", and a small message
    // follows the long one's indicator section to show that the scan goes on.
    const bytes last = c.whole ? trailer() : text("777");
    const std::string why = write_sparse(
        path, size,
        {{0, filler(at)}, {at, indicator2(c.stated)}, {at + 16, tail}, {size - last.size(), last}});
    if (!why.empty()) GTEST_SKIP() << "the filesystem at " << dir.path() << " cannot hold a "
                                   << size << "-byte sparse file: " << why;
    const edp::probe_result r = edp::probefile(path.c_str());
    ASSERT_EQ(r.open_error, 0);
    EXPECT_EQ(r.found, c.whole ? found(2, at, c.stated) : found(1, at + 16, 30));
}

INSTANTIATE_TEST_SUITE_P(
    Sparse, HostileLongMessages,
    ::testing::Values(long_case{"length_2p31", 0x80000000u, true},
                      long_case{"length_2p31_file_one_short", 0x80000000u, false},
                      long_case{"length_2p32_minus_1", 0xFFFFFFFFu, true},
                      long_case{"length_2p32_minus_1_file_one_short", 0xFFFFFFFFu, false}),
    case_name);

// A directory holds no message and is not read: no open error (on Windows,
// where the system will not open it as a file, either) and no read error.
TEST(HostilePlaces, DirectoryHoldsNoMessageAndIsNotRead) {
    temp_dir dir;
    const edp::probe_result r = edp::probefile(dir.path().string().c_str());
    EXPECT_EQ(r.open_error, 0);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(r.found, none());
}

#if defined(__linux__)
// A file that opens and whose first read fails: /proc/self/mem, unmapped
// at offset 0. The failure is told as it came, not taken for an end.
TEST(HostilePlaces, AFailedFirstReadIsTold) {
    const edp::probe_result r = edp::probefile("/proc/self/mem");
    EXPECT_EQ(r.open_error, 0);
    EXPECT_EQ(r.read_error, EIO);
    EXPECT_EQ(r.found, none());
}
#endif

}  // namespace
