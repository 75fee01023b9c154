// The table of the candidate search's forms, and the choice among them: the
// portable form, and on x86 the vector forms the processor runs.
#include "scan/search_forms.h"

#include <iterator>

#include "scan/candidates_portable.h"
#include "scan/x86/candidates_x86.h"

namespace edp {

namespace {

// The processor features a form may need, as bits.
enum : unsigned { needs_sse2 = 1, needs_avx2 = 2, needs_avx512bw = 4 };

struct form_row {
    const search_form* form;
    unsigned needs;
};

// The forms of the search, slowest first, each with the features it needs.
constexpr form_row table[] = {
    {&portable_search, 0},
#if EDPROBE_X86_SEARCH
    {&sse2_search, needs_sse2},
    {&avx2_search, needs_avx2},
    // The 32-bit build's AVX-512BW form runs AVX2 code too (x86/candidates_x86.cpp).
    {&avx512bw_search, needs_avx512bw | needs_avx2},
#endif
};
static_assert(std::size(table) == form_count, "form_count counts the table's rows");

// The features this processor has and the system enables. GCC's answer for
// AVX2 and AVX-512 is yes only where the system saves those registers
// (XCR0), so a system that leaves them off gets a form it runs. Asked on
// every call rather than kept in a static: the answer is a few loads of
// what the processor reported at load time, and a library that keeps no
// state needs no guard for it.
unsigned processor_features() noexcept {
    unsigned has = 0;
#if EDPROBE_X86_SEARCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) has |= needs_sse2;
    if (__builtin_cpu_supports("avx2")) has |= needs_avx2;
    if (__builtin_cpu_supports("avx512bw")) has |= needs_avx512bw;
#endif
    return has;
}

}  // namespace

std::size_t forms_that_run(const search_form* (&forms)[form_count]) noexcept {
    const unsigned has = processor_features();
    std::size_t n = 0;
    for (const form_row& row : table)
        if ((row.needs & has) == row.needs) forms[n++] = row.form;
    return n;
}

const search_form& chosen_search_form() noexcept {
    const search_form* forms[form_count];
    return *forms[forms_that_run(forms) - 1];
}

}  // namespace edp
