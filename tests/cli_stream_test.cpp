// The tool on input that cannot seek (pipes, FIFOs, standard input) and on
// streams whose reads fail. Streams get the answers that the same bytes in a
// regular file get.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "matchers.h"
#include "memory_stream.h"
#include "scan/chunk.h"
#include "scan/grib.h"
#include "spool.h"
#include "system.h"
#include "tool.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace edp::test;
using edp::chunk_size;
using edp::overlap;

// Files whose answers streams must match: messages far in, across chunk
// edges, with trailers in the next chunk, and none at all.
struct stream_case {
    const char* name;
    bytes content;
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

std::vector<stream_case> stream_cases() {
    const std::size_t edge = chunk_size - overlap;  // where the second chunk starts
    bytes straddling_g = filler(chunk_size - 5);      // "G" in the first chunk's last 8 bytes
    straddling_g = straddling_g + grib1(100);
    bytes across = filler(edge - 40) + grib2(200);  // indicator in one chunk, trailer in the next
    bytes trailer_far = filler(1000) + grib2(3 * chunk_size);
    return {
        {"behind_a_header", text("TTAA00 EGRR\r\r\n") + grib2(160)},
        {"far_in", filler(3 * 1024 * 1024 + 17) + grib1(96)},
        {"straddling_the_first_edge", straddling_g},
        {"across_a_chunk_edge", across},
        {"trailer_chunks_away", trailer_far},
        {"second_of_two_after_a_decoy", indicator1(5000) + filler(60000) + grib2(40) + grib1(30)},
        {"none", filler(100000)},
        {"empty", {}},
    };
}

// A pipe whose far end a thread fills with `content` and then closes.
class pipe_feed {
public:
    explicit pipe_feed(bytes content) {
        int fds[2];
#if defined(_WIN32)
        if (_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) throw std::runtime_error("pipe");
        read_end_ = _fdopen(fds[0], "rb");
#else
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        read_end_ = ::fdopen(fds[0], "rb");
#endif
        writer_ = std::thread([fd = fds[1], content = std::move(content)] {
            std::size_t done = 0;
            while (done < content.size()) {
#if defined(_WIN32)
                const int n = _write(fd, content.data() + done,
                                     static_cast<unsigned>(std::min<std::size_t>(content.size() - done, 1 << 20)));
#else
                const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
#endif
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
#if defined(_WIN32)
            _close(fd);
#else
            ::close(fd);
#endif
        });
    }
    ~pipe_feed() {
        std::fclose(read_end_);  // a writer still writing now fails (EPIPE) and ends
        writer_.join();
    }
    std::FILE* in() const { return read_end_; }

private:
    std::FILE* read_end_;
    std::thread writer_;
};

// "edprobe ARGS... FILE" with the name FILE replaced by `shown`.
std::string as_file_answers(const std::vector<std::string>& args, const std::string& path,
                            const std::string& shown) {
    std::vector<std::string> all = args;
    all.push_back(path);
    std::string out = run_tool(all).out;
    // JSON writes the name escaped (Windows names hold backslashes).
    const std::string json_path = nlohmann::json(path).dump();
    const std::string json_shown = nlohmann::json(shown).dump();
    for (std::size_t at; (at = out.find(json_path)) != std::string::npos;)
        out.replace(at, json_path.size(), json_shown);
    for (std::size_t at; (at = out.find(path)) != std::string::npos;) out.replace(at, path.size(), shown);
    return out;
}

struct ignore_sigpipe {
#if !defined(_WIN32)
    ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }
#endif
};

class StreamCases : public ::testing::TestWithParam<stream_case> {
protected:
    ignore_sigpipe ignore;
    temp_dir dir;
};

TEST_P(StreamCases, StandardInputOnAPipeAnswersAsTheFile) {
    const std::string path = dir.write("f.grb", GetParam().content);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-l"}, {"--all"}, {"--all", "--json"}}) {
        pipe_feed feed(GetParam().content);
        std::vector<std::string> with_dash = args;
        with_dash.push_back("-");
        const outcome r = run_tool(with_dash, feed.in());
        EXPECT_EQ(r.out, as_file_answers(args, path, "-")) << r.err;
        // Nothing on standard error but, with --all, the messages cut short
        // or without their end that the file gives too.
        std::vector<std::string> with_path = args;
        with_path.push_back(path);
        const outcome f = run_tool(with_path);
        std::string want = f.err;
        for (std::size_t at; (at = want.find(path)) != std::string::npos;)
            want.replace(at, path.size(), "-");
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(want.empty(), args.empty() || args[0] != "--all" ||
                                    std::string(GetParam().name) != "second_of_two_after_a_decoy");
    }
}

