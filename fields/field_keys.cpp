#include "fields/field_keys.h"

#include <algorithm>
#include <cstring>

namespace edp {

const char* const field_key_names[field_key_count] = {
    "discipline",
    "centre",
    "subCentre",
    "masterTablesVersion",
    "localTablesVersion",
    "significanceOfReferenceTime",
    "dataDate",
    "dataTime",
    "productionStatusOfProcessedData",
    "typeOfProcessedData",
    "gridDefinitionTemplateNumber",
    "numberOfDataPoints",
    "productDefinitionTemplateNumber",
    "parameterCategory",
    "parameterNumber",
    "typeOfGeneratingProcess",
    "indicatorOfUnitOfTimeRange",
    "forecastTime",
    "typeOfFirstFixedSurface",
    "scaleFactorOfFirstFixedSurface",
    "scaledValueOfFirstFixedSurface",
    "typeOfSecondFixedSurface",
    "scaleFactorOfSecondFixedSurface",
    "scaledValueOfSecondFixedSurface",
    "perturbationNumber",
    "numberOfForecastsInEnsemble",
    "typeOfStatisticalProcessing",
    "indicatorOfUnitForTimeRange",
    "lengthOfTimeRange",
    "dataRepresentationTemplateNumber",
    "numberOfValues",
    "table2Version",
    "generatingProcessIdentifier",
    "gridDefinition",
    "indicatorOfParameter",
    "indicatorOfTypeOfLevel",
    "level",
    "topLevel",
    "bottomLevel",
    "unitOfTimeRange",
    "P1",
    "P2",
    "timeRangeIndicator",
};

namespace {

using k = field_key;

// An edition 2 key of `octets` unsigned octets: all bits set is missing.
constexpr field_key_range unsigned_octets(int octets) {
    const std::int64_t all = (std::int64_t{1} << (8 * octets)) - 1;
    return {0, all, true, all};
}

// An edition 2 key of `octets` octets, sign and magnitude: all bits set is
// missing, and reads as the most negative number.
constexpr field_key_range signed_octets(int octets) {
    const std::int64_t magnitude = (std::int64_t{1} << (8 * octets - 1)) - 1;
    return {-magnitude, magnitude, true, -magnitude};
}

// An edition 1 key of `octets` octets: every number is a value of its own.
constexpr field_key_range plain_octets(int octets) {
    return {0, (std::int64_t{1} << (8 * octets)) - 1, false, 0};
}

constexpr field_key edition2_keys[] = {
    k::discipline, k::centre, k::subCentre, k::masterTablesVersion, k::localTablesVersion,
    k::significanceOfReferenceTime, k::dataDate, k::dataTime, k::productionStatusOfProcessedData,
    k::typeOfProcessedData, k::gridDefinitionTemplateNumber, k::numberOfDataPoints,
    k::productDefinitionTemplateNumber, k::parameterCategory, k::parameterNumber,
    k::typeOfGeneratingProcess, k::indicatorOfUnitOfTimeRange, k::forecastTime,
    k::typeOfFirstFixedSurface, k::scaleFactorOfFirstFixedSurface,
    k::scaledValueOfFirstFixedSurface, k::typeOfSecondFixedSurface,
    k::scaleFactorOfSecondFixedSurface, k::scaledValueOfSecondFixedSurface, k::perturbationNumber,
    k::numberOfForecastsInEnsemble, k::typeOfStatisticalProcessing, k::indicatorOfUnitForTimeRange,
    k::lengthOfTimeRange, k::dataRepresentationTemplateNumber, k::numberOfValues,
};

constexpr field_key edition1_keys[] = {
    k::table2Version, k::centre, k::subCentre, k::generatingProcessIdentifier, k::gridDefinition,
    k::indicatorOfParameter, k::indicatorOfTypeOfLevel, k::level, k::topLevel, k::bottomLevel,
    k::dataDate, k::dataTime, k::unitOfTimeRange, k::P1, k::P2, k::timeRangeIndicator,
    // ECMWF's local definition 1 (an ensemble member and the ensemble's size)
    k::perturbationNumber, k::numberOfForecastsInEnsemble,
};

}  // namespace

bool is_key_of_edition(field_key key, std::int32_t edition) noexcept {
    const field_key_list keys = keys_of_edition(edition);
    for (std::size_t i = 0; i < keys.count; ++i)
        if (keys.keys[i] == key) return true;
    return false;
}

field_key_list keys_of_edition(std::int32_t edition) noexcept {
    if (edition == 2) return {edition2_keys, sizeof edition2_keys / sizeof edition2_keys[0]};
    if (edition == 1) return {edition1_keys, sizeof edition1_keys / sizeof edition1_keys[0]};
    return {nullptr, 0};
}

namespace {

// The keys in the order of their names, for a binary search: every key of
// every section is looked up here once a section is read.
struct keys_by_name {
    field_key keys[field_key_count];
    keys_by_name() {
        for (std::size_t i = 0; i < field_key_count; ++i) keys[i] = static_cast<field_key>(i);
        std::sort(keys, keys + field_key_count, [](field_key a, field_key b) {
            return std::strcmp(name_of(a), name_of(b)) < 0;
        });
    }
};

}  // namespace

bool field_key_named(const char* name, field_key& found) noexcept {
    static const keys_by_name sorted;
    const field_key* end = sorted.keys + field_key_count;
    const field_key* at = std::lower_bound(sorted.keys, end, name, [](field_key k, const char* n) {
        return std::strcmp(name_of(k), n) < 0;
    });
    if (at == end || std::strcmp(name_of(*at), name) != 0) return false;
    found = *at;
    return true;
}

// The octets fields.cpp takes each key from. A key of both editions takes
// the wider: centre and subCentre are 2 octets in edition 2, 1 in edition 1.
field_key_range range_of(field_key key) noexcept {
    switch (key) {
        case k::centre:
        case k::subCentre:
        case k::gridDefinitionTemplateNumber:
        case k::productDefinitionTemplateNumber:
        case k::dataRepresentationTemplateNumber: return unsigned_octets(2);
        case k::numberOfDataPoints:
        case k::lengthOfTimeRange:
        case k::numberOfValues: return unsigned_octets(4);
        case k::forecastTime:
        case k::scaledValueOfFirstFixedSurface:
        case k::scaledValueOfSecondFixedSurface: return signed_octets(4);
        case k::scaleFactorOfFirstFixedSurface:
        case k::scaleFactorOfSecondFixedSurface: return signed_octets(1);
        // Made of parts, YYYYMMDD and HHMM: the largest number the parts
        // can write (edition 2: a year of 2 octets to 65534, month and day
        // to 254; edition 1: hour and minute to 255).
        case k::dataDate: return {0, 655365654, false, 0};
        case k::dataTime: return {0, 25755, false, 0};
        case k::level: return plain_octets(2);
        case k::table2Version:
        case k::generatingProcessIdentifier:
        case k::gridDefinition:
        case k::indicatorOfParameter:
        case k::indicatorOfTypeOfLevel:
        case k::topLevel:
        case k::bottomLevel:
        case k::unitOfTimeRange:
        case k::P1:
        case k::P2:
        case k::timeRangeIndicator: return plain_octets(1);
        case k::discipline:
        case k::masterTablesVersion:
        case k::localTablesVersion:
        case k::significanceOfReferenceTime:
        case k::productionStatusOfProcessedData:
        case k::typeOfProcessedData:
        case k::parameterCategory:
        case k::parameterNumber:
        case k::typeOfGeneratingProcess:
        case k::indicatorOfUnitOfTimeRange:
        case k::typeOfFirstFixedSurface:
        case k::typeOfSecondFixedSurface:
        case k::perturbationNumber:
        case k::numberOfForecastsInEnsemble:
        case k::typeOfStatisticalProcessing:
        case k::indicatorOfUnitForTimeRange: break;
    }
    return unsigned_octets(1);
}

}  // namespace edp
