// The export on paths that are not regular files: each answers 0 at once,
// and none ends the host, on every platform.
#include "edprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fixtures.h"
#include "matchers.h"

namespace {

using namespace edp::test;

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
