// What each field of a message is: its identification keys, read from the
// header sections alone.
#ifndef EDPROBE_FIELDS_FIELDS_H
#define EDPROBE_FIELDS_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fields/field_keys.h"
#include "fields/template_keys.h"
#include "scan/message.h"
#include "scan/source.h"

namespace edp {

// The keys of one field. A key the message does not hold (a template that
// does not carry it, a section cut short, a key of the other edition), or
// holds as "missing" (every bit of its octets set), is absent: has() is
// false and get() gives `otherwise`. Values are never made up.
class field {
public:
    bool has(field_key k) const noexcept { return (present_ >> index(k)) & 1u; }
    std::int64_t get(field_key k, std::int64_t otherwise = 0) const noexcept {
        return has(k) ? values_[index(k)] : otherwise;
    }
    void set(field_key k, std::int64_t v) noexcept {
        values_[index(k)] = v;
        present_ |= std::uint64_t{1} << index(k);
    }
    void clear(field_key k) noexcept { present_ &= ~(std::uint64_t{1} << index(k)); }

    // The field's number within its message, from 1.
    std::int32_t number = 0;
    // Where the section 4 of this field starts, from the start of the file
    // (edition 2); for edition 1, where the product definition section
    // starts.
    std::int64_t product_offset = 0;

    // Every key of the sections in force for the field (template_keys.h),
    // shared with the other fields of the message they are in force for;
    // nullptr where the message has no such section, or where it is longer
    // than template_section_limit (then only the fixed keys are read).
    // Edition 2: sections 3, 4 and 5. Edition 1: `grid` the grid
    // description section, `data` the binary data section with the bitmap
    // section's keys; `product` none (its keys are the fixed ones).
    std::shared_ptr<const key_set> grid, product, data;
    // Edition 2: octet 6 of section 6 (code table 6.0: 0 a bitmap follows,
    // 254 the one before applies, 255 none); -1 when not read. Edition 1: 0
    // when the message holds a bitmap section, 255 when not.
    std::int16_t bitmap_indicator = -1;

    // The byte map: where each section the field is made of lies in the
    // file, `length` 0 for a section it has not (offset 0 too). Edition 2:
    // sections 3 to 7 at [0] to [4] (section 3 and 4 as in force for it);
    // edition 1: the grid description section at [0], the bitmap section
    // at [1] and the binary data section at [2] (numbered 2, 3, 4).
    struct span {
        std::int64_t offset = 0;
        std::uint64_t length = 0;
    };
    span sections[5];
    // The number of the section at sections[i].
    static unsigned section_number(std::int32_t edition, std::size_t i) noexcept {
        return static_cast<unsigned>(edition == 1 ? 2 + i : 3 + i);
    }
    static constexpr std::size_t section_count(std::int32_t edition) noexcept {
        return edition == 1 ? 3 : 5;
    }

private:
    static std::size_t index(field_key k) noexcept { return static_cast<std::size_t>(k); }
    static_assert(field_key_count <= 64, "one presence bit per key");
    std::int64_t values_[field_key_count] = {};
    std::uint64_t present_ = 0;
};

// One section as the walk met it: its number and where it lies in the file.
struct section_span {
    std::uint8_t number = 0;
    std::int64_t offset = 0;   // of its first octet, from the start of the file
    std::uint64_t length = 0;  // as its own length octets state it
};

// The fields of one message, and what the walk over its sections found.
struct message_fields {
    // The complete fields, in order: for edition 2 one per repetition of
    // sections 2-7, 3-7 or 4-7 (each carrying the keys in force for it),
    // for edition 1 one.
    std::vector<field> fields;

    // The sections walked, in order (edition 2: 0 to 7 and the trailer
    // excluded; edition 1: the indicator section, then 1 to 3 as present).
    std::vector<section_span> sections;

    // nullptr when the walk reached the end section where the message says
    // it is. Otherwise a short reason, a static string in English ("section
    // runs past the end of the message"), `stopped_at` is the file offset
    // where the walk stopped, and `partial` holds the keys the walk had read
    // for the field it was in (its number set, has() false for the rest).
    const char* problem = nullptr;
    std::int64_t stopped_at = 0;
    field partial;

