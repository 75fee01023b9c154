// Scan speed as ratios to the cost of merely reading the same files.
//
// For each workload these are timed in the same process:
//   read      plain loops over the same bytes, one system call per piece
//             (read(2); ReadFile on Windows) and nothing else, with pieces of
//             32000 bytes, 128 KiB, 256 KiB and 1 MiB. The baseline of each
//             round is the fastest of them there: every ratio is taken
//             against it, and the 32000-byte loop is shown beside it.
//   read+look the loop in the scan's own later pieces (512 KiB) with one pass
//             over each piece after its read, loading each byte once: what
//             any scan that reads with the plain calls and then looks at the
//             bytes cannot go below. Where the copy of a read leaves the
//             piece outside the processor's cache, that pass costs a good
//             share of the read; "probe/look" shows how near the scan comes
//             to it.
//   fread     the 32000-byte loop through a buffered stdio stream, which
//             takes two system calls per piece and copies; for comparison.
//   probe     the exported edprobe(), called through the shared library (the
//             DLL on Windows) as a host calls it.
//   straight  the straightforward per-position scan; slow, so timed once.
// The small-files workload opens, reads to the end and closes each file with
// the same calls. The files are written first, so they are read from the
// page cache: the ratios compare CPU cost over the same bytes.
//
// The harness is the bench's own, not Google Benchmark: the same program is
// built with MinGW for 32-bit Windows and run under Wine, and Debian ships no
// Google Benchmark for MinGW. Each round times every method on every
// workload, pass after pass in a shuffled order, so that all of them meet
// the same state of a shared machine. The times are medians over the rounds
// and the ratio is the median of the rounds' ratios; their spread (min-max)
// shows how noisy the machine was. The "cpu ratio" is the same ratio in
// processor time (user and system) rather than time on the clock.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "edprobe.h"
#include "fixtures.h"
#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/search_forms.h"
#include "straight_scan.h"

namespace {

using namespace edp::test;

constexpr std::size_t MiB = std::size_t{1} << 20;
// The pieces of the dense files' pattern, and of the buffered loop.
constexpr std::size_t piece = edp::chunk_size;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "edprobe_bench: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// The plain reads.

// The least that looking at what was read can cost: one pass over a piece
// that loads each of its bytes once, in the widest vectors the processor
// has, and compares them with a word. It stands for any scan that reads
// with the plain calls and then searches the bytes.
std::uint64_t look_sink = 0;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx512bw"))) std::uint64_t look_512(const unsigned char* p, std::size_t n) {
    const __m512i word = _mm512_set1_epi16(0x5247);
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) seen |= _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(p + i), word);
    return seen + i;
}

__attribute__((target("avx2"))) std::uint64_t look_256(const unsigned char* p, std::size_t n) {
    const __m256i word = _mm256_set1_epi16(0x5247);
    __m256i seen = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        seen = _mm256_or_si256(seen, _mm256_cmpeq_epi16(
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), word));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(seen)) + i;
}
#endif

void look(const unsigned char* p, std::size_t n) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const int width = __builtin_cpu_supports("avx512bw") ? 512
                             : __builtin_cpu_supports("avx2")   ? 256
                                                                : 0;
    if (width == 512) {
        look_sink += look_512(p, n);
        return;
    }
    if (width == 256) {
        look_sink += look_256(p, n);
        return;
    }
#endif
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        seen |= word ^ 0x4752494247524942u;
    }
    look_sink += seen;
}