#if !defined(_WIN32)
TEST_P(StreamCases, FifoAnswersAsTheFile) {
    const std::string path = dir.write("f.grb", GetParam().content);
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        // Opening the FIFO waits for the tool to open it too.
        edp::test::file_handle w(std::fopen(fifo.c_str(), "wb"));
        const bytes& c = GetParam().content;
        if (w && !c.empty()) std::fwrite(c.data(), 1, c.size(), w.get());
    });
    const outcome r = run_tool({"--all", fifo});
    writer.join();
    EXPECT_EQ(r.out, as_file_answers({"--all"}, path, fifo)) << r.err;
}

#endif  // !_WIN32

INSTANTIATE_TEST_SUITE_P(Table, StreamCases, ::testing::ValuesIn(stream_cases()),
                         case_name);

// A pipe's two descriptors.
struct pipe_ends {
    int read;
    int write;
};

pipe_ends make_pipe() {
    int fds[2];
#if defined(_WIN32)
    if (_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) throw std::runtime_error("pipe");
#else
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
#endif
    return {fds[0], fds[1]};
}

void write_all(int fd, const bytes& b) {
    for (std::size_t done = 0; done < b.size();) {
#if defined(_WIN32)
        const int n = _write(fd, b.data() + done, static_cast<unsigned>(b.size() - done));
#else
        const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
#endif
        if (n <= 0) throw std::runtime_error("write");
        done += static_cast<std::size_t>(n);
    }
}

