// The layouts of the grid, product and data representation templates, and
// the reader of a section by them (fields/layout_reader.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fields/layout_reader.h"
#include "layout_sections.h"

namespace {

using edp::layout;
using edp::layout_item;
using edp::layout_kind;
using edp::layout_reading;
using edp::layout_status;
using edp::test::count_keys;
using edp::test::section_of;

// True for the kinds that hold a single number. Groups and lists are left out, so a repeat count
// can be required to point at one of these.
bool is_key(const layout_item& item) {
    return item.kind == layout_kind::unsigned_int || item.kind == layout_kind::signed_int ||
           item.kind == layout_kind::ieee_float;
}

using key_values = std::vector<std::tuple<std::string, std::uint32_t, std::uint64_t, std::uint64_t>>;

// Flattens a reading into tuples that compare with ==. The raw bits stand in for the decoded
// number because a float NaN is unequal even to itself, which would make two identical readings
// look different. The octet is left out, so a difference has to show in a name, a repetition or
// the bits.
key_values keys_of(const layout_reading& r) {
    key_values out;
    for (const edp::layout_value& v : r.values) out.emplace_back(v.item->name, v.repetition, v.raw, v.raw_tail);
    return out;
}

// Walks the whole table, keeping in `octet` the place where the next key must start. Octets count
// from 1 at the start of the section, not of the template.
TEST(Layouts, EveryOctetOfEveryTemplateIsOneNamedKey) {
    std::size_t templates = 0;
    for (const layout* l = edp::layouts_begin(); l != edp::layouts_end(); ++l, ++templates) {
        SCOPED_TRACE(std::to_string(l->section) + "." + std::to_string(l->number));
        const layout* header = edp::find_section_header(l->section);
        ASSERT_NE(header, nullptr);
        const layout_item& last = header->items[header->size - 1];
        std::size_t octet = last.octet + last.width;  // where the template begins
        std::set<std::string> names;
        for (std::size_t i = 0; i < l->size; ++i) {
            const layout_item& item = l->items[i];
            // A group entry takes no octets itself, so `octet` stays put. Its members are the
            // entries right after it, which the same loop then checks like other keys; the last of
            // them must still lie inside the table.
            if (item.kind == layout_kind::group) {
                EXPECT_GT(item.group_items, 0u);
                EXPECT_LE(i + item.group_items, l->size - 1);
                // The count is an index into the same item table. It has to be an earlier entry,
                // so that its value is known before the repetition starts; the assertion also
                // guards the indexing on the next line.
                ASSERT_LT(item.count, i);
                EXPECT_TRUE(is_key(l->items[item.count]));
                continue;
            }
            ASSERT_NE(item.name, nullptr);
            // Values are looked up by name, so a repeated name within a template would mix two
            // keys in one answer.
            EXPECT_TRUE(names.insert(item.name).second) << "two keys named " << item.name;
            // With every count 1, the keys follow one another from the
            // template's first octet: no gap, no overlap.
            EXPECT_EQ(item.octet, octet) << item.name;
            if (item.kind == layout_kind::counted_list) {
                ASSERT_LT(item.count, i);
                EXPECT_TRUE(is_key(l->items[item.count]));
            }
            // This list takes whatever the section has left, so it has no fixed extent to add.
            if (item.kind == layout_kind::rest_list) continue;
            EXPECT_GE(item.width, 1u) << item.name;
            if (item.kind == layout_kind::ieee_float) {
                EXPECT_EQ(item.width, 4u) << item.name;
            }
            octet += item.width;
        }
    }
    // An empty table would pass the loop above without checking anything; this floor rules that
    // out.
    EXPECT_GT(templates, 200u);
    for (unsigned n : {0u, 1u, 10u, 20u, 30u, 31u, 40u, 50u, 90u, 101u}) EXPECT_NE(edp::find_layout(3, n), nullptr) << n;
    for (unsigned n = 0; n <= 15; ++n) EXPECT_NE(edp::find_layout(4, n), nullptr) << n;
    for (unsigned n : {40u, 41u, 42u, 43u, 44u, 45u, 46u, 47u, 48u, 49u, 55u, 56u, 57u, 58u, 59u, 60u,
                       61u, 1000u, 1001u, 1002u, 1100u, 1101u})
        EXPECT_NE(edp::find_layout(4, n), nullptr) << n;
    for (unsigned n : {0u, 2u, 3u, 4u, 40u, 41u, 42u, 50u, 51u, 61u}) EXPECT_NE(edp::find_layout(5, n), nullptr) << n;
}

// Two sections that differ in any octet (but a count, which changes the
// layout itself) differ in at least one named key.
TEST(Layouts, SectionsDifferingInAnOctetDifferInAKey) {
    for (const layout* l = edp::layouts_begin(); l != edp::layouts_end(); ++l) {
        SCOPED_TRACE(std::to_string(l->section) + "." + std::to_string(l->number));
        const std::vector<std::uint8_t> base = section_of(*l, 0x11);
        layout_reading a, b;
        ASSERT_EQ(edp::read_layout_section(base.data(), base.size(), a), layout_status::ok);
        // With octets left over, a change in one of them would alter no key and the comparison
        // below would fail.
        ASSERT_EQ(a.trailing, 0u);
        const std::set<std::uint32_t> count_octets = edp::test::count_octets(*l, a);
        const key_values before = keys_of(a);
        const layout* header = edp::find_section_header(l->section);
        // Starts just past the two octets of the template number. In section 4 that number is in
        // octets 8 and 9, so the changes begin at octet 10; changing it would select another
        // layout.
        const std::size_t first = header->items[header->size - 1].octet + 2;
        for (std::size_t octet = first; octet <= base.size(); ++octet) {
            if (count_octets.count(static_cast<std::uint32_t>(octet))) continue;
            // The lowest and the highest bit of the octet: 0x11 becomes 0x10 or 0x91. The high bit
            // is also the sign where a signed key begins.
            for (std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
                std::vector<std::uint8_t> changed = base;
                changed[octet - 1] = static_cast<std::uint8_t>(changed[octet - 1] ^ bit);
                ASSERT_EQ(edp::read_layout_section(changed.data(), changed.size(), b), layout_status::ok);
                EXPECT_NE(keys_of(b), before) << "octet " << octet;
            }
        }
    }
}

// A statistically processed product (4.8) with two time ranges.
std::vector<std::uint8_t> two_time_ranges() {
    const layout* l = edp::find_layout(4, 8);
    std::vector<std::uint8_t> s = section_of(*l, 0);
    s[41] = 2;  // numberOfTimeRange, octet 42
    // Octets 47 to 58, the 12 octets of the one time range. They are copied out first because a
    // vector can't safely insert a range of its own elements.
    std::vector<std::uint8_t> range(s.begin() + 46, s.begin() + 58);
    range[0] = 1;  // the second range: typeOfStatisticalProcessing 1
    s.insert(s.end(), range.begin(), range.end());
    s[46] = 0;
    // Writing the low octet of the four-octet length is enough while the section stays under 256
    // octets; here it is 58 + 12 = 70.
    s[3] = static_cast<std::uint8_t>(s.size());
    return s;
}

TEST(LayoutReader, RepeatedGroupsGiveOneValuePerRepetition) {
    const std::vector<std::uint8_t> s = two_time_ranges();
    layout_reading r;
    ASSERT_EQ(edp::read_layout_section(s.data(), s.size(), r), layout_status::ok);
    std::vector<const edp::layout_value*> found;
    edp::find_values(r, "typeOfStatisticalProcessing", found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->octet, 47u);
    EXPECT_EQ(found[0]->integer, 0);
    // One range further on: 47 + 12 = 59. Repetitions count from 0, so this one is number 1.
    EXPECT_EQ(found[1]->octet, 59u);
    EXPECT_EQ(found[1]->repetition, 1u);
    EXPECT_EQ(found[1]->integer, 1);
    EXPECT_EQ(r.trailing, 0u);
}

TEST(LayoutReader, KindsReadAsTheirOctetsSay) {
    // Section 5, template 5.0: referenceValue (float, 12-15), binaryScaleFactor
    // (signed, 16-17), decimalScaleFactor (signed), bitsPerValue (20).
    std::vector<std::uint8_t> s = section_of(*edp::find_layout(5, 0), 0);
    const std::uint8_t ref[4] = {0x40, 0x49, 0x0f, 0xdb};  // 3.14159274
    std::memcpy(&s[11], ref, 4);
    // The top bit is the sign and the rest is the size, 0x0a = 10. Read as two's complement, the
    // same octets would give -32758.
    s[15] = 0x80, s[16] = 0x0a;  // -10 in sign and magnitude
    s[17] = 0x00, s[18] = 0x03;
    layout_reading r;
    ASSERT_EQ(edp::read_layout_section(s.data(), s.size(), r), layout_status::ok);
    std::vector<const edp::layout_value*> v;
    edp::find_values(r, "referenceValue", v);
    edp::find_values(r, "binaryScaleFactor", v);
    edp::find_values(r, "decimalScaleFactor", v);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_FLOAT_EQ(static_cast<float>(v[0]->real), 3.14159274f);
    EXPECT_EQ(v[1]->integer, -10);
    EXPECT_EQ(v[2]->integer, 3);
    // All bits set reads as missing only where the key can be missing.
    std::vector<std::uint8_t> g = section_of(*edp::find_layout(3, 0), 0xff);
    ASSERT_EQ(edp::read_layout_section(g.data(), g.size(), r), layout_status::ok);
    // find_values appends, so the three earlier entries would stay in front and the size check
    // below would see five. They also belong to the reading that `r` held before.
    v.clear();
    edp::find_values(r, "Ni", v);
    edp::find_values(r, "scanningMode", v);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0]->missing);
    EXPECT_FALSE(v[1]->missing);
    EXPECT_EQ(v[1]->integer, 255);
}

