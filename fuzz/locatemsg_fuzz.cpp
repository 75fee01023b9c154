// Fuzzes the message locator and the listing of every message against the
// reference model of the scan. The input (see input.h) becomes a stream in
// memory; the locator reads it through the same stdio calls it uses on
// files, and any difference from the reference in edition, start or length,
// in what the outputs must hold when nothing is found, or in the list of
// messages, is a finding.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "candidates.h"
#include "input.h"
#include "locatemsg.h"
#include "messages.h"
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

[[noreturn]] void listing_finding(const std::vector<edp::message>& want,
                                  const std::vector<edp::message>& got, int error, std::size_t size) {
    std::fprintf(stderr, "FINDING: listings differ\n  stream of %zu bytes, scan error %d\n", size, error);
    for (const auto* list : {&want, &got}) {
        std::fprintf(stderr, "  %s:", list == &want ? "reference" : "listing  ");
        for (const edp::message& m : *list)
            std::fprintf(stderr, " [%" PRId32 " %" PRId64 " %" PRIu64 "]", m.edition, m.start, m.length);
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

bool same(const edp::message& a, const edp::message& b) {
    return a.edition == b.edition && a.start == b.start && a.length == b.length;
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

    // Every message, unbuffered as the tool reads files, with the next form.
    const std::vector<edp::message> want_all = edp::test::reference_list(stream);
    f = fmemopen(stream.data(), stream.size(), "rb");
    if (!f) std::abort();
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::vector<edp::message> all;
    int error;
    {
        edp::message_scan scan(f, *forms[(size + 1) % forms.size()]);
        for (edp::message m; scan.next(m);) all.push_back(m);
        error = scan.error();
    }
    std::fclose(f);
    bool equal = error == 0 && all.size() == want_all.size();
    for (std::size_t i = 0; equal && i < all.size(); ++i) equal = same(all[i], want_all[i]);
    if (!equal) listing_finding(want_all, all, error, stream.size());
    return 0;
}
