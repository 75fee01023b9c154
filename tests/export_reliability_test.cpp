// The export under load, as hosts use it: many threads at once, and many
// calls in one process.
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

}  // namespace
