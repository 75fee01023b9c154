// The names users select a field by (paramId, shortName, name, units,
// cfName, cfVarName, typeOfLevel, level), matched from its keys by the
// concept rules of the decoder's definition files as the decoder matches
// them: the one matcher, for the tool's lines, -w and the Python records.
#ifndef EDPROBE_FIELDS_CONCEPTS_H
#define EDPROBE_FIELDS_CONCEPTS_H

#include <cstdint>
#include <string_view>

namespace edp {

// One key of a field, as the lookup gives it to the matcher.
struct concept_key {
    enum kind_t : std::uint8_t {
        absent,   // the field holds no such key (its template has none)
        missing,  // held, and all its bits set, for a key that can be missing
        integer,
        text,     // stepType ("accum"), marsClass ("ce"): keys that are words
    };
    kind_t kind = absent;
    std::int64_t number = 0;
    std::string_view word;
};

// The field's keys, by the decoder's names ("discipline",
// "typeOfFirstFixedSurface", "scaledValueOfLowerLimit", "indicatorOfParameter",
// "level" for edition 1, "stepType", ...). The matcher asks each key it needs
// once per call; an unknown name must give `absent`. Code tables are given
// as their number; `missing` only for the keys that can be missing (the scale
// factors and scaled values of surfaces, limits, sizes and wavelengths): a
// code of 255 that names "missing" is the integer 255, as the conditions
// write it.
using concept_lookup = concept_key (*)(const void* context, std::string_view key) noexcept;

struct concept_names {
    std::int64_t param_id = 0;      // 0 where no entry names the field
    const char* short_name;         // "unknown" where no entry names the field
    const char* name;               // "unknown"
    const char* units;              // "unknown"
    const char* cf_name;            // "unknown"
    const char* cf_var_name;        // "unknown"
    const char* type_of_level;      // "unknown"; null when the field has no fixed surface
    // The decoder's level, a whole number: for isobaric surfaces in hPa
    // (truncated: 50099 Pa gives 500), but in Pa below 100 Pa (typeOfLevel
    // becomes isobaricInPa); other surfaces rounded half up (1.5 m gives 2);
    // 0 when the value is missing (with its scale factor missing, the
    // value as it stands: 15 m is 15, 15 Pa is 0 hPa); for soil, sea ice, snow
    // and ocean model layers the second surface's, for other layers the
    // first's. Edition 1: the lookup's "level" as it is.
    bool has_level = false;
    std::int64_t level = 0;
    double level_exact = 0;  // the same before rounding (50050 Pa: 500; 1.5 m: 1.5)
};

// The names of a field of `edition` (1 or 2) from `centre` (the
// originating centre of its identification section), its other keys read
// through `lookup(context, key)`. Every text lives as long as the program.
// Never fails, never allocates; an edition other than 1 or 2 gives the
// defaults and no level.
//
// The rule, learnt from the decoder's answers (docs/names.md): each
// concept is asked of a chain of folders, each step a pair of concept
// files (the centre's local one and the edition's master one; for the
// datasets that stand for a centre, such as productionStatusOfProcessedData
// 4 or 5, theirs and the master one; then ECMWF's, then ECMWF's companion
// ones, of older names); the first step where an entry matches (every condition equal)
// gives the value: of its matching entries, the one with the most
// conditions, and of equal ones the last, the master file's read after the
// centre's (a dataset's after the master's).
concept_names match_concepts(int edition, std::int64_t centre, concept_lookup lookup,
                             const void* context) noexcept;

}  // namespace edp

#endif