    // 0, or the errno of a read of the source that failed (then `problem`
    // says "read failed").
    int error = 0;
};

// A message holds at most this many fields and sections as far as the
// reader goes: past them the walk stops with a problem ("too many
// fields"). It bounds the memory a hostile message can make the reader
// take (a field costs a few hundred bytes, its key sets aside; the
// smallest repetition of sections 4-7 is 31 octets, so that a 4 GiB
// message could make 138 million fields). No real message comes near it.
constexpr std::size_t max_fields_per_message = 65536;

// A grid, product or data representation section longer than this has its
// fixed keys read, never the keys of its template (the field's key set for
// it is nullptr): it bounds what one section costs to read and hold (a
// key's value takes 48 bytes, an octet of a list can be one). The points
// per row of a reduced Gaussian grid of N8000 take 32,000 octets.
constexpr std::size_t template_section_limit = 65536;

// Reads the fields of `found` (an edition 1 or 2 message of `from`, such as
// message_scan gives) into `out`, replacing what it held. Returns true when
// the walk reached the message's end section, false when it stopped: then
// `out` says why, and holds the fields completed before.
//
// What it reads, with a few small positioned reads (source::read_at) of at
// most a few hundred bytes each:
//  - edition 2: each section's length and number (its first 5 octets) and,
//    of sections 1, 3, 4 and 5, the octets that hold the keys (a section of
//    up to 256 octets may be read whole, with the first 5 octets of the
//    next). Of section 7 only its first 5 octets are read, to step over
//    it; none of its data. The end section is not read: the walk ends
//    where section 7 ends 4 octets before the message does.
//  - edition 2, sections 3, 4 and 5 are read whole (up to
//    template_section_limit), with the header of the next, for the keys of
//    their templates; of section 6 its first 6 octets.
//  - edition 1: one read of the indicator section and the first 28 octets
//    of the product definition section, which hold every fixed key (a
//    well-formed one is never shorter); then the grid description section
//    whole (up to template_section_limit), the first 6 octets of the bitmap
//    section and the first 11 of the binary data section, where they fit
//    before the end section, for the field's key sets and byte map; never
//    a bitmap's or data's octets. A section that does not fit leaves its
//    keys and those after absent (read_grib1_sections says why).
// A single-field edition 2 message without a local section costs 5 reads:
// sections 0 and 1 with the header of section 3, then each of sections 3,
// 4, 5 and 6 with the header of the next (a caller over a remote file
// serves them from one range request of the message's head).
// Nothing is read outside [start, start + length) of the message, and no
// octet is used that was not read: every position is checked against the
// section's stated length and the message's. Section lengths that
// contradict each other or the message stop the walk with a problem.
// `from` may be any form of source; its position afterwards is
// unspecified. Nothing throws; memory is taken for the vectors alone.
bool read_fields(source& from, const message& found, message_fields& out) noexcept;

// Edition 1: the walk that read_fields ends at the product definition
// section, on to the end section, for a caller that must know that every
// section fits (the check): the grid description and bitmap sections where
// the product definition section's flags (octet 16 of the message)
// announce them, then the binary data section, reading the 3 length
// octets of each and nothing else. Each is added to `out.sections`
// (numbers 2, 3 and 4); the binary data section of a large message
// (scan/grib.h), whose length octets state something else, runs to the end
// section. Where a section does not fit before the end section the walk
// stops: `out.problem` and `out.stopped_at` say where and why, and
// `out.fields` stays as read_fields left it. Returns whether the sections
// reach the end section; for an edition 2 message (read_fields walks it
// whole) or a walk that read_fields stopped, it reads nothing and says
// what read_fields said. `out` must be what read_fields gave for `found`
// from the same bytes. Nothing throws.
bool read_grib1_sections(source& from, const message& found, message_fields& out) noexcept;

// Why the walk over `found` stopped, in the words of the chain of sections
// where they say more than `out.problem`: an end section met before the end
// of the message, which section came where another belongs ("section 6
// after section 4: a field without section 5"). `out` is what read_fields
// (and read_grib1_sections) gave; the header where the walk stopped is
// read again through `from`. Empty when the walk did not stop.
std::string sections_detail(source& from, const message& found, const message_fields& out);

// The product definition templates whose keys are read past
// productDefinitionTemplateNumber, in ascending order. For any other
// template a field holds productDefinitionTemplateNumber and no key of
// section 4 after it.
struct template_list {
    const std::uint16_t* numbers;
    std::size_t count;
};
template_list product_templates_read() noexcept;

}  // namespace edp

#endif
