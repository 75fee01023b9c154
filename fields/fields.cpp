/*
 * Walks the chain of sections of one message and gathers the keys of its fields. read_fields
 * clears the result, checks that the message's extent can be expressed as a file offset and hands
 * it to the walk of its edition. The edition 2 walk goes from header to header, updating one
 * current field that is completed at each section 7. read_grib1_sections carries a finished
 * edition 1 walk on over the later sections, and sections_detail words a stop more fully; both
 * need the result read_fields gave for the same message.
 */
#include "fields/fields.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "fields/grib2_templates.h"
#include "fields/section_keys.h"
#include "scan/grib.h"
#include "fields/walk.h"

namespace edp {

namespace field_walk {

// Each turn of the loop starts with the next section's header in buffer_, so every path that goes
// round again must leave those 5 octets there. The only successful exit is a section 7 that ends
// exactly where the end section begins.
bool walk::grib2() {
    const std::int64_t trailer_at = end_ - static_cast<std::int64_t>(trailer_size);
    current_.number = 1;
    // Section 0, section 1 and the header after it, in one read. Octets
    // past a shorter section 1 are never section 7's data: sections 1 and
    // 3 to 6 take at least 5 octets each, so that data starts at octet 47
    // at the earliest.
    if (trailer_at - start_ < static_cast<std::int64_t>(grib2_indicator_size + section_header_size))
        return stop(start_, "message too short for section 1");
    // The first read is cut at the end section when the message is shorter than grib2_head_size;
    // the check above ensures it still covers section 0 and one header.
    const std::int64_t before_end = trailer_at - start_;
    const std::size_t first = before_end < static_cast<std::int64_t>(grib2_head_size)
                                 ? static_cast<std::size_t>(before_end)
                                 : grib2_head_size;
    if (!fetch(start_, 0, first)) return false;
    note_section(0, start_, grib2_indicator_size);
    octets(buffer_, grib2_indicator_size).unsigned_key(current_, k::discipline, 7, 1);
    // held_ counts the valid octets in buffer_ from the start of the current section. After the
    // move, that start is section 1, whose octets may already be here and need no second read.
    held_ = first - grib2_indicator_size;
    std::memmove(buffer_, buffer_ + grib2_indicator_size, held_);

    std::int64_t at = start_ + static_cast<std::int64_t>(grib2_indicator_size);
    unsigned previous = 0;
    for (;;) {
        // buffer_ holds the header of the section at `at`.
        std::uint64_t length = 0, number = 0;
        octets head(buffer_, section_header_size);
        head.raw(1, 4, length);
        head.raw(5, 1, number);
        // A length below 5 would put the next position inside this header, and a length of 0 would
        // keep the loop on the same section for good.
        if (length < section_header_size) return stop(at, "section shorter than its header");
        if (!may_follow(previous, static_cast<unsigned>(number)))
            return stop(
                at, number == 0 || number > 7 ? "not a section number" : "section out of order");
        // At least 5 octets are known to lie between `at` and the end section, so the difference
        // is positive and the cast keeps its value. Passing this check also makes the signed
        // addition for `next` safe.
        if (length > static_cast<std::uint64_t>(trailer_at - at))
            return stop(at, "section runs past the end of the message");
        if (!note_section(static_cast<unsigned>(number), at, length)) return false;
        const std::int64_t next = at + static_cast<std::int64_t>(length);
        // With 1 to 4 octets left no header fits, so the walk stops here rather than read into the
        // end section. With none left this was the last section, which only section 7 may be.
        const bool last = next == trailer_at;
        if (!last && trailer_at - next < static_cast<std::int64_t>(section_header_size))
            return stop(next, "too few octets before the end section for a section");

        if (number >= 3) current_.sections[number - 3] = {at, length};
        if (number == 7) {
            // Only the header: the data are never read.
            if (!finish_field()) return stop(at, "too many fields");
            if (last) return true;
            if (!fetch(next, 0, section_header_size)) return false;
        } else if (number >= 3 && number <= 5 && length <= template_section_limit) {
            // The whole section, for its template's keys, with the header
            // of the next.
            const std::size_t size = static_cast<std::size_t>(length);
            // One read brings the section and the following header, which is copied to buffer_
            // below; the last section has no header after it to ask for.
            if (!fetch_section(at, size + (last ? 0 : section_header_size))) return false;
            const octets s(section_.data(), size);
            std::shared_ptr<const key_set> keys = template_keys(static_cast<unsigned>(number), size);
            switch (number) {
                case 3: section3_keys(current_, s); current_.grid = std::move(keys); break;
                case 4:
                    section4_keys(current_, s);
                    // The layout is used before `keys` is moved into the field, since the move
                    // leaves the pointer empty.
                    if (keys != nullptr) fixed_keys_from_layout(current_, *keys);
                    current_.product = std::move(keys);
                    current_.product_offset = at;
                    break;
                default: section5_keys(current_, s); current_.data = std::move(keys); break;
            }
            held_ = section_header_size;
            if (last) return stop(next, "message ends before section 7");
            std::memcpy(buffer_, section_.data() + size, section_header_size);
        } else {
            std::size_t keys_end = section_header_size;
            if (number == 1) keys_end = section1_keys_end;
            if (number == 3) keys_end = section3_keys_end;
            if (number == 4) keys_end = section4_keys_end;
            if (number == 5) keys_end = section5_keys_end;
            if (number == 6) keys_end = section6_keys_end;
            // A short section is wanted whole, a long one only as far as its fixed keys reach.
            // `have` never exceeds the section's stated length, so no key is taken from the octets
            // of the next one.
            const std::size_t wanted =
                length <= whole_section_limit ? static_cast<std::size_t>(length) : keys_end;
            const std::size_t have = wanted < length ? wanted : static_cast<std::size_t>(length);
            const bool header_too = !last && have == length;
            const std::size_t need = have + (header_too ? section_header_size : 0);
            // The 5 header octets are already in buffer_, so only what follows them is fetched. A
            // section 6 of 6 octets with another after it needs 6 + 5 = 11, so 6 more are read
            // from `at` + 5.
            if (held_ < need &&
                !fetch(at + static_cast<std::int64_t>(section_header_size), section_header_size,
                       need - section_header_size))
                return false;
            held_ = section_header_size;
            const octets s(buffer_, have);
            switch (number) {
                case 1: section1_keys(current_, s); break;
                case 3: section3_keys(current_, s); break;
                case 4: section4_keys(current_, s); break;
                case 5: section5_keys(current_, s); break;
                case 6: {
                    std::uint64_t indicator = 0;
                    // A section 6 of only 5 octets has no octet 6, which gives -1.
                    current_.bitmap_indicator =
                        s.raw(6, 1, indicator) ? static_cast<std::int16_t>(indicator) : -1;
                    break;
                }
                default: break;
            }
            // A section past the limit of a template's keys: its fixed keys
            // alone.
            if (number == 3) current_.grid.reset();
            if (number == 4) current_.product.reset();
            if (number == 5) current_.data.reset();
            if (number == 4) current_.product_offset = at;
            if (last) return stop(next, "message ends before section 7");
            // When the whole section was read, the next header lies right behind it and is moved
            // to the front; otherwise it takes a read of its own.
            if (header_too)
                std::memmove(buffer_, buffer_ + have, section_header_size);
            else if (!fetch(next, 0, section_header_size))
                return false;
        }
        previous = static_cast<unsigned>(number);
        at = next;
    }
}


// The array is wrapped in a struct because a function cannot return a bare array.
struct template_numbers {
    std::uint16_t numbers[sizeof product_templates / sizeof product_templates[0]];
};
constexpr template_numbers numbers_of_templates() {
    template_numbers t{};
    for (std::size_t i = 0; i < sizeof product_templates / sizeof product_templates[0]; ++i)
        t.numbers[i] = product_templates[i].number;
    return t;
}
// Filled at compile time and kept for the life of the program, so the pointer
// product_templates_read gives out stays valid.
constexpr template_numbers templates_read = numbers_of_templates();

}  // namespace field_walk

using field_walk::section_header_size;
using field_walk::templates_read;
using field_walk::walk;

template_list product_templates_read() noexcept {
    return {templates_read.numbers,
            sizeof templates_read.numbers / sizeof templates_read.numbers[0]};
}

bool read_fields(source& from, const message& found, message_fields& out) noexcept {
    out.fields.clear();
    out.sections.clear();
    out.problem = nullptr;
    out.stopped_at = 0;
    out.partial = field{};
    out.error = 0;
    walk w(from, found, out);
    bool ok = false;
    // A negative start is ruled out first, so that the subtraction from the largest offset cannot
    // overflow. After this, start + length fits in 64 signed bits.
    if (found.start < 0 ||
        found.length >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - found.start)) {
        out.problem = "message lies outside any file";
        out.stopped_at = found.start;
    } else if (found.edition == 2) {
        ok = w.grib2();
    } else if (found.edition == 1) {
        ok = w.grib1();
    } else {
        out.problem = "not an edition 1 or 2 message";
        out.stopped_at = found.start;
    }
    // The walk's current field is handed over only on failure; its keys are those read before the
    // stop.
    if (!ok) out.partial = w.current();
    return ok;
}

