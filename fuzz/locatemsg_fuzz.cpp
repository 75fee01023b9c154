// Fuzzes the message locator and the listing of every message against the
// reference model of the scan. The input (see input.h) becomes a stream in
// memory, which the locator reads through the same stdio calls it uses on
// files; the listing reads it as a stream, as an OS file (which alone the
// scan reads ahead of its judgements), as a buffer in memory, through a
// caller's positioned read, and as bytes that arrive in pieces, the stream
// ended or held open after some of it. Any difference from the reference
// in edition, start or length, in what the outputs must hold when nothing
// is found, or in a list of messages, is a finding.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "input.h"
#include "reference.h"
#include "scan/locatemsg.h"
#include "scan/message_scan.h"
#include "scan/search_forms.h"
#include "sources.h"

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
    edp::locatemsg(f, &start, &length, &edition);
    std::fclose(f);

    if (edition != want.edition) finding("editions differ", want, edition, start, length, stream.size());
    if (edition == 0) {
        if (length != 0 || start != untouched)
            finding("no message, yet start or length written", want, edition, start, length,
                    stream.size());
    } else if (start != want.start || length != want.length) {
        finding("start or length differ", want, edition, start, length, stream.size());
    }

    // Every message, through each source, each with a form of the candidate
    // search chosen by the input's size, so that the vector and plain forms
    // are all held to the reference.
    static const std::vector<const edp::search_form*> forms = edp::available_search_forms();
    const std::vector<edp::message> want_all = edp::test::reference_list(stream);
    // The chunks are of the default sizes, or of others, chosen alike.
    constexpr std::size_t chunkings = std::size(edp::test::other_chunkings) + 1;
    auto check = [&](edp::source from, std::size_t turn) {
        const std::size_t c = (size / forms.size() + turn) % chunkings;
        const edp::chunking pieces = c == 0 ? edp::chunking{} : edp::test::other_chunkings[c - 1];
        const edp::test::listing_result got =
            edp::test::list_all(std::move(from), forms[(size + turn) % forms.size()], pieces);
        bool equal = got.error == 0 && got.messages.size() == want_all.size();
        for (std::size_t i = 0; equal && i < got.messages.size(); ++i)
            equal = same(got.messages[i], want_all[i]);
        if (!equal) listing_finding(want_all, got.messages, got.error, stream.size());
    };
    // Unbuffered, as the tool reads files.
    f = fmemopen(stream.data(), stream.size(), "rb");
    if (!f) std::abort();
    std::setvbuf(f, nullptr, _IONBF, 0);
    check(edp::source::stream(f), 0);
    std::fclose(f);
    // One file in memory, written anew for each input.
    static const int fd = memfd_create("edprobe-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, stream.data(), stream.size(), 0) != static_cast<ssize_t>(stream.size()))
        std::abort();
    check(edp::source::file(static_cast<edp::os_file>(fd)), 3);
    check(edp::source::memory(stream.data(), stream.size()), 1);
    edp::test::counting_reader reader{&stream};
    check(reader.as_source((size & 1) != 0), 2);

    // As a stream that arrives in pieces of 1 byte to 8 KiB, sizes the
    // input draws: ended, and held open after some of it, where the
    // listing holds what those bytes tell and then waits (EAGAIN).
    edp::test::arriving_reader arriving(stream);
    arriving.cuts = edp::test::random_cuts(stream.size(), std::size_t{1} << (data[size / 2] % 14),
                                           static_cast<std::uint32_t>(size));
    check(arriving.as_source(), 4);
    arriving.arrived = (std::size_t{data[size - 1]} * 131 + size) % (stream.size() + 1);
    arriving.held_open = true;
    const std::vector<edp::message> told =
        edp::test::reference_arrived_list(stream.data(), arriving.arrived);
    const std::size_t c = (size / forms.size() + 5) % chunkings;
    const edp::test::listing_result held = edp::test::list_all(
        arriving.as_source(), forms[(size + 5) % forms.size()],
        c == 0 ? edp::chunking{} : edp::test::other_chunkings[c - 1]);
    bool equal = held.error == EAGAIN && held.messages.size() == told.size();
    for (std::size_t i = 0; equal && i < told.size(); ++i) equal = same(held.messages[i], told[i]);
    if (!equal) listing_finding(told, held.messages, held.error, arriving.arrived);
    return 0;
}
