/*
 * Turns the flat list of values the layout reader got from one section into a key_set, then
 * answers questions by key name over a field's sets. keys_from_layout groups the values into
 * entries that each own a run of one data vector; add_vertical_coordinates may then append to the
 * same set, and fixed_keys_from_layout copies from a finished set what the field still lacks.
 * key_value, grid_type and packing_type read a field's sets without changing them, while
 * describe_key needs no field and goes through the layouts themselves. The state kept between
 * calls is a cache of what was worked out for each layout, filled without a lock.
 */
#include "fields/template_keys.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>

#include "fields/fields.h"
#include "fields/key_octets.h"

namespace edp {

namespace {

using key_octets::big_endian;
using key_octets::pl_name;
using key_octets::pv_name;
using key_octets::scalar;

struct numbered_name {
    std::uint16_t number;
    const char* name;
    const char* reduced;  // with a list of points per row; or nullptr
};

// The decoders' gridType of each grid template; their packingType of each
// data representation template (ecCodes 2.28, grib_get -p gridType and
// packingType on messages grib_set made of each template).
constexpr numbered_name grid_types2[] = {
    {0, "regular_ll", "reduced_ll"},
    {1, "rotated_ll", nullptr},
    {2, "stretched_ll", nullptr},
    {3, "stretched_rotated_ll", nullptr},
    {10, "mercator", nullptr},
    {12, "transverse_mercator", nullptr},
    {13, "mercator_lam", nullptr},
    {20, "polar_stereographic", nullptr},
    {23, "polar_stereographic_lam", nullptr},
    {30, "lambert", nullptr},
    {31, "albers", nullptr},
    {33, "lambert_lam", nullptr},
    {40, "regular_gg", "reduced_gg"},
    {41, "rotated_gg", "reduced_rotated_gg"},
    {42, "stretched_gg", "reduced_stretched_gg"},
    {43, "stretched_rotated_gg", "reduced_stretched_rotated_gg"},
    {50, "sh", nullptr},
    {51, "rotated_sh", nullptr},
    {52, "stretched_sh", nullptr},
    {53, "stretched_rotated_sh", nullptr},
    {61, "mercator_bf", nullptr},
    {62, "polar_stereographic_bf", nullptr},
    {63, "lambert_bf", nullptr},
    {90, "space_view", nullptr},
    {100, "triangular_grid", nullptr},
    {101, "unstructured_grid", nullptr},
    {110, "equatorial_azimuthal_equidistant", nullptr},
    {120, "azimuth_range", nullptr},
    {130, "irregular_latlon", nullptr},
    {140, "lambert_azimuthal_equal_area", nullptr},
    {1000, "cross_section", nullptr},
    {1100, "Hovmoller", nullptr},
    {1200, "time_section", nullptr},
};
// Edition 1's data representation types (code table 6).
constexpr numbered_name grid_types1[] = {
    {0, "regular_ll", "reduced_ll"},
    {1, "mercator", nullptr},
    {3, "lambert", nullptr},
    {4, "regular_gg", "reduced_gg"},
    {5, "polar_stereographic", nullptr},
    {10, "rotated_ll", nullptr},
    {14, "rotated_gg", "reduced_rotated_gg"},
    {20, "stretched_ll", nullptr},
    {24, "stretched_gg", nullptr},
    {30, "stretched_rotated_ll", nullptr},
    {34, "stretched_rotated_gg", nullptr},
    {50, "sh", nullptr},
    {60, "rotated_sh", nullptr},
    {70, "stretched_sh", nullptr},
    {80, "stretched_rotated_sh", nullptr},
    {90, "space_view", nullptr},
};
constexpr numbered_name packing_types2[] = {
    {0, "grid_simple", nullptr},
    {1, "grid_simple_matrix", nullptr},
    {2, "grid_complex", nullptr},
    {3, "grid_complex_spatial_differencing", nullptr},
    {4, "grid_ieee", nullptr},
    {40, "grid_jpeg", nullptr},
    {41, "grid_png", nullptr},
    {42, "grid_ccsds", nullptr},
    {50, "spectral_simple", nullptr},
    {51, "spectral_complex", nullptr},
    {53, "bifourier_complex", nullptr},
    {61, "grid_simple_log_preprocessing", nullptr},
};

// Compares in 64 bits, so 65536 does not wrap round to match entry 0. A number outside the table
// gives nullptr, which the callers pass on as "no name".
template <std::size_t n>
const numbered_name* find_numbered(const numbered_name (&table)[n], std::int64_t number) {
    for (const numbered_name& t : table)
        if (t.number == number) return &t;
    return nullptr;
}

// Words that are no key of any section but are given beside them.
const char* const derived_keys[] = {"gridType", "packingType", "bitmapPresent"};

}  // namespace

// Takes the first match in a linear scan. Equal pointers settle it without reading the text, and
// the lengths are compared before memcmp so that it cannot read past the end of the shorter name.
// `name` must not be null.
const key_entry* key_set::find(const char* name) const noexcept {
    const std::size_t length = std::strlen(name);
    for (const key_entry& e : keys)
        if (e.name == name || (e.name_length == length && std::memcmp(e.name, name, length) == 0)) return &e;
    return nullptr;
}

namespace {

// How each item of a layout is given as a key, worked out once per layout
// (the names compared with the fixed keys' among them), for every section
// read after.
struct item_shape {
    key_form form;
    key_kind kind;
    bool fixed_name;
    std::uint16_t name_length;
};

std::vector<item_shape> make_shapes(const layout* l);

// The shapes of each layout, made the first time a section of it is read
// and kept to the end. One for all threads, without a lock: a thread that
// finds none makes them and offers them, and the one that loses the race
// drops its own. (Not thread_local: that would tie the Python module to
// the dynamic loader's TLS.)
class shape_cache {
public:
    // One slot per template layout, then three for the headers of sections 3, 4 and 5, which are
    // indexed by section number instead of by address.
    shape_cache()
        : templates_(static_cast<std::size_t>(layouts_end() - layouts_begin())),
          made_(new std::atomic<const std::vector<item_shape>*>[templates_ + 3]) {
        // Before C++20 a default-made atomic holds no definite value, so each slot is set to null
        // by hand; of() and the destructor both rely on that.
        for (std::size_t i = 0; i < templates_ + 3; ++i) made_[i].store(nullptr);
    }
    ~shape_cache() {
        for (std::size_t i = 0; i < templates_ + 3; ++i) delete made_[i].load();
    }
    shape_cache(const shape_cache&) = delete;
    shape_cache& operator=(const shape_cache&) = delete;