// Two sections, the indicator and the product definition, are what a completed edition 1 walk
// leaves. Any other state returns at once, so a second call cannot add the later sections twice.
bool read_grib1_sections(source& from, const message& found, message_fields& out) noexcept {
    if (found.edition != 1 || out.problem != nullptr || out.sections.size() != 2)
        return out.problem == nullptr;
    walk w(from, found, out);
    return w.grib1_sections();
}

std::string sections_detail(source& from, const message& found, const message_fields& out) {
    if (out.problem == nullptr) return std::string();
    const std::string why = out.problem;
    const std::int64_t at = out.stopped_at;
    const std::int64_t end = found.start + static_cast<std::int64_t>(found.length);
    // Fewer than 5 octets before the end of the message cannot hold a header to read again, so the
    // short reason stands.
    if (found.edition != 2 || at < found.start || end - at < 5 || out.sections.empty()) return why;
    unsigned char header[section_header_size];
    if (from.read_at(at, header, sizeof header).count != sizeof header) return why;
    // Only the first 4 of the 5 octets are compared, as the end section is 4 long and the fifth
    // belongs to whatever follows it.
    if (std::all_of(header, header + trailer_size, [](unsigned char c) { return c == trailer_octet; }))
        return "an end section before the end of the message";
    // The walk checks the order before it notes a section, so the last one noted is the one before
    // the offender.
    const unsigned previous = out.sections.back().number;
    const unsigned number = header[4];
    if (why == "section out of order" && number >= 1 && number <= 7) {
        std::string text =
            "section " + std::to_string(number) + " after section " + std::to_string(previous);
        // Sections are named as lacking only when the number skips ahead from section 3 or later.
        // For 6 after 3 the text ends "a field without sections 4 and 5"; for 7 after 3, "sections
        // 4, 5 and 6".
        if (previous >= 3 && number > previous + 1 && number <= 7) {
            text += ": a field without section";
            text += number > previous + 2 ? "s " : " ";
            for (unsigned s = previous + 1; s < number; ++s)
                text += (s > previous + 1 ? (s + 1 == number ? " and " : ", ") : "") +
                        std::to_string(s);
        }
        return text;
    }
    return why;
}

}  // namespace edp
