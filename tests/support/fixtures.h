// Builders of GRIB1 and GRIB2 byte sequences and a scratch directory to write
// them into. Shared by the unit tests, the benchmarks and the fuzzers.
#ifndef EDPROBE_TESTS_FIXTURES_H
#define EDPROBE_TESTS_FIXTURES_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace edp::test {

using bytes = std::vector<unsigned char>;

inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

inline bytes filler(std::size_t n, unsigned char c = 'x') { return bytes(n, c); }

inline bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    bytes out(n);
    for (auto& b : out) b = static_cast<unsigned char>(gen());
    return out;
}

inline bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first `n` bytes of `b`: a message cut short.
inline bytes head(const bytes& b, std::size_t n) {
    return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// Writes `what` into `file` at `at`, growing the file with 'x' when needed.
inline void put(bytes& file, std::size_t at, const bytes& what) {
    if (file.size() < at + what.size()) file.resize(at + what.size(), 'x');
    std::copy(what.begin(), what.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// Junk of `n` bytes with `what` placed at `at`.
inline bytes placed(std::size_t n, std::size_t at, const bytes& what) {
    bytes file = filler(n);
    put(file, at, what);
    return file;
}

inline const bytes& trailer() {
    static const bytes t = text("7777");
    return t;
}

// The 8-octet edition 1 indicator section: "GRIB", 24-bit length, edition.
inline bytes indicator1(std::uint32_t stated, unsigned char edition = 1) {
    return {'G', 'R', 'I', 'B', static_cast<unsigned char>(stated >> 16),
            static_cast<unsigned char>(stated >> 8), static_cast<unsigned char>(stated), edition};
}

// The 16-octet edition 2 indicator section: "GRIB", reserved, discipline,
// edition, 64-bit length whose high half is `high` and low half `stated`.
inline bytes indicator2(std::uint32_t stated, unsigned char edition = 2, std::uint32_t high = 0,
                        unsigned char discipline = 0) {
    bytes b = {'G', 'R', 'I', 'B', 0, 0, discipline, edition};
    for (std::uint32_t half : {high, stated})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<unsigned char>(half >> shift));
    return b;
}

// Whole messages of `length` octets (at least 12 and 20) ending in "7777";
// the sections between are filled with 'd'.
inline bytes grib1(std::uint32_t length) {
    return indicator1(length) + filler(length - 12, 'd') + trailer();
}
inline bytes grib2(std::uint32_t length, std::uint32_t high = 0) {
    return indicator2(length, 2, high) + filler(length - 20, 'd') + trailer();
}

// Random bytes of `size` with candidates planted every `min_gap` to
// `max_gap` bytes: indicator sections of editions 1 and 2, and of 0 and 3,
// stating lengths that are impossible, small or large (all 24 or 32 bits,
// the top bit of edition 1 and high halves of edition 2 among them), and
// here and there a "7777". Held against a model of the scan, they put its
// rules to work wherever they land.
inline bytes planted_candidates(std::size_t size, std::uint32_t seed, std::size_t min_gap,
                                std::size_t max_gap) {
    std::mt19937 gen(seed);
    bytes file = random_bytes(size, seed);
    auto any = [&] { return static_cast<std::uint32_t>(gen()); };
    auto gap = [&] { return min_gap + gen() % (max_gap - min_gap + 1); };
    for (std::size_t at = gap(); at + 16 <= size; at += gap()) {
        const std::uint32_t len = gen() % 3 == 0 ? any() : any() % 2000;
        const auto edition = static_cast<unsigned char>(gen() % 4);
        switch (gen() % 6) {
            case 0: put(file, at, indicator1(len & 0xFFFFFF)); break;
            case 1: put(file, at, indicator2(len)); break;
            case 2: put(file, at, indicator1(len & 0xFFFFFF, edition)); break;
            case 3: put(file, at, indicator2(len, 2, gen() % 2 ? any() : 0)); break;
            case 4: put(file, at, indicator2(len, edition)); break;
            default:
                if (gen() % 8 == 0) put(file, at, trailer());
                break;
        }
    }
    return file;
}

// The edition 2 indicator section of a message of `length` octets, any
// length that 64 bits hold (a high half that is not zero: 4 GiB or more).
inline bytes indicator2_of(std::uint64_t length) {
    return indicator2(static_cast<std::uint32_t>(length), 2, static_cast<std::uint32_t>(length >> 32));
}

// An edition 1 message of `length` octets written under the large-message
// rule (scan/grib.h): n units of 120 octets, and a section 4 whose length
// is the unused part of the last unit. Section 1 is 28 octets; its flag
// octet announces a section 2 of 32 octets and a section 3 of 20 when
// asked. Sections are filled with 's', the data with 'd'.
constexpr std::uint32_t large_section1 = 28, large_section2 = 32, large_section3 = 20;

// Where section 4 starts, from the "G".
inline std::size_t large_section4_at(bool section2, bool section3) {
    return 8 + large_section1 + (section2 ? large_section2 : 0) + (section3 ? large_section3 : 0);
}

inline bytes section(std::uint32_t length, unsigned char fill = 's') {
    bytes b = {static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(length)};
    b.resize(length, fill);
    return b;
}

inline bytes grib1_large(std::uint64_t length, bool section2 = false, bool section3 = false) {
    const std::size_t s4_at = large_section4_at(section2, section3);
    if (length < s4_at + 3 + 4) throw std::invalid_argument("too short for its sections");
    const std::uint64_t units = (length - 4 + 119) / 120;
    const auto unused = static_cast<std::uint32_t>(units * 120 - (length - 4));  // S4, below 120
    bytes s1 = section(large_section1);
    s1[7] = static_cast<unsigned char>((section2 ? 0x80 : 0) | (section3 ? 0x40 : 0));
    bytes b = indicator1(static_cast<std::uint32_t>(0x800000 + units)) + s1;
    if (section2) b = std::move(b) + section(large_section2);
    if (section3) b = std::move(b) + section(large_section3);
    b = std::move(b) + bytes{0, 0, static_cast<unsigned char>(unused)};
    b.resize(static_cast<std::size_t>(length) - 4, 'd');
    return std::move(b) + trailer();
}

// The two framings some files put around their messages, which a check
// takes as theirs by right:
//  - a count frame: the line "****NNNNNNNNNN****" (ten digits) before a WMO
//    heading, the digits the octets of the heading and the message after
//    it; `off` is added to the count, to make one that lies;
//  - padding: zeros after an edition 1 message to the next multiple of 120
//    octets from its start (none when it ends on one); `more` zeros added
//    past it.
inline bytes count_framed(const bytes& heading, const bytes& message, std::int64_t off = 0) {
    char line[32];
    std::snprintf(line, sizeof line, "****%010lld****\n",
                  static_cast<long long>(heading.size() + message.size()) + static_cast<long long>(off));
    return text(line) + heading + message;
}

inline bytes padded_to_120(const bytes& message, std::size_t more = 0) {
    return message + bytes((120 - message.size() % 120) % 120 + more, 0);
}

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// A stream opened for binary reading, closed when it goes; null on failure.
using file_handle = std::unique_ptr<std::FILE, file_closer>;
inline file_handle open_read(const std::string& path) {
    return file_handle(std::fopen(path.c_str(), "rb"));
}

// The temporary folder as the process found it at its start: a test that
// points TMPDIR elsewhere for the tool does not move the tests' own scratch
// folders.
// Taken when the program starts, never throwing there: where the folder
// cannot be told then, it is asked again when a scratch folder is made, and
// that throws.
inline const std::filesystem::path& temp_base() {
    static const std::filesystem::path base = [] {
        std::error_code error;
        return std::filesystem::temp_directory_path(error);
    }();
    return base;
}
inline const bool temp_base_taken = !temp_base().empty();

// A scratch directory, removed with everything in it when it goes. Its name
// holds the process id and a count of the directories this process made, and
// it is made only where nothing stands yet (a left-over of an earlier process
// of the same id is stepped over), so no two live processes, nor two threads
// of one, can ever share one.
class temp_dir {
public:
    temp_dir() {
        static std::atomic<unsigned> serial{0};
        const std::filesystem::path base =
            temp_base().empty() ? std::filesystem::temp_directory_path() : temp_base();
        for (int tries = 0;; ++tries) {
            path_ = base / ("edprobe-test-" + std::to_string(process_id()) + "-" +
                            std::to_string(serial++));
            // create_directory says false where the name is taken already.
            if (std::filesystem::create_directory(path_)) break;
            if (tries == 1000) throw std::runtime_error("no free scratch name in " + base.string());
        }
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `content` to a file named `name` and returns its path.
    std::string write(const std::string& name, const bytes& content) const {
        const std::filesystem::path p = path_ / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + p.string());
        return p.string();
    }

    // A new file `name` of this directory, open for reading and writing:
    // a stream to capture output in. Throws where it cannot be made.
    std::FILE* open_scratch(const std::string& name) const {
        const std::filesystem::path p = path_ / name;
        std::FILE* f = std::fopen(p.string().c_str(), "w+b");
        if (f == nullptr) throw std::runtime_error("cannot make " + p.string());
        return f;
    }

private:
    static long process_id() {
#if defined(_WIN32)
        return static_cast<long>(_getpid());
#else
        return static_cast<long>(::getpid());
#endif
    }

    std::filesystem::path path_;
};

}  // namespace edp::test

#endif
