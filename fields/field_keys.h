// The keys a field is identified by, and the one table of their names.
// Everything that shows a field (text, JSON, Python) takes the names and
// their order from here.
#ifndef EDPROBE_FIELDS_FIELD_KEYS_H
#define EDPROBE_FIELDS_FIELD_KEYS_H

#include <cstddef>
#include <cstdint>

namespace edp {

// Every key of either edition, in the order they are shown. The names are
// those GRIB users know (see field_key_names). Keys that both editions hold
// under the same name (centre, subCentre, dataDate, dataTime) are one key.
enum class field_key : std::uint8_t {
    // edition 2, section 0
    discipline,
    // section 1 (of edition 2; centre, subCentre, dataDate, dataTime of both)
    centre,
    subCentre,
    masterTablesVersion,
    localTablesVersion,
    significanceOfReferenceTime,
    dataDate,
    dataTime,
    productionStatusOfProcessedData,
    typeOfProcessedData,
    // section 3
    gridDefinitionTemplateNumber,
    numberOfDataPoints,
    // section 4
    productDefinitionTemplateNumber,
    parameterCategory,
    parameterNumber,
    typeOfGeneratingProcess,
    indicatorOfUnitOfTimeRange,
    forecastTime,
    typeOfFirstFixedSurface,
    scaleFactorOfFirstFixedSurface,
    scaledValueOfFirstFixedSurface,
    typeOfSecondFixedSurface,
    scaleFactorOfSecondFixedSurface,
    scaledValueOfSecondFixedSurface,
    perturbationNumber,
    numberOfForecastsInEnsemble,
    typeOfStatisticalProcessing,
    indicatorOfUnitForTimeRange,
    lengthOfTimeRange,
    // section 5
    dataRepresentationTemplateNumber,
    numberOfValues,
    // edition 1, product definition section
    table2Version,
    generatingProcessIdentifier,
    gridDefinition,
    indicatorOfParameter,
    indicatorOfTypeOfLevel,
    level,
    topLevel,
    bottomLevel,
    unitOfTimeRange,
    P1,
    P2,
    timeRangeIndicator,
};

constexpr std::size_t field_key_count = static_cast<std::size_t>(field_key::timeRangeIndicator) + 1;

// The name of each key, indexed by field_key: "discipline", "centre"...
extern const char* const field_key_names[field_key_count];

inline const char* name_of(field_key k) noexcept {
    return field_key_names[static_cast<std::size_t>(k)];
}

// The keys a field of each edition holds, in the order they are shown.
// Edition 2's are the 31 keys from discipline to numberOfValues; edition
// 1's are its 18, centre and the date among them, and the ensemble's
// keys of ECMWF's local definition 1.
struct field_key_list {
    const field_key* keys;
    std::size_t count;
};
field_key_list keys_of_edition(std::int32_t edition) noexcept;

// Whether `key` is among keys_of_edition(edition).
bool is_key_of_edition(field_key key, std::int32_t edition) noexcept;

// The numbers a key's octets can write, and the one among them that edition
// 2 writes for "missing" (every bit set), which no field holds as a value.
struct field_key_range {
    std::int64_t lowest;
    std::int64_t highest;
    bool has_missing;
    std::int64_t missing;
};

// The range of `key`: the octets the field reader takes it from, of the
// edition that holds it (the wider, for a key of both).
field_key_range range_of(field_key key) noexcept;

// The key of a name, for a selection such as -w parameterNumber=0; false
// when no key has that name (names are compared exactly).
bool field_key_named(const char* name, field_key& found) noexcept;

}  // namespace edp

#endif
