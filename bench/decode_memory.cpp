// What the decoder of values takes beside the output array: the peak of
// the heap in use during one decode_values call, less what was in use
// before it, for each packing at three sizes of field. The caller's output
// array is allocated before, so the figure is the decoder's scratch alone
// (its own and its codecs' libraries'), which should not grow with the
// field but for the codecs that decode a whole image or stream at once.
// Every allocation of the process is counted, the libraries' too, through
// malloc and its kin defined here over glibc's own (__libc_malloc...).
// No figure is asserted: they are in docs/decode.md.
//   edprobe_decode_memory
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode_fields.h"
#include "decode_sections.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<std::size_t> in_use{0}, peak{0};

void* taken(void* p) {
    if (p == nullptr) return p;
    const std::size_t now = in_use += malloc_usable_size(p);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void given_back(void* p) {
    if (p != nullptr) in_use -= malloc_usable_size(p);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept { return taken(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) noexcept { return taken(__libc_calloc(count, size)); }
void* realloc(void* p, std::size_t size) noexcept {
    given_back(p);
    void* q = __libc_realloc(p, size);
    if (q == nullptr && p != nullptr && size != 0) taken(p);  // p stands
    return taken(q);
}
void free(void* p) noexcept {
    given_back(p);
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept { return taken(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

using edp::test::bytes;

// The peak beyond what was in use, over one call of `f`.
template <typename F>
std::size_t scratch_of(F&& f) {
    const std::size_t before = in_use.load();
    peak = before;
    f();
    return peak.load() - before;
}

double mib(std::size_t octets) { return static_cast<double>(octets) / (1024.0 * 1024.0); }

}  // namespace

int main() {
    struct field {
        const char* name;
        const char* packing;  // nullptr: spatial differencing of order 2
        long bits;
    };
    const field fields[] = {
        {"simple 16", "grid_simple", 16},  {"simple 12", "grid_simple", 12},
        {"complex 16", "grid_complex", 16}, {"spatial-2 16", nullptr, 16},
        {"ieee 32", "grid_ieee", 32},      {"ccsds 16", "grid_ccsds", 16},
        {"png 12", "grid_png", 12},        {"jpeg 16", "grid_jpeg", 16},
    };
    const char* samples[] = {"reduced_gg_pl_320_grib2", "reduced_gg_pl_640_grib2", "reduced_gg_pl_1280_grib2"};
    std::printf("%-13s %10s %10s %13s %13s %12s\n", "field", "points", "output MiB", "scratch MiB",
                "float, MiB", "scratch/out");
    int status = 0;
    for (const field& f : fields) {
        for (const char* sample : samples) {
            const bytes message = edp::bench::field_message(f.packing, f.bits, sample);
            const edp::test::message_fields m = edp::test::walk_message(message.data(), message.size());
            const edp::decode::result counted =
                m.grib2.size() == 1 ? edp::decode::value_count(m.grib2[0]) : edp::decode::result();
            if (message.empty() || m.grib2.size() != 1 || !counted.ok()) {
                std::printf("%-13s %10s (the reference decoder does not write it from %s)\n", f.name, "", sample);
                continue;
            }
            const std::size_t n = counted.count;
            std::vector<double> out(n);
            std::vector<float> out_float(n);
            bool ok = true;
            const std::size_t scratch = scratch_of([&] {
                ok = edp::decode::decode_values(m.grib2[0], out.data(), n).ok() && ok;
            });
            const std::size_t scratch_float = scratch_of([&] {
                ok = edp::decode::decode_values(m.grib2[0], out_float.data(), n).ok() && ok;
            });
            if (!ok) {
                std::printf("%-13s %10zu (not decoded)\n", f.name, n);
                status = 1;
                continue;
            }
            const std::size_t output = n * sizeof(double);
            std::printf("%-13s %10zu %10.1f %13.3f %13.3f %11.2fx\n", f.name, n, mib(output), mib(scratch),
                        mib(scratch_float), static_cast<double>(scratch) / static_cast<double>(output));
            std::fflush(stdout);
        }
    }
    return status;
}
