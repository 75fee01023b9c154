// Large regular files mapped by the tool, and files that shrink under their
// mapping: an error for that file, never the end of the tool.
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

// `size` bytes of noise that end in a GRIB2 message of 2000 bytes.
bytes noise_then_message(std::size_t size) { return random_bytes(size - 2000, 7) + grib2(2000); }

// `path` opened by the tool and scanned until the scan goes through it: the
// input then holds its mapping, or says why not.
edp::cli::input gone_through(const std::string& path) {
    edp::cli::input in = edp::cli::open_input(path, 0);
    edp::message m;
    edp::message_scan messages(in.for_scan());
    while (messages.next(m)) {
    }
    EXPECT_TRUE(in.map_instead(messages.error()));
    return in;
}

TEST(ToolMapping, LargeRegularFilesGoneThroughAreMappedSmallOnesRead) {
    temp_dir dir;
    const std::string large = dir.write("large.grb2", noise_then_message(edp::cli::map_from));
    const std::string small = dir.write("small.grb2", noise_then_message(edp::cli::map_from - 1));
    EXPECT_EQ(edp::cli::open_input(large, 0).mappable, edp::cli::map_from);
    EXPECT_EQ(edp::cli::open_input(small, 0).mappable, 0u);
    const edp::cli::input in = gone_through(large);
    EXPECT_TRUE(in.mapped);
    // A file whose answer is in its first piece, or a listing that jumps from
    // message to message, is never gone through: it is read.
    const std::string listed =
        dir.write("listed.grb2", grib2(static_cast<std::uint32_t>(edp::cli::map_from)) + grib1(100));
    {
        edp::cli::input quick = edp::cli::open_input(listed, 0);
        edp::message_scan messages(quick.for_scan());
        edp::message m;
        int found = 0;
        while (messages.next(m)) ++found;
        EXPECT_EQ(found, 2);
        EXPECT_FALSE(quick.map_instead(messages.error()));
        EXPECT_FALSE(quick.mapped);
    }
    // Mapped or read, the same answers.
    const outcome r = run_tool({"--all", large, small, listed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, large + ": 2 start=" + std::to_string(edp::cli::map_from - 2000) +
                         " length=2000\n" + small + ": 2 start=" +
                         std::to_string(edp::cli::map_from - 2001) + " length=2000\n" + listed +
                         ": 2 start=0 length=" + std::to_string(edp::cli::map_from) + "\n" +
                         listed + ": 1 start=" + std::to_string(edp::cli::map_from) +
                         " length=100\n");
}

// With --all, the messages found before the file is gone through come again
// in the scan of its mapping, and are printed once.
TEST(ToolMapping, MessagesBeforeTheMappingArePrintedOnce) {
    temp_dir dir;
    const std::string path = dir.write(
        "both.grb", grib1(100) + random_bytes(edp::cli::map_from, 3) + grib2(2000));
    const outcome r = run_tool({"--all", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, path + ": 1 start=0 length=100\n" + path + ": 2 start=" +
                         std::to_string(edp::cli::map_from + 100) + " length=2000\n");
}

// The file cut to each length after it was mapped, before the scan: the
// pages it lost read as zeros, and the input says it shrank.
TEST(ToolMapping, ShrinkingUnderTheMappingIsAFailureOfTheFile) {
    temp_dir dir;
    const std::size_t size = 2 * edp::cli::map_from;
    const std::string path = dir.write("cut.grb2", noise_then_message(size));
    for (const std::size_t cut : {std::size_t{0}, page, size / 2, size - page}) {
        SCOPED_TRACE(cut);
        dir.write("cut.grb2", noise_then_message(size));
        edp::cli::input in = gone_through(path);
        ASSERT_TRUE(in.mapped);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        edp::message_scan messages(in.for_scan());
        edp::message m;
        EXPECT_FALSE(messages.next(m));
        EXPECT_TRUE(in.shrank());
        EXPECT_EQ(in.failure(messages.error()).what, edp::cli::read_failure::cause::shrank);
        EXPECT_EQ(in.mapped.data()[size - 1], 0);  // a lost page, now zeros
    }
}

#if defined(EDPROBE_TOOL)
struct run_result {
    int wait_status = 0;
    std::string out, err;
    double seconds = 0;
};

std::string read_whole(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    return f != nullptr ? slurp(f) : std::string();
}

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
    if (pid < 0) return r;
    if (!cut.empty()) {
        std::this_thread::sleep_for(delay);
        if (::truncate(cut.c_str(), cut_to) != 0) ADD_FAILURE() << "truncate failed";
    }
    ::waitpid(pid, &r.wait_status, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = read_whole(out);
    r.err = read_whole(err);
    return r;
}

// The tool lists a large file (a message at its start, one at its end) and
// then a small one, while the large file is cut to a random length at a
// random moment, many times. Each run answers the large file with a prefix
// of its listing (a cut before the tool opened it leaves fewer messages),
// or reports that it shrank (status 2), and always goes on to the small
// file. No run dies of a signal.
TEST(ToolProgram, FileCutWhileMappedIsAnErrorForItNeverACrash) {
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
    const std::string shrank_line = "edprobe: " + large + ": the file shrank while it was read\n";

    const run_result whole = run_and_cut(dir, args, "", {}, 0);
    ASSERT_TRUE(WIFEXITED(whole.wait_status));
    ASSERT_EQ(whole.out, listing[0] + listing[1] + small_line);
    const auto span = std::chrono::microseconds(static_cast<long>(whole.seconds * 1.5e6) + 1);

    std::mt19937 random(29);
    int shrank = 0, answered = 0;
    for (int round = 0; round < 150 && shrank < 5; ++round) {
        SCOPED_TRACE(round);
        dir.write("large.grb2", content);
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, static_cast<long>(span.count()))(random));
        const off_t cut_to =
            std::uniform_int_distribution<off_t>(0, static_cast<off_t>(size) - 1)(random);
        const run_result r = run_and_cut(dir, args, large, delay, cut_to);
        ASSERT_TRUE(WIFEXITED(r.wait_status)) << "signal " << WTERMSIG(r.wait_status);
        const int status = WEXITSTATUS(r.wait_status);
        ASSERT_GE(r.out.size(), small_line.size());
        EXPECT_EQ(r.out.substr(r.out.size() - small_line.size()), small_line);
        const std::string about_large = r.out.substr(0, r.out.size() - small_line.size());
        const bool prefix = about_large.empty() || about_large == listing[0] ||
                            about_large == listing[0] + listing[1];
        if (status == 2) {
            ++shrank;
            EXPECT_EQ(r.err, shrank_line);
            EXPECT_TRUE(prefix) << about_large;
        } else {
            ++answered;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(prefix || about_large == large + ": 0\n") << about_large;
            EXPECT_EQ(status, about_large == large + ": 0\n" ? 1 : 0);
        }
    }
    RecordProperty("shrank", shrank);
    RecordProperty("answered", answered);
    std::printf("cut while mapped: %d reported as shrunk, %d answered\n", shrank, answered);
    EXPECT_GT(shrank, 0) << "no cut fell inside a scan";
}
#endif  // EDPROBE_TOOL

}  // namespace
#endif  // __linux__
