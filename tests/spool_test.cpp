// The spool of a stream that cannot seek (stream/spool.h), over a stream
// read through its callback, as the tool and the Python module read theirs:
// the bytes it gives back, what it reads of the stream and when, and each
// failure with what it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "stream/spool.h"

namespace {

using namespace edp::test;

// A stream that gives at most `piece` bytes a read (a pipe's short reads),
// and fails with `error` once it has given `fail_after` bytes.
struct fake_stream {
    bytes data;
    std::size_t piece = 1 << 20;
    std::size_t fail_after = static_cast<std::size_t>(-1);
    int error = EIO;
    std::size_t given = 0;
    std::size_t reads = 0;

    static std::int64_t read(void* self, unsigned char* into, std::size_t size) noexcept {
        auto& s = *static_cast<fake_stream*>(self);
        ++s.reads;
        if (s.given >= s.fail_after) return -s.error;
        const std::size_t n = std::min({size, s.piece, s.data.size() - s.given});
        if (n > 0) std::memcpy(into, s.data.data() + s.given, n);
        s.given += n;
        return static_cast<std::int64_t>(n);
    }
};

// The folder the spool asks for, and how often it asked.
struct folder_given {
    edp::temporary_folder folder;
    int asked = 0;

    static edp::temporary_folder get(void* self) noexcept {
        auto& f = *static_cast<folder_given*>(self);
        ++f.asked;
        return f.folder;
    }
};

std::unique_ptr<edp::spool> spool_of(fake_stream& stream, folder_given& folder,
                                      std::uint64_t limit = 0) {
    std::unique_ptr<edp::spool> s = edp::spool::start(&fake_stream::read, &stream, limit);
    if (s) s->folder_from(&folder_given::get, &folder);
    return s;
}

// Every length gives back its bytes, read in an order that jumps back and
// forth across where memory ends and the file begins; a read past the end
// is short, and the folder is asked for only when the stream runs past
// what memory holds.
TEST(Spool, GivesBackEveryByteInMemoryAndInItsFile) {
    temp_dir dir;
    const std::size_t m = edp::spool_memory;
    for (const std::size_t length : {std::size_t{0}, std::size_t{100}, m, m + 1,
                                     m + 3 * edp::spool_piece + 7}) {
        SCOPED_TRACE(length);
        fake_stream stream{random_bytes(length, 7), 4000};
        folder_given folder{{dir.path().string(), "the test's folder"}};
        const auto s = spool_of(stream, folder);
        ASSERT_TRUE(s);
        const std::size_t starts[] = {length / 2, 0, m > 10 ? m - 10 : 0, length > 5 ? length - 5 : 0, 1};
        for (const std::size_t start : starts) {
            bytes got(64, 0);
            const std::int64_t n =
                s->read_at(static_cast<std::int64_t>(start), got.data(), got.size());
            const std::size_t want = start < length ? std::min<std::size_t>(64, length - start) : 0;
            ASSERT_EQ(n, static_cast<std::int64_t>(want)) << start << " " << s->failure().error;
            EXPECT_EQ(bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want)),
                      bytes(stream.data.begin() + static_cast<std::ptrdiff_t>(std::min(start, length)),
                            stream.data.begin() + static_cast<std::ptrdiff_t>(std::min(start, length) + want)));
        }
        EXPECT_EQ(folder.asked, length > m ? 1 : 0);
        EXPECT_FALSE(s->failure().failed());
        EXPECT_EQ(s->copied(), length);
    }
}

// The scan's read gives what one read of the stream brought and waits for
// no more; the positioned read reads on until it has what it asked for.
// Nothing is read past what is asked: a scan that stops early stops the
// reading.
TEST(Spool, ArrivedReadsTakeOneReadOfTheStream) {
    folder_given folder;
    fake_stream stream{random_bytes(1000, 3), 10};
    const auto s = spool_of(stream, folder);
    unsigned char got[500];
    EXPECT_EQ(s->read_arrived(0, got, sizeof got), 10);
    EXPECT_EQ(s->read_arrived(5, got, sizeof got), 5);  // what the copy holds: no read
    EXPECT_EQ(stream.reads, 1u);
    EXPECT_EQ(s->read_arrived(10, got, sizeof got), 10);
    EXPECT_EQ(s->read_at(0, got, 100), 100);
    EXPECT_EQ(stream.given, 100u);
    EXPECT_EQ(std::memcmp(got, stream.data.data(), 100), 0);
    EXPECT_EQ(s->read_at(990, got, 100), 10);
    EXPECT_EQ(s->read_arrived(1000, got, sizeof got), 0);  // the end
}

