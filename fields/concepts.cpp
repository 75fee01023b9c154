#include "fields/concepts.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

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
    std::uint8_t companion;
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

// The file of each edition, folder, concept and companion flag, or nullptr.
const concept_file* file_of(int edition, int folder, int concept, bool companion) noexcept {
    if (folder == no_folder || edition < 1 || edition > 2) return nullptr;
    static const struct table {
        const concept_file* file[2][folder_count][kinds][2] = {};
        table() {
            for (const concept_file& f : concept_files)
                if (f.edition >= 1 && f.edition <= 2 && f.folder < folder_count && f.concept < kinds) {
                    const concept_file*& at = file[f.edition - 1][f.folder][f.concept][f.companion != 0];
                    if (at == nullptr) at = &f;  // the first, should two be listed
                }
        }
    } files;
    return files.file[edition - 1][folder][concept][companion];
}

const char* text_at(std::uint32_t offset) noexcept { return concept_texts + offset; }

// The field's keys, each asked of the lookup when a condition first
// needs it: the ones the decoder derives from others are set here instead.
struct field_keys {
    concept_lookup lookup;
    const void* context;
    std::uint64_t asked = 0;
    concept_key value[key_count];

    const concept_key& operator[](std::size_t i) noexcept {
        if (!((asked >> i) & 1u)) {
            value[i] = lookup(context, text_at(concept_keys[i]));
            asked |= std::uint64_t{1} << i;
        }
        return value[i];
    }
    void set(int i, const concept_key& k) noexcept {
        if (i < 0) return;
        value[i] = k;
        asked |= std::uint64_t{1} << i;
    }
};
static_assert(key_count <= 64, "one bit per key asked");

bool holds(field_keys& keys, const concept_condition& c) noexcept {
    const concept_key& have = keys[c.key];
    switch (c.kind) {
        case 0: return have.kind == concept_key::integer && have.number == c.value;
        case 1: return have.kind == concept_key::missing;
        default: return have.kind == concept_key::text && have.word == text_at(static_cast<std::uint32_t>(c.value));
    }
}

// The entries of a run of condition lists, sorted by the values of the
// three keys most of them test (discipline, parameterCategory and
// parameterNumber; edition 1's table, parameter and level type; a level's
// surfaces): for a field, only the entries with its three values, and those
// that test not all three, can match. Built once, on the first match.
constexpr int indexed_keys = 3;
struct run_index {
    // The keys indexed: those of the three most tested that nine in ten
    // entries test (the others would leave too many entries to the rest).
    int key[indexed_keys] = {-1, -1, -1};
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_values;
    std::vector<std::uint32_t> rest;  // the entries that do not test both
};

std::uint64_t values_of(const std::int64_t (&v)[indexed_keys]) noexcept {
    std::uint64_t h = 0;
    for (std::int64_t x : v) h = (h ^ static_cast<std::uint64_t>(x)) * 0x9E3779B97F4A7C15u;
    return h;
}

run_index index_run(std::uint32_t sequence, std::uint32_t count) {
    run_index out;
    const std::uint16_t* lists = concept_sequence_lists + concept_sequences[sequence];
    // Which keys the entries test for an integer, and how often.
    std::uint32_t tested[key_count] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const concept_list& list = concept_lists[lists[i]];
        for (std::uint32_t m = 0; m < list.count; ++m) {
            const concept_condition& c = concept_conditions[concept_members[list.first + m]];
            if (c.kind == 0) ++tested[c.key];
        }
    }
    for (int pick = 0; pick < indexed_keys; ++pick) {
        std::uint32_t most = 0;
        for (std::size_t k = 0; k < key_count; ++k) {
            bool taken = false;
            for (int p = 0; p < pick; ++p) taken = taken || out.key[p] == static_cast<int>(k);
            if (tested[k] > most && !taken) most = tested[k], out.key[pick] = static_cast<int>(k);
        }
        if (out.key[pick] >= 0 && tested[out.key[pick]] * 10u < count * 9u) out.key[pick] = -1;
        if (out.key[pick] < 0) break;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const concept_list& list = concept_lists[lists[i]];
        int found = 0, wanted = 0;
        std::int64_t value[indexed_keys] = {};
        for (int k = 0; k < indexed_keys; ++k) wanted += out.key[k] >= 0;
        for (std::uint32_t m = 0; m < list.count; ++m) {
            const concept_condition& c = concept_conditions[concept_members[list.first + m]];
            for (int k = 0; k < indexed_keys; ++k)
                if (c.kind == 0 && out.key[k] >= 0 && c.key == out.key[k]) ++found, value[k] = c.value;
        }
        // (An entry that tests a key twice, for two values, matches no
        // field: it is kept with the rest, which are tried in full.)
        if (wanted > 0 && found == wanted)
            out.by_values[values_of(value)].push_back(i);
        else
            out.rest.push_back(i);
    }
    return out;
}