#if defined(_WIN32)
// One ReadFile per piece of `size` bytes on a handle opened as fopen opens it for reading.
std::uint64_t read_whole(const std::string& path, unsigned char* buffer, std::size_t size,
                         bool looked = false) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("cannot open " + path);
    std::uint64_t total = 0;
    DWORD got = 0;
    while (ReadFile(h, buffer, static_cast<DWORD>(size), &got, nullptr) && got > 0) {
        if (looked) look(buffer, got);
        total += got;
    }
    CloseHandle(h);
    return total;
}
#else
// One read(2) per piece of `size` bytes.
std::uint64_t read_whole(const std::string& path, unsigned char* buffer, std::size_t size,
                         bool looked = false) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open " + path);
    std::uint64_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, buffer, size)) > 0) {
        if (looked) look(buffer, static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return total;
}
#endif

std::uint64_t fread_whole(const std::string& path, unsigned char* buffer) {
    const edp::test::file_handle f = open_read(path);
    if (!f) fail("cannot open " + path);
    std::uint64_t total = 0;
    std::size_t got;
    while ((got = std::fread(buffer, 1, piece, f.get())) > 0) total += got;
    return total;
}

// ---------------------------------------------------------------------------
// The workloads, written a piece at a time so that a 32-bit process can make
// them too.

// Fast pseudo-random filler; mt19937 byte by byte would dominate the set-up.
class noise {
public:
    explicit noise(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    void fill(unsigned char* out, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            s_ ^= s_ << 13;
            s_ ^= s_ >> 7;
            s_ ^= s_ << 17;
            for (std::size_t k = 0; k < 8 && i + k < n; ++k)
                out[i + k] = static_cast<unsigned char>(s_ >> (8 * k));
        }
    }

private:
    std::uint64_t s_;
};

class writer {
public:
    explicit writer(std::string path) : path_(std::move(path)), out_(path_, std::ios::binary) {}
    void add(const unsigned char* data, std::size_t n) {
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        size_ += n;
    }
    void add(const bytes& b) { add(b.data(), b.size()); }
    std::string close() {
        out_.close();
        if (!out_) fail("cannot write " + path_);
        return path_;
    }
    std::uint64_t size() const { return size_; }

private:
    std::string path_;
    std::ofstream out_;
    std::uint64_t size_ = 0;
};

std::string noise_file(const temp_dir& dir, const std::string& name, std::size_t size,
                       const bytes& tail) {
    writer w((dir.path() / name).string());
    noise gen(1);
    std::vector<unsigned char> block(MiB);
    for (std::size_t done = 0; done < size; done += block.size()) {
        gen.fill(block.data(), block.size());
        w.add(block.data(), std::min(block.size(), size - done));
    }
    w.add(tail);
    return w.close();
}

// "GRIB", a stated length of 24 and edition 1 every 8 bytes: each trailer
// lands on the "GRIB" four bytes into a later candidate, and fails. With
// `trailers`, one such "GRIB" in every 32000 bytes, at a varying place, reads
// "7777" instead; no candidate's trailer lands on it.
std::string dense_file(const temp_dir& dir, const std::string& name, std::size_t size,
                       bool trailers) {
    writer w((dir.path() / name).string());
    bytes block;
    for (std::size_t i = 0; i < piece / 8; ++i) block = std::move(block) + indicator1(24);
    std::mt19937 gen(5);
    while (w.size() < size) {
        bytes b = block;
        if (trailers) put(b, 8 * (gen() % (piece / 8)), trailer());
        w.add(b);
    }
    return w.close();
}

struct workload {
    std::string name;
    std::string what;
    std::vector<std::string> files;
    std::int32_t expected;  // the edition every file must give
    std::uint64_t bytes = 0;
};

std::uint64_t file_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(in.tellg());
}

std::vector<workload> make_workloads(const temp_dir& dir, const std::vector<std::string>& only) {
    auto wanted = [&](const std::string& name) {
        if (only.empty()) return true;
        for (const auto& o : only)
            if (name.find(o) != std::string::npos) return true;
        return false;
    };
    std::vector<workload> all;
    if (wanted("no-GRIB"))
        all.push_back({"no-GRIB", "256 MiB of random bytes",
                       {noise_file(dir, "nogrib.bin", 256 * MiB, {})}, 0});
    if (wanted("far"))
        all.push_back({"far", "256 MiB of random bytes, then a GRIB2 message",
                       {noise_file(dir, "far.bin", 256 * MiB, grib2(2000))}, 2});
    if (wanted("dense"))
        all.push_back({"dense", "64 MiB, a failing candidate every 8 bytes",
                       {dense_file(dir, "dense.bin", 64 * MiB, false)}, 0});
    if (wanted("dense-7777"))
        all.push_back({"dense-7777", "the same with a \"7777\" in every chunk",
                       {dense_file(dir, "dense7777.bin", 64 * MiB, true)}, 0});
    if (wanted("small")) {
        workload small{"small files", "1,000 files of 2-6 KB, one message each", {}, 2};
        for (int i = 0; i < 1000; ++i)
            small.files.push_back(dir.write("small" + std::to_string(i) + ".grb2",
                                            grib2(static_cast<std::uint32_t>(2000 + 4 * i))));
        all.push_back(std::move(small));
    }
    for (workload& w : all)
        for (const auto& f : w.files) w.bytes += file_size(f);
    return all;
}

