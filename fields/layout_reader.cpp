/*
 * Decodes one GRIB2 section into a flat list of values by following tables of items instead of
 * code for each template. read_layout_section checks the stated length, walks the section's fixed
 * header, takes the template number from the last header value and walks the layout which that
 * number selects. Both walks share one walk_state, so the template starts at the octet where the
 * header ended. The values point to their items in the tables and hold no copy of them.
 */
#include "fields/layout_reader.h"

#include <cstring>

namespace edp {
namespace {

#include "fields/grib2_layouts.inc"

// The last item of each header must be the template number: read_layout_section takes that item's
// end as the shortest length it accepts, and its value as the number to look up.
constexpr layout section_headers[] = {
    {3, 0, section3_header, sizeof section3_header / sizeof section3_header[0], true},
    {4, 0, section4_header, sizeof section4_header / sizeof section4_header[0], true},
    {5, 0, section5_header, sizeof section5_header / sizeof section5_header[0], true},
};

// The widest key read as a number; the octets of a wider one (a 16-octet
// identifier) past the first 8 are given apart, in raw_tail.
constexpr unsigned widest_number = 8;

std::uint64_t big_endian(const std::uint8_t* p, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width && i < widest_number; ++i) v = v << 8 | p[i];
    return v;
}

layout_value decode(const layout_item& item, const std::uint8_t* p, unsigned width,
                    std::uint32_t octet, std::uint32_t repetition) {
    layout_value v{};
    v.item = &item;
    v.repetition = repetition;
    v.octet = octet;
    v.raw = big_endian(p, width);
    if (width > widest_number) v.raw_tail = big_endian(p + widest_number, width - widest_number);
    const unsigned bits = width >= widest_number ? 64 : width * 8;
    // Shifting a 64-bit number by 64 is undefined, so 8 octets get their mask separately; one
    // octet gives 255.
    const std::uint64_t all = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    // The number is still filled in for a missing value: a signed octet of 255 decodes to -127, so
    // callers must look at `missing` first.
    v.missing = item.can_be_missing && v.raw == all;
    // The octets are already assembled into a number, so copying its bits works in either host
    // byte order: 0x3F800000 gives 1.0.
    if (item.kind == layout_kind::ieee_float && width == 4) {
        const std::uint32_t b = static_cast<std::uint32_t>(v.raw);
        float f;
        std::memcpy(&f, &b, sizeof f);
        v.real = f;
        v.integer = 0;
        return v;
    }
    if (item.kind == layout_kind::signed_int && width > 0 && width <= widest_number) {
        // Sign and magnitude: the top bit is the sign, the others the size.
        const std::uint64_t top = std::uint64_t{1} << (bits - 1);
        // In one octet, 0x85 has the sign bit 128 and the magnitude 5, so it gives -5; two's
        // complement would give -123.
        const std::uint64_t magnitude = v.raw & (top - 1);
        v.integer = (v.raw & top) ? -static_cast<std::int64_t>(magnitude)
                                  : static_cast<std::int64_t>(magnitude);
    } else {
        v.integer = static_cast<std::int64_t>(v.raw);  // at most 2^63 - 1 in 8 octets' use
    }
    v.real = static_cast<double>(v.integer);
    return v;
}

struct walk_state {
    const std::uint8_t* bytes;
    std::uint32_t length;  // the stated length, within the readable size
    std::uint64_t pos;     // the next octet, from 1
    std::uint64_t point_list_width;  // the header's numberOfOctectsForNumberOfPoints
    std::vector<std::uint64_t> last;  // the last value of each item, for counts
    layout_reading* out;
};

bool fits(const walk_state& s, std::uint64_t width) {
    // The left side is the last octet needed: with length 14 and pos 13, a width of 2 fits and 3
    // does not.
    return s.pos + width - 1 <= s.length;
}

bool read_key(walk_state& s, const layout_item& item, std::size_t index, std::uint32_t repetition) {
    if (!fits(s, item.width)) return false;
    layout_value v = decode(item, s.bytes + s.pos - 1, item.width, static_cast<std::uint32_t>(s.pos), repetition);
    // Stored by the item's index in its layout, where a later group or list looks up its count.
    // Inside a group each repetition overwrites the value of the one before.
    s.last[index] = v.raw;
    s.out->values.push_back(v);
    s.pos += item.width;
    return true;
}

// The position in the list is reported as the repetition, from 0. `last` is left alone, so a list
// never supplies a count. Elements read before the section ends stay in the output.
bool read_list(walk_state& s, const layout_item& item, std::uint64_t width, std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!fits(s, width)) return false;
        s.out->values.push_back(decode(item, s.bytes + s.pos - 1, static_cast<unsigned>(width), static_cast<std::uint32_t>(s.pos),
                                       static_cast<std::uint32_t>(k)));
        s.pos += static_cast<std::uint32_t>(width);
    }
    return true;
}