// Each failure stops the spool, is kept with what it names, and every later
// read gives the same errno.
TEST(Spool, FailuresAreKeptAndNamed) {
    using cause = edp::spool_failure::cause;
    temp_dir dir;
    const std::string not_a_folder = dir.write("a-file", text("x"));
    const std::string missing = (dir.path() / "missing").string();
    const std::size_t past_memory = edp::spool_memory + 1000;
    const struct {
        const char* name;
        std::size_t length;
        std::size_t fail_after;  // the stream's own error, EPIPE, after these bytes
        std::string folder;
        std::uint64_t limit;
        cause what;
        int error;  // 0: any (the system's code for it)
    } cases[] = {
        {"stream fails", 5000, 1234, dir.path().string(), 0, cause::input, EPIPE},
        {"no folder named", past_memory, ~std::size_t{0}, "", 0, cause::no_spool_folder, ENOENT},
        {"folder missing", past_memory, ~std::size_t{0}, missing, 0, cause::spool_folder, ENOENT},
        {"folder is a file", past_memory, ~std::size_t{0}, not_a_folder, 0, cause::spool_folder, ENOTDIR},
        {"over the limit", 5000, ~std::size_t{0}, dir.path().string(), 4999, cause::spool_limit, EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_stream stream{filler(c.length), 4096, c.fail_after, EPIPE};
        folder_given folder{{c.folder, "shown " + c.folder}};
        const auto s = spool_of(stream, folder, c.limit);
        unsigned char last = 0;
        const std::int64_t n = s->read_at(static_cast<std::int64_t>(c.length - 1), &last, 1);
        ASSERT_LT(n, 0);
        const edp::spool_failure& f = s->failure();
        EXPECT_EQ(f.what, c.what);
        EXPECT_EQ(n, -f.error);
#if !defined(_WIN32)
        EXPECT_EQ(f.error, c.error) << std::strerror(f.error);
#endif
        EXPECT_EQ(s->read_arrived(0, &last, 1), n) << "a later read fails as the first did";
        if (c.what == cause::spool_folder || c.what == cause::no_spool_folder) {
            EXPECT_EQ(f.folder, "shown " + c.folder);
            EXPECT_EQ(f.path, c.folder);
        }
        if (c.what == cause::spool_limit) {
            EXPECT_EQ(f.limit, c.limit);
        }
    }
    // A stream of exactly its limit is read whole.
    fake_stream stream{filler(5000)};
    folder_given folder;
    const auto s = spool_of(stream, folder, 5000);
    unsigned char got[6000];
    EXPECT_EQ(s->read_at(0, got, sizeof got), 5000) << s->failure().error;
}

// By default the spool may take what it holds in memory and half of what
// its folder's file system has free when its file is made.
TEST(Spool, DefaultLimitLeavesHalfTheFreeSpace) {
    temp_dir dir;
    fake_stream stream{filler(edp::spool_memory + 1000)};
    folder_given folder{{dir.path().string(), "the test's folder"}};
    const auto s = spool_of(stream, folder);
    EXPECT_EQ(s->limit(), ~std::uint64_t{0}) << "not known before the file is made";
    unsigned char last = 0;
    ASSERT_EQ(s->read_at(static_cast<std::int64_t>(edp::spool_memory + 999), &last, 1), 1)
        << s->failure().error;
    const auto free = edp::temporary::free_space(dir.path().string());
    ASSERT_TRUE(free);
    const std::uint64_t half = *free / 2 + edp::spool_memory;
    EXPECT_LE(s->limit(), half + (64u << 20));  // what others wrote meanwhile
    EXPECT_GE(s->limit() + (64u << 20), half);
}

}  // namespace
