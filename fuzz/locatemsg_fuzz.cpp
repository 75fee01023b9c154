// Fuzzes the message locator against the reference model of the scan. The
// input (see input.h) becomes a stream in memory; the locator reads it
// through the same stdio calls it uses on files, and any difference from the
// reference in edition, start or length, or in what the outputs must hold
// when nothing is found, is a finding.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "candidates.h"
#include "input.h"
#include "locatemsg.h"
#include "reference.h"

namespace {

[[noreturn]] void finding(const char* what, const edp::message& want, std::int32_t edition,
                          std::int64_t start, std::uint64_t length, std::size_t size) {
    std::fprintf(stderr,
                 "FINDING: %s\n  stream of %zu bytes\n"
                 "  reference: edition %" PRId32 " start %" PRId64 " length %" PRIu64 "\n"
                 "  locator:   edition %" PRId32 " start %" PRId64 " length %" PRIu64 "\n",
                 what, size, want.edition, want.start, want.length, edition, start, length);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t at = edp::fuzz::placement(data[0]);
    std::vector<unsigned char> stream(at, 0);
    stream.insert(stream.end(), data + 1, data + size);

    const edp::message want = edp::test::reference_scan(stream);

    // fmemopen cannot open an empty buffer everywhere; an empty stream holds
    // nothing, and the unit tests probe empty files.
    if (stream.empty()) return 0;
    std::FILE* f = fmemopen(stream.data(), stream.size(), "rb");
    if (!f) std::abort();
    constexpr std::int64_t untouched = -12345;
    std::int64_t start = untouched;
    std::uint64_t length = 0xDEADBEEF;
    std::int32_t edition = -1;
    // Every form of the candidate search takes its turn, chosen by the
    // input's size, so that the vector and plain forms are all held to the
    // reference.
    static const std::vector<const edp::candidate_kernels*> forms = edp::available_kernels();
    edp::locatemsg_with(*forms[size % forms.size()], f, &start, &length, &edition);
    std::fclose(f);

    if (edition != want.edition) finding("editions differ", want, edition, start, length, stream.size());
    if (edition == 0) {
        if (length != 0 || start != untouched)
            finding("no message, yet start or length written", want, edition, start, length,
                    stream.size());
    } else if (start != want.start || length != want.length) {
        finding("start or length differ", want, edition, start, length, stream.size());
    }
    return 0;
}
