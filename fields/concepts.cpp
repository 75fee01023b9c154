#include "fields/concepts.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace edp {
namespace {

struct concept_condition {
    std::int64_t value;  // the integer, or the text's offset in concept_texts
    std::uint16_t key;   // index in concept_keys
    std::uint8_t kind;   // 0 integer, 1 missing, 2 text
};

struct concept_list {
    std::uint32_t first : 24;  // in concept_members
    std::uint32_t count : 8;
};

struct concept_file {
    std::uint8_t edition;
    std::uint8_t folder;   // in concept_folders
    std::uint8_t concept;  // concept_kind
    std::uint8_t legacy;
    std::uint32_t values;  // first in concept_values
    std::uint32_t sequence;
    std::uint32_t count;
};

struct concept_centre {
    std::uint8_t edition;
    std::uint16_t centre;
    std::uint8_t folder;
};

#include "fields/concepts.inc"

enum concept_kind { param_id, short_name, name, units, cf_name, cf_var_name, type_of_level, kinds };

constexpr std::size_t key_count = sizeof concept_keys / sizeof concept_keys[0];
constexpr std::size_t folder_count = sizeof concept_folders / sizeof concept_folders[0];
constexpr int no_folder = -1;

int folder_named(const char* name) noexcept {
    for (std::size_t i = 0; i < folder_count; ++i)
        if (std::strcmp(concept_folders[i], name) == 0) return static_cast<int>(i);
    return no_folder;
}

const concept_file* file_of(int edition, int folder, int concept, bool legacy) noexcept {
    if (folder == no_folder) return nullptr;
    for (const concept_file& f : concept_files)
        if (f.edition == edition && f.folder == folder && f.concept == concept && (f.legacy != 0) == legacy)
            return &f;
    return nullptr;
}

const char* text_at(std::uint32_t offset) noexcept { return concept_texts + offset; }

// The field's keys, each asked of the lookup once: the ones the decoder
// derives from others are derived here instead.
struct field_keys {
    concept_key value[key_count];
};

bool holds(const field_keys& keys, const concept_condition& c) noexcept {
    const concept_key& have = keys.value[c.key];
    switch (c.kind) {
        case 0: return have.kind == concept_key::integer && have.number == c.value;
        case 1: return have.kind == concept_key::missing;
        default: return have.kind == concept_key::text && have.word == text_at(static_cast<std::uint32_t>(c.value));
    }
}

// The winner of one step of a chain: of the entries of `first` then
// `second` that match, the one with the most conditions, the last of
// equal ones; no file when none matches.
struct winner {
    const concept_file* file = nullptr;
    std::uint32_t index = 0;
};

winner best_of(const field_keys& keys, const concept_file* first, const concept_file* second) noexcept {
    winner best;
    int most = -1;
    for (const concept_file* f : {first, second}) {
        if (f == nullptr) continue;
        const std::uint16_t* lists = concept_sequence_lists + concept_sequences[f->sequence];
        for (std::uint32_t i = 0; i < f->count; ++i) {
            const concept_list& list = concept_lists[lists[i]];
            if (static_cast<int>(list.count) < most) continue;
            bool all = true;
            for (std::uint32_t m = 0; m < list.count && all; ++m)
                all = holds(keys, concept_conditions[concept_members[list.first + m]]);
            if (all) {
                most = static_cast<int>(list.count);
                best = {f, i};
            }
        }
    }
    return best;
}

// What a concept's chain gives: the first step with a match.
struct step {
    int first;   // folder read first (its ties lose)
    int second;  // folder read second
    bool legacy;
};

const char* value_of(const field_keys& keys, int edition, int concept, const step* steps, int count) noexcept {
    for (int s = 0; s < count; ++s) {
        const winner w = best_of(keys, file_of(edition, steps[s].first, concept, steps[s].legacy),
                                 file_of(edition, steps[s].second, concept, steps[s].legacy));
        if (w.file != nullptr) return text_at(concept_values[w.file->values + w.index]);
    }
    return nullptr;
}

std::int64_t to_integer(const char* text) noexcept {
    std::int64_t out = 0;
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, out).ptr != end) return 0;
    return out;
}

// A surface's value from its scale factor and scaled value; false when
// either is missing or absent.
bool surface_value(const concept_key& factor, const concept_key& value, double* out) noexcept {
    if (factor.kind != concept_key::integer || value.kind != concept_key::integer) return false;
    *out = static_cast<double>(value.number) * std::pow(10.0, -static_cast<double>(factor.number));
    return true;
}

constexpr std::int64_t isobaric = 100;
constexpr double pascals_per_hpa = 100;
constexpr std::int64_t potential_vorticity = 109;
constexpr double pvu_per_unit = 1e6;  // the decoder gives it in 1e-6 K m2 kg-1 s-1

// The decoder's level of one surface: isobaric values in whole hPa from
// 1 hPa up, in Pa below; potential vorticity in its units of 1e-6; others
// as they are. `pascals` says which.
double level_of(std::int64_t type, const concept_key& factor, const concept_key& value,
                bool* pascals) noexcept {
    double v = 0;
    *pascals = false;
    if (!surface_value(factor, value, &v)) return 0;
    if (type == potential_vorticity) return v * pvu_per_unit;
    if (type != isobaric) return v;
    if (v < pascals_per_hpa) {
        *pascals = true;
        return v;
    }
    return std::trunc(v / pascals_per_hpa);
}

int key_index(const char* name) noexcept {
    for (std::size_t i = 0; i < key_count; ++i)
        if (std::strcmp(text_at(concept_keys[i]), name) == 0) return static_cast<int>(i);
    return -1;
}

