#include "fields/fields.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "fields/grib2_templates.h"
#include "fields/section_keys.h"
#include "scan/grib.h"

namespace edp {

namespace {

using k = field_key;

// Every GRIB2 section after section 0 begins with its length (4 octets)
// and its number (1 octet).
constexpr std::size_t section_header_size = 5;
// A section this long or shorter is read whole in one read together with
// the header of the next: one read per section for the usual messages. A
// longer one (a local section, a grid with a list of points, a bitmap) has
// only its keys read, and the next header apart.
constexpr std::size_t whole_section_limit = 256;
// What the first read of an edition 2 message takes: section 0 (16
// octets), a section 1 of 21 octets and the header of the section after.
constexpr std::size_t grib2_head_size = 16 + section1_keys_end + section_header_size;

// Which sections may follow which in edition 2: 0-1, 1-2, 1-3, 2-3, 3-4,
// 4-5, 5-6, 6-7, and after 7 a new field from 2, 3 or 4 (or the end).
bool may_follow(unsigned previous, unsigned next) {
    switch (previous) {
        case 0: return next == 1;
        case 1: return next == 2 || next == 3;
        case 7: return next == 2 || next == 3 || next == 4;
        default: return next == previous + 1 && next <= 7;
    }
}

// One walk over one message.
class walk {
public:
    walk(source& from, const message& m, message_fields& out)
        : from_(from),
          start_(m.start),
          end_(m.start + static_cast<std::int64_t>(m.length)),
          out_(out) {
        // Room for an ordinary message's sections and keys at once, not by
        // doublings.
        section_.reserve(512);
        reading_.values.reserve(96);
    }

    bool grib2();
    bool grib1();
    bool grib1_sections();
    const field& current() const { return current_; }

private:
    // Reads `size` octets (at most sizeof buffer_) at file offset `at` into
    // buffer_ + `into`; false, with the problem set, when they lie outside
    // the message or cannot all be read.
    bool fetch(std::int64_t at, std::size_t into, std::size_t size) {
        if (size == 0) return true;
        if (at < start_ || size > sizeof buffer_ - into || at > end_ ||
            static_cast<std::int64_t>(size) > end_ - at)
            return stop(at, "section runs past the end of the message");
        const source::read_result r = from_.read_at(at, buffer_ + into, size);
        if (r.error != 0) {
            out_.error = r.error;
            return stop(at, "read failed");
        }
        if (r.count < size)
            return stop(at + static_cast<std::int64_t>(r.count), "source ends inside the message");
        return true;
    }
    bool stop(std::int64_t at, const char* why) {
        if (out_.problem == nullptr) {
            out_.problem = why;
            out_.stopped_at = at;
        }
        return false;
    }
    bool note_section(unsigned number, std::int64_t at, std::uint64_t length) {
        if (out_.sections.size() >= 8 * max_fields_per_message)
            return stop(at, "too many sections");
        out_.sections.push_back({static_cast<std::uint8_t>(number), at, length});
        return true;
    }
    // Reads `size` octets at `at` into section_, as fetch() does.
    bool fetch_section(std::int64_t at, std::size_t size) {
        if (at < start_ || at > end_ || static_cast<std::int64_t>(size) > end_ - at)
            return stop(at, "section runs past the end of the message");
        section_.resize(size);
        const source::read_result r = from_.read_at(at, section_.data(), size);
        if (r.error != 0) {
            out_.error = r.error;
            return stop(at, "read failed");
        }
        if (r.count < size)
            return stop(at + static_cast<std::int64_t>(r.count), "source ends inside the message");
        return true;
    }
    // The key set of the section in section_'s first `length` octets.
    std::shared_ptr<const key_set> template_keys(unsigned number, std::size_t length) {
        read_layout_section(section_.data(), length, reading_);
        auto keys = std::make_shared<key_set>();
        keys_from_layout(reading_, static_cast<std::uint8_t>(number), *keys);
        if (number == 4) add_vertical_coordinates(section_.data(), length, reading_, *keys);
        return keys;
    }
    void grib1_more(std::size_t pds_length, unsigned flags);
    bool finish_field() {
        if (out_.fields.size() >= max_fields_per_message) return false;
        out_.fields.push_back(current_);
        ++current_.number;
        return true;
    }