// ---------------------------------------------------------------------------
// The methods. Each handles every file of a workload once and checks what it
// got, so that a fast wrong answer cannot pass for speed.

std::vector<unsigned char> scratch(MiB);

template <std::size_t Piece>
void by_read(const workload& w) {
    std::uint64_t total = 0;
    for (const auto& f : w.files) total += read_whole(f, scratch.data(), Piece);
    if (total != w.bytes) fail("read delivered the wrong number of bytes on " + w.name);
}

// The loop in the scan's later pieces, looking at each piece once after
// its read.
void by_read_look(const workload& w) {
    std::uint64_t total = 0;
    for (const auto& f : w.files) total += read_whole(f, scratch.data(), edp::later_chunk_size, true);
    if (total != w.bytes) fail("read delivered the wrong number of bytes on " + w.name);
}

void by_fread(const workload& w) {
    std::uint64_t total = 0;
    for (const auto& f : w.files) total += fread_whole(f, scratch.data());
    if (total != w.bytes) fail("fread delivered the wrong number of bytes on " + w.name);
}

void by_probe(const workload& w) {
    for (const auto& f : w.files) {
        std::int32_t edition = -1;
        edprobe(f.c_str(), &edition);
        if (edition != w.expected) fail("wrong answer from edprobe on " + f);
    }
}

void by_straight(const workload& w) {
    for (const auto& f : w.files) {
        const edp::test::file_handle stream = open_read(f);
        if (straight_scan(stream.get()).edition != w.expected)
            fail("wrong answer from the straightforward scan on " + f);
    }
}

struct method {
    const char* name;
    void (*run)(const workload&);
};
// The plain reads come first, the 32000-byte one first of them; straight
// is not in the rounds.
const method methods[] = {{"read 32000", by_read<32000>},  {"read 128 KiB", by_read<128 * 1024>},
                          {"read 256 KiB", by_read<256 * 1024>}, {"read 1 MiB", by_read<MiB>},
                          {"fread", by_fread},                {"probe", by_probe},
                          {"read+look", by_read_look}};
constexpr std::size_t n_methods = sizeof(methods) / sizeof(methods[0]);
constexpr std::size_t n_reads = 4, fread_method = 4, probe_method = 5, look_method = 6;

using clock_type = std::chrono::steady_clock;

