// The scan's worst case: a file crowded with far-reaching candidates, each
// stating a different length that ends past the chunk in hand but inside
// the file, so that each trailer must be read from elsewhere.
//
//   edprobe_bench_crowded [MiB] [ROUNDS]
//
// Two files of MiB (default 64) MiB in a folder of TMPDIR, removed at the end: edition 1
// candidates every 8 bytes ("GRIB", a 24-bit length, edition 1: back to
// back) and edition 2 candidates every 16 bytes ("GRIB", discipline 0,
// edition 2, a 64-bit length), each length drawn at random from 40,000 to
// 8 MiB (edition 1 below 2^23, where the large-message rule starts). No
// candidate is a message. For each file: the fastest plain read (read(2) of
// 32000-byte pieces), the scan of every message through a path (the
// median of ROUNDS, default 3, in wall-clock and in CPU time: a machine
// whose processor is shared shows the difference), and how many read system
// calls one such scan makes and how many bytes they deliver (the process's
// own counts, from /proc/self/io).
// The files are in the page cache: the figures are the scan's own work.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scan/message_scan.h"

namespace {

using clock_type = std::chrono::steady_clock;


// Candidates of `edition` every `stride` bytes over `size` bytes.
bool write_crowded(const std::string& path, std::size_t size, int edition) {
    const std::size_t stride = edition == 1 ? 8 : 16;
    std::mt19937_64 random(edition);
    std::uniform_int_distribution<std::uint64_t> length(40000, (8u << 20) - 1);
    std::vector<unsigned char> file(size);
    for (std::size_t at = 0; at + stride <= size; at += stride) {
        unsigned char* c = file.data() + at;
        const std::uint64_t stated = length(random);
        c[0] = 'G', c[1] = 'R', c[2] = 'I', c[3] = 'B';
        if (edition == 1) {
            c[4] = static_cast<unsigned char>(stated >> 16);
            c[5] = static_cast<unsigned char>(stated >> 8);
            c[6] = static_cast<unsigned char>(stated);
            c[7] = 1;
        } else {
            c[4] = 0, c[5] = 0, c[6] = 0, c[7] = 2;
            for (int k = 0; k < 8; ++k) c[8 + k] = static_cast<unsigned char>(stated >> (56 - 8 * k));
        }
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(file.data(), 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double plain_read(const std::string& path) {
    double best = 1e9;
    std::vector<unsigned char> piece(32000);
    for (int round = 0; round < 5; ++round) {
        const auto start = clock_type::now();
        const int fd = open(path.c_str(), O_RDONLY);
        while (read(fd, piece.data(), piece.size()) > 0) {
        }
        close(fd);
        best = std::min(best, seconds_since(start));
    }
    return best;
}

std::size_t scan_all(edp::source from) {
    edp::message_scan scan(std::move(from));
    edp::message m;
    std::size_t found = 0;
    while (scan.next(m)) ++found;
    return found;
}

// The read system calls this process has made, and the bytes they
// delivered (/proc/self/io: syscr, rchar); zeros where it cannot be read.
struct io_counts {
    unsigned long long reads = 0;
    unsigned long long bytes = 0;
};

io_counts io_now() {
    io_counts c;
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return c;
    char name[32];
    unsigned long long value;
    while (std::fscanf(f, "%31[^:]: %llu\n", name, &value) == 2) {
        if (std::strcmp(name, "syscr") == 0) c.reads = value;
        if (std::strcmp(name, "rchar") == 0) c.bytes = value;
    }
    std::fclose(f);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::size_t size = mib << 20;
    std::printf("| file (%zu MiB) | candidates | plain read | scan (median of %d) | CPU (user + system) | MB/s | reads | "
                "bytes read | reads per candidate |\n|---|---|---|---|---|---|---|---|---|\n",
                mib, rounds);
    const edp::test::temp_dir dir;
    for (const int edition : {1, 2}) {
        const std::string path = (dir.path() / (edition == 1 ? "ed1" : "ed2")).string();
        if (!write_crowded(path, size, edition)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const std::size_t candidates = size / (edition == 1 ? 8 : 16);
        const double read_time = plain_read(path);
        std::vector<double> times, cpu;
        for (int round = 0; round < rounds; ++round) {
            const auto start = clock_type::now();
            const std::clock_t cpu_start = std::clock();
            if (scan_all(edp::source::open(path.c_str())) != 0) std::fprintf(stderr, "a message?\n");
            cpu.push_back(static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
            times.push_back(seconds_since(start));
        }
        std::sort(cpu.begin(), cpu.end());
        std::sort(times.begin(), times.end());
        const double scan_time = times[times.size() / 2];
        const io_counts before = io_now();
        scan_all(edp::source::open(path.c_str()));
        const io_counts after = io_now();
        const unsigned long long reads = after.reads - before.reads;
        std::printf("| edition %d every %d bytes | %zu | %.1f ms | %.2f s (%.2f-%.2f) | %.2f s | %.1f | %llu | "
                    "%llu | %.2f |\n",
                    edition, edition == 1 ? 8 : 16, candidates, read_time * 1e3, scan_time,
                    times.front(), times.back(), cpu[cpu.size() / 2],
                    static_cast<double>(size) / scan_time / 1e6,
                    reads, after.bytes - before.bytes,
                    static_cast<double>(reads) / static_cast<double>(candidates));
        std::fflush(stdout);
        std::remove(path.c_str());
    }
    return 0;
}