void close_fd(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

// How long a test waits for an answer that should come at once before it
// gives up: generous, for a loaded machine; only a fault waits this long.
constexpr std::chrono::seconds answer_bound{30};

// The tool run on a thread, as a pipeline runs it: its standard input a
// pipe that the test writes to and holds open as long as it likes, its
// standard output a pipe whose lines the test waits for. Every wait is
// bounded: input that is never closed is closed when the tool is let go,
// and a tool that does not end then aborts the test program rather than
// hang it.
class live_tool {
public:
    explicit live_tool(std::vector<std::string> args) {
        const pipe_ends in = make_pipe();
        const pipe_ends out = make_pipe();
        input_ = in.write;
#if defined(_WIN32)
        in_ = _fdopen(in.read, "rb");
        out_ = _fdopen(out.write, "wb");
#else
        in_ = ::fdopen(in.read, "rb");
        out_ = ::fdopen(out.write, "wb");
#endif
        args.insert(args.begin(), "edprobe");
        std::FILE* err = scratch_.open_scratch("err");
        tool_ = std::thread([this, args, err] {
            std::vector<const char*> argv;
            for (const auto& a : args) argv.push_back(a.c_str());
            const int status = edp::cli::run(static_cast<int>(argv.size()), argv.data(), in_, out_, err);
            std::fclose(out_);  // the reader meets the end
            std::lock_guard<std::mutex> hold(lock_);
            status_ = status;
            err_ = slurp(err);
            ended_ = true;
            changed_.notify_all();
        });
        reader_ = std::thread([this, fd = out.read] {
            char buf[4096];
            for (;;) {
#if defined(_WIN32)
                const int n = _read(fd, buf, sizeof buf);
#else
                const ssize_t n = ::read(fd, buf, sizeof buf);
#endif
                std::lock_guard<std::mutex> hold(lock_);
                if (n <= 0) {
                    output_closed_ = true;
                    changed_.notify_all();
                    break;
                }
                output_.append(buf, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
            close_fd(fd);
        });
    }

    ~live_tool() {
        close_input();
        std::unique_lock<std::mutex> hold(lock_);
        if (!changed_.wait_for(hold, std::chrono::seconds(60), [this] { return ended_; })) {
            std::fprintf(stderr, "the tool did not end once its input was closed\n");
            std::abort();
        }
        hold.unlock();
        tool_.join();
        reader_.join();
        std::fclose(in_);
    }

    void write(const bytes& b) { write_all(input_, b); }

    void close_input() {
        if (input_ >= 0) close_fd(input_);
        input_ = -1;
    }

    // The output's next line (with its newline), or "" when none came
    // within the bound.
    std::string next_line() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, answer_bound, [this] {
            return output_.find('\n', taken_) != std::string::npos || output_closed_;
        });
        const std::size_t end = output_.find('\n', taken_);
        if (end == std::string::npos) return "";
        std::string line = output_.substr(taken_, end + 1 - taken_);
        taken_ = end + 1;
        return line;
    }

    // Whether the tool ended within the bound.
    bool ends() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, answer_bound, [this] { return ended_ && output_closed_; });
    }

    // Once it has ended: its status, whole output and standard error.
    outcome result() {
        EXPECT_TRUE(ends());
        std::lock_guard<std::mutex> hold(lock_);
        return {status_, output_, err_};
    }

private:
    temp_dir scratch_;  // first made, last gone: after the threads
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    int input_ = -1;
    std::thread tool_;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    std::size_t taken_ = 0;
    bool output_closed_ = false;
    bool ended_ = false;
    int status_ = -1;
    std::string err_;
};

// A bulletin as a feed sends it: a heading, then the message.
bytes bulletin(std::uint32_t length) { return text("HEUB01 EGRR 141200\r\r\n") + grib2(length); }

bytes copies(const bytes& b, int n) {
    bytes all;
    for (int i = 0; i < n; ++i) all = std::move(all) + b;
    return all;
}

// The writer's pieces: `content` cut into writes of `piece` bytes, or of
// random sizes (0).
std::vector<bytes> writes(const bytes& content, std::size_t piece) {
    std::vector<bytes> out;
    std::mt19937 gen(static_cast<std::uint32_t>(content.size()));
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t n = std::min(content.size() - at, piece != 0 ? piece : 1 + gen() % 300);
        out.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(at),
                         content.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}

struct held_case {
    const char* name;
    bytes content;
    const char* answer;  // what `edprobe -l -` prints before the input ends
};
void PrintTo(const held_case& c, std::ostream* os) { *os << c.name; }

class HeldOpen : public ::testing::TestWithParam<held_case> {
protected:
    ignore_sigpipe ignore;
};

