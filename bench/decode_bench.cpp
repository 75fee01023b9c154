// The decoder of values against the reference decoder's C API, on the same
// messages, in one process, and against the floor of memory: writing an
// array of the field's size. Every figure is nanoseconds per value, the
// median of the rounds:
//   floor warm     filling a reused array (std::fill)
//   floor fresh    new pages from the kernel, filled, given back
//   ours warm      decoding into a reused array, as the C API is used
//   ours fresh     decoding into a new array each time, as values() returns
//   reference      the C API: a handle on the message, its values into a
//                  reused array, the handle deleted
// Fields: 2,140,702 points (the decoder's reduced Gaussian sample of 640
// rows) of smooth data with noise, written by the reference decoder in
// simple packing at 8, 12, 16 and 24 bits and in its complex packings,
// and by the tests' encoder in complex packing with spatial differencing
// of order 2 (what NCEP writes); CCSDS and JPEG 2000 at 16 bits (the
// reference decoder's PNG writer refuses a field this wide). No figure is
// asserted: the targets are in
// docs/decode.md.
// Then a file of such fields (64 copies, 16 of JPEG 2000), decoded on 1 to
// 8 threads, each field taken by the next free thread into an array of its
// own: the wall time against one thread's, warm and fresh, beside the
// floor's (each thread filling its array, a field at a time).
//   edprobe_decode_bench [--rounds N] [--only NAME] [--threads-only | --no-threads]
#include <eccodes.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decode/decode.h"
#include "decode_fields.h"
#include "decode_sections.h"

namespace {

using edp::bench::field_message;
using edp::test::bytes;
using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double per_value(int rounds, std::size_t n, F&& f) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = clock_type::now();
        f();
        const auto t1 = clock_type::now();
        times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n));
    }
    return median(times);
}

// An array of new pages from the kernel, as a fresh NumPy array of this
// size gets them: the allocator would otherwise hand back the pages of the
// last round, already mapped.
class fresh_array {
public:
    explicit fresh_array(std::size_t n) : bytes_(n * sizeof(double)) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("mmap");
            std::exit(1);
        }
        data_ = static_cast<double*>(p);
    }
    ~fresh_array() { munmap(data_, bytes_); }
    fresh_array(const fresh_array&) = delete;
    fresh_array& operator=(const fresh_array&) = delete;
    double* get() const { return data_; }
    double& operator[](std::size_t i) const { return data_[i]; }

private:
    std::size_t bytes_;
    double* data_;
};

// Keeps a result alive so the compiler cannot drop the work.
volatile double sink;

struct row {
    std::string name;
    double floor_warm, floor_fresh, ours_warm, ours_fresh, reference;
};

bool measure(const std::string& name, const bytes& message, int rounds, row* out) {
    const edp::test::message_fields m = edp::test::walk_message(message.data(), message.size());
    if (m.grib2.size() != 1) {
        std::fprintf(stderr, "%s: no message\n", name.c_str());
        return false;
    }
    const edp::decode::result counted = edp::decode::value_count(m.grib2[0]);
    if (!counted.ok()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), counted.text);
        return false;
    }
    const std::size_t n = counted.count;
    std::vector<double> reused(n), theirs(n);

    // The two decoders agree before either is timed.
    auto ours_into = [&](double* into) {
        const edp::test::message_fields w = edp::test::walk_message(message.data(), message.size());
        return edp::decode::decode_values(w.grib2[0], into, n);
    };
    auto reference_into = [&](double* into) {
        codes_handle* h = codes_handle_new_from_message(nullptr, message.data(), message.size());
        std::size_t got = n;
        const int e = h == nullptr ? -1 : codes_get_double_array(h, "values", into, &got);
        if (h != nullptr) codes_handle_delete(h);
        return e == 0 && got == n;
    };
    const edp::decode::result r = ours_into(reused.data());
    if (!r.ok() || !reference_into(theirs.data())) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), r.ok() ? "the reference decoder failed" : r.text);
        return false;
    }
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) differ += reused[i] != theirs[i];
    if (differ != 0) std::fprintf(stderr, "%s: %zu values differ from the reference's\n", name.c_str(), differ);

    out->name = name;
    out->floor_warm = per_value(rounds, n, [&] {
        std::fill(reused.begin(), reused.end(), 1.5);
        sink = reused[n / 2];
    });
    out->floor_fresh = per_value(rounds, n, [&] {
        fresh_array fresh(n);
        std::fill(fresh.get(), fresh.get() + n, 1.5);
        sink = fresh[n / 2];
    });
    out->ours_warm = per_value(rounds, n, [&] {
        ours_into(reused.data());
        sink = reused[n / 2];
    });
    out->ours_fresh = per_value(rounds, n, [&] {
        fresh_array fresh(n);
        ours_into(fresh.get());
        sink = fresh[n / 2];
    });
    out->reference = per_value(rounds, n, [&] {
        reference_into(theirs.data());
        sink = theirs[n / 2];
    });
    return true;
}

// How a file's fields are taken on each thread: decoded into an array of
// the thread's own, reused; decoded into new pages each time; or, the
// floor, the thread's array filled as a decode would write it.
enum class into { warm, fresh, floor };

