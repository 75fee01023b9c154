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

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// A stream opened for binary reading, closed when it goes; null on failure.
using file_handle = std::unique_ptr<std::FILE, file_closer>;
inline file_handle open_read(const std::string& path) {
    return file_handle(std::fopen(path.c_str(), "rb"));
}

// A scratch directory, removed with everything in it when it goes.
class temp_dir {
public:
    temp_dir() {
        static std::atomic<unsigned> serial{0};
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("edprobe-test-" + std::to_string(rd()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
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

private:
    std::filesystem::path path_;
};

}  // namespace edp::test

#endif
