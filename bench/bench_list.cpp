// Listing every message of a file of back-to-back messages, as a ratio to
// merely reading the file.
//
// The file: about 1 GiB made of 500 edition 2 messages of about 2 MB each,
// written by the fixture builders into the temporary folder (TMPDIR) and
// removed at the end. Timed in the same run, with repetitions interleaved at
// random: the fastest plain read of the same bytes (read(2) of 32000-byte
// pieces, one system call each, nothing else done) and the listing of every
// message with message_scan on an unbuffered stream. The listing jumps from
// each message's end to the next, so it should cost a few small reads per
// message rather than the file's size. The file is read from the page cache
// once written: the ratio compares the work over the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scan/grib.h"
#include "scan/message_scan.h"

namespace {

using namespace edp::test;

constexpr std::size_t message_count = 500;
constexpr std::uint32_t message_size = 2 * 1024 * 1024;  // plus 16 octets per message's index

std::string write_file(const temp_dir& dir) {
    const std::string path = (dir.path() / "list.grb2").string();
    const edp::test::file_handle out(std::fopen(path.c_str(), "wb"));
    if (!out) return "";
    for (std::size_t i = 0; i < message_count; ++i) {
        const bytes m = grib2(message_size + static_cast<std::uint32_t>(16 * i));
        if (std::fwrite(m.data(), 1, m.size(), out.get()) != m.size()) return "";
    }
    return path;
}

void plain_read(benchmark::State& state, const std::string* path) {
    std::vector<unsigned char> piece(edp::chunk_size);
    for (auto _ : state) {
        const int fd = open(path->c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open");
            return;
        }
        std::size_t total = 0;
        ssize_t n;
        while ((n = read(fd, piece.data(), piece.size())) > 0) total += static_cast<std::size_t>(n);
        close(fd);
        benchmark::DoNotOptimize(total);
    }
}

void list_all(benchmark::State& state, const std::string* path) {
    for (auto _ : state) {
        const edp::test::file_handle f = open_read(*path);
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        edp::message_scan scan(edp::source::stream(f.get()));
        std::size_t count = 0;
        for (edp::message m; scan.next(m);) ++count;
        if (count != message_count || scan.error() != 0) state.SkipWithError("wrong listing");
    }
}

// Keeps the median and the coefficient of variation of each benchmark's
// repetitions.
class recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median, cv;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations <= 0) continue;
            const std::string& name = run.run_name.function_name;
            const double value = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.aggregate_name == "median") median[name] = value;
            if (run.aggregate_name == "cv") cv[name] = run.real_accumulated_time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    std::fprintf(stderr, "writing %zu messages of about 2 MB...\n", message_count);
    const temp_dir dir;
    const std::string path = write_file(dir);
    if (path.empty()) {
        std::fprintf(stderr, "cannot write the benchmark file in %s\n", dir.path().string().c_str());
        return 1;
    }
    for (auto [name, fn] : {std::pair{"plain_read", plain_read}, std::pair{"list", list_all}})
        benchmark::RegisterBenchmark(name, fn, &path)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    recorder report;
    benchmark::RunSpecifiedBenchmarks(&report);

    const double plain = report.median["plain_read"];
    const double list = report.median["list"];
    if (plain > 0 && list > 0)
        std::printf("\nlisting %zu messages (%.0f MiB): plain read %.1f ms (cv %.0f%%), "
                    "listing %.3f ms (cv %.0f%%), listing / plain = %.4fx\n",
                    message_count,
                    (message_count * double{message_size} + 8.0 * message_count * message_count) /
                        (1024.0 * 1024.0),
                    plain * 1e3, report.cv["plain_read"] * 100, list * 1e3, report.cv["list"] * 100,
                    list / plain);
    benchmark::Shutdown();
    return 0;
}
