#include "fields/field_names.h"

#include <cstring>
#include <string>
#include <string_view>

#include "fields/step.h"

namespace edp {

namespace {

struct lookup_context {
    const field* f;
    std::int32_t edition;
    const char* step_type;
};

// Scale factors and scaled values (of surfaces, limits, sizes,
// wavelengths) are the keys whose all-ones is "missing" to the concept
// rules; every other key is its number, 255 included.
bool missing_is_a_value(std::string_view key) {
    return key.substr(0, 13) == "scaleFactorOf" || key.substr(0, 13) == "scaledValueOf";
}

concept_key integer(std::int64_t v) { return {concept_key::integer, v, {}}; }

concept_key lookup(const void* context, std::string_view key) noexcept {
    const lookup_context& c = *static_cast<const lookup_context*>(context);
    const field& f = *c.f;
    if (key == "stepType")
        return c.step_type != nullptr ? concept_key{concept_key::text, 0, c.step_type} : concept_key{};
    // Every key name the concepts use is short; a longer one is no key.
    char name[64];
    if (key.size() >= sizeof name) return {};
    std::memcpy(name, key.data(), key.size());
    name[key.size()] = '\0';
    field_key fixed{};
    const bool is_fixed = field_key_named(name, fixed);
    if (c.edition == 1 && is_fixed &&
        (fixed == field_key::level || fixed == field_key::topLevel || fixed == field_key::bottomLevel)) {
        std::int64_t v = 0;
        return grib1_level(f, fixed, v) ? integer(v) : concept_key{};
    }
    // The sections' own keys first: they tell a value from all bits set.
    const key_set* in = nullptr;
    if (const key_entry* e = find_key(f, name, &in)) {
        if (e->count == 0 || e->form == key_form::list || e->kind != key_kind::integer) return {};
        const key_datum& d = in->data[e->first + e->count - 1];
        if (!d.missing) return integer(d.integer);
        if (missing_is_a_value(key)) return {concept_key::missing, 0, {}};
        return integer(static_cast<std::int64_t>(d.raw));
    }
    if (is_fixed) {
        if (f.has(fixed)) return integer(f.get(fixed));
        // A key of a section every template holds, written with all bits
        // set. (Of edition 2's product keys, one the template holds is in
        // its key set; one it does not is absent.)
        const field_key_range range = range_of(fixed);
        const bool product_key = fixed >= field_key::parameterCategory &&
                                 fixed <= field_key::lengthOfTimeRange;
        if (!range.has_missing || (c.edition == 2 && product_key) ||
            (c.edition == 1) != f.has(field_key::table2Version))
            return {};
        if (!is_key_of_edition(fixed, c.edition)) return {};
        if (missing_is_a_value(key)) return {concept_key::missing, 0, {}};
        return integer(range.missing);
    }
    std::int64_t v = 0;
    if (key_value(f, name, v)) return integer(v);
    // The aerosol templates' octets 12-13, which their layouts name
    // constituentType (as the decoders print them), are aerosolType to the
    // concept rules.
    if (key == "aerosolType") return lookup(context, "constituentType");
    return {};
}

}  // namespace

bool grib1_level(const field& f, field_key which, std::int64_t& value) noexcept {
    const bool layer = f.has(field_key::topLevel) || f.has(field_key::bottomLevel);
    const field_key from = layer ? which : field_key::level;
    if (!f.has(from)) return false;
    value = f.get(from);
    return true;
}

concept_names names_of(const field& f, std::int32_t edition) noexcept {
    const field_step step = step_of(f, edition);
    const lookup_context context{&f, edition, step.known ? step.type : nullptr};
    return match_concepts(edition, f.get(field_key::centre, -1), lookup, &context);
}

}  // namespace edp
