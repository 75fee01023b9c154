// Sections of edition 2 built from the template layouts themselves
// (fields/layout_reader.h): every key once, for the tests that hold the
// reader and the field keys to each octet of every template.
#ifndef EDPROBE_TESTS_LAYOUT_SECTIONS_H
#define EDPROBE_TESTS_LAYOUT_SECTIONS_H

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fields/layout_reader.h"

namespace edp::test {

// The indices of a layout's count keys.
inline std::set<std::size_t> count_keys(const layout& l) {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < l.size; ++i)
        if (l.items[i].kind == layout_kind::group || l.items[i].kind == layout_kind::counted_list)
            out.insert(l.items[i].count);
    return out;
}

// A section of template `l` with every count 1 and every other octet
// `fill`: the header, then each key once (a list holds one element).
inline std::vector<std::uint8_t> section_of(const layout& l, std::uint8_t fill) {
    const layout* header = find_section_header(l.section);
    std::vector<std::uint8_t> s;
    for (std::size_t i = 0; i < header->size; ++i) s.resize(s.size() + header->items[i].width, 0);
    const std::set<std::size_t> counts = count_keys(l);
    for (std::size_t i = 0; i < l.size; ++i) {
        const layout_item& item = l.items[i];
        if (item.kind == layout_kind::group) continue;
        const std::size_t width = item.kind == layout_kind::rest_list ? 0 : item.width;
        const std::size_t at = s.size();
        s.resize(at + width, fill);
        if (counts.count(i) && width > 0) {
            std::memset(s.data() + at, 0, width);
            s[at + width - 1] = 1;
        }
    }
    const std::uint32_t n = static_cast<std::uint32_t>(s.size());
    for (unsigned k = 0; k < 4; ++k) s[k] = static_cast<std::uint8_t>(n >> (24 - 8 * k));
    s[4] = l.section;
    const layout_item& number = header->items[header->size - 1];
    s[number.octet - 1] = static_cast<std::uint8_t>(l.number >> 8);
    s[number.octet] = static_cast<std::uint8_t>(l.number);
    return s;
}

// The octets (from 1) of section `s`, as `reading` read it, that hold a
// count of `l`: changing one changes the layout itself.
inline std::set<std::uint32_t> count_octets(const layout& l, const layout_reading& reading) {
    std::set<std::uint32_t> out;
    const std::set<std::size_t> counts = count_keys(l);
    for (const layout_value& v : reading.values)
        for (std::size_t c : counts)
            if (v.item == &l.items[c])
                for (unsigned k = 0; k < v.item->width; ++k) out.insert(v.octet + k);
    return out;
}

}  // namespace edp::test

#endif
