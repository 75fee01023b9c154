// The forms of the candidate search this processor runs, and the one a scan
// takes by default.
#ifndef EDPROBE_SCAN_SEARCH_FORMS_H
#define EDPROBE_SCAN_SEARCH_FORMS_H

#include <cstddef>
#include <vector>

#include "scan/candidates.h"
#include "scan/x86/candidates_x86.h"

namespace edp {

// The number of forms in the table: the portable one, and on x86 the three
// vector forms.
constexpr std::size_t form_count = EDPROBE_X86_SEARCH ? 4 : 1;

// The forms of the table that this processor runs, in the table's order
// (slowest first, the portable one always among them), into forms[0 .. n);
// returns n.
std::size_t forms_that_run(const search_form* (&forms)[form_count]) noexcept;

// The fastest form this processor runs: the last of available_search_forms().
const search_form& chosen_search_form() noexcept;

// Every form this processor runs, slowest first, so the portable one first:
// for the tests, the benchmarks and the fuzzers. Inline, so that only they
// instantiate it: it is the one part of the core that allocates through the
// C++ runtime, and the library never uses it.
inline std::vector<const search_form*> available_search_forms() {
    const search_form* forms[form_count];
    return {forms, forms + forms_that_run(forms)};
}

}  // namespace edp

#endif