    source& from_;
    std::int64_t start_;
    std::int64_t end_;
    message_fields& out_;
    field current_;
    // A section header and the section after it, and the next header: a
    // whole short section, or the keys of a long one.
    unsigned char buffer_[section_header_size + whole_section_limit + section_header_size];
    // The octets of buffer_ that hold the message from the section the
    // walk is at: its header, or after the first read of an edition 2
    // message, a section 1 of the usual 21 octets and the header after it.
    std::size_t held_ = 0;
    // A grid, product or data representation section read whole, with the
    // header after it; and what the layout reader made of it.
    std::vector<unsigned char> section_;
    layout_reading reading_;
};

bool walk::grib2() {
    const std::int64_t trailer_at = end_ - static_cast<std::int64_t>(trailer_size);
    current_.number = 1;
    // Section 0, section 1 and the header after it, in one read. Octets
    // past a shorter section 1 are never section 7's data: sections 1 and
    // 3 to 6 take at least 5 octets each, so that data starts at octet 47
    // at the earliest.
    if (trailer_at - start_ < static_cast<std::int64_t>(grib2_indicator_size + section_header_size))
        return stop(start_, "message too short for section 1");
    const std::int64_t before_end = trailer_at - start_;
    const std::size_t first = before_end < static_cast<std::int64_t>(grib2_head_size)
                                 ? static_cast<std::size_t>(before_end)
                                 : grib2_head_size;
    if (!fetch(start_, 0, first)) return false;
    note_section(0, start_, grib2_indicator_size);
    octets(buffer_, grib2_indicator_size).unsigned_key(current_, k::discipline, 7, 1);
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
        if (length < section_header_size) return stop(at, "section shorter than its header");
        if (!may_follow(previous, static_cast<unsigned>(number)))
            return stop(
                at, number == 0 || number > 7 ? "not a section number" : "section out of order");
        if (length > static_cast<std::uint64_t>(trailer_at - at))
            return stop(at, "section runs past the end of the message");
        if (!note_section(static_cast<unsigned>(number), at, length)) return false;
        const std::int64_t next = at + static_cast<std::int64_t>(length);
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
            if (!fetch_section(at, size + (last ? 0 : section_header_size))) return false;
            const octets s(section_.data(), size);
            std::shared_ptr<const key_set> keys = template_keys(static_cast<unsigned>(number), size);
            switch (number) {
                case 3: section3_keys(current_, s); current_.grid = std::move(keys); break;
                case 4:
                    section4_keys(current_, s);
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
            const std::size_t wanted =
                length <= whole_section_limit ? static_cast<std::size_t>(length) : keys_end;
            const std::size_t have = wanted < length ? wanted : static_cast<std::size_t>(length);
            const bool header_too = !last && have == length;
            const std::size_t need = have + (header_too ? section_header_size : 0);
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
            if (header_too)
                std::memmove(buffer_, buffer_ + have, section_header_size);
            else if (!fetch(next, 0, section_header_size))
                return false;
        }
        previous = static_cast<unsigned>(number);
        at = next;
    }
}

bool walk::grib1() {
    current_.number = 1;
    const std::size_t want = grib1_indicator_size + grib1_pds_keys_end;
    if (end_ - start_ < static_cast<std::int64_t>(want + trailer_size))
        return stop(start_, "message too short for its product definition section");
    if (!fetch(start_, 0, want)) return false;
    const std::int64_t pds_at = start_ + static_cast<std::int64_t>(grib1_indicator_size);
    std::uint64_t length = 0;
    octets(buffer_ + grib1_indicator_size, want - grib1_indicator_size).raw(1, 3, length);
    note_section(0, start_, grib1_indicator_size);
    note_section(1, pds_at, length);
    current_.product_offset = pds_at;
    if (length > static_cast<std::uint64_t>(end_ - pds_at) - trailer_size)
        return stop(pds_at, "section runs past the end of the message");
    // Octets past a section shorter than its keys belong to what follows it:
    // such keys are absent.
    const std::size_t have =
        length < grib1_pds_keys_end ? static_cast<std::size_t>(length) : grib1_pds_keys_end;
    const octets s(buffer_ + grib1_indicator_size, have);
    grib1_keys(current_, s);
    if (length < grib1_pds_keys_end)
        return stop(pds_at, "product definition section shorter than 28 octets");
    grib1_more(static_cast<std::size_t>(length), buffer_[grib1_section_flag_offset]);
    if (out_.error != 0) return false;
    finish_field();
    return true;
}

// The keys and spans of the grid description, bitmap and binary data
// sections, as far as they fit before the end section: the walk that
// read_grib1_sections does for the check, but what does not fit leaves
// keys absent here, for the check to say.
void walk::grib1_more(std::size_t pds_length, unsigned flags) {
    const std::int64_t trailer_at = end_ - static_cast<std::int64_t>(trailer_size);
    std::int64_t at = start_ + static_cast<std::int64_t>(grib1_indicator_size + pds_length);
    unsigned char pds[grib1_pds_keys_end];
    std::memcpy(pds, buffer_ + grib1_indicator_size, sizeof pds);
    std::uint64_t stated = 0;
    octets(buffer_, grib1_indicator_size).raw(grib1_length_offset + 1, section_length_octets, stated);
    current_.bitmap_indicator = (flags & grib1_has_section3) ? 0 : 255;
    // Reads the length octets of the section at `at` and `want` octets of
    // it (at most its length) into section_; its length, or 0.
    const auto header = [&](std::size_t want, bool data) -> std::uint64_t {
        if (trailer_at - at < static_cast<std::int64_t>(section_length_octets)) return 0;
        if (!fetch_section(at, section_length_octets)) return 0;
        std::uint64_t length = 0;
        octets(section_.data(), section_length_octets).raw(1, section_length_octets, length);
        if (data && stated >= grib1_large_flag && length < grib1_large_unit)
            length = static_cast<std::uint64_t>(trailer_at - at);
        if (length < section_length_octets || length > static_cast<std::uint64_t>(trailer_at - at))
            return 0;
        const std::size_t read = length < want ? static_cast<std::size_t>(length) : want;
        if (!fetch_section(at, read)) return 0;
        return length;
    };
    // A problem met here is the check's to say (read_grib1_sections): only
    // a failed read is kept.
    const auto quiet = [&]() {
        if (out_.error != 0) return;
        out_.problem = nullptr;
        out_.stopped_at = 0;
    };
    if (flags & grib1_has_section2) {
        // Its fixed keys first, then as far as its lists reach: the
        // vertical coordinates (4 octets each) and the points per row (2
        // each, one per row) from octet pvlLocation.
        std::uint64_t length = header(grib1_gds_keys_end, false);
        quiet();
        if (length == 0) return;
        if (section_.size() >= 10 && section_[4] != 255 && section_[4] != 0) {
            const std::uint64_t rows = std::uint64_t{section_[8]} << 8 | section_[9];
            const std::uint64_t reach = section_[4] - 1u + 4u * section_[3] + 2 * rows;
            const std::uint64_t want = reach < length ? reach : length;
            if (want > section_.size() && want <= template_section_limit) {
                const std::uint64_t kept = length;
                length = header(static_cast<std::size_t>(want), false);
                quiet();
                if (length != kept) return;
            }
        }
        auto keys = std::make_shared<key_set>();
        grib1_grid_keys(section_.data(), section_.size(), *keys);
        current_.grid = std::move(keys);
        current_.sections[0] = {at, length};
        at += static_cast<std::int64_t>(length);
    }
    unsigned char bitmap[6] = {};
    std::size_t bitmap_size = 0;
    if (flags & grib1_has_section3) {
        const std::uint64_t length = header(sizeof bitmap, false);
        quiet();
        if (length == 0) return;
        bitmap_size = section_.size();
        std::memcpy(bitmap, section_.data(), bitmap_size);
        current_.sections[1] = {at, length};
        at += static_cast<std::int64_t>(length);
    }
    const std::uint64_t length = header(grib1_bds_keys_end, true);
    quiet();
    if (length == 0) return;
    current_.sections[2] = {at, length};
    auto keys = std::make_shared<key_set>();
    grib1_data_keys(pds, sizeof pds, (flags & grib1_has_section3) ? bitmap : nullptr, bitmap_size,
                    section_.data(), section_.size(), *keys);
    current_.data = std::move(keys);
}

// The sections an edition 1 message's product definition section
// announces after it, each with what the walk says of one that does not fit.
struct grib1_section {
    std::uint8_t number;
    unsigned flag;  // 0: always present
    const char* no_room;
    const char* too_short;
    const char* past_end;
};
constexpr grib1_section grib1_sections_after_pds[] = {
    {2, grib1_has_section2, "no room for the grid description section",
     "the grid description section is shorter than its length",
     "the grid description section runs past the end of the message"},
    {3, grib1_has_section3, "no room for the bitmap section",
     "the bitmap section is shorter than its length",
     "the bitmap section runs past the end of the message"},
    {4, 0, "no room for the binary data section",
     "the binary data section is shorter than its length",
     "the binary data section runs past the end of the message"},
};

bool walk::grib1_sections() {
    const std::int64_t trailer_at = end_ - static_cast<std::int64_t>(trailer_size);
    const section_span& pds = out_.sections.back();
    std::int64_t at = pds.offset + static_cast<std::int64_t>(pds.length);
    // The stated length (octets 5-7) and the flags (octet 16) of the
    // message, read with its head.
    if (!fetch(start_, 0, grib1_section_flag_offset + 1)) return false;
    std::uint64_t stated = 0;
    octets(buffer_, grib1_section_flag_offset + 1)
        .raw(grib1_length_offset + 1, section_length_octets, stated);
    const unsigned flags = buffer_[grib1_section_flag_offset];
    for (const grib1_section& section : grib1_sections_after_pds) {
        if (section.flag != 0 && (flags & section.flag) == 0) continue;
        if (trailer_at - at < static_cast<std::int64_t>(section_length_octets))
            return stop(at, section.no_room);
        if (!fetch(at, 0, section_length_octets)) return false;
        std::uint64_t length = 0;
        octets(buffer_, section_length_octets).raw(1, section_length_octets, length);
        // The binary data section of a large message states the unused
        // part of its last unit, not its length (grib.h): it runs to the
        // end section.
        if (section.number == 4 && stated >= grib1_large_flag && length < grib1_large_unit) {
            note_section(4, at, static_cast<std::uint64_t>(trailer_at - at));
            return true;
        }
        if (length < section_length_octets) return stop(at, section.too_short);
        if (length > static_cast<std::uint64_t>(trailer_at - at)) return stop(at, section.past_end);
        if (!note_section(section.number, at, length)) return false;
        at += static_cast<std::int64_t>(length);
    }
    return true;
}

struct template_numbers {
    std::uint16_t numbers[sizeof product_templates / sizeof product_templates[0]];
};
constexpr template_numbers numbers_of_templates() {
    template_numbers t{};
    for (std::size_t i = 0; i < sizeof product_templates / sizeof product_templates[0]; ++i)
        t.numbers[i] = product_templates[i].number;
    return t;
}
constexpr template_numbers templates_read = numbers_of_templates();

}  // namespace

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
    if (!ok) out.partial = w.current();
    return ok;
}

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
    if (found.edition != 2 || at < found.start || end - at < 5 || out.sections.empty()) return why;
    unsigned char header[section_header_size];
    if (from.read_at(at, header, sizeof header).count != sizeof header) return why;
    if (std::all_of(header, header + trailer_size, [](unsigned char c) { return c == trailer_octet; }))
        return "an end section before the end of the message";
    const unsigned previous = out.sections.back().number;
    const unsigned number = header[4];
    if (why == "section out of order" && number >= 1 && number <= 7) {
        std::string text =
            "section " + std::to_string(number) + " after section " + std::to_string(previous);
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
