// The tool's --fields in-process, against the fastest plain read of the
// same file in the same process: what --fields costs without the start of
// a process, which on a small virtual machine alone takes several times
// the target for a 1 GiB file (bench/fields_bench.py runs this beside the
// whole-process figures).
//   edprobe_fields_run ROUNDS FILE [OPTION...]
// Each round times, in a shuffled order, a read(2) loop to the end in
// pieces of 32000 bytes, 128 KiB and 1 MiB, and `edprobe --fields
// [OPTION...] FILE` through the tool's own entry (cli/run.h), its output
// written to /dev/null. Prints one line per round: the fastest read and
// the tool, in seconds, wall clock and CPU time (user + system).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

struct spent {
    double wall, cpu;
};

double cpu_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

template <typename F>
spent timed(F&& work) {
    const double cpu = cpu_now();
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), cpu_now() - cpu};
}

bool read_all(const char* path, std::size_t piece) {
    std::vector<unsigned char> buffer(piece);
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    unsigned long long total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += static_cast<unsigned long long>(got);
    ::close(fd);
    return total > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: edprobe_fields_run ROUNDS FILE [OPTION...]\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const char* path = argv[2];
    std::vector<const char*> args = {"edprobe", "--fields"};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(path);
    std::FILE* null = std::fopen("/dev/null", "wb");
    if (null == nullptr || rounds <= 0) return 2;

    enum { tool = 3 };
    const std::size_t pieces[] = {32000, 128 << 10, 1 << 20};
    std::vector<int> order = {0, 1, 2, tool};
    std::mt19937 shuffle(17);
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        std::shuffle(order.begin(), order.end(), shuffle);
        spent best{1e9, 1e9}, fields{0, 0};
        for (const int way : order) {
            if (way == tool) {
                fields = timed([&] {
                    ok = ok && edp::cli::run(static_cast<int>(args.size()), args.data(), nullptr,
                                             null, stderr) == 0;
                });
            } else {
                const spent s = timed([&] { ok = ok && read_all(path, pieces[way]); });
                best.wall = std::min(best.wall, s.wall);
                best.cpu = std::min(best.cpu, s.cpu);
            }
        }
        std::printf("%.6f %.6f %.6f %.6f\n", best.wall, best.cpu, fields.wall, fields.cpu);
    }
    std::fclose(null);
    return ok ? 0 : 1;
}
