// Files that shrink while the tool reads them: the scan ends where the file
// now ends, never with a crash, a message the file no longer holds, or an
// error, as reading the file after the cut would give.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "input.h"
#include "scan/message_scan.h"
#include "tool.h"

namespace {

using namespace edp::test;

constexpr std::size_t page = 4096;

// The file cut to each length once the scan has found its first message:
// the message past the cut is not found, and the scan ends without an
// error, having read what the file still holds.
TEST(ToolReads, FileCutDuringTheScanEndsItWhereTheFileNowEnds) {
    temp_dir dir;
    const std::size_t size = 8 << 20;
    const bytes content = grib2(1000) + random_bytes(size - 3000, 7) + grib2(2000);
    const std::string path = dir.write("cut.grb2", content);
    for (const std::size_t cut : {std::size_t{0}, page, size / 2, size - page}) {
        SCOPED_TRACE(cut);
        dir.write("cut.grb2", content);
        edp::cli::input in = edp::cli::open_input(path, 0);
        ASSERT_EQ(in.error, 0);
        edp::message_scan messages(in.for_scan());
        edp::message m;
        ASSERT_TRUE(messages.next(m));
        EXPECT_EQ(m.start, 0);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        EXPECT_FALSE(messages.next(m));
        EXPECT_EQ(messages.error(), 0);
        EXPECT_FALSE(in.failure(messages.error()).failed());
    }
}

#if defined(EDPROBE_TOOL)
struct run_result {
    int wait_status = 0;
    std::string out, err;
    double seconds = 0;
};


// The real program on `args`, with the file `cut` cut to `cut_to` bytes
// `delay` after it starts (never when `cut` is empty).
run_result run_and_cut(const temp_dir& dir, const std::vector<std::string>& args,
                       const std::string& cut, std::chrono::microseconds delay, off_t cut_to) {
    const std::string out = (dir.path() / "out").string();
    const std::string err = (dir.path() / "err").string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>("edprobe")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(EDPROBE_TOOL, argv.data());
        ::_exit(127);
    }
    run_result r;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return r;
    }
    if (!cut.empty()) {
        std::this_thread::sleep_for(delay);
        if (::truncate(cut.c_str(), cut_to) != 0) ADD_FAILURE() << "truncate failed";
    }
    if (::waitpid(pid, &r.wait_status, 0) != pid) ADD_FAILURE() << "waitpid failed";
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = read_whole(out, "");
    r.err = read_whole(err, "");
    return r;
}

// The tool lists a large file (a message at its start, one at its end) and
// then a small one, while the large file is cut to a random length at a
// random moment, many times. Each run answers the large file with a prefix
// of its listing (none, or "FILE: 0", when the cut came before the tool
// read the first message) and always goes on to the small file: no error,
// no signal. Whenever the cut falls, these hold; where it fell is counted.
TEST(ToolProgram, FileCutWhileReadIsAnsweredNeverACrash) {
    temp_dir dir;
    const std::size_t size = 16 << 20;
    const bytes content = grib2(1000) + random_bytes(size - 3000, 11) + grib2(2000);
    const std::string large = dir.write("large.grb2", content);
    const std::string small = dir.write("small.grb", grib1(100));
    const std::vector<std::string> args{"--all", large, small};
    const std::vector<std::string> listing{
        large + ": 2 start=0 length=1000\n",
        large + ": 2 start=" + std::to_string(size - 2000) + " length=2000\n"};
    const std::string small_line = small + ": 1 start=0 length=100\n";
    const std::string none = large + ": 0\n";

    const run_result whole = run_and_cut(dir, args, "", {}, 0);
    ASSERT_TRUE(WIFEXITED(whole.wait_status));
    ASSERT_EQ(whole.out, listing[0] + listing[1] + small_line);
    const auto span = std::chrono::microseconds(static_cast<long>(whole.seconds * 1.5e6) + 1);

    std::mt19937 random(29);
    int whole_listings = 0, cut_short = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        dir.write("large.grb2", content);
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, static_cast<long>(span.count()))(random));
        const off_t cut_to =
            std::uniform_int_distribution<off_t>(0, static_cast<off_t>(size) - 1)(random);
        const run_result r = run_and_cut(dir, args, large, delay, cut_to);
        ASSERT_TRUE(WIFEXITED(r.wait_status)) << "signal " << WTERMSIG(r.wait_status);
        EXPECT_EQ(r.err, "");
        ASSERT_GE(r.out.size(), small_line.size());
        EXPECT_EQ(r.out.substr(r.out.size() - small_line.size()), small_line);
        const std::string about_large = r.out.substr(0, r.out.size() - small_line.size());
        EXPECT_TRUE(about_large == none || about_large == listing[0] ||
                    about_large == listing[0] + listing[1])
            << about_large;
        EXPECT_EQ(WEXITSTATUS(r.wait_status), about_large == none ? 1 : 0);
        ++(about_large == listing[0] + listing[1] ? whole_listings : cut_short);
    }
    RecordProperty("whole", whole_listings);
    RecordProperty("cut_short", cut_short);
    std::printf("cut while read: %d listings cut short, %d whole\n", cut_short, whole_listings);
}
#endif  // EDPROBE_TOOL

}  // namespace
#endif  // __linux__
