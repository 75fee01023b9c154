// Every form of the candidate search this processor runs, for the tests, the
// benchmarks and the fuzzers. Kept apart from the scan itself: it is the only
// part of the core that allocates through the C++ runtime, and the library
// never links it.
#include "candidates.h"
#include "candidates_x86.h"

namespace edp {

std::vector<const candidate_kernels*> available_kernels() {
    std::vector<const candidate_kernels*> all = {&portable_kernels};
#if EDPROBE_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) all.push_back(&sse2_kernels);
    // Slowest first, so that the last is the one chosen_kernels takes.
    if (__builtin_cpu_supports("avx2")) all.push_back(&avx2_kernels);
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2"))
        all.push_back(&avx512bw_kernels);
#endif
    return all;
}

}  // namespace edp