    // `header_section` is 3 to 5 for a header, or 0 for a template, and then `l` must point into
    // the layouts_begin() array. The reference stays good as long as the cache, since a filled
    // slot is not replaced.
    const std::vector<item_shape>& of(const layout* l, unsigned header_section) {
        // With header_section 4 this is templates_ + 1, the middle one of the three extra slots.
        const std::size_t at = header_section != 0
                                   ? templates_ + header_section - 3
                                   : static_cast<std::size_t>(l - layouts_begin());
        // The acquire pairs with the release in the exchange below: a thread that sees the pointer
        // also sees the finished vector behind it.
        const std::vector<item_shape>* known = made_[at].load(std::memory_order_acquire);
        if (known != nullptr) return *known;
        auto* mine = new std::vector<item_shape>(make_shapes(l));
        // The strong form is needed. A weak exchange may fail with the slot still null, and
        // `known` would then be null when it is dereferenced below. On a real failure `known`
        // receives the winner's pointer.
        if (made_[at].compare_exchange_strong(known, mine, std::memory_order_acq_rel)) return *mine;
        delete mine;
        return *known;
    }

private:
    std::size_t templates_;
    std::unique_ptr<std::atomic<const std::vector<item_shape>*>[]> made_;
};

const std::vector<item_shape>& shapes_of(const layout* l, unsigned header_section = 0) {
    // Made at the first call; the language makes that initialisation happen once, even with
    // several threads arriving together.
    static shape_cache cache;
    return cache.of(l, header_section);
}

std::vector<item_shape> make_shapes(const layout* l) {
    std::vector<item_shape> shapes(l->size);
    // Marks the items that belong to a repeated group. A group item at index 5 with group_items 3
    // marks 6, 7 and 8, but not itself; the test against l->size keeps the marks inside the
    // layout.
    std::vector<bool> grouped(l->size, false);
    for (std::size_t i = 0; i < l->size; ++i)
        if (l->items[i].kind == layout_kind::group)
            for (std::size_t j = i + 1; j <= i + l->items[i].group_items && j < l->size; ++j)
                grouped[j] = true;
    for (std::size_t i = 0; i < l->size; ++i) {
        const layout_item& item = l->items[i];
        item_shape& shape = shapes[i];
        // The list test comes first, so a list inside a repeated group is given as a list.
        shape.form = item.kind == layout_kind::counted_list || item.kind == layout_kind::rest_list
                         ? key_form::list
                     : grouped[i] ? key_form::repeated
                                  : key_form::scalar;
        // More than 8 octets do not fit the 64-bit `raw`, so such an item is an identifier with
        // its second half in `raw_tail`.
        shape.kind = item.kind == layout_kind::ieee_float ? key_kind::real
                     : item.width > 8                     ? key_kind::identifier
                                                          : key_kind::integer;
        // A fixed key of edition 2 (generatingProcessIdentifier, a fixed key
        // of edition 1 alone, is shown under its own name).
        field_key fixed{};
        // An item may have no name, so the null test must come before the lookup. `fixed` is
        // filled by the lookup and is read only if that succeeded.
        shape.fixed_name = item.name != nullptr && field_key_named(item.name, fixed) &&
                           is_key_of_edition(fixed, 2);
        shape.name_length = static_cast<std::uint16_t>(item.name != nullptr ? std::strlen(item.name) : 0);
    }
    return shapes;
}

}  // namespace

// Works in two passes over the values: the first makes the entries and counts, the second puts the
// data in place. Values arriving as a1 b1 a2 b2 become keys a (first 0, count 2) and b (first 2,
// count 2) over the data a1 a2 b1 b2, so the repetitions of a key lie side by side. What `out`
// held before is discarded.
void keys_from_layout(const layout_reading& reading, std::uint8_t section, key_set& out) {
    out.section = section;
    out.status = reading.status;
    out.template_number = reading.template_number;
    out.keys.clear();
    out.data.clear();
    const layout* h = find_section_header(section);
    const layout* t = reading.template_layout;
    const std::vector<item_shape>& header_shapes = shapes_of(h, section);
    const std::vector<item_shape>* template_shapes = t != nullptr ? &shapes_of(t) : nullptr;
    // The entry of each value, in the order of first appearance: an item
    // is one key, so the values of an entry are found by their item (its
    // index in the header's items, or past them in the template's). The
    // section's length and number (the header's first two items) are the
    // byte map's, and no key.
    constexpr std::uint32_t none = ~std::uint32_t{0}, dropped = none - 1;
    out.keys.reserve(reading.values.size());  // one allocation, not one per doubling
    // The generated layouts hold at most 70 items a template: on the stack.
    std::uint32_t on_stack[256];
    std::vector<std::uint32_t> on_heap;
    const std::size_t items = h->size + (t != nullptr ? t->size : 0);
    std::uint32_t* entry_of_item = on_stack;
    // Falls back to the heap for layouts larger than the array, so the stack size is no limit on
    // what can be read.
    if (items > sizeof on_stack / sizeof on_stack[0]) {
        on_heap.resize(items);
        entry_of_item = on_heap.data();
    }
    std::fill(entry_of_item, entry_of_item + items, none);
    // Marked before the first pass: `dropped` differs from `none`, so these two items never get an
    // entry, and both passes skip their values.
    entry_of_item[0] = entry_of_item[1] = dropped;
    const auto index_of = [&](const layout_item* item) {
        // An item's address tells which array it is in. With 5 header items, the template's item 2
        // has index 7. Without a template the values must all be the header's, as `t` is null.
        const bool in_header = item >= h->items && item < h->items + h->size;
        return in_header ? static_cast<std::size_t>(item - h->items)
                         : h->size + static_cast<std::size_t>(item - t->items);
    };
    for (const layout_value& value : reading.values) {
        const std::size_t index = index_of(value.item);
        std::uint32_t e = entry_of_item[index];
        if (e == none) {
            // The new entry's position is the current size, so it must be taken before the
            // push_back.
            e = entry_of_item[index] = static_cast<std::uint32_t>(out.keys.size());
            const item_shape& shape =
                index < h->size ? header_shapes[index] : (*template_shapes)[index - h->size];
            out.keys.push_back({value.item->name, shape.form, shape.kind, shape.fixed_name,
                                shape.name_length, 0, 0});
        }
        if (e != dropped) ++out.keys[e].count;
    }
    // Turns the counts into starting positions: counts 1, 3, 1 give first 0, 1, 4 and a total of
    // 5. Each count goes back to zero because the second pass uses it as its write position.
    std::uint32_t first = 0;
    for (key_entry& e : out.keys) {
        e.first = first;
        first += e.count;
        e.count = 0;
    }
    out.data.resize(first);
    for (const layout_value& value : reading.values) {
        const std::uint32_t entry = entry_of_item[index_of(value.item)];
        if (entry == dropped) continue;
        key_entry& e = out.keys[entry];
        // The count grows with each value placed and ends at the total of the first pass, so no
        // run reaches into the next.
        out.data[e.first + e.count++] = {value.missing, value.integer, value.real, value.raw,
                                         value.raw_tail};
    }
}

// Must come after keys_from_layout has filled `out` from the same reading, since NV is looked up
// there.
void add_vertical_coordinates(const std::uint8_t* bytes, std::size_t size,
                              const layout_reading& reading, key_set& out) {
    std::int64_t nv = 0;
    if (reading.status != layout_status::ok || !scalar(&out, "NV", nv) || nv <= 0) return;
    const std::uint64_t need = 4 * static_cast<std::uint64_t>(nv);
    // The second test keeps the subtraction below from wrapping. With size 200, trailing 84 and NV
    // 20, need is 80 and the list starts at octet offset 116; the last 4 octets are left alone.
    if (reading.trailing < need || size < reading.trailing) return;
    const std::size_t at = size - reading.trailing;  // the first octet after the template
    // The list starts at the present end of the data and nothing else is appended until it is
    // complete, which keeps its values in one run. The 2 is the length of the name and must change
    // with it.
    key_entry e{pv_name, key_form::list, key_kind::real, false, 2,
                static_cast<std::uint32_t>(out.data.size()), 0};
    for (std::int64_t i = 0; i < nv; ++i) {
        const std::uint32_t bits = static_cast<std::uint32_t>(big_endian(bytes + at + 4 * i, 4));
        float value;
        // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
        // 1065353216.
        std::memcpy(&value, &bits, sizeof value);
        key_datum d{};
        d.raw = bits;
        d.real = value;
        out.data.push_back(d);
        ++e.count;
    }
    out.keys.push_back(e);
}

std::string shown_name(const key_entry& e) {
    if (!e.fixed_name) return e.name;
    if (e.form == key_form::scalar) return std::string();
    return std::string(e.name) + "List";
}

// A name present in several sections gives the first one's entry. `in` may be null, and what it
// points to is left untouched when nothing is found.
const key_entry* find_key(const field& f, const char* name, const key_set** in) noexcept {
    for (const key_set* s : {f.grid.get(), f.product.get(), f.data.get()}) {
        if (s == nullptr) continue;
        if (const key_entry* e = s->find(name)) {
            if (in != nullptr) *in = s;
            return e;
        }
    }
    return nullptr;
}

// Depends on the order of field_key: whatever stands from parameterCategory to lengthOfTimeRange
// is tried. A value the field already has is kept.
void fixed_keys_from_layout(field& f, const key_set& s) noexcept {
    for (auto k = static_cast<std::size_t>(field_key::parameterCategory);
         k <= static_cast<std::size_t>(field_key::lengthOfTimeRange); ++k) {
        const auto key = static_cast<field_key>(k);
        if (f.has(key)) continue;
        const key_entry* e = s.find(name_of(key));
        if (e == nullptr || e->count == 0 || e->form == key_form::list || e->kind != key_kind::integer)
            continue;
        // The last repetition's value. The count == 0 test above keeps this index from wrapping.
        const key_datum& d = s.data[e->first + e->count - 1];
        // All bits set is "missing" to a fixed key, a code figure too
        // (a second surface of type 255), as the fixed reader takes it.
        const field_key_range range = range_of(key);
        // For a signed key the pattern is rebuilt from the highest value: 127 gives (127 << 1) | 1
        // = 255. It is compared with `raw`, because in sign and magnitude the same octet reads as
        // -127.
        const std::uint64_t all = range.lowest < 0 ? (static_cast<std::uint64_t>(range.highest) << 1) | 1u
                                                   : static_cast<std::uint64_t>(range.missing);
        if (d.missing || (range.has_missing && d.raw == all)) continue;
        f.set(key, d.integer);
    }
}

// A fixed key's name is settled by the fixed key alone: if the field lacks it, the answer is false
// without a search of the sections.
bool key_value(const field& f, const char* name, std::int64_t& value) noexcept {
    field_key k{};
    if (field_key_named(name, k)) {
        if (!f.has(k)) return false;
        value = f.get(k);
        return true;
    }
    if (std::strcmp(name, "bitmapPresent") == 0) {
        if (f.bitmap_indicator < 0) return false;
        // A negative indicator means none is known. Of the others 255 gives 0, and any other value
        // gives 1, so 0 and 254 both count as a bitmap.
        value = f.bitmap_indicator != 255 ? 1 : 0;
        return true;
    }
    const key_set* in = nullptr;
    const key_entry* e = find_key(f, name, &in);
    // `in` is set only when an entry was found, so `e` is tested first.
    return e != nullptr && scalar(in, e->name, value);
}

// An edition other than 1 is read as edition 2. The two editions number their grids differently:
// 10 is rotated_ll in the first and mercator in the second.
const char* grid_type(const field& f, std::int32_t edition) noexcept {
    std::int64_t number = 0;
    if (edition == 1) {
        if (!scalar(f.grid.get(), "dataRepresentationType", number)) return nullptr;
        const numbered_name* n = find_numbered(grid_types1, number);
        if (n == nullptr) return nullptr;
        // Here the sign of a reduced grid is a `pl` list among the keys: type 4 gives reduced_gg
        // with one and regular_gg without. f.grid may be dereferenced because a value was just
        // read from it.
        return n->reduced != nullptr && f.grid->find(pl_name) != nullptr ? n->reduced : n->name;
    }
    if (!f.has(field_key::gridDefinitionTemplateNumber)) return nullptr;
    const numbered_name* n = find_numbered(grid_types2, f.get(field_key::gridDefinitionTemplateNumber));
    if (n == nullptr) return nullptr;
    std::int64_t list_width = 0;
    // An absent key counts as zero. Template 40 with a width of 2 is reduced_gg, with 0
    // regular_gg; template 30 has no reduced name and stays lambert either way.
    const bool reduced = scalar(f.grid.get(), "numberOfOctectsForNumberOfPoints", list_width) &&
                         list_width != 0;
    return reduced && n->reduced != nullptr ? n->reduced : n->name;
}

const char* packing_type(const field& f, std::int32_t edition) noexcept {
    if (edition == 1) {
        std::int64_t flag = 0;
        if (!scalar(f.data.get(), "dataFlag", flag)) return nullptr;
        // Octet 4's first bits: spherical harmonics, complex (second order)
        // packing.
        const bool spectral = (flag & 0x80) != 0, complex = (flag & 0x40) != 0;
        // The masks leave the flag's other bits out of it: 0x00 gives grid_simple, 0x40
        // grid_second_order, 0x80 spectral_simple and 0xC0 spectral_complex.
        if (spectral) return complex ? "spectral_complex" : "spectral_simple";
        return complex ? "grid_second_order" : "grid_simple";
    }
    if (!f.has(field_key::dataRepresentationTemplateNumber)) return nullptr;
    const numbered_name* n =
        find_numbered(packing_types2, f.get(field_key::dataRepresentationTemplateNumber));
    return n != nullptr ? n->name : nullptr;
}

// Merges what all the layouts say of the name, since one name may have different widths in
// different templates. `out` is reset first, so an unknown name leaves the defaults.
bool describe_key(const char* name, key_description& out) noexcept {
    out = key_description{};
    for (const char* d : derived_keys)
        if (std::strcmp(d, name) == 0) {
            out.text = std::strcmp(name, "bitmapPresent") != 0;
            out.highest = 1;
            return true;
        }
    bool found = false;
    const auto widen = [&](unsigned width, bool is_signed, bool missing) {
        found = true;
        // A sign takes one bit: 2 octets give 65535 unsigned and 32767 signed. From 8 octets on
        // the limit is 63 bits, the most a positive std::int64_t holds, which also keeps the shift
        // below 64.
        const unsigned bits = width >= 8 ? 63 : 8 * width - (is_signed ? 1 : 0);
        const std::uint64_t highest = bits >= 63 ? (std::uint64_t{1} << 63) - 1 : (std::uint64_t{1} << bits) - 1;
        // The widest occurrence wins, and the two flags stay set once an occurrence has set them,
        // so the order of the visits does not matter.
        if (highest > out.highest) out.highest = highest;
        out.is_signed = out.is_signed || is_signed;
        out.can_be_missing = out.can_be_missing || missing;
    };
    for (unsigned s = 3; s <= 5; ++s) {
        const layout* h = find_section_header(s);
        for (std::size_t i = 0; i < h->size; ++i)
            if (std::strcmp(h->items[i].name, name) == 0) widen(h->items[i].width, false, false);
    }
    for (const layout* l = layouts_begin(); l != layouts_end(); ++l)
        for (std::size_t i = 0; i < l->size; ++i) {
            const layout_item& item = l->items[i];
            if (item.name == nullptr || std::strcmp(item.name, name) != 0) continue;
            // The elements of a rest_list are counted as 4 octets, whatever the item's own width
            // says.
            const unsigned width = item.kind == layout_kind::rest_list ? 4 : item.width;
            widen(width, item.kind == layout_kind::signed_int || item.kind == layout_kind::ieee_float,
                  item.can_be_missing);
        }
    key_octets::each_grib1_item_named(name, widen);
    // add_vertical_coordinates makes `pv` by itself and not from a layout item, so these two lists
    // are described here, as signed 4-octet values with a highest of 2147483647.
    if (std::strcmp(name, pv_name) == 0 || std::strcmp(name, pl_name) == 0) widen(4, true, false);
    return found;
}

}  // namespace edp