// Reads items [begin, end) of `items` once; a group inside repeats its
// members. False where the section ends first.
bool walk(walk_state& s, const layout_item* items, std::size_t begin, std::size_t end,
          std::uint32_t repetition) {
    for (std::size_t i = begin; i < end; ++i) {
        const layout_item& item = items[i];
        switch (item.kind) {
        case layout_kind::group: {
            const std::size_t members_end = i + 1 + item.group_items;
            if (members_end > end) return false;  // not in a generated layout
            const std::uint64_t count = s.last[item.count];
            // Every repetition takes at least one octet, so a hostile count
            // stops at the section's end.
            for (std::uint64_t r = 0; r < count; ++r)
                if (!walk(s, items, i + 1, members_end, static_cast<std::uint32_t>(r))) return false;
            // The loop's ++i then lands just past the members, even when the count is 0: a group
            // at index 4 with 3 members continues at 8.
            i = members_end - 1;
            break;
        }
        case layout_kind::counted_list:
            if (!read_list(s, item, item.width, s.last[item.count])) return false;
            break;
        case layout_kind::rest_list: {
            const std::uint64_t w = s.point_list_width;
            // Without a usable width the list is skipped, and its octets end up in `trailing`.
            if (w == 0 || w > widest_number) break;
            // With length 80 and pos 73, 8 octets remain: 4 values of width 2, or 2 of width 3
            // with 2 octets left over.
            const std::uint64_t room = s.length >= s.pos ? s.length - s.pos + 1 : 0;
            if (!read_list(s, item, w, room / w)) return false;
            break;
        }
        default:
            if (!read_key(s, item, i, repetition)) return false;
        }
    }
    return true;
}

}  // namespace

const layout* find_layout(unsigned section, std::uint64_t number) {
    for (const layout& l : layouts)
        if (l.section == section && l.number == number) return &l;
    return nullptr;
}

const layout* find_section_header(unsigned section) {
    for (const layout& l : section_headers)
        if (l.section == section) return &l;
    return nullptr;
}

const layout* layouts_begin() { return layouts; }
const layout* layouts_end() { return layouts + sizeof layouts / sizeof layouts[0]; }

// Everything in `out` is reset first, so a reused reading keeps nothing old. An unknown template
// still leaves the header's values and the number; a truncated one also leaves the values read up
// to the break.
layout_status read_layout_section(const std::uint8_t* bytes, std::size_t size, layout_reading& out) {
    out.status = layout_status::ok;
    out.template_number = 0;
    out.template_layout = nullptr;
    out.values.clear();
    out.trailing = 0;
    if (bytes == nullptr || size < 5) return out.status = layout_status::too_short;
    const std::uint64_t length = big_endian(bytes, 4);
    if (length > size) return out.status = layout_status::too_short;
    const layout* header = find_section_header(bytes[4]);
    if (header == nullptr) return out.status = layout_status::unknown_section;
    const layout_item& number_item = header->items[header->size - 1];
    if (length < static_cast<std::uint64_t>(number_item.octet) + number_item.width - 1)
        return out.status = layout_status::bad_length;

    walk_state s{bytes, static_cast<std::uint32_t>(length), 1, 0, {}, &out};
    s.last.assign(header->size, 0);
    walk(s, header->items, 0, header->size, 0);  // fits: checked above
    for (const layout_value& v : out.values)
        if (std::strcmp(v.item->name, "numberOfOctectsForNumberOfPoints") == 0)
            s.point_list_width = v.raw;
    out.template_number = out.values.back().raw;
    const layout* t = find_layout(bytes[4], out.template_number);
    if (t == nullptr) return out.status = layout_status::unknown_template;
    out.template_layout = t;
    // Counts are indexes into the layout being walked, so the header's values must not carry over
    // into the template's slots.
    s.last.assign(t->size, 0);
    if (!walk(s, t->items, 0, t->size, 0)) return out.status = layout_status::truncated;
    out.trailing = static_cast<std::uint32_t>(s.length - (s.pos - 1));
    return out.status;
}

// Appends to `found` without clearing it. The pointers lead into reading.values and are invalid
// once that reading is filled again or destroyed.
void find_values(const layout_reading& reading, const char* name,
                 std::vector<const layout_value*>& found) {
    for (const layout_value& v : reading.values)
        if (v.item->name != nullptr && std::strcmp(v.item->name, name) == 0) found.push_back(&v);
}

}  // namespace edp
