// Scan speed as ratios to the cost of merely reading the same files.
//
// For each workload three things are timed in the same run: a plain loop
// that reads the file in 32000-byte chunks with fread and does nothing else
// (the I/O limit), the probe, and the straightforward per-position scan. The
// table printed at the end gives probe / plain-read and straight / plain-read.
// The files are written to a temporary folder first, so they are read from
// the page cache: the ratios compare CPU cost over the same bytes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "grib.h"
#include "probefile.h"
#include "straight_scan.h"

namespace {

using namespace edp::test;

constexpr std::size_t MiB = std::size_t{1} << 20;

struct workload {
    std::string name;
    std::vector<std::string> files;
    std::int32_t expected;  // the edition every file must give
};

// Fast pseudo-random filler; mt19937 byte by byte would dominate the set-up.
bytes noise(std::size_t n, std::uint64_t seed) {
    bytes out(n);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < n; i += 8) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        for (std::size_t k = 0; k < 8 && i + k < n; ++k)
            out[i + k] = static_cast<unsigned char>(s >> (8 * k));
    }
    return out;
}

class files {
public:
    files() {
        const bytes random = noise(256 * MiB, 1);
        add("no-GRIB", {dir_.write("nogrib.bin", random)}, 0);
        add("far", {dir_.write("far.bin", random + grib2(2000))}, 2);
        bytes dense;
        dense.reserve(64 * MiB);
        // "GRIB", a length of 24 and edition 1 every 8 bytes: each trailer
        // lands on the "GRIB" of a later candidate and fails.
        while (dense.size() < 64 * MiB) dense = std::move(dense) + indicator1(24);
        add("dense", {dir_.write("dense.bin", dense)}, 0);
        std::vector<std::string> small;
        for (int i = 0; i < 1000; ++i)
            small.push_back(dir_.write("small" + std::to_string(i) + ".grb2",
                                       grib2(static_cast<std::uint32_t>(2000 + 4 * i))));
        add("small files", small, 2);
        tiny_ = dir_.write("tiny.grb", noise(1000, 2) + grib1(24));
    }
    const std::vector<workload>& all() const { return all_; }
    const std::string& tiny() const { return tiny_; }

private:
    void add(std::string name, std::vector<std::string> paths, std::int32_t expected) {
        all_.push_back({std::move(name), std::move(paths), expected});
    }
    temp_dir dir_;
    std::vector<workload> all_;
    std::string tiny_;
};

// The I/O limit: the same chunk reads, nothing else. For the small files,
// open, one 32000-byte read, close.
void plain_read(benchmark::State& state, const workload* w) {
    std::vector<unsigned char> chunk(edp::chunk_size);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& path : w->files) {
            const file_handle f = open_read(path);
            std::size_t n;
            while ((n = std::fread(chunk.data(), 1, chunk.size(), f.get())) > 0) total += n;
        }
        benchmark::DoNotOptimize(total);
    }
}

void probe(benchmark::State& state, const workload* w) {
    for (auto _ : state)
        for (const auto& path : w->files) {
            const edp::probe_result r = edp::probefile(path.c_str());
            if (r.found.edition != w->expected) state.SkipWithError("wrong answer");
        }
}

void straight(benchmark::State& state, const workload* w) {
    for (auto _ : state)
        for (const auto& path : w->files) {
            const file_handle f = open_read(path);
            if (straight_scan(f.get()).edition != w->expected) state.SkipWithError("wrong answer");
        }
}

// Keeps each benchmark's real time per iteration for the ratio table: the
// median of the repetitions where there are several, so that a burst of
// other work on the machine does not decide a ratio.
class recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration;
            if ((single || run.aggregate_name == "median") && run.iterations > 0)
                seconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Peak resident memory of the tool probing one file, in KiB.
long tool_peak_kib(const std::string& path) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        execl(EDPROBE_TOOL, "edprobe", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    std::fprintf(stderr, "writing the benchmark files...\n");
    const files data;
    for (const workload& w : data.all()) {
        // Repetitions of the plain read and the probe are interleaved at
        // random (see main), so that both see the same state of the machine.
        for (auto [name, fn] : {std::pair{"plain_read/", plain_read}, std::pair{"probe/", probe}})
            benchmark::RegisterBenchmark((name + w.name).c_str(), fn, &w)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2)
                ->Repetitions(7)
                ->ReportAggregatesOnly(true);
        // The straightforward scan is slow enough to be timed once.
        benchmark::RegisterBenchmark(("straight/" + w.name).c_str(), straight, &w)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    recorder report;
    benchmark::RunSpecifiedBenchmarks(&report);

    std::printf("\n%-12s %12s %12s %12s %14s %14s\n", "workload", "plain ms", "probe ms",
                "straight ms", "probe/plain", "straight/plain");
    for (const workload& w : data.all()) {
        const double plain = report.seconds["plain_read/" + w.name];
        const double fast = report.seconds["probe/" + w.name];
        const double slow = report.seconds["straight/" + w.name];
        if (plain <= 0 || fast <= 0) continue;
        std::printf("%-12s %12.2f %12.2f %12.2f %13.2fx %13.2fx\n", w.name.c_str(), plain * 1e3,
                    fast * 1e3, slow * 1e3, fast / plain, slow > 0 ? slow / plain : 0.0);
    }
    const long big = tool_peak_kib(data.all().front().files.front());
    const long tiny = tool_peak_kib(data.tiny());
    std::printf("\ntool peak resident memory: 256 MiB file %ld KiB, 1 KB file %ld KiB, "
                "difference %ld KiB\n",
                big, tiny, big - tiny);
    benchmark::Shutdown();
    return 0;
}
