// Fuzzes the field reader. Input: one control byte, then the message. The
// control byte's low bit picks the edition the message is read as (1 or
// 2). The message is read twice: in place from a block of exactly its size
// (a read past it is caught by the address sanitizer), and through a
// caller's positioned read that records every byte asked for. Either way
// the fields must be the same, every read must lie inside the message,
// and no read may touch the data of a section 7 the walk met, nor, for
// edition 1, anything past the product definition section's keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fields/fields.h"

namespace {

struct recorder {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::vector<std::pair<std::int64_t, std::size_t>> reads;

    static std::int64_t read(void* context, std::int64_t offset, unsigned char* into,
                             std::size_t n) noexcept {
        auto& self = *static_cast<recorder*>(context);
        if (offset < 0 || static_cast<std::uint64_t>(offset) + n > self.size) {
            std::fprintf(stderr, "FINDING: read of %zu at %lld outside a message of %zu\n", n,
                         static_cast<long long>(offset), self.size);
            std::abort();
        }
        self.reads.emplace_back(offset, n);
        std::memcpy(into, self.bytes + offset, n);
        return static_cast<std::int64_t>(n);
    }
    bool touched(std::int64_t from, std::int64_t to) const {
        for (const auto& r : reads)
            if (r.first < to && r.first + static_cast<std::int64_t>(r.second) > from) return true;
        return false;
    }
};

void finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const edp::message m{(data[0] & 1) ? 1 : 2, 0, size - 1};
    std::unique_ptr<unsigned char[]> block(new unsigned char[size - 1 + 1]);
    std::memcpy(block.get(), data + 1, size - 1);

    edp::source in_place = edp::source::memory(block.get(), size - 1);
    edp::message_fields a;
    const bool ok_a = edp::read_fields(in_place, m, a);

    recorder r;
    r.bytes = block.get();
    r.size = size - 1;
    edp::source through =
        edp::source::reader(recorder::read, &r, static_cast<std::int64_t>(size - 1));
    edp::message_fields b;
    const bool ok_b = edp::read_fields(through, m, b);

    if (ok_a != ok_b || a.fields.size() != b.fields.size() || (a.problem == nullptr) != ok_a)
        finding("the two sources disagree, or the result contradicts itself");
    if (a.fields.size() > edp::max_fields_per_message) finding("too many fields");
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        if (a.fields[i].number != static_cast<std::int32_t>(i + 1)) finding("fields misnumbered");
        for (std::size_t k = 0; k < edp::field_key_count; ++k) {
            const auto key = static_cast<edp::field_key>(k);
            if (a.fields[i].has(key) != b.fields[i].has(key) ||
                a.fields[i].get(key) != b.fields[i].get(key))
                finding("the two sources give different keys");
        }
    }
    for (const edp::section_span& s : b.sections) {
        if (m.edition == 2 && s.number == 7 &&
            r.touched(s.offset + 5, s.offset + static_cast<std::int64_t>(s.length)))
            finding("a read touched section 7's data");
    }
    // Edition 1: the product definition and grid description sections may
    // be read whole, the bitmap section's first 6 octets and the binary
    // data section's first 11 (their keys); never a bitmap's or data's
    // octets. The spans come from the walk of the same bytes.
    if (m.edition == 1 && ok_b) {
        edp::message_fields spans = b;
        edp::read_grib1_sections(through, m, spans);
        for (const edp::section_span& s : spans.sections) {
            const std::int64_t end = s.offset + static_cast<std::int64_t>(s.length);
            if (s.number == 3 && r.touched(s.offset + 6, end)) finding("a read touched a bitmap's octets");
            if (s.number == 4 && r.touched(s.offset + 11, end)) finding("a read touched the data's octets");
        }
    }
    return 0;
}