// A writer that holds the pipe open after a message gets the answer while
// it holds it, however it cut the bytes into writes (byte by byte where
// that stays cheap: a write costs a good part of a millisecond under
// Wine); the answer is the file's.
TEST_P(HeldOpen, StandardInputIsAnsweredBeforeTheWriterCloses) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{0}}) {
        if (piece == 1 && GetParam().content.size() > 10000) continue;
        live_tool tool({"-l", "-"});
        for (const bytes& b : writes(GetParam().content, piece)) tool.write(b);
        const bool answered = tool.ends();
        tool.close_input();
        const outcome r = tool.result();
        EXPECT_TRUE(answered) << "answered only once the input ended (writes of " << piece << ")";
        EXPECT_EQ(r.out, GetParam().answer) << r.err;
        EXPECT_EQ(r.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldOpen,
    ::testing::Values(
        held_case{"one_bulletin", bulletin(191), "-: 2 start=21 length=191\n"},
        held_case{"forty_of_them", copies(bulletin(191), 40), "-: 2 start=21 length=191\n"},
        // The decoy is judged once the 5000 bytes its length reaches have
        // come, and the message after it is the answer.
        held_case{"behind_a_decoy", indicator1(5000) + filler(10) + grib1(30) + filler(4990),
                  "-: 1 start=18 length=30\n"},
        held_case{"past_the_first_chunk", filler(chunk_size + 100) + grib2(300),
                  "-: 2 start=32100 length=300\n"},
        held_case{"longer_than_a_chunk", bulletin(3 * chunk_size),
                  "-: 2 start=21 length=96000\n"}),
    case_name);

// With --all, each message is written out (flushed) while the stream is
// held open after it, before the next one is sent; --json alike. The
// messages, split over small writes, come out as they come in.
class HeldOpenListing : public ::testing::Test {
protected:
    ignore_sigpipe ignore;
};

TEST_F(HeldOpenListing, EachMessageIsWrittenOutAsItComes) {
    for (const bool json : {false, true}) {
        live_tool tool(json ? std::vector<std::string>{"--all", "--json", "-"}
                            : std::vector<std::string>{"--all", "-"});
        std::int64_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const bytes sent = i == 1 ? filler(70000) + grib1(40) : bulletin(191);
            for (const bytes& b : writes(sent, 0)) tool.write(b);
            const std::int64_t at =
                start + static_cast<std::int64_t>(sent.size()) - (i == 1 ? 40 : 191);
            const std::string length = i == 1 ? "40" : "191";
            const std::string edition = i == 1 ? "1" : "2";
            const std::string want =
                json ? "{\"file\":\"-\",\"edition\":" + edition + ",\"start\":" +
                           std::to_string(at) + ",\"length\":" + length + "}\n"
                     : "-: " + edition + " start=" + std::to_string(at) + " length=" + length + "\n";
            EXPECT_EQ(tool.next_line(), want) << "message " << i << (json ? ", --json" : "");
            start += static_cast<std::int64_t>(sent.size());
        }
        tool.close_input();
        const outcome r = tool.result();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

#if !defined(_WIN32)

TEST(StandardInput, RegularFileIsReadFromWhereItStands) {
    temp_dir dir;
    const bytes content = grib1(40) + grib2(64);
    const std::string path = dir.write("f.grb", content);
    edp::test::file_handle whole(std::fopen(path.c_str(), "rb"));
    EXPECT_EQ(run_tool({"-l", "-"}, whole.get()).out, "-: 1 start=0 length=40\n");
    // Past the first message, what reading it gives holds only the second.
    edp::test::file_handle past(std::fopen(path.c_str(), "rb"));
    ASSERT_EQ(::lseek(::fileno(past.get()), 40, SEEK_SET), 40);
    EXPECT_EQ(run_tool({"-l", "-"}, past.get()).out, "-: 2 start=0 length=64\n");
}

// The environment variable TMPDIR, set for one test and put back after.
class with_tmpdir {
public:
    explicit with_tmpdir(const std::string& dir) {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~with_tmpdir() {
        if (had_)
            ::setenv("TMPDIR", old_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool had_;
    std::string old_;
};

// A stream longer than what the spool holds in memory goes on in a file in
// TMPDIR, which leaves nothing there.
TEST(Spool, UsesTmpdirAndLeavesNothingThere) {
    ignore_sigpipe ignore;
    temp_dir dir;
    const std::string spool_dir = (dir.path() / "spool").string();
    std::filesystem::create_directory(spool_dir);
    with_tmpdir tmp(spool_dir);
    pipe_feed feed(filler(edp::spool_memory + 200000) + grib2(64));
    EXPECT_EQ(run_tool({"-l", "-"}, feed.in()).out,
              "-: 2 start=" + std::to_string(edp::spool_memory + 200000) + " length=64\n");
    EXPECT_TRUE(std::filesystem::is_empty(spool_dir));
}

// Small input is held in memory: no TMPDIR is needed. Past that, a TMPDIR
// that cannot hold the copy is an error that names TMPDIR and says what is
// wrong with it, not an answer.
TEST(Spool, TmpdirIsNeededOnlyPastWhatMemoryHolds) {
    ignore_sigpipe ignore;
    temp_dir dir;
    const std::string nowhere = (dir.path() / "no-such-dir").string();
    const std::string file = dir.write("a-file", text("x"));
    {
        with_tmpdir tmp(nowhere);
        pipe_feed feed(filler(edp::spool_memory - 64) + grib2(64));
        const outcome r = run_tool({"-"}, feed.in());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "-: 2\n") << r.err;
    }
    const struct {
        std::string folder;
        std::string why;
    } cases[] = {
        {nowhere, "No such file or directory"},
        {file, "Not a directory"},
        {"/proc", "not a writable folder"},  // a folder that takes no file, even from root
    };
    for (const auto& c : cases) {
        with_tmpdir tmp(c.folder);
        pipe_feed feed(filler(edp::spool_memory + 1000) + grib2(64));
        const outcome r = run_tool({"-", "--json"}, feed.in());
        EXPECT_EQ(r.status, 2);
        const std::string why = "TMPDIR=" + c.folder + ": " + c.why;
        EXPECT_EQ(r.err, "edprobe: -: " + why + "\n");
        EXPECT_EQ(r.out, "{\"file\":\"-\",\"error\":" + nlohmann::json(why).dump() + "}\n");
    }
}

// The spool holds at most its limit: an input that fits is answered, one
// that needs more is an error naming the input, with status 2. The limit
// comes from --spool-limit, else EDPROBE_SPOOL_LIMIT.
TEST(Spool, LimitIsKeptAndNamed) {
    ignore_sigpipe ignore;
    const bytes content = filler(100000) + grib2(64);  // the message ends the stream
    const std::string size = std::to_string(content.size());
    {
        pipe_feed feed(content);
        const outcome r = run_tool({"--spool-limit=" + size, "-"}, feed.in());
        EXPECT_EQ(r.out, "-: 2\n") << r.err;
        EXPECT_EQ(r.status, 0);
    }
    const std::string too_small = std::to_string(content.size() - 1);
    const std::string why = "input larger than the spool limit (" + too_small +
                            " bytes); raise it with --spool-limit or EDPROBE_SPOOL_LIMIT";
    {
        pipe_feed feed(content);
        const outcome r = run_tool({"--spool-limit", too_small, "--json", "-"}, feed.in());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "edprobe: -: " + why + "\n");
        EXPECT_EQ(r.out, "{\"file\":\"-\",\"error\":\"" + why + "\"}\n");
    }
    {
        ::setenv("EDPROBE_SPOOL_LIMIT", too_small.c_str(), 1);
        pipe_feed feed(content);
        const outcome r = run_tool({"-"}, feed.in());
        pipe_feed again(content);
        const outcome overridden = run_tool({"--spool-limit=1M", "-"}, again.in());
        ::unsetenv("EDPROBE_SPOOL_LIMIT");
        EXPECT_EQ(r.err, "edprobe: -: " + why + "\n");
        EXPECT_EQ(overridden.out, "-: 2\n") << overridden.err;
    }
    // Sizes: bytes, or K, M, G, T; nothing else.
    std::uint64_t bytes_of = 0;
    EXPECT_TRUE(edp::cli::parse_size("4096", bytes_of));
    EXPECT_EQ(bytes_of, 4096u);
    EXPECT_TRUE(edp::cli::parse_size("3k", bytes_of));
    EXPECT_EQ(bytes_of, 3072u);
    EXPECT_TRUE(edp::cli::parse_size("2G", bytes_of));
    EXPECT_EQ(bytes_of, 2ull << 30);
    for (const char* bad : {"", "0", "-1", "1.5G", "12KB", "G", "99999999999999999999"})
        EXPECT_FALSE(edp::cli::parse_size(bad, bytes_of)) << bad;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--spool-limit=lots", "-"}, {"--spool-limit"}}) {
        const outcome r = run_tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--spool-limit"), std::string::npos) << r.err;
    }
    ::setenv("EDPROBE_SPOOL_LIMIT", "huge", 1);
    const outcome r = run_tool({"-"});
    ::unsetenv("EDPROBE_SPOOL_LIMIT");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("EDPROBE_SPOOL_LIMIT 'huge'"), std::string::npos) << r.err;
}

// Without --all the answer comes at the first message, and the rest of the
// stream is not read: a writer that would go on for ever is stopped by the
// pipe closing.
TEST(Spool, StopsReadingOnceTheAnswerIsKnown) {
    ignore_sigpipe ignore;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* in = ::fdopen(fds[0], "rb");
    std::size_t written = 0;
    std::thread writer([fd = fds[1], &written] {
        const bytes head = text("TTAA00\r\r\n") + grib2(160);
        const bytes more = filler(1 << 16);
        bool first = true;
        for (;;) {
            const bytes& b = first ? head : more;
            first = false;
            const ssize_t n = ::write(fd, b.data(), b.size());
            if (n <= 0) break;  // EPIPE: the reader has gone
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    const outcome r = run_tool({"-l", "-"}, in);
    std::fclose(in);
    writer.join();
    EXPECT_EQ(r.out, "-: 2 start=9 length=160\n") << r.err;
    EXPECT_LT(written, std::size_t{4} << 20) << "the stream was read far past its first message";
}

#endif  // !_WIN32

#if defined(__GLIBC__)
struct failing_case {
    const char* name;
    bytes content;
    std::size_t fail_at;
};

void PrintTo(const failing_case& c, std::ostream* os) { *os << c.name; }

class FailingReads : public ::testing::TestWithParam<failing_case> {};

TEST_P(FailingReads, AreErrorsWithoutAnAnswer) {
    for (const bool seekable : {true, false}) {
        memory_stream source{&GetParam().content, memory_stream::failing_from(GetParam().fail_at),
                             seekable};
        const edp::test::file_handle in = source.open();
        ASSERT_TRUE(in);
        const outcome r = run_tool({"-l", "-"}, in.get());
        EXPECT_EQ(r.status, 2) << (seekable ? "a stream that seeks" : "one that cannot");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "edprobe: -: Input/output error\n");
    }
}

// With --all, the messages listed before the failure stand; the error
// follows them.
TEST(FailingListing, MessagesBeforeTheFailureStand) {
    const bytes content = grib1(40) + filler(100000) + grib1(40);
    memory_stream source{&content, memory_stream::failing_from(50000)};
    const edp::test::file_handle in = source.open();
    const outcome r = run_tool({"--all", "--json", "-"}, in.get());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "{\"file\":\"-\",\"edition\":1,\"start\":0,\"length\":40}\n"
                     "{\"file\":\"-\",\"error\":\"Input/output error\"}\n");
    EXPECT_EQ(r.err, "edprobe: -: Input/output error\n");
}

const std::size_t message_start = 100;
const std::uint32_t far_length = 3 * chunk_size;

INSTANTIATE_TEST_SUITE_P(
    Table, FailingReads,
    ::testing::Values(
        failing_case{"at_the_start", grib1(40), 0},
        failing_case{"in_the_middle_of_a_chunk", filler(50000) + grib1(40), 10000},
        // The chunk holding the indicator reads; the read of its trailer,
        // chunks away, is the first to fail.
        failing_case{"while_reading_a_trailer", filler(message_start) + grib2(far_length),
                     message_start + far_length - 4}),
    case_name);
#endif  // __GLIBC__

#if defined(__linux__) && defined(EDPROBE_TOOL)
// The real program, run by the shell: `sh -c COMMAND`, with TOOL standing
// for the program's path. Returns its standard output and exit status.
outcome shell(std::string command) {
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;)
        command.replace(at, 4, EDPROBE_TOOL);
    std::FILE* child = ::popen(command.c_str(), "re");
    if (child == nullptr) return {-1, "", "popen failed"};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, child)) > 0) out.append(buf, n);
    const int status = ::pclose(child);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
}