// Processor time of the whole process, user and system, in seconds; 0
// where it is not measured. On a shared machine it is steadier than the
// time on the clock, which counts the waits for a processor too. Windows
// (and Wine) count it in ticks too coarse for a pass, so it is left out
// there.
double cpu_seconds() {
#if defined(_WIN32)
    return 0;
#else
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

struct sample {
    double wall;  // seconds per pass, on the clock
    double cpu;   // seconds per pass, of processor time
};

sample time_of(void (*run)(const workload&), const workload& w, int passes) {
    const double c0 = cpu_seconds();
    const auto t0 = clock_type::now();
    for (int i = 0; i < passes; ++i) run(w);
    const auto t1 = clock_type::now();
    const double c1 = cpu_seconds();
    return {std::chrono::duration<double>(t1 - t0).count() / passes, (c1 - c0) / passes};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#if defined(EDPROBE_TOOL)
// Peak resident memory of the tool probing one file, in KiB.
long tool_peak_kib(const std::string& path) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        execl(EDPROBE_TOOL, "edprobe", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}
#endif

struct options {
    int rounds = 9;
    double min_time = 0.1;  // seconds per timed sample
    bool straight = true;
    std::vector<std::string> only;
    std::string summary;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--rounds") o.rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--min-time") o.min_time = std::atof(value().c_str());
        else if (a == "--only") o.only.push_back(value());
        else if (a == "--no-straight") o.straight = false;
        else if (a == "--summary") o.summary = value();
        else {
            std::printf(
                "usage: edprobe_bench [--rounds N] [--min-time SECONDS] [--only NAME]...\n"
                "                     [--no-straight] [--summary FILE]\n"
                "  --rounds N        interleaved rounds; figures are their medians (9)\n"
                "  --min-time S      least time of one timed sample (0.1)\n"
                "  --only NAME       only workloads whose name holds NAME\n"
                "  --no-straight     leave out the straightforward scan\n"
                "  --summary FILE    also write the ratios, tab-separated, to FILE\n");
            std::exit(a == "--help" || a == "-h" ? 0 : 2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const options opt = parse(argc, argv);
    const unsigned bits = static_cast<unsigned>(sizeof(void*) * 8);
#if defined(_WIN32)
    const char* const call = "ReadFile";
#else
    const char* const call = "read(2)";
#endif
    std::printf("edprobe bench: %u-bit build, candidate search %s, %d rounds, "
                "baseline the fastest of %s loops with pieces of 32000 bytes to 1 MiB\n",
                bits, edp::chosen_search_form().name, opt.rounds, call);
    std::fprintf(stderr, "writing the benchmark files...\n");
    const temp_dir dir;
    const std::vector<workload> loads = make_workloads(dir, opt.only);

    // One untimed pass of each method: checks the answers and warms the page
    // cache. The read's time sets how many passes make a sample.
    std::vector<int> passes;
    for (const workload& w : loads) {
        for (const method& m : methods) m.run(w);
        const double t = time_of(by_read<32000>, w, 1).wall;
        passes.push_back(std::max(1, static_cast<int>(opt.min_time / std::max(t, 1e-6) + 0.5)));
    }

    // samples[w][m][round]. Within a round, a workload's passes go method
    // after method in a shuffled order, pass by pass, and each method's
    // sample is the mean of its passes: all three meet the machine in the
    // same state to within one pass.
    std::vector<std::vector<std::vector<sample>>> samples(
        loads.size(), std::vector<std::vector<sample>>(n_methods));
    std::mt19937 shuffle_gen(12);
    for (int round = 0; round < opt.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\r", round + 1, opt.rounds);
        for (std::size_t w = 0; w < loads.size(); ++w) {
            sample total[n_methods] = {};
            for (int pass = 0; pass < passes[w]; ++pass) {
                std::size_t order[n_methods];
                for (std::size_t m = 0; m < n_methods; ++m) order[m] = m;
                std::shuffle(order, order + n_methods, shuffle_gen);
                for (std::size_t m : order) {
                    const sample one = time_of(methods[m].run, loads[w], 1);
                    total[m].wall += one.wall;
                    total[m].cpu += one.cpu;
                }
            }
            for (std::size_t m = 0; m < n_methods; ++m)
                samples[w][m].push_back({total[m].wall / passes[w], total[m].cpu / passes[w]});
        }
    }
    std::fprintf(stderr, "\n");

    std::FILE* summary = opt.summary.empty() ? nullptr : std::fopen(opt.summary.c_str(), "w");
    if (!opt.summary.empty() && summary == nullptr) fail("cannot write " + opt.summary);
    std::printf("\n%-12s %9s %-12s %9s %9s %11s  %-22s %12s %11s %9s %13s\n", "workload",
                "read ms", "(fastest)", "32000 ms", "probe ms", "straight ms",
                "probe/read (min-max)", "probe/32000", "probe/look", "cpu ratio", "straight/read");
    for (std::size_t w = 0; w < loads.size(); ++w) {
        const auto& got = samples[w];
        const std::size_t rounds = got[0].size();
        // Each round's baseline is its fastest plain read.
        std::vector<sample> best(rounds);
        std::vector<std::size_t> best_count(n_reads);
        for (std::size_t r = 0; r < rounds; ++r) {
            std::size_t fastest = 0;
            for (std::size_t m = 1; m < n_reads; ++m)
                if (got[m][r].wall < got[fastest][r].wall) fastest = m;
            best[r] = got[fastest][r];
            ++best_count[fastest];
        }
        const std::size_t usual_best = static_cast<std::size_t>(
            std::max_element(best_count.begin(), best_count.end()) - best_count.begin());
        auto median_of = [](const std::vector<sample>& v, double sample::*field) {
            std::vector<double> x;
            for (const sample& one : v) x.push_back(one.*field);
            return median(x);
        };
        const double read = median_of(best, &sample::wall);
        const double read32 = median_of(got[0], &sample::wall);
        const double buffered = median_of(got[fread_method], &sample::wall);
        const double probe = median_of(got[probe_method], &sample::wall);
        // The ratios are the medians of the rounds' ratios, each taken
        // between passes interleaved with each other.
        std::vector<double> ratios, ratios32, ratios_look;
        for (std::size_t r = 0; r < rounds; ++r) {
            ratios.push_back(got[probe_method][r].wall / best[r].wall);
            ratios32.push_back(got[probe_method][r].wall / got[0][r].wall);
            ratios_look.push_back(got[probe_method][r].wall / got[look_method][r].wall);
        }
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        const double ratio = median(ratios);
        const double ratio32 = median(ratios32);
        const double ratio_look = median(ratios_look);
        const double best_cpu = median_of(best, &sample::cpu);
        const double cpu_ratio = best_cpu > 0 ? median_of(got[probe_method], &sample::cpu) / best_cpu : 0;
        const double straight = opt.straight ? time_of(by_straight, loads[w], 1).wall : 0;
        char range[64], cpu_text[32] = "-", slow_ratio[32] = "-", slow_ms[32] = "-";
        std::snprintf(range, sizeof range, "%.2fx (%.2f-%.2f)", ratio, *lo, *hi);
        if (cpu_ratio > 0) std::snprintf(cpu_text, sizeof cpu_text, "%.2fx", cpu_ratio);
        if (opt.straight) {
            std::snprintf(slow_ms, sizeof slow_ms, "%.0f", straight * 1e3);
            std::snprintf(slow_ratio, sizeof slow_ratio, "%.1fx", straight / read);
        }
        std::printf("%-12s %9.2f %-12s %9.2f %9.2f %11s  %-22s %11.2fx %10.2fx %9s %13s\n",
                    loads[w].name.c_str(), read * 1e3, methods[usual_best].name, read32 * 1e3,
                    probe * 1e3, slow_ms, range, ratio32, ratio_look, cpu_text, slow_ratio);
        std::fflush(stdout);
        if (summary)
            std::fprintf(summary, "%s\t%.3f\t%.3f\t%.3f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\n",
                         loads[w].name.c_str(), read * 1e3, buffered * 1e3, probe * 1e3, ratio,
                         *lo, *hi, cpu_ratio, ratio32, ratio_look);
    }
    if (summary) std::fclose(summary);
    std::printf("\n");
    for (const workload& w : loads) std::printf("  %-12s %s\n", w.name.c_str(), w.what.c_str());

#if defined(EDPROBE_TOOL)
    const auto big = std::find_if(loads.begin(), loads.end(),
                                  [](const workload& w) { return w.name == "no-GRIB"; });
    if (big != loads.end()) {
        const std::string tiny = dir.write("tiny.grb", random_bytes(1000, 2) + grib1(24));
        const long big_kib = tool_peak_kib(big->files.front());
        const long tiny_kib = tool_peak_kib(tiny);
        std::printf("\ntool peak resident memory: 256 MiB file %ld KiB, 1 KB file %ld KiB, "
                    "difference %ld KiB\n",
                    big_kib, tiny_kib, big_kib - tiny_kib);
    }
#endif
    return 0;
}
