#include "scan/locatemsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures.h"
#include "matchers.h"
#include "reference.h"
#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/probefile.h"
#include "scan_cases.h"
#include "sources.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using namespace edp::test;
using edp::found;
using edp::message;
using edp::none;

constexpr std::size_t chunk = edp::chunk_size;
// Where the chunks of a scan lie: see grib.h.

TEST_P(LocatorCases, FindsTheFirstVerifiableMessage) {
    const scan_case& c = GetParam();
    EXPECT_EQ(probe_bytes(c.file), c.expected);
    EXPECT_EQ(reference_scan(c.file), c.expected) << "the reference model disagrees";
}

INSTANTIATE_TEST_SUITE_P(
    MessagesAndDecoys, LocatorCases,
    ::testing::Values(
        scan_case{"empty_file", {}, none()},
        scan_case{"eight_bytes_are_never_examined", indicator1(12), none()},
        scan_case{"no_grib_anywhere", random_bytes(100000, 7), none()},
        scan_case{"grib1_at_0", grib1(100), found(1, 0, 100)},
        scan_case{"grib2_at_0", grib2(64), found(2, 0, 64)},
        scan_case{"after_50_bytes", filler(50) + grib2(40), found(2, 50, 40)},
        scan_case{"smallest_grib1", grib1(12), found(1, 0, 12)},
        scan_case{"smallest_grib2", grib2(20), found(2, 0, 20)},
        scan_case{"edition_3_passed_over",
                  indicator2(20, 3) + text("7777") + grib1(30), found(1, 20, 30)},
        scan_case{"edition_0_passed_over",
                  indicator1(12, 0) + text("7777") + grib1(30), found(1, 12, 30)},
        scan_case{"truncated_then_valid",
                  indicator1(500) + filler(20) + grib1(30), found(1, 28, 30)},
        scan_case{"message_ends_at_end_of_file", filler(10) + grib2(100), found(2, 10, 100)},
        scan_case{"trailer_one_past_end_of_file",
                  filler(10) + head(grib1(40), 39), none()},
        scan_case{"wrong_trailer", indicator1(20) + filler(8) + text("7776"), none()},
        scan_case{"two_messages_first_wins", grib1(30) + grib2(40), found(1, 0, 30)},
        scan_case{"grib_inside_another_message",
                  indicator1(200) + filler(20) + grib2(24) + filler(152), found(2, 28, 24)},
        scan_case{"exactly_one_chunk_without_message", filler(chunk), none()},
        scan_case{"exactly_one_chunk_message_at_end",
                  placed(chunk, chunk - 40, grib1(40)), found(1, chunk - 40, 40)},
        scan_case{"in_last_overlap_of_first_chunk",
                  placed(chunk + 100, chunk - 5, grib1(40)), found(1, chunk - 5, 40)},
        scan_case{"in_third_chunk", placed(3 * chunk, (2 * chunk - edp::overlap) + 17, grib2(33)),
                  found(2, (2 * chunk - edp::overlap) + 17, 33)},
        scan_case{"grib_in_last_eight_bytes_of_file",
                  filler(100) + text("GRIB") + bytes{0, 0, 12, 1}, none()}),
    case_name);

// Stated lengths that cannot hold a message, or that a careless reading
// would take for another length.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LocatorCases,
    ::testing::Values(
        // A length of 0 puts the trailer just before the "G": a previous
        // message's end is not this one's, and no empty message is reported.
        scan_case{"length_0_does_not_borrow_a_previous_trailer",
                  text("7777") + indicator1(0) + filler(10), none()},
        scan_case{"length_0_does_not_end_the_chunk",
                  text("7777") + indicator1(0) + filler(10) + grib2(30), found(2, 22, 30)},
        scan_case{"grib2_length_0_does_not_borrow_a_previous_trailer",
                  text("7777") + indicator2(0) + filler(10), none()},
        // A stated length of 12 puts the trailer on octets 9-12, inside
        // the length itself.
        scan_case{"grib2_length_12_does_not_end_inside_its_own_length",
                  indicator2(12, 2, 0x37373737) + filler(10), none()},
        // The edition 2 length is all of octets 9-16: a high half that is
        // not zero states 4 GiB or more, and the "7777" at the low half's
        // end is not this message's end.
        scan_case{"grib2_high_half_is_part_of_the_length", grib2(64, 0x01020304), none()},
        scan_case{"grib2_high_half_1", grib2(64, 1) + grib1(30), found(1, 64, 30)},
        scan_case{"grib1_length_11_is_impossible", indicator1(11) + text("7777"), none()},
        scan_case{"grib2_length_19_is_impossible",
                  indicator2(19) + text("7777") + filler(4), none()}),
    case_name);

// An edition 2 length lies 12-15 octets after the "G". Where the "G" is 9 to
// 15 bytes before a full chunk's end, those octets lie past the chunk, and
// the next chunk does not look at this position again: the length must come
// from the file, or the message is missed.
TEST(LengthOctets, Grib2LengthPastTheChunkEndIsReadFromTheFile) {
    for (std::size_t before_end = 9; before_end <= 16; ++before_end) {
        const std::size_t at = chunk - before_end;
        const bytes file = placed(chunk + 200, at, grib2(60));
        EXPECT_EQ(probe_bytes(file), found(2, static_cast<std::int64_t>(at), 60))
            << "GRIB " << before_end << " bytes before the chunk's end";
    }
}

TEST(LengthOctets, Grib2LengthPastTheEndOfFileRejectsTheCandidate) {
    for (std::size_t after = 9; after < 16; ++after) {
        const bytes file = filler(20) + head(indicator2(20), after);
        EXPECT_EQ(probe_bytes(file), none());
    }
}

TEST(Locator, OutputsFollowTheContract) {
    temp_dir dir;
    for (const bytes& content : {filler(3), filler(5000), grib1(40)}) {
        std::FILE* stream = std::fopen(dir.write("c.bin", content).c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        std::int64_t start = -7;
        std::uint64_t length = 99;
        std::int32_t edition = -1;
        edp::locatemsg(stream, &start, &length, &edition);
        std::fclose(stream);
        if (content.size() == 40) {
            EXPECT_EQ(start, 0);
            EXPECT_EQ(length, 40u);
            EXPECT_EQ(edition, 1);
        } else {
            EXPECT_EQ(start, -7) << "start is left untouched when nothing is found";
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(edition, 0);
        }
    }
}

TEST(Locator, StartsAtTheFirstByteWhereverTheStreamStands) {
    temp_dir dir;
    std::FILE* stream = std::fopen(dir.write("c.bin", grib2(30) + grib1(30)).c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fseek(stream, 40, SEEK_SET), 0);
    EXPECT_EQ(first_of(edp::source::stream(stream)), found(2, 0, 30));
    std::fclose(stream);
}

#if !defined(_WIN32)
// A stream that cannot seek must not be read from wherever it stands: the
// scan ends with no message instead.
TEST(Locator, UnseekableStreamEndsTheScan) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const bytes msg = grib1(40);
    ASSERT_EQ(write(fds[1], msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    close(fds[1]);
    std::FILE* stream = fdopen(fds[0], "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(first_of(edp::source::stream(stream)), none());
    std::fclose(stream);
}
#endif

}  // namespace