TEST(ToolProgram, PipesAndDevStdinAnswerAsTheFile) {
    temp_dir dir;
    const std::string path = dir.write("far.grb", filler(5 * 1024 * 1024) + grib2(160));
    EXPECT_EQ(shell("TOOL -l " + path).out, path + ": 2 start=5242880 length=160\n");
    EXPECT_EQ(shell("cat " + path + " | TOOL -l -").out, "-: 2 start=5242880 length=160\n");
    EXPECT_EQ(shell("cat " + path + " | TOOL -l /dev/stdin").out,
              "/dev/stdin: 2 start=5242880 length=160\n");
    EXPECT_EQ(shell("TOOL -l /dev/stdin < " + path).out,
              "/dev/stdin: 2 start=5242880 length=160\n");
}

TEST(ToolProgram, FullSpoolDiskIsAnError) {
    // A file size limit of 512 octets makes the copy's writes fail, as a
    // full disk does (the signal that would end the program is ignored).
    temp_dir dir;
    const outcome r = shell("ulimit -f 1; trap '' XFSZ; head -c 5000000 /dev/zero | TMPDIR=" +
                            dir.path().string() + " TOOL - 2>&1; echo status=$?");
    EXPECT_EQ(r.out, "edprobe: -: TMPDIR=" + dir.path().string() + ": File too large\nstatus=2\n");
}

