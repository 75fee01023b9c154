// What the field reader shows of a field (its fixed keys, the step, every
// key of its sections under the names the listings show them by) tells
// apart any two fields whose product definition sections differ in one
// octet: an index built on the keys never merges them.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "fields/layout_reader.h"
#include "fields/step.h"
#include "fields/template_keys.h"
#include "layout_sections.h"
#include "section_fixtures.h"

namespace edp::test {
namespace {

// Everything a listing gives of the field, as one text.
std::string shown(const field& f) {
    std::string out;
    for (std::size_t i = 0; i < field_key_count; ++i) {
        const auto k = static_cast<field_key>(i);
        out += std::string(name_of(k)) + "=" + (f.has(k) ? std::to_string(f.get(k)) : "-") + ";";
    }
    const field_step step = step_of(f, 2);
    if (step.known) out += "step=" + step_range(step) + ";";
    for (const key_set* s : {f.grid.get(), f.product.get(), f.data.get()}) {
        if (s == nullptr) continue;
        for (const key_entry& e : s->keys) {
            const std::string name = shown_name(e);
            if (name.empty()) continue;  // a fixed key's, shown above
            out += name + "=";
            for (std::uint32_t i = 0; i < e.count; ++i) {
                const key_datum& d = s->data[e.first + i];
                out += d.missing ? "M" : std::to_string(d.raw) + "." + std::to_string(d.raw_tail);
                out += ",";
            }
            out += ";";
        }
    }
    return out;
}

std::string shown_first_field(const bytes& message) {
    source from = source::memory(message.data(), message.size());
    message_fields out;
    read_fields(from, {2, 0, message.size()}, out);
    return out.fields.empty() ? std::string("no field") : shown(out.fields[0]);
}

TEST(FieldOctets, ProductSectionsDifferingInAnOctetGiveFieldsThatDiffer) {
    std::size_t templates = 0, changes = 0;
    for (const layout* l = layouts_begin(); l != layouts_end(); ++l) {
        if (l->section != 4) continue;
        SCOPED_TRACE("4." + std::to_string(l->number));
        const std::vector<std::uint8_t> product = section_of(*l, 0x11);
        layout_reading reading;
        ASSERT_EQ(read_layout_section(product.data(), product.size(), reading), layout_status::ok);
        const std::set<std::uint32_t> counts = count_octets(*l, reading);
        const auto message_with = [](const std::vector<std::uint8_t>& s4) {
            return message2({identification2(), grid2(1000), bytes(s4.begin(), s4.end()),
                             representation2(1000), bitmap2(), data2(100)});
        };
        const std::string before = shown_first_field(message_with(product));
        ASSERT_NE(before, "no field");
        ++templates;
        // From the first octet after the template number to the end.
        for (std::size_t octet = 10; octet <= product.size(); ++octet) {
            if (counts.count(static_cast<std::uint32_t>(octet))) continue;
            for (std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
                std::vector<std::uint8_t> changed = product;
                changed[octet - 1] = static_cast<std::uint8_t>(changed[octet - 1] ^ bit);
                EXPECT_NE(shown_first_field(message_with(changed)), before) << "octet " << octet;
                ++changes;
            }
        }
    }
    EXPECT_GT(templates, 180u);
    EXPECT_GT(changes, 10000u);
}

}  // namespace
}  // namespace edp::test
