// Every form of the candidate search this processor runs, for the tests, the
// benchmarks and the fuzzers. Kept apart from the scan itself: it is the only
// part of the core that allocates through the C++ runtime, and the library
// never links it.
#include "candidates.h"
#include "candidates_x86.h"

namespace edp {

std::vector<const candidate_kernels*> available_kernels() {
    const candidate_kernels* forms[form_count];
    return {forms, forms + forms_that_run(forms)};
}

}  // namespace edp