void set_integer(field_keys& keys, const char* name, std::int64_t value) noexcept {
    const int i = key_index(name);
    if (i >= 0) keys.value[i] = {concept_key::integer, value, {}};
}

// The layers whose level is their second surface's: soil, sea ice, snow
// and ocean model layers (the decoder's choice).
bool level_from_second(std::int64_t first, std::int64_t second) noexcept {
    return first == second && (first == 151 || first == 152 || first == 168 || first == 114);
}

}  // namespace

concept_names match_concepts(int edition, std::int64_t centre, concept_lookup lookup,
                             const void* context) noexcept {
    static const char unknown[] = "unknown";
    concept_names out;
    out.short_name = out.name = out.units = out.cf_name = out.cf_var_name = out.type_of_level = unknown;
    if (edition != 1 && edition != 2) return out;

    field_keys keys;
    for (std::size_t i = 0; i < key_count; ++i) keys.value[i] = lookup(context, text_at(concept_keys[i]));
    const auto get = [&](const char* name) { return lookup(context, name); };

    // Keys the decoder derives: from the product template, which
    // templates hold chemicals and aerosols; from the surface, the unit of
    // pressure.
    concept_key first_type{}, second_type{};
    bool pascals = false;
    if (edition == 2) {
        const concept_key pdt = get("productDefinitionTemplateNumber");
        const std::int64_t t = pdt.kind == concept_key::integer ? pdt.number : -1;
        set_integer(keys, "is_chemical", t >= 40 && t <= 43);
        set_integer(keys, "is_chemical_distfn", t == 57 || t == 58 || t == 67 || t == 68);
        set_integer(keys, "is_chemical_srcsink", t >= 76 && t <= 79);
        set_integer(keys, "is_aerosol", (t >= 44 && t <= 49) || t == 85);
        set_integer(keys, "is_aerosol_optical", t == 48 || t == 49);
        set_integer(keys, "genVertHeightCoords", 0);
        first_type = get("typeOfFirstFixedSurface");
        second_type = get("typeOfSecondFixedSurface");
        if (first_type.kind == concept_key::integer) {
            const bool two = second_type.kind == concept_key::integer && second_type.number != 255;
            bool first_pascals = false, second_pascals = false;
            const double top = level_of(first_type.number, get("scaleFactorOfFirstFixedSurface"),
                                        get("scaledValueOfFirstFixedSurface"), &first_pascals);
            double level = top;
            if (two && level_from_second(first_type.number, second_type.number))
                level = level_of(second_type.number, get("scaleFactorOfSecondFixedSurface"),
                                 get("scaledValueOfSecondFixedSurface"), &second_pascals);
            pascals = first_pascals;
            out.has_level = true;
            out.level_exact = level;
            out.level = static_cast<std::int64_t>(std::floor(level + 0.5));
        }
        const int units_key = key_index("pressureUnits");
        if (units_key >= 0)
            keys.value[units_key] = {concept_key::text, 0, pascals ? std::string_view("Pa") : "hPa"};
    } else {
        const concept_key level = get("level");
        if (level.kind == concept_key::integer) {
            out.has_level = true;
            out.level = level.number;
            out.level_exact = static_cast<double>(level.number);
        }
    }

    // The folders of the chain: the centre's own, or the dataset's that
    // stands for it (edition 2), the master, ECMWF's.
    const int master = folder_named("master");
    const int ecmf = folder_named("ecmf");
    int local = no_folder;
    for (const concept_centre& c : concept_centres)
        if (c.edition == edition && c.centre == centre) local = c.folder;
    bool dataset = false;
    if (edition == 2) {
        const concept_key status = get("productionStatusOfProcessedData");
        const concept_key mars_class = get("marsClass");
        const char* name = nullptr;
        if (status.kind == concept_key::integer) {
            if (status.number == 4 || status.number == 5) name = "tigge";
            if (status.number == 6 || status.number == 7) name = "s2s";
            if (status.number >= 8 && status.number <= 11) name = "uerra";
        }
        if (name == nullptr && mars_class.kind == concept_key::text) {
            if (mars_class.word == "ce" || mars_class.word == "ul") name = "hydro";
            if (mars_class.word == "gw") name = "fire";  // a dataset with no concepts of its own
        }
        if (name != nullptr) {
            dataset = true;
            local = folder_named(name);
        }
    }
    // A dataset's entries win ties with the master's; a centre's lose them.
    const step own = dataset ? step{master, local, false} : step{local, master, false};
    const step chain[] = {own, {ecmf, master, false}, {ecmf, master, true}};
    const int steps = edition == 2 ? 3 : 2;  // edition 1 has no legacy files

    const char* values[kinds] = {};
    for (int k = param_id; k < type_of_level; ++k) values[k] = value_of(keys, edition, k, chain, steps);
    // typeOfLevel: edition 2 asks the chain's first step alone; edition 1
    // ECMWF's after it.
    values[type_of_level] = value_of(keys, edition, type_of_level, chain, edition == 2 ? 1 : 2);

    if (values[param_id] != nullptr) out.param_id = to_integer(values[param_id]);
    if (values[short_name] != nullptr) out.short_name = values[short_name];
    if (values[name] != nullptr) out.name = values[name];
    if (values[units] != nullptr) out.units = values[units];
    if (values[cf_name] != nullptr) out.cf_name = values[cf_name];
    if (values[cf_var_name] != nullptr) out.cf_var_name = values[cf_var_name];
    if (values[type_of_level] != nullptr) out.type_of_level = values[type_of_level];
    if (edition == 2 && first_type.kind != concept_key::integer) out.type_of_level = nullptr;
    return out;
}

}  // namespace edp