TEST(ToolProgram, WriteErrorIsReported) {
    const outcome r = shell("TOOL " + std::string(EDPROBE_EXAMPLES) +
                            "/temperature.grb 2>&1 >/dev/full; echo status=$?");
    EXPECT_EQ(r.out, "edprobe: write error: No space left on device\nstatus=2\n");
}

// Standard streams closed at start: a closed standard input is a read
// error, as cat reports it, and no file the tool opens takes its number
// (a spool on descriptor 0 would be read back as the standard input).
TEST(ToolProgram, ClosedStandardStreamsStayClosed) {
    const std::string example = std::string(EDPROBE_EXAMPLES) + "/temperature.grb";
    EXPECT_EQ(shell("TOOL - <&- 2>&1; echo status=$?").out,
              "edprobe: -: Bad file descriptor\nstatus=2\n");
    EXPECT_EQ(shell("TOOL - " + example + " <&- 2>&1; echo status=$?").out,
              "edprobe: -: Bad file descriptor\n" + example + ": 1\nstatus=2\n");
    EXPECT_EQ(shell("TOOL -l - <&- 2>&1 | cat; echo status=$?").out,
              "edprobe: -: Bad file descriptor\nstatus=0\n");
    // A spooled input first, then the closed standard input.
    EXPECT_EQ(shell("TOOL /dev/null - <&- 2>&1; echo status=$?").out,
              "/dev/null: 0\nedprobe: -: Bad file descriptor\nstatus=2\n");
    // Standard input by name is an error too, not an empty file.
    EXPECT_EQ(shell("TOOL /dev/stdin <&- 2>&1; echo status=$?").out,
              "edprobe: /dev/stdin: No such device or address\nstatus=2\n");
    EXPECT_EQ(shell("TOOL " + example + " 2>&1 >&-; echo status=$?").out,
              "edprobe: write error: Bad file descriptor\nstatus=2\n");
    EXPECT_EQ(shell("TOOL " + example + " 2>&-; echo status=$?").out, example + ": 1\nstatus=0\n");
    EXPECT_EQ(shell("TOOL no-such-file 2>&-; echo status=$?").out, "status=2\n");
}

