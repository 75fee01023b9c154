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
//   edprobe_decode_bench [--rounds N] [--only NAME]
#include <eccodes.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "complex_encoder.h"
#include "decode/decode.h"
#include "decode_sections.h"

namespace {

using edp::test::bytes;
using clock_type = std::chrono::steady_clock;

bytes message_of(codes_handle* h) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (codes_get_message(h, &data, &size) != 0) return {};
    const auto* p = static_cast<const unsigned char*>(data);
    return bytes(p, p + size);
}

const char* sample = "reduced_gg_pl_640_grib2";

// The sample's field, of smooth data with noise, packed as `packing` with
// `bits` bits per value.
bytes written(const char* packing, long bits) {
    codes_handle* h = codes_handle_new_from_samples(nullptr, sample);
    if (h == nullptr) return {};
    long n = 0;
    codes_get_long(h, "numberOfValues", &n);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 280 + 20 * std::sin(static_cast<double>(i) * 1e-3) + u(gen);
    bool ok = codes_set_long(h, "bitsPerValue", bits) == 0 &&
              codes_set_double_array(h, "values", v.data(), v.size()) == 0;
    std::size_t len = std::strlen(packing);
    if (ok && std::strcmp(packing, "grid_simple") != 0) ok = codes_set_string(h, "packingType", packing, &len) == 0;
    bytes out = ok ? message_of(h) : bytes{};
    codes_handle_delete(h);
    return out;
}

// The same field in complex packing with spatial differencing of order 2,
// from the tests' encoder, in the frame of the reference decoder's 5.3.
bytes spatial_order2(long bits) {
    const bytes frame = written("grid_complex_spatial_differencing", bits);
    const edp::test::message_fields m = edp::test::walk_message(frame.data(), frame.size());
    if (m.grib2.size() != 1) return {};
    const auto n = static_cast<std::size_t>(edp::test::be_at(m.grib2[0].section5.data + 5, 4));
    std::mt19937 gen(2);
    std::vector<std::int64_t> y(n);
    const double top = std::ldexp(1.0, static_cast<int>(bits)) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = (0.5 + 0.45 * std::sin(static_cast<double>(i) * 1e-3)) * top + static_cast<double>(gen() % 64);
        y[i] = static_cast<std::int64_t>(std::min(x, top));
    }
    // Groups of 8 to 39 values, as NCEP's encoder makes them.
    const auto f = edp::test::encode_spatial(y, 250.0f, -static_cast<int>(bits) + 6, 0, 2, 8, 3);
    return edp::test::splice_field(frame, f);
}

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

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: edprobe_decode_bench [--rounds N] [--only NAME]\n");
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
    std::printf("%-14s %11s %11s %11s %11s %11s %9s %9s\n", "field (ns/value)", "floor warm", "floor fresh",
                "ours warm", "ours fresh", "reference", "ref/ours", "fresh/floor");
    int status = 0;
    for (const field& f : fields) {
        if (!only.empty() && f.name.find(only) == std::string::npos) continue;
        const bytes message = f.packing == nullptr ? spatial_order2(f.bits) : written(f.packing, f.bits);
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
    return status;
}
