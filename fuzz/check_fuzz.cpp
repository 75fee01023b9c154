// Fuzzes the check of a file and of a sidecar index. Input: the file's
// bytes, or an index's text, the octet 0xFE, then the file's bytes. The
// file is checked twice: in place from a block of exactly its size (a read
// past it is caught by the address sanitizer), and through a caller's
// positioned read that does not tell the size and checks each read. Both
// must report the same problems, in order of offset, inside the file, and
// the gaps and messages must add up to the file's size. The index, when
// there is one, is checked through the positioned read: every problem must
// name a line of it or lie in the file. A listing's scan, watching its
// failed candidates (listed_failures), must tell the check's truncated and
// no_end problems, text for text, over both sources (but where a gap holds
// a BUFR message, whose body the check does not look into for "GRIB").
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/sidecar.h"
#include "scan/scan_reads.h"

namespace {

constexpr unsigned char index_end = 0xFE;

struct bounded {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;

    static std::int64_t read(void* context, std::int64_t offset, unsigned char* into,
                             std::size_t n) noexcept {
        const auto& self = *static_cast<bounded*>(context);
        if (offset < 0) {
            std::fprintf(stderr, "FINDING: read at a negative offset\n");
            std::abort();
        }
        if (static_cast<std::uint64_t>(offset) >= self.size) return 0;
        const std::size_t rest = self.size - static_cast<std::size_t>(offset);
        const std::size_t count = n < rest ? n : rest;
        std::memcpy(into, self.bytes + offset, count);
        return static_cast<std::int64_t>(count);
    }
};

void finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

// The failed candidates a listing's scan of `from` tells, as text.
std::vector<std::string> listed(edp::source from) {
    std::vector<std::string> told;
    edp::message_scan scan(std::move(from));
    edp::listed_failures failures({[](void* context, const edp::check_problem& p) noexcept {
                                       static_cast<std::vector<std::string>*>(context)->push_back(
                                           edp::problem_text(p));
                                       return true;
                                   },
                                   &told});
    failures.watch(scan);
    for (edp::message m; scan.next(m);) failures.gap_ends(m.start);
    if (scan.error() != 0) finding("an error from a listing in memory");
    failures.gap_ends(edp::max_position);
    return told;
}

bool same(const edp::check_problem& a, const edp::check_problem& b) {
    return a.kind == b.kind && a.offset == b.offset && a.length == b.length &&
           a.present == b.present && a.message == b.message && a.holds == b.holds &&
           a.benign == b.benign && a.detail == b.detail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, index_end, size));
    const std::uint8_t* file = split != nullptr ? split + 1 : data;
    const std::size_t file_size = size - static_cast<std::size_t>(file - data);
    std::unique_ptr<unsigned char[]> block(new unsigned char[file_size + 1]);
    std::memcpy(block.get(), file, file_size);

    std::vector<edp::check_problem> in_place, through;
    edp::source memory = edp::source::memory(block.get(), file_size);
    const edp::check_summary a = edp::check_file(memory, edp::collect_into(in_place));
    bounded reader{block.get(), file_size};
    edp::source remote = edp::source::reader(&bounded::read, &reader);
    const edp::check_summary b = edp::check_file(remote, edp::collect_into(through));

    if (a.error != 0 || b.error != 0) finding("an error from bytes in memory");
    if (in_place.size() != through.size() || a.messages != b.messages || a.fields != b.fields ||
        a.message_bytes != b.message_bytes || a.problems != b.problems)
        finding("the two sources disagree");
    for (std::size_t i = 0; i < in_place.size(); ++i)
        if (!same(in_place[i], through[i])) finding("the two sources report different problems");
    if (a.size != static_cast<std::int64_t>(file_size) || b.size != a.size)
        finding("the size is not the file's");
    std::uint64_t gaps = 0;
    std::int64_t last = 0;
    for (const edp::check_problem& p : in_place) {
        if (p.offset < last) finding("problems out of order");
        last = p.offset;
        if (p.offset < 0 || p.offset > static_cast<std::int64_t>(file_size))
            finding("a problem outside the file");
        if (p.kind == edp::problem_kind::gap) {
            if (p.length == 0 || p.length > file_size - static_cast<std::size_t>(p.offset))
                finding("a gap outside the file");
            gaps += p.length;
        }
        if (p.kind == edp::problem_kind::truncated &&
            p.present != static_cast<std::int64_t>(file_size) - p.offset)
            finding("a truncated message's octets present are wrong");
    }
    if (gaps + a.message_bytes != file_size) finding("gaps and messages do not add up to the file");

    std::vector<std::string> failed;
    bool bufr = false;
    for (const edp::check_problem& p : in_place) {
        if (p.kind == edp::problem_kind::truncated || p.kind == edp::problem_kind::no_end)
            failed.push_back(edp::problem_text(p));
        if ((p.holds & edp::holds_bufr) != 0) bufr = true;
    }
    bounded listing{block.get(), file_size};
    if (!bufr && (listed(edp::source::memory(block.get(), file_size)) != failed ||
                  listed(edp::source::reader(&bounded::read, &listing)) != failed))
        finding("a listing's failed candidates are not the check's");

    if (split != nullptr) {
        std::vector<edp::check_problem> index;
        bounded again{block.get(), file_size};
        edp::source reads = edp::source::reader(&bounded::read, &again);
        const auto text = reinterpret_cast<const char*>(data);
        const edp::index_summary s = edp::check_index(text, static_cast<std::size_t>(split - data),
                                                      reads, edp::collect_into(index));
        if (s.error != 0) finding("an error from an index in memory");
        for (const edp::check_problem& p : index) {
            if (p.kind == edp::problem_kind::index_missing
                    ? p.offset < 0 || p.length > file_size - static_cast<std::size_t>(p.offset)
                    : p.line < 1 || p.line > static_cast<std::int64_t>(split - data) + 1)
                finding("an index problem names no line or lies outside the file");
        }
    }
    return 0;
}
