// The sources a scan reads: what a caller's positioned read is asked for,
// how its failures end the scan, and the forms' edge cases. That each form
// lists the same messages as a file is checked with every listing case.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "matchers.h"
#include "memory_stream.h"
#include "reference.h"
#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/message_scan.h"
#include "sources.h"

namespace {

using namespace edp::test;
using edp::found;
using edp::message;

#if defined(__GLIBC__)
// The system calls a scan of `file` makes through an unbuffered stream, as a
// file's descriptor would see them.
std::size_t calls_of_a_file_scan(const bytes& file) {
    memory_stream stream{&file};
    const file_handle f = stream.open();
    list_all(edp::source::stream(f.get(), edp::just_opened));
    return stream.calls;
}
#endif

bytes back_to_back(std::size_t n) {
    bytes file;
    for (std::size_t i = 0; i < n; ++i) {
        const bytes m = i % 2 == 0 ? grib2(50000) : grib1(3000);
        file.insert(file.end(), m.begin(), m.end());
    }
    return file;
}

struct reads_case {
    const char* name;
    bytes file;
    std::size_t most_calls;    // how often a remote reader may be asked at most
    std::uint64_t most_asked;  // and for how many bytes in all
};
void PrintTo(const reads_case& c, std::ostream* os) { *os << c.name; }

class PositionedReads : public ::testing::TestWithParam<reads_case> {};

// A remote reader pays per call: the scan asks no more often than it would
// call the system on a file, and on a file of back-to-back messages about
// once per message, never for a body.
TEST_P(PositionedReads, AreNoMoreThanAFileScanMakesSystemCalls) {
    const reads_case& c = GetParam();
    for (bool tell_size : {true, false}) {
        counting_reader reader{&c.file};
        const listing_result got = list_all(reader.as_source(tell_size));
        EXPECT_EQ(got.messages, reference_list(c.file));
        EXPECT_LE(reader.calls, c.most_calls) << (tell_size ? "size told" : "size not told");
#if defined(__GLIBC__)
        EXPECT_LE(reader.calls, calls_of_a_file_scan(c.file));
#endif
        EXPECT_LE(reader.asked, c.most_asked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PositionedReads,
    ::testing::Values(
        // One chunk, then one read of a trailer and the next head (20 bytes
        // in all) per message past it, and one that finds the end: 5 MB
        // listed from about 40 KB.
        reads_case{"back_to_back_messages", back_to_back(200), 1 + 200 + 1,
                   edp::chunk_size + 201 * 40},
        // The junk is read whole, in the later pieces.
        reads_case{"junk_between_messages", filler(100) + back_to_back(20) + filler(40000) + grib1(20000),
                   60, 20 * 40 + 2 * edp::later_chunk_size},
        reads_case{"trailers_far_past_the_chunk", grib1(40000) + grib2(1000000) + grib1(12), 10,
                   edp::chunk_size + 10 * edp::later_chunk_size}));

struct failure_case {
    const char* name;
    bytes file;
    std::int64_t fail_from;
    std::vector<message> before;  // the messages listed before the failure
};
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class FailingReader : public ::testing::TestWithParam<failure_case> {};

TEST_P(FailingReader, EndsTheScanWithItsErrorAfterTheMessagesBefore) {
    const failure_case& c = GetParam();
    for (bool tell_size : {true, false}) {
        counting_reader reader{&c.file, c.fail_from};
        const listing_result got = list_all(reader.as_source(tell_size));
        EXPECT_EQ(got.messages, c.before);
        EXPECT_EQ(got.error, EIO);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingReader,
    ::testing::Values(
        failure_case{"at_the_first_read", grib1(30), 0, {}},
        failure_case{"at_a_far_trailer", grib1(30) + grib2(100000), 90000, {found(1, 0, 30)}},
        failure_case{"in_a_later_chunk", grib2(40) + filler(100000) + grib1(30), 50000,
                     {found(2, 0, 40)}}));

TEST(Sources, ANegativeCountThatIsNoErrnoIsAnIOError) {
    auto fails = [](void*, std::int64_t, unsigned char*, std::size_t) noexcept -> std::int64_t {
        return INT64_MIN;
    };
    const listing_result got = list_all(edp::source::reader(fails, nullptr));
    EXPECT_TRUE(got.messages.empty());
    EXPECT_EQ(got.error, EIO);
}

TEST(Sources, AReaderThatDeliversMoreThanAskedIsHeldToTheSize) {
    auto lies = [](void*, std::int64_t, unsigned char* into, std::size_t size) noexcept
        -> std::int64_t {
        std::memset(into, 'x', size);
        return static_cast<std::int64_t>(size) + 1000;
    };
    const listing_result got = list_all(edp::source::reader(lies, nullptr, 100));
    EXPECT_TRUE(got.messages.empty());
    EXPECT_EQ(got.error, 0);
}

TEST(Sources, EmptyMemoryAndANameThatCannotBeOpened) {
    EXPECT_EQ(list_all(edp::source::memory(nullptr, 0)).messages.size(), 0u);
    const edp::source missing = edp::source::open("no/such/file.grb");
    EXPECT_EQ(missing.open_error(), ENOENT);
    const listing_result got = list_all(edp::source::open("no/such/file.grb"));
    EXPECT_TRUE(got.messages.empty());
    EXPECT_EQ(got.error, ENOENT);
}

// The scan searches the caller's buffer itself, not a copy of it.
TEST(Sources, MemoryIsSearchedInPlace) {
    const bytes file = filler(1000) + grib2(40) + filler(5);
    const edp::source in_memory = edp::source::memory(file.data(), file.size());
    EXPECT_EQ(in_memory.bytes(), file.data());
    EXPECT_EQ(list_all(edp::source::memory(file.data(), file.size())).messages,
              (std::vector<message>{found(2, 1000, 40)}));
}

// The caller's test before each chunk: asked once per chunk read, never for
// a memory source, and a stop ends the scan with its errno after the
// messages found before it.
TEST(PieceCheck, IsAskedPerChunkAndAStopEndsTheScan) {
    const bytes file = grib2(100) + filler(3 * 100000) + grib1(40) + filler(200000) + grib2(24);
    struct stopper {
        int asked = 0;
        int stop_at = 0;  // 0: never
        static int check(void* context) noexcept {
            auto& self = *static_cast<stopper*>(context);
            ++self.asked;
            return self.asked == self.stop_at ? EINTR : 0;
        }
    };
    const edp::chunking pieces{64 * 1024, 64 * 1024};
    const std::vector<message> all{found(2, 0, 100), found(1, 300100, 40),
                                   found(2, 500140, 24)};
    {
        counting_reader reader{&file};
        stopper never;
        edp::message_scan scan(reader.as_source(false), nullptr, pieces);
        scan.check_before_pieces({&stopper::check, &never});
        std::vector<message> got;
        for (message m; scan.next(m);) got.push_back(m);
        EXPECT_EQ(got, all);
        EXPECT_EQ(scan.error(), 0);
        EXPECT_GE(never.asked, 8);  // 500 KB in 64 KiB pieces
    }
    {
        counting_reader reader{&file};
        stopper fifth{0, 5};
        edp::message_scan scan(reader.as_source(false), nullptr, pieces);
        scan.check_before_pieces({&stopper::check, &fifth});
        std::vector<message> got;
        for (message m; scan.next(m);) got.push_back(m);
        EXPECT_EQ(got, (std::vector<message>{found(2, 0, 100)}));
        EXPECT_EQ(scan.error(), EINTR);
        EXPECT_EQ(fifth.asked, 5);
    }
    {
        stopper always{0, 1};
        edp::message_scan scan(edp::source::memory(file.data(), file.size()));
        scan.check_before_pieces({&stopper::check, &always});
        std::vector<message> got;
        for (message m; scan.next(m);) got.push_back(m);
        EXPECT_EQ(got, all);
        EXPECT_EQ(always.asked, 0);
    }
}

}  // namespace