TEST(LayoutReader, PointsPerRowFillTheRestOfTheSection) {
    std::vector<std::uint8_t> s = section_of(*edp::find_layout(3, 40), 0);
    // Octet 11 sets how wide each entry of the list is, so the 7 octets added below make three
    // entries of two octets, with one left over.
    s[10] = 2;  // numberOfOctectsForNumberOfPoints
    for (std::uint8_t n : {std::uint8_t{20}, std::uint8_t{27}, std::uint8_t{36}}) s.insert(s.end(), {0, n});
    s.push_back(9);  // an odd octet left over
    s[3] = static_cast<std::uint8_t>(s.size());
    layout_reading r;
    ASSERT_EQ(edp::read_layout_section(s.data(), s.size(), r), layout_status::ok);
    std::vector<const edp::layout_value*> pl;
    edp::find_values(r, "pl", pl);
    ASSERT_EQ(pl.size(), 3u);
    EXPECT_EQ(pl[2]->integer, 36);
    // The leftover octet is counted, not turned into a fourth value or an error.
    EXPECT_EQ(r.trailing, 1u);
}

// Hostile sections: cut short anywhere, lengths that lie, counts that
// run past the end. Nothing is read outside (the sanitizer builds run this).
TEST(LayoutReader, HostileSectionsStopWithAStatus) {
    const std::vector<std::uint8_t> good = two_time_ranges();
    layout_reading r;
    for (std::size_t n = 0; n < good.size(); ++n) {
        // The section says its own length, but only n octets are there.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_EQ(edp::read_layout_section(cut.data(), cut.size(), r), layout_status::too_short) << n;
        // The section says it holds n octets.
        if (n >= 5) {
            std::vector<std::uint8_t> said = good;
            said[0] = said[1] = said[2] = 0;
            said[3] = static_cast<std::uint8_t>(n);
            const layout_status st = edp::read_layout_section(said.data(), said.size(), r);
            // The buffer is whole here and the stated length is what lies. Either status is
            // accepted, as n can fall at many places in the section.
            EXPECT_TRUE(st == layout_status::bad_length || st == layout_status::truncated) << n;
        }
    }
    std::vector<std::uint8_t> many = good;
    // 255 ranges of 12 octets need 3060 octets from octet 47 on, while the section ends at octet
    // 70.
    many[41] = 255;  // 255 time ranges in a section that holds 2
    EXPECT_EQ(edp::read_layout_section(many.data(), many.size(), r), layout_status::truncated);
    EXPECT_FALSE(r.values.empty());  // the keys before are kept
    std::vector<std::uint8_t> unknown = good;
    unknown[7] = 0x7f, unknown[8] = 0x00;
    EXPECT_EQ(edp::read_layout_section(unknown.data(), unknown.size(), r), layout_status::unknown_template);
    // The number is reported even though no layout matches it, so a caller can say which template
    // was unknown.
    EXPECT_EQ(r.template_number, 0x7f00u);
    std::vector<std::uint8_t> other = good;
    // Octet 5 is the section number, and 6 has no layouts here.
    other[4] = 6;
    EXPECT_EQ(edp::read_layout_section(other.data(), other.size(), r), layout_status::unknown_section);
    // With a size of zero the pointer must not be followed, so the size has to be tested before
    // the length is read.
    EXPECT_EQ(edp::read_layout_section(nullptr, 0, r), layout_status::too_short);
}

}  // namespace