// Character devices are streams, spooled within the limit: an endless one
// is an error that names it, not a full disk.
TEST(ToolProgram, EndlessDevicesStopAtTheSpoolLimit) {
    temp_dir dir;
    const std::string tmp = "TMPDIR=" + dir.path().string() + " ";
    for (const std::string device : {"/dev/zero", "/dev/full"}) {
        EXPECT_EQ(shell(tmp + "timeout 60 TOOL --spool-limit=4M " + device + " 2>&1; echo status=$?").out,
                  "edprobe: " + device +
                      ": input larger than the spool limit (4194304 bytes); raise it with "
                      "--spool-limit or EDPROBE_SPOOL_LIMIT\nstatus=2\n");
    }
    EXPECT_EQ(shell(tmp + "EDPROBE_SPOOL_LIMIT=1K timeout 60 TOOL -q /dev/zero 2>&1; echo $?").out,
              "edprobe: /dev/zero: input larger than the spool limit (1024 bytes); raise it with "
              "--spool-limit or EDPROBE_SPOOL_LIMIT\n2\n");
    EXPECT_EQ(shell("TOOL /dev/null; echo status=$?").out, "/dev/null: 0\nstatus=1\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The program itself, as `{ cat examples/forecast.grb2; sleep 30; } |
// edprobe -` runs it: the answer comes out of its standard output, a
// pipe, while the input is held open.
TEST(ToolProgram, AnswersWhileItsInputIsHeldOpen) {
    bytes example(212);
    {
        const edp::test::file_handle f = open_read(std::string(EDPROBE_EXAMPLES) + "/forecast.grb2");
        example.resize(f ? std::fread(example.data(), 1, example.size(), f.get()) : 0);
    }
    ASSERT_EQ(example.size(), 212u);
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execl(EDPROBE_TOOL, "edprobe", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    write_all(in[1], example);
    std::string answer;
    pollfd p{out[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + answer_bound;
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(answer, "-: 2\n") << "no answer while the input was held open";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A pipe that goes on after its first message is answered at that message.
TEST(ToolProgram, PipeIsAnsweredAtItsFirstMessage) {
    const std::string example = std::string(EDPROBE_EXAMPLES) + "/forecast.grb2";
    EXPECT_EQ(shell("{ cat " + example + "; cat /dev/zero; } | timeout 60 TOOL -l -; echo status=$?").out,
              "-: 2 start=21 length=191\nstatus=0\n");
    // Held in memory: no TMPDIR is needed.
    EXPECT_EQ(shell("cat " + example + " | TMPDIR=/nonexistent TOOL - 2>&1; echo status=$?").out,
              "-: 2\nstatus=0\n");
}

TEST(ToolProgram, KilledWhileSpoolingLeavesNothingInTmpdir) {
    temp_dir dir;
    const std::string spool_dir = dir.path().string();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[0], 0);
        ::setenv("TMPDIR", spool_dir.c_str(), 1);
        ::execl(EDPROBE_TOOL, "edprobe", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    // More than the spool holds in memory, so that it makes its file.
    const bytes some = filler(edp::spool_memory + 100000);
    ASSERT_EQ(::write(fds[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));
    // Wait until the copy exists: a descriptor of the program that names a
    // deleted file in the spool directory.
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    bool spooling = false;
    for (int tries = 0; tries < 1000 && !spooling; ++tries) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fd_dir, ec)) {
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            if (target.rfind(spool_dir, 0) == 0 && target.find("(deleted)") != std::string::npos)
                spooling = true;
        }
        if (!spooling) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(spooling);
    EXPECT_TRUE(std::filesystem::is_empty(spool_dir));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::is_empty(spool_dir));
}
#endif

}  // namespace