// A file of copies of one message (each its own bytes, so that the threads
// read memory rather than one cached copy), its fields taken on `threads`
// threads, each the next field as it is free: the wall time of the whole
// file, in seconds.
double file_seconds(const std::vector<bytes>& file, std::size_t n, unsigned threads, into form) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::vector<double> own(form == into::fresh ? 0 : n);
        for (std::size_t i; (i = next.fetch_add(1)) < file.size();) {
            const bytes& m = file[i];
            if (form == into::floor) {
                std::fill(own.begin(), own.end(), 1.5);
                sink = own[n / 2];
                continue;
            }
            const edp::test::message_fields w = edp::test::walk_message(m.data(), m.size());
            if (form == into::fresh) {
                fresh_array pages(n);
                if (!edp::decode::decode_values(w.grib2[0], pages.get(), n).ok()) failed = true;
                sink = pages[n / 2];
            } else {
                if (!edp::decode::decode_values(w.grib2[0], own.data(), n).ok()) failed = true;
                sink = own[n / 2];
            }
        }
    };
    const auto t0 = clock_type::now();
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    const auto t1 = clock_type::now();
    if (failed) {
        std::fprintf(stderr, "a field failed to decode\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

// The scaling of a file's fields on 1 to 8 threads against one thread:
// the floor's, warm, and fresh (where `with_fresh`), the median of the
// rounds for each count.
void thread_scaling(const std::string& name, const bytes& message, std::size_t copies, int rounds,
                    bool with_fresh) {
    const edp::test::message_fields m = edp::test::walk_message(message.data(), message.size());
    const edp::decode::result counted = m.grib2.size() == 1 ? edp::decode::value_count(m.grib2[0])
                                                            : edp::decode::result();
    if (m.grib2.size() != 1 || !counted.ok()) {
        std::printf("%-14s (not measured)\n", name.c_str());
        return;
    }
    const std::vector<bytes> file(copies, message);
    const into forms[] = {into::floor, into::warm, into::fresh};
    double one[3] = {0, 0, 0};
    for (unsigned threads : {1u, 2u, 3u, 4u, 6u, 8u}) {
        std::printf("%-14s %7u", name.c_str(), threads);
        for (int k = 0; k < (with_fresh ? 3 : 2); ++k) {
            std::vector<double> times;
            for (int r = 0; r < rounds; ++r) times.push_back(file_seconds(file, counted.count, threads, forms[k]));
            const double seconds = median(times);
            if (threads == 1) one[k] = seconds;
            std::printf(" %9.3f %7.2fx", seconds, one[k] / seconds);
            if (k > 0) std::printf(" %5.2f", one[k] / seconds / threads);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    std::string only;
    bool per_value_table = true, threads_table = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else if (std::strcmp(argv[i], "--threads-only") == 0) per_value_table = false;
        else if (std::strcmp(argv[i], "--no-threads") == 0) threads_table = false;
        else {
            std::fprintf(stderr,
                         "usage: edprobe_decode_bench [--rounds N] [--only NAME] [--threads-only | --no-threads]\n");
            return 2;
        }
    }
    struct field {
        std::string name;
        const char* packing;
        long bits;
    };
    const std::vector<field> fields = {
        {"simple 8", "grid_simple", 8},       {"simple 12", "grid_simple", 12},
        {"simple 16", "grid_simple", 16},     {"simple 24", "grid_simple", 24},
        {"simple 13", "grid_simple", 13},     {"complex 16", "grid_complex", 16},
        {"spatial-2 12", nullptr, 12},        {"spatial-2 16", nullptr, 16},
        {"ccsds 16", "grid_ccsds", 16},       {"jpeg 16", "grid_jpeg", 16},
    };
    int status = 0;
    if (per_value_table)
        std::printf("%-14s %11s %11s %11s %11s %11s %9s %9s\n", "field (ns/value)", "floor warm", "floor fresh",
                    "ours warm", "ours fresh", "reference", "ref/ours", "fresh/floor");
    for (const field& f : fields) {
        if (!per_value_table) break;
        if (!only.empty() && f.name.find(only) == std::string::npos) continue;
        const bytes message = field_message(f.packing, f.bits);
        row r;
        if (message.empty() || !measure(f.name, message, rounds, &r)) {
            std::printf("%-14s (not measured)\n", f.name.c_str());
            status = 1;
            continue;
        }
        std::printf("%-14s %11.2f %11.2f %11.2f %11.2f %11.2f %8.1fx %8.2fx\n", r.name.c_str(), r.floor_warm,
                    r.floor_fresh, r.ours_warm, r.ours_fresh, r.reference, r.reference / r.ours_warm,
                    r.ours_fresh / r.floor_fresh);
        std::fflush(stdout);
    }
    if (!threads_table) return status;

    // The same fields, a file of them decoded on several threads. The
    // codecs' fields, slower by far, come fewer to a file, and warm alone.
    std::printf("\na file's fields on N threads, against one thread (%u cores on this machine)\n",
                std::thread::hardware_concurrency());
    std::printf("%-14s %7s %9s %8s %9s %8s %5s %9s %8s %5s\n", "field", "threads", "floor s", "speedup",
                "warm s", "speedup", "/N", "fresh s", "speedup", "/N");
    const int scaling_rounds = std::min(rounds, 5);
    for (const field& f : fields) {
        if (!only.empty() && f.name.find(only) == std::string::npos) continue;
        const bool codec = f.packing != nullptr && (std::strcmp(f.packing, "grid_ccsds") == 0 ||
                                                    std::strcmp(f.packing, "grid_jpeg") == 0);
        if (f.name != "simple 16" && f.name != "spatial-2 16" && !codec) continue;
        const bool jpeg = codec && std::strcmp(f.packing, "grid_jpeg") == 0;
        thread_scaling(f.name, field_message(f.packing, f.bits), jpeg ? 16 : 64,
                       jpeg ? std::min(scaling_rounds, 2) : scaling_rounds, !codec);
    }
    return status;
}
