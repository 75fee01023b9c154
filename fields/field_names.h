// The names users select a field by (paramId, shortName, typeOfLevel,
// level...), matched from a field's keys by the concept rules
// (concepts.h): the one place that hands a field's keys to the matcher, for
// the tool's lines, -w, the JSON and the Python records.
#ifndef EDPROBE_FIELDS_FIELD_NAMES_H
#define EDPROBE_FIELDS_FIELD_NAMES_H

#include <cstddef>
#include <cstdint>

#include "fields/concepts.h"
#include "fields/fields.h"

namespace edp {

// The names of field `f` of a message of `edition` (1 or 2), as the decoder
// derives them. The matcher is given the keys as the message writes them:
// a code figure all of whose bits are set is that number (a second surface
// of type 255 is 255), "missing" only for the scale factors and scaled
// values that can be missing; the last of several time ranges; the field's
// stepType (step.h). Edition 1's level is the decoder's: octets 11-12, or
// for a layer its top (octet 11), which is also topLevel; for a single
// level topLevel and bottomLevel are the level.
concept_names names_of(const field& f, std::int32_t edition) noexcept;

// The names' keys, in the order every listing shows them after the step's:
// "paramId", "shortName", "name", "units", "cfName", "cfVarName",
// "typeOfLevel", "level" (the decoder's, a whole number) and "levelExact"
// (the same before rounding, a real: docs/names.md).
inline constexpr const char* name_key_names[] = {"paramId", "shortName", "name",
                                                 "units",   "cfName",    "cfVarName",
                                                 "typeOfLevel", "level", "levelExact"};
inline constexpr std::size_t name_key_count = sizeof name_key_names / sizeof name_key_names[0];

// Edition 1's level keys as the decoder gives them for `f`: level is the
// single level or the layer's top; topLevel and bottomLevel a layer's ends,
// or both the single level. False where the field holds no level.
bool grib1_level(const field& f, field_key which, std::int64_t& value) noexcept;

}  // namespace edp

#endif
