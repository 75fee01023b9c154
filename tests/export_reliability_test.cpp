// The export under load, as hosts use it: many threads at once, many calls in
// one process, and paths that are not regular files.
#include "edprobe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "matchers.h"
#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/probefile.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace edp::test;
using edp::found;
using edp::message;
using edp::none;

struct probe_target {
    std::string path;
    message expected;
};

// Eight threads, each probing a file of its own and one file that all share,
// through the export and through the C++ API in turn. A scan that kept state
// between calls or shared a buffer would give some thread a wrong answer.
TEST(Concurrency, EightThreadsGetEveryAnswerRight) {
    constexpr int threads = 8;
    constexpr int rounds = 400;
    temp_dir dir;
    const std::size_t chunk = edp::chunk_size;
    bytes across_chunks = filler(chunk + 100);
    put(across_chunks, chunk - 5, grib1(40));
    const std::vector<std::pair<bytes, message>> own = {
        {grib1(100), found(1, 0, 100)},
        {text("TTAA00 EGRR\r\r\n") + grib2(80), found(2, 14, 80)},
        {bytes{}, none()},
        {text("no message at all\n"), none()},
        {across_chunks, found(1, static_cast<std::int64_t>(chunk - 5), 40)},
        {indicator1(500) + filler(20) + grib1(30), found(1, 28, 30)},
        {random_bytes(3000, 11) + grib2(24), found(2, 3000, 24)},
        {grib2(64) + grib1(30), found(2, 0, 64)},
    };
    ASSERT_EQ(own.size(), static_cast<std::size_t>(threads));
    std::vector<probe_target> targets;
    for (std::size_t i = 0; i < own.size(); ++i)
        targets.push_back({dir.write("own" + std::to_string(i), own[i].first), own[i].second});
    const probe_target shared{dir.write("shared", filler(77) + grib2(50)), found(2, 77, 50)};

    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    auto work = [&](const probe_target& mine) {
        for (int round = 0; round < rounds; ++round) {
            for (const probe_target* t : {&mine, &shared}) {
                if (round % 2 == 0) {
                    std::int32_t edition = -1;
                    if (edprobe(t->path.c_str(), &edition) != 0 || edition != t->expected.edition)
                        ++wrong;
                } else {
                    const edp::probe_result r = edp::probefile(t->path.c_str());
                    if (r.open_error != 0 || r.found != t->expected) ++wrong;
                }
                ++done;
            }
        }
    };
    std::vector<std::thread> pool;
    for (const probe_target& t : targets) pool.emplace_back(work, std::cref(t));
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(done.load(), threads * rounds * 2);
    EXPECT_EQ(wrong.load(), 0) << "wrong answers out of " << done.load();
}

#if defined(__linux__)
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}
#endif

// Every call closes what it opened, whether it found a message, found none or
// could not read at all. Linux counts the process's open descriptors; on
// Windows a file that is still open cannot be removed, since the library
// shares it for reading and writing only.
TEST(Resources, TenThousandCallsLeaveNoFileOpen) {
#if !defined(__linux__) && !defined(_WIN32)
    GTEST_SKIP() << "counts open descriptors through /proc/self/fd, which only Linux has";
#else
    temp_dir dir;
    std::vector<std::string> paths = {dir.write("a.grb", grib1(40)),
                                      dir.write("b.txt", text("nothing")),
                                      dir.write("c.bin", bytes{})};
#if defined(__linux__)
    paths.push_back(dir.path().string());  // opens, then fails to read
    const std::size_t before = open_descriptors();
#endif
    for (std::size_t i = 0; i < 10000; ++i) {
        std::int32_t edition = -1;
        edprobe(paths[i % paths.size()].c_str(), &edition);
        ASSERT_EQ(edition, i % paths.size() == 0 ? 1 : 0) << "call " << i;
    }
#if defined(__linux__)
    EXPECT_EQ(open_descriptors(), before);
#else
    for (const std::string& path : paths) {
        std::error_code error;
        EXPECT_TRUE(std::filesystem::remove(path, error)) << path << ": " << error.message();
    }
#endif
#endif
}

// A directory holds no message, on every platform: on Windows, where the
// system will not open it as a file, the call does not end the host.
TEST(ExportPaths, DirectoryGivesEdition0) {
    temp_dir dir;
    std::int32_t edition = -1;
    EXPECT_EQ(edprobe(dir.path().string().c_str(), &edition), 0);
    EXPECT_EQ(edition, 0);
}

#if !defined(_WIN32)
// Paths that cannot seek or may never end answer 0 at once, without being
// read or waited for. Each call runs in a child that an alarm ends, so that
// a call that blocks or reads for ever fails the test instead of hanging it.
struct endless_case {
    const char* name;
    std::string (*make)(const temp_dir&);
};
void PrintTo(const endless_case& c, std::ostream* os) { *os << c.name; }

class ExportNotAFileDeathTest : public ::testing::TestWithParam<endless_case> {};

TEST_P(ExportNotAFileDeathTest, AnswersZeroAtOnce) {
    temp_dir dir;
    const std::string path = GetParam().make(dir);
    ASSERT_FALSE(path.empty());
    EXPECT_EXIT(
        {
            alarm(10);
            std::int32_t edition = -1;
            const std::int32_t r = edprobe(path.c_str(), &edition);
            std::_Exit(r == 0 && edition == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string fifo_in(const temp_dir& dir) {
    const std::string path = (dir.path() / "feed").string();
    return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExportNotAFileDeathTest,
    ::testing::Values(endless_case{"dev_zero", [](const temp_dir&) { return std::string("/dev/zero"); }},
                      endless_case{"dev_urandom",
                                   [](const temp_dir&) { return std::string("/dev/urandom"); }},
                      endless_case{"fifo_without_writer", fifo_in}),
    case_name);

// A FIFO with a writer that holds a message is not read either: the answer
// does not depend on who writes to it, or when.
TEST(ExportPaths, FifoWithAWriterGivesEdition0) {
    temp_dir dir;
    const std::string path = fifo_in(dir);
    ASSERT_FALSE(path.empty());
    // The writer's write may meet a closed FIFO: EPIPE, not the signal.
    const auto old_pipe = signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);  // waits for the probe's open
        if (fd < 0) return;
        const bytes message = grib2(64);
        [[maybe_unused]] const ssize_t n = ::write(fd, message.data(), message.size());
        ::close(fd);
    });
    std::int32_t edition = -1;
    EXPECT_EQ(edprobe(path.c_str(), &edition), 0);
    EXPECT_EQ(edition, 0);
    // The probe has closed its end: a writer still waiting to open is let go.
    const int unblock = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) ::close(unblock);
    signal(SIGPIPE, old_pipe);
}
#else
TEST(ExportPaths, NulDeviceGivesEdition0) {
    std::int32_t edition = -1;
    EXPECT_EQ(edprobe("NUL", &edition), 0);
    EXPECT_EQ(edition, 0);
}
#endif

}  // namespace
