#include "fields/field_keys.h"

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
};

}  // namespace

field_key_list keys_of_edition(std::int32_t edition) noexcept {
    if (edition == 2) return {edition2_keys, sizeof edition2_keys / sizeof edition2_keys[0]};
    if (edition == 1) return {edition1_keys, sizeof edition1_keys / sizeof edition1_keys[0]};
    return {nullptr, 0};
}

bool field_key_named(const char* name, field_key& found) noexcept {
    for (std::size_t i = 0; i < field_key_count; ++i) {
        if (std::strcmp(field_key_names[i], name) == 0) {
            found = static_cast<field_key>(i);
            return true;
        }
    }
    return false;
}

}  // namespace edp