// The index of a file's run, built the first time a match asks for it
// (a field of one centre and edition asks few of the 51) and kept for the
// program; a run's entries are the same for every file that holds it, each
// file holding its first `count`. Threads may race to build one: the first
// to publish it wins, the others drop theirs.
const run_index& index_of(const concept_file& f) {
    constexpr std::size_t runs = sizeof concept_sequences / sizeof concept_sequences[0];
    static std::atomic<const run_index*> built[runs] = {};
    std::atomic<const run_index*>& slot = built[f.sequence];
    const run_index* have = slot.load(std::memory_order_acquire);
    if (have != nullptr) return *have;
    std::uint32_t longest = 0;
    for (const concept_file& file : concept_files)
        if (file.sequence == f.sequence) longest = std::max(longest, file.count);
    const run_index* made = new run_index(index_run(f.sequence, longest));
    if (slot.compare_exchange_strong(have, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *have;
}

// The winner of one step of a chain: of the entries of `first` then
// `second` that match, the one with the most conditions, the last of
// equal ones; no file when none matches.
struct winner {
    const concept_file* file = nullptr;
    std::uint32_t index = 0;
};

winner best_of(field_keys& keys, const concept_file* first, const concept_file* second) noexcept {
    winner best;
    int most = -1;
    for (const concept_file* f : {first, second}) {
        if (f == nullptr) continue;
        const std::uint16_t* lists = concept_sequence_lists + concept_sequences[f->sequence];
        const run_index& index = index_of(*f);
        const std::vector<std::uint32_t>* matching = nullptr;
        std::int64_t value[indexed_keys] = {};
        bool held = true;
        held = index.key[0] >= 0;
        for (int k = 0; k < indexed_keys && held && index.key[k] >= 0; ++k) {
            const concept_key& v = keys[static_cast<std::size_t>(index.key[k])];
            held = v.kind == concept_key::integer;
            value[k] = v.number;
        }
        if (held) {
            // Entries of other values may share the hash: holds() tells.
            const auto found = index.by_values.find(values_of(value));
            if (found != index.by_values.end()) matching = &found->second;
        }
        // The two lists of candidates, merged in the file's order.
        std::size_t r = 0, m = 0;
        const std::size_t rest_count = index.rest.size(), matching_count = matching ? matching->size() : 0;
        while (r < rest_count || m < matching_count) {
            std::uint32_t i;
            if (m == matching_count || (r < rest_count && index.rest[r] < (*matching)[m]))
                i = index.rest[r++];
            else
                i = (*matching)[m++];
            if (i >= f->count) break;
            const concept_list& list = concept_lists[lists[i]];
            if (static_cast<int>(list.count) < most) continue;
            bool all = true;
            for (std::uint32_t c = 0; c < list.count && all; ++c)
                all = holds(keys, concept_conditions[concept_members[list.first + c]]);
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
    bool companion;
};

// The winners of the steps already asked by another concept whose files
// hold the same runs (paramId, shortName, name... of one folder mostly
// share one), kept for one field.
struct step_memo {
    struct entry {
        const concept_file* first;
        const concept_file* second;
        winner w;
    };
    entry entries[24];
    int count = 0;
};

bool same_run(const concept_file* a, const concept_file* b) noexcept {
    if (a == nullptr || b == nullptr) return a == b;
    return a->sequence == b->sequence && a->count == b->count;
}

const char* value_of(field_keys& keys, step_memo& memo, int edition, int concept, const step* steps,
                     int count) noexcept {
    for (int s = 0; s < count; ++s) {
        const concept_file* first = file_of(edition, steps[s].first, concept, steps[s].companion);
        const concept_file* second = file_of(edition, steps[s].second, concept, steps[s].companion);
        winner w;
        bool known = false;
        for (int e = 0; e < memo.count && !known; ++e) {
            const step_memo::entry& m = memo.entries[e];
            if (same_run(m.first, first) && same_run(m.second, second)) {
                // The same entries matched: the same places in these files.
                w = m.w;
                if (w.file != nullptr) w.file = w.file == m.first ? first : second;
                known = true;
            }
        }
        if (!known) {
            w = best_of(keys, first, second);
            if (memo.count < static_cast<int>(sizeof memo.entries / sizeof memo.entries[0]))
                memo.entries[memo.count++] = {first, second, w};
        }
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
    // With its scale factor missing, the decoder takes the scaled value as
    // it stands, in the surface's units (hPa from Pa, truncated; never
    // scaled to 1e-6 for potential vorticity).
    if (factor.kind == concept_key::missing && value.kind == concept_key::integer) {
        v = static_cast<double>(value.number);
        return type == isobaric ? std::trunc(v / pascals_per_hpa) : v;
    }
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
    keys.lookup = lookup;
    keys.context = context;
    const auto get = [&](const char* name) { return lookup(context, name); };
    // The keys the decoder derives, by their place among concept_keys.
    static const struct derived_places {
        int is_chemical = key_index("is_chemical"), is_chemical_distfn = key_index("is_chemical_distfn"),
            is_chemical_srcsink = key_index("is_chemical_srcsink"), is_aerosol = key_index("is_aerosol"),
            is_aerosol_optical = key_index("is_aerosol_optical"),
            gen_vert_height_coords = key_index("genVertHeightCoords"), pressure_units = key_index("pressureUnits");
    } at;
    const auto set_integer = [&](int i, std::int64_t v) { keys.set(i, {concept_key::integer, v, {}}); };

    // Keys the decoder derives: from the product template, which
    // templates hold chemicals and aerosols; from the surface, the unit of
    // pressure.
    concept_key first_type{}, second_type{};
    bool pascals = false;
    if (edition == 2) {
        const concept_key pdt = get("productDefinitionTemplateNumber");
        const std::int64_t t = pdt.kind == concept_key::integer ? pdt.number : -1;
        set_integer(at.is_chemical, t >= 40 && t <= 43);
        set_integer(at.is_chemical_distfn, t == 57 || t == 58 || t == 67 || t == 68);
        set_integer(at.is_chemical_srcsink, t >= 76 && t <= 79);
        set_integer(at.is_aerosol, (t >= 44 && t <= 49) || t == 85);
        set_integer(at.is_aerosol_optical, t == 48 || t == 49);
        set_integer(at.gen_vert_height_coords, 0);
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
        keys.set(at.pressure_units, {concept_key::text, 0, pascals ? std::string_view("Pa") : "hPa"});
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
    static const int master = folder_named("master");
    static const int ecmf = folder_named("ecmf");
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
    const int steps = edition == 2 ? 3 : 2;  // edition 1 has no companion files

    const char* values[kinds] = {};
    step_memo memo;
    for (int k = param_id; k < type_of_level; ++k) values[k] = value_of(keys, memo, edition, k, chain, steps);
    // typeOfLevel: edition 2 asks the chain's first step alone; edition 1
    // ECMWF's after it.
    values[type_of_level] = value_of(keys, memo, edition, type_of_level, chain, edition == 2 ? 1 : 2);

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
